// The C++ side of the independent wire-peer test (qsmwirepeer_test.py): serves
// QsmWireTest::Peer, which reads each echoed value with the C++ mapping and writes it
// back, and a Qsm::CustomResourceManager whose errors include one that only this
// program knows.
//
// Prints "peer <proxy>", "resources <proxy>" and "ready" on standard output, then
// serves until a client calls Peer::shutdown or standard input is closed.
#include "common/slice/entries/archivedescriptor.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/entryproperties.h"
#include "common/slice/entries/importable.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/node/noderesourceinfo.h"
#include "common/slice/services/customresourcemanager.h"
#include "common/slice/services/monitordata.h"
#include "common/slice/services/platforminfo.h"
#include "common/tests/qsmwirepeerhidden.h"

#include <Ice/Ice.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>

namespace {

using Bytes = std::vector<Ice::Byte>;

class PeerServant : public Ice::Blobject
{
public:
    PeerServant()
    {
        add<std::shared_ptr<Qsm::CatalogItem>>("echoItem");
        add<Qsm::Disk>("echoDisk");
        add<Qsm::Snapshot>("echoSnapshot");
        add<Qsm::PcapInfo>("echoPcapInfo");
        add<Qsm::MemoryDumpInfo>("echoMemoryDumpInfo");
        add<Qsm::DisplayRecordInfo>("echoDisplayRecordInfo");
        add<std::shared_ptr<Qsm::ArchiveDescriptor>>("echoArchiveDescriptor");
        add<std::shared_ptr<Qsm::Importable>>("echoImportable");
        add<std::shared_ptr<Qsm::EntryProperties>>("echoProperties");
        add<Qsm::EntityMonitorDataMap>("echoMonitorData");
        add<QsmNode::ResourceInfo>("echoResourceInfo");
        add<Qsm::PlatformInfoMap>("echoPlatforms");
    }

    bool ice_invoke(Bytes in, Bytes& out, const Ice::Current& current) override
    {
        const auto echo = _echoes.find(current.operation);
        if (echo != _echoes.end()) {
            out = echo->second(in, current);
            _lastMatched = (out == in);
            if (!_lastMatched) {
                std::cerr << current.operation << ": C++ wrote other bytes than it read\n";
            }
            return true;
        }
        if (current.operation == "lastMatched") {
            out = reply(current, static_cast<bool>(_lastMatched));
        } else if (current.operation == "lastHadBaseUuid") {
            out = reply(current, static_cast<bool>(_lastHadBaseUuid));
        } else if (current.operation == "makeLinkedClone") {
            auto clone = std::make_shared<Qsm::DomainEntry>();
            clone->shortName = QStringLiteral("linked clone");
            clone->consoleCount = 3;
            clone->baseUuid = QUuid("{a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6}");
            clone->netcards.insert(0, Qsm::Netcard{0, "52:54:00:12:34:56", "eth0", "", "e1000", "", false});
            out = reply(current, clone);
        } else if (current.operation == "shutdown") {
            current.adapter->getCommunicator()->shutdown();
            out = reply(current);
        } else {
            throw Ice::OperationNotExistException(__FILE__, __LINE__, current.id, current.facet, current.operation);
        }
        return true;
    }

private:
    template<class T>
    void add(const std::string& operation)
    {
        _echoes[operation] = [this](const Bytes& in, const Ice::Current& current) {
            Ice::InputStream is(current.adapter->getCommunicator(), current.encoding, in);
            is.startEncapsulation();
            T value{};
            is.read(value);
            is.readPendingValues();
            is.endEncapsulation();
            remember(value);
            return reply(current, value);
        };
    }

    template<class T>
    void remember(const T&)
    {}

    void remember(const std::shared_ptr<Qsm::CatalogItem>& item)
    {
        const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(item);
        _lastHadBaseUuid = domain && domain->baseUuid;
    }

    template<class... T>
    static Bytes reply(const Ice::Current& current, const T&... values)
    {
        Ice::OutputStream os(current.adapter->getCommunicator(), current.encoding);
        os.startEncapsulation(current.encoding, Ice::FormatType::DefaultFormat);
        (os.write(values), ...);
        os.writePendingValues();
        os.endEncapsulation();
        return Bytes(os.b.begin(), os.b.end());
    }

    std::map<std::string, std::function<Bytes(const Bytes&, const Ice::Current&)>> _echoes;
    std::atomic<bool> _lastMatched{false};
    std::atomic<bool> _lastHadBaseUuid{false};
};

class ResourceManagerI : public Qsm::CustomResourceManager
{
public:
    void connect(std::shared_ptr<Rimefold::SignalForwarderPrx>, std::string, const Ice::Current&) override {}
    void connectSignals(std::shared_ptr<Rimefold::SignalForwarderPrx>, Rimefold::SignalList,
                        const Ice::Current&) override
    {}
    void disconnect(std::shared_ptr<Rimefold::SignalForwarderPrx>, std::string, const Ice::Current&) override {}

    Strovex::StringList getResourceKeys(const Ice::Current&) override { return {"a.png", "b.svg"}; }

    std::shared_ptr<Strovex::FileTransferPrx> getResourceProxy(QString key, Qsm::ResourceProxyType,
                                                               const Ice::Current&) override
    {
        if (key == "hidden")
            throw QsmWireTest::HiddenError("hidden reason", 7);
        if (key == "right")
            throw Qsm::RightError("no right");
        return nullptr;
    }
};

} // namespace

int main(int argc, char* argv[])
{
    try {
        Ice::InitializationData data;
        data.properties = Ice::createProperties(argc, argv);
        data.properties->setProperty("Ice.Warn.Dispatch", "0");
        Ice::CommunicatorHolder ich(argc, argv, data);
        auto communicator = ich.communicator();
        auto adapter = communicator->createObjectAdapterWithEndpoints("WirePeer", "tcp -h 127.0.0.1 -p 0");
        auto peer = adapter->add(std::make_shared<PeerServant>(), Ice::stringToIdentity("peer"));
        auto resources = adapter->add(std::make_shared<ResourceManagerI>(), Ice::stringToIdentity("resources"));
        adapter->activate();
        std::cout << "peer " << communicator->proxyToString(peer) << "\n"
                  << "resources " << communicator->proxyToString(resources) << "\n"
                  << "ready" << std::endl;

        // The test's end, whatever it was, closes our standard input.
        std::thread([communicator] {
            std::string line;
            while (std::getline(std::cin, line)) {
            }
            try {
                communicator->shutdown();
            } catch (const Ice::CommunicatorDestroyedException&) {
            }
        }).detach();
        communicator->waitForShutdown();
    } catch (const std::exception& e) {
        std::cerr << "qsmwirepeer_servant: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
