#pragma once
// The catalog entry from which the master makes an entity; base of the typed entries.

#include "libqsmclient/entry/entry.h"
#include "qsmclient/qsmclient_export.h"

namespace QsmClient {

class EntityEntryInfoUpdater;
class EntityEntryPrivate;

// GUI thread only. Besides the Slice entry it keeps client-side state: the status of the
// entity made from the entry (-1: none) and the progress of a clone job of the entry.
class QSMCLIENT_EXPORT EntityEntry : public Entry
{
    Q_OBJECT

public:
    EntityEntry(std::shared_ptr<Qsm::EntityEntry> entry, QObject* parent = nullptr);
    ~EntityEntry() override;

    std::shared_ptr<Qsm::EntityEntry> entityEntry() const;
    std::shared_ptr<Qsm::EntityEntryProperties> entityEntryProperties() const;

    void setEntityStatus(Qsm::Status status);
    // Meaningful only while isUsedAsEntity().
    Qsm::Status getEntityStatus();
    bool isUsedAsEntity();
    void setIsCloning(bool cloning);
    bool isCloning() const;
    void setCloneProgress(double progress);
    double getCloneProgress() const;

    // Takes `updater` when none is installed. A second one is deleted: it would report
    // every status change once more. Null deletes the installed one and resets the
    // entity status to -1.
    void setInfoUpdater(EntityEntryInfoUpdater* updater);

    Qsm::EntityEntryStatus getStatus() const;
    bool isSaved() const;
    bool hasResources() const;
    bool isModel() const override;
    bool getTemplate() const;
    ValidationResult validateTemplate(bool value);
    QString customGraphic() const;
    void setCustomGraphic(const QString& name);
    int customGraphicWidth() const;
    void setCustomGraphicWidth(int width);
    int customGraphicHeight() const;
    void setCustomGraphicHeight(int height);

    // Only domain entries have linked clones.
    bool hasLinkedClones() const;
    bool isLinkedClone() const;

    // A 128 by 128 custom graphic.
    void initDefault() override;
    CatalogItem* duplicateCatalogItem(QObject* parent) const override;

protected:
    EntityEntry(EntityEntryPrivate* d, std::shared_ptr<Qsm::EntityEntry> entry, QObject* parent);
    EntityEntry(EntityEntryPrivate* d, QObject* parent);
};

} // namespace QsmClient
