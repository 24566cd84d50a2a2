#pragma once
// The one communicator of a fuzz target, destroyed when the process ends.

#include <Ice/Ice.h>

namespace Fuzz {

inline const std::shared_ptr<Ice::Communicator>& communicator()
{
    static const Ice::CommunicatorHolder holder(Ice::initialize());
    return holder.communicator();
}

} // namespace Fuzz
