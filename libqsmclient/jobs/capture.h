#pragma once
// One packet capture that the master records on an interface of a running entity.

#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QObject>
#include <QString>

#include <functional>
#include <utility>

namespace Qsm {
class CapturePrx;
class ProxyCapture;
struct PcapInfo;
} // namespace Qsm

namespace QsmClient {

using CaptureHandle = BaseQPrx<Qsm::ProxyCapture, Qsm::CapturePrx>;

class CapturePrivate;

// Caches the capture's description, kept current from the master's pcapInfoChanged
// pushes, and whether it runs (read at construction and by refresh). Owned by its entity
// (no Qt parent needed); transfer clients made by download are its children. GUI thread.
class QSMCLIENT_EXPORT Capture : public QObject
{
    Q_OBJECT

public:
    // Reads the description and the running flag, waiting with `sync` (other events run
    // meanwhile); a failed read leaves as its exception and no object results.
    Capture(CaptureHandle prx, int id, QObject* parent);
    ~Capture() override;
    // The same without a wait, both reads sent together: `made` runs later in the GUI
    // thread, while `context` lives, with the new capture (no parent), or `failed` with
    // the failure's sentence.
    static void create(CaptureHandle prx, int id, QObject* context, std::function<void(Capture*)> made,
                       std::function<void(QString)> failed);

    QString getPath() const;
    int getInterface() const;
    qint64 getStartDateTime() const;
    qint64 getEndDateTime() const;
    int getTimeLimit() const;
    int getPacketLimit() const;
    QString getFilters() const;
    int getPacketNumber() const;
    qint64 getSize() const;
    bool isRunning() const;
    Qsm::PcapInfo infos() const;
    int getId() const;

    // Sent without waiting; a refusal is logged, nothing changes here.
    void stop();
    void remove();
    // Asks the master for the capture file (`stream`: as a live stream) and hands a new
    // FileTransferClient, named after the file, to `receiver`'s method `slot` (a bare
    // name; one QsmClient::FileTransferClient* argument). A failure reaches it as nullptr;
    // a receiver gone before the answer gets nothing. Nothing is started here.
    void download(QObject* receiver, bool stream, const char* slot);

    // Re-reads the running flag and the description, then calls `callback`;
    // when a read fails the cache stays as it was, the failure is logged and `callback`
    // is called all the same. Nothing is called once the capture is gone.
    template<class F>
    void refresh(F callback)
    {
        _refresh(std::function<void()>(std::move(callback)));
    }

Q_SIGNALS:
    void pcapInfoChanged(::Qsm::PcapInfo infos);

private Q_SLOTS:
    void _refreshSlot(::Qsm::PcapInfo infos);

private:
    Capture(CaptureHandle prx, int id, Qsm::PcapInfo infos, bool running);
    void _refresh(std::function<void()> callback);
    void _subscribe();

    CapturePrivate* d;
};

} // namespace QsmClient
