/*
 * Serves values from two sources under one mutex: a counter that climbs through the range,
 * skipping values claimed early, then a queue of released ones.
 */
#include "common/helpers/intpool.h"

namespace Qsm {

IntPool::IntPool(int min, int max)
    : _min(min)
    , _max(max)
    , _nextFresh(min)
{
    if (max < min) {
        throw IntPoolInitException();
    }
}

int IntPool::get()
{
    std::lock_guard<std::mutex> locker(_mutex);
    // With range 1 to 3 and 2 taken, the calls give 1, then 3; passing 2 drops it from the set, so
    // it comes back only through release.
    while (_nextFresh <= _max) {
        const int value = static_cast<int>(_nextFresh++);
        if (!_takenFresh.remove(value)) {
            return value;
        }
    }
    if (_freeValues.isEmpty()) {
        throw IntPoolEmptyException();
    }
    return _freeValues.takeFirst();
}

void IntPool::take(int value)
{
    if (value < _min || value > _max) {
        return;
    }
    std::lock_guard<std::mutex> locker(_mutex);
    _freeValues.removeAll(value);
    if (value >= _nextFresh) {
        _takenFresh.insert(value);
    }
}

void IntPool::release(int value)
{
    if (value < _min || value > _max) {
        return;
    }
    std::lock_guard<std::mutex> locker(_mutex);
    _freeValues.append(value);
}

} // namespace Qsm
