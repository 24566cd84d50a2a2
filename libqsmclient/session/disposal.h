#pragma once
// Letting go of many objects without holding the window: a topology of thousands of
// entities and their drawing go over passes of the event loop, a few milliseconds of work
// each, so that the window keeps painting and taking input meanwhile. GUI thread only.

#include "qsmclient/qsmclient_export.h"

#include <QList>

#include <functional>

class QObject;

namespace QsmClient {

class QSMCLIENT_EXPORT Disposal
{
public:
    // `step` runs once per pass, after every step queued before it has ended, until it
    // returns true; it stops early when `spent()` says the pass's share is used.
    using Step = std::function<bool(const std::function<bool()>& spent)>;
    static void queue(Step step);
    // Deletes `objects` in their order (after the steps queued before). They must have no
    // parent and be deleted by nobody else.
    static void deleteObjects(QList<QObject*> objects);
    // Runs every queued step to its end now: the session ends, or the program.
    static void finishNow();
    static bool isIdle();
};

} // namespace QsmClient
