#include "platform/master/masterservice.h"

#include "strovex/server/masteri.h"

namespace Platform {

// The framework's master only; the platform stand-in replaces this file (see
// PLATFORM_MASTER_SERVICE_SOURCES in CMakeLists.txt).
std::shared_ptr<Strovex::MasterI> createMasterService()
{
    return std::make_shared<Strovex::MasterI>();
}

} // namespace Platform
