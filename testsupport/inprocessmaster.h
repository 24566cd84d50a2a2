#pragma once
// The framework's master service in this process, on a free port of 127.0.0.1, for the
// tests and benchmarks that call its servants over a real connection.

#include <Ice/CommunicatorF.h>
#include <Ice/ObjectAdapterF.h>

#include <map>
#include <memory>
#include <string>

class QSettings;

namespace Strovex {
class MasterI;
}

namespace CorvanelTest {

class InProcessMaster
{
public:
    InProcessMaster() = default;
    ~InProcessMaster();
    InProcessMaster(const InProcessMaster&) = delete;
    InProcessMaster& operator=(const InProcessMaster&) = delete;

    // Starts the master on `settings` (its configuration, which must outlive it) with a
    // communicator of `properties` that becomes the framework's; false when the master
    // did not start (stop() still cleans up).
    bool start(const std::map<std::string, std::string>& properties, QSettings* settings);
    // Destroys the communicator and forgets the master; its deferred deletions run.
    void stop();

    std::shared_ptr<Ice::Communicator> communicator;
    std::shared_ptr<Ice::ObjectAdapter> adapter;
    std::shared_ptr<Strovex::MasterI> master;
    // Of the master's adapter, for the clients' proxies.
    std::string endpoints;
};

} // namespace CorvanelTest
