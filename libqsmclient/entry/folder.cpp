#include "libqsmclient/entry/folder.h"
#include "libqsmclient/entry/catalogitem_p.h"

#include "common/slice/entries/folder.h"

namespace QsmClient {

class FolderEntryPrivate : public CatalogItemPrivate
{
public:
    FolderEntryPrivate() = default;
    FolderEntryPrivate(const FolderEntryPrivate& other, const std::shared_ptr<Qsm::Folder>& folder)
        : CatalogItemPrivate(other)
    {
        item = folder;
    }
};

FolderEntry::FolderEntry(std::shared_ptr<Qsm::Folder> folder, QObject* parent)
    : CatalogItem(new FolderEntryPrivate, parent)
{
    d->item = std::move(folder);
}

FolderEntry::FolderEntry(FolderEntryPrivate* d, QObject* parent)
    : CatalogItem(d, parent)
{}

FolderEntry::~FolderEntry() = default;

bool FolderEntry::isLocked() const { return false; }

bool FolderEntry::isValid() const { return true; }

CatalogItem* FolderEntry::duplicateCatalogItem(QObject* parent) const
{
    auto* copy = new FolderEntryPrivate(*static_cast<FolderEntryPrivate*>(d), cloneAs<Qsm::Folder>(d->item));
    return new FolderEntry(copy, parent);
}

std::shared_ptr<Qsm::Folder> FolderEntry::folderEntry() { return std::dynamic_pointer_cast<Qsm::Folder>(d->item); }

} // namespace QsmClient

#include "moc_folder.cpp"
