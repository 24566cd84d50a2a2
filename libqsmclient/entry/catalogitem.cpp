#include "libqsmclient/entry/catalogitem.h"
#include "libqsmclient/entry/catalogitem_p.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace QsmClient {

CatalogItemPrivate::CatalogItemPrivate(const CatalogItemPrivate& other)
    : syncStatus(other.syncStatus)
    , acls(other.acls)
    , aclsEdited(other.aclsEdited)
{}

CatalogItemPrivate::~CatalogItemPrivate()
{
    item.reset();
    acls.clear();
}

EntryPrivate::EntryPrivate(const EntryPrivate& other, const std::shared_ptr<Qsm::Entry>& entry,
                           const std::shared_ptr<Qsm::EntryProperties>& properties)
    : CatalogItemPrivate(other)
    , locked(other.locked)
    , lockType(other.lockType)
    , properties(properties)
{
    item = entry;
}

namespace {

QString formatDate(long long msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(QLocale::system().dateTimeFormat(QLocale::ShortFormat));
}

// The rights of an ACL are a set: the same rights in another order are the same ACL.
bool sameACL(const Strovex::AccessControlList& a, const Strovex::AccessControlList& b)
{
    if (a.target != b.target || a.subject != b.subject || a.hsetid != b.hsetid)
        return false;
    auto left = a.rights;
    auto right = b.rights;
    std::sort(left.begin(), left.end());
    std::sort(right.begin(), right.end());
    left.erase(std::unique(left.begin(), left.end()), left.end());
    right.erase(std::unique(right.begin(), right.end()), right.end());
    return left == right;
}

// Equal as multisets: [A, A, B] and [A, B, B] differ.
bool sameEntries(const QList<Strovex::AccessControlList>& a, QList<Strovex::AccessControlList> b)
{
    if (a.size() != b.size())
        return false;
    for (const auto& acl : a) {
        const auto at = std::find_if(b.begin(), b.end(), [&acl](const auto& other) { return sameACL(acl, other); });
        if (at == b.end())
            return false;
        b.erase(at);
    }
    return true;
}

} // namespace

CatalogItem::CatalogItem(CatalogItemPrivate* d, QObject* parent)
    : QObject(parent)
    , d(d)
{}

CatalogItem::~CatalogItem() { delete d; }

bool CatalogItem::isModel() const { return false; }

void CatalogItem::initDefault() {}

qlonglong CatalogItem::getID() const { return d->item->id; }

QString CatalogItem::getShortName() const { return d->item->shortName; }

ValidationResult CatalogItem::validateShortName(const QString& shortName)
{
    if (shortName.isEmpty())
        return Invalid;
    return storeIfChanged(d->item->shortName, shortName);
}

QString CatalogItem::getLongName() const { return d->item->longName; }

ValidationResult CatalogItem::validateLongName(const QString& longName)
{
    return storeIfChanged(d->item->longName, longName);
}

QString CatalogItem::getDescription() const { return d->item->description; }

ValidationResult CatalogItem::validateDescription(const QString& description)
{
    return storeIfChanged(d->item->description, description);
}

QString CatalogItem::getTagList() const { return QStringList(d->item->tagList).join(QStringLiteral(", ")); }

ValidationResult CatalogItem::validateTagList(const QString& tags)
{
    QList<QString> parsed;
    // Two adjacent commas give no tag; a blank part between commas gives an empty one.
    for (const QString& part : tags.split(QLatin1Char(','), Qt::SkipEmptyParts))
        parsed << part.trimmed();
    return storeIfChanged(d->item->tagList, parsed);
}

qlonglong CatalogItem::getParentID() { return d->item->parentID; }

ValidationResult CatalogItem::validateParentID(long long parentId)
{
    return storeIfChanged(d->item->parentID, parentId);
}

QString CatalogItem::getCreationDate() const { return formatDate(d->item->creationDate); }

QString CatalogItem::getModificationDate() const { return formatDate(d->item->modificationDate); }

QList<Strovex::AccessControlList> CatalogItem::aclList() const { return d->acls; }

ValidationResult CatalogItem::validateACLList(const QList<Strovex::AccessControlList>& acls)
{
    if (sameEntries(d->acls, acls))
        return Unchanged;
    d->acls = acls;
    d->aclsEdited = true;
    return Changed;
}

void CatalogItem::_updateACLList(QList<Strovex::AccessControlList> acls)
{
    d->acls = std::move(acls);
    d->aclsEdited = false;
}

bool CatalogItem::aclListEdited() const { return d->aclsEdited; }

SynchronizationStatus CatalogItem::getSyncStatus() const { return d->syncStatus; }

void CatalogItem::setSyncStatus(SynchronizationStatus status) { d->syncStatus = status; }

bool CatalogItem::isSyncing() const { return d->syncStatus == Syncing; }

std::shared_ptr<Qsm::CatalogItem> CatalogItem::catalogItem() const { return d->item; }

void CatalogItem::setSourceCatalogItem(std::shared_ptr<Qsm::CatalogItem> item)
{
    if (item && item != d->item)
        d->item = std::move(item);
}

} // namespace QsmClient

#include "moc_catalogitem.cpp"
