#pragma once
// The live wire of a loaded topology.

#include "libqsmclient/entity/entity.h"

namespace Qsm {
class WirePrx;
class ProxyWire;
class WireLayout;
} // namespace Qsm

namespace QsmClient {

class WireEntry;

using WireHandle = BaseQPrx<Qsm::ProxyWire, Qsm::WirePrx>;

class WireEntity : public GenericEntity
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit WireEntity(QsmClient::Topology* parent = nullptr);
    ~WireEntity() override;

    void _loadWire(WireHandle handle, Topology* topology);
    // The wire's entry with its end labels; null until loaded.
    WireEntry* wireEntry() const;
    std::shared_ptr<Qsm::WireLayout> layout() const;
    // Same rules as Entity::_setLayout.
    void setLayout(const std::shared_ptr<Qsm::WireLayout>& layout);
};

} // namespace QsmClient
