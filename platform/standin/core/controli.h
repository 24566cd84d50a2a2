/*
 * Declares the servant through which a control client steers the process and reads back what it
 * did. The class has no fields: its methods act on process-wide state, so several control clients
 * see each other's faults, nodes and cleared logs.
 */
#pragma once
// Servant of the stand-in's control channel (tests only; loopback only).

#include "platform/standin/core/standincontrol.h"

namespace Standin {

class ControlI : public StandinControl::Control
{
public:
    void addFault(StandinControl::Fault f, const Ice::Current& current) override;
    void clearFaults(const Ice::Current& current) override;
    void releaseDropped(const Ice::Current& current) override;
    StandinControl::CallList calls(long long sinceSeq, const Ice::Current& current) override;
    void clearCalls(const Ice::Current& current) override;
    int subscriptions(std::string objectName, const Ice::Current& current) override;
    StandinControl::SubscriptionCounts subscribedObjects(const Ice::Current& current) override;
    // `args` is a QDataStream holding a qint32 count and then that many QVariants, 10 at most; an
    // integer may stand for an enumeration.
    void pushSignal(std::string objectName, std::string signalName, Ice::ByteSeq args,
                    const Ice::Current& current) override;
    void addNode(std::string name, int cpus, long long memoryMiB, const Ice::Current& current) override;
    void removeNode(std::string name, const Ice::Current& current) override;
    void setRemoteDisplay(long long entityId, StandinControl::RemoteDisplay display,
                          const Ice::Current& current) override;
    long long loginChecksStarted(const Ice::Current& current) override;
    long long loginChecksAhead(std::string account, const Ice::Current& current) override;
};

} // namespace Standin
