#pragma once
// The live topology gate of a loaded topology.

#include "libqsmclient/entity/entity.h"
#include "qsmclient/qsmclient_export.h"

namespace QsmClient {

class QSMCLIENT_EXPORT TopologyGateEntity : public Entity
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit TopologyGateEntity(QObject* parent = nullptr);
    ~TopologyGateEntity() override;

    void createCaptureJob(const Qsm::CaptureJobOptions& options) override;
};

} // namespace QsmClient
