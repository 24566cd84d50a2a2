/*
 * Streams an AccessControlList to and from a QDataStream and, in the constructor of one static
 * object, registers the Slice types with Qt by name. The operators are registered too, so Qt can
 * save and load a QVariant that holds such a record. The same constructor hands Rimefold a reader
 * that takes the reason out of a Strovex::Error.
 */
#include "strovex/slice/strovexmetatypes.h"

#include "rimefold/failuretext.h"
#include "strovex/slice/error.h"

#include <Ice/Config.h>

#include <QMetaType>

namespace Strovex {

QDataStream& operator<<(QDataStream& stream, const AccessControlList& acl)
{
    // The cast picks the qint64 overload, so hsetid takes eight bytes and matches the qint64 read
    // back below.
    return stream << acl.target << acl.subject << acl.rights << static_cast<qint64>(acl.hsetid);
}

QDataStream& operator>>(QDataStream& stream, AccessControlList& acl)
{
    QString target;
    QString subject;
    QList<long long> rights;
    qint64 hsetid = 0;
    stream >> target >> subject >> rights >> hsetid;
    // An error left by an earlier read counts too, since the status stays until it is reset.
    if (stream.status() != QDataStream::Ok) {
        return stream; // a short or corrupt record changes nothing
    }
    acl.target = std::move(target);
    acl.subject = std::move(subject);
    acl.rights = std::move(rights);
    acl.hsetid = hsetid;
    return stream;
}

namespace {

// The framework's own errors carry their reason in `message`.
std::optional<QString> errorReason(const std::exception& error)
{
    // The pointer form of dynamic_cast gives null for a foreign exception, which then yields no
    // reason.
    if (const auto* own = dynamic_cast<const Strovex::Error*>(&error))
        return own->message;
    return std::nullopt;
}

} // namespace

RegisterMetaTypes::RegisterMetaTypes()
{
    Rimefold::addReasonReader(&errorReason);
    qRegisterMetaType<Ice::Long>("Ice::Long");
    qRegisterMetaType<IntList>("::Strovex::IntList");
    qRegisterMetaTypeStreamOperators<IntList>("::Strovex::IntList");
    qRegisterMetaType<LongList>("::Strovex::LongList");
    qRegisterMetaTypeStreamOperators<LongList>("::Strovex::LongList");
    qRegisterMetaType<StringList>("::Strovex::StringList");
    qRegisterMetaTypeStreamOperators<StringList>("::Strovex::StringList");
    qRegisterMetaType<AccessControlList>("Strovex::AccessControlList");
    qRegisterMetaTypeStreamOperators<AccessControlList>("Strovex::AccessControlList");
    qRegisterMetaType<ACLList>("Strovex::ACLList");
    qRegisterMetaTypeStreamOperators<ACLList>("Strovex::ACLList");
    qRegisterMetaType<SystemInfo>("::Strovex::SystemInfo");
    qRegisterMetaType<ServiceInfo>("::Strovex::ServiceInfo");
}

RegisterMetaTypes _register;

} // namespace Strovex
