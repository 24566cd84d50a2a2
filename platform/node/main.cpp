// The node program: one framework node service that registers with the master and
// reports its machine every second.
//   corvanel-node <configuration file>
// Exits 0 on SIGINT, SIGTERM or SIGQUIT (after withdrawing from the master); 1 when the
// node cannot start or the master refuses it; 2 on bad usage.
#include "platform/hostprogram.h"
#include "strovex/runtime/coreapplication.h"
#include "strovex/server/nodei.h"

#include <Ice/Ice.h>

namespace {

void say(const QString& line, FILE* stream = stdout) { Platform::say("corvanel-node", line, stream); }

int runNode(Strovex::CoreApplication& app)
{
    const auto node = std::make_shared<Strovex::NodeI>();
    // The node and ping proxies lead to the same servant; the ping adapter has a thread
    // of its own, so pings are answered while every request thread is busy.
    const Ice::Identity identity = Ice::stringToIdentity("node");
    node->setNodeProxy(Ice::uncheckedCast<Strovex::NodePrx>(node->adapter()->add(node, identity)));
    node->setPingProxy(Ice::uncheckedCast<Strovex::NodePrx>(node->pingAdapter()->add(node, identity)));
    node->adapter()->activate();
    Strovex::NodeI::_setInstance(node);

    int code = 1;
    if (!node->connectToMaster()) {
        say(QStringLiteral("the master did not accept this node (see the messages above)."), stderr);
    } else {
        say(QStringLiteral("registered with the master as %1 on %2, pinged on %3")
                .arg(node->getName(Ice::Current()), QString::fromStdString(node->nodeProxy()->ice_toString()),
                     QString::fromStdString(node->pingProxy()->ice_toString())));
        say(QStringLiteral("ready"));
        code = app.exec();
    }
    // Withdraws from the master and destroys the communicator, which releases the
    // servants that hold the node.
    QMetaObject::invokeMethod(node.get(), "_shutdown", Qt::DirectConnection);
    Strovex::NodeI::_setInstance(nullptr);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    return Platform::runHostProgram(argc, argv, "corvanel-node",
                                    [](Strovex::CoreApplication& app, const QString&) { return runNode(app); });
}
