// Qt meta types and data-stream operators of the Slice structures that travel in
// queued signals and QVariants.

#include "common/helpers/qsm.h"

#include "common/slice/entities/entityMetaTypes.h"
#include "common/slice/entities/entityinfoMetaTypes.h"
#include "common/slice/node/noderesourceinfoMetaTypes.h"
#include "common/slice/services/typesMetaTypes.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>
#include <QMetaType>
#include <QVariant>

#include <algorithm>
#include <functional>

namespace {

Qsm::Plug plug() { return Qsm::Plug{42, QStringLiteral("eth0"), true}; }

Qsm::PlugMap plugMap()
{
    // The negative key shows that signs survive the stream.
    return {{1, Qsm::Plug{1, QStringLiteral("a"), false}}, {-7, Qsm::Plug{-7, QStringLiteral("b"), true}}};
}

QsmNode::ResourceInfo resourceInfo()
{
    // All numbers differ, so fields written in the wrong order are noticed. The layout test below
    // relies on these values.
    QsmNode::ResourceInfo info;
    info.maxResources = Qsm::Resource{8, 16384};
    info.currentResources = Qsm::Resource{2, 4096};
    info.netcards = {{QStringLiteral("plug0"), QStringLiteral("eno1")}};
    info.definedEntities = 3;
    return info;
}

Qsm::EntityInfoData entityInfo()
{
    return Qsm::EntityInfoData{QStringLiteral("vm1"), QStringLiteral("Virtual machine 1"), QStringLiteral("domain"),
                               QStringLiteral("qemu")};
}

Qsm::Snapshot snapshot()
{
    Qsm::Snapshot s;
    s.name = QStringLiteral("A");
    s.creationDate = QStringLiteral("B");
    s.description = QStringLiteral("C");
    s.parentName = QStringLiteral("D");
    // Both maps are filled so that the stream tests can tell whether they are written.
    s.properties = {{QStringLiteral("disk"), QStringLiteral("vda")}};
    s.extraProperties = {{QStringLiteral("state"), QStringLiteral("running")}};
    return s;
}

Qsm::MemoryDumpInfo memoryDump()
{
    // Date and size exceed 32 bits, so a narrowed field would come back changed. The flag is true,
    // unlike in a default value, which shows whether the stream carries it.
    return Qsm::MemoryDumpInfo{QStringLiteral("dump.core"), QStringLiteral("before update"), 1700000000000LL, 1LL << 33,
                               true};
}

Qsm::PcapInfo pcap()
{
    // Numbers beyond 32 bits and a negative one reveal a field that is streamed too narrow or
    // without its sign.
    return Qsm::PcapInfo{QStringLiteral("/var/captures/1.pcap"), 3, 60, 1000, 17, 1LL << 40, 1700000000000LL, -1,
                         QStringLiteral("tcp port 22")};
}

Qsm::DisplayRecordInfo displayRecord()
{
    return Qsm::DisplayRecordInfo{QStringLiteral("rec"), 1700000000000LL, 1700000060000LL, 123456789, true};
}

// One registered type: its name, a sample value, and an equality on variants.
struct TypeCase
{
    const char* name;
    std::function<QVariant()> sample;
    std::function<bool(const QVariant&, const QVariant&)> same;
};

template<class T>
TypeCase typeCase(const char* name, T (*make)(), bool (*same)(const T&, const T&) = nullptr)
{
    // The lambdas capture the function pointers by value, so the case stays usable after this
    // call. Without a `same` function the type's own operator== compares all it covers.
    return TypeCase{name, [make] { return QVariant::fromValue(make()); },
                    [same](const QVariant& a, const QVariant& b) {
                        return same ? same(a.value<T>(), b.value<T>()) : a.value<T>() == b.value<T>();
                    }};
}

// What the stream carries of a snapshot and of a memory dump.
bool sameTexts(const Qsm::Snapshot& a, const Qsm::Snapshot& b)
{
    return a.name == b.name && a.creationDate == b.creationDate && a.description == b.description
        && a.parentName == b.parentName;
}

bool sameDump(const Qsm::MemoryDumpInfo& a, const Qsm::MemoryDumpInfo& b)
{
    return a.fileName == b.fileName && a.name == b.name && a.date == b.date && a.size == b.size;
}

class RegisteredTypes : public ::testing::TestWithParam<TypeCase>
{};

TEST_P(RegisteredTypes, SurviveADataStreamInsideAVariant)
{
    const QVariant original = GetParam().sample();
    // The lookup goes by text, and a name that is not registered gives 0, which no sample's type
    // equals.
    EXPECT_EQ(QMetaType::type(GetParam().name), original.userType()) << GetParam().name;

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // For a custom type QVariant writes the type's name and then the value through the
        // registered stream operators. Reading back needs both: the name to find the type, the
        // operators to fill it.
        out << original;
        ASSERT_EQ(out.status(), QDataStream::Ok);
    }
    QDataStream in(bytes);
    QVariant back;
    in >> back;
    ASSERT_EQ(in.status(), QDataStream::Ok);
    // The reader must consume exactly what the writer produced; inside a longer stream, leftover
    // bytes would shift whatever follows.
    EXPECT_TRUE(in.atEnd());
    // Compared separately because value<T>() yields a default value for a variant of an unrelated
    // type.
    EXPECT_EQ(back.userType(), original.userType());
    EXPECT_TRUE(GetParam().same(back, original));
}

INSTANTIATE_TEST_SUITE_P(All, RegisteredTypes,
                         ::testing::Values(typeCase("Qsm::Plug", &plug), typeCase("::Qsm::PlugMap", &plugMap),
                                           typeCase("QsmNode::ResourceInfo", &resourceInfo),
                                           typeCase("::Qsm::EntityInfoData", &entityInfo),
                                           typeCase("::Qsm::Snapshot", &snapshot, &sameTexts),
                                           typeCase("::Qsm::MemoryDumpInfo", &memoryDump, &sameDump),
                                           typeCase("::Qsm::PcapInfo", &pcap),
                                           typeCase("::Qsm::DisplayRecordInfo", &displayRecord)),
                         [](const ::testing::TestParamInfo<TypeCase>& info) {
                             std::string n = info.param.name;
                             // Test names may not contain colons: "::Qsm::PlugMap" becomes
                             // "QsmPlugMap".
                             n.erase(std::remove_if(n.begin(), n.end(), [](char c) { return c == ':'; }), n.end());
                             return n;
                         });

template<class T>
QByteArray written(const T& value)
{
    // The bare output of the type's own operator, without the type header that a QVariant would
    // put in front.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << value;
    return bytes;
}

TEST(StreamLayout, ResourceInfoPutsCurrentThenMaximumThenCountThenMap)
{
    const QByteArray bytes = written(resourceInfo());
    QDataStream in(bytes);
    // The widths are part of the layout: four 64-bit numbers and a 32-bit count, 36 bytes in all,
    // come before the map.
    qint64 a = 0, b = 0, c = 0, d = 0;
    qint32 count = 0;
    QHash<QString, QString> map;
    in >> a >> b >> c >> d >> count >> map;
    ASSERT_EQ(in.status(), QDataStream::Ok);
    // The current pair, 2 and 4096, comes first in the stream, although the sample sets the
    // maximum pair first.
    EXPECT_EQ(QList<qint64>({a, b, c, d}), QList<qint64>({2, 4096, 8, 16384}));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(map, resourceInfo().netcards);
    EXPECT_TRUE(in.atEnd());
}

// The forms a peer writes, built here from the plain fields: a snapshot's four texts
// (creation date, description, name, parent's name) without its maps, a memory dump's
// file name, name, date and size without its finished flag.
QByteArray snapshotForm(const QString& date, const QString& description, const QString& name, const QString& parent)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Uses only Qt's operators for QString, so the expected bytes do not depend on the operator
    // being tested.
    out << date << description << name << parent;
    return bytes;
}

QByteArray memoryDumpForm(const QString& fileName, const QString& name, qint64 date, qint64 size)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Date and size are qint64 parameters, which fixes them at eight bytes each in the stream.
    out << fileName << name << date << size;
    return bytes;
}

// Reads all of `bytes` into `target`, which must then be the whole stream's value.
template<class T>
void readWhole(const QByteArray& bytes, T& target)
{
    QDataStream in(bytes);
    in >> target;
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(in.atEnd()) << "the reader stopped short of the stream's end";
}

struct FormCase
{
    const char* name;
    // Holds a complete test body; the parameterised test just calls it and takes its name from the
    // case.
    std::function<void()> check;
};

// Found by GoogleTest through the argument's type. Without it the struct would be printed as raw
// bytes, which say nothing about the case.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class StreamForm : public ::testing::TestWithParam<FormCase>
{};

TEST_P(StreamForm, IsThePeersForm) { GetParam().check(); }

INSTANTIATE_TEST_SUITE_P(
    SnapshotAndMemoryDump, StreamForm,
    ::testing::Values(
        FormCase{"SnapshotIsReadFromItsFourTexts",
                 [] {
                     Qsm::Snapshot read;
                     // The arguments follow the order of the stream, not that of the structure:
                     // "B" is the date, "C" the description, "A" the name and "D" the parent's
                     // name.
                     readWhole(snapshotForm("B", "C", "A", "D"), read);
                     EXPECT_EQ(QStringList({read.name, read.creationDate, read.description, read.parentName}),
                               QStringList({"A", "B", "C", "D"}));
                     EXPECT_TRUE(read.properties.isEmpty());
                     EXPECT_TRUE(read.extraProperties.isEmpty());
                 }},
        FormCase{"SnapshotWritesItsFourTextsOnly",
                 [] {
                     const QByteArray bytes = written(snapshot());
                     // Each one-letter QString takes four bytes of length and two for its UTF-16
                     // unit, so four texts make 4 * 6 = 24. The sample's filled maps add nothing.
                     EXPECT_EQ(bytes.size(), 24);
                     // Compared as hex text so that a failure prints readable bytes.
                     EXPECT_EQ(bytes.toHex().toStdString(), snapshotForm("B", "C", "A", "D").toHex().toStdString());
                 }},
        FormCase{"SnapshotReadLeavesItsMapsAsTheyWere",
                 [] {
                     // Starts from a filled value: a reader that assigned a freshly built snapshot
                     // would clear the two maps.
                     Qsm::Snapshot read = snapshot();
                     readWhole(snapshotForm("5", "new", "N", "P"), read);
                     EXPECT_EQ(QStringList({read.name, read.creationDate, read.description, read.parentName}),
                               QStringList({"N", "5", "new", "P"}));
                     EXPECT_EQ(read.properties, snapshot().properties);
                     EXPECT_EQ(read.extraProperties, snapshot().extraProperties);
                 }},
        FormCase{"MemoryDumpIsReadFromItsFourMembers",
                 [] {
                     Qsm::MemoryDumpInfo read;
                     readWhole(memoryDumpForm("dump.core", "before update", 1700000000000LL, 1LL << 33), read);
                     EXPECT_EQ(read.fileName, QStringLiteral("dump.core"));
                     EXPECT_EQ(read.name, QStringLiteral("before update"));
                     EXPECT_EQ(read.date, 1700000000000LL);
                     EXPECT_EQ(read.size, 1LL << 33);
                     // The stream has no such flag, so the default of the new value remains.
                     EXPECT_FALSE(read.finished);
                 }},
        FormCase{"MemoryDumpWritesNoFinishedFlag",
                 [] {
                     const QByteArray expected = memoryDumpForm("dump.core", "before update", 1700000000000LL,
                                                                1LL << 33);
                     const QByteArray bytes = written(memoryDump());
                     // 68 bytes: 4 + 18 for the nine characters of the file name, 4 + 26 for the
                     // thirteen of the name, and 8 each for date and size. A streamed bool would
                     // make it 69.
                     EXPECT_EQ(bytes.size(), expected.size());
                     EXPECT_EQ(bytes.toHex().toStdString(), expected.toHex().toStdString());
                 }},
        FormCase{"MemoryDumpReadLeavesFinishedAsItWas",
                 [] {
                     // Both values are needed: with false alone, a reader that reset the flag
                     // would pass too.
                     for (const bool finished : {true, false}) {
                         Qsm::MemoryDumpInfo read{"old", "old", 1, 2, finished};
                         readWhole(written(memoryDump()), read);
                         EXPECT_EQ(read.finished, finished);
                         EXPECT_EQ(read.fileName, QStringLiteral("dump.core"));
                     }
                     // Written with finished true, read back into a default value: false.
                     Qsm::MemoryDumpInfo fresh;
                     readWhole(written(memoryDump()), fresh);
                     EXPECT_FALSE(fresh.finished);
                     EXPECT_TRUE(sameDump(fresh, memoryDump()));
                 }}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

// A stream that ends early leaves the target as it was.
template<class T>
void expectShortStreamChangesNothing(const T& value, const T& target)
{
    const QByteArray bytes = written(value);
    // Tries each proper prefix, from the empty stream to one byte short, so the cut falls between
    // fields as well as inside them. A reader passes only if it assigns to its target after the
    // whole value has been read.
    for (int cut = 0; cut < bytes.size(); ++cut) {
        // A new copy for each cut, so damage done by one cannot affect the next.
        T read = target;
        // The stream keeps its own shared copy of the array, so the temporary from left() may go.
        QDataStream in(bytes.left(cut));
        in >> read;
        EXPECT_NE(in.status(), QDataStream::Ok) << "cut at " << cut;
        EXPECT_TRUE(read == target) << "cut at " << cut;
    }
}

TEST(StreamFailure, AShortStreamOverwritesNothing)
{
    // In these calls each field of the target differs from the sample's, so a single field
    // assigned too early breaks the comparison.
    expectShortStreamChangesNothing(plug(), Qsm::Plug{9, QStringLiteral("keep"), false});
    QsmNode::ResourceInfo keptInfo;
    keptInfo.maxResources = Qsm::Resource{1, 2};
    keptInfo.currentResources = Qsm::Resource{3, 4};
    keptInfo.netcards = {{QStringLiteral("k"), QStringLiteral("v")}};
    keptInfo.definedEntities = 5;
    expectShortStreamChangesNothing(resourceInfo(), keptInfo);
    expectShortStreamChangesNothing(entityInfo(), Qsm::EntityInfoData{"k", "e", "e", "p"});
    Qsm::Snapshot keptSnapshot;
    keptSnapshot.name = QStringLiteral("keep");
    expectShortStreamChangesNothing(snapshot(), keptSnapshot);
    expectShortStreamChangesNothing(memoryDump(), Qsm::MemoryDumpInfo{"k", "k", 1, 2, false});
    expectShortStreamChangesNothing(pcap(), Qsm::PcapInfo{"k", 1, 2, 3, 4, 5, 6, 7, "k"});
    expectShortStreamChangesNothing(displayRecord(), Qsm::DisplayRecordInfo{"k", 1, 2, 3, false});
}

} // namespace
