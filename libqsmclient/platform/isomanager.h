#pragma once
// The master's ISO images as the client knows them.

#include "libqsmclient/session/cutwork.h"
#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace Strovex {
class FileTransferPrx;
}

namespace QsmClient {

class IsoManagerPrivate;

// Created by the session's loading with the session as parent. Its loading reads the ISO
// storages, then the ISO files; `loaded()` comes once, also on failure or abort. The file
// list then follows the master's pushes. GUI thread.
class QSMCLIENT_EXPORT IsoManager : public QObject
{
    Q_OBJECT

public:
    explicit IsoManager(QObject* parent);
    ~IsoManager() override;

    QList<QString> getIsoStorages() const;
    QList<QString> getIsos() const;

    // Uploads the local file under `remoteFileName`. The callback gets (true, "") once the
    // master handed out the transfer, or (false, why): refused by the master, or an upload
    // of that name still running (from its request until it finished or failed). Progress
    // comes as isoUploadProgressed, a failure after the start as isoUploadFailed. Receivers
    // may start further uploads from any of these.
    void addIso(const QString& localFilePath, const QString& remoteFileName,
                std::function<void(bool, QString&&)> callback);
    // The callback gets the master's answer, false when the call failed, with the sentence
    // that says which image and why (also written to the Logs).
    void removeIso(const QString& name, std::function<void(bool, QString)> callback);

    // The uploads the lost connection cut: those that failed on it (isoUploadCut) and not
    // yet taken, and those still running. Each is said once: taken, it is forgotten.
    QList<CutWork> takeUploadsCutByLoss();
    // The cut upload `path`, if not yet taken; forgotten once taken.
    CutWork takeUploadCut(const QString& path);

Q_SIGNALS:
    void loaded();
    void isoUploadProgressed(QString path, int progress);
    void isoFileAdded(QString path);
    void isoFileRemoved(QString path);
    // `reason`: why, in a sentence, without the file's name or path.
    void isoUploadFailed(QString path, QString reason);
    // In place of isoUploadFailed: the upload stopped because the connection went.
    void isoUploadCut(QString path, QString sentence, QString details);

private Q_SLOTS:
    void _isoUploadProgress(int percent);
    void _isoUploadFinishedSlot(QString remoteFileName, QString localFileAbsolutePath);
    void _isoUploadFailedSlot(QString reason);
    void _isoAddedSlot(QString path);
    void _isoDeletedSlot(QString path);

private:
    friend class Session;

    void _load(IsoManagerHandle proxy);

    void _init();
    void _checkLoading();
    void _callEnded();
    QString _cutSentence(const QString& localPath) const;
    void _addIsoCb(const std::shared_ptr<Strovex::FileTransferPrx>& endpoint, const QString& localFilePath,
                   const QString& remoteFileName);

    IsoManagerPrivate* d;
};

} // namespace QsmClient
