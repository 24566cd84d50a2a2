// The signatures of the generated Qt classes are wire data: the subscription key of a
// signal and the forward signature of its _forward_ method travel byte for byte.

#include "strovex/slice/StrovexProxies.h"
#include "strovex/tests/slicestubs.h"

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaType>

#include <string>
#include <vector>

namespace {

struct SignalRow
{
    const char* key;
    const char* forward; // the _forward_ method's signature without the prefix
};

struct ClassRow
{
    const char* proxy;
    const QMetaObject* proxyMeta;
    const char* servant;
    const QMetaObject* servantMeta;
    std::vector<SignalRow> signalRows;
};

const SignalRow systemInfo{"systemAndServiceInformationUpdated(Strovex::SystemInfo,Strovex::ServiceInfo)",
                           "systemAndServiceInformationUpdated(QByteArray,QByteArray)"};

SignalRow same(const char* key) { return SignalRow{key, key}; }

const std::vector<ClassRow>& table()
{
    static const std::vector<ClassRow> rows = {
        {"Strovex::ProxyMaster",
         &Strovex::ProxyMaster::staticMetaObject,
         "_Strovex_Master",
         &_Strovex_Master::staticMetaObject,
         {same("nodeAdded(QString)"), same("nodeRemoved(QString)"), systemInfo}},
        {"Strovex::ProxySessionManager",
         &Strovex::ProxySessionManager::staticMetaObject,
         "_Strovex_SessionManager",
         &_Strovex_SessionManager::staticMetaObject,
         {same("sessionCreated(QString)"), same("sessionDestroyed(QString)"), same("userDisconnected(Ice::Long)")}},
        {"Strovex::ProxyUserManager",
         &Strovex::ProxyUserManager::staticMetaObject,
         "_Strovex_UserManager",
         &_Strovex_UserManager::staticMetaObject,
         {same("userChanged(Ice::Long)"), same("userRemoved(Ice::Long)"), same("userAdded(Ice::Long)"),
          same("groupChanged(Ice::Long)"), same("groupRemoved(Ice::Long)"), same("groupAdded(Ice::Long)"),
          same("apiKeyChanged(Ice::Long)"), same("apiKeyRemoved(Ice::Long)"), same("apiKeyAdded(Ice::Long)")}},
        {"Strovex::ProxyNode",
         &Strovex::ProxyNode::staticMetaObject,
         "_Strovex_Node",
         &_Strovex_Node::staticMetaObject,
         {systemInfo}},
        {"Strovex::ProxyNodeInfo",
         &Strovex::ProxyNodeInfo::staticMetaObject,
         "_Strovex_NodeInfo",
         &_Strovex_NodeInfo::staticMetaObject,
         {systemInfo}},
        {"Strovex::ProxyFileTransfer",
         &Strovex::ProxyFileTransfer::staticMetaObject,
         "_Strovex_FileTransfer",
         &_Strovex_FileTransfer::staticMetaObject,
         {same("streamFinished()"), same("timeout()"), same("dataReady(qlonglong)"),
          same("preparationFailure(QString)")}},
        {"Strovex::ProxyHSetManager",
         &Strovex::ProxyHSetManager::staticMetaObject,
         "_Strovex_HSetManager",
         &_Strovex_HSetManager::staticMetaObject,
         {}},
        {"Strovex::ProxyACLManager",
         &Strovex::ProxyACLManager::staticMetaObject,
         "_Strovex_ACLManager",
         &_Strovex_ACLManager::staticMetaObject,
         {same("aclAdded(QString,QString)"), same("aclChanged(QString,QString)"), same("aclRemoved(QString,QString)")}},
    };
    return rows;
}

std::string signature(const QMetaMethod& m) { return m.methodSignature().toStdString(); }

// "name(args)" -> "prefixname(args)"
std::string prefixed(const char* prefix, const char* key) { return std::string(prefix) + key; }

TEST(GeneratedSignatures, ProxiesMatchTheWireTableByteForByte)
{
    for (const auto& row : table()) {
        const QMetaObject* mo = row.proxyMeta;
        SCOPED_TRACE(row.proxy);
        EXPECT_STREQ(mo->className(), row.proxy);
        EXPECT_EQ(mo->superClass(), &QRimeObjectProxy::staticMetaObject);
        const int n = static_cast<int>(row.signalRows.size());
        ASSERT_EQ(mo->methodCount() - mo->methodOffset(), 2 * n);
        for (int i = 0; i < n; ++i) {
            const QMetaMethod sig = mo->method(mo->methodOffset() + i);
            EXPECT_EQ(sig.methodType(), QMetaMethod::Signal);
            EXPECT_EQ(sig.access(), QMetaMethod::Public);
            EXPECT_EQ(signature(sig), row.signalRows[i].key);

            const QMetaMethod fwd = mo->method(mo->methodOffset() + n + i);
            EXPECT_EQ(fwd.methodType(), QMetaMethod::Method); // invokable, not a slot
            EXPECT_EQ(fwd.access(), QMetaMethod::Public);
            EXPECT_EQ(signature(fwd), prefixed("_forward_", row.signalRows[i].forward));
            for (int p = 0; p < fwd.parameterCount(); ++p) {
                EXPECT_EQ(fwd.parameterNames().at(p), "_" + QByteArray::number(p));
            }
        }
    }
}

TEST(GeneratedSignatures, ServantBasesMatchTheWireTableByteForByte)
{
    for (const auto& row : table()) {
        const QMetaObject* mo = row.servantMeta;
        SCOPED_TRACE(row.servant);
        EXPECT_STREQ(mo->className(), row.servant);
        EXPECT_EQ(mo->superClass(), &QRimeObject::staticMetaObject);
        const int n = static_cast<int>(row.signalRows.size());
        ASSERT_EQ(mo->methodCount() - mo->methodOffset(), 2 * n);
        for (int i = 0; i < n; ++i) {
            const QMetaMethod sig = mo->method(mo->methodOffset() + i);
            EXPECT_EQ(sig.methodType(), QMetaMethod::Signal);
            EXPECT_EQ(signature(sig), row.signalRows[i].key);
            const QMetaMethod slot = mo->method(mo->methodOffset() + n + i);
            EXPECT_EQ(slot.methodType(), QMetaMethod::Slot);
            EXPECT_EQ(slot.access(), QMetaMethod::Protected);
            EXPECT_EQ(signature(slot), prefixed("_emit_", row.signalRows[i].key));
        }
    }
}

TEST(GeneratedSignatures, EverySignalParameterTypeIsKnownToQt)
{
    // Queued delivery copies arguments by the names the signatures spell.
    for (const auto& row : table()) {
        for (const QMetaObject* mo : {row.proxyMeta, row.servantMeta}) {
            for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
                const QMetaMethod m = mo->method(i);
                for (int p = 0; p < m.parameterCount(); ++p) {
                    EXPECT_NE(m.parameterType(p), QMetaType::UnknownType)
                        << mo->className() << "::" << signature(m) << " parameter " << p;
                }
            }
        }
    }
}

TEST(GeneratedSignatures, ServantBasesCastToTheirSkeleton)
{
    StrovexTest::MasterStub master;
    EXPECT_EQ(master.qt_metacast("_Strovex_Master"), static_cast<void*>(&master));
    EXPECT_EQ(master.qt_metacast("::Strovex::Master"), static_cast<void*>(static_cast<Strovex::Master*>(&master)));
    EXPECT_EQ(master.qt_metacast("QRimeObject"), static_cast<void*>(static_cast<QRimeObject*>(&master)));
    EXPECT_EQ(master.qt_metacast("::Strovex::Node"), nullptr);

    StrovexTest::HSetManagerStub hsets;
    EXPECT_EQ(hsets.qt_metacast("::Strovex::HSetManager"),
              static_cast<void*>(static_cast<Strovex::HSetManager*>(&hsets)));
}

} // namespace
