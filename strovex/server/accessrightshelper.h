#pragma once

#include "strovex/strovex_export.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QStringList>

#include <memory>
#include <vector>

namespace Strovex {

class AccessRight;
class ACLTarget;

// Registry of access rights and ACL target types, and the one definition of the names
// of ACL subjects and targets.
//
// Subjects: "u.<id>" a user, "g.<id>" a group, "h.<id>" a hierarchical set, "o" everyone.
// Targets: "<type>.<id>" one object, "<type>.*" every object of a type, "*" everything.
// Rights form a tree by their dotted names under the root "*"; a grant of a right grants
// every right below it.
//
// Threads: filled while the server starts (or built once on the client), read-only
// afterwards; readers need no lock.
class STROVEX_EXPORT AccessRightsHelper : public QObject
{
    Q_OBJECT

public:
    enum SubjectType { UserSubject = 0, GroupSubject = 1, HSetSubject = 2, EveryoneSubject = 3, InvalidSubject = 4 };

    // Server form: knows only the root right "*" (id 1).
    explicit AccessRightsHelper(QObject* parent);
    // Client form: the rights and target types that the server announced.
    AccessRightsHelper(const QList<std::shared_ptr<AccessRight>>& rights, const QMap<QString, QString>& targetTypes,
                       QObject* parent);
    ~AccessRightsHelper() override;

    // Registration (server, before requests are served).
    void _registerAccessRight(const QString& name);
    void _registerTargetType(const QString& typeId, const QString& typeName);
    void _registerRootAccessRight();
    long long _checkRight(const QString& name, long long parentId);
    void _addChild(long long parentId, const std::shared_ptr<AccessRight>& child);
    void _initSubjectTypes();

    bool hasRight(const QString& name) const;
    long long rightFromName(const QString& name) const;
    std::shared_ptr<AccessRight> _getRight(long long id) const;
    QString nameFromRight(long long id) const;
    QList<long long> rightsFromNames(const QStringList& names) const;
    QStringList nameListFromRights(const QList<long long>& ids) const;
    QString namesFromRights(const QList<long long>& ids) const;
    bool rightsMatchesRightsNames(const QList<long long>& ids, const QStringList& names) const;
    // The right followed by its ancestors up to the root.
    std::vector<long long> validRightsIdsFromRightId(long long id) const;
    QList<std::shared_ptr<AccessRight>> getRightList() const;

    QPair<SubjectType, long long> subjectDetails(const QString& subject) const;
    QPair<QString, long long> targetDetails(const QString& target) const;
    QPair<QString, QString> targetDetailsFromObject(const std::shared_ptr<ACLTarget>& object) const;
    QString targetFromObject(const std::shared_ptr<ACLTarget>& object) const;
    QStringList targetsFromDetails(const QPair<QString, QString>& details) const;

    QMap<QString, QString> targetTypes() const { return _targetTypes; }

private:
    long long _rootRightId = 0;
    long long _idCounter = 0;
    QHash<long long, std::shared_ptr<AccessRight>> _rightsById;
    QHash<QString, long long> _idsByName;
    QHash<QString, SubjectType> _oneLevelSubjectTypes;
    QHash<QString, SubjectType> _twoLevelSubjectTypes;
    QMap<QString, QString> _targetTypes;
};

} // namespace Strovex
