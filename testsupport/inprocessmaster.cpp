/*
 * Runs a master on a communicator built from the caller's properties and registers both globally;
 * stop() destroys the communicator before it drops the master and clears the globals.
 */
#include "testsupport/inprocessmaster.h"

#include "rimefold/requestorder.h"
#include "rimefold/rimefoldglobals.h"
#include "strovex/server/masteri.h"

#include <Ice/Ice.h>

#include <QCoreApplication>

namespace CorvanelTest {

InProcessMaster::~InProcessMaster() { stop(); }

bool InProcessMaster::start(const std::map<std::string, std::string>& properties, QSettings* settings)
{
    Ice::InitializationData data;
    data.properties = Ice::createProperties();
    for (const auto& property : properties) {
        data.properties->setProperty(property.first, property.second);
    }
    // Set after the caller's properties, so it replaces a Master.Endpoints among them.
    data.properties->setProperty("Master.Endpoints", "tcp -h 127.0.0.1 -p 0");
    Rimefold::orderRequests(data);
    communicator = Ice::initialize(data);
    Rimefold::setIceCommunicator(communicator);
    adapter = communicator->createObjectAdapter("Master");
    master = std::make_shared<Strovex::MasterI>(adapter, settings);
    Strovex::MasterI::_setInstance(master);
    if (!master->start()) {
        return false;
    }
    // Holds the port really bound, not the 0 that was asked for.
    endpoints = adapter->getEndpoints().front()->toString();
    return true;
}

void InProcessMaster::stop()
{
    // stop() may run twice, by the caller and then by the destructor.
    if (communicator) {
        // destroy() waits for running dispatches, so no servant is in use when the master is
        // released below.
        communicator->destroy();
        communicator.reset();
    }
    adapter.reset();
    Strovex::MasterI::_setInstance(nullptr);
    master.reset();
    Rimefold::setIceCommunicator(nullptr);
    // Deferred deletions of the servants' Qt objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace CorvanelTest
