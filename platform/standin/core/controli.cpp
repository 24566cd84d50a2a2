/*
 * Carries out the control channel's requests on state shared by the whole process: the call book's
 * faults and log, the published objects that emit signals, the platform nodes, the entities'
 * displays and the login gate. Where arguments have rules they are checked before being passed on,
 * and a refusal leaves through fail() as a ControlError. The longest path is pushSignal, which
 * decodes a byte stream into QVariants, fits them to a signal's parameter types with asParameter
 * and decodedLayout, and emits the signal on the live object.
 */
#include "platform/standin/core/controli.h"

#include "platform/standin/core/callgate.h"
#include "platform/standin/core/standin.h"
#include "platform/standin/entity/entityi.h"
#include "platform/standin/files/nodeinfoi.h"

#include "rimefold/qrimeobject.h"
#include "strovex/server/logingate.h"
#include "strovex/server/masteri.h"

#include "common/slice/topology/layoutMetaTypes.h"

#include <QDataStream>
#include <QMetaMethod>
#include <QVariant>

#include <cstring>

namespace Standin {

namespace {

// Never returns, so the lines after a failed check can rely on it: pushSignal, for example, uses
// its object pointer with no further null test.
[[noreturn]] void fail(const std::string& reason) { throw StandinControl::ControlError(reason); }

} // namespace

void ControlI::addFault(StandinControl::Fault f, const Ice::Current&)
{
    // Delays may apply to every operation (a slower network); other faults name theirs.
    if (f.operation.empty() && f.kind != StandinControl::FaultKind::Delay)
        fail("a fault names an operation");
    // Of the negative counts only -1 passes; 0 and -2 are refused.
    if (f.count == 0 || f.count < -1)
        fail("a fault's count is -1 or positive");
    // 0 is refused because CallBook::record() returns a Delay of 0 ms to mean no fault at all. The
    // upper limit, 120000 ms, equals CallBook::dropBound, two minutes.
    if (f.kind == StandinControl::FaultKind::Delay && (f.delayMs == 0 || f.delayMs < -1 || f.delayMs > 120000))
        fail("a delay is -1 (held until released) or between 1 and 120000 ms");
    if (f.kind == StandinControl::FaultKind::Reply) {
        // One encapsulation: a 6-byte header whose size (little endian) is the whole.
        Ice::Int size = 0;
        if (f.result.size() >= 6)
            std::memcpy(&size, f.result.data(), sizeof size);
        // Six bytes announcing a size of 6 pass; 9 bytes announcing 10 do not. A negative size
        // turns into a huge size_t and matches no length.
        if (f.result.size() < 6 || size_t(size) != f.result.size())
            fail("a reply is one encapsulation");
    }
    CallBook::instance().addFault(f);
}

void ControlI::clearFaults(const Ice::Current&) { CallBook::instance().clearFaults(); }

void ControlI::releaseDropped(const Ice::Current&) { CallBook::instance().releaseDropped(); }

StandinControl::CallList ControlI::calls(long long sinceSeq, const Ice::Current&)
{
    return CallBook::instance().calls(sinceSeq);
}

void ControlI::clearCalls(const Ice::Current&) { CallBook::instance().clearCalls(); }

// An unknown name is an error here, so a caller can tell it from an object with 0 subscriptions.
int ControlI::subscriptions(std::string objectName, const Ice::Current&)
{
    const auto object = rimeObject(QString::fromStdString(objectName));
    if (!object)
        fail("no published object \"" + objectName + "\" emits signals");
    return object->subscriptionCount();
}

StandinControl::SubscriptionCounts ControlI::subscribedObjects(const Ice::Current&)
{
    StandinControl::SubscriptionCounts counts;
    for (const QString& name : rimeObjectNames()) {
        // An object may go away between the listing of the names and this lookup; it then counts
        // as 0 and is left out, like one without subscriptions.
        const auto object = rimeObject(name);
        const int count = object ? object->subscriptionCount() : 0;
        if (count > 0)
            counts.push_back({name.toStdString(), count});
    }
    return counts;
}

namespace {

// The layout instance held by one encapsulation; invalid when the bytes are no such value.
template<class T>
QVariant decodedLayout(const QByteArray& bytes, const std::shared_ptr<Ice::Communicator>& communicator)
{
    const auto* begin = reinterpret_cast<const Ice::Byte*>(bytes.constData());
    std::shared_ptr<T> layout;
    try {
        Ice::InputStream in(communicator, std::make_pair(begin, begin + bytes.size()));
        in.startEncapsulation();
        in.read(layout);
        // Class instances can travel apart from the references to them, so `layout` may be set
        // only once the pending values are read; testing it earlier could take a good value for
        // null.
        in.readPendingValues();
        in.endEncapsulation();
    } catch (const Ice::Exception&) {
        // Malformed bytes become an invalid QVariant, which makes pushSignal try the next overload
        // instead of ending the request.
        return QVariant();
    }
    return layout ? QVariant::fromValue(layout) : QVariant();
}

// `value` as an argument of type `type`: itself when the types match; an integer also
// stands for an enumeration, and a byte array holding one encapsulation for an entity or
// wire layout (neither has a QDataStream form). Invalid when it does not fit.
QVariant asParameter(const QVariant& value, int type, const std::shared_ptr<Ice::Communicator>& communicator)
{
    // Tested first, so a signal that really takes a QByteArray gets the bytes as they are.
    if (value.userType() == type)
        return value;
    if (value.userType() == QMetaType::QByteArray) {
        if (type == qMetaTypeId<std::shared_ptr<Qsm::EntityLayout>>())
            return decodedLayout<Qsm::EntityLayout>(value.toByteArray(), communicator);
        if (type == qMetaTypeId<std::shared_ptr<Qsm::WireLayout>>())
            return decodedLayout<Qsm::WireLayout>(value.toByteArray(), communicator);
        return QVariant();
    }
    const bool integer = value.userType() == QMetaType::Int || value.userType() == QMetaType::LongLong;
    // The flags can be asked only of a registered type, hence UnknownType is ruled out before
    // them.
    if (!integer || type == QMetaType::UnknownType || !(QMetaType::typeFlags(type) & QMetaType::IsEnumeration))
        return QVariant();
    QVariant result(type, nullptr);
    const qlonglong number = value.toLongLong();
    void* data = result.data();
    // The number is written straight into the variant's storage, so the write must have the
    // enumeration's own width: a LongLong 2 for a 4-byte enumeration is stored as a qint32 2, and
    // the variant keeps the enumeration's type.
    switch (QMetaType::sizeOf(type)) {
    case 1:
        *static_cast<qint8*>(data) = static_cast<qint8>(number);
        break;
    case 2:
        *static_cast<qint16*>(data) = static_cast<qint16>(number);
        break;
    case 4:
        *static_cast<qint32*>(data) = static_cast<qint32>(number);
        break;
    case 8:
        *static_cast<qint64*>(data) = number;
        break;
    default:
        return QVariant();
    }
    return result;
}

} // namespace

void ControlI::pushSignal(std::string objectName, std::string signalName, Ice::ByteSeq args, const Ice::Current& current)
{
    const auto object = rimeObject(QString::fromStdString(objectName));
    if (!object)
        fail("no published object \"" + objectName + "\" emits signals");

    QList<QVariant> values;
    {
        const QByteArray bytes(reinterpret_cast<const char*>(args.data()), int(args.size()));
        QDataStream in(bytes);
        // The sender has to write at this same version, since the encoding of values can differ
        // between stream versions.
        in.setVersion(12);
        qint32 count = 0;
        in >> count;
        // Ten is the most arguments QMetaMethod::invoke() takes and the size of the arrays below.
        // The bound also keeps a count read from malformed bytes from driving the loop.
        if (count < 0 || count > 10)
            fail("a signal carries 0 to 10 arguments");
        for (qint32 i = 0; i < count; ++i) {
            QVariant value;
            in >> value;
            values << value;
        }
        // One test after the loop is enough, as a failed read leaves the stream's status set.
        // Left-over bytes are refused too: a count of 1 followed by two values fails on atEnd().
        if (in.status() != QDataStream::Ok || !in.atEnd())
            fail("the arguments do not decode as a QDataStream of QVariants");
    }

    const QMetaObject* meta = object->metaObject();
    // The count includes inherited methods, so signals of base classes are found. The first signal
    // in index order whose name, argument count and types all fit is emitted; later overloads are
    // not tried.
    for (int index = 0; index < meta->methodCount(); ++index) {
        const QMetaMethod method = meta->method(index);
        if (method.methodType() != QMetaMethod::Signal || method.name() != QByteArray::fromStdString(signalName)
            || method.parameterCount() != values.size())
            continue;
        QGenericArgument arguments[10];
        // A QGenericArgument holds only a pointer to its data, so the converted values must stay
        // in this array until invoke() returns.
        QVariant typed[10];
        bool typesMatch = true;
        for (int i = 0; i < values.size(); ++i) {
            typed[i] = asParameter(values[i], method.parameterType(i), current.adapter->getCommunicator());
            if (!typed[i].isValid()) {
                typesMatch = false;
                break;
            }
            arguments[i] = QGenericArgument(method.parameterTypes().at(i).constData(), typed[i].constData());
        }
        if (!typesMatch)
            continue;
        // The signal is emitted in this dispatch thread, before the request returns. Places past
        // values.size() stay empty, which invoke() takes as the end of the list.
        if (!method.invoke(object.get(), Qt::DirectConnection, arguments[0], arguments[1], arguments[2], arguments[3],
                           arguments[4], arguments[5], arguments[6], arguments[7], arguments[8], arguments[9]))
            fail("emitting " + signalName + " failed");
        return;
    }
    fail("\"" + objectName + "\" has no signal " + signalName + " taking those argument types");
}

void ControlI::addNode(std::string name, int cpus, long long memoryMiB, const Ice::Current&)
{
    // An empty string means success; other text is the reason, passed on to the caller.
    const QString error = addPlatformNode(QString::fromStdString(name), Qsm::Resource{cpus, memoryMiB});
    if (!error.isEmpty())
        fail(error.toStdString());
}

void ControlI::removeNode(std::string name, const Ice::Current&)
{
    const QString error = removePlatformNode(QString::fromStdString(name));
    if (!error.isEmpty())
        fail(error.toStdString());
}

void ControlI::setRemoteDisplay(long long entityId, StandinControl::RemoteDisplay display, const Ice::Current&)
{
    // Tested on the plain number, before the cast below turns it into the enumeration.
    if (display.type != int(Qsm::RemoteDisplayType::SPICE) && display.type != int(Qsm::RemoteDisplayType::WMKS))
        fail("a display's type is 1 (SPICE) or 2 (WMKS)");
    if (display.host.empty() || display.port <= 0 || display.port > 65535)
        fail("a display has a host and a port from 1 to 65535");
    Qsm::RemoteDisplayInfo info;
    info.host = QString::fromStdString(display.host);
    info.port = display.port;
    info.type = Qsm::RemoteDisplayType(display.type);
    info.password = QString::fromStdString(display.password);
    info.secure = display.secure;
    info.ca = QString::fromStdString(display.ca);
    info.certSubject = QString::fromStdString(display.certSubject);
    // The entity is looked up only here, so a bad display is reported ahead of an unknown entity
    // id.
    if (!setEntityRemoteDisplay(entityId, info))
        fail("no live entity " + std::to_string(entityId));
}

namespace {

// Null while there is no master instance; the two callers then answer with a fixed number instead
// of failing.
std::shared_ptr<Strovex::LoginGate> loginGate()
{
    const auto master = Strovex::MasterI::instance();
    return master ? master->loginGate() : nullptr;
}

} // namespace

long long ControlI::loginChecksStarted(const Ice::Current&)
{
    const auto gate = loginGate();
    return gate ? static_cast<long long>(gate->checksStarted()) : 0;
}

// Without a gate this answers -1, where loginChecksStarted() answers 0.
long long ControlI::loginChecksAhead(std::string account, const Ice::Current&)
{
    const auto gate = loginGate();
    return gate ? gate->checksAheadOfLastPass(account) : -1;
}

} // namespace Standin
