#pragma once
// Minimal servants of every framework interface, for tests of the Slice module and its
// generated Qt classes. Each answers defaults; a few answer what the test sets.

#include "strovex/slice/StrovexServants.h"
#include "strovex/slice/authmanager.h"
#include "strovex/slice/sessionManager.h"

#include <exception>
#include <functional>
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
    std::string takeLoginToken(const Current&) override { return {}; }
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
    void updateUserAsync(std::shared_ptr<Strovex::User>, QString, std::function<void(bool)> response,
                         std::function<void(std::exception_ptr)>, const Current&) override
    {
        response(false);
    }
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
    Strovex::StringList getUserNames(Strovex::LongList, const Current&) const override { return {}; }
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

    // Dispatched asynchronously, answered at once.
    using Failure = std::function<void(std::exception_ptr)>;
    void setDataTransferFiltersAsync(Strovex::TransferDataFilterTypeList, std::function<void()> response, Failure,
                                     const Current&) override
    {
        response();
    }
    void startTransferAsync(Strovex::FileTransferType, std::function<void()> response, Failure failure,
                            const Current&) override
    {
        if (!refusal.isEmpty()) {
            failure(std::make_exception_ptr(Strovex::Error(refusal)));
            return;
        }
        response();
    }
    void finishTransferAsync(bool, std::function<void()> response, Failure, const Current&) override { response(); }
    void readChunkAsync(std::function<void(const Rimefold::Bytes&)> response, Failure, const Current&) override
    {
        response({});
    }
    void writeFileAsync(Rimefold::Bytes data, std::function<void(long long)> response, Failure, const Current&) override
    {
        response(data.size());
    }
    void beginStreamAsync(std::function<void()> response, Failure, const Current&) override { response(); }
    void removeFileAsync(std::function<void()> response, Failure, const Current&) override { response(); }
    void getSizeAsync(std::function<void(long long)> response, Failure, const Current&) override { response(size); }
    void getFileNameAsync(std::function<void(const QString&)> response, Failure, const Current&) override
    {
        response(fileName);
    }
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
    Strovex::BoolList testRightForObjects(Strovex::ACLTargetList, std::shared_ptr<Strovex::User>, long long,
                                          const Current&) const override
    {
        return {};
    }
};

} // namespace StrovexTest
