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
    return {{1, Qsm::Plug{1, QStringLiteral("a"), false}}, {-7, Qsm::Plug{-7, QStringLiteral("b"), true}}};
}

QsmNode::ResourceInfo resourceInfo()
{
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
    s.properties = {{QStringLiteral("disk"), QStringLiteral("vda")}};
    s.extraProperties = {{QStringLiteral("state"), QStringLiteral("running")}};
    return s;
}

Qsm::MemoryDumpInfo memoryDump()
{
    return Qsm::MemoryDumpInfo{QStringLiteral("dump.core"), QStringLiteral("before update"), 1700000000000LL, 1LL << 33,
                               true};
}

Qsm::PcapInfo pcap()
{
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
TypeCase typeCase(const char* name, T (*make)())
{
    return TypeCase{name, [make] { return QVariant::fromValue(make()); },
                    [](const QVariant& a, const QVariant& b) { return a.value<T>() == b.value<T>(); }};
}

class RegisteredTypes : public ::testing::TestWithParam<TypeCase>
{};

TEST_P(RegisteredTypes, SurviveADataStreamInsideAVariant)
{
    const QVariant original = GetParam().sample();
    EXPECT_EQ(QMetaType::type(GetParam().name), original.userType()) << GetParam().name;

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << original;
        ASSERT_EQ(out.status(), QDataStream::Ok);
    }
    QDataStream in(bytes);
    QVariant back;
    in >> back;
    ASSERT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(back.userType(), original.userType());
    EXPECT_TRUE(GetParam().same(back, original));
}

INSTANTIATE_TEST_SUITE_P(
    All, RegisteredTypes,
    ::testing::Values(typeCase("Qsm::Plug", &plug), typeCase("::Qsm::PlugMap", &plugMap),
                      typeCase("QsmNode::ResourceInfo", &resourceInfo), typeCase("::Qsm::EntityInfoData", &entityInfo),
                      typeCase("::Qsm::Snapshot", &snapshot), typeCase("::Qsm::MemoryDumpInfo", &memoryDump),
                      typeCase("::Qsm::PcapInfo", &pcap), typeCase("::Qsm::DisplayRecordInfo", &displayRecord)),
    [](const ::testing::TestParamInfo<TypeCase>& info) {
        std::string n = info.param.name;
        n.erase(std::remove_if(n.begin(), n.end(), [](char c) { return c == ':'; }), n.end());
        return n;
    });

template<class T>
QByteArray written(const T& value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << value;
    return bytes;
}

TEST(StreamLayout, SnapshotPutsCreationDateDescriptionNameParentThenItsMaps)
{
    const QByteArray bytes = written(snapshot());
    QDataStream in(bytes);
    QString first, second, third, fourth;
    QMap<QString, QString> properties, extra;
    in >> first >> second >> third >> fourth >> properties >> extra;
    ASSERT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(QStringList({first, second, third, fourth}), QStringList({"B", "C", "A", "D"}));
    EXPECT_EQ(properties, snapshot().properties);
    EXPECT_EQ(extra, snapshot().extraProperties);
    EXPECT_TRUE(in.atEnd());
}

TEST(StreamLayout, ResourceInfoPutsCurrentThenMaximumThenCountThenMap)
{
    const QByteArray bytes = written(resourceInfo());
    QDataStream in(bytes);
    qint64 a = 0, b = 0, c = 0, d = 0;
    qint32 count = 0;
    QHash<QString, QString> map;
    in >> a >> b >> c >> d >> count >> map;
    ASSERT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(QList<qint64>({a, b, c, d}), QList<qint64>({2, 4096, 8, 16384}));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(map, resourceInfo().netcards);
    EXPECT_TRUE(in.atEnd());
}

TEST(StreamLayout, MemoryDumpKeepsItsFinishedFlag)
{
    Qsm::MemoryDumpInfo back;
    QByteArray bytes = written(memoryDump());
    QDataStream in(bytes);
    in >> back;
    ASSERT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(back, memoryDump());
    EXPECT_TRUE(back.finished);
}

// A stream that ends early leaves the target as it was.
template<class T>
void expectShortStreamChangesNothing(const T& value, const T& target)
{
    const QByteArray bytes = written(value);
    for (int cut = 0; cut < bytes.size(); ++cut) {
        T read = target;
        QDataStream in(bytes.left(cut));
        in >> read;
        EXPECT_NE(in.status(), QDataStream::Ok) << "cut at " << cut;
        EXPECT_TRUE(read == target) << "cut at " << cut;
    }
}

TEST(StreamFailure, AShortStreamOverwritesNothing)
{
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
