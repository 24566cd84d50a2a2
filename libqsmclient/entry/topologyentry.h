#pragma once
// The catalog entry of a saved topology, with its screenshot.

#include "libqsmclient/entry/entry.h"
#include "qsmclient/qsmclient_export.h"

#include <QPixmap>

namespace QsmClient {

class EntityEntry;
class TopologyEntryPrivate;

// Answers what the catalog and the GUI ask of a topology without loading it. The scans
// go through the topology's entity entries in key order.
class QSMCLIENT_EXPORT TopologyEntry : public Entry
{
    Q_OBJECT

public:
    TopologyEntry(std::shared_ptr<Qsm::TopologyEntry> entry, QPixmap screenshot, QObject* parent);
    TopologyEntry(TopologyEntryPrivate* d, QObject* parent);
    ~TopologyEntry() override;

    std::shared_ptr<Qsm::TopologyEntry> topologyEntry() const;
    QPixmap getScreenshot() const;
    void setScreenshot(QPixmap screenshot);
    Qsm::TopologyEntryStatus getStatus() const;
    bool getIsPersistent() const;
    ValidationResult validateIsPersistent(bool persistent);

    bool usesEntityEntry(qint64 entryId) const;
    // A domain of the topology has linked clones.
    bool containsLinkedCloneParent() const;
    // A machine of the topology has a network card that is not immutable.
    bool hasMutableNetcard() const;
    // The first entity entry with the id of `entry` becomes `entry`'s Slice object.
    void updateEntityEntry(EntityEntry* entry);

    // Deep copies, the topology's entity and wire entries included.
    CatalogItem* duplicateCatalogItem(QObject* parent) const override;
};

} // namespace QsmClient
