#pragma once
// The kinds of entity the creation wizard makes. Declared by the GUI (no remote interface
// carries it); registered with Qt's type system under "Qsm::EntityType" so that it rides
// in signals and QVariant properties.

#include <QMetaType>

namespace Qsm {

enum EntityType {
    Diode = 0,
    Domain = 1,
    HybridNetcard = 2,
    Switch = 3,
    TopologyGate = 4,
    WifiAP = 5,
};

} // namespace Qsm

Q_DECLARE_METATYPE(Qsm::EntityType)
