#pragma once

#include "strovex/slice/accessrightsServants.h"
#include "strovex/slice/hsetmanager.h"
#include "strovex/strovex_export.h"

#include <Ice/Ice.h>

#include <QHash>
#include <QStringList>

namespace Strovex {

class ACLStorage;
class AccessRightsHelper;
class HSetManagerI;
class UserManagerI;

// The framework's access-control engine and the servant of Strovex::ACLManager
// (identity "ACLManager"): registered rights and target types, ACL reads and changes
// for clients, and the right tests that the other servants ask in-process.
//
// A user's effective hierarchical set is the highest-ranked (lowest rank number) of his
// own set and his groups' sets; nobody sets an ACL in a set above his effective one.
// Remote right tests evaluate the user as stored on the server, whatever record the
// client sent.
//
// Threads: remote and local calls from any thread. The registrations happen before the
// adapter serves; afterwards the servant only reads them.
class STROVEX_EXPORT ACLManagerI : public _Strovex_ACLManager
{
    Q_OBJECT

public:
    static std::shared_ptr<ACLManagerI> create(ACLStorage* storage, std::shared_ptr<HSetManagerI> hSetManager,
                                               std::shared_ptr<UserManagerI> userManager,
                                               const std::shared_ptr<Ice::ObjectAdapter>& adapter);
    ACLManagerI(ACLStorage* storage, std::shared_ptr<HSetManagerI> hSetManager,
                std::shared_ptr<UserManagerI> userManager, const std::shared_ptr<Ice::ObjectAdapter>& adapter);
    ~ACLManagerI() override;

    // Strovex::ACLManager
    AccessRightList getRegisteredRights(const Ice::Current& current) const override;
    StringStringMap getTargetTypes(const Ice::Current& current) const override;
    AccessControlList getACL(QString target, QString subject, const Ice::Current& current) const override;
    StringList getSubjectsForTarget(std::shared_ptr<ACLTarget> target, const Ice::Current& current) const override;
    bool setACL(QString target, QString subject, LongList rights, long long hsetid,
                const Ice::Current& current) override;
    bool removeACL(QString target, QString subject, const Ice::Current& current) override;
    bool testRightForObject(std::shared_ptr<ACLTarget> target, std::shared_ptr<User> user, long long right,
                            const Ice::Current& current) const override;
    bool testRight(QString target, std::shared_ptr<User> user, long long right,
                   const Ice::Current& current) const override;
    BoolList testRightForObjects(ACLTargetList targets, std::shared_ptr<User> user, long long right,
                                 const Ice::Current& current) const override;

    std::shared_ptr<ACLManagerPrx> proxy() const;
    Ice::Identity getIdentity() const { return _identity; }
    AccessRightsHelper* helper() const { return _helper; }

    // Start-up, in this order: target types, rights, then _init (which loads the store).
    void registerAccessRight(const QString& name);
    void registerACLTargetType(const QString& typeId, const QString& typeName);
    void _init();
    bool reload();

    // A first ACL for a new object: no rights check, no signal.
    bool initACL(const QString& target, const QString& subject, const QList<qint64>& rights, qint64 hsetId);
    // A first ACL given by `giver`, of only the rights he may hand out there: on a record he
    // has just made (`newTarget`) every right, except in a list that gives global rights
    // (see firstRightNotGrantable), where, as on any other target, only rights he may
    // grant. A right he may not give is narrowed to those below it that he may. Stores
    // what is left; false when nothing is.
    bool initACL(const QString& target, const QString& subject, const QList<qint64>& rights, qint64 hsetId,
                 const std::shared_ptr<User>& giver, bool newTarget);
    // Drops every ACL whose subject, or whose target, is the given name.
    bool subjectRemoved(QString subject);
    bool targetRemoved(QString target);

    qint64 getEffectiveUserHSetId(const std::shared_ptr<User>& user) const;
    bool canUserManageTarget(const QString& target, const std::shared_ptr<User>& user) const;
    bool testRight(const QString& target, const std::shared_ptr<User>& user, const QString& rightName) const;
    bool testRightForObject(const std::shared_ptr<ACLTarget>& target, const std::shared_ptr<User>& user,
                            const QString& rightName) const;
    QList<AccessControlList> getACLsForTarget(const std::shared_ptr<ACLTarget>& target) const;
    // A global right: one the user holds on his own record (from his own list, a group's
    // or everyone's list on that record, on every user or on "*"), exactly what a client
    // reads when it tests the right on its own user.
    bool testGlobalRight(const std::shared_ptr<User>& user, const QString& rightName) const;
    // The name of the first of `rights` that `user` may not grant in the list of `subject`
    // on `target`; empty when he may grant them all. A user grants only rights he holds
    // himself on the target; in a user's or group's own list (its global rights), also the
    // global rights he holds. Managing a single object other than a user record counts as
    // holding every right on it.
    QString firstRightNotGrantable(const QString& target, const QString& subject, const QList<qint64>& rights,
                                   const std::shared_ptr<User>& user) const;
    // The name of the first right that `subject` ("g.<id>", "h.<id>") carries through its
    // lists and that `user` may not grant there (a membership or a set hands out those
    // rights); empty when he may make anyone a member.
    QString firstSubjectRightNotGrantable(const QString& subject, const std::shared_ptr<User>& user) const;
    // The first target that `subject` manages through its own lists and whose management
    // `user` may not grant to `receiver`; empty when there is none. Members of the groups
    // above a group, or above a member, manage what it manages (canUserManageTarget).
    QString firstManagedTargetNotGrantable(const QString& subject, const QString& receiver,
                                           const std::shared_ptr<User>& user) const;

    // The first right that `holder` holds through his own lists and those of his groups and
    // that `user` could not grant there himself (firstRightNotGrantable), as "<right> on
    // <target>"; empty when `user` is `holder` or holds all of it. Left out: what `holder`
    // holds on his own API keys, and the management of his own record, which gives nothing
    // by itself. Acting on an account's identity, existence or keys needs all it holds.
    QString firstHeldRightNotGrantable(const std::shared_ptr<User>& holder, const std::shared_ptr<User>& user) const;
    // Whether `user`, with the groups and set of the record given, holds every right on every
    // target. With `changedSubject`, that subject's list on "*" is read as holding
    // `changedRights` (a change being checked).
    bool holdsEveryRight(const std::shared_ptr<User>& user, const QString& changedSubject = QString(),
                         const QList<qint64>& changedRights = {}) const;
    // The enabled accounts, as stored, that hold every right on every target, read as
    // holdsEveryRight reads them.
    QList<long long> administrators(const QString& changedSubject = QString(),
                                    const QList<qint64>& changedRights = {}) const;

    bool _testRight(const QStringList& targets, const std::shared_ptr<User>& user, long long right,
                    long long rankLimit) const;
    bool _testRight(const QString& target, const std::shared_ptr<User>& user, long long right) const;
    bool _testRightForObject(const std::shared_ptr<ACLTarget>& target, const std::shared_ptr<User>& user,
                             long long right) const;
    bool _canUserUpdateAcl(const QString& target, const QString& subject, const std::shared_ptr<User>& user) const;
    bool _setACL(const QString& target, const QString& subject, const QList<qint64>& rights, qint64 hsetId,
                 const std::shared_ptr<User>& user, bool silent, const Ice::Current& current);

private Q_SLOTS:
    void _aclAddedSlot(QString target, QString subject);
    void _aclChangedSlot(QString target, QString subject);
    void _aclRemovedSlot(QString target, QString subject);

private:
    HierarchicalSet _hset(long long id) const;
    std::shared_ptr<User> _storedUser(const std::shared_ptr<User>& user) const;
    QString _objectTarget(const std::shared_ptr<ACLTarget>& target) const;
    bool _mayGrant(const QString& target, const QString& subject, long long right,
                   const std::shared_ptr<User>& user) const;
    // Whether the list of `subject` on `target` gives global rights: a user's or group's own
    // list, or a list on "*", on every user, or on a user's record for a subject that may
    // cover that user.
    bool _givesGlobalRights(const QString& target, const QString& subject) const;
    void _grantable(const QString& target, const QString& subject, long long right, const std::shared_ptr<User>& giver,
                    bool newTarget, QList<qint64>& given, QStringList& withheld) const;
    // What a client's call may read: the lists that name the target, and the rights of
    // another user than the caller.
    bool _mayReadTarget(const QString& target, const std::shared_ptr<User>& caller) const;
    bool _mayTestRightsOf(const std::shared_ptr<User>& user, const QString& target, const Ice::Current& current) const;
    // Whether writing `rights` into the list of `subject` on `target` (none: removing it)
    // leaves an enabled account holding every right; logs the refusal.
    bool _keepsAnAdministrator(const QString& target, const QString& subject, const QList<qint64>& rights) const;

    ACLStorage* _storage;
    std::shared_ptr<HSetManagerI> _hSetManager;
    std::shared_ptr<UserManagerI> _userManager;
    std::shared_ptr<Ice::ObjectAdapter> _adapter;
    Ice::Identity _identity;
    AccessRightsHelper* _helper;
    QHash<QString, QString> _targetTypes;
};

} // namespace Strovex
