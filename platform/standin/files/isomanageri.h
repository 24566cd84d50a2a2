#pragma once
// The stand-in's ISO images: one storage, "local", whose files lie under
// storageRoot()/iso.

#include "common/slice/services/isomanagerServants.h"

namespace Standin {

// An image is named "<storage>:/<file name>", as the client forms upload paths. The
// list is kept in memory: the folder's files when the stand-in starts, then every
// finished upload and removal. Uploading and removing need "isomanager.manageIso"; an
// upload never replaces an existing image (machines may use it).
class IsoManagerI : public _Qsm_IsoManager
{
    Q_OBJECT

public:
    static constexpr const char* area = "iso";
    static constexpr const char* storage = "local";

    void scan();
    bool add(const QString& fileName, const QByteArray& content);

    Strovex::StringList getIsoStorages(const Ice::Current& current) override;
    Strovex::StringList getIsos(const Ice::Current& current) override;
    std::shared_ptr<Strovex::FileTransferPrx> requestIsoUploadProxy(QString mixedPath,
                                                                    const Ice::Current& current) override;
    bool removeIso(QString path, const Ice::Current& current) override;

private:
    // The file of "<storage>:/<name>", or empty when the path names no file of a storage.
    static QString _fileOf(const QString& mixedPath);
    static QString _pathOf(const QString& fileName);
    void _remember(const QString& path);
    void _forget(const QString& path);

    QStringList _isos; // sorted; under stateMutex()
};

} // namespace Standin
