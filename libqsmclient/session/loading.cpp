#include "libqsmclient/session/loading_p.h"

#include "libqsmclient/session/session.h"

#include <Ice/Exception.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace QsmClient::detail {

bool sessionAborted()
{
    const Session* session = Session::instance();
    return session && session->aborted();
}

void sendSubInfo(const QString& info, int level)
{
    if (Session* session = Session::instance()) {
        session->sendSubInfo(info, level);
    }
}

void logFailure(const std::exception_ptr& failure, const QString& where)
{
    const QString prefix = where.isEmpty() ? QString() : where + QStringLiteral(": ");
    try {
        std::rethrow_exception(failure);
    } catch (const Ice::Exception& e) {
        qCritical().noquote() << prefix
                + Session::tr("Caught Ice exception: %1\n%2")
                      .arg(QString::fromStdString(e.ice_id()), QString::fromStdString(e.ice_stackTrace()));
    } catch (const std::exception& e) {
        qCritical().noquote() << prefix + Session::tr("Caught exception: %1").arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        qCritical().noquote() << prefix + Session::tr("Caught unknown exception");
    }
}

} // namespace QsmClient::detail
