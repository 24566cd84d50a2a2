#pragma once
// The catalog entry of a wire: link quality in each direction, and the display texts
// of its two ends (client-side only).

#include "libqsmclient/entry/entityentry.h"
#include "qsmclient/qsmclient_export.h"

namespace QsmClient {

class WireEntryPrivate;

// LR: from the "from" (left) end to the "to" (right) end; RL: back. No range checks:
// a plain setter is true exactly when the value changed.
class QSMCLIENT_EXPORT WireEntry : public EntityEntry
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit WireEntry(Qsm::EntityEntryPtr wireEntry, QObject* parent = nullptr);
    WireEntry(WireEntryPrivate* d, QObject* parent);
    ~WireEntry() override;

    std::shared_ptr<Qsm::WireEntry> wireEntry() const;
    std::shared_ptr<Qsm::WireEntryProperties> wireEntryProperties() const;

    QString getFromEntity() const;
    void setFromEntity(const QString& text);
    QString getToEntity() const;
    void setToEntity(const QString& text);

#define QSM_WIRE_SETTING(Name) \
    int get##Name() const; \
    ValidationResult validate##Name(int value); \
    bool set##Name(int value);
    QSM_WIRE_SETTING(LossLR)
    QSM_WIRE_SETTING(DelayLR)
    QSM_WIRE_SETTING(DupLR)
    QSM_WIRE_SETTING(BandwidthLR)
    QSM_WIRE_SETTING(MtuLR)
    QSM_WIRE_SETTING(LossRL)
    QSM_WIRE_SETTING(DelayRL)
    QSM_WIRE_SETTING(DupRL)
    QSM_WIRE_SETTING(BandwidthRL)
    QSM_WIRE_SETTING(MtuRL)
#undef QSM_WIRE_SETTING

    CatalogItem* duplicateCatalogItem(QObject* parent) const override;
};

} // namespace QsmClient
