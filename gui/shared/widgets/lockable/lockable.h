#pragma once
// Actions and widgets that rights can lock. A locked element is disabled and stays so
// whatever the GUI does; the enabled state the GUI asks for meanwhile is recorded and
// applied at unlock. Owners change the enabled state through the lockable type: through
// the Qt base, an enable is caught but a disable of the locked element leaves no trace.
// A locked element's tool tip says why (GreyedTip). GUI thread only. Header-only: the
// executable's main window uses them too.

#include "gui/shared/resources.h"
#include "gui/shared/widgets/common/greyedtip.h"
#include "libqsmclient/rights/lockableobject.h"

#include <QAction>
#include <QEvent>
#include <QKeySequence>
#include <QPushButton>
#include <QWidget>

#include <functional>

namespace Qsv {

// The client model's interface: its lockable-object manager locks these by rights.
using QsmClient::LockableObject;
using QsmClient::LockableObjectState;

template<class T>
class LockableAction
    : public T
    , public LockableObject
{
public:
    using T::T;

    // Runs on every change notification while locked. An enable by the GUI is recorded
    // as the state to restore and undone; a change of anything else (text, icon, check
    // state) finds the action disabled and leaves the recorded wish alone.
    void onChange()
    {
        if (!T::isEnabled()) {
            return;
        }
        _enabledToRestore = true;
        const bool blocked = T::blockSignals(true);
        T::setEnabled(false);
        T::blockSignals(blocked);
        // The tip followed the enable, unseen by the silent disable: it says why again.
        GreyedTip::setLock(this, lockCause(), lockRight());
    }

    // The enabled state the GUI asks for: applied now, or recorded for the unlock while
    // locked. QAction's own setEnabled(false) on a locked action changes nothing and says
    // nothing, so it cannot be told from the lock's disabling: owners call this one, through
    // the lockable type, and a disable made while locked is remembered as well.
    void setEnabled(bool enabled)
    {
        if (_locked) {
            _enabledToRestore = enabled;
            return;
        }
        T::setEnabled(enabled);
    }
    void setDisabled(bool disabled) { setEnabled(!disabled); }
    void setRequestedEnabled(bool enabled) { setEnabled(enabled); }
    // The state applied at unlock, and the lock (for tests and owners).
    bool enabledToRestore() const { return _enabledToRestore; }
    bool isLocked() const { return _locked; }

protected:
    void _lock() override
    {
        GreyedTip::setLock(this, lockCause(), lockRight());
        if (_locked) {
            return;
        }
        _locked = true;
        _enabledToRestore = T::isEnabled();
        T::setEnabled(false);
        _connection = QObject::connect(
            this, &QAction::changed, this, [this] { onChange(); }, Qt::DirectConnection);
    }

    void _unlock() override
    {
        if (!_locked) {
            return;
        }
        QObject::disconnect(_connection);
        GreyedTip::setLock(this, LockableObject::LockCause::None, QString());
        T::setEnabled(_enabledToRestore);
        _locked = false;
    }

private:
    bool _enabledToRestore = true;
    bool _locked = false;
    QMetaObject::Connection _connection;
};

template<class T>
class LockableWidget
    : public T
    , public LockableObject
{
public:
    using T::T;

    // As LockableAction::setEnabled: a disable made while locked is remembered too.
    void setEnabled(bool enabled)
    {
        if (_locked) {
            _enabledToRestore = enabled;
            return;
        }
        T::setEnabled(enabled);
    }
    void setDisabled(bool disabled) { setEnabled(!disabled); }
    bool enabledToRestore() const { return _enabledToRestore; }
    bool isLocked() const { return _locked; }

protected:
    void changeEvent(QEvent* event) override
    {
        T::changeEvent(event);
        if (_inChange || !_locked || event->type() != QEvent::EnabledChange) {
            return;
        }
        // Only an explicit enable by the GUI is a wish; a parent's change is not.
        _enabledToRestore = !T::testAttribute(Qt::WA_ForceDisabled);
        _inChange = true;
        const bool blocked = T::blockSignals(true);
        T::setEnabled(false);
        T::blockSignals(blocked);
        _inChange = false;
    }

    void _lock() override
    {
        GreyedTip::setLock(this, lockCause(), lockRight());
        if (_locked) {
            return;
        }
        // The widget's own wish, not the effective state: a disabled parent is no wish.
        _enabledToRestore = !T::testAttribute(Qt::WA_ForceDisabled);
        T::setEnabled(false);
        _locked = true;
    }

    void _unlock() override
    {
        if (!_locked) {
            return;
        }
        _locked = false;
        GreyedTip::setLock(this, LockableObject::LockCause::None, QString());
        T::setEnabled(_enabledToRestore);
    }

private:
    bool _locked = false;
    bool _enabledToRestore = true;
    bool _inChange = false;
};

class LockableQAction : public LockableAction<QAction>
{
public:
    using LockableAction<QAction>::LockableAction;

    // Text, tool tip, icon (when named), shortcut (when given) and the triggered
    // connection to `slot` of `receiver`, in one call. Registers nothing with a manager.
    template<class R>
    void init(R* receiver, const QString& text, const QString& toolTip, const QString& iconName, void (R::*slot)(),
              const QString& shortcut = QString(), const Qt::ShortcutContext& context = Qt::WindowShortcut)
    {
        setText(text);
        setToolTip(toolTip);
        if (!iconName.isEmpty()) {
            setIcon(Resources::getIcon(iconName));
        }
        if (!shortcut.isEmpty()) {
            setShortcut(QKeySequence(shortcut));
            setShortcutContext(context);
        }
        QObject::connect(this, &QAction::triggered, receiver, [receiver, slot] { (receiver->*slot)(); });
    }
};

class LockableQPushButton : public LockableWidget<QPushButton>
{
public:
    using LockableWidget<QPushButton>::LockableWidget;
};

class LockableQWidget : public LockableWidget<QWidget>
{
public:
    using LockableWidget<QWidget>::LockableWidget;
};

// A lockable object without a face: its lock state goes to a callback (true when locked).
class LockableCallback
    : public QObject
    , public LockableObject
{
public:
    LockableCallback(QObject* parent, std::function<void(bool)> callback)
        : QObject(parent)
        , _callback(std::move(callback))
    {}

protected:
    void _lock() override
    {
        if (_callback) {
            _callback(true);
        }
    }
    void _unlock() override
    {
        if (_callback) {
            _callback(false);
        }
    }

private:
    std::function<void(bool)> _callback;
};

} // namespace Qsv
