#include "rimefold/tests/pushfixture.h"

#include "rimefold/handoff.h"
#include "rimefold/insideice.h"
#include "rimefold/sync.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTest>

#include <thread>

namespace PushTest {

std::string routeName(const ::testing::TestParamInfo<Route>& info)
{
    return info.param == Route::Direct ? "Direct" : "ThroughRouter";
}

ServantProcess::ServantProcess(const QStringList& properties)
    : _properties(properties)
{}

ServantProcess::~ServantProcess() { stop(); }

bool ServantProcess::start(QString* error)
{
    QStringList arguments;
    for (const QString& property : _properties) {
        arguments << QStringLiteral("--") + property;
    }
    _process.start(QStringLiteral(RIMEFOLD_TEST_SERVANT), arguments);
    if (!_process.waitForStarted(15000)) {
        *error = _process.errorString();
        return false;
    }
    QDeadlineTimer deadline(15000);
    QByteArray out;
    while (!out.contains('\n')) {
        if (deadline.hasExpired() || _process.state() != QProcess::Running) {
            *error = QStringLiteral("servant not ready: ") + QString::fromLocal8Bit(out) + errorOutput();
            return false;
        }
        _process.waitForReadyRead(100);
        out += _process.readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (!line.startsWith("READY ")) {
        *error = QStringLiteral("unexpected servant output: ") + QString::fromLocal8Bit(line);
        return false;
    }
    _proxy = QString::fromLocal8Bit(line.mid(6));
    return true;
}

void ServantProcess::stop()
{
    if (_process.state() != QProcess::NotRunning) {
        _process.terminate();
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }
}

bool ServantProcess::exitedCleanly(int timeoutMs)
{
    if (_process.state() != QProcess::NotRunning && !_process.waitForFinished(timeoutMs)) {
        return false;
    }
    return _process.exitStatus() == QProcess::NormalExit && _process.exitCode() == 0;
}

QString ServantProcess::errorOutput()
{
    _stderr += QString::fromLocal8Bit(_process.readAllStandardError());
    return _stderr;
}

bool ServantProcess::waitForErrorOutput(const QString& text, int timeoutMs)
{
    return waitFor([&] { return errorOutput().contains(text); }, timeoutMs);
}

int InvocationCounter::count(const std::string& operation) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _counts.find(operation);
    return it == _counts.end() ? 0 : it->second;
}

int InvocationCounter::twoway(const std::string& operation) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _twoway.find(operation);
    return it == _twoway.end() ? 0 : it->second;
}

std::shared_ptr<Ice::Instrumentation::InvocationObserver> InvocationCounter::getInvocationObserver(
    const std::shared_ptr<Ice::ObjectPrx>& proxy, const std::string& operation, const Ice::Context&)
{
    std::lock_guard<std::mutex> lock(_mutex);
    ++_counts[operation];
    if (proxy && proxy->ice_isTwoway()) {
        ++_twoway[operation];
    }
    return nullptr;
}

Client::Client(const QString& pusherProxy, const Options& options)
{
    Ice::InitializationData init;
    init.properties = Ice::createProperties();
    init.properties->setProperty("Ice.ImplicitContext", "Shared");
    if (!options.routerProxy.isEmpty()) {
        init.properties->setProperty("Ice.Default.Router", options.routerProxy.toStdString());
    }
    // Like the client's dispatcher: every dispatch and callback runs in the main thread.
    init.observer = invocations;
    init.dispatcher = [](std::function<void()> call, const std::shared_ptr<Ice::Connection>&) {
        Rimefold::invokeQueued(QCoreApplication::instance(), std::move(call));
    };
    communicator = Ice::initialize(init);

    if (!options.routerProxy.isEmpty()) {
        // With a dispatcher, even establishing a connection completes through the main
        // thread: the first calls must wait with sync, never block.
        router = Ice::uncheckedCast<Glacier2::RouterPrx>(communicator->getDefaultRouter());
        sync(router->createSessionAsync("tester", "secret"));
        adapter = [&] {
            // Ice's copy of the router's server proxy, read by Ice's thread.
            const Rimefold::InsideIce inside;
            return communicator->createObjectAdapterWithRouter("", router);
        }();
    } else if (options.adapterWithEndpoints) {
        communicator->getProperties()->setProperty("Callback.Endpoints", "tcp -h 127.0.0.1 -p 0");
        adapter = communicator->createObjectAdapter("Callback");
    } else {
        adapter = communicator->createObjectAdapter("");
    }
    adapter->activate();
    pusher = Ice::uncheckedCast<RimefoldPushTest::PusherPrx>(communicator->stringToProxy(pusherProxy.toStdString()));
}

void destroyServingEvents(const std::shared_ptr<Ice::Communicator>& communicator)
{
    // Destroying waits for dispatches in progress, and with a dispatcher those run in
    // this thread: keep serving them while another thread destroys.
    std::promise<void> destroyed;
    std::thread destroyer([&] {
        communicator->destroy();
        destroyed.set_value();
    });
    sync(destroyed.get_future());
    destroyer.join();
    QCoreApplication::processEvents();
}

Client::~Client() { destroyServingEvents(communicator); }

void Client::setSession(const std::string& session) { communicator->getImplicitContext()->put("auth", session); }

QList<Call> calls(const std::shared_ptr<RimefoldPushTest::PusherPrx>& pusher)
{
    QList<Call> result;
    for (const QString& line : sync(pusher->callsAsync())) {
        const QStringList f = line.split(QLatin1Char('|'));
        result.append(Call{f.value(0), f.value(1), f.value(2), f.value(3), f.value(4)});
    }
    return result;
}

void PushFixture::SetUp()
{
    RimefoldPushTest::registerTestTypes();
    QString error;
    QStringList servantProperties;
    Client::Options options;
    if (GetParam() == Route::Router) {
        router = std::make_unique<CorvanelTest::Glacier2Router>();
        ASSERT_TRUE(router->start(&error)) << error.toStdString();
        servantProperties << QStringLiteral("Rimefold.RouterServerEndpoints=") + router->serverEndpoints();
        options.routerProxy = router->routerProxy();
    }
    servant = std::make_unique<ServantProcess>(servantProperties);
    ASSERT_TRUE(servant->start(&error)) << error.toStdString();
    client = std::make_unique<Client>(servant->proxy(), options);
}

void PushFixture::TearDown()
{
    client.reset();
    if (servant) {
        const QString output = servant->errorOutput();
        servant.reset();
        if (HasFailure()) {
            std::cout << "servant stderr:\n" << output.toStdString() << std::endl;
        }
    }
    router.reset();
}

Handle PushFixture::makeHandle() { return client->makeHandle(); }

bool PushFixture::waitForCall(const Handle& handle, const QString& op, const QString& key, int count)
{
    const QString name = QString::fromStdString(handle->identity().name);
    return waitFor([&] {
        int seen = 0;
        for (const Call& call : calls(client->pusher)) {
            seen += call.op == op && call.key == key && call.forwarder == name;
        }
        return seen >= count;
    });
}

void PushFixture::release(Handle& handle)
{
    QPointer<QObject> object(handle.get());
    handle.reset();
    EXPECT_TRUE(waitFor([&] { return object.isNull(); })) << "Qt proxy not deleted after release";
}

} // namespace PushTest
