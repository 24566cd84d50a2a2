#pragma once
// The live wire of a loaded topology.

#include "libqsmclient/entity/entity.h"
#include "qsmclient/qsmclient_export.h"

namespace Qsm {
class WirePrx;
class ProxyWire;
class WireLayout;
} // namespace Qsm

namespace QsmClient {

class WireEntry;
class WireEntityPrivate;

using WireHandle = BaseQPrx<Qsm::ProxyWire, Qsm::WirePrx>;

// A wire joins a plug of one entity to a plug of another and carries link-quality
// settings per direction (LR: from the "from" (left) end to the "to" (right) end).
// The names shown for its ends are computed from the topology's links each time
// (fromEndText, toEndText), so a renamed or re-plugged end shows at once.
class QSMCLIENT_EXPORT WireEntity : public GenericEntity
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit WireEntity(QsmClient::Topology* topology = nullptr);
    ~WireEntity() override;

    void destroy() override;

    std::shared_ptr<Qsm::WireLayout> getLayout() const;
    std::shared_ptr<Qsm::WireLayout> layout() const { return getLayout(); }
    // Same rules as Entity::_setLayout.
    void setLayout(const std::shared_ptr<Qsm::WireLayout>& layout);
    // The layout's visual form; 0 without a layout.
    int visualLayout() const;

    qint64 fromEntityId() const;
    qint64 toEntityId() const;
    int fromEntityPlugId() const;
    int toEntityPlugId() const;
    GenericEntity* fromEntity() const;
    GenericEntity* toEntity() const;

    // "shortName:plug" of each end from the topology's links; empty for a free end.
    // Without links, the entry's own end label, which the topology keeps in that form.
    QString fromEndText() const;
    QString toEndText() const;

    // The master's entry as a wire entry; null before loading.
    WireEntry* wireEntry() const;

    // Link quality, from the current entry; 0 before it is known. A setter sends the
    // edited entry once, unless the value is unchanged.
    int lossLR() const;
    int lossRL() const;
    int delayLR() const;
    int delayRL() const;
    int dupLR() const;
    int dupRL() const;
    int bandwidthLR() const;
    int bandwidthRL() const;
    int mtuLR() const;
    int mtuRL() const;
    void setLossLR(int value);
    void setLossRL(int value);
    void setDelayLR(int value);
    void setDelayRL(int value);
    void setDupLR(int value);
    void setDupRL(int value);
    void setBandwidthLR(int value);
    void setBandwidthRL(int value);
    void setMtuLR(int value);
    void setMtuRL(int value);

private:
    friend class TopologyPrivate;
    friend class GenericEntityTest;

    // Starts loading over `prx`; the second form also takes the end texts.
    bool _loadWire(QsmClient::WireHandle prx, QsmClient::Topology* topology);
    bool _loadWire(QsmClient::WireHandle prx, const QString& fromInfo, const QString& toInfo,
                   QsmClient::Topology* topology);
    // "entityId:plugId" into its two numbers (a part that is no number reads 0); any
    // other number of ':'-separated parts leaves both outputs unchanged.
    static void _splitWireEndInfo(const QString& info, qint64& entityId, int& plugId);

    WireEntityPrivate* dd() const;
    WireEntry* _currentWireEntry() const;
    WireEntry* _localWireEntry();
    // The entity side ("entityId:plug") the topology's links give for end 0 (from) or 1
    // (to); empty for a free end or without links.
    QString _entitySide(int end, bool* linked) const;
    QString _endText(int end) const;
    void _setSetting(int value, int (WireEntry::*get)() const, bool (WireEntry::*set)(int));
};

} // namespace QsmClient
