#pragma once
// What the GUI's lockable actions, widgets and callbacks implement, and the two small
// objects that travel with them: the announced lock state and the access-control
// targets on which their right is tested.

#include "qsmclient/qsmclient_export.h"

#include <QObject>
#include <QString>

#include <memory>
#include <set>
#include <utility>

namespace Strovex {
class ACLTarget;
}

namespace QsmClient {

// Announces every lock and unlock of its lockable object.
class QSMCLIENT_EXPORT LockableObjectState : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    // True after a lock, false after an unlock; emitted again when the state is unchanged.
    void lockStateChanged(bool locked);
};

// The access-control targets of one or more lockable objects, each with the prefix that
// goes in front of the registered right (an empty prefix: the right alone). Pairs are
// ordered by target identity, then prefix; a pair is held once.
class QSMCLIENT_EXPORT LockableObjectTargetsHandler : public QObject
{
    Q_OBJECT

public:
    using Target = std::shared_ptr<Strovex::ACLTarget>;
    using TargetList = std::set<std::pair<Target, QString>>;

    explicit LockableObjectTargetsHandler(QObject* parent = nullptr);
    ~LockableObjectTargetsHandler() override;

    TargetList getTargetsList() const;
    // Replaces the list and emits targetsChanged(), even when nothing changed.
    void setTargetsList(TargetList targets);
    // Every target with an empty prefix; targetsChanged() once.
    void setTargetsList(const std::set<Target>& targets);
    // Empties the list silently.
    void clearTargetList();

Q_SIGNALS:
    void targetsChanged();

private:
    TargetList _targets;
};

// An element of the GUI that is disabled while the current user lacks a right. The
// lockable-object manager decides and calls setLocked(); the implementing class does
// the disabling in _lock()/_unlock(). Not a QObject: GUI classes add it beside their Qt
// base. Implementations may be deleted through this interface.
class QSMCLIENT_EXPORT LockableObject
{
public:
    // Why the manager locked the object last: a refusal of its right, an answer still
    // awaited, no target to test (nothing selected), a right the kind of target does not
    // have, or no rights to test against (no session). None while unlocked.
    enum class LockCause { None, Refused, Asking, NoTarget, NoSuchRight, NoRights };

    LockableObject();
    virtual ~LockableObject();
    LockableObject(const LockableObject&) = delete;
    LockableObject& operator=(const LockableObject&) = delete;

    // _lock() then lockStateChanged(true); done again when already locked.
    void lock();
    // _unlock() then lockStateChanged(false).
    void unlock();
    void setLocked(bool locked);
    // Locks for `cause`, tested on `right` (its prefix and name, as the master knows it);
    // the cause and the right are set before _lock() runs. Unlocking clears them.
    void setLocked(bool locked, LockCause cause, const QString& right);
    LockCause lockCause() const;
    QString lockRight() const;

    // Not owned; may be shared by several objects. Connects nothing: the manager follows
    // the handler's changes only for objects that had it when they were registered.
    void setTargetsHandler(LockableObjectTargetsHandler* handler);
    LockableObjectTargetsHandler* getTargetsHandler() const;
    LockableObjectState* getLockState() const;

protected:
    virtual void _lock() = 0;
    virtual void _unlock() = 0;

private:
    LockableObjectTargetsHandler* _targetsHandler = nullptr;
    std::unique_ptr<LockableObjectState> _state;
    LockCause _cause = LockCause::None;
    QString _right;
};

} // namespace QsmClient
