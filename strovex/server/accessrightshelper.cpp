#include "strovex/server/accessrightshelper.h"

#include "strovex/runtime/logcategories.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/slice/accessrights.h"

#include <algorithm>

namespace Strovex {

namespace {

QStringList splitLevels(const QString& text)
{
    return text.split(rightLevelSeparator, Qt::SkipEmptyParts, Qt::CaseSensitive);
}

} // namespace

AccessRightsHelper::AccessRightsHelper(QObject* parent)
    : QObject(parent)
{
    _initSubjectTypes();
    _registerRootAccessRight();
}

AccessRightsHelper::AccessRightsHelper(const QList<std::shared_ptr<AccessRight>>& rights,
                                       const QMap<QString, QString>& targetTypes, QObject* parent)
    : QObject(parent)
    , _targetTypes(targetTypes)
{
    _initSubjectTypes();
    for (const auto& right : rights) {
        if (!right)
            continue;
        _rightsById.insert(right->id, right);
        _idsByName.insert(right->name, right->id);
    }
}

AccessRightsHelper::~AccessRightsHelper()
{
    // Parents and children own each other: cut the cycles so the tree is freed.
    for (const auto& right : qAsConst(_rightsById)) {
        right->children.clear();
        right->parent.reset();
    }
}

void AccessRightsHelper::_initSubjectTypes()
{
    _oneLevelSubjectTypes.insert(QStringLiteral("o"), EveryoneSubject);
    _twoLevelSubjectTypes.insert(userTargetType, UserSubject);
    _twoLevelSubjectTypes.insert(groupTargetType, GroupSubject);
    _twoLevelSubjectTypes.insert(QStringLiteral("h"), HSetSubject);
}

void AccessRightsHelper::_registerRootAccessRight() { _rootRightId = _checkRight(rootRight, 0); }

void AccessRightsHelper::_registerAccessRight(const QString& name)
{
    if (hasRight(name))
        return;
    long long parent = _rootRightId;
    QString prefix;
    for (const QString& part : splitLevels(name)) {
        prefix += part;
        parent = _checkRight(prefix, parent);
        prefix += rightLevelSeparator;
    }
}

void AccessRightsHelper::_registerTargetType(const QString& typeId, const QString& typeName)
{
    _targetTypes.insert(typeId, typeName);
}

long long AccessRightsHelper::_checkRight(const QString& name, long long parentId)
{
    const long long existing = rightFromName(name);
    if (existing != 0)
        return existing;
    const std::shared_ptr<AccessRight> parent = parentId != 0 ? _getRight(parentId) : nullptr;
    auto right = std::make_shared<AccessRight>();
    right->id = ++_idCounter;
    right->name = name;
    right->parent = parent;
    if (parentId != 0)
        _addChild(parentId, right);
    _rightsById.insert(right->id, right);
    _idsByName.insert(name, right->id);
    return right->id;
}

void AccessRightsHelper::_addChild(long long parentId, const std::shared_ptr<AccessRight>& child)
{
    const auto parent = _getRight(parentId);
    if (parent)
        parent->children.append(child);
}

bool AccessRightsHelper::hasRight(const QString& name) const { return _idsByName.contains(name); }

long long AccessRightsHelper::rightFromName(const QString& name) const { return _idsByName.value(name, 0); }

std::shared_ptr<AccessRight> AccessRightsHelper::_getRight(long long id) const { return _rightsById.value(id); }

QString AccessRightsHelper::nameFromRight(long long id) const
{
    const auto right = _getRight(id);
    return right ? right->name : QString();
}

QList<long long> AccessRightsHelper::rightsFromNames(const QStringList& names) const
{
    QList<long long> ids;
    for (const QString& name : names) {
        const long long id = rightFromName(name);
        if (id != 0)
            ids.append(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

QStringList AccessRightsHelper::nameListFromRights(const QList<long long>& ids) const
{
    QStringList names;
    for (long long id : ids) {
        const QString name = nameFromRight(id);
        if (name.isEmpty())
            qCWarning(aclLogCat).noquote() << tr("Invalid access right identifier: %1").arg(id);
        else
            names.append(name);
    }
    return names;
}

QString AccessRightsHelper::namesFromRights(const QList<long long>& ids) const
{
    return nameListFromRights(ids).join(rightsSeparator);
}

bool AccessRightsHelper::rightsMatchesRightsNames(const QList<long long>& ids, const QStringList& names) const
{
    if (ids.size() != names.size())
        return false;
    for (const QString& name : names) {
        if (!ids.contains(rightFromName(name)))
            return false;
    }
    return true;
}

std::vector<long long> AccessRightsHelper::validRightsIdsFromRightId(long long id) const
{
    std::vector<long long> ids;
    while (id != 0) {
        const auto right = _getRight(id);
        if (!right)
            break;
        ids.push_back(id);
        id = right->parent ? right->parent->id : 0;
    }
    return ids;
}

QList<std::shared_ptr<AccessRight>> AccessRightsHelper::getRightList() const { return _rightsById.values(); }

QPair<AccessRightsHelper::SubjectType, long long> AccessRightsHelper::subjectDetails(const QString& subject) const
{
    const QStringList parts = splitLevels(subject);
    if (parts.size() == 1) {
        const auto kind = _oneLevelSubjectTypes.constFind(parts.at(0));
        if (kind != _oneLevelSubjectTypes.constEnd())
            return qMakePair(kind.value(), -1LL);
    } else if (parts.size() == 2) {
        const SubjectType kind = _twoLevelSubjectTypes.value(parts.at(0), InvalidSubject);
        if (kind != InvalidSubject)
            return qMakePair(kind, parts.at(1).toLongLong());
    }
    return qMakePair(InvalidSubject, -1LL);
}

QPair<QString, long long> AccessRightsHelper::targetDetails(const QString& target) const
{
    const QStringList parts = splitLevels(target);
    if (parts.size() == 2) {
        for (auto it = _targetTypes.constBegin(); it != _targetTypes.constEnd(); ++it) {
            if (it.value() == parts.at(0))
                return qMakePair(parts.at(0), parts.at(1).toLongLong());
        }
    }
    return qMakePair(QString(), -1LL);
}

QPair<QString, QString> AccessRightsHelper::targetDetailsFromObject(const std::shared_ptr<ACLTarget>& object) const
{
    if (!object)
        return {};
    const QString typeId = QString::fromStdString(object->ice_id());
    const QString typeName = _targetTypes.value(typeId);
    if (typeName.isEmpty()) {
        qCWarning(aclLogCat).noquote() << tr("Could not build a valid target for object of type '%1'.").arg(typeId);
        return {};
    }
    return qMakePair(typeName, QString::number(object->id));
}

QString AccessRightsHelper::targetFromObject(const std::shared_ptr<ACLTarget>& object) const
{
    const auto details = targetDetailsFromObject(object);
    if (details.first.isEmpty() || details.second.isEmpty())
        return QString();
    return details.first + rightLevelSeparator + details.second;
}

QStringList AccessRightsHelper::targetsFromDetails(const QPair<QString, QString>& details) const
{
    if (details.first.isEmpty() || details.second.isEmpty())
        return {};
    return {details.first + rightLevelSeparator + details.second, details.first + rightLevelSeparator + anyTargetId,
            anyTarget};
}

} // namespace Strovex

#include "moc_accessrightshelper.cpp"
