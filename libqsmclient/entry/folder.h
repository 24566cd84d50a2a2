#pragma once
// A folder of the entity catalog.

#include "libqsmclient/entry/catalogitem.h"
#include "qsmclient/qsmclient_export.h"

namespace QsmClient {

class FolderEntryPrivate;

// Never locked, always valid. Renames and moves work on a duplicate.
class QSMCLIENT_EXPORT FolderEntry : public CatalogItem
{
    Q_OBJECT

public:
    FolderEntry(std::shared_ptr<Qsm::Folder> folder, QObject* parent);
    FolderEntry(FolderEntryPrivate* d, QObject* parent);
    ~FolderEntry() override;

    bool isLocked() const override;
    bool isValid() const override;
    CatalogItem* duplicateCatalogItem(QObject* parent) const override;

    std::shared_ptr<Qsm::Folder> folderEntry();
};

} // namespace QsmClient
