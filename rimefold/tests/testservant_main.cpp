// The servant process of the push tests: serves one TestPusher on 127.0.0.1 and prints
// "READY <proxy>" once it can be called. Ice properties come from the command line
// (e.g. --Rimefold.RouterServerEndpoints=...). Ends on `shutdown` or with its parent.
#include "rimefold/tests/handpusher.h"

#include <Ice/Ice.h>

#include <QCoreApplication>

#include <csignal>
#include <iostream>
#include <sys/prctl.h>

int main(int argc, char** argv)
{
    // Never outlive the test that started us.
    prctl(PR_SET_PDEATHSIG, SIGKILL);

    QCoreApplication app(argc, argv);
    Ice::InitializationData init;
    init.properties = Ice::createProperties(argc, argv);
    // Only Ice's own prefixes are taken from the command line by default.
    init.properties->parseCommandLineOptions("Rimefold", Ice::argsToStringSeq(argc, argv));
    Ice::CommunicatorHolder holder(init);
    const auto& communicator = holder.communicator();
    Rimefold::setIceCommunicator(communicator);

    auto adapter = communicator->createObjectAdapterWithEndpoints("Pusher", "tcp -h 127.0.0.1 -p 0");
    auto servant = std::make_shared<RimefoldPushTest::TestPusher>();
    auto prx = adapter->add(servant, Ice::stringToIdentity("pusher"));
    adapter->activate();
    std::cout << "READY " << communicator->proxyToString(prx) << std::endl;

    const int status = app.exec();
    if (!QRimeObject::flushRouterPushes(std::chrono::seconds(10))) {
        std::cerr << "pushes still unsent at exit" << std::endl;
    }
    Rimefold::setIceCommunicator(nullptr);
    adapter->destroy();
    return status;
}
