#pragma once
// Locks and unlocks the GUI's lockable objects from the current user's rights.

#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QVector>

#include <memory>

namespace QsmClient {

class LockableObject;
class LockableObjectManagerPrivate;
class LockableObjectsRaiiHelper;

// Created by the session when its loading completes, with the session as parent, over
// the logged-in user and the session's ACL manager (which may be null: every test then
// refuses). A registered object is locked unless every (target, prefix) pair of its
// targets handler grants prefix+right to the user (without a handler: the user's own
// record); it is evaluated again when its handler's targets change, when the master
// pushes an ACL change that may concern the user (through the groups the user has now),
// and when the user joins or leaves a group. A failed or refused test locks; a locked
// object is told why and on which right (LockableObject::lockCause, lockRight).
//
// Objects are not owned: unregister an object before it is destroyed. Ending the manager
// (or destroying it) unlocks every registered object, empties the target lists of the
// helpers' objects and makes it current no more. GUI thread only. Nothing waits: the
// evaluations of one turn of the event loop go to the master as one batch, answered
// later; while a batch is out, newer evaluations gather for the next. Until its answer
// an object keeps its state, or is locked when its targets are new.
class QSMCLIENT_EXPORT LockableObjectManager : public QObject
{
    Q_OBJECT

public:
    LockableObjectManager(std::shared_ptr<Strovex::User> user, ACLManager* aclManager, QObject* parent);
    ~LockableObjectManager() override;

    std::shared_ptr<Strovex::User> user() const;
    ACLManager* aclManager() const;

    // Registers `object` for `right` (a right name, or a suffix of the handler's prefixes)
    // and evaluates it. A second registration keeps the first right but evaluates with
    // the given one.
    void addToLockOnRight(LockableObject* object, const QString& right);
    // Unregisters; the object's state stays as it is.
    void removeFromLockOnRight(LockableObject* object);
    bool isRegistered(LockableObject* object) const;
    // Whether the object's newest evaluation still waits for the master's answer.
    bool isAsking(LockableObject* object) const;
    // Whether any registered object's newest evaluation still waits for its answer.
    bool isAsking() const;

    // The manager of the current session, null between sessions.
    static LockableObjectManager* current();

    // Called as the session ends, though the manager itself is deleted later: from here
    // on nothing is registered with it, so that the next session's manager takes over
    // the helpers, and its late deletion touches no object.
    void end();

private Q_SLOTS:
    void _updateLockOnRights(const QString& target, const QString& subject);

private:
    friend class LockableObjectsRaiiHelper;
    void _updateTargets(LockableObject* object);
    void _updateAllLocks();
    // Asks the master, with the other objects that changed in the same turn; until the
    // answer the object keeps its state, or is locked for `newTargets`.
    void _setLockedFromAllTargets(LockableObject* object, const QString& right, bool newTargets);
    void _queueSend();
    void _send();

    LockableObjectManagerPrivate* d;
};

// Registers a list of (object, right) pairs with the session's lockable-object manager
// for the helper's lifetime. When the session ends the objects' target lists are emptied;
// when a new session has loaded, the same pairs are registered with its manager, so the
// objects follow the new user's rights. Destroying the helper unregisters its objects.
class QSMCLIENT_EXPORT LockableObjectsRaiiHelper : public QObject
{
    Q_OBJECT

public:
    using LockList = QVector<QPair<LockableObject*, QString>>;

    // `manager` null: the current session's manager, or the next one.
    explicit LockableObjectsRaiiHelper(LockableObjectManager* manager = nullptr);
    LockableObjectsRaiiHelper(LockableObjectManager* manager, LockList&& list);
    ~LockableObjectsRaiiHelper() override;

    // Replaces the list: the pairs of the previous one are unregistered first.
    void setLockOnRightList(LockList&& list);
    LockableObjectManager* manager() const;

private:
    friend class LockableObjectManager;
    void _register();
    void _unregister();
    void _managerGone();
    void _bind(LockableObjectManager* manager);

    LockList _list;
    QPointer<LockableObjectManager> _manager;
};

} // namespace QsmClient
