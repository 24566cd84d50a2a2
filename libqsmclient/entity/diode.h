#pragma once
// The live data diode of a loaded topology.

#include "libqsmclient/entity/entity.h"
#include "qsmclient/qsmclient_export.h"

namespace QsmClient {

class QSMCLIENT_EXPORT DiodeEntity : public Entity
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit DiodeEntity(QObject* parent = nullptr);
    ~DiodeEntity() override;

    void createCaptureJob(const Qsm::CaptureJobOptions& options) override;
};

} // namespace QsmClient
