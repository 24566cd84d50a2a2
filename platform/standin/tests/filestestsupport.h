#pragma once
// What the files tests share: a live master whose storage the test owns, and the record
// of one client transfer.

#include "platform/standin/tests/standinlive.h"
#include "testsupport/transferharness.h"

#include "common/slice/services/master.h"
#include "common/slice/services/masterProxies.h"
#include "strovex/slice/filetransfer.h"
#include "strovex/transfer/filetransferclient.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace FilesTest {

using TransferTest::Outcome;

// Router + master with its storage in a folder of the test's, an administrator logged in
// with a callback adapter for pushes, and the control channel.
class LiveFiles : public StandinLive::Session
{
public:
    // The master stops before its storage folder goes.
    ~LiveFiles() { close(); }

    // `prepare` runs on the storage folder before the master starts (the master lists
    // what it finds there).
    bool start(QString* error, const std::function<void(const QDir& storage)>& prepare = {},
               CorvanelTest::LiveServerOptions options = {})
    {
        if (!storageDir.isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        storage = QDir(storageDir.path());
        if (prepare) {
            prepare(storage);
        }
        options.masterSettings.insert(QStringLiteral("Standin/storageRoot"), storage.path());
        return Session::start(error, options);
    }

    // A transfer client for a proxy the master handed to `client` (default: the admin).
    std::unique_ptr<Strovex::FileTransferClient> transferClient(const std::shared_ptr<Strovex::FileTransferPrx>& prx,
                                                                LiveTest::Client* client = nullptr)
    {
        LiveTest::Client* owner = client ? client : admin.get();
        return std::make_unique<Strovex::FileTransferClient>(prx->ice_context(owner->context()), callbacks);
    }

    // Calls of `operation` that transfer objects received since `sinceSeq`.
    std::vector<StandinControl::Call> transferCalls(const std::string& operation, long long sinceSeq = 0)
    {
        std::vector<StandinControl::Call> found;
        for (const auto& call : control->calls(sinceSeq)) {
            if (call.objectName.rfind("transfer-", 0) == 0 && call.operation == operation) {
                found.push_back(call);
            }
        }
        return found;
    }

    QString filePath(const QString& area, const QString& name) const
    {
        return storage.filePath(area + QLatin1Char('/') + name);
    }

    QTemporaryDir storageDir;
    QDir storage;
};

inline QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace FilesTest
