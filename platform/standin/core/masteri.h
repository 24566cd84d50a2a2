#pragma once
// The stand-in's master: the framework's master plus Qsm::Master, whose managers are the
// stand-in's areas.

#include "common/slice/services/masterServants.h"

namespace Standin {

class ControlI;

// Servant of Qsm::Master (identity "master"). Its _init starts the framework master,
// registers the platform's ACL target types and rights, opens the control channel when
// "StandinControl.Endpoints" names one (adapter "StandinControl", loopback only; announced
// on standard output as "corvanel-master: control on <endpoint>") and builds every area. Settings (group "Standin" of the master's configuration file):
// "storageRoot", the folder of the stand-in's files.
class MasterI : public _Qsm_Master
{
    Q_OBJECT

public:
    MasterI();
    ~MasterI() override;

    std::shared_ptr<Qsm::EntityCatalogPrx> getEntityCatalog(const Ice::Current& current) override;
    std::shared_ptr<Qsm::TopologyCatalogPrx> getTopologyCatalog(const Ice::Current& current) override;
    std::shared_ptr<Qsm::TopologyManagerPrx> getTopologyManager(const Ice::Current& current) override;
    std::shared_ptr<Qsm::EntryPropertiesManagerPrx> getEntryPropertiesManager(const Ice::Current& current) override;
    std::shared_ptr<Qsm::JobManagerPrx> getJobManager(const Ice::Current& current) override;
    std::shared_ptr<Qsm::MacAddressManagerPrx> getMacAddressManager(const Ice::Current& current) override;
    Qsm::NodeInfoMap getEntryNodeInfoMap(std::shared_ptr<Qsm::EntityEntry> e, const Ice::Current& current) override;
    Strovex::VersionInfo getVersionInfo(const Ice::Current& current) override;
    std::shared_ptr<Qsm::CatalogImporterPrx> getCatalogImporter(const Ice::Current& current) override;
    std::shared_ptr<Qsm::CustomResourceManagerPrx> getCustomResourceManager(const Ice::Current& current) override;
    std::shared_ptr<Qsm::IsoManagerPrx> getIsoManager(const Ice::Current& current) override;
    std::shared_ptr<Qsm::EntryMakerPrx> getEntryMaker(const Ice::Current& current) override;
    std::shared_ptr<Qsm::TopoGateManagerPrx> getTopoGateManager(const Ice::Current& current) override;
    std::shared_ptr<Strovex::FileTransferPrx> downloadClient(Qsm::ClientType clientType,
                                                             const Ice::Current& current) override;

    // The stand-in's nodes, unless the configuration authorizes node programs
    // ("Strovex/authorizedNodes"): then the nodes registered by those.
    Strovex::NodeInfoMap getNodeInfoMap(const Ice::Current& current) const override;

    bool _init() override;
    // Every area's servants go (releaseAll()).
    void _release() override;
    // Every login session answers behind the call log as "session".
    std::shared_ptr<Ice::Object> _sessionServant(const std::shared_ptr<Ice::Object>& session) override;

protected:
    void _registerACLTargetTypes() override;
    void _registerRights() override;

private:
    bool _startControl();

    std::shared_ptr<Ice::ObjectAdapter> _controlAdapter;
};

} // namespace Standin
