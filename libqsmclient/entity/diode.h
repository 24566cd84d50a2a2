#pragma once
// The live data diode of a loaded topology.

#include "libqsmclient/entity/entity.h"

namespace QsmClient {

class DiodeEntity : public Entity
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit DiodeEntity(QObject* parent = nullptr);
    ~DiodeEntity() override;

    void createCaptureJob(const Qsm::CaptureJobOptions& options) override;
};

} // namespace QsmClient
