#include "libqsmclient/session/disposal.h"

#include "rimefold/subscriptionbatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <deque>
#include <memory>

namespace QsmClient {

namespace {

// Work per pass: short beside the 50 ms a user notices, long enough that a topology of
// 10,000 entities goes in well under a second of passes.
constexpr qint64 passBudgetNs = 8 * 1000 * 1000;

class Driver : public QObject
{
public:
    using QObject::QObject;
    // With the application, when it had no loop to quit: what is left goes at once.
    ~Driver() override { finish(); }

    void add(Disposal::Step step)
    {
        steps.push_back(std::move(step));
        schedule();
    }

    void finish()
    {
        const std::function<bool()> never = [] { return false; };
        while (!steps.empty()) {
            Disposal::Step step = std::move(steps.front());
            steps.pop_front();
            while (!step(never)) {
            }
        }
    }

    bool idle() const { return steps.empty(); }

private:
    void schedule()
    {
        if (scheduled)
            return;
        scheduled = true;
        // Posted: the pass runs after the events already waiting, paints and input among them.
        QMetaObject::invokeMethod(
            this, [this] { pass(); }, Qt::QueuedConnection);
    }

    void pass()
    {
        scheduled = false;
        QElapsedTimer clock;
        clock.start();
        const std::function<bool()> spent = [&clock] { return clock.nsecsElapsed() >= passBudgetNs; };
        // Taken out while it runs: a step may end the session, which finishes the rest.
        while (!steps.empty() && !spent()) {
            Disposal::Step step = std::move(steps.front());
            steps.pop_front();
            if (!step(spent)) {
                steps.push_front(std::move(step));
                break;
            }
        }
        if (!steps.empty())
            schedule();
    }

    std::deque<Disposal::Step> steps;
    bool scheduled = false;
};

QPointer<Driver> driver;

Driver* theDriver()
{
    if (!driver) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return nullptr;
        driver = new Driver(app);
        // Before the application's end: some of what is left may be widgets.
        QObject::connect(app, &QCoreApplication::aboutToQuit, driver, [] { driver->finish(); });
    }
    return driver;
}

} // namespace

void Disposal::queue(Step step)
{
    if (Driver* d = theDriver()) {
        d->add(std::move(step));
        return;
    }
    const std::function<bool()> never = [] { return false; };
    while (!step(never)) {
    }
}

void Disposal::deleteObjects(QList<QObject*> objects)
{
    if (objects.isEmpty())
        return;
    auto left = std::make_shared<QList<QObject*>>(std::move(objects));
    queue([left, next = 0](const std::function<bool()>& spent) mutable {
        // Their final unsubscriptions leave as one message per pass.
        const Rimefold::SubscriptionBatch releases;
        while (next < left->size()) {
            delete left->at(next++);
            if (spent())
                break;
        }
        return next >= left->size();
    });
}

void Disposal::finishNow()
{
    if (driver)
        driver->finish();
}

bool Disposal::isIdle() { return !driver || driver->idle(); }

} // namespace QsmClient
