#pragma once
// The hook where the platform plugs its own services into the master program.

#include <QStringList>

#include <memory>

namespace Strovex {
class MasterI;
}

namespace Platform {

// Creates the master service of this program (defined by the platform stand-in,
// platform/standin/core/masteri.cpp): its class derived from Strovex::MasterI, whose
// _init() calls the base version and then creates its Qsm services on adapter() (the
// program adds the master itself to the adapter and calls start()).
// Main thread, once, after the server application object was initialised.
std::shared_ptr<Strovex::MasterI> createMasterService();

// The rights of the "operator" account that a new database gets beside the administrator:
// everyday work without some of the administrator's rights, so that clients show what a
// user may not do.
QStringList operatorRights();

} // namespace Platform
