/*
 * Wraps the enabling and disabling done by subclasses with a recorded cause and a signal, and
 * keeps the target lists on which rights are tested. Both `setLocked()` forms end in `lock()` or
 * `unlock()`, which call the subclass first and emit afterwards. New targets alone change no lock;
 * they are only announced.
 */
#include "libqsmclient/rights/lockableobject.h"

namespace QsmClient {

// --- LockableObjectTargetsHandler

LockableObjectTargetsHandler::LockableObjectTargetsHandler(QObject* parent)
    : QObject(parent)
{}

LockableObjectTargetsHandler::~LockableObjectTargetsHandler() = default;

LockableObjectTargetsHandler::TargetList LockableObjectTargetsHandler::getTargetsList() const { return _targets; }

void LockableObjectTargetsHandler::setTargetsList(TargetList targets)
{
    _targets = std::move(targets);
    Q_EMIT targetsChanged();
}

void LockableObjectTargetsHandler::setTargetsList(const std::set<Target>& targets)
{
    TargetList pairs;
    for (const Target& target : targets) {
        pairs.emplace(target, QString());
    }
    setTargetsList(std::move(pairs));
}

// Listeners hear nothing here; passing an empty `TargetList` to `setTargetsList()` empties the
// list with a signal.
void LockableObjectTargetsHandler::clearTargetList() { _targets.clear(); }

// --- LockableObject

LockableObject::LockableObject()
    : _state(std::make_unique<LockableObjectState>())
{}

LockableObject::~LockableObject() = default;

void LockableObject::lock()
{
    // Can run twice without an unlock between, as when Asking turns into Refused, so
    // implementations must bear repetition.
    _lock();
    Q_EMIT _state->lockStateChanged(true);
}

void LockableObject::unlock()
{
    // Cleared before `_unlock()`, so an implementation that reads the cause there already sees
    // None.
    _cause = LockCause::None;
    _right.clear();
    _unlock();
    Q_EMIT _state->lockStateChanged(false);
}

void LockableObject::setLocked(bool locked)
{
    if (locked) {
        lock();
    } else {
        unlock();
    }
}

void LockableObject::setLocked(bool locked, LockCause cause, const QString& right)
{
    if (!locked) {
        unlock();
        return;
    }
    _cause = cause;
    _right = right;
    lock();
}

LockableObject::LockCause LockableObject::lockCause() const { return _cause; }

QString LockableObject::lockRight() const { return _right; }

void LockableObject::setTargetsHandler(LockableObjectTargetsHandler* handler) { _targetsHandler = handler; }

LockableObjectTargetsHandler* LockableObject::getTargetsHandler() const { return _targetsHandler; }

LockableObjectState* LockableObject::getLockState() const { return _state.get(); }

} // namespace QsmClient

#include "moc_lockableobject.cpp"
