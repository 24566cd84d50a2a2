#pragma once
// A console worker without a protocol, registered by the tests: it counts its commands
// and ends when told, so the framework can be driven without a console server.

#include "gui/shared/vanehub/display.h"
#include "gui/shared/vanehub/worker.h"

#include <QList>
#include <QPointer>

namespace VanehubTest {

class TestWorker : public RemoteAccess::Worker
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit TestWorker(QObject* parent = nullptr)
        : Worker(parent)
    {
        connect(this, &Worker::openConnection, this, [this] {
            ++opened;
            if (endWithinOpen)
                Q_EMIT connectionEnded();
        });
        connect(this, &Worker::closeConnection, this, [this] {
            ++closed;
            if (endOnClose)
                Q_EMIT connectionEnded();
        });
        made.append(this);
    }

    RemoteAccess::Display* createDisplay() override { return new RemoteAccess::ImageDisplay(nullptr); }

    // Every worker made so far (null once deleted).
    inline static QList<QPointer<TestWorker>> made;
    inline static bool endOnClose = true;
    inline static bool endWithinOpen = false;

    int opened = 0;
    int closed = 0;

    static void reset()
    {
        made.clear();
        endOnClose = true;
        endWithinOpen = false;
    }
};

// Not a worker, to check the table refuses it.
class NotAWorker : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit NotAWorker(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
};

// Stands for the main window: the manager closes every console on its signal.
class SessionHost : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void sessionDisconnecting();
};

} // namespace VanehubTest
