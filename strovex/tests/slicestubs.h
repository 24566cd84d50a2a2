#pragma once
// Minimal servants of every framework interface, for tests of the Slice module and its
// generated Qt classes. Each answers defaults; a few answer what the test sets.

#include "strovex/slice/StrovexServants.h"
#include "strovex/slice/authmanager.h"
#include "strovex/slice/sessionManager.h"

#include <string>

namespace StrovexTest {

using Ice::Current;

class MasterStub : public _Strovex_Master
{
public:
    long long capabilities = 0;

    bool addNode(std::shared_ptr<Strovex::NodePrx>, QString, const Current&) override { return false; }
    void removeNode(std::shared_ptr<Strovex::NodePrx>, QString, const Current&) override {}
    std::shared_ptr<Strovex::AuthManagerPrx> getAuthManager(const Current&) const override { return nullptr; }
    std::shared_ptr<Strovex::SessionManagerPrx> getSessionManager(const Current&) const override { return nullptr; }
    std::shared_ptr<Strovex::UserManagerPrx> getUserManager(const Current&) const override { return nullptr; }
    Strovex::NodeInfoMap getNodeInfoMap(const Current&) const override { return {}; }
    Strovex::VersionInfo getStrovexVersionInfo(const Current&) const override { return {}; }
    Strovex::SystemInfo getSystemInfo(const Current&) const override { return {}; }
    Strovex::ServiceInfo getServiceInfo(const Current&) const override { return {}; }
    QString getName(const Current&) const override { return QStringLiteral("master"); }
    std::shared_ptr<Strovex::ACLManagerPrx> getACLManager(const Current&) const override { return nullptr; }
    std::shared_ptr<Strovex::HSetManagerPrx> getHSetManager(const Current&) const override { return nullptr; }
    long long getCapabilitiesFlags(const Current&) const override { return capabilities; }
};

class AuthManagerStub : public Strovex::AuthManager
{
public:
    bool checkPermissions(std::string, std::string, std::string&, const Current&) const override { return false; }
};

class SessionStub : public Strovex::Session
{
public:
    std::shared_ptr<Strovex::MasterPrx> getMaster(const Current&) const override { return nullptr; }
    Strovex::SessionInfo getInfo(const Current&) const override { return {}; }
    void destroy(const Current&) override {}
};

class SessionManagerStub : public _Strovex_SessionManager
{
public:
    void disconnectUser(long long, const Current&) override {}
    Strovex::SessionList getSessions(const Current&) const override { return {}; }
    std::shared_ptr<Strovex::SessionPrx> getSession(std::string, const Current&) const override { return nullptr; }
    std::shared_ptr<Glacier2::SessionPrx> create(std::string, std::shared_ptr<Glacier2::SessionControlPrx>,
                                                 const Current&) override
    {
        return nullptr;
    }
};

class UserManagerStub : public _Strovex_UserManager
{
public:
    long long addUser(std::shared_ptr<Strovex::User>, QString, const Current&) override { return 0; }
    Strovex::LongList cloneUser(std::shared_ptr<Strovex::User>, int, QString, bool, const Current&) override
    {
        return {};
    }
    bool deleteUser(long long, const Current&) override { return false; }
    std::shared_ptr<Strovex::User> getUser(long long, const Current&) const override { return nullptr; }
    bool updateUser(std::shared_ptr<Strovex::User>, QString, const Current&) override { return false; }
    long long addGroup(std::shared_ptr<Strovex::Group>, const Current&) override { return 0; }
    bool deleteGroup(long long, const Current&) override { return false; }
    std::shared_ptr<Strovex::Group> getGroup(long long, const Current&) const override { return nullptr; }
    bool updateGroup(std::shared_ptr<Strovex::Group>, const Current&) override { return false; }
    long long addApiKey(std::shared_ptr<Strovex::ApiKey>, const Current&) override { return 0; }
    bool deleteApiKey(long long, const Current&) override { return false; }
    std::shared_ptr<Strovex::ApiKey> getApiKey(long long, const Current&) const override { return nullptr; }
    Strovex::ApiKeyList getApiKeysFromIds(Strovex::LongList, const Current&) const override { return {}; }
    bool updateApiKey(std::shared_ptr<Strovex::ApiKey>, const Current&) override { return false; }
    Strovex::LongList getUsers(const Current&) const override { return {}; }
    Strovex::LongList getGroups(const Current&) const override { return {}; }
    Strovex::LongList getApiKeys(const Current&) const override { return {}; }
};

class NodeStub : public _Strovex_Node
{
public:
    QString getName(const Current&) const override { return QStringLiteral("node"); }
    Strovex::VersionInfo getStrovexVersionInfo(const Current&) const override { return {}; }
    Strovex::SystemInfo getSystemInfo(const Current&) const override { return {}; }
    Strovex::ServiceInfo getServiceInfo(const Current&) const override { return {}; }
    std::shared_ptr<Strovex::NodePrx> getPingNodeProxy(const Current&) const override { return nullptr; }
};

class NodeInfoStub : public _Strovex_NodeInfo
{
public:
    QString getName(const Current&) const override { return QStringLiteral("node"); }
    Strovex::VersionInfo getStrovexVersionInfo(const Current&) const override { return {}; }
    Strovex::SystemInfo getSystemInfo(const Current&) const override { return {}; }
    Strovex::ServiceInfo getServiceInfo(const Current&) const override { return {}; }
};

class FileTransferStub : public _Strovex_FileTransfer
{
public:
    long long size = 0;
    QString fileName;
    QString refusal; // startTransfer raises Strovex::Error with it when not empty

    void setDataTransferFilters(Strovex::TransferDataFilterTypeList, const Current&) override {}
    void startTransfer(Strovex::FileTransferType, const Current&) override
    {
        if (!refusal.isEmpty()) {
            throw Strovex::Error(refusal);
        }
    }
    void finishTransfer(bool, const Current&) override {}
    Rimefold::Bytes readChunk(const Current&) override { return {}; }
    long long writeFile(Rimefold::Bytes data, const Current&) override { return data.size(); }
    void beginStream(const Current&) override {}
    void removeFile(const Current&) override {}
    long long getSize(const Current&) override { return size; }
    QString getFileName(const Current&) override { return fileName; }
};

class HSetManagerStub : public _Strovex_HSetManager
{
public:
    Strovex::HierarchicalSet getHSet(long long, const Current&) const override { return {}; }
    Strovex::HierarchicalSetList getHSets(const Current&) const override { return {}; }
};

class ACLManagerStub : public _Strovex_ACLManager
{
public:
    Strovex::AccessRightList getRegisteredRights(const Current&) const override { return {}; }
    Strovex::StringStringMap getTargetTypes(const Current&) const override { return {}; }
    Strovex::AccessControlList getACL(QString, QString, const Current&) const override { return {}; }
    Strovex::StringList getSubjectsForTarget(std::shared_ptr<Strovex::ACLTarget>, const Current&) const override
    {
        return {};
    }
    bool setACL(QString, QString, Strovex::LongList, long long, const Current&) override { return false; }
    bool removeACL(QString, QString, const Current&) override { return false; }
    bool testRightForObject(std::shared_ptr<Strovex::ACLTarget>, std::shared_ptr<Strovex::User>, long long,
                            const Current&) const override
    {
        return false;
    }
    bool testRight(QString, std::shared_ptr<Strovex::User>, long long, const Current&) const override { return false; }
};

} // namespace StrovexTest
