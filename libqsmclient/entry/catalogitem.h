#pragma once
// The client-side object of one catalog item (folder or entry) that the GUI lists and
// edits, with validating setters over the wrapped Slice object.

#include "libqsmclient/entry/entryfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace QsmClient {

// Result of every validating setter.
enum ValidationResult {
    Changed = 0,   // valid and different: now stored
    Invalid = 1,   // rejected: nothing changed
    Unchanged = 2, // equal to the stored value: nothing changed
};

// This client's requests about one item; never sent to the master.
enum SynchronizationStatus {
    NotSyncing = 0,
    Syncing = 1,
    SyncFailed = 2,
};

class CatalogItemPrivate;

// Abstract. GUI thread only. The setters write into the Slice object, which the caches
// share: the GUI edits a duplicate (duplicateCatalogItem), never the cached object.
class QSMCLIENT_EXPORT CatalogItem : public QObject
{
    Q_OBJECT

public:
    ~CatalogItem() override;

    virtual bool isLocked() const = 0;
    virtual bool isValid() const = 0;
    virtual bool isModel() const;
    // Fills a newly made item of the kind with its defaults.
    virtual void initDefault();
    // A new object of the same class over deep copies of the Slice data, parented to
    // `parent` (to this item's parent when null).
    virtual CatalogItem* duplicateCatalogItem(QObject* parent) const = 0;

    qlonglong getID() const;
    QString getShortName() const;
    ValidationResult validateShortName(const QString& shortName);
    QString getLongName() const;
    ValidationResult validateLongName(const QString& longName);
    QString getDescription() const;
    ValidationResult validateDescription(const QString& description);
    // The tags joined with ", ".
    QString getTagList() const;
    ValidationResult validateTagList(const QString& tags);
    qlonglong getParentID();
    ValidationResult validateParentID(long long parentId);
    QString getCreationDate() const;
    QString getModificationDate() const;

    QList<Strovex::AccessControlList> aclList() const;
    // Stores a list the user edited; the list then counts as edited (aclListEdited).
    ValidationResult validateACLList(const QList<Strovex::AccessControlList>& acls);
    // True once the user changed the list since the master's last one: only then may an
    // update send it, so that a stale list never overwrites rights changed meanwhile.
    bool aclListEdited() const;

    SynchronizationStatus getSyncStatus() const;
    void setSyncStatus(SynchronizationStatus status);
    bool isSyncing() const;

    std::shared_ptr<Qsm::CatalogItem> catalogItem() const;
    // The master's newer version of the item; pointers to this object stay valid.
    void setSourceCatalogItem(std::shared_ptr<Qsm::CatalogItem> item);

protected:
    CatalogItem(CatalogItemPrivate* d, QObject* parent);

    CatalogItemPrivate* const d;

private:
    // The catalogs and the topology hand in the master's lists.
    friend class EntityEntryCatalogPrivate;
    friend class TopologyEntryCatalogPrivate;
    friend class TopologyPrivate;
    friend class CatalogItemTest;

    // The list as the master sent or pushed it; no longer counts as edited.
    void _updateACLList(QList<Strovex::AccessControlList> acls);
};

} // namespace QsmClient
