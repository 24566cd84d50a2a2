/*
 * Holds back pushed changes while a list is being read, and gives the loading code its shared
 * helpers for abort checks, progress text, opening connections and logging failures. One of the
 * subscribeThenRead forms raises the hold, asks for the subscriptions and starts the read once
 * they are answered. From then on follow() queues changes until the caller ends the hold, with
 * release() to replay them in arrival order or drop() to discard them. Nothing here ends it by
 * itself, so a read that fails must still reach one of the two.
 */
#include "libqsmclient/session/loading_p.h"

#include "libqsmclient/session/session.h"
#include "rimefold/asyncwrapper.h"

#include <Ice/Exception.h>
#include <Ice/LocalException.h>
#include <Ice/Proxy.h>

#include "rimefold/failuretext.h"
#include "rimefold/qrimeobjectproxy.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QPointer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

namespace QsmClient::detail {

// False also when there is no session at all.
bool sessionAborted()
{
    const Session* session = Session::instance();
    return session && session->aborted();
}

void HeldPushes::subscribeThenRead(QRimeObjectProxy* proxy, const QList<QMetaMethod>& signalList,
                                   const QObject* context, const char* who, std::function<void()> read)
{
    subscribeThenRead({{proxy, signalList}}, context, who, std::move(read));
}

void HeldPushes::subscribeThenRead(const QList<Signals>& objects, const QObject* context, const char* who,
                                   std::function<void()> read)
{
    // Raised before the requests leave, so that a change pushed ahead of the read's result is
    // queued and not applied to a list that is still incomplete.
    _holding = true;
    if (objects.isEmpty()) {
        read();
        return;
    }
    // Shared by the answers, which may come in any order: with three objects it goes 3, 2, 1, 0
    // and the last one starts the read. If `context` dies first, the read never starts.
    auto left = std::make_shared<int>(objects.size());
    for (const Signals& object : objects) {
        object.first->confirmSubscriptions(object.second, guarded(context, [who, read, left](bool stored) {
                                               // A refused subscription still counts as answered:
                                               // the read goes ahead.
                                               if (!stored)
                                                   qWarning().noquote()
                                                       << QStringLiteral("Changes by others to %1 may not show: "
                                                                         "the master did not take every subscription.")
                                                              .arg(QLatin1String(who));
                                               if (--*left == 0)
                                                   read();
                                           }));
    }
}

void HeldPushes::subscribeThenRead(const QObject* context, const char* who, std::function<void()> read)
{
    QList<Signals> objects;
    // Grouped by sender, one request each: notes A.x, B.y, A.z become A with x and z, and B with
    // y, so two answers are awaited, not three.
    for (const Noted& noted : qAsConst(_noted)) {
        auto it = std::find_if(objects.begin(), objects.end(),
                               [&noted](const Signals& object) { return object.first == noted.sender; });
        if (it == objects.end())
            objects << Signals{noted.sender, {noted.signal}};
        else
            it->second << noted.signal;
    }
    // Emptied here, so a second call neither subscribes nor connects the same notes again.
    const QList<Noted> noted = std::exchange(_noted, {});
    subscribeThenRead(objects, context, who, std::move(read));
    // Marked as subscribed by the request above: these connections send nothing more.
    for (const Noted& each : noted)
        each.connect();
}

void HeldPushes::follow(std::function<void()> apply)
{
    if (_holding)
        _held << std::move(apply);
    else
        apply();
}

void HeldPushes::release(const QObject* context, const std::function<bool()>& still)
{
    // Lowered before the replay: a change that an apply() itself brings to follow() runs at once
    // and does not land in a queue already taken.
    _holding = false;
    const QPointer<const QObject> alive(context);
    const QList<std::function<void()>> held = std::exchange(_held, {});
    for (const auto& apply : held) {
        // Checked before each change, since the one before may have destroyed `context` or made
        // `still` false; the rest are then dropped. A null `context` drops them all.
        if (!alive || (still && !still()))
            return;
        apply();
    }
}

void HeldPushes::drop()
{
    _holding = false;
    _held.clear();
}

void sendSubInfo(const QString& info, int level)
{
    if (Session* session = Session::instance()) {
        session->sendSubInfo(info, level);
    }
}

namespace {
// Whether the server was out of reach since the last login.
std::atomic<bool> unreachableTold{false};
} // namespace

// Re-arms the single warning of logFailure.
void serverReachedAgain() { unreachableTold = false; }

void openRoute(const std::shared_ptr<Ice::ObjectPrx>& prx)
{
    if (!prx)
        return;
    try {
        // A failure shows in the proxy's first call.
        const auto end = Rimefold::callEnd();
        prx->ice_getConnectionAsync(Rimefold::endOrdered(end, [](std::shared_ptr<Ice::Connection>) {}),
                                    Rimefold::endOrdered(end, [](std::exception_ptr) {}));
    } catch (const std::exception&) {
    }
}

bool listedCountAccepted(qsizetype count, const QString& what)
{
    // All or nothing: a count equal to the limit passes, one above it refuses the whole list.
    if (count <= maxListedItems)
        return true;
    qCritical().noquote() << QStringLiteral("The master listed %1 %2, more than the %3 a client loads; none of "
                                            "them is loaded.")
                                 .arg(count)
                                 .arg(what)
                                 .arg(maxListedItems);
    return false;
}

// `failure` must not be null, as it is rethrown twice: first for Ice's stack, then to choose the
// log level by type.
void logFailure(const std::exception_ptr& failure, const QString& where)
{
    const QString prefix = (where.isEmpty() ? Session::tr("A call to the master failed") : where)
        + QStringLiteral(": ");
    // Ice's stack is for the developer (failureText sends what Ice said to the debug
    // output too).
    try {
        std::rethrow_exception(failure);
    } catch (const Ice::Exception& e) {
        if (!e.ice_stackTrace().empty())
            qDebug().noquote() << prefix + QString::fromStdString(e.ice_stackTrace());
    } catch (...) {
    }
    try {
        std::rethrow_exception(failure);
    } catch (const Ice::SocketException&) {
        // A lost server fails every call that follows: one plain line says so.
        if (!unreachableTold.exchange(true))
            qWarning().noquote() << Session::tr("%1 What needs the master fails until the next login.")
                                        .arg(Rimefold::failureText(failure));
        else
            qDebug().noquote() << prefix + Rimefold::failureText(failure);
    } catch (const Ice::ConnectionManuallyClosedException&) {
        // Raised when this side closed the connection itself, as is the next one for a destroyed
        // communicator: an expected end, not an error for the user.
        qDebug().noquote() << prefix + Rimefold::failureText(failure);
    } catch (const Ice::CommunicatorDestroyedException&) {
        qDebug().noquote() << prefix + Rimefold::failureText(failure);
    } catch (...) {
        qCritical().noquote() << prefix + Rimefold::failureText(failure);
    }
}

} // namespace QsmClient::detail
