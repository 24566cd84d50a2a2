/*
 * Asks the master who may do what, and prepares access control lists for callers. Loading fetches
 * the registered rights, then the target types, and builds a helper from both; right names become
 * ids through it, and id 0 means a refusal without a call. Single tests go straight to the proxy,
 * while the tests of many rights with separate answers share one state object that limits the
 * calls in flight and gathers the results. Blocking forms wait in sync; asynchronous ones answer
 * through the caller's context object.
 */
#include "libqsmclient/rights/aclmanager.h"

#include "libqsmclient/entry/catalogitem.h"
#include "libqsmclient/rights/hsetmanager.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/session/session.h"

#include "common/helpers/rightslist.h"
#include "common/slice/entries/catalogitem.h"
#include "common/slice/entries/folder.h"
#include "rimefold/asyncwrapper.h"
#include "rimefold/baseqprx.h"
#include "rimefold/failuretext.h"
#include "rimefold/handoff.h"
#include "rimefold/subscriptionbatch.h"
#include "rimefold/sync.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/accessrightshelper.h"
#include "strovex/slice/accessrights.h"
#include "strovex/slice/accessrightsProxies.h"
#include "strovex/slice/hsetmanager.h"

#include <QDebug>
#include <QPointer>

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace QsmClient {

class ACLManagerPrivate
{
public:
    virtual ~ACLManagerPrivate() = default;

    ACLManagerHandle aclManager;
    // Null until _loadAccessRightsHelper has built it, and for good when the master listed no
    // right or no target type, so its users test it first. The manager owns the helper as its
    // QObject child; this pointer does not.
    QPointer<Strovex::AccessRightsHelper> helper;
    Strovex::AccessRightList rights;
    QMap<QString, QString> targetTypes;
    detail::LoadOnce loading;
    // Cleared for good once the master answers that it lacks testRightForObjects.
    std::shared_ptr<std::atomic<bool>> batchTests = std::make_shared<std::atomic<bool>>(true);
};

namespace {

// Equivalent rights of entity entries (first) and folders (second). Only rights that
// mean the same on both sides are translated: an entry's use right has no folder
// counterpart, and the folder edit right is the one the folder right tree grants.
const QList<QPair<QString, QString>>& entryFolderRights()
{
    // Lookups compare whole names, so the row of bare prefixes matches just the bare prefix and
    // not the longer rights that begin with it. The last row is the same on both sides but has to
    // be listed, or a copy between the two kinds would drop that right.
    static const QList<QPair<QString, QString>> table = {
        {ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_READ, FOLDER_PREFIX + FOLDER_SUFFIX_READ},
        {ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_UPDATE_ENTRY, FOLDER_PREFIX + ENTRY_SUFFIX_UPDATE_ENTRY},
        {ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_DELETE, FOLDER_PREFIX + FOLDER_SUFFIX_DELETE},
        {ENTITY_ENTRY_PREFIX, FOLDER_PREFIX},
        {Strovex::rightManageTarget, Strovex::rightManageTarget},
    };
    return table;
}

// Searches the side chosen by fromFolder and returns the other one. An empty result means there is
// no counterpart.
QString translatedRight(const QString& name, bool fromFolder)
{
    for (const auto& pair : entryFolderRights()) {
        if (fromFolder ? pair.second == name : pair.first == name) {
            return fromFolder ? pair.first : pair.second;
        }
    }
    return QString();
}

bool isFolder(const std::shared_ptr<Qsm::CatalogItem>& item)
{
    // The cast of a null pointer gives null, so a missing item counts as an entry and not as a
    // folder.
    return std::dynamic_pointer_cast<Qsm::Folder>(item) != nullptr;
}

} // namespace

namespace detail {

namespace {

// Calls of one testEachRight in flight at once: single tests, or parts of a list.
constexpr int testWindow = 64;
// Used by the waiting form; testEachRightAsync passes a larger window of its own.
constexpr int batchWindow = 2;

// Rights asked together fail together for one cause (the master does not answer): the
// line is written once, and again only after a right was answered or for another cause.
std::mutex toldMutex;
// Guarded by toldMutex, since answers and failures may arrive on several threads. Empty means that
// the next failure is logged in full.
QString toldFailure;

// Compares the finished text, so 200 tests failing in a row with the same text give one logged
// failure and 199 debug lines. The lock is released before logFailure runs.
void logRightFailure(const std::exception_ptr& failure)
{
    const QString what = ACLManager::tr("Asking the master for a right");
    const QString line = what + QStringLiteral(": ") + Rimefold::failureText(failure);
    {
        std::lock_guard<std::mutex> lock(toldMutex);
        if (line == toldFailure) {
            qDebug().noquote() << line;
            return;
        }
        toldFailure = line;
    }
    logFailure(failure, what);
}

// Forgets the last failure, so that the same cause is logged in full again if it returns after a
// working spell.
void rightAnswered()
{
    std::lock_guard<std::mutex> lock(toldMutex);
    toldFailure.clear();
}

} // namespace

// The state of one testEachRight, shared by its answers, which may come after its wait.
// The calls go out together, but a bounded number at a time, each answer sending the
// next: 10,000 single tests sent at once queued at the master ahead of every other call
// of the session, and the router ended the session within seconds.
struct EachRightTest : std::enable_shared_from_this<EachRightTest>
{
    // One call: a single test, or a list of targets tested for one right.
    struct Call
    {
        // Positions in `targets` and `answers`, which both follow the order of the caller's tests.
        // A single test holds exactly one.
        QVector<int> at;
        long long right = 0;
        bool batch = false;
    };

    // Guards left, inFlight, queue, answers and done once sending has begun. The targets, the
    // user, the proxy and the window are set before that and then only read, so they need no lock.
    std::mutex mutex;
    // Tests still unanswered, counted by target and not by call: the answer to a list of 100
    // lowers it by 100.
    int left = 0;
    // Calls sent and not yet ended; a list counts as one here.
    int inFlight = 0;
    std::deque<Call> queue;
    QVector<std::shared_ptr<Strovex::ACLTarget>> targets;
    std::shared_ptr<Strovex::User> user;
    std::shared_ptr<Strovex::ACLManagerPrx> prx;
    // The manager's own flag, shared so that what one test learns about the master also holds for
    // later ones.
    std::shared_ptr<std::atomic<bool>> batches;
    // One per test of the caller, preset to false, so a test that is not sent or not answered
    // reads as refused.
    QVector<bool> answers;
    // Lists of targets in flight at once.
    int listWindow = batchWindow;
    // Run once, with every answer, by the call that answered last.
    std::function<void(const QVector<bool>&)> done;

    // Called before sending, or with the mutex held.
    void queueTests(const QVector<int>& at, long long right, bool batched)
    {
        // A list with one target goes out as a single test, which needs no list support from the
        // master.
        if (!batched || at.size() == 1) {
            for (int one : at) {
                queue.push_back({{one}, right, false});
            }
            return;
        }
        // mid() stops at the end of the vector: were the limit 100, 250 targets would become calls
        // of 100, 100 and 50.
        for (int from = 0; from < at.size(); from += Strovex::maxRightTestsPerCall) {
            queue.push_back({at.mid(from, Strovex::maxRightTestsPerCall), right, true});
        }
    }

    // Records the answers of one call (missing ones refused); true when it was the last.
    bool record(const Call& call, const QList<bool>& granted)
    {
        // The answers are stored and left is lowered under one lock, so just one thread can see it
        // reach 0. That is what makes finish run once.
        std::lock_guard<std::mutex> lock(mutex);
        --inFlight;
        for (int i = 0; i < call.at.size(); ++i) {
            // A list that is too short, or the empty one passed for a failure, gives false for the
            // positions it lacks.
            answers[call.at.at(i)] = i < granted.size() && granted.at(i);
        }
        left -= call.at.size();
        return left == 0;
    }

    // Records the answers of one call, then sends what the window allows.
    void answered(const Call& call, const QList<bool>& granted)
    {
        if (record(call, granted)) {
            finish();
        } else {
            sendMore();
        }
    }

    // Takes the callback out under the lock but runs it after the release, so it may use this
    // object without a deadlock. A moved-from std::function has no defined content, hence the
    // explicit null. A waiter that gave up has cleared `done`, and then nothing is called.
    void finish()
    {
        QVector<bool> all;
        std::function<void(const QVector<bool>&)> callback;
        {
            std::lock_guard<std::mutex> lock(mutex);
            all = answers;
            callback = std::move(done);
            done = nullptr;
        }
        if (callback) {
            callback(all);
        }
    }

    // A list call the master does not know is no answer: its targets return to the queue as single
    // tests. Any other failure is recorded as a refusal of the whole call, so that left still
    // comes down to 0 and the caller gets its result.
    void failed(const Call& call, std::exception_ptr failure)
    {
        if (call.batch) {
            try {
                std::rethrow_exception(failure);
            } catch (const Ice::OperationNotExistException&) {
                // A master before the list form: the single tests, for this and later lists.
                batches->store(false);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    // The call is over but its targets are still unanswered, so inFlight drops
                    // while left stays as it is.
                    --inFlight;
                    std::deque<Call> batched;
                    // Swapped out first, because queueTests appends to the very queue that is
                    // being rewritten. The failed call goes to the front to keep its turn. A
                    // failed list of 3 followed by a waiting list of 2 becomes five single tests.
                    batched.swap(queue);
                    batched.push_front(call);
                    for (const Call& waiting : batched) {
                        queueTests(waiting.at, waiting.right, false);
                    }
                }
                sendMore();
                return;
            } catch (...) {
            }
        }
        logRightFailure(failure);
        answered(call, {});
    }

    // Runs until the queue is empty or the window is full: the first run fills the window, and
    // later answers refill what they freed. The lock covers taking a call but not sending it,
    // because an answer needs the same mutex and may arrive while the sending is still going on.
    void sendMore()
    {
        for (;;) {
            Call call;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The call at the front picks its window. With two lists in flight and a
                // listWindow of 2, a further list waits, while single tests may go out until 64
                // calls are in flight.
                if (queue.empty() || inFlight >= (queue.front().batch ? listWindow : testWindow)) {
                    return;
                }
                call = std::move(queue.front());
                queue.pop_front();
                ++inFlight;
            }
            // Held by both handlers of the call, so the state lives until the last answer, even
            // when the waiting caller has long left.
            auto self = shared_from_this();
            // The answers' ends, in the Ice thread that lets the call go last, after their run.
            const auto end = Rimefold::callEnd();
            try {
                if (call.batch) {
                    Strovex::ACLTargetList list;
                    list.reserve(call.at.size());
                    for (int at : call.at) {
                        list.append(targets.at(at));
                    }
                    prx->testRightForObjectsAsync(
                        list, user, call.right,
                        Rimefold::endOrdered(end,
                                             [self, call](Strovex::BoolList granted) {
                                                 // Answers are matched to targets by position. A list
                                                 // of another length cannot be assigned, so it is
                                                 // emptied and record turns it into refusals.
                                                 if (granted.size() != call.at.size()) {
                                                     qWarning("ACLManager: %d answers to %d rights tests; all "
                                                              "taken as refused",
                                                              int(granted.size()), int(call.at.size()));
                                                     granted.clear();
                                                 }
                                                 rightAnswered();
                                                 self->answered(call, granted);
                                             }),
                        Rimefold::endOrdered(
                            end, [self, call](std::exception_ptr failure) { self->failed(call, failure); }));
                } else {
                    prx->testRightForObjectAsync(targets.at(call.at.first()), user, call.right,
                                                 Rimefold::endOrdered(end,
                                                                      [self, call](bool granted) {
                                                                          rightAnswered();
                                                                          self->answered(call, {granted});
                                                                      }),
                                                 Rimefold::endOrdered(end, [self, call](std::exception_ptr failure) {
                                                     self->failed(call, failure);
                                                 }));
                }
            } catch (...) {
                // A call that could not be sent brings no answer, so it is recorded as refused
                // here; otherwise left would not reach 0. The loop then takes the next call
                // itself. Going through answered would nest one more sendMore for each failing
                // call.
                logRightFailure(std::current_exception());
                if (record(call, {})) {
                    finish();
                    return;
                }
            }
        }
    }
};

} // namespace detail

ACLManager::ACLManager(QObject* parent)
    : QObject(parent)
    , d(new ACLManagerPrivate)
{}

ACLManager::~ACLManager() { delete d; }

// Null before the loading has ended, and afterwards too when the master listed no right or no
// target type. The manager keeps ownership.
Strovex::AccessRightsHelper* ACLManager::helper() const { return d->helper; }

// Chains two calls and passes the same continuation to answer and failure: a failed first read
// still starts the second, and a failed second still reaches _init. A list that could not be read
// stays empty, which _loadAccessRightsHelper handles.
void ACLManager::_load(ACLManagerHandle aclManager)
{
    d->aclManager = std::move(aclManager);
    auto end = [this] { _init(); };
    if (d->aclManager.isNull()) {
        end();
        return;
    }
    // Two tasks, one after the other: the registered rights, then the target types.
    auto readTargetTypes = [this, end] {
        // An abort during the first read skips the second one and goes straight to the end.
        if (detail::sessionAborted()) {
            end();
            return;
        }
        detail::sendSubInfo(tr("[3/3] Loading Target types map"), 2);
        d->aclManager->getTargetTypesAsync(
            guarded(this,
                    [this, end](QMap<QString, QString> targetTypes) {
                        d->targetTypes = std::move(targetTypes);
                        end();
                    }),
            detail::failureEnds(this, tr("Reading the kinds of objects rights apply to"), end));
    };
    detail::sendSubInfo(tr("[2/3] Loading Rights list"), 2);
    d->aclManager->getRegisteredRightsAsync(
        guarded(this,
                [this, readTargetTypes](Strovex::AccessRightList rights) {
                    d->rights = std::move(rights);
                    readTargetTypes();
                }),
        detail::failureEnds(this, tr("Reading the list of rights"), readTargetTypes));
}

void ACLManager::_init()
{
    // A repeated arrival must neither build a second helper nor connect the signals twice.
    if (d->loading.ended()) {
        return;
    }
    detail::sendSubInfo(tr("ACLManager Loaded : Initialize..."), 2);
    // Built before loaded() is emitted, because a listener may ask for a right from its handler.
    _loadAccessRightsHelper();
    if (!d->aclManager.isNull() && !detail::sessionAborted()) {
        const Rimefold::SubscriptionBatch batch;
        auto* proxy = d->aclManager.get();
        // Signals connected to signals: the proxy's pushes leave this object under the same names.
        // No access control list is cached here, so there is nothing to update on the way.
        connect(proxy, &Strovex::ProxyACLManager::aclAdded, this, &ACLManager::aclAdded);
        connect(proxy, &Strovex::ProxyACLManager::aclChanged, this, &ACLManager::aclChanged);
        connect(proxy, &Strovex::ProxyACLManager::aclRemoved, this, &ACLManager::aclRemoved);
    }
    d->loading.end([this] { Q_EMIT loaded(); });
}

void ACLManager::_loadAccessRightsHelper()
{
    // One empty list is enough to leave the helper null. _testableRight then yields 0, buildACL
    // fills in no more than the subject, and duplicateACLs returns nothing.
    if (d->rights.isEmpty() || d->targetTypes.isEmpty()) {
        qWarning("ACLManager: the master listed no right or no target type; every right test will refuse");
        return;
    }
    d->helper = new Strovex::AccessRightsHelper(d->rights, d->targetTypes, this);
}

// Tells whether the client holds the set. The rank is written in both cases, so callers may use it
// only after a true result. A missing session or set manager counts as an unknown set. A lower
// rank means more privilege.
bool ACLManager::_rankOf(long long hSetId, long long* rank) const
{
    Session* session = Session::instance();
    HSetManager* hSets = session ? session->hSetManager() : nullptr;
    const Strovex::HierarchicalSet set = hSets ? hSets->getHSetById(hSetId) : HSetManager::invalidHSet();
    *rank = set.rank;
    return set.id != -1;
}

// Lets the helper split the subject into a kind and an id, then asks the manager of that kind for
// the name. Without a helper or a session the result is the invalid text, as it is for an unknown
// kind.
QString ACLManager::readableSubject(const QString& subject) const
{
    const QString invalid = tr("ERROR:Invalid");
    Session* session = Session::instance();
    if (!d->helper || !session) {
        return invalid;
    }
    const auto details = d->helper->subjectDetails(subject);
    switch (details.first) {
    // A user or group the master does not let this user read is one he cannot see: its
    // name, when the master told it, or so much.
    case Strovex::AccessRightsHelper::UserSubject:
        if (UserManager* users = session->userManager()) {
            const QString name = users->getUserNameById(details.second);
            if (!name.isEmpty()) {
                return tr("User/%1").arg(name);
            }
        }
        // Id 12 without a known name gives the sentence about an unseen user; id 0 or a negative
        // one gives the invalid text.
        return details.second > 0 ? tr("A user you cannot see") : invalid;
    case Strovex::AccessRightsHelper::GroupSubject:
        if (UserManager* users = session->userManager()) {
            if (const auto group = users->getGroupById(details.second)) {
                return tr("Group/%1").arg(group->name);
            }
        }
        return details.second > 0 ? tr("A group you cannot see") : invalid;
    case Strovex::AccessRightsHelper::HSetSubject:
        if (HSetManager* hSets = session->hSetManager()) {
            const auto set = hSets->getHSetById(details.second);
            if (set.id != -1) {
                return tr("HSet/%1").arg(set.name);
            }
        }
        // Unlike users and groups, a set the client does not hold has no milder wording.
        return invalid;
    case Strovex::AccessRightsHelper::EveryoneSubject:
        return tr("Everyone");
    default:
        return invalid;
    }
}

// Fills in as much as it can and sends nothing to the master. Without a helper just the subject is
// set; without a session user, target and rights are set too but hsetid stays -1, which also
// happens when none of the sets concerned is known.
Strovex::AccessControlList ACLManager::buildACL(const std::shared_ptr<Strovex::ACLTarget>& target,
                                                const QString& subject, const QStringList& rightNames) const
{
    Strovex::AccessControlList acl;
    acl.subject = subject;
    acl.hsetid = -1;
    if (!d->helper) {
        return acl;
    }
    acl.target = d->helper->targetFromObject(target);
    acl.rights = d->helper->rightsFromNames(rightNames);
    Session* session = Session::instance();
    const auto user = session ? session->user() : nullptr;
    if (!user) {
        return acl;
    }
    // The most privileged (lowest ranked) set among the user's own and its groups';
    // ties keep the earlier one. Sets and groups the client does not hold do not count.
    long long bestRank = 0;
    // bestRank has a meaning only while found is true, so the first known set is taken whatever
    // its rank.
    bool found = _rankOf(user->hsetid, &bestRank);
    if (found) {
        acl.hsetid = user->hsetid;
    }
    UserManager* users = session->userManager();
    for (long long groupId : user->groups) {
        const auto group = users ? users->getGroupById(groupId) : nullptr;
        long long rank = 0;
        // With an own set of rank 5 and groups of rank 3, 3 and 7, the first group replaces the
        // own set; the second is not lower and the third is worse.
        if (group && _rankOf(group->hsetid, &rank) && (!found || rank < bestRank)) {
            found = true;
            bestRank = rank;
            acl.hsetid = group->hsetid;
        }
    }
    return acl;
}

// Unwraps the client items for the overload below. A null source is then treated as an entry, and
// a null destination gives an empty result.
QList<Strovex::AccessControlList> ACLManager::duplicateACLs(const QList<Strovex::AccessControlList>& acls,
                                                            const CatalogItem* source,
                                                            const CatalogItem* destination) const
{
    return duplicateACLs(acls, source ? source->catalogItem() : nullptr,
                         destination ? destination->catalogItem() : nullptr);
}

// Points copies of the lists at the destination while subject and set stay as they were. Right ids
// pass unchanged between two entries or two folders; they are translated when exactly one side is
// a folder.
QList<Strovex::AccessControlList> ACLManager::duplicateACLs(const QList<Strovex::AccessControlList>& acls,
                                                            const std::shared_ptr<Qsm::CatalogItem>& source,
                                                            const std::shared_ptr<Qsm::CatalogItem>& destination) const
{
    QList<Strovex::AccessControlList> result;
    if (!d->helper || !destination) {
        return result;
    }
    const bool fromFolder = isFolder(source);
    const bool translate = fromFolder != isFolder(destination);
    const QString target = d->helper->targetFromObject(destination);
    for (const auto& acl : acls) {
        Strovex::AccessControlList copy = acl;
        copy.target = target;
        if (translate) {
            copy.rights.clear();
            // Reads the rights from the original, since those of the copy have just been cleared.
            // Each id goes to its name, to the counterpart's name and back to an id.
            for (long long right : acl.rights) {
                const QString name = d->helper->nameFromRight(right);
                const QString translated = translatedRight(name, fromFolder);
                const long long id = translated.isEmpty() ? 0 : d->helper->rightFromName(translated);
                // 0 covers two cases: the right has no counterpart, or the master has not
                // registered the counterpart. Either way this right is left out and the others go
                // on.
                if (id == 0) {
                    qWarning().noquote() << tr("Right %1 unknown, it will not be copied").arg(name);
                    continue;
                }
                copy.rights.append(id);
            }
        }
        // The list is kept even when none of its rights could be translated, so the result has as
        // many lists as the input.
        result.append(copy);
    }
    return result;
}

// Waits for the master's answer. A null handle throws instead of returning an empty list, which
// would read as a subject without rights.
Strovex::AccessControlList ACLManager::getACL(const QString& target, const QString& subject)
{
    if (d->aclManager.isNull()) {
        throw Ice::ObjectNotExistException(__FILE__, __LINE__);
    }
    const auto prx = d->aclManager->_typedPrx;
    return sync(prx->getACLAsync(target, subject));
}

// Returns the master's own yes or no. A null handle throws, so it cannot be taken for a no.
bool ACLManager::setACL(const QString& target, const QString& subject, const QList<long long>& rights, long long hSetId)
{
    if (d->aclManager.isNull()) {
        throw Ice::ObjectNotExistException(__FILE__, __LINE__);
    }
    const auto prx = d->aclManager->_typedPrx;
    return sync(prx->setACLAsync(target, subject, rights, hSetId));
}

namespace {
// A failure of `context`'s call, answered in a sentence.
template<class Answer>
std::function<void(std::exception_ptr)> failedTo(QObject* context, Answer answered)
{
    // Bound to the context like the success handlers. The async calls can thus report through one
    // callback, whose text is empty for an answer and filled for a failure.
    return guarded(context, [answered](std::exception_ptr failure) { answered(Rimefold::failureText(failure)); });
}
} // namespace

// Exactly one of two things reaches the callback: the list with an empty text, or an empty list
// with the reason. Without a master handle the answer is queued, so it does not run inside this
// call.
void ACLManager::getACLAsync(const QString& target, const QString& subject, QObject* context,
                             std::function<void(Strovex::AccessControlList, QString)> answered)
{
    if (d->aclManager.isNull()) {
        Rimefold::invokeQueued(context, [answered] { answered({}, tr("The session has ended.")); });
        return;
    }
    d->aclManager->_typedPrx->getACLAsync(
        target, subject, guarded(context, [answered](Strovex::AccessControlList list) { answered(list, QString()); }),
        failedTo(context, [answered](const QString& why) { answered({}, why); }));
}

// False with an empty text is the master's refusal; false with a text is a failed call or an ended
// session.
void ACLManager::setACLAsync(const QString& target, const QString& subject, const QList<long long>& rights,
                             long long hSetId, QObject* context, std::function<void(bool, QString)> answered)
{
    if (d->aclManager.isNull()) {
        Rimefold::invokeQueued(context, [answered] { answered(false, tr("The session has ended.")); });
        return;
    }
    d->aclManager->_typedPrx->setACLAsync(target, subject, rights, hSetId,
                                          guarded(context, [answered](bool written) { answered(written, QString()); }),
                                          failedTo(context, [answered](const QString& why) { answered(false, why); }));
}

// Turns a right's name into the id to test, or 0 for a refusal, on which callers have to stop.
// Since a null master handle also gives 0, any other result tells them that the proxy may be used.
long long ACLManager::_testableRight(const QString& rightName) const
{
    if (!d->helper || d->aclManager.isNull()) {
        qWarning().noquote() << QStringLiteral("ACLManager: no rights list; '%1' is refused").arg(rightName);
        return 0;
    }
    const long long right = d->helper->rightFromName(rightName);
    if (right == 0) {
        // A misspelt or unregistered right must not unlock anything.
        qWarning().noquote() << QStringLiteral("ACLManager: the master has no right '%1'; it is refused").arg(rightName);
    }
    return right;
}

// Waits for one answer. An unknown right, a missing target or a missing user is refused without a
// call, while a failed call comes out of sync as an exception.
bool ACLManager::testRightForObject(const std::shared_ptr<Strovex::ACLTarget>& target,
                                    const std::shared_ptr<Strovex::User>& user, const QString& rightName)
{
    const long long right = _testableRight(rightName);
    if (right == 0 || !target || !user) {
        return false;
    }
    const auto prx = d->aclManager->_typedPrx;
    return sync(prx->testRightForObjectAsync(target, user, right));
}

// The callback sees three outcomes: granted, refused with an empty text, and failed with the
// reason as text. Missing input counts as a refusal, not as a failure.
void ACLManager::testRightForObjectAsync(const std::shared_ptr<Strovex::ACLTarget>& target,
                                         const std::shared_ptr<Strovex::User>& user, const QString& rightName,
                                         QObject* context, std::function<void(bool, QString)> answered)
{
    const long long right = _testableRight(rightName);
    if (right == 0 || !target || !user || d->aclManager.isNull()) {
        // Refused as the waited test refuses, still after the caller has returned.
        Rimefold::invokeQueued(context, [answered] { answered(false, QString()); });
        return;
    }
    d->aclManager->testRightForObjectAsync(target, user, right,
                                           guarded(context, [answered](bool granted) { answered(granted, QString()); }),
                                           guarded(context, [answered](std::exception_ptr failure) {
                                               // Stays in place for an exception that is no
                                               // std::exception, so the text is not empty and the
                                               // failure is not read as a plain refusal.
                                               QString text = QStringLiteral("?");
                                               try {
                                                   std::rethrow_exception(failure);
                                               } catch (const std::exception& error) {
                                                   text = Rimefold::failureText(error);
                                               } catch (...) {
                                               }
                                               answered(false, text);
                                           }));
}

// True when all tests are granted, and so also for an empty list. All names are resolved before
// anything is sent, so one bad test costs no call. After that the calls go out together, and the
// first refusal or failure decides: a refusal returns false, a failure is thrown.
bool ACLManager::testRightsForObjects(const QList<QPair<std::shared_ptr<Strovex::ACLTarget>, QString>>& tests,
                                      const std::shared_ptr<Strovex::User>& user)
{
    if (tests.isEmpty()) {
        return true;
    }
    std::vector<std::pair<std::shared_ptr<Strovex::ACLTarget>, long long>> resolved;
    resolved.reserve(tests.size());
    QMap<QString, long long> rights;
    for (const auto& test : tests) {
        // Each name is looked up once, so 500 tests of one unknown right would give one warning
        // and not 500.
        auto known = rights.find(test.second);
        if (known == rights.end()) {
            known = rights.insert(test.second, _testableRight(test.second));
        }
        if (known.value() == 0 || !test.first || !user) {
            return false;
        }
        resolved.emplace_back(test.first, known.value());
    }
    // One wait for all of them: a wait per target made a large selection take seconds.
    // The answers may come after the wait has ended, so they share this state.
    struct Pending
    {
        std::mutex mutex;
        std::size_t left = 0;
        bool settled = false;
        std::promise<bool> result;
    };
    auto pending = std::make_shared<Pending>();
    // Set before the first call goes out, since an answer may come while the rest are still being
    // sent.
    pending->left = resolved.size();
    auto settle = [pending](bool granted, std::exception_ptr failure) {
        std::lock_guard<std::mutex> lock(pending->mutex);
        // A promise takes one result and throws on a second, so answers after the deciding one end
        // here.
        if (pending->settled) {
            return;
        }
        // The failure is tested first because it arrives with granted set to false. A refusal
        // settles at once without counting; grants count down. Three grants take left from 3 to 0
        // and give true, whereas a refusal in second place gives false without waiting for the
        // third.
        if (failure) {
            pending->settled = true;
            pending->result.set_exception(failure);
        } else if (!granted || --pending->left == 0) {
            pending->settled = true;
            pending->result.set_value(granted);
        }
    };
    auto answer = pending->result.get_future();
    const auto prx = d->aclManager->_typedPrx;
    for (const auto& test : resolved) {
        prx->testRightForObjectAsync(
            test.first, user, test.second, [settle](bool granted) { settle(granted, nullptr); },
            [settle](std::exception_ptr failure) { settle(false, failure); });
    }
    return sync(std::move(answer));
}

// Prepares the shared state and sends nothing: the caller sets `done` and then calls sendMore. If
// left is 0, no test needs the master and the answers, all false, are already final.
std::shared_ptr<detail::EachRightTest> ACLManager::_eachRight(
    const QList<QPair<std::shared_ptr<Strovex::ACLTarget>, QString>>& tests, const std::shared_ptr<Strovex::User>& user,
    int listWindow)
{
    QVector<long long> rights(tests.size(), 0);
    QMap<QString, long long> known;
    for (int at = 0; at < tests.size(); ++at) {
        auto found = known.find(tests.at(at).second);
        if (found == known.end()) {
            found = known.insert(tests.at(at).second, _testableRight(tests.at(at).second));
        }
        rights[at] = found.value();
    }
    // The tests of one right, in parts the master accepts in one call.
    QMap<long long, QVector<int>> byRight;
    int sent = 0;
    for (int at = 0; at < tests.size(); ++at) {
        // Tests that fail here keep their preset false and are not counted. Of five tests, one
        // with an unknown right and one without a target, three are sent and left starts at 3.
        if (rights.at(at) != 0 && tests.at(at).first && user) {
            // One list call tests many targets for a single right, hence the grouping: for the
            // rights 7, 9, 7 the positions 0 and 2 go under 7 and position 1 under 9.
            byRight[rights.at(at)].append(at);
            ++sent;
        }
    }
    auto pending = std::make_shared<detail::EachRightTest>();
    pending->answers.fill(false, tests.size());
    // Returns before the proxy is read, because the master handle may be null in this case. A test
    // that was counted has a right id other than 0, and so a handle exists.
    if (sent == 0) {
        return pending;
    }
    pending->left = sent;
    pending->listWindow = listWindow;
    pending->targets.reserve(tests.size());
    for (const auto& test : tests) {
        // Null targets are appended as well, so that a position means the same test in `targets`,
        // `answers` and the caller's list.
        pending->targets.append(test.first);
    }
    pending->user = user;
    pending->prx = d->aclManager->_typedPrx;
    pending->batches = d->batchTests;
    const bool batched = d->batchTests->load();
    for (auto it = byRight.cbegin(); it != byRight.cend(); ++it) {
        pending->queueTests(it.value(), it.key(), batched);
    }
    return pending;
}

// Waits for one answer per test, in the order of the tests. Unlike testRightsForObjects, a refused
// or failed call does not stop the others, and its tests just read false.
QList<bool> ACLManager::testEachRight(const QList<QPair<std::shared_ptr<Strovex::ACLTarget>, QString>>& tests,
                                      const std::shared_ptr<Strovex::User>& user)
{
    const auto pending = _eachRight(tests, user, detail::batchWindow);
    if (pending->left == 0) {
        return QList<bool>(pending->answers.begin(), pending->answers.end());
    }
    auto result = std::make_shared<std::promise<QVector<bool>>>();
    // Set before sendMore, because the last answer may already run finish while this thread is
    // still sending.
    pending->done = [result](const QVector<bool>& answers) { result->set_value(answers); };
    auto answer = result->get_future();
    pending->sendMore();
    QVector<bool> answers;
    try {
        answers = sync(std::move(answer));
    } catch (const Ice::InvocationTimeoutException&) {
        // Unanswered tests are refusals, as failed ones; nothing more is sent.
        qWarning("ACLManager: rights tests still unanswered after the wait's bound; taken as refused");
        // Late answers may be writing at this moment, hence the lock. Results that did arrive are
        // kept: with 80 of 100 tests answered, those 80 stand and the other 20 read false.
        // Clearing `done` keeps a late last answer from reporting again.
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->queue.clear();
        pending->done = nullptr;
        answers = pending->answers;
    }
    return QList<bool>(answers.begin(), answers.end());
}

// Prepares the tests as the waiting form does, but returns at once and hands the answers to the
// callback, one per test and in the same order.
void ACLManager::testEachRightAsync(const QList<QPair<std::shared_ptr<Strovex::ACLTarget>, QString>>& tests,
                                    const std::shared_ptr<Strovex::User>& user, QObject* context,
                                    std::function<void(QList<bool>)> answered)
{
    // Every list goes out at once: a caller asks few rights, each over few targets.
    constexpr int listsAtOnce = 32;
    const auto pending = _eachRight(tests, user, listsAtOnce);
    auto reply = guarded(context, [answered = std::move(answered)](const QVector<bool>& answers) {
        answered(QList<bool>(answers.begin(), answers.end()));
    });
    if (pending->left == 0) {
        // Still after the caller has returned, as an answer from the master comes.
        const QVector<bool> answers = pending->answers;
        QMetaObject::invokeMethod(
            context, [reply, answers]() mutable { reply(answers); }, Qt::QueuedConnection);
        return;
    }
    // Set before the first call is sent, so that even an immediate last answer finds the callback.
    pending->done = reply;
    pending->sendMore();
}

// Two ways lead to yes: the manage right on the item, or a set at least as privileged as the
// item's, held by the user or one of the groups. For an item of rank 5, rank 5 or 3 is enough and
// 7 is not. The first way waits for the master and lets a failed call throw; the second uses what
// the client holds.
bool ACLManager::canBuildAclForCatalogItem(const std::shared_ptr<Qsm::CatalogItem>& item,
                                           const std::shared_ptr<Strovex::User>& user)
{
    if (!item || !user) {
        return false;
    }
    if (testRightForObject(item, user, Strovex::rightManageTarget)) {
        return true;
    }
    long long itemRank = 0;
    if (!_rankOf(item->hsetid, &itemRank)) {
        return false; // an unknown set is not "lowest privilege"
    }
    long long userRank = 0;
    // An own set the client does not hold decides nothing; the groups below may still qualify.
    if (_rankOf(user->hsetid, &userRank) && itemRank >= userRank) {
        return true;
    }
    Session* session = Session::instance();
    UserManager* users = session ? session->userManager() : nullptr;
    for (long long groupId : user->groups) {
        const auto group = users ? users->getGroupById(groupId) : nullptr;
        long long rank = 0;
        // The same comparison as for the user's own set, written the other way round: an equal
        // rank is enough. A group the client does not hold is passed over.
        if (group && _rankOf(group->hsetid, &rank) && rank <= itemRank) {
            return true;
        }
    }
    return false;
}

} // namespace QsmClient

#include "moc_aclmanager.cpp"
