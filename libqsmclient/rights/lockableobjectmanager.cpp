#include "libqsmclient/rights/lockableobjectmanager.h"

#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/rights/lockableobject.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/session/session.h"

#include "rimefold/handoff.h"
#include "strovex/server/accessrightshelper.h"
#include "strovex/slice/acltarget.h"

#include <QDebug>

#include <vector>

namespace QsmClient {

namespace {

// The live helpers, so that a new session's manager can take over their pairs.
QList<LockableObjectsRaiiHelper*>& liveHelpers()
{
    static QList<LockableObjectsRaiiHelper*> helpers;
    return helpers;
}

QPointer<LockableObjectManager>& currentManager()
{
    static QPointer<LockableObjectManager> manager;
    return manager;
}

// Whether an ACL on `changed` can apply to an object whose target text is `target`:
// the same object, every object of its type ("<type>.*"), or everything ("*").
bool aclApplies(const QString& changed, const QString& target)
{
    if (changed == target || changed == QLatin1String("*")) {
        return true;
    }
    if (changed.endsWith(QLatin1String(".*"))) {
        return target.startsWith(changed.left(changed.size() - 1));
    }
    return false;
}

} // namespace

class LockableObjectManagerPrivate
{
public:
    struct Registration
    {
        LockableObject* object = nullptr;
        QString right;
        QMetaObject::Connection targetsConnection;
        // Which evaluation of the object is the newest: an older one that ends later (its
        // test waited longer) does not overwrite the newer answer.
        quint64 evaluation = 0;
        // What the manager last set; unset before its first decision.
        bool decided = false;
        bool locked = false;
        // The evaluation whose answer the object shows.
        quint64 answered = 0;
    };

    // An evaluation waiting to be sent, or sent and waiting for its answer.
    struct Asked
    {
        LockableObject* object = nullptr;
        quint64 evaluation = 0;
        QList<QPair<std::shared_ptr<Strovex::ACLTarget>, QString>> tests;
    };

    virtual ~LockableObjectManagerPrivate() = default;

    // Locked tells why, and on which right (prefix and name).
    static void decide(Registration& registration, bool locked, LockableObject::LockCause cause = {},
                       const QString& right = {})
    {
        registration.decided = true;
        registration.locked = locked;
        registration.object->setLocked(locked, cause, right);
    }

    Registration* find(LockableObject* object)
    {
        for (auto& registration : registry) {
            if (registration.object == object) {
                return &registration;
            }
        }
        return nullptr;
    }

    std::vector<std::pair<std::shared_ptr<Strovex::ACLTarget>, QString>> targets(LockableObject* object) const
    {
        if (LockableObjectTargetsHandler* handler = object->getTargetsHandler()) {
            const auto list = handler->getTargetsList();
            return {list.begin(), list.end()};
        }
        return {{user, QString()}};
    }

    std::shared_ptr<Strovex::User> user;
    // The user's groups as the user manager last saw them: membership changes after the
    // login decide which pushed lists concern the user.
    QList<long long> groups;
    // The user's record the user manager held when last looked at; each pushed change
    // brings a new one.
    std::shared_ptr<Strovex::User> record;
    QPointer<ACLManager> aclManager;
    QList<Registration> registry;
    quint64 evaluations = 0;
    // Evaluations not sent yet, the newest per object: they go out together, in one
    // batch, at the next turn of the event loop, or when the batch in flight has answered.
    QList<Asked> waiting;
    bool sendQueued = false;
    bool inFlight = false;
    // The session is over: nothing registers any more.
    bool ended = false;
};

LockableObjectManager::LockableObjectManager(std::shared_ptr<Strovex::User> user, ACLManager* aclManager,
                                             QObject* parent)
    : QObject(parent)
    , d(new LockableObjectManagerPrivate)
{
    d->user = std::move(user);
    if (d->user) {
        d->groups = d->user->groups;
    }
    d->aclManager = aclManager;
    if (aclManager) {
        connect(aclManager, &ACLManager::aclAdded, this, &LockableObjectManager::_updateLockOnRights);
        connect(aclManager, &ACLManager::aclRemoved, this, &LockableObjectManager::_updateLockOnRights);
        connect(aclManager, &ACLManager::aclChanged, this, &LockableObjectManager::_updateLockOnRights);
    }
    auto* session = qobject_cast<Session*>(parent);
    if (UserManager* users = session ? session->userManager() : nullptr) {
        if (d->user) {
            d->record = users->getUserById(d->user->id);
        }
        connect(users, &UserManager::userChanged, this, [this, users](qlonglong userId) {
            const auto current = d->user && userId == d->user->id ? users->getUserById(userId) : nullptr;
            if (!current || current == d->record) {
                return; // not the user, or no new record (a session came or went)
            }
            d->record = current;
            // Joining or leaving a group changes the rights without any list changing.
            // Every pushed change tests again, even when the groups read as before: the
            // record is fetched after its push, so it can already be a later one (a group
            // joined and left again), while a test in flight was answered in between.
            d->groups = current->groups;
            _updateAllLocks();
        });
    }
    currentManager() = this;
    // The helpers left by an earlier session register with this one once the session has
    // finished loading.
    Rimefold::invokeQueued(this, [this] {
        for (LockableObjectsRaiiHelper* helper : QList<LockableObjectsRaiiHelper*>(liveHelpers())) {
            if (liveHelpers().contains(helper) && !helper->_manager && currentManager() == this) {
                helper->_bind(this);
            }
        }
    });
}

LockableObjectManager::~LockableObjectManager()
{
    end();
    delete d;
}

void LockableObjectManager::end()
{
    if (d->ended) {
        return;
    }
    d->ended = true;
    const auto registry = d->registry;
    d->registry.clear();
    d->waiting.clear();
    for (const auto& registration : registry) {
        disconnect(registration.targetsConnection);
        registration.object->unlock();
    }
    if (currentManager() == this) {
        currentManager() = nullptr;
    }
    for (LockableObjectsRaiiHelper* helper : QList<LockableObjectsRaiiHelper*>(liveHelpers())) {
        if (helper->_manager == this) {
            helper->_managerGone();
        }
    }
}

LockableObjectManager* LockableObjectManager::current() { return currentManager(); }

std::shared_ptr<Strovex::User> LockableObjectManager::user() const { return d->user; }

ACLManager* LockableObjectManager::aclManager() const { return d->aclManager; }

bool LockableObjectManager::isRegistered(LockableObject* object) const { return d->find(object) != nullptr; }

bool LockableObjectManager::isAsking(LockableObject* object) const
{
    const auto* registration = d->find(object);
    return registration && registration->answered != registration->evaluation;
}

bool LockableObjectManager::isAsking() const
{
    for (const auto& registration : d->registry) {
        if (registration.answered != registration.evaluation) {
            return true;
        }
    }
    return false;
}

void LockableObjectManager::addToLockOnRight(LockableObject* object, const QString& right)
{
    if (!object || d->ended) {
        return;
    }
    if (!d->find(object)) {
        LockableObjectManagerPrivate::Registration registration;
        registration.object = object;
        registration.right = right;
        if (LockableObjectTargetsHandler* handler = object->getTargetsHandler()) {
            registration.targetsConnection = connect(handler, &LockableObjectTargetsHandler::targetsChanged, this,
                                                     [this, object] { _updateTargets(object); });
        }
        d->registry.append(registration);
    }
    _setLockedFromAllTargets(object, right, true);
}

void LockableObjectManager::removeFromLockOnRight(LockableObject* object)
{
    for (int i = 0; i < d->registry.size(); ++i) {
        if (d->registry.at(i).object == object) {
            // Only this object's connection: others sharing the handler keep following it.
            disconnect(d->registry.at(i).targetsConnection);
            d->registry.removeAt(i);
            for (int j = 0; j < d->waiting.size(); ++j) {
                if (d->waiting.at(j).object == object) {
                    d->waiting.removeAt(j);
                    break;
                }
            }
            return;
        }
    }
}

void LockableObjectManager::_updateTargets(LockableObject* object)
{
    const auto* registration = d->find(object);
    if (!registration) {
        qWarning().noquote() << tr("Updating targets for an unknown lockable object");
        return;
    }
    _setLockedFromAllTargets(object, registration->right, true);
}

void LockableObjectManager::_setLockedFromAllTargets(LockableObject* object, const QString& right, bool newTargets)
{
    auto* registration = d->find(object);
    if (!registration) {
        return;
    }
    const quint64 evaluation = ++d->evaluations;
    registration->evaluation = evaluation;
    LockableObjectManagerPrivate::Asked asked;
    asked.object = object;
    asked.evaluation = evaluation;
    Strovex::AccessRightsHelper* helper = d->aclManager ? d->aclManager->helper() : nullptr;
    bool unknown = false;
    for (const auto& pair : d->targets(object)) {
        asked.tests.append({pair.first, pair.second + right});
        // A kind of target without that right (a folder has no clone right): nothing to ask.
        unknown = unknown || (helper && helper->rightFromName(asked.tests.last().second) == 0);
    }
    for (int i = 0; i < d->waiting.size(); ++i) {
        if (d->waiting.at(i).object == object) {
            d->waiting.removeAt(i);
            break;
        }
    }
    using Cause = LockableObject::LockCause;
    const QString tested = asked.tests.isEmpty() ? right : asked.tests.first().second;
    // No target (a handler whose list is empty: nothing selected) grants nothing.
    if (asked.tests.isEmpty() || !d->aclManager || unknown) {
        registration->answered = evaluation;
        const Cause cause = asked.tests.isEmpty() ? Cause::NoTarget
            : !d->aclManager                      ? Cause::NoRights
                                                  : Cause::NoSuchRight;
        LockableObjectManagerPrivate::decide(*registration, true, cause, tested);
        return;
    }
    // Until the master answers, the object keeps what it showed; a new target, or an
    // object never decided, stays locked.
    if (newTargets || !registration->decided) {
        if (!registration->decided || !registration->locked) {
            LockableObjectManagerPrivate::decide(*registration, true, Cause::Asking, tested);
        }
    }
    d->waiting.append(std::move(asked));
    _queueSend();
}

void LockableObjectManager::_queueSend()
{
    if (d->sendQueued || d->inFlight) {
        return;
    }
    d->sendQueued = true;
    // A selection that moves several times in one turn of the event loop asks once.
    QMetaObject::invokeMethod(
        this,
        [this] {
            d->sendQueued = false;
            _send();
        },
        Qt::QueuedConnection);
}

void LockableObjectManager::_send()
{
    if (d->ended || d->inFlight || d->waiting.isEmpty()) {
        return;
    }
    ACLManager* acl = d->aclManager;
    QList<LockableObjectManagerPrivate::Asked> asked;
    asked.swap(d->waiting);
    if (!acl) {
        for (const auto& one : qAsConst(asked)) {
            auto* registration = d->find(one.object);
            if (registration && registration->evaluation == one.evaluation) {
                registration->answered = one.evaluation;
                LockableObjectManagerPrivate::decide(*registration, true, LockableObject::LockCause::NoRights,
                                                     one.tests.isEmpty() ? registration->right
                                                                         : one.tests.first().second);
            }
        }
        return;
    }
    // Every object's tests in one batch, each (target, right) asked once.
    QList<QPair<std::shared_ptr<Strovex::ACLTarget>, QString>> tests;
    QMap<QPair<const Strovex::ACLTarget*, QString>, int> at;
    QVector<QVector<int>> of(asked.size());
    for (int i = 0; i < asked.size(); ++i) {
        for (const auto& test : asked.at(i).tests) {
            const QPair<const Strovex::ACLTarget*, QString> key(test.first.get(), test.second);
            auto found = at.find(key);
            if (found == at.end()) {
                found = at.insert(key, tests.size());
                tests.append(test);
            }
            of[i].append(found.value());
        }
    }
    d->inFlight = true;
    acl->testEachRightAsync(tests, d->user, this, [this, asked, of, tests](const QList<bool>& granted) {
        d->inFlight = false;
        for (int i = 0; i < asked.size(); ++i) {
            auto* registration = d->find(asked.at(i).object);
            if (!registration || registration->evaluation != asked.at(i).evaluation) {
                continue; // unregistered meanwhile, or a newer evaluation is on its way
            }
            // The first refused test names the right; a failed test (no answer) counts as
            // a refusal too.
            QString refused;
            for (int test : of.at(i)) {
                if (refused.isEmpty() && !(test < granted.size() && granted.at(test))) {
                    refused = tests.at(test).second;
                }
            }
            registration->answered = asked.at(i).evaluation;
            LockableObjectManagerPrivate::decide(*registration, !refused.isEmpty(), LockableObject::LockCause::Refused,
                                                 refused);
        }
        // What changed while this batch was out goes now, together.
        _queueSend();
    });
}

void LockableObjectManager::_updateLockOnRights(const QString& target, const QString& subject)
{
    Strovex::AccessRightsHelper* helper = d->aclManager ? d->aclManager->helper() : nullptr;
    if (helper && d->user) {
        const auto details = helper->subjectDetails(subject);
        bool concerns = false;
        switch (details.first) {
        case Strovex::AccessRightsHelper::UserSubject:
            concerns = details.second == 0 || details.second == d->user->id;
            break;
        case Strovex::AccessRightsHelper::GroupSubject:
            concerns = details.second == 0 || d->groups.contains(details.second);
            break;
        case Strovex::AccessRightsHelper::HSetSubject:
        case Strovex::AccessRightsHelper::EveryoneSubject:
            concerns = true; // such lists apply to the user as well
            break;
        default:
            break;
        }
        if (!concerns) {
            return;
        }
    }
    QList<LockableObject*> objects;
    for (const auto& registration : d->registry) {
        objects << registration.object;
    }
    for (LockableObject* object : objects) {
        const auto* registration = d->find(object);
        if (!registration) {
            continue;
        }
        bool applies = !helper;
        for (const auto& pair : d->targets(object)) {
            if (applies || aclApplies(target, helper->targetFromObject(pair.first))) {
                applies = true;
                break;
            }
        }
        // All targets again: the object stays locked while any of them refuses. It keeps
        // its state until the answer.
        if (applies) {
            _setLockedFromAllTargets(object, registration->right, false);
        }
    }
}

void LockableObjectManager::_updateAllLocks()
{
    QList<LockableObject*> objects;
    for (const auto& registration : d->registry) {
        objects << registration.object;
    }
    for (LockableObject* object : objects) {
        if (const auto* registration = d->find(object)) {
            _setLockedFromAllTargets(object, registration->right, false);
        }
    }
}

// --- LockableObjectsRaiiHelper

LockableObjectsRaiiHelper::LockableObjectsRaiiHelper(LockableObjectManager* manager)
    : _manager(manager ? manager : LockableObjectManager::current())
{
    liveHelpers().append(this);
}

LockableObjectsRaiiHelper::LockableObjectsRaiiHelper(LockableObjectManager* manager, LockList&& list)
    : LockableObjectsRaiiHelper(manager)
{
    setLockOnRightList(std::move(list));
}

LockableObjectsRaiiHelper::~LockableObjectsRaiiHelper()
{
    liveHelpers().removeAll(this);
    _unregister();
    for (const auto& pair : _list) {
        if (LockableObjectTargetsHandler* handler = pair.first->getTargetsHandler()) {
            handler->clearTargetList();
        }
    }
}

LockableObjectManager* LockableObjectsRaiiHelper::manager() const { return _manager; }

void LockableObjectsRaiiHelper::setLockOnRightList(LockList&& list)
{
    _unregister();
    _list = std::move(list);
    _register();
}

void LockableObjectsRaiiHelper::_register()
{
    QPointer<LockableObjectsRaiiHelper> self(this);
    const LockList list = _list;
    for (const auto& pair : list) {
        if (!self || !_manager) {
            return;
        }
        _manager->addToLockOnRight(pair.first, pair.second);
    }
}

void LockableObjectsRaiiHelper::_unregister()
{
    for (const auto& pair : _list) {
        if (_manager) {
            _manager->removeFromLockOnRight(pair.first);
        }
    }
}

void LockableObjectsRaiiHelper::_managerGone()
{
    // The targets belong to the ended session; the pairs stay for the next one.
    for (const auto& pair : _list) {
        if (LockableObjectTargetsHandler* handler = pair.first->getTargetsHandler()) {
            handler->clearTargetList();
        }
    }
    _manager = nullptr;
}

void LockableObjectsRaiiHelper::_bind(LockableObjectManager* manager)
{
    _manager = manager;
    _register();
}

} // namespace QsmClient

#include "moc_lockableobjectmanager.cpp"
