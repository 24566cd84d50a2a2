#pragma once
// The live switch (or hub) of a loaded topology.

#include "libqsmclient/entity/entity.h"
#include "qsmclient/qsmclient_export.h"

namespace QsmClient {

class SwitchEntry;

// Settings read from the current entry (the local edited copy while one exists) and
// edited through it; free ports named with their VLAN and mirror roles. The getters
// answer defaults before the entry is known.
class QSMCLIENT_EXPORT SwitchEntity : public Entity
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit SwitchEntity(QObject* parent = nullptr);
    ~SwitchEntity() override;

    // The master's entry as a switch entry; null before loading.
    SwitchEntry* switchEntry() const;

    Qsm::SwitchType type() const;
    int portCount() const;
    bool isHub() const;
    bool stpEnabled() const;
    // The mirror port; a value matching no port (-1) marks none.
    int portMirroring() const;

    // Each sends the edited entry once, unless the value is unchanged or refused.
    void setSwitchType(const Qsm::SwitchType& type);
    void setPortCount(int portCount);
    void setIsHub(bool isHub);
    void setStpEnabled(bool stpEnabled);
    void setPortMirroring(int portMirroring);

    // On a switch of type 1: "name [T a,b]  [U c]  [M] " (tagged and untagged VLANs
    // ascending, mirror port); other types: the plain names.
    QMap<int, QString> getAvailablePlugsDisplayName() const override;
    void createCaptureJob(const Qsm::CaptureJobOptions& options) override;

private:
    SwitchEntry* _currentSwitchEntry() const;
    SwitchEntry* _localSwitchEntry();
};

} // namespace QsmClient
