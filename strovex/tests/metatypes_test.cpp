// The framework's types in Qt's meta-type system: names, queued signals, data streams.

#include "rimefold/handoff.h"
#include "strovex/slice/strovexmetatypes.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QObject>
#include <QTest>
#include <QThread>
#include <QVariant>

#include <atomic>

namespace {

class AclSender : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void aclReady(Strovex::AccessControlList acl);
};

Strovex::AccessControlList sampleAcl()
{
    return Strovex::AccessControlList{QStringLiteral("catalogitem.12"), QStringLiteral("group.3"), {1, 5, 1LL << 40}, 2};
}

TEST(FrameworkMetaTypes, NamesAsSignaturesSpellThem)
{
    struct Case
    {
        const char* name;
        int type;
    };
    const Case cases[] = {
        {"Ice::Long", QMetaType::LongLong},
        {"::Strovex::IntList", qMetaTypeId<QList<int>>()},
        {"::Strovex::LongList", qMetaTypeId<QList<qint64>>()},
        {"::Strovex::StringList", qMetaTypeId<QList<QString>>()},
        {"Strovex::AccessControlList", qMetaTypeId<Strovex::AccessControlList>()},
        {"Strovex::ACLList", qMetaTypeId<Strovex::ACLList>()},
        {"::Strovex::SystemInfo", qMetaTypeId<Strovex::SystemInfo>()},
        {"::Strovex::ServiceInfo", qMetaTypeId<Strovex::ServiceInfo>()},
    };
    for (const auto& c : cases) {
        EXPECT_NE(c.type, QMetaType::UnknownType) << c.name;
        EXPECT_EQ(QMetaType::type(c.name), c.type) << c.name;
    }
}

TEST(FrameworkMetaTypes, QueuedSignalDeliversAnEqualAcl)
{
    QThread worker;
    worker.start();
    AclSender sender;
    QObject receiver;
    Strovex::AccessControlList received;
    QThread* where = nullptr;
    // Qt copies the argument inside the emit, in the worker, and posts the copy through its
    // event queue, which ThreadSanitizer cannot see: the emit's end, seen by the slot, orders
    // that copy before the slot reads it.
    std::atomic<bool> emitted{false};
    bool emitSeen = false;
    QObject::connect(&sender, &AclSender::aclReady, &receiver, [&](const Strovex::AccessControlList& acl) {
        emitSeen = QTest::qWaitFor([&] { return emitted.load(std::memory_order_acquire); }, 15000);
        received = acl;
        where = QThread::currentThread();
    });
    sender.moveToThread(&worker);
    Rimefold::invokeQueued(&sender, [&] {
        Q_EMIT sender.aclReady(sampleAcl());
        emitted.store(true, std::memory_order_release);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return where != nullptr; }, 15000));
    EXPECT_TRUE(emitSeen);
    EXPECT_EQ(where, QThread::currentThread());
    EXPECT_EQ(received, sampleAcl());
    worker.quit();
    worker.wait();
}

TEST(FrameworkMetaTypes, AclStreamsMemberByMember)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << sampleAcl();
    }
    QDataStream in(bytes);
    QString target;
    QString subject;
    qint32 count = 0;
    in >> target >> subject >> count;
    EXPECT_EQ(target, "catalogitem.12");
    EXPECT_EQ(subject, "group.3");
    ASSERT_EQ(count, 3);
    qint64 rights[3] = {};
    qint64 hsetid = 0;
    in >> rights[0] >> rights[1] >> rights[2] >> hsetid;
    EXPECT_EQ(rights[2], 1LL << 40);
    EXPECT_EQ(hsetid, 2);
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(in.status(), QDataStream::Ok);

    // A short stream leaves the record as it was.
    Strovex::AccessControlList kept = sampleAcl();
    QDataStream shortIn(bytes.left(10));
    shortIn >> kept;
    EXPECT_NE(shortIn.status(), QDataStream::Ok);
    EXPECT_EQ(kept, sampleAcl());
}

TEST(FrameworkMetaTypes, VariantOfAnAclListSurvivesADataStream)
{
    Strovex::ACLList list{sampleAcl(), Strovex::AccessControlList{"t", "s", {}, 0}};
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << QVariant::fromValue(list);
        ASSERT_EQ(out.status(), QDataStream::Ok);
    }
    QDataStream in(bytes);
    QVariant back;
    in >> back;
    ASSERT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(back.value<Strovex::ACLList>(), list);

    QVariant ints = QVariant::fromValue(Strovex::IntList{1, 2, 3});
    bytes.clear();
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << ints;
    }
    QDataStream in2(bytes);
    in2 >> back;
    EXPECT_EQ(back.value<Strovex::IntList>(), (Strovex::IntList{1, 2, 3}));
}

} // namespace

#include "metatypes_test.moc"
