#pragma once
// A thread-safe pool of distinct integers from a fixed closed range.

#include "qsmcommon/qsmcommon_export.h"

#include <QList>
#include <QSet>

#include <exception>
#include <mutex>

namespace Qsm {

// The range given to IntPool has its maximum below its minimum.
class QSMCOMMON_EXPORT IntPoolInitException : public std::exception
{};

// IntPool::get found no free value.
class QSMCOMMON_EXPORT IntPoolEmptyException : public std::exception
{};

// Hands out the values of [min, max] first in first out: ascending from `min` at first,
// then in the order they were given back. The pool does not track which values are out:
// a caller gives back only values it holds, once each (a value released twice is handed
// out twice). Memory stays small whatever the range: values never handed out are not
// stored one by one, so the full int range is fine.
//
// Thread-safe: every operation may be called from any thread.
class QSMCOMMON_EXPORT IntPool
{
public:
    // Throws IntPoolInitException when max < min.
    IntPool(int min, int max);

    // The next free value, removed from the pool. Throws IntPoolEmptyException when none
    // is free; the pool stays usable.
    int get();
    // Marks `value` as in use if it is free (every copy of it); nothing outside the range.
    void take(int value);
    // Gives `value` back, to be handed out after every value free now; nothing outside
    // the range.
    void release(int value);

private:
    // The free values are, in hand-out order: the untouched tail [_nextFresh, _max] of
    // the range minus the values in _takenFresh, then _freeValues.
    QList<int> _freeValues;
    // guards everything below and _freeValues; a std::mutex, whose waits ThreadSanitizer
    // sees (Debian's Qt is not instrumented)
    std::mutex _mutex;
    int _min;
    int _max;
    qint64 _nextFresh;     // _max + 1 once the untouched tail is used up
    QSet<int> _takenFresh; // values of the untouched tail claimed by take()
};

} // namespace Qsm
