#pragma once
// The stand-in's custom graphics: files under storageRoot()/resources, one per key.

#include "common/slice/services/customresourcemanagerServants.h"

namespace Standin {

// Keys are the files' names, kept in memory: the folder's files when the stand-in starts,
// then every finished upload and deletion (a running upload's temporary file is no
// key). Downloads are open to every user; uploads and
// deletions need "customresources.manage". A finished upload pushes resourceAdded (also
// when it replaced the key's file), a finished deletion resourceDeleted.
class CustomResourceManagerI : public _Qsm_CustomResourceManager
{
    Q_OBJECT

public:
    static constexpr const char* area = "resources";

    // Lists the folder's files as keys; the seed calls it once.
    void scan();
    // Writes a resource file and lists it (seed).
    bool add(const QString& key, const QByteArray& content);

    Strovex::StringList getResourceKeys(const Ice::Current& current) override;
    std::shared_ptr<Strovex::FileTransferPrx> getResourceProxy(QString key, Qsm::ResourceProxyType type,
                                                               const Ice::Current& current) override;

private:
    // The most an upload of `key` may write (replacing an existing resource or adding one);
    // throws Qsm::ResourceAccessError when no room is left.
    qint64 _uploadRoom(const QString& key, bool replaces) const;
    void _remember(const QString& key);
    void _forget(const QString& key);

    QStringList _keys; // sorted; under stateMutex()
};

} // namespace Standin
