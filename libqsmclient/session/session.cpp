/*
 * Builds the client's one session step by step and takes it apart again. create() makes the
 * singleton, and load() waits in a nested event loop while the loading tasks run. The requests for
 * the master's handles go out together, but their answers are used in task order: _startTask()
 * announces a task, its slot builds the handle and often a manager, and _callEnded() lets the next
 * one start. After the last task _init() marks the session connected. An abort, a lost connection
 * or a teardown sets _loadingOver, and late answers are then ignored.
 */
#include "libqsmclient/session/session.h"
#include "libqsmclient/session/disposal.h"
#include "libqsmclient/session/session_p.h"

#include "libqsmclient/catalog/catalogimporter.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/catalog/entrymaker.h"
#include "libqsmclient/catalog/entrypropertiesmanager.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/jobs/jobmanager.h"
#include "libqsmclient/platform/isomanager.h"
#include "libqsmclient/platform/macaddressmanager.h"
#include "libqsmclient/platform/platformmonitor.h"
#include "libqsmclient/platform/resourcemanager.h"
#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/rights/hsetmanager.h"
#include "libqsmclient/rights/lockableobjectmanager.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/topology/topogatemanager.h"
#include "libqsmclient/topology/topologymanager.h"
#include "libqsmclient/topology/unsavedwork.h"

#include "common/helpers/qsm.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/services/master.h"
#include "rimefold/handoff.h"
#include "rimefold/sync.h"
#include "strovex/client/sessionhelper.h"
#include "strovex/slice/acltarget.h"
#include "strovex/slice/authmanager.h"

#include <Ice/Ice.h>

#include <QDebug>
#include <QEventLoop>
#include <QPointer>

#include <functional>
#include <memory>
#include <type_traits>

namespace QsmClient {

// Set by create(). The destructor and _disconnectedSlot() clear it only while it still points at
// their own session, so that a new session made meanwhile is not forgotten.
Session* Session::_singleton = nullptr;

// --- SessionPrivate

SessionPrivate::SessionPrivate()
{
    // Both calls leave null members behind, so clear() can run on a session whose loading never
    // began: null managers are skipped and null handles are not destroyed.
    _clearPtr();
    _clearProxies();
}

SessionPrivate::~SessionPrivate() { clear(); }

// Runs from the destructor and, after a disconnection, from Session::_disconnectedSlot() before
// that. The later run finds null managers and empty handles, so nothing is released twice.
void SessionPrivate::clear()
{
    // What unloaded topologies left to delete goes now, while the session's adapter that
    // their handles unsubscribe through is still there.
    Disposal::finishNow();
    // Managers come before handles: their signals are cut first, so nothing they emit while their
    // handles are destroyed reaches a receiver.
    _deletePtr();
    _destroyProxies();
    entityCatalogStorageMap = {};
    topologyCatalogStorageMap = {};
}

void SessionPrivate::_deletePtr()
{
    // Later, not at once: a manager may be waiting in `sync` lower on the stack when the
    // connection goes. A deletion waits for the event loop that was running when it was
    // asked (a login dialog opened meanwhile runs a deeper one): what the ended session's
    // rights decide is let go now.
    if (lockableObjectManager) {
        lockableObjectManager->end();
    }
    QObject* managers[] = {catalogImporter,      entityEntryCatalog, entryPropertiesManager,
                           jobManager,           macAddressManager,  platformMonitor,
                           topologyEntryCatalog, topologyManager,    userManager,
                           hSetManager,          aclManager,         resourceManager,
                           isoManager,           entryMaker,         lockableObjectManager,
                           topoGateManager};
    for (QObject* manager : managers) {
        if (manager) {
            // Without arguments this cuts every connection made from the manager's signals, so a
            // loaded() emitted before the deferred deletion no longer calls Session::_callEnded().
            manager->disconnect();
            manager->deleteLater();
        }
    }
    // The pointers go null now although the objects live on until their deletion, so the accessors
    // stop handing out managers that are about to go.
    _clearPtr();
}

void SessionPrivate::_clearPtr()
{
    catalogImporter = nullptr;
    entityEntryCatalog = nullptr;
    entryPropertiesManager = nullptr;
    jobManager = nullptr;
    macAddressManager = nullptr;
    platformMonitor = nullptr;
    topologyEntryCatalog = nullptr;
    topologyManager = nullptr;
    userManager = nullptr;
    hSetManager = nullptr;
    aclManager = nullptr;
    resourceManager = nullptr;
    isoManager = nullptr;
    entryMaker = nullptr;
    lockableObjectManager = nullptr;
    topoGateManager = nullptr;
}

namespace {

// Ends the handle's object before letting go of it. A handle that was never filled, because its
// task failed or was not reached, is only reset.
template<class Handle>
void destroyHandle(Handle& handle)
{
    if (!handle.isNull()) {
        handle->destroy();
    }
    handle.reset();
}

} // namespace

void SessionPrivate::_destroyProxies()
{
    destroyHandle(resourceManagerPrx);
    destroyHandle(sessionManagerPrx);
    destroyHandle(userManagerPrx);
    // A plain shared proxy without a wrapper: there is no destroy() to call, only a reference to
    // drop.
    authManagerPrx.reset();
    destroyHandle(hSetManagerPrx);
    destroyHandle(aclManagerPrx);
    destroyHandle(masterPrx);
    destroyHandle(catalogImporterPrx);
    destroyHandle(entityCatalogPrx);
    destroyHandle(entryPropertiesManagerPrx);
    destroyHandle(jobManagerPrx);
    destroyHandle(macAddressManagerPrx);
    destroyHandle(topologyCatalogPrx);
    destroyHandle(topologyManagerPrx);
    destroyHandle(isoManagerPrx);
    destroyHandle(entryMakerPrx);
    destroyHandle(topoGateManagerPrx);
}

// Drops the handles without calling destroy() on them, unlike _destroyProxies(). The constructor
// uses it, when no handle has been built yet.
void SessionPrivate::_clearProxies()
{
    resourceManagerPrx.reset();
    sessionManagerPrx.reset();
    userManagerPrx.reset();
    authManagerPrx.reset();
    hSetManagerPrx.reset();
    aclManagerPrx.reset();
    masterPrx.reset();
    catalogImporterPrx.reset();
    entityCatalogPrx.reset();
    entryPropertiesManagerPrx.reset();
    jobManagerPrx.reset();
    macAddressManagerPrx.reset();
    topologyCatalogPrx.reset();
    topologyManagerPrx.reset();
    isoManagerPrx.reset();
    entryMakerPrx.reset();
    topoGateManagerPrx.reset();
}

// --- Life cycle

Session::Session(QObject* parent)
    : QObject(parent)
    , d(new SessionPrivate)
{}

// The order matters: the helper's signals are cut before `d` is deleted, because deleting `d` may
// drop the last reference to the helper.
Session::~Session()
{
    // The helper ends the framework session as it goes, and says so: that must not run
    // this half-destroyed session's slot, nor reach its receivers from here.
    _tornDown = true;
    if (d->sessionHelper)
        QObject::disconnect(d->sessionHelper.data(), nullptr, this, nullptr);
    delete d;
    // A loop that load() is running belongs to load(), which then fails.
    if (_eventLoop && !_eventLoop->isRunning()) {
        delete _eventLoop;
    } else if (_eventLoop) {
        // Code 1 makes exec() in load() return. load() then finds its pointer to the session null,
        // deletes the loop and returns false.
        _eventLoop->exit(1);
    }
    if (_singleton == this) {
        _singleton = nullptr;
    }
}

Session* Session::instance() { return _singleton; }

// When a session exists already, it is returned and the given helper and parent are ignored. A new
// one can be made only after the old one was deleted or disconnected. load() still has to be
// called to fill it.
Session* Session::create(QSharedPointer<Strovex::SessionHelper> sessionHelper, QObject* parent)
{
    if (!_singleton) {
        Qsm::loadTranslation(QStringLiteral("libqsmclient_"));
        _singleton = new Session(parent);
        _singleton->d->sessionHelper = std::move(sessionHelper);
        _singleton->_eventLoop = new QEventLoop;
        // Success leaves the loop through quit(), so exec() returns 0; _endLoading(1) gives the
        // other endings a code of 1.
        connect(_singleton, &Session::loaded, _singleton->_eventLoop, &QEventLoop::quit);
    }
    return _singleton;
}

// Returns when loading has ended. Events are processed meanwhile, so the session may be aborted,
// disconnected or deleted before this returns; that is why it is reached through a QPointer. A
// second call finds no loop and returns false, even when the first one succeeded.
bool Session::load()
{
    if (!_singleton) {
        qWarning("Session::load() singleton is NULL!!!");
        return false;
    }
    QPointer<Session> session(_singleton);
    if (!session->_eventLoop) {
        qWarning("Session::load() the session has loaded already");
        return false;
    }
    // A session deleted while its loop is not running deletes the loop itself; one deleted
    // while the loop runs leaves it to this call.
    QPointer<QEventLoop> loop(session->_eventLoop);
    session->_load();
    int code = 0;
    // _load() may have finished or failed already. Entering the loop then would hang, because a
    // quit() sent before exec() has no effect.
    if (session && loop && !session->_connected && !session->_loadingOver) {
        code = loop->exec(QEventLoop::AllEvents);
    }
    if (session) {
        // Cleared before the loop is deleted, so that neither the destructor nor _endLoading()
        // touches it afterwards.
        session->_eventLoop = nullptr;
    }
    // Null when the session was deleted before the loop ran and took the loop with it; deleting
    // null does nothing.
    delete loop.data();
    // A quit of the application ends every nested loop with 0: only a session that is
    // connected has loaded.
    return code == 0 && session && session->_connected;
}

// Returns the session whether or not there was a loading to stop, and null when there is no
// session. On a connected session it only sets the flag; the managers stay.
Session* Session::abortCreation()
{
    Session* session = _singleton;
    if (!session) {
        return nullptr;
    }
    session->_aborted = true;
    // Acts at once: the outstanding task's late end is ignored.
    if (session->_loadingStarted && !session->_connected && !session->_loadingOver) {
        // Makes load() return false. It also sets _loadingOver, so a second abort does not enter
        // this block.
        session->_endLoading(1);
        if (!session->_abortEnded) {
            session->_abortEnded = true;
            Q_EMIT session->abortEnded();
        }
    }
    return session;
}

// The common end for a failure, an abort and a disconnection. It may run before load() has entered
// its loop: the flag then keeps load() from entering it. It may also run after a successful
// loading, when the loop is gone.
void Session::_endLoading(int code)
{
    _loadingOver = true;
    // The kept replies are callbacks of tasks that will not get their turn any more. Clearing also
    // forgets the task that was waiting.
    d->handleReplies.clear();
    d->remote = 0;
    if (_eventLoop && _eventLoop->isRunning()) {
        _eventLoop->exit(code);
    }
}

// Prepares the master's handle, the counters and then the requests. The requests are sent through
// the handle, and _checkLoading() reads the counters, so this order has to stay.
void Session::_load()
{
    _loadingStarted = true;
    if (!d->sessionHelper) {
        qWarning("Session::_load() no framework session");
        _endLoading(1);
        return;
    }
    // Connected before the first remote call, so that a connection lost during loading tears the
    // session down through _disconnectedSlot().
    connect(d->sessionHelper.data(), &Strovex::SessionHelper::disconnected, this, &Session::_disconnectedSlot);
    detail::serverReachedAgain();
    try {
        // uncheckedCast asks the server nothing; it takes the proxy to be a master. Building the
        // handle is the part that may wait.
        d->masterPrx = MasterHandle(Ice::uncheckedCast<Qsm::MasterPrx>(d->sessionHelper->master()), adapter());
    } catch (...) {
        // Without the master no task can run: the connection is not usable.
        detail::logFailure(std::current_exception(), tr("Opening the session"));
        _endLoading(1);
        return;
    }
    if (_loadingOver || d->masterPrx.isNull()) {
        _endLoading(1); // lost while the master's handle waited for its connection
        return;
    }
    d->platformMonitor = new PlatformMonitor(this);
    _taskIndex = 0;
    _aborted = false;
    // Counts the tasks that have not ended, while _taskIndex counts those that have started.
    d->remote = NB_TASKS;
    // The monitor is made here, but its _load() runs only as the last task, and this signal ends
    // that task.
    connect(d->platformMonitor, &PlatformMonitor::loaded, this, &Session::_callEnded);
    _askHandles();
    _checkLoading();
}

// Starts the next task once the running one has ended, or finishes when none is left. With the 18
// rows of _step(), 18 + 0 = 18 starts task 0. The sum is then 18 + 1 = 19 and nothing more starts,
// until its end gives 17 + 1 = 18 and task 1 follows. After the last end, 0 + 18 = 18 with the
// index at 18 leads to _init().
void Session::_checkLoading()
{
    qDebug() << "Session::_checkLoading() remote=" << d->remote << " _task Index=" << _taskIndex;
    if (_connected || _loadingOver || d->remote + _taskIndex != NB_TASKS) {
        return;
    }
    if (_taskIndex >= NB_TASKS) {
        qDebug() << "Session::_checkLoading(): Task=" << _taskIndex << " remote=" << d->remote;
        _init();
        return;
    }
    // The index moves before the task starts: a task that ends at once (inside its own
    // start) must find the next one ready.
    const int task = _taskIndex++;
    _startTask(task);
}

// One loading task: its progress line (the step's name and an optional detail, both
// translated when shown), and either its start or, for a handle of the master's, the
// request that `_askHandles` sends for it.
struct Session::LoadingStep
{
    // Untranslated source text: the table is built once, and _startTask() passes the text through
    // tr() each time it is shown.
    const char* name;
    // Null when the step has no detail; the signal then carries an empty string.
    const char* info;
    // Each row sets exactly one of `start` and `ask`, and _startTask() tests `ask` to choose
    // between them.
    std::function<void(Session*)> start;
    // Gets the task number because the answer is filed under it and may arrive before the task's
    // turn.
    std::function<void(Session*, int task)> ask;
};

// A task's number is its row index, which must lie in 0 to NB_TASKS - 1; it is not checked here.
// The row order follows dependencies: the user and auth managers come before the session manager,
// whose slot loads the UserManager with all three, and both catalogs come before the topology
// manager, whose slots use their handles.
const Session::LoadingStep& Session::_step(int task)
{
    // A handle asked of the master: `call` is the master's getter, `store` the completion
    // slot that keeps its answer; a failure goes to _remoteMethodFailedSlot. Either waits
    // for the task's turn.
    auto fromMaster = [](const char* what, auto call, auto store) {
        return [what, call, store](Session* session, int task) {
            const MasterHandle& master = session->d->masterPrx;
            if (master.isNull()) {
                // Nothing was sent, so the failure is filed as this task's answer. Counting it at
                // once would end a task that has not started.
                session->_answered(task, [session, what] {
                    session->_taskFailed(QStringLiteral("no master to ask for %1").arg(QLatin1String(what)));
                });
                return;
            }
            (master.get()->*call)(
                guarded(session,
                        [session, task, store](auto prx) {
                            detail::openRoute(prx);
                            // The callback holds its own reference to the proxy, which keeps it
                            // alive until the task's turn.
                            session->_answered(task, [session, store, prx] { (session->*store)(prx); });
                        }),
                guarded(session,
                        [session, task](std::exception_ptr failure) {
                            // A failed request waits for its turn too; otherwise its end would be
                            // counted for the task running at that moment.
                            session->_answered(task, [session, failure] { session->_remoteMethodFailedSlot(failure); });
                        }),
                nullptr, Ice::noExplicitContext);
        };
    };
    // The tasks in order, each row one step: its name, detail, and its call with the slot that
    // stores the answer.
    static const LoadingStep steps[] = {
        {QT_TR_NOOP("Session Info"), nullptr,
         [](Session* session) {
             // This call goes to the framework session, not to the master, and is sent only when
             // the task starts, so its reply needs no place among the ordered ones.
             try {
                 session->d->sessionHelper->session()->getInfoAsync(
                     guarded(session,
                             [session](Strovex::SessionInfo info) { session->_loadSessionInfoSlot(std::move(info)); }),
                     guarded(session, &Session::_remoteMethodFailedSlot));
             } catch (...) {
                 // An exception thrown while sending would otherwise escape through _startTask(),
                 // and the task would never be counted as ended.
                 session->_remoteMethodFailedSlot(std::current_exception());
             }
         },
         nullptr},
        {QT_TR_NOOP("User Manager"), nullptr, nullptr,
         fromMaster("the user manager", &Qsm::ProxyMaster::getUserManagerAsync, &Session::_loadUserManagerPrxSlot)},
        {QT_TR_NOOP("Auth Manager"), nullptr, nullptr,
         fromMaster("the auth manager", &Qsm::ProxyMaster::getAuthManagerAsync, &Session::_loadAuthManagerPrxSlot)},
        {QT_TR_NOOP("Session Manager"), QT_TR_NOOP("[1/2] Loading Proxy"), nullptr,
         fromMaster("the session manager", &Qsm::ProxyMaster::getSessionManagerAsync,
                    &Session::_loadSessionManagerPrxSlot)},
        {QT_TR_NOOP("HSet Manager"), nullptr, nullptr,
         fromMaster("the HSet manager", &Qsm::ProxyMaster::getHSetManagerAsync, &Session::_loadHSetManagerPrxSlot)},
        {QT_TR_NOOP("ACL Manager"), nullptr, nullptr,
         fromMaster("the ACL manager", &Qsm::ProxyMaster::getACLManagerAsync, &Session::_loadACLManagerPrxSlot)},
        {QT_TR_NOOP("Catalog Importer"), nullptr, nullptr,
         fromMaster("the catalog importer", &Qsm::ProxyMaster::getCatalogImporterAsync,
                    &Session::_loadCatalogImporterPrxSlot)},
        {QT_TR_NOOP("Entry Properties Manager"), nullptr, nullptr,
         fromMaster("the entry properties manager", &Qsm::ProxyMaster::getEntryPropertiesManagerAsync,
                    &Session::_loadEntryPropertiesManagerPrxSlot)},
        {QT_TR_NOOP("Job Manager"), nullptr, nullptr,
         fromMaster("the job manager", &Qsm::ProxyMaster::getJobManagerAsync, &Session::_loadJobManagerPrxSlot)},
        {QT_TR_NOOP("Mac Address Manager"), nullptr, nullptr,
         fromMaster("the MAC address manager", &Qsm::ProxyMaster::getMacAddressManagerAsync,
                    &Session::_loadMacAddressManagerPrxSlot)},
        {QT_TR_NOOP("Entity Catalog"), nullptr, nullptr,
         fromMaster("the entity catalog", &Qsm::ProxyMaster::getEntityCatalogAsync,
                    &Session::_loadEntityCatalogPrxSlot)},
        {QT_TR_NOOP("Topology Catalog"), QT_TR_NOOP("[1/3] Creates Proxy"), nullptr,
         fromMaster("the topology catalog", &Qsm::ProxyMaster::getTopologyCatalogAsync,
                    &Session::_loadTopologyCatalogPrxSlot)},
        {QT_TR_NOOP("Topology Manager"), QT_TR_NOOP("[1/2] Creates Proxy"), nullptr,
         fromMaster("the topology manager", &Qsm::ProxyMaster::getTopologyManagerAsync,
                    &Session::_loadTopologyManagerPrxSlot)},
        {QT_TR_NOOP("Resource Manager"), QT_TR_NOOP("[1/2] Creates Proxy"), nullptr,
         fromMaster("the resource manager", &Qsm::ProxyMaster::getCustomResourceManagerAsync,
                    &Session::_loadResourceManagerPrxSlot)},
        {QT_TR_NOOP("ISO Manager"), QT_TR_NOOP("[1/2] Creates Proxy"), nullptr,
         fromMaster("the ISO manager", &Qsm::ProxyMaster::getIsoManagerAsync, &Session::_loadIsoManagerPrxSlot)},
        {QT_TR_NOOP("Entry Maker"), nullptr, nullptr,
         fromMaster("the entry maker", &Qsm::ProxyMaster::getEntryMakerAsync, &Session::_loadEntryMakerPrxSlot)},
        {QT_TR_NOOP("TopoGate Manager"), QT_TR_NOOP("[1/2] Creates Proxy"), nullptr,
         fromMaster("the topology gate manager", &Qsm::ProxyMaster::getTopoGateManagerAsync,
                    &Session::_loadTopoGateManagerPrxSlot)},
        // No request: the platform monitor's loaded() ends the task.
        {QT_TR_NOOP("Platform Monitor"), QT_TR_NOOP("[1/2] Creates Proxy and Master Information Loader"),
         [](Session* session) { session->d->platformMonitor->_load(session->d->masterPrx); }, nullptr},
    };
    // A different number of rows would break the sum that _checkLoading() tests and the range that
    // _startTask() accepts.
    static_assert(std::extent_v<decltype(steps)> == NB_TASKS, "one row per loading task");
    return steps[task];
}

// Sends the requests without waiting for answers, so their round trips overlap. 16 of the 18 rows
// have an `ask`; the first and the last have none.
void Session::_askHandles()
{
    // After this no task is waiting, so an answer filed before its task starts is kept rather than
    // run.
    d->handleReplies.clear();
    for (int task = 0; task < NB_TASKS; ++task) {
        if (const auto& ask = _step(task).ask)
            ask(this, task);
    }
}

// Runs `deliver` at once when its task is the one waiting; otherwise keeps it for _takeAnswer().
void Session::_answered(int task, std::function<void()> deliver)
{
    if (_connected || _loadingOver)
        return; // nothing waits for it any more
    d->handleReplies.answered(task, std::move(deliver));
}

// When the answer has not come yet, claim() notes the task as waiting, and _answered() runs the
// answer on arrival.
void Session::_takeAnswer(int task)
{
    // From the event loop, as a reply comes: the task's start returns first.
    if (std::function<void()> deliver = d->handleReplies.claim(task))
        Rimefold::invokeQueued(this, std::move(deliver));
}

void Session::_startTask(int task)
{
    if (task < 0 || task >= NB_TASKS)
        return;
    // The row belongs to a static table, so the reference stays valid even when a receiver deletes
    // the session.
    const LoadingStep& step = _step(task);
    // A receiver of the step's report may delete the session.
    const QPointer<Session> self(this);
    _sendTaskInfo(tr(step.name), step.info ? tr(step.info) : QString());
    if (!self)
        return;
    if (step.ask)
        _takeAnswer(task);
    else
        step.start(this);
}

// Counts a task as ended, whether it loaded, failed or was skipped. Each task must come here
// exactly once. If one never does, load() keeps waiting; if one comes twice, its second end is
// taken for that of the running task and the next one starts too early.
void Session::_callEnded()
{
    if (_connected || _loadingOver) {
        return; // loading is over: late ends are ignored
    }
    // An aborted loading ends here instead of starting another task.
    if (_aborted) {
        abortCreation();
        return;
    }
    --d->remote;
    qDebug() << "Session::_callEnded() remote=" << d->remote << " counter=" << _taskIndex;
    _checkLoading();
}

namespace {

// Failures that say the connection to the router is gone, not that a call was refused.
bool connectionLost(const std::exception_ptr& failure)
{
    // The type is found by throwing the exception again, so `failure` must not be null. Anything
    // not listed, such as a user exception from the called object, gives false.
    try {
        std::rethrow_exception(failure);
    } catch (const Ice::SocketException&) {
        return true; // connection lost, refused or failed
    } catch (const Ice::TimeoutException&) {
        return true;
    } catch (const Ice::CommunicatorDestroyedException&) {
        return true;
    } catch (const Ice::ConnectionManuallyClosedException&) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace

// The failure path of the tasks' remote calls. When a request for a handle is refused, only that
// task is lost: the handle stays null, its manager is not made and loading goes on. load() can
// therefore return true with some managers missing.
void Session::_remoteMethodFailedSlot(std::exception_ptr exception)
{
    if (_connected || _loadingOver) {
        return; // the reply of a task that no longer counts
    }
    detail::logFailure(exception, tr("Opening the session"));
    if (connectionLost(exception)) {
        // Every later task would fail the same way: loading ends unsuccessful here, and
        // the framework session reports the loss (disconnected) on its own.
        qCritical("Session: the connection to the master is lost; loading ends");
        _endLoading(1);
        return;
    }
    _callEnded();
}

// For a failure that has no exception to describe it. The task counts as ended, as after a refused
// call.
void Session::_taskFailed(const QString& why)
{
    qCritical().noquote() << QStringLiteral("Session: %1").arg(why);
    _callEnded();
}

// Tasks are shown counted from 1: task 0 is announced with the index at 1, which gives "[1/18]
// Loading Session Info" before translation.
void Session::_sendTaskInfo(QString strStep, QString strInfo)
{
    if (_connected) {
        return;
    }
    // The index has already moved past the task being announced.
    Q_EMIT stepInfo(tr("[%1/%2] Loading %3").arg(_taskIndex).arg(NB_TASKS).arg(strStep), strInfo);
}

// Details are passed on only until the session is connected; callers need not check that
// themselves.
void Session::sendSubInfo(const QString& info, int level)
{
    if (!_connected) {
        Q_EMIT subInfo(info, level);
    }
}

void Session::_init()
{
    Q_EMIT stepInfo(tr("Loading complete"), tr("Connection Terminated"));
    // Made after all the tasks because it takes the ACL manager, which is null if that task
    // failed, and before loaded(), so that receivers find it in place.
    d->lockableObjectManager = new LockableObjectManager(user(), d->aclManager, this);
    // Set before the signal: loaded() makes the loop in load() quit, and load() returns true only
    // if it finds this flag.
    _connected = true;
    Q_EMIT loaded();
}

// --- Completion slots

template<class Handle, class Prx>
bool Session::_buildHandle(Handle& handle, const std::shared_ptr<Prx>& prx, const char* what)
{
    // On false, `handle` is left as it was and the caller simply ends its task. The reason has
    // been logged, except when loading ended during the wait.
    if (!prx) {
        qCritical().noquote() << QStringLiteral("Session: the master answered no %1").arg(QLatin1String(what));
        return false;
    }
    try {
        // May wait for the connection, processing events: the session may be torn down
        // before it returns.
        Handle built(prx, adapter());
        if (_loadingOver) {
            return false;
        }
        // Stored only after the check, so that a handle finished after a teardown does not land
        // among members that clear() has already emptied.
        handle = std::move(built);
        return true;
    } catch (...) {
        detail::logFailure(std::current_exception(), tr("Opening the session"));
        return false;
    }
}

// Copies four fields of the answer, then looks for the address at the connection's far end. A
// missing connection or a failed lookup does not stop the loading: the address from the answer
// stays.
void Session::_loadSessionInfoSlot(Strovex::SessionInfo sessionInformation)
{
    if (_aborted || _loadingOver) {
        _callEnded();
        return;
    }
    d->sessionInformation.remoteAddress = sessionInformation.remoteAddress;
    d->sessionInformation.localAddress = sessionInformation.localAddress;
    d->sessionInformation.userId = sessionInformation.userId;
    d->sessionInformation.creationTime = sessionInformation.creationTime;
    try {
        const auto master = d->sessionHelper->master();
        auto connection = master->ice_getCachedConnection();
        if (!connection) {
            // Reached only when the proxy has no connection yet. Loading may be over by the time
            // the wait returns, which the next test catches.
            connection = sync(master->ice_getConnectionAsync());
        }
        if (_loadingOver) {
            // No _callEnded() is needed, since it ignores ends once loading is over.
            return;
        }
        // Under TLS the IP information is wrapped: walk down to it.
        for (auto info = connection ? connection->getInfo() : nullptr; info; info = info->underlying) {
            if (auto ip = std::dynamic_pointer_cast<Ice::IPConnectionInfo>(info)) {
                // localAddress takes the connection's remote address, the far end as seen from
                // this client; masterAddress() returns this field.
                d->sessionInformation.localAddress = QString::fromStdString(ip->remoteAddress);
                break;
            }
        }
    } catch (...) {
        detail::logFailure(std::current_exception(), tr("Opening the session"));
    }
    _callEnded();
}

// Only stores the handle. The UserManager is made two tasks later, when the session manager's
// handle is there too. A failure to build this one does not stop the loading.
void Session::_loadUserManagerPrxSlot(std::shared_ptr<Strovex::UserManagerPrx> userManagerPrx)
{
    if (!_aborted && !_loadingOver) {
        _buildHandle(d->userManagerPrx, userManagerPrx, "user manager");
    }
    _callEnded();
}

void Session::_loadAuthManagerPrxSlot(std::shared_ptr<Strovex::AuthManagerPrx> authManagerPrx)
{
    if (!_aborted && !_loadingOver) {
        // A null proxy is reported but stored all the same, and the UserManager is given it later.
        if (!authManagerPrx) {
            qCritical("Session: the master answered no auth manager");
        }
        d->authManagerPrx = std::move(authManagerPrx);
    }
    _callEnded();
}

void Session::_loadSessionManagerPrxSlot(std::shared_ptr<Strovex::SessionManagerPrx> sessionManagerPrx)
{
    // The tests run from left to right, so an aborted or ended loading builds no handle. On
    // success the task stays open after this slot returns and ends with the manager's loaded().
    // Several slots below follow this pattern.
    if (_aborted || _loadingOver || !_buildHandle(d->sessionManagerPrx, sessionManagerPrx, "session manager")) {
        _callEnded();
        return;
    }
    sendSubInfo(tr("[2/2] Loading User Manager"), 1);
    _loadUserManager();
}

void Session::_loadUserManager()
{
    d->userManager = new UserManager(this);
    // Connected before _load(): a loaded() emitted inside that call would otherwise be missed, and
    // the task would never end.
    connect(d->userManager, &UserManager::loaded, this, &Session::_callEnded);
    sendSubInfo(tr("User Manager created"), 2);
    // The first two arguments come from tasks 1 and 2 and are null if those failed.
    d->userManager->_load(d->userManagerPrx, d->authManagerPrx, d->sessionManagerPrx);
}

void Session::_loadHSetManagerPrxSlot(std::shared_ptr<Strovex::HSetManagerPrx> hSetManagerPrx)
{
    if (_aborted || _loadingOver || !_buildHandle(d->hSetManagerPrx, hSetManagerPrx, "HSet manager")) {
        _callEnded();
        return;
    }
    // Stored in `d` before it loads, so hSetManager() already returns it while its loading is
    // under way.
    d->hSetManager = new HSetManager(this);
    sendSubInfo(tr("[1/2] HSet Manager created"), 1);
    connect(d->hSetManager, &HSetManager::loaded, this, &Session::_callEnded);
    d->hSetManager->_load(d->hSetManagerPrx);
}

void Session::_loadACLManagerPrxSlot(std::shared_ptr<Strovex::ACLManagerPrx> aclManagerPrx)
{
    if (_aborted || _loadingOver || !_buildHandle(d->aclManagerPrx, aclManagerPrx, "ACL manager")) {
        _callEnded();
        return;
    }
    // Needed again in _init(), which hands this manager to the LockableObjectManager.
    d->aclManager = new ACLManager(this);
    sendSubInfo(tr("[1/3] ACLManager created"), 2);
    connect(d->aclManager, &ACLManager::loaded, this, &Session::_callEnded);
    d->aclManager->_load(d->aclManagerPrx);
}

void Session::_loadCatalogImporterPrxSlot(std::shared_ptr<Qsm::CatalogImporterPrx> catalogImporterPrx)
{
    if (_aborted || _loadingOver || !_buildHandle(d->catalogImporterPrx, catalogImporterPrx, "catalog importer")) {
        _callEnded();
        return;
    }
    d->catalogImporter = new CatalogImporter(this);
    sendSubInfo(tr("Catalog Importer created"), 2);
    connect(d->catalogImporter, &CatalogImporter::loaded, this, &Session::_callEnded);
    d->catalogImporter->_load(d->catalogImporterPrx);
    // If loaded() was emitted inside _load(), the next step has already been announced when this
    // line is sent.
    sendSubInfo(tr("Catalog Importer loaded"), 2);
}

void Session::_loadEntryPropertiesManagerPrxSlot(
    std::shared_ptr<Qsm::EntryPropertiesManagerPrx> entryPropertiesManagerPrx)
{
    if (_aborted || _loadingOver
        || !_buildHandle(d->entryPropertiesManagerPrx, entryPropertiesManagerPrx, "entry properties manager")) {
        // Nothing has been made at this point, so entryPropertiesManager() stays null for this
        // session.
        _callEnded();
        return;
    }
    d->entryPropertiesManager = new EntryPropertiesManager(this);
    connect(d->entryPropertiesManager, &EntryPropertiesManager::loaded, this, &Session::_callEnded);
    d->entryPropertiesManager->_load(d->entryPropertiesManagerPrx);
    sendSubInfo(tr("Entry Properties Manager created (& loaded)"), 1);
}

void Session::_loadJobManagerPrxSlot(std::shared_ptr<Qsm::JobManagerPrx> jobManagerPrx)
{
    if (_aborted || _loadingOver || !_buildHandle(d->jobManagerPrx, jobManagerPrx, "job manager")) {
        _callEnded();
        return;
    }
    d->jobManager = new JobManager(this);
    connect(d->jobManager, &JobManager::loaded, this, &Session::_callEnded);
    sendSubInfo(tr("Job Manager loaded"), 1);
    // The manager gets the handle stored in `d`, not the slot's bare proxy; destroying that handle
    // stays with _destroyProxies().
    d->jobManager->_load(d->jobManagerPrx);
}

void Session::_loadMacAddressManagerPrxSlot(std::shared_ptr<Qsm::MacAddressManagerPrx> macAddressManagerPrx)
{
    if (_aborted || _loadingOver
        || !_buildHandle(d->macAddressManagerPrx, macAddressManagerPrx, "MAC address manager")) {
        _callEnded();
        return;
    }
    d->macAddressManager = new MacAddressManager(this);
    // Sent before _load(), so that it comes ahead of whatever the manager or a following task
    // reports.
    sendSubInfo(tr("[1/2] Mac Address Manager created"), 1);
    connect(d->macAddressManager, &MacAddressManager::loaded, this, &Session::_callEnded);
    d->macAddressManager->_load(d->macAddressManagerPrx);
}

// Makes no manager: the task reads the catalog's file storages and ends there. The handle is used
// again by the EntityEntryCatalog, which is made in the topology manager's task.
void Session::_loadEntityCatalogPrxSlot(std::shared_ptr<Qsm::EntityCatalogPrx> entityCatalogPrx)
{
    if (_aborted || _loadingOver || !_buildHandle(d->entityCatalogPrx, entityCatalogPrx, "entity catalog")) {
        _callEnded();
        return;
    }
    sendSubInfo(tr("[1/2] Entity Catalog Created"), 1);
    // A failed read is logged and ends the task with the storage map as it was, or ends the whole
    // loading when the connection is lost.
    d->entityCatalogPrx->getFileStoragesAsync(guarded(this, &Session::_loadEntityCatalogGetFileStoragesSlot),
                                              guarded(this, &Session::_remoteMethodFailedSlot));
}

void Session::_loadEntityCatalogGetFileStoragesSlot(QMap<QString, QString> entityFileStorageMap)
{
    if (!_aborted && !_loadingOver) {
        sendSubInfo(tr("[2/2]\u00a0Entity Catalog Loaded - File Storage -"), 1);
        // Merges the maps: a key that is already there takes the new value, and the others stay.
        d->entityCatalogStorageMap.insert(entityFileStorageMap);
    }
    _callEnded();
}

void Session::_loadTopologyCatalogPrxSlot(std::shared_ptr<Qsm::TopologyCatalogPrx> topologyCatalogPrx)
{
    if (_aborted || _loadingOver || !_buildHandle(d->topologyCatalogPrx, topologyCatalogPrx, "topology catalog")) {
        _callEnded();
        return;
    }
    // Made before the storages are read but loaded only after them. The next slot tests the
    // pointer because a teardown in between sets it to null.
    d->topologyEntryCatalog = new TopologyEntryCatalog(this);
    sendSubInfo(tr("[2/3] Loads topology file storage map"), 1);
    // Without its storages the catalog still loads: the storage map stays as it was.
    d->topologyCatalogPrx->getFileStoragesAsync(guarded(this, &Session::_loadTopologyCatalogGetFileStoragesSlot),
                                                guarded(this, [this](std::exception_ptr failure) {
                                                    // A failure that arrives once loading is over is
                                                    // neither logged nor followed up.
                                                    if (_connected || _loadingOver) {
                                                        return;
                                                    }
                                                    detail::logFailure(failure,
                                                                       tr("Reading the topology catalog's storages"));
                                                    // Reuses the success slot, which loads the catalog
                                                    // and so leads to the loaded() that ends the task.
                                                    _loadTopologyCatalogGetFileStoragesSlot({});
                                                }));
}

void Session::_loadTopologyCatalogGetFileStoragesSlot(QMap<QString, QString> topologyFileStorageMap)
{
    if (_aborted || _loadingOver || !d->topologyEntryCatalog) {
        _callEnded();
        return;
    }
    d->topologyCatalogStorageMap.insert(topologyFileStorageMap);
    connect(d->topologyEntryCatalog, &TopologyEntryCatalog::loaded, this, &Session::_callEnded);
    sendSubInfo(tr("[3/3]\u00a0Loads data"), 1);
    d->topologyEntryCatalog->_load(d->topologyCatalogPrx);
}

// One task in three stages: this handle, then the EntityEntryCatalog, then the TopologyManager,
// whose loaded() ends the task.
void Session::_loadTopologyManagerPrxSlot(std::shared_ptr<Qsm::TopologyManagerPrx> topologyManagerPrx)
{
    if (_aborted || _loadingOver || !_buildHandle(d->topologyManagerPrx, topologyManagerPrx, "topology manager")) {
        _callEnded();
        return;
    }
    sendSubInfo(tr("[2/2] Entity Entry Catalog loading"), 1);
    _loadEntityEntryCatalog();
}

void Session::_loadEntityEntryCatalog()
{
    d->entityEntryCatalog = new EntityEntryCatalog(this);
    // The topology entries follow the entity entries they hold. (By name: the entry
    // class is only declared here.)
    if (d->topologyEntryCatalog) {
        // Signal and slot are matched by this text at run time. Renaming either, or dropping the
        // namespace from the argument, still compiles, but the connection then fails with a
        // warning.
        connect(d->entityEntryCatalog, SIGNAL(entityUpdated(QsmClient::EntityEntry*)), d->topologyEntryCatalog,
                SLOT(_entityUpdatedSlot(QsmClient::EntityEntry*)));
    }
    // Leads to the next stage, not to _callEnded(), which would start the following task before
    // the topologies are loaded.
    connect(d->entityEntryCatalog, &EntityEntryCatalog::loaded, this, &Session::_loadEntityEntryCatalogSlot);
    // The entity catalog's handle comes from an earlier task and is null if that failed; the other
    // one has just been built.
    d->entityEntryCatalog->_load(d->entityCatalogPrx, d->topologyManagerPrx);
}

void Session::_loadEntityEntryCatalogSlot()
{
    // One topology manager per loading, and none once the session is torn down.
    if (_loadingOver || d->topologyManager) {
        // Returns without counting an end: either loading is over, or the TopologyManager made
        // earlier accounts for this task.
        return;
    }
    qDebug() << "Session::_loadEntityEntryCatalogSlot() remote=" << d->remote;
    d->topologyManager = new TopologyManager(this);
    sendSubInfo(tr("Loading TopologyManager data..."), 2);
    connect(d->topologyManager, &TopologyManager::loaded, this, &Session::_callEnded);
    d->topologyManager->_load(d->topologyManagerPrx, d->topologyCatalogPrx);
    qDebug() << "Session::_loadEntityEntryCatalogSlot() ended" << d->remote;
}

void Session::_loadResourceManagerPrxSlot(std::shared_ptr<Qsm::CustomResourceManagerPrx> managerPrx)
{
    if (_aborted || _loadingOver || !_buildHandle(d->resourceManagerPrx, managerPrx, "resource manager")) {
        _callEnded();
        return;
    }
    qDebug("Session::_loadResourceManagerPrxSlot()");
    d->resourceManager = new ResourceManager(this);
    connect(d->resourceManager, &ResourceManager::loaded, this, &Session::_callEnded);
    sendSubInfo(tr("[2/2]\u00a0Resource Manager loading"), 1);
    qDebug("Session::_loadResourceManagerPrxSlot() wait for ResourceManager::loaded to end");
    d->resourceManager->_load(d->resourceManagerPrx);
}

void Session::_loadIsoManagerPrxSlot(std::shared_ptr<Qsm::IsoManagerPrx> managerPrx)
{
    if (_aborted || _loadingOver || !_buildHandle(d->isoManagerPrx, managerPrx, "ISO manager")) {
        _callEnded();
        return;
    }
    // Also asked in _disconnectedSlot(), for the uploads that the loss of the connection cut
    // short.
    d->isoManager = new IsoManager(this);
    connect(d->isoManager, &IsoManager::loaded, this, &Session::_callEnded);
    sendSubInfo(tr("[2/2] ISO Manager loading"), 1);
    d->isoManager->_load(d->isoManagerPrx);
}

void Session::_loadEntryMakerPrxSlot(std::shared_ptr<Qsm::EntryMakerPrx> makerPrx)
{
    // The entry maker is kept even when the loading was aborted meanwhile.
    if (!_loadingOver && _buildHandle(d->entryMakerPrx, makerPrx, "entry maker")) {
        // Gets its handle in the constructor and has no loaded() to wait for here, so the task
        // ends right below.
        d->entryMaker = new EntryMaker(this, d->entryMakerPrx);
    }
    _callEnded();
}

void Session::_loadTopoGateManagerPrxSlot(std::shared_ptr<Qsm::TopoGateManagerPrx> topoGateManagerPrx)
{
    if (_aborted || _loadingOver || !_buildHandle(d->topoGateManagerPrx, topoGateManagerPrx, "topology gate manager")) {
        _callEnded();
        return;
    }
    // Gets its handle in the constructor, so load() takes no argument; the task still ends with
    // loaded().
    d->topoGateManager = new TopoGateManager(this, d->topoGateManagerPrx);
    connect(d->topoGateManager, &TopoGateManager::loaded, this, &Session::_callEnded);
    sendSubInfo(tr("[2/2] Topogate Manager loading"), 1);
    d->topoGateManager->load();
}

// --- Disconnection

void Session::disconnectSession()
{
    // Emitted while the helper is still in `d`, so receivers can still reach the framework
    // session.
    Q_EMIT disconnecting();
    // Ends the framework session even when someone else still holds the helper.
    QSharedPointer<Strovex::SessionHelper> helper;
    // Taken out of `d` before it is destroyed: the accessors that go through the helper now return
    // null or empty, and a second call finds nothing to destroy. The local reference keeps the
    // helper alive until destroy() returns.
    std::swap(helper, d->sessionHelper);
    if (helper) {
        helper->destroy();
    }
}

void Session::_disconnectedSlot()
{
    if (_tornDown) {
        return;
    }
    // Makes the teardown run once. The destructor sets the same flag.
    _tornDown = true;
    // A loading still waiting ends here (load() false); later task ends are ignored.
    _endLoading(1);
    // Said with the loss, while the managers still know what they were doing.
    _cutByLoss.clear();
    // These questions go to the managers, so they come before d->clear() sets the pointers to
    // null. After a loss during loading, some managers may not exist yet.
    if (d->topologyManager) {
        _cutByLoss += unsavedTopologyWork(d->topologyManager->topologies());
    }
    if (d->isoManager) {
        _cutByLoss += d->isoManager->takeUploadsCutByLoss();
    }
    // A deletion in flight is named by its step: the next login offers to finish or restore it.
    if (d->topologyManager) {
        _cutByLoss << d->topologyManager->deletionsCutByLoss();
    }
    // What was collected survives this call, because _cutByLoss belongs to the session and not to
    // `d`.
    d->clear();
    // Deferred because this slot still has a signal to emit, and because load() may be waiting
    // lower on the stack.
    deleteLater();
    if (_singleton == this) {
        // Cleared before disconnected() is emitted, so that a receiver calling create() gets a new
        // session and not this one.
        _singleton = nullptr;
    }
    // Last: a receiver may start a new session here.
    Q_EMIT disconnected();
}

// --- Accessors

std::shared_ptr<Ice::ObjectAdapter> Session::adapter() const
{
    // Null once disconnectSession() has taken the helper away, as with the communicator and the
    // user.
    return d->sessionHelper ? d->sessionHelper->adapter() : nullptr;
}

std::shared_ptr<Ice::Communicator> Session::communicator() const
{
    return d->sessionHelper ? d->sessionHelper->communicator() : nullptr;
}

QSharedPointer<Strovex::SessionHelper> Session::sessionHelper() { return d->sessionHelper; }

std::shared_ptr<Strovex::User> Session::user() const { return d->sessionHelper ? d->sessionHelper->user() : nullptr; }

// Empty until the first task has its answer. _loadSessionInfoSlot() puts the far end's address
// into this field when it finds one.
QString Session::masterAddress() const { return d->sessionInformation.localAddress; }

QString Session::serverAddress() const { return d->sessionHelper ? d->sessionHelper->server() : QString(); }

QString Session::userName() const
{
    // The local reference keeps the user alive between the test and the read.
    const auto current = user();
    return current ? current->name : QString();
}

Strovex::SessionInfo Session::sessionInformation() { return d->sessionInformation; }

QString Session::getMasterName() const { return d->platformMonitor ? d->platformMonitor->getMasterName() : QString(); }

// The manager accessors return null until the manager's task has made it, when that task failed,
// and again after a disconnection. The teardown schedules the objects for deletion, so a pointer
// must not be kept beyond disconnected().
CatalogImporter* Session::catalogImporter() { return d->catalogImporter; }
EntityEntryCatalog* Session::entityEntryCatalog() { return d->entityEntryCatalog; }
EntryPropertiesManager* Session::entryPropertiesManager() { return d->entryPropertiesManager; }
JobManager* Session::jobManager() { return d->jobManager; }
MacAddressManager* Session::macAddressManager() { return d->macAddressManager; }
TopologyManager* Session::topologyManager() { return d->topologyManager; }
TopologyEntryCatalog* Session::topologyEntryCatalog() { return d->topologyEntryCatalog; }
PlatformMonitor* Session::platformMonitor() const { return d->platformMonitor; }
UserManager* Session::userManager() { return d->userManager; }
HSetManager* Session::hSetManager() { return d->hSetManager; }
ACLManager* Session::aclManager() { return d->aclManager; }
ResourceManager* Session::resourceManager() { return d->resourceManager; }
IsoManager* Session::isoManager() { return d->isoManager; }
EntryMaker* Session::entryMaker() { return d->entryMaker; }
// Made in _init(), so it is null throughout the loading.
LockableObjectManager* Session::lockableObjectManager() const { return d->lockableObjectManager; }
TopoGateManager* Session::topoGateManager() { return d->topoGateManager; }
// Both storage maps are returned by value: changing the result does not change the session's map.
QMap<QString, QString> Session::entityCatalogStorageMap() { return d->entityCatalogStorageMap; }
QMap<QString, QString> Session::topologyCatalogStorageMap() { return d->topologyCatalogStorageMap; }

// --- Queries

void Session::getEntryNodeInfoMap(const std::shared_ptr<Qsm::EntityEntry>& entry,
                                  std::function<void(QMap<QString, std::shared_ptr<Qsm::NodeInfoPrx>>)> callback)
{
    // The caller is not told of a failure, but a failed remote call is still logged by the other
    // overload.
    getEntryNodeInfoMap(entry, std::move(callback), [](std::exception_ptr) {});
}

void Session::getEntryNodeInfoMap(const std::shared_ptr<Qsm::EntityEntry>& entry,
                                  std::function<void(QMap<QString, std::shared_ptr<Qsm::NodeInfoPrx>>)> callback,
                                  std::function<void(std::exception_ptr)> failed)
{
    if (d->masterPrx.isNull()) {
        // Runs inside this call, before the method returns, and without a log line; the caller
        // must be ready for that.
        failed(std::make_exception_ptr(std::runtime_error("no master")));
        return;
    }
    // Both replies are tied to the session: if it is deleted first, neither `callback` nor
    // `failed` runs.
    d->masterPrx->getEntryNodeInfoMapAsync(
        entry, guarded(this, std::move(callback)),
        guarded(this, [failed, name = entry ? entry->shortName : QString()](std::exception_ptr failure) {
            // The name was copied when the call was sent, so the entry is not needed here; a null
            // entry gives an empty name.
            detail::logFailure(failure, tr("Reading the nodes that can run \"%1\"").arg(name));
            failed(failure);
        }));
}

} // namespace QsmClient

#include "moc_session.cpp"
