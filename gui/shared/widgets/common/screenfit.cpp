#include "gui/shared/widgets/common/screenfit.h"
#include "gui/shared/widgets/common/wordwrap.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QTextDocument>
#include <QTextOption>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace Qsv::ScreenFit {

namespace {

constexpr QChar zeroWidthSpace(0x200B);
const char* const pendingProperty = "qsvScreenFitPending";
const char* const scrolledProperty = "qsvScreenFitScrolled";
const char* const wrapsAnywhereProperty = "qsvScreenFitWrapsAnywhere";

bool isTipLabel(const QWidget* widget) { return widget->inherits("QTipLabel"); }

// The windows this keeps within the screen: dialogs, message boxes and wizards. A window
// of its own (the consoles' window, sized to a machine's screen) keeps its size.
bool isFitted(const QWidget* widget)
{
    if (!widget->isWindow() || qobject_cast<const QMainWindow*>(widget))
        return false;
    const Qt::WindowType type = widget->windowType();
    return type == Qt::Dialog || type == Qt::Sheet;
}

bool isPlain(const QLabel* label)
{
    return label->textFormat() == Qt::PlainText
        || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
}

// The widest run of `text` without a blank, in pixels of `metrics`.
int widestRun(const QString& text, const QFontMetrics& metrics)
{
    int widest = 0;
    for (const QString& run : text.split(QRegularExpression(QStringLiteral("[\\s\\x{200B}]+")), Qt::SkipEmptyParts))
        widest = qMax(widest, metrics.horizontalAdvance(run));
    return widest;
}

// A plain label that shows its long names broken wherever a line must end, its text kept
// whole (what it holds, selects and copies is what it was given): it lays its text out in
// a document that wraps anywhere a word does not fit. The label lays that document out
// anew, word-wrapped, whenever its text or look changes: the wrap is put back before it
// paints.
class WrapAnywhere : public QObject
{
public:
    static bool on(QLabel* label)
    {
        if (!label->findChild<WrapAnywhere*>(QString(), Qt::FindDirectChildrenOnly))
            new WrapAnywhere(label);
        label->setProperty(wrapsAnywhereProperty, true);
        return apply(label);
    }
    // Puts the wrap back where the label laid its document out again; whether it had to.
    static bool apply(QLabel* label)
    {
        // Only a selectable label lays its text out in a document of its own.
        if (!(label->textInteractionFlags() & Qt::TextSelectableByMouse))
            label->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextSelectableByMouse);
        // Each call lays the label out anew: only when it does not wrap yet.
        if (!label->wordWrap())
            label->setWordWrap(true);
        // Lays the document out now, as the label would before painting or sizing itself.
        label->heightForWidth(qMax(1, label->width()));
        auto* document = label->findChild<QTextDocument*>();
        if (!document)
            return false;
        QTextOption option = document->defaultTextOption();
        // A message box too wide for its screen wraps anywhere of itself.
        if (option.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere
            || option.wrapMode() == QTextOption::WrapAnywhere)
            return false;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document->setDefaultTextOption(option);
        label->updateGeometry();
        return true;
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched == parent())
            apply(static_cast<QLabel*>(parent()));
        return false;
    }

private:
    explicit WrapAnywhere(QLabel* label)
        : QObject(label)
    {
        label->installEventFilter(this);
    }
};

// The plain labels of `window` whose words are wider than `width` (names) wrap, breaking
// inside the names where they must; at least `width` wide.
bool breakLongLabels(QWidget* window, int width)
{
    bool changed = false;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        // A caption with a buddy shows its mnemonic, which a label's document does not.
        if (label->inherits("Qsv::ElidingLabel") || !isPlain(label) || label->text().isEmpty() || label->buddy())
            continue;
        const int widest = widestRun(label->text(), label->fontMetrics());
        if (widest <= width)
            continue;
        WrapAnywhere::on(label);
        // Its own minimum is its longest word, whole: it may be as narrow as that room.
        label->setMinimumWidth(width);
        changed = true;
    }
    return changed;
}

// The room `window` needs at least: its layout's, or what it was given.
QSize needed(QWidget* window)
{
    QSize size = window->minimumSize();
    if (QLayout* layout = window->layout()) {
        layout->activate();
        size = size.expandedTo(layout->totalMinimumSize());
        if (layout->hasHeightForWidth())
            size.setHeight(qMax(size.height(), layout->totalHeightForWidth(qMax(window->width(), size.width()))));
    }
    return size;
}

// Moves what `window` shows into a scroll area, its button boxes kept below it.
void scrollContent(QWidget* window)
{
    QLayout* inner = window->layout();
    if (!inner || window->property(scrolledProperty).toBool())
        return;
    window->setProperty(scrolledProperty, true);
    QList<QDialogButtonBox*> buttons;
    for (int i = 0; i < inner->count(); ++i)
        if (auto* box = qobject_cast<QDialogButtonBox*>(inner->itemAt(i)->widget()))
            buttons << box;
    const QMargins margins = inner->contentsMargins();
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("qsvFitContent"));
    // Takes the layout off the window, its widgets with it.
    content->setLayout(inner);
    inner->setSizeConstraint(QLayout::SetDefaultConstraint);
    inner->setContentsMargins(0, 0, 0, 0);
    for (QDialogButtonBox* box : qAsConst(buttons))
        inner->removeWidget(box);
    auto* area = new QScrollArea(window);
    area->setObjectName(QStringLiteral("qsvFitScrollArea"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(content);
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(margins);
    outer->addWidget(area, 1);
    for (QDialogButtonBox* box : qAsConst(buttons)) {
        const bool hidden = box->testAttribute(Qt::WA_WState_Hidden)
            && box->testAttribute(Qt::WA_WState_ExplicitShowHide);
        outer->addWidget(box);
        if (!hidden && window->isVisible())
            box->show();
    }
    if (window->isVisible())
        area->show();
    window->setMinimumSize(0, 0);
    outer->activate();
}

void keepInside(QWidget* window)
{
    const QRect area = room(window);
    if (area.isEmpty() || !window->isVisible())
        return;
    const QRect frame = window->frameGeometry();
    if (area.contains(frame))
        return;
    const int x = qMax(area.left(), qMin(frame.left(), area.right() + 1 - frame.width()));
    const int y = qMax(area.top(), qMin(frame.top(), area.bottom() + 1 - frame.height()));
    window->move(window->pos() + QPoint(x, y) - frame.topLeft());
}

// A message box lays itself out as it shows, within the screen's width, as wide as its
// longest word: the texts with names too long for that wrap anywhere.
void fitMessageBox(QMessageBox* box)
{
    const QRect area = room(box);
    if (area.isEmpty())
        return;
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        auto* label = box->findChild<QLabel*>(QLatin1String(name));
        if (label && isPlain(label) && widestRun(label->text(), label->fontMetrics()) > area.width() / 3) {
            WrapAnywhere::on(label);
            box->setProperty(wrapsAnywhereProperty, true);
        }
    }
}

// Once the box has laid itself out (as wide as its longest word, up to the screen's
// width): a box whose long names wrap anywhere gets the width a box of sentences gets.
void narrowMessageBox(QMessageBox* box)
{
    bool wraps = false;
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->property(wrapsAnywhereProperty).toBool()) {
            WrapAnywhere::apply(label);
            wraps = true;
        }
    }
    QLayout* layout = box->layout();
    const QRect area = room(box);
    if (!wraps || !layout || area.isEmpty())
        return;
    int width = qMin(area.width() / 2, 500);
    if (auto* buttons = box->findChild<QDialogButtonBox*>())
        width = qMax(
            width, buttons->sizeHint().width() + layout->contentsMargins().left() + layout->contentsMargins().right());
    width = qMin(width, box->width());
    layout->activate();
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                   : layout->totalMinimumSize().height();
    if (box->size() != QSize(width, height))
        box->setFixedSize(width, height);
}

// A tool tip's plain text in lines no wider than `width`: wrapped between words, a word
// wider than that (a name) broken inside.
QString wrappedTip(const QString& text, const QFontMetrics& metrics, int width)
{
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (metrics.horizontalAdvance(line) <= width) {
            lines << line;
            continue;
        }
        QString current;
        for (QString word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            while (metrics.horizontalAdvance(word) > width) {
                int cut = word.size() - 1;
                while (cut > 1 && metrics.horizontalAdvance(word.left(cut)) > width)
                    cut = cut * 3 / 4;
                while (cut + 1 < word.size() && metrics.horizontalAdvance(word.left(cut + 1)) <= width)
                    ++cut;
                if (!current.isEmpty())
                    lines << current;
                current.clear();
                lines << word.left(cut);
                word = word.mid(cut);
            }
            WordWrap::place(lines, current, word, metrics, width);
        }
        if (!current.isEmpty())
            lines << current;
    }
    return lines.join(QLatin1Char('\n'));
}

// Rich text with breaks (breakable) in the runs of its text, never inside a tag or an
// entity.
QString breakableMarkup(const QString& markup)
{
    QString out;
    QString run;
    const auto flush = [&] {
        out += breakable(run);
        run.clear();
    };
    bool inTag = false;
    bool inEntity = false;
    for (const QChar c : markup) {
        if (inTag) {
            out += c;
            inTag = c != QLatin1Char('>');
        } else if (inEntity) {
            out += c;
            inEntity = c != QLatin1Char(';');
        } else if (c == QLatin1Char('<') || c == QLatin1Char('&')) {
            // A tag or an entity is kept whole (a break may come on either side).
            flush();
            out += c;
            inTag = c == QLatin1Char('<');
            inEntity = !inTag;
        } else {
            run += c;
        }
    }
    flush();
    return out;
}

void fitTip(QLabel* tip)
{
    QScreen* screen = QGuiApplication::screenAt(tip->geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    if (tip->width() <= area.width() && tip->sizeHint().width() <= area.width())
        return;
    // As wide as the greyed reasons are wrapped: a sentence's width, room to spare.
    const int width = area.width() * 3 / 4;
    if (isPlain(tip)) {
        tip->setWordWrap(false);
        tip->setText(wrappedTip(tip->text(), tip->fontMetrics(), width));
    } else {
        // Markup wraps itself, between words: a name gets breaks in its text.
        tip->setText(breakableMarkup(tip->text()));
        tip->setWordWrap(true);
        tip->setMaximumWidth(width);
    }
    tip->resize(tip->sizeHint().boundedTo(area.size()));
    const QRect frame = tip->frameGeometry();
    if (!area.contains(frame)) {
        const int x = qMax(area.left(), qMin(frame.left(), area.right() + 1 - frame.width()));
        const int y = qMax(area.top(), qMin(frame.top(), area.bottom() + 1 - frame.height()));
        tip->move(x, y);
    }
}

class Filter : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::LayoutRequest && type != QEvent::Resize)
            return false;
        if (!watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!widget->isWindow())
            return false;
        if (isTipLabel(widget)) {
            if ((type == QEvent::Show || (type == QEvent::Resize && widget->isVisible())) && !_inTip) {
                _inTip = true;
                fitTip(static_cast<QLabel*>(widget));
                _inTip = false;
            }
            return false;
        }
        if (!isFitted(widget))
            return false;
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            // Before its own show lays it out; narrowed and placed once it is shown, and
            // again each time it lays itself out anew.
            if (type == QEvent::Show) {
                fitMessageBox(box);
                later(box);
            } else if (type == QEvent::Resize && box->isVisible()) {
                later(box);
            } else if (type == QEvent::LayoutRequest && box->property(wrapsAnywhereProperty).toBool()) {
                // The box would lay itself out again as wide as its longest word, its
                // labels word-wrapped: it is laid out here instead.
                later(box);
                return true;
            }
            return false;
        }
        if (type == QEvent::Show)
            fit(widget);
        if (type != QEvent::Resize || widget->isVisible())
            later(widget);
        return false;
    }

private:
    // Once the window has done what the event asks (laid out, grown, placed).
    static void later(QWidget* window)
    {
        if (window->property(pendingProperty).toBool())
            return;
        window->setProperty(pendingProperty, true);
        QPointer<QWidget> guarded(window);
        QTimer::singleShot(0, window, [guarded] {
            if (!guarded)
                return;
            guarded->setProperty(pendingProperty, false);
            if (auto* box = qobject_cast<QMessageBox*>(guarded)) {
                narrowMessageBox(box);
                keepInside(box);
            } else
                fit(guarded);
        });
    }

    bool _inTip = false;
};

} // namespace

void follow()
{
    static QPointer<Filter> filter;
    if (!filter && qApp) {
        filter = new Filter;
        filter->setParent(qApp);
        qApp->installEventFilter(filter);
    }
}

QString breakable(const QString& text, int run)
{
    QString out;
    out.reserve(text.size() + text.size() / qMax(run, 1));
    int length = 0;
    for (const QChar c : text) {
        if (c.isSpace() || c == zeroWidthSpace) {
            length = 0;
        } else if (length == run) {
            out += zeroWidthSpace;
            length = 0;
        }
        if (!c.isSpace() && c != zeroWidthSpace)
            ++length;
        out += c;
    }
    return out;
}

QString plainTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p>%1</p>").arg(breakable(text).toHtmlEscaped());
}

QString unbroken(QString text) { return text.remove(zeroWidthSpace); }

bool wrapsAnywhere(const QLabel* label) { return label && label->property(wrapsAnywhereProperty).toBool(); }

QRect room(const QWidget* window)
{
    QScreen* screen = nullptr;
    if (window->isVisible() && window->windowHandle())
        screen = window->windowHandle()->screen();
    if (!screen && window->parentWidget())
        screen = window->parentWidget()->window()->screen();
    if (!screen)
        screen = QGuiApplication::screenAt(window->geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void fit(QWidget* window)
{
    if (!window || !isFitted(window) || qobject_cast<QMessageBox*>(window))
        return;
    const QRect area = room(window);
    if (area.isEmpty())
        return;
    // The frame the window manager adds, once known.
    const QSize frame = window->isVisible()
        ? (window->frameGeometry().size() - window->geometry().size()).expandedTo(QSize(0, 0))
        : QSize(0, 0);
    const QSize space = area.size() - frame;
    if (needed(window).width() > space.width())
        breakLongLabels(window, space.width() / 2);
    const QSize need = needed(window);
    if (need.width() > space.width() || need.height() > space.height())
        scrollContent(window);
    if (window->minimumWidth() > space.width() || window->minimumHeight() > space.height())
        window->setMinimumSize(window->minimumSize().boundedTo(space));
    if (window->width() > space.width() || window->height() > space.height())
        window->resize(window->size().boundedTo(space));
    keepInside(window);
}

} // namespace Qsv::ScreenFit
