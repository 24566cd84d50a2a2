#pragma once
// A file-transfer servant and its client over a real loopback Ice connection, directly
// or through a real glacier2router: a server communicator (no dispatcher, as a server
// has) and a client communicator whose dispatcher runs every dispatch and callback in
// the main thread, as the desktop client's does. Shared by the tests and the benchmark.

#include "strovex/slice/filetransfer.h"
#include "strovex/transfer/filetransferclient.h"
#include "strovex/transfer/filetransferi.h"

#include <Ice/Ice.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>

namespace CorvanelTest {
class Glacier2Router;
}

namespace TransferTest {

enum class Route { Direct, Router };

inline void PrintTo(Route route, std::ostream* os)
{
    *os << (route == Route::Direct ? "direct" : "through glacier2router");
}

// Waits for `condition` while processing events; false when `timeoutMs` ran out, and the
// wait then names the caller's file and line.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000, const char* file = __builtin_FILE(),
             int line = __builtin_LINE());

// Sits in front of a servant on the adapter and records the operations it dispatches.
class Recorder : public Ice::DispatchInterceptor
{
public:
    explicit Recorder(std::shared_ptr<Ice::Object> servant);
    bool dispatch(Ice::Request& request) override;

    QStringList operations() const;
    int count(const QString& operation) const;

    // Makes every call of `operation` after the first `after` ones wait in the
    // dispatching thread until release(): a server that stops answering.
    void hold(const QString& operation, int after);
    // Holds only the call of `operation` numbered `nth` (from 1) until release().
    void holdOne(const QString& operation, int nth);
    // Lets the call of `operation` numbered `nth` through, and holds its answer, in the
    // thread that answers it, until release(): a chunk that waits inside the servant.
    void holdReply(const QString& operation, int nth);
    void release();
    // Answers the call of `operation` numbered `nth` (from 1) with Ice::UnknownException
    // instead of dispatching it: one call failing among others.
    void failOne(const QString& operation, int nth);
    // Number of calls currently held.
    int held() const;

private:
    std::shared_ptr<Ice::Object> _servant;
    mutable std::mutex _lock;
    std::condition_variable _released;
    QStringList _operations;
    QString _holdOperation;
    int _holdAfter = 0;
    bool _holdOnlyOne = false;
    QString _replyOperation;
    int _replyNth = 0;
    QString _failOperation;
    int _failNth = 0;
    int _held = 0;
};

struct Served
{
    std::shared_ptr<Strovex::FileTransferI> servant;
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<Strovex::FileTransferPrx> prx; // the client's proxy of the servant
    // Every transferIsFinished(success) of the servant, in order.
    std::shared_ptr<QList<bool>> finishes;
    std::shared_ptr<std::mutex> finishesLock;
    QList<bool> finished() const;
};

class Harness
{
public:
    // `serverThreads`: the size of the server communicator's thread pool; with more than
    // one, two calls of one connection can be dispatched at once.
    explicit Harness(Route route, int serverThreads = 1);
    ~Harness();

    bool start(QString* error);

    // Properties given to the router's command line (before start), on top of the fixture's.
    QMap<QString, QString> routerProperties;

    Served serve(const QString& path, Strovex::FileTransferI::Capabilities capabilities = {}, int timeout = 0,
                 const QString& root = QString());

    std::shared_ptr<Ice::Communicator> server;
    std::shared_ptr<Ice::ObjectAdapter> serverAdapter;
    std::shared_ptr<Ice::Communicator> client;
    std::shared_ptr<Ice::ObjectAdapter> clientAdapter;

private:
    Route _route;
    int _serverThreads;
    std::unique_ptr<CorvanelTest::Glacier2Router> _router;
};

// Everything a client reports, recorded in the emitting thread.
struct Outcome
{
    explicit Outcome(Strovex::FileTransferClient* client)
    {
        QObject::connect(
            client, &Strovex::FileTransferClient::percentTransfer, client,
            [this](int p) {
                std::lock_guard<std::mutex> l(lock);
                percents.append(p);
            },
            Qt::DirectConnection);
        QObject::connect(
            client, &Strovex::FileTransferClient::transferIsFinished, client,
            [this] {
                std::lock_guard<std::mutex> l(lock);
                ++finished;
            },
            Qt::DirectConnection);
        QObject::connect(
            client, &Strovex::FileTransferClient::transferFailed, client,
            [this](QString reason) {
                std::lock_guard<std::mutex> l(lock);
                failures.append(reason);
            },
            Qt::DirectConnection);
        QObject::connect(
            client, &Strovex::FileTransferClient::availableStreamData, client,
            [this](QByteArray data) {
                std::lock_guard<std::mutex> l(lock);
                streamed += data;
                ++streamChunks;
            },
            Qt::DirectConnection);
    }

    bool ended()
    {
        std::lock_guard<std::mutex> l(lock);
        return finished > 0 || !failures.isEmpty();
    }
    QList<int> percentList()
    {
        std::lock_guard<std::mutex> l(lock);
        return percents;
    }
    QStringList failureList()
    {
        std::lock_guard<std::mutex> l(lock);
        return failures;
    }
    int finishedCount()
    {
        std::lock_guard<std::mutex> l(lock);
        return finished;
    }
    QByteArray streamedData()
    {
        std::lock_guard<std::mutex> l(lock);
        return streamed;
    }

    // A standard mutex: ThreadSanitizer sees the workers' records handed over through it.
    std::mutex lock;
    QList<int> percents;
    int finished = 0;
    QStringList failures;
    QByteArray streamed;
    int streamChunks = 0;
};

// Peak resident set size of this process, in bytes, since the last resetPeakRss().
qint64 peakRss();
// Resets the kernel's peak; false when the kernel does not allow it.
bool resetPeakRss();
// False under AddressSanitizer, whose allocator holds freed blocks back (its quarantine,
// 256 MiB): the peak is then the sanitizer's, and no bound on the program's memory.
constexpr bool peakRssIsTheProgramsOwn()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}

// Writes `size` bytes of pseudo-random (seeded) or zero data to `path`.
bool writeTestFile(const QString& path, qint64 size, bool random, quint32 seed = 1);
QByteArray sha256Of(const QString& path);

} // namespace TransferTest
