#pragma once
// How captures and memory dumps hand a file transfer to whoever asked for it: the reply
// of a remote download call becomes a FileTransferClient given to a receiver's method
// named at run time.

#include "libqsmclient/session/guard.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

namespace Strovex {
class FileTransferPrx;
}

namespace QsmClient::detail {

struct TransferRequest
{
    // Parent of the new client; the reply is dropped once it is gone.
    QObject* owner = nullptr;
    QObject* receiver = nullptr;
    const char* slot = nullptr;
    // The client's file name, and its local path when not empty.
    QString fileName;
    QString localPath;
    // What the request does in the user's words, the prefix of its log lines
    // ("Downloading the capture 3").
    QString who;
};

// The reply and failure callbacks of the download call. A gone receiver gets nothing
// (and the new client is deleted); a failure or a null transfer reaches it as nullptr.
std::function<void(std::shared_ptr<Strovex::FileTransferPrx>)> transferReply(const TransferRequest& request);
std::function<void(std::exception_ptr)> transferFailure(const TransferRequest& request);

// The failure callback of a request whose answer nobody waits for: logged as `who`'s.
std::function<void(std::exception_ptr)> logOnly(const QObject* context, const QString& who);

} // namespace QsmClient::detail
