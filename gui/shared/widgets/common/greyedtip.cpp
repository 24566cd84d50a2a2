#include "gui/shared/widgets/common/greyedtip.h"
#include "gui/shared/widgets/common/wordwrap.h"

#include "gui/shared/core/common/utility.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

namespace Qsv {

namespace {

QString toolTipOf(const QObject* control)
{
    if (const auto* action = qobject_cast<const QAction*>(control))
        return action->toolTip();
    if (const auto* widget = qobject_cast<const QWidget*>(control))
        return widget->toolTip();
    return {};
}

// The control's name as its label shows it: "Delete" for "&Delete...".
QString labelOf(const QObject* control)
{
    QString text;
    if (const auto* action = qobject_cast<const QAction*>(control))
        text = action->text();
    else if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        text = button->text();
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    text.replace(QStringLiteral("&&"), QStringLiteral("&"));
    while (text.endsWith(QLatin1Char('.')) || text.endsWith(QChar(0x2026)))
        text.chop(1);
    return text.trimmed();
}

bool enabledOf(const QObject* control)
{
    if (const auto* action = qobject_cast<const QAction*>(control))
        return action->isEnabled();
    if (const auto* widget = qobject_cast<const QWidget*>(control))
        return widget->isEnabled();
    return true;
}

void applyToolTip(QObject* control, const QString& tip)
{
    if (auto* action = qobject_cast<QAction*>(control))
        action->setToolTip(tip);
    else if (auto* widget = qobject_cast<QWidget*>(control))
        widget->setToolTip(tip);
}

// The plain text of a tip as it fits the screen at `at`: a line wider than the screen is
// wrapped between words, and a word wider than it (a long name) elided; empty when it fits
// as it is (or is rich text, which the tip wraps itself).
QString fittedToScreen(const QString& text, const QPoint& at)
{
    if (text.isEmpty() || Qt::mightBeRichText(text))
        return {};
    QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QFontMetrics metrics(QToolTip::font());
    // Wide enough for a sentence, with room to spare for the tip's frame and margins and
    // for its placement beside the pointer.
    const int width = screen->availableGeometry().width() * 3 / 4;
    if (width <= 0)
        return {};
    bool changed = false;
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (metrics.horizontalAdvance(line) <= width) {
            lines << line;
            continue;
        }
        changed = true;
        QString current;
        for (QString word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (metrics.horizontalAdvance(word) > width)
                word = metrics.elidedText(word, Qt::ElideMiddle, width);
            WordWrap::place(lines, current, word, metrics, width);
        }
        lines << current;
    }
    return changed ? lines.join(QLatin1Char('\n')) : QString();
}

// A menu shows no tool tips of its own (they would repeat every entry's name): over a
// greyed entry it shows the reason, and only while the pointer is on that entry.
class MenuReasons : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip)
            return false;
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu || menu->toolTipsVisible())
            return false;
        const auto* help = static_cast<QHelpEvent*>(event);
        QAction* action = menu->actionAt(help->pos());
        const QString why = action && !action->isEnabled() ? GreyedTip::greyedText(action) : QString();
        const QString name = QString(action ? action->text() : QString()).remove(QLatin1Char('&')).trimmed();
        if (why.isEmpty() || why == name || why == name + QLatin1String("...")) {
            // The reason of the entry before is not this one's.
            QToolTip::hideText();
            return false;
        }
        const QString fitted = fittedToScreen(why, help->globalPos());
        // Shown while the pointer stays on that entry only.
        QToolTip::showText(help->globalPos(), fitted.isEmpty() ? why : fitted, menu, menu->actionGeometry(action));
        return true;
    }
};

// A greyed control's reason may name something of any length: a tip too wide for the
// screen is shown fitted to it (the control's tool tip keeps the whole text).
class FittedTips : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip || qobject_cast<QMenu*>(watched))
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->isEnabled())
            return false;
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString fitted = fittedToScreen(widget->toolTip(), help->globalPos());
        if (fitted.isEmpty())
            return false;
        QToolTip::showText(help->globalPos(), fitted, widget);
        return true;
    }
};

void followMenus()
{
    // Owned by the application; a later application gets its own.
    static QPointer<MenuReasons> reasons;
    static QPointer<FittedTips> fitted;
    if (!reasons && qApp) {
        reasons = new MenuReasons;
        reasons->setParent(qApp);
        qApp->installEventFilter(reasons);
    }
    if (!fitted && qApp) {
        fitted = new FittedTips;
        fitted->setParent(qApp);
        qApp->installEventFilter(fitted);
    }
}

} // namespace

GreyedTip::GreyedTip(QObject* control)
    : QObject(control)
    , _control(control)
    , _own(toolTipOf(control))
    , _applied(_own)
{
    setObjectName(QStringLiteral("qsvGreyedTip"));
    followMenus();
    if (auto* action = qobject_cast<QAction*>(control))
        connect(action, &QAction::changed, this, &GreyedTip::_refresh);
    else
        control->installEventFilter(this);
}

GreyedTip* GreyedTip::_of(QObject* control)
{
    if (!control)
        return nullptr;
    if (auto* tip = control->findChild<GreyedTip*>(QStringLiteral("qsvGreyedTip"), Qt::FindDirectChildrenOnly))
        return tip;
    return new GreyedTip(control);
}

void GreyedTip::setWhy(QObject* control, const QString& why)
{
    if (GreyedTip* tip = _of(control)) {
        tip->_why = why;
        tip->_refresh();
    }
}

void GreyedTip::setLock(QObject* control, QsmClient::LockableObject::LockCause cause, const QString& right)
{
    if (GreyedTip* tip = _of(control)) {
        tip->_cause = cause;
        tip->_right = right;
        tip->_refresh();
    }
}

QString GreyedTip::missingRightText(const QString& right)
{
    const QString label = Utility::rightLabel(right);
    if (label.isEmpty())
        return tr("You do not have the right this needs; an administrator can give it in the User Manager.");
    return tr("You do not have the right \"%1\"; an administrator can give it in the User Manager.").arg(label);
}

QString GreyedTip::greyedText(const QObject* control)
{
    const auto* tip = control
        ? control->findChild<GreyedTip*>(QStringLiteral("qsvGreyedTip"), Qt::FindDirectChildrenOnly)
        : nullptr;
    const QString reason = tip ? tip->_reason() : QString();
    return reason.isEmpty() ? toolTipOf(control) : reason;
}

QString GreyedTip::lockText(QsmClient::LockableObject::LockCause cause, const QString& right)
{
    using Cause = QsmClient::LockableObject::LockCause;
    if (cause == Cause::Refused)
        return missingRightText(right);
    if (cause != Cause::Asking)
        return {};
    const QString label = Utility::rightLabel(right);
    return label.isEmpty() ? tr("Asking the master whether you have the right this needs.")
                           : tr("Asking the master whether you have the right \"%1\".").arg(label);
}

QString GreyedTip::_reason() const
{
    using Cause = QsmClient::LockableObject::LockCause;
    switch (_cause) {
    case Cause::Refused:
    case Cause::Asking:
        return lockText(_cause, _right);
    case Cause::NoTarget:
        if (!_why.isEmpty())
            return _why;
        return labelOf(_control).isEmpty()
            ? tr("Nothing is selected for it to act on: select an item first.")
            : tr("Nothing is selected for \u201c%1\u201d to act on: select an item first.").arg(labelOf(_control));
    case Cause::NoSuchRight:
        return !_why.isEmpty() ? _why : tr("This does not apply to the kind of item selected.");
    case Cause::NoRights:
        return !_why.isEmpty() ? _why : tr("Your rights could not be read from the master, so this stays off.");
    case Cause::None:
        break;
    }
    return _why;
}

bool GreyedTip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _control && (event->type() == QEvent::EnabledChange || event->type() == QEvent::ToolTipChange))
        _refresh();
    return QObject::eventFilter(watched, event);
}

void GreyedTip::_refresh()
{
    // A change made while the tip is applied (a lock's silent re-disable in the changed
    // signal the new tip emits) is looked at once that is done.
    if (_applying) {
        _again = true;
        return;
    }
    do {
        _again = false;
        const QString current = toolTipOf(_control);
        // A tip this did not set is the owner's new one.
        if (current != _applied)
            _own = current;
        const QString reason = enabledOf(_control) ? QString() : _reason();
        const QString wanted = reason.isEmpty() ? _own : reason;
        _applied = wanted;
        if (wanted != current) {
            _applying = true;
            applyToolTip(_control, wanted);
            _applying = false;
        }
    } while (_again);
}

} // namespace Qsv
