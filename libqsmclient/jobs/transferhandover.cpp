/*
 * Builds the callbacks that end a remote download call by invoking one method, found by name, on a
 * receiver. The reply callback wraps the transfer into a FileTransferClient and passes that on,
 * while the failure callback passes null. Both copy what they need from the request when they are
 * built and watch the receiver through a QPointer, since the answer may come after the request and
 * the receiver are gone.
 */
#include "libqsmclient/jobs/transferhandover_p.h"

#include "libqsmclient/jobs/filetransferclient.h"
#include "libqsmclient/session/loading_p.h"
#include "libqsmclient/session/session.h"

#include "strovex/transfer/filetransferclient.h"

#include <QDebug>
#include <QPointer>

namespace QsmClient::detail {

namespace {

void handTo(QObject* receiver, const QByteArray& slot, FileTransferClient* client, const QString& who)
{
    // The lookup is by text at run time: `slot` is the bare method name without parentheses, and
    // the receiver must declare the argument as QsmClient::FileTransferClient*, namespace
    // included, or the call ends in the warning.
    if (!QMetaObject::invokeMethod(receiver, slot.constData(), Qt::AutoConnection,
                                   Q_ARG(QsmClient::FileTransferClient*, client))) {
        qWarning().noquote() << QStringLiteral("%1: the receiver has no method %2(QsmClient::FileTransferClient*)")
                                    .arg(who, QString::fromLatin1(slot));
    }
}

} // namespace

std::function<void(std::shared_ptr<Strovex::FileTransferPrx>)> transferReply(const TransferRequest& request)
{
    const QPointer<QObject> receiver(request.receiver);
    // A copy of the characters: the request holds a bare pointer, which need not live until the
    // answer.
    const QByteArray slot(request.slot);
    QObject* owner = request.owner;
    return guarded(owner, [owner, receiver, slot, request](std::shared_ptr<Strovex::FileTransferPrx> prx) {
        if (!receiver) {
            qDebug().noquote() << QStringLiteral("%1: the receiver is gone, the transfer is dropped").arg(request.who);
            return;
        }
        FileTransferClient* client = nullptr;
        if (prx) {
            const QPointer<QObject> self(owner);
            try {
                Session* session = Session::instance();
                if (!session)
                    throw std::runtime_error("the session has ended");
                // May wait for the connection, running other events: owner and receiver
                // may go meanwhile.
                std::unique_ptr<Strovex::FileTransferClient> transfer(
                    new Strovex::FileTransferClient(prx, session->adapter(), nullptr));
                // Leaving here also deletes the transfer, which the unique_ptr still holds.
                if (!self || !receiver) {
                    qDebug().noquote() << QStringLiteral("%1: the receiver is gone, the transfer is dropped")
                                              .arg(request.who);
                    return;
                }
                client = new FileTransferClient(transfer.release(), request.fileName, owner);
                if (!request.localPath.isEmpty())
                    client->setLocalAbsoluteFileName(request.localPath);
            } catch (...) {
                logFailure(std::current_exception(), request.who);
                // The wait may have thrown after the objects went, so both are checked again; with
                // both alive, control goes on to handTo and the receiver gets its answer.
                if (!self || !receiver)
                    return;
            }
        } else {
            qWarning().noquote() << QStringLiteral("%1: the master handed out no transfer").arg(request.who);
        }
        handTo(receiver, slot, client, request.who);
    });
}

std::function<void(std::exception_ptr)> transferFailure(const TransferRequest& request)
{
    const QPointer<QObject> receiver(request.receiver);
    const QByteArray slot(request.slot);
    const QString who = request.who;
    return guarded(request.owner, [receiver, slot, who](std::exception_ptr failure) {
        logFailure(failure, who);
        // The receiver waits for an answer: a failed request reaches it as no client.
        if (receiver)
            handTo(receiver, slot, nullptr, who);
    });
}

std::function<void(std::exception_ptr)> logOnly(const QObject* context, const QString& who)
{
    return guarded(context, [who](std::exception_ptr failure) { logFailure(failure, who); });
}

} // namespace QsmClient::detail
