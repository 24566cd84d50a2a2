#pragma once
// One memory dump of a running machine, as the master stores it.

#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QObject>
#include <QString>

#include <functional>

namespace Qsm {
class MemoryDumpPrx;
class ProxyMemoryDump;
struct MemoryDumpInfo;
} // namespace Qsm

namespace QsmClient {

using MemoryDumpHandle = BaseQPrx<Qsm::ProxyMemoryDump, Qsm::MemoryDumpPrx>;

class MemoryDumpPrivate;

// Caches the dump's description, re-read only on its owner's request. Owned by its
// domain entity; transfer clients made by download are its children. GUI thread.
class QSMCLIENT_EXPORT MemoryDump : public QObject
{
    Q_OBJECT

public:
    // Reads the description, waiting with `sync` (other events run meanwhile); a failed
    // read leaves as its exception and no object results.
    MemoryDump(MemoryDumpHandle prx, int id, QObject* parent);
    ~MemoryDump() override;
    // The same without a wait: `made` runs later in the GUI thread, while `context` lives,
    // with the new dump (no parent), or `failed` with the failure's sentence.
    static void create(MemoryDumpHandle prx, int id, QObject* context, std::function<void(MemoryDump*)> made,
                       std::function<void(QString)> failed);

    Qsm::MemoryDumpInfo dumpInfos() const;
    // True while the dump is being written.
    bool isRunning() const;
    int getId() const;

    // `folder` joined with the dump's file name reduced to a plain file name (the name
    // comes from the master); empty when it has no usable name.
    QString localFilePath(const QString& folder) const;

    // Re-reads the description, waiting; emits nothing. False (logged, cache unchanged)
    // when the read failed.
    bool refresh();
    // The same without a wait: `done` runs later, while the dump lives, with whether the
    // description was read.
    void refreshAsync(std::function<void(bool)> done);
    // Sent without waiting; a refusal is logged, nothing changes here.
    void remove();
    // Asks the master for the dump file and hands a new FileTransferClient for
    // `localPath` to `receiver`'s method `slot` (a bare name; one
    // QsmClient::FileTransferClient* argument). A failure reaches it as nullptr; a
    // receiver gone before the answer gets nothing. Nothing is started here.
    void download(const QString& localPath, QObject* receiver, const char* slot);

private:
    MemoryDump(MemoryDumpHandle prx, int id, Qsm::MemoryDumpInfo infos);

    MemoryDumpPrivate* d;
};

} // namespace QsmClient
