#pragma once
// Reading, writing, building, copying and testing of access-control lists.

#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Strovex {
class ACLTarget;
class AccessRightsHelper;
struct AccessControlList;
} // namespace Strovex

namespace Qsm {
class CatalogItem;
}

namespace QsmClient {

class ACLManagerPrivate;
class CatalogItem;
namespace detail {
struct EachRightTest;
}

// Created by the session's loading with the session as parent. Its loading reads the
// registered rights, then the target types; `loaded()` comes once, also on failure or
// abort. Re-emits the master's pushed ACL notices (target text, subject text).
//
// Right checks fail closed: without the rights helper, for a right the master has not
// registered, or for an unknown hierarchical set, the answer is "not allowed". The
// blocking calls (getACL, setACL, testRightForObject) process events other than user
// input while they wait and let remote errors through to the caller.
class QSMCLIENT_EXPORT ACLManager : public QObject
{
    Q_OBJECT

public:
    explicit ACLManager(QObject* parent);
    ~ACLManager() override;

    // Null until loading has ended, and for good when the master listed no right or no
    // target type.
    Strovex::AccessRightsHelper* helper() const;

    // "User/<name>", "Group/<name>", "HSet/<name>", "Everyone", or "ERROR:Invalid".
    QString readableSubject(const QString& subject) const;
    // The list for `target` and `subject` with the registered rights of `rightNames` and
    // the most privileged hierarchical set of the current user and its groups.
    Strovex::AccessControlList buildACL(const std::shared_ptr<Strovex::ACLTarget>& target, const QString& subject,
                                        const QStringList& rightNames) const;
    // Copies of `acls` for `destination`; between a folder and an entry, only rights with
    // an equivalent on the other side are kept (each dropped right is logged).
    QList<Strovex::AccessControlList> duplicateACLs(const QList<Strovex::AccessControlList>& acls,
                                                    const CatalogItem* source, const CatalogItem* destination) const;
    // The same over the items' remote records.
    QList<Strovex::AccessControlList> duplicateACLs(const QList<Strovex::AccessControlList>& acls,
                                                    const std::shared_ptr<Qsm::CatalogItem>& source,
                                                    const std::shared_ptr<Qsm::CatalogItem>& destination) const;

    Strovex::AccessControlList getACL(const QString& target, const QString& subject);
    bool setACL(const QString& target, const QString& subject, const QList<long long>& rights, long long hSetId);
    // The same read and write without a wait: `answered` runs in the GUI thread, while
    // `context` lives, with the list (or the write's outcome), or with why it failed (a
    // sentence; null on success).
    void getACLAsync(const QString& target, const QString& subject, QObject* context,
                     std::function<void(Strovex::AccessControlList, QString failure)> answered);
    void setACLAsync(const QString& target, const QString& subject, const QList<long long>& rights, long long hSetId,
                     QObject* context, std::function<void(bool written, QString failure)> answered);
    bool testRightForObject(const std::shared_ptr<Strovex::ACLTarget>& target,
                            const std::shared_ptr<Strovex::User>& user, const QString& rightName);
    // The same test without a wait: `answered` runs in the GUI thread, while `context`
    // lives, with the master's answer, or with false and the failure's text (empty for a
    // right that cannot be tested) when there is none.
    void testRightForObjectAsync(const std::shared_ptr<Strovex::ACLTarget>& target,
                                 const std::shared_ptr<Strovex::User>& user, const QString& rightName, QObject* context,
                                 std::function<void(bool granted, QString failure)> answered);
    // Whether `user` holds every (target, right name) pair: the tests go out together and
    // are waited for once, ending at the first refusal or failure (which is thrown).
    // True for an empty list; refused like testRightForObject otherwise.
    bool testRightsForObjects(const QList<QPair<std::shared_ptr<Strovex::ACLTarget>, QString>>& tests,
                              const std::shared_ptr<Strovex::User>& user);
    // The answer of each (target, right name) test, in order: the tests of one right go as
    // lists of targets (single tests to a master without the list form), a bounded number
    // at a time, and are waited for once; a failed or unanswered test, or a right the master
    // has not registered, counts as refused.
    QList<bool> testEachRight(const QList<QPair<std::shared_ptr<Strovex::ACLTarget>, QString>>& tests,
                              const std::shared_ptr<Strovex::User>& user);
    // The same tests without a wait, every list sent at once: `answered` runs later in the
    // GUI thread, while `context` lives, with the answers in order (refused as above).
    void testEachRightAsync(const QList<QPair<std::shared_ptr<Strovex::ACLTarget>, QString>>& tests,
                            const std::shared_ptr<Strovex::User>& user, QObject* context,
                            std::function<void(QList<bool>)> answered);
    bool canBuildAclForCatalogItem(const std::shared_ptr<Qsm::CatalogItem>& item,
                                   const std::shared_ptr<Strovex::User>& user);

Q_SIGNALS:
    void loaded();
    void aclAdded(QString target, QString subject);
    void aclChanged(QString target, QString subject);
    void aclRemoved(QString target, QString subject);

private:
    friend class Session;

    void _load(ACLManagerHandle aclManager);

    void _init();
    void _loadAccessRightsHelper();
    std::shared_ptr<detail::EachRightTest> _eachRight(
        const QList<QPair<std::shared_ptr<Strovex::ACLTarget>, QString>>& tests,
        const std::shared_ptr<Strovex::User>& user, int listWindow);
    // The id of a right that can be tested, 0 (logged) when it cannot.
    long long _testableRight(const QString& rightName) const;
    // The rank of a hierarchical set; false when the client does not hold it.
    bool _rankOf(long long hSetId, long long* rank) const;

    ACLManagerPrivate* d;
};

} // namespace QsmClient
