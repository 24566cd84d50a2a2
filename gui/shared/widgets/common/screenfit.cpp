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
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace Qsv::ScreenFit {

namespace {

constexpr QChar zeroWidthSpace(0x200B);
const char* const pendingProperty = "qsvScreenFitPending";
const char* const scrolledProperty = "qsvScreenFitScrolled";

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

// Breaks the plain labels of `window` whose words are wider than `width` (names): they
// wrap, and break inside the names.
bool breakLongLabels(QWidget* window, int width)
{
    bool changed = false;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->inherits("Qsv::ElidingLabel") || !isPlain(label) || label->text().isEmpty())
            continue;
        if (widestRun(label->text(), label->fontMetrics()) <= width)
            continue;
        label->setWordWrap(true);
        label->setText(breakable(label->text()));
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

// A message box lays itself out as it shows, within the screen's width: its texts only
// need their names broken, so that it wraps them instead of cutting them.
void fitMessageBox(QMessageBox* box)
{
    const QRect area = room(box);
    if (area.isEmpty())
        return;
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        auto* label = box->findChild<QLabel*>(QLatin1String(name));
        if (label && isPlain(label) && widestRun(label->text(), label->fontMetrics()) > area.width() / 3)
            label->setText(breakable(label->text()));
    }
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
            // Before its own show lays it out; placed once it is shown.
            if (type == QEvent::Show) {
                fitMessageBox(box);
                later(box);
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
            if (qobject_cast<QMessageBox*>(guarded))
                keepInside(guarded);
            else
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
