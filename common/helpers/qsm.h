#pragma once
// Small shared services of the platform: translation loading, grid rounding, and the
// Qt meta types and data-stream operators of the Slice structures that travel in
// queued signals and QVariants.

#include "qsmcommon/qsmcommon_export.h"

#include <QDataStream>
#include <QString>

namespace Qsm {
struct Plug;
struct EntityInfoData;
struct Snapshot;
struct MemoryDumpInfo;
struct PcapInfo;
struct DisplayRecordInfo;
} // namespace Qsm

namespace QsmNode {
struct ResourceInfo;
}

namespace Qsm {

// Installs the translation catalogue `name` (the framework appends the language) from
// "translations" beside the program when that exists, else from
// "/usr/share/quellin/translations". A missing catalogue is not an error. Main thread,
// once the framework instance exists.
QSMCOMMON_EXPORT void loadTranslation(QString name);

// `value` rounded to a multiple of `step`: a remainder of at least step / 2 (truncated)
// rounds away from the multiple below, a smaller one toward it; 0 for a zero step. When
// rounding away would leave the int range, the other multiple is returned. Pure.
QSMCOMMON_EXPORT int getNearestMultipleOf(int value, int step);

// Registers the types below with Qt, with their stream operators. The library holds one
// static instance, `_register`, so every program that links it has them before main().
class RegisterMetaTypes
{
public:
    RegisterMetaTypes();
};

extern RegisterMetaTypes _register;

} // namespace Qsm

// Data-stream operators, with the stream's version and byte order. Each writes the
// members below, in this order; a reader assigns them only when the whole record was read
// without error, so a short or corrupt stream leaves the target as it was (the stream's
// status says so). Members that are not written are not read: the target keeps them.
//   Plug: id, name, used.
//   ResourceInfo: current cpu and memory, maximum cpu and memory, defined entities, the
//     hybrid network card map (QHash).
//   EntityInfoData: short name, long name, type, subtype.
//   Snapshot: creation date, description, name, parent's name (not its two maps).
//   MemoryDumpInfo: file name, name, date, size (not finished).
//   PcapInfo, DisplayRecordInfo: all members in declaration order.
QSMCOMMON_EXPORT QDataStream& operator<<(QDataStream& stream, const Qsm::Plug& value);
QSMCOMMON_EXPORT QDataStream& operator>>(QDataStream& stream, Qsm::Plug& value);
QSMCOMMON_EXPORT QDataStream& operator<<(QDataStream& stream, const QsmNode::ResourceInfo& value);
QSMCOMMON_EXPORT QDataStream& operator>>(QDataStream& stream, QsmNode::ResourceInfo& value);
QSMCOMMON_EXPORT QDataStream& operator<<(QDataStream& stream, const Qsm::EntityInfoData& value);
QSMCOMMON_EXPORT QDataStream& operator>>(QDataStream& stream, Qsm::EntityInfoData& value);
QSMCOMMON_EXPORT QDataStream& operator<<(QDataStream& stream, const Qsm::Snapshot& value);
QSMCOMMON_EXPORT QDataStream& operator>>(QDataStream& stream, Qsm::Snapshot& value);
QSMCOMMON_EXPORT QDataStream& operator<<(QDataStream& stream, const Qsm::MemoryDumpInfo& value);
QSMCOMMON_EXPORT QDataStream& operator>>(QDataStream& stream, Qsm::MemoryDumpInfo& value);
QSMCOMMON_EXPORT QDataStream& operator<<(QDataStream& stream, const Qsm::PcapInfo& value);
QSMCOMMON_EXPORT QDataStream& operator>>(QDataStream& stream, Qsm::PcapInfo& value);
QSMCOMMON_EXPORT QDataStream& operator<<(QDataStream& stream, const Qsm::DisplayRecordInfo& value);
QSMCOMMON_EXPORT QDataStream& operator>>(QDataStream& stream, Qsm::DisplayRecordInfo& value);
