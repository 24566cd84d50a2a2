#pragma once
// The lockable-object interface the GUI's lockable actions and widgets implement. The
// client model's lock manager drives it through lock(), unlock() and setLocked(); until
// the GUI links the client model, this header is that interface's one definition on the
// GUI side (same members, same contract).

#include <QObject>

namespace Qsv {

// Emits the lock state of its owner after every lock() and unlock().
class LockableObjectState : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void lockStateChanged(bool locked);
};

// No virtual destructor on purpose: never delete through this interface.
class LockableObject
{
public:
    // Each calls the element's own handler, then emits lockStateChanged, even when the
    // element was already in that state.
    void lock()
    {
        _lock();
        Q_EMIT _state.lockStateChanged(true);
    }
    void unlock()
    {
        _unlock();
        Q_EMIT _state.lockStateChanged(false);
    }
    void setLocked(bool locked) { locked ? lock() : unlock(); }

    LockableObjectState* getLockState() { return &_state; }

protected:
    LockableObject() = default;
    ~LockableObject() = default;

    virtual void _lock() = 0;
    virtual void _unlock() = 0;

private:
    LockableObjectState _state;
};

} // namespace Qsv
