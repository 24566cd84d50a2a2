#pragma once
// USB controller versions offered by Qsm::DomainEntryProperties::usbControllerTypes
// and stored in Qsm::DomainEntry::usbControllerType. Brought in by the generated
// common/slice/entries/domainentryproperties.h.

#include <QString>

namespace Qsm {

inline const QString USB_CONTROLLER_USB1 = QStringLiteral("USB 1");
// The version a new domain gets.
inline const QString USB_CONTROLLER_USB2 = QStringLiteral("USB 2");
inline const QString USB_CONTROLLER_USB3 = QStringLiteral("USB 3");

} // namespace Qsm
