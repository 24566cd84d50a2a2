#include "gui/shared/widgets/common/spinrefusals.h"

#include <QAbstractSpinBox>
#include <QBoxLayout>
#include <QClipboard>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPair>
#include <QVariant>

#include <algorithm>
#include <utility>

namespace Qsv {

namespace {

// The sentences a refusal line shows: one per field that refused something, in the order
// of their refusals, each until its cause goes (the user edits that field again).
class LineSentences : public QObject
{
public:
    static LineSentences* of(QLabel* line)
    {
        auto* kept = line->findChild<LineSentences*>(QStringLiteral("qsvSpinRefusals"), Qt::FindDirectChildrenOnly);
        return kept ? kept : new LineSentences(line);
    }
    void set(const QObject* field, const QString& sentence)
    {
        _remove(field);
        _rows.append({field, sentence});
        _show();
    }
    void clear(const QObject* field)
    {
        if (_remove(field))
            _show();
    }

private:
    explicit LineSentences(QLabel* line)
        : QObject(line)
        , _line(line)
    {
        setObjectName(QStringLiteral("qsvSpinRefusals"));
    }
    bool _remove(const QObject* field)
    {
        for (int at = 0; at < _rows.size(); ++at) {
            if (_rows.at(at).first == field) {
                _rows.removeAt(at);
                return true;
            }
        }
        return false;
    }
    void _show()
    {
        QStringList sentences;
        for (const auto& row : qAsConst(_rows))
            sentences << row.second;
        showRefusal(_line, sentences);
    }
    QLabel* _line;
    QList<QPair<const QObject*, QString>> _rows;
};

// Says on the refusal line what the spin box's validator would drop while the user types,
// and what it puts back when the editing ends, with the field's range. A key it would drop
// is not taken: the field keeps the text it had (the last valid one), its cursor and
// selection as they were, so that the next key never replaces it (9 for 99999). The
// refusal names all the text the user typed since the field last took a key ("abc", not
// "c").
class SpinRefusals : public QObject
{
public:
    SpinRefusals(QAbstractSpinBox* spin, std::function<QLabel*()> line)
        : QObject(spin)
        , _spin(spin)
        , _line(std::move(line))
    {
        spin->installEventFilter(this); // the spin box passes its keys to its line edit
        connect(spin, &QAbstractSpinBox::editingFinished, this, [this] {
            _editing = false;
            _wanted.clear();
            if (!_putBack.isEmpty()) {
                _say(sentence(_putBack));
                _putBack.clear();
            }
        });
        if (auto* edit = spin->findChild<QLineEdit*>()) {
            // What the user typed and the field took: the refusal's cause is gone.
            connect(edit, &QLineEdit::textEdited, this, [this] {
                _wanted.clear();
                _unsay();
            });
        }
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (_spin->isReadOnly())
            return false;
        auto* edit = _spin->findChild<QLineEdit*>();
        if (!edit)
            return false;
        if (event->type() == QEvent::FocusOut) {
            _wanted.clear();
            _notePutBack(edit->text());
            return false;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        if (!_editing) {
            _editing = true;
            _refused = false;
        }
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        if (keyEvent->key() == Qt::Key_Return || keyEvent->key() == Qt::Key_Enter) {
            _wanted.clear();
            _notePutBack(edit->text());
            if (_putBack.isEmpty() && !_refused)
                return false;
            // The spin box would pass this Return on to the dialog's default button, which
            // applies the value the field kept and closes over the refusal: this Return
            // only ends the typing, the next one applies.
            if (!_putBack.isEmpty())
                _say(sentence(_putBack));
            _putBack.clear();
            _refused = false;
            _spin->interpretText();
            _spin->selectAll();
            _editing = false;
            return true;
        }
        QString typed = keyEvent->text();
        if (keyEvent->matches(QKeySequence::Paste)) {
            const QClipboard* clipboard = QGuiApplication::clipboard();
            typed = clipboard ? clipboard->text() : QString();
        } else if (typed.isEmpty() || !typed.at(0).isPrint() || (keyEvent->modifiers() & Qt::ControlModifier)) {
            return false;
        }
        if (typed.isEmpty())
            return false;
        const Typing now{edit->text(), edit->cursorPosition(), edit->selectionStart(), edit->selectedText().size()};
        QString text = now.text;
        int at = now.cursor;
        if (now.selected > 0) {
            at = now.selectionStart;
            text.remove(at, now.selected);
        }
        text.insert(at, typed);
        if (!dropped(text))
            return false;
        // Not taken. What the user meant goes on from what was refused before while the
        // field still shows what it showed then.
        if (_wanted.isEmpty() || !(_wantedOver == now)) {
            _wanted = text;
            _wantedAt = at + typed.size();
        } else {
            _wanted.insert(_wantedAt, typed);
            _wantedAt += typed.size();
        }
        _wantedOver = now;
        _say(sentence(bare(_wanted)));
        _refused = true;
        return true;
    }

private:
    // What the field's line edit shows, where its cursor and selection are.
    struct Typing
    {
        QString text;
        int cursor = 0;
        int selectionStart = -1;
        int selected = 0;
        bool operator==(const Typing& other) const
        {
            return text == other.text && cursor == other.cursor && selectionStart == other.selectionStart
                && selected == other.selected;
        }
    };

    void _say(const QString& sentence) { LineSentences::of(_line())->set(_spin, sentence); }
    void _unsay()
    {
        if (QLabel* line = _line())
            LineSentences::of(line)->clear(_spin);
    }

    QString bare(QString text) const
    {
        const QString prefix = _spin->property("prefix").toString();
        const QString suffix = _spin->property("suffix").toString();
        if (!prefix.isEmpty() && text.startsWith(prefix))
            text.remove(0, prefix.size());
        if (!suffix.isEmpty() && text.endsWith(suffix))
            text.chop(suffix.size());
        return text.trimmed();
    }
    double minimum() const { return _spin->property("minimum").toDouble(); }
    double maximum() const { return _spin->property("maximum").toDouble(); }
    int decimals() const
    {
        const QVariant d = _spin->property("decimals");
        return d.isValid() ? d.toInt() : 0;
    }
    bool number(const QString& text, double* value) const
    {
        bool ok = false;
        *value = _spin->locale().toDouble(text, &ok);
        if (!ok)
            *value = QLocale::c().toDouble(text, &ok);
        return ok;
    }
    // What the field's own validator drops (a number past the maximum, a sign below a
    // minimum of 0 or more, letters, more decimals than it shows).
    bool dropped(const QString& text) const
    {
        QString copy = text;
        int at = copy.size();
        return _spin->validate(copy, at) == QValidator::Invalid;
    }
    // A value the validator let through that the end of the editing puts back.
    void _notePutBack(const QString& text)
    {
        const QString value = bare(text);
        double number = 0;
        if (!value.isEmpty() && this->number(value, &number) && (number < minimum() || number > maximum()))
            _putBack = value;
    }
    QString shown(double value) const
    {
        // As the field writes numbers: without group separators.
        QLocale locale = _spin->locale();
        locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
        QString text = locale.toString(value, 'f', decimals());
        if (decimals() > 0) {
            while (text.endsWith(QLatin1Char('0')))
                text.chop(1);
            if (text.endsWith(_spin->locale().decimalPoint()))
                text.chop(1);
        }
        return text;
    }
    QString sentence(const QString& value) const
    {
        QString unit = _spin->property("suffix").toString().trimmed();
        if (unit.isEmpty())
            unit = _spin->property("unitText").toString();
        const QString range = unit.isEmpty()
            ? QCoreApplication::translate("Qsv::Page", "between %1 and %2").arg(shown(minimum()), shown(maximum()))
            : QCoreApplication::translate("Qsv::Page", "between %1 and %2 %3")
                  .arg(shown(minimum()), shown(maximum()), unit);
        if (value == QLatin1String("-"))
            return QCoreApplication::translate("Qsv::Page", "A negative value was refused: the value must be %1.")
                .arg(range);
        return QCoreApplication::translate("Qsv::Page", "%1 was refused: the value must be %2.").arg(value, range);
    }

    QAbstractSpinBox* _spin;
    std::function<QLabel*()> _line;
    QString _putBack;
    // All the user typed since the field last took a key, and where it goes on; valid
    // while the field shows `_wantedOver`.
    QString _wanted;
    int _wantedAt = 0;
    Typing _wantedOver;
    bool _editing = false;
    // A key of this editing was not taken: its Return only ends the typing.
    bool _refused = false;
};

} // namespace

void watchSpinRefusals(QAbstractSpinBox* spin, std::function<QLabel*()> line)
{
    if (spin && line)
        new SpinRefusals(spin, std::move(line));
}

QLabel* watchSpinRefusals(QWidget* form, const QList<QAbstractSpinBox*>& spins)
{
    QLabel* line = placeRefusalLabel(form);
    for (QAbstractSpinBox* spin : spins)
        watchSpinRefusals(spin, [line] { return line; });
    return line;
}

QLabel* placeRefusalLabel(QWidget* form)
{
    QLabel* line = makeRefusalLabel(form);
    QLayout* layout = form->layout();
    // Above the dialog's buttons where they sit in the form's own layout, else last.
    auto* buttons = form->findChild<QDialogButtonBox*>(QString(), Qt::FindDirectChildrenOnly);
    if (auto* box = qobject_cast<QBoxLayout*>(layout)) {
        const int at = buttons ? box->indexOf(buttons) : -1;
        box->insertWidget(at, line);
    } else if (auto* rows = qobject_cast<QFormLayout*>(layout)) {
        int row = -1;
        QFormLayout::ItemRole role = QFormLayout::SpanningRole;
        if (buttons)
            rows->getWidgetPosition(buttons, &row, &role);
        if (row >= 0)
            rows->insertRow(row, line);
        else
            rows->addRow(line);
    } else if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        grid->addWidget(line, grid->rowCount(), 0, 1, grid->columnCount());
    } else if (layout) {
        layout->addWidget(line);
    }
    return line;
}

namespace {

// Keeps a wrapped refusal line as high as its lines at its width: a form's layout gives a
// word-wrapped label only the height of one line in a window that does not grow for it.
class WholeLines : public QObject
{
public:
    explicit WholeLines(QLabel* label)
        : QObject(label)
    {
        label->installEventFilter(this);
    }
    static void fit(QLabel* label)
    {
        if (label->isVisible() && label->width() > 0)
            label->setMinimumHeight(label->heightForWidth(label->width()));
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            fit(static_cast<QLabel*>(watched));
        return false;
    }
};

} // namespace

QLabel* makeRefusalLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    new WholeLines(label);
    label->setObjectName(QStringLiteral("labelRefusal"));
    // Names the user typed may come back in it: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("QLabel{color:#FF6663;}"));
    label->hide();
    return label;
}

void showRefusal(QLabel* label, const QStringList& sentences)
{
    if (!label)
        return;
    label->setText(sentences.join(QLatin1Char('\n')));
    label->setVisible(!sentences.isEmpty());
    WholeLines::fit(label);
}

} // namespace Qsv
