/*
 * Connects the platform's Slice structures and errors to Qt and to the framework. While the
 * library loads, the constructor of `_register` gives Qt the meta types and stream operators, and
 * gives Rimefold the function that turns platform exceptions into text. The stream operators work
 * in pairs: the writer fixes order and integer widths, and the reader fills a local record that
 * assignIfRead moves into the target only if the stream is still good. Translation loading and
 * grid rounding stand apart from this and need none of it.
 */
#include "common/helpers/qsm.h"
#include "common/helpers/logcategory.h"

#include "common/slice/entities/entityMetaTypes.h"
#include "common/slice/entities/entityinfoMetaTypes.h"
#include "common/slice/node/noderesourceinfoMetaTypes.h"
#include "common/slice/services/typesMetaTypes.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/failuretext.h"
#include "strovex/runtime/instance.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaType>

#include <limits>

namespace Qsm {

void loadTranslation(QString name)
{
    QString directory = QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
    // Only the folder is tested, not the catalogue in it: once "translations" exists beside the
    // program, the system folder is not consulted, even if this catalogue is absent there.
    if (!QFile::exists(directory)) {
        directory = QStringLiteral("/usr/share/quellin/translations");
    }
    auto* instance = Strovex::instance();
    // Called too early, this does nothing but log; the catalogue is not loaded later by itself, so
    // the call has to be repeated.
    if (!instance) {
        qCWarning(appLogCat) << "Translation" << name << "not loaded: the framework is not initialized";
        return;
    }
    instance->loadTranslation(name, directory);
}

int getNearestMultipleOf(int value, int step)
{
    // Must come before the remainder below, since a division by zero is undefined.
    if (step == 0) {
        return 0;
    }
    if (step == -1) {
        return value; // every int is a multiple; the remainder of INT_MIN / -1 overflows
    }
    const int remainder = value % step;
    if (remainder == 0) {
        return value;
    }
    const int below = value - remainder; // between 0 and value: always representable
    // With step 5 the limit is 5 / 2 = 2: value 11 leaves 1 and gives 10, while 12 leaves 2 and
    // goes on to 15.
    if (remainder < step / 2) {
        return below;
    }
    // Added in 64 bits so that the range can be tested before narrowing. For 2147483647 and step
    // 10, `below` is 2147483640 and `away` 2147483650, which no int holds, so `below` is returned.
    const qint64 away = static_cast<qint64>(below) + step;
    if (away > std::numeric_limits<int>::max() || away < std::numeric_limits<int>::min()) {
        return below;
    }
    return static_cast<int>(away);
}

namespace {

// Both registrations are needed: the first makes the type known for queued signals, the second
// lets a QVariant holding it be written to and read from a QDataStream. Qt finds the type by the
// text of `name`, so its spelling, a leading "::" included, is part of the contract.
template<class T>
void registerStreamable(const char* name)
{
    qRegisterMetaType<T>(name);
    qRegisterMetaTypeStreamOperators<T>(name);
}

// Assigns `read` to `target` only when the stream delivered all of it.
template<class T>
QDataStream& assignIfRead(QDataStream& stream, T& target, T&& read)
{
    // QDataStream keeps its first error until it is reset, so one test after the last field covers
    // the whole record. A stream that had already failed before the record leaves the target alone
    // too.
    if (stream.status() == QDataStream::Ok) {
        target = std::move(read);
    }
    return stream;
}

// The reason the platform's errors carry, as the master wrote it for the user; an
// EntityError's details after it.
std::optional<QString> platformReason(const std::exception& error)
{
    // Tested first because only this branch adds details; behind another type that the error also
    // matched, they would be lost. With reason "Busy" and details "node 2" the text is "Busy (node
    // 2)"; if either is empty, the other stands alone without brackets.
    if (const auto* entity = dynamic_cast<const Qsm::EntityError*>(&error))
        return entity->details.isEmpty() || entity->reason.isEmpty()
            ? entity->reason + entity->details
            : QStringLiteral("%1 (%2)").arg(entity->reason, entity->details);
    if (const auto* platform = dynamic_cast<const Qsm::QsmError*>(&error))
        return platform->reason;
    if (const auto* save = dynamic_cast<const Qsm::SaveError*>(&error))
        return save->reason;
    if (const auto* locked = dynamic_cast<const Qsm::EntryLockedError*>(&error))
        return locked->reason;
    if (const auto* linked = dynamic_cast<const Qsm::LinkedDomainError*>(&error))
        return linked->reason;
    // No value means that the exception is none of these types, which differs from a known error
    // whose reason is empty.
    return std::nullopt;
}

} // namespace

RegisterMetaTypes::RegisterMetaTypes()
{
    // Runs before main() through `_register`, so nothing in this constructor may rely on a
    // QCoreApplication.
    Rimefold::addReasonReader(&platformReason);
    registerStreamable<Qsm::Plug>("Qsm::Plug");
    registerStreamable<Qsm::PlugMap>("::Qsm::PlugMap");
    registerStreamable<QsmNode::ResourceInfo>("QsmNode::ResourceInfo");
    registerStreamable<Qsm::EntityInfoData>("::Qsm::EntityInfoData");
    registerStreamable<Qsm::Snapshot>("::Qsm::Snapshot");
    registerStreamable<Qsm::MemoryDumpInfo>("::Qsm::MemoryDumpInfo");
    registerStreamable<Qsm::PcapInfo>("::Qsm::PcapInfo");
    registerStreamable<Qsm::DisplayRecordInfo>("::Qsm::DisplayRecordInfo");
}

RegisterMetaTypes _register;

} // namespace Qsm

using Qsm::assignIfRead;

// The id is widened to 64 bits so that its size on the stream does not depend on the member's
// type. The reader has to take the same width.
QDataStream& operator<<(QDataStream& stream, const Qsm::Plug& value)
{
    return stream << static_cast<qint64>(value.id) << value.name << value.used;
}

QDataStream& operator>>(QDataStream& stream, Qsm::Plug& value)
{
    // Extraction goes into a local record because a stream can fail halfway; reading straight into
    // `value` would leave it half changed.
    Qsm::Plug read{};
    qint64 id = 0;
    stream >> id >> read.name >> read.used;
    read.id = id;
    return assignIfRead(stream, value, std::move(read));
}

QDataStream& operator<<(QDataStream& stream, const QsmNode::ResourceInfo& value)
{
    // Four 64-bit numbers, then one of 32 bits, then the map. Changing a cast or the order here
    // needs the same change in the reader, and records written before no longer fit.
    return stream << static_cast<qint64>(value.currentResources.cpu)
                  << static_cast<qint64>(value.currentResources.memory) << static_cast<qint64>(value.maxResources.cpu)
                  << static_cast<qint64>(value.maxResources.memory) << static_cast<qint32>(value.definedEntities)
                  << value.netcards;
}

QDataStream& operator>>(QDataStream& stream, QsmNode::ResourceInfo& value)
{
    // These locals repeat the writer's widths exactly. One of another size would shift all that
    // follows, without the stream necessarily reporting an error.
    qint64 currentCpu = 0;
    qint64 currentMemory = 0;
    qint64 maxCpu = 0;
    qint64 maxMemory = 0;
    qint32 definedEntities = 0;
    QsmNode::ResourceInfo read{};
    stream >> currentCpu >> currentMemory >> maxCpu >> maxMemory >> definedEntities >> read.netcards;
    read.currentResources.cpu = currentCpu;
    read.currentResources.memory = currentMemory;
    read.maxResources.cpu = maxCpu;
    read.maxResources.memory = maxMemory;
    read.definedEntities = definedEntities;
    return assignIfRead(stream, value, std::move(read));
}

QDataStream& operator<<(QDataStream& stream, const Qsm::EntityInfoData& value)
{
    // Nothing is cast here: each member goes out in its own type, so a changed member type also
    // changes the stream format.
    return stream << value.shortName << value.longName << value.type << value.subType;
}

QDataStream& operator>>(QDataStream& stream, Qsm::EntityInfoData& value)
{
    Qsm::EntityInfoData read{};
    stream >> read.shortName >> read.longName >> read.type >> read.subType;
    return assignIfRead(stream, value, std::move(read));
}

// The maps do not travel: a reader keeps its own.
QDataStream& operator<<(QDataStream& stream, const Qsm::Snapshot& value)
{
    return stream << value.creationDate << value.description << value.name << value.parentName;
}

QDataStream& operator>>(QDataStream& stream, Qsm::Snapshot& value)
{
    // Starts as a copy of the target, not blank, because the whole record is assigned at the end:
    // a blank one would wipe the maps that are not on the stream.
    Qsm::Snapshot read = value;
    stream >> read.creationDate >> read.description >> read.name >> read.parentName;
    return assignIfRead(stream, value, std::move(read));
}

// The finished flag does not travel: a reader keeps its own.
QDataStream& operator<<(QDataStream& stream, const Qsm::MemoryDumpInfo& value)
{
    return stream << value.fileName << value.name << static_cast<qint64>(value.date) << static_cast<qint64>(value.size);
}

QDataStream& operator>>(QDataStream& stream, Qsm::MemoryDumpInfo& value)
{
    // A copy again, so that the finished flag survives the assignment; `date` and `size` pass
    // through 64-bit locals to match the writer.
    Qsm::MemoryDumpInfo read = value;
    qint64 date = 0;
    qint64 size = 0;
    stream >> read.fileName >> read.name >> date >> size;
    read.date = date;
    read.size = size;
    return assignIfRead(stream, value, std::move(read));
}

QDataStream& operator<<(QDataStream& stream, const Qsm::PcapInfo& value)
{
    // The interface and the three packet and time numbers take 32 bits each, the size and both
    // times 64.
    return stream << value.path << static_cast<qint32>(value.interface) << static_cast<qint32>(value.timeLimit)
                  << static_cast<qint32>(value.packetLimit) << static_cast<qint32>(value.packetNumber)
                  << static_cast<qint64>(value.size) << static_cast<qint64>(value.startDateTime)
                  << static_cast<qint64>(value.endDateTime) << value.filters;
}

QDataStream& operator>>(QDataStream& stream, Qsm::PcapInfo& value)
{
    // May start blank, unlike a Snapshot or MemoryDumpInfo, since every member is on the stream. A
    // member added to the structure but not to both operators would be reset by each read.
    Qsm::PcapInfo read{};
    qint32 interfaceId = 0;
    qint32 timeLimit = 0;
    qint32 packetLimit = 0;
    qint32 packetNumber = 0;
    qint64 size = 0;
    qint64 start = 0;
    qint64 end = 0;
    stream >> read.path >> interfaceId >> timeLimit >> packetLimit >> packetNumber >> size >> start >> end
        >> read.filters;
    read.interface = interfaceId;
    read.timeLimit = timeLimit;
    read.packetLimit = packetLimit;
    read.packetNumber = packetNumber;
    read.size = size;
    read.startDateTime = start;
    read.endDateTime = end;
    return assignIfRead(stream, value, std::move(read));
}

QDataStream& operator<<(QDataStream& stream, const Qsm::DisplayRecordInfo& value)
{
    // Here too all members travel, with `flag` last and in its own type.
    return stream << value.name << static_cast<qint64>(value.startDate) << static_cast<qint64>(value.endDate)
                  << static_cast<qint64>(value.size) << value.flag;
}

QDataStream& operator>>(QDataStream& stream, Qsm::DisplayRecordInfo& value)
{
    // Blank for the same reason as PcapInfo: no member has to be kept from the target.
    Qsm::DisplayRecordInfo read{};
    qint64 start = 0;
    qint64 end = 0;
    qint64 size = 0;
    stream >> read.name >> start >> end >> size >> read.flag;
    read.startDate = start;
    read.endDate = end;
    read.size = size;
    return assignIfRead(stream, value, std::move(read));
}
