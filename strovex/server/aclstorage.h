#pragma once

#include "strovex/strovex_export.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSqlRecord>
#include <QStringList>

#include <functional>
#include <shared_mutex>

namespace Strovex {

class AccessRightsHelper;
class SqlDatabase;
struct AccessControlList;

// The server's access-control lists, keyed by (target, subject), kept in memory and
// mirrored into a backing store. Every change and every difference found by a reload
// is announced by aclAdded, aclChanged or aclRemoved.
//
// Threads: any. One reader-writer lock guards the maps; writers hold it across their
// store statement and emit while holding it, so receivers see the changes in the order
// they were made. A receiver connected directly must not call back into the store.
class STROVEX_EXPORT ACLStorage : public QObject
{
    Q_OBJECT

public:
    explicit ACLStorage(QObject* parent);
    ~ACLStorage() override;

    // Loads the store; the helper converts stored right names and must already know
    // every right. Throws std::runtime_error when the store cannot be read.
    void _init(AccessRightsHelper* helper);
    // Rereads the store and announces the differences. On failure the previous contents
    // stay; a read error is raised after they were put back.
    bool _reload();

    bool hasACL(const QString& target, const QString& subject) const;
    // The stored record, or a default one (empty target) when there is none.
    AccessControlList getACL(const QString& target, const QString& subject) const;
    QList<AccessControlList> getACLsForTarget(const QString& target) const;
    QStringList getSubjectsForTarget(const QString& target) const;
    // Every list that names `subject`: what a new member of a group gets through it.
    QList<AccessControlList> getACLsForSubject(const QString& subject) const;

    bool addAcl(const QString& target, const QString& subject, const QList<qint64>& rights, qint64 hsetId, bool silent);
    bool updateACL(const QString& target, const QString& subject, const QList<qint64>& rights, qint64 hsetId);
    bool removeACL(const QString& target, const QString& subject);
    // Removes every ACL of the subject, announcing each removal.
    bool subjectRemoved(const QString& subject);
    // Removes every ACL on the target, announcing each removal.
    bool targetRemoved(const QString& target);
    // Run after every write-locked section, the lock released and the write gate still
    // held: whatever a write took from an account is judged before another write of the
    // gate's goes ahead. Set before serving.
    void _setAfterWrite(std::function<void()> hook) { _afterWrite = std::move(hook); }

Q_SIGNALS:
    void aclAdded(QString target, QString subject);
    void aclChanged(QString target, QString subject);
    void aclRemoved(QString target, QString subject);

protected:
    virtual void _initStorage() = 0;
    virtual bool _reloadStorage();
    virtual void _cancelReloadStorage();
    virtual bool _storageAddAcl(const AccessControlList& acl) = 0;
    virtual bool _storageUpdateAcl(const AccessControlList& acl) = 0;
    virtual bool _storageRemoveAcl(const QString& target, const QString& subject) = 0;
    virtual bool _storageRemoveSubject(const QString& subject) = 0;
    virtual bool _storageRemoveTarget(const QString& target) = 0;
    // Taken around every write-locked section, before the lock: a store that runs
    // database statements under the lock takes the database's write gate here.
    virtual void _beginWrite() {}
    virtual void _endWrite() {}

    AccessControlList _getACL(const QString& target, const QString& subject) const;
    bool _insertACL(const AccessControlList& acl, bool silent);
    void _checkACLreload();
    bool _compareACLValues(const AccessControlList& a, const AccessControlList& b) const;
    void _removeKeyFromIndex(const QString& target, const QString& subject);

    AccessRightsHelper* _helper = nullptr;
    mutable std::shared_mutex _lock;
    QHash<QPair<QString, QString>, AccessControlList> _acls;
    QHash<QPair<QString, QString>, AccessControlList> _oldAcls;
    QHash<QString, QStringList> _subjectsByTarget;
    QHash<QString, QStringList> _oldSubjectsByTarget;

    std::function<void()> _afterWrite;

    class WriteSection;
};

// The ACLs of the framework database, table "acls"; rights are stored by name.
class STROVEX_EXPORT SqlACLStorage : public ACLStorage
{
    Q_OBJECT

public:
    SqlACLStorage(SqlDatabase* database, QObject* parent);

    QList<QSqlRecord> _loadDbACLRecords();
    AccessControlList _getACLFromRecord(const QSqlRecord& record) const;

protected:
    void _initStorage() override;
    bool _reloadStorage() override;
    bool _storageAddAcl(const AccessControlList& acl) override;
    bool _storageUpdateAcl(const AccessControlList& acl) override;
    bool _storageRemoveAcl(const QString& target, const QString& subject) override;
    bool _storageRemoveSubject(const QString& subject) override;
    bool _storageRemoveTarget(const QString& target) override;
    void _beginWrite() override;
    void _endWrite() override;

private:
    SqlDatabase* _database;
};

} // namespace Strovex
