#pragma once
// The platform's logging categories. Each is created on its first use (from any thread)
// with every message type enabled; the filter rules that the main program installs from
// its settings switch them on and off.

#include <QLoggingCategory>

namespace Qsm {

Q_DECLARE_LOGGING_CATEGORY(appLogCat)           // "quellin.app"
Q_DECLARE_LOGGING_CATEGORY(masterLogCat)        // "quellin.master"
Q_DECLARE_LOGGING_CATEGORY(catalogLogCat)       // "quellin.catalog"
Q_DECLARE_LOGGING_CATEGORY(clonesLogCat)        // "quellin.clones"
Q_DECLARE_LOGGING_CATEGORY(importLogCat)        // "quellin.import"
Q_DECLARE_LOGGING_CATEGORY(serializerLogCat)    // "quellin.serializer"
Q_DECLARE_LOGGING_CATEGORY(topologyLogCat)      // "quellin.topology"
Q_DECLARE_LOGGING_CATEGORY(jobLogCat)           // "quellin.job"
Q_DECLARE_LOGGING_CATEGORY(entityLogCat)        // "quellin.entity"
Q_DECLARE_LOGGING_CATEGORY(switchLogCat)        // "quellin.entity.switch"
Q_DECLARE_LOGGING_CATEGORY(ovsLogCat)           // "quellin.entity.switch.ovs"
Q_DECLARE_LOGGING_CATEGORY(wifiLogCat)          // "quellin.entity.wifiap"
Q_DECLARE_LOGGING_CATEGORY(topologyGateLogCat)  // "quellin.entity.topologygate"
Q_DECLARE_LOGGING_CATEGORY(machineLogCat)       // "quellin.entity.machine"
Q_DECLARE_LOGGING_CATEGORY(domainLogCat)        // "quellin.entity.domain"
Q_DECLARE_LOGGING_CATEGORY(qemuLogCat)          // "quellin.entity.domain.qemu"
Q_DECLARE_LOGGING_CATEGORY(lxcLogCat)           // "quellin.entity.domain.lxc"
Q_DECLARE_LOGGING_CATEGORY(hybridNetcardLogCat) // "quellin.entity.hybridnetcard"
Q_DECLARE_LOGGING_CATEGORY(wireLogCat)          // "quellin.entity.wire"
Q_DECLARE_LOGGING_CATEGORY(diodeLogCat)         // "quellin.entity.diode"
Q_DECLARE_LOGGING_CATEGORY(usersLogCat)         // "quellin.sqluserstorage"
Q_DECLARE_LOGGING_CATEGORY(resourcesLogCat)     // "quellin.customrsrcmanager"
Q_DECLARE_LOGGING_CATEGORY(archiveLogCat)       // "quellin.archive"
Q_DECLARE_LOGGING_CATEGORY(captureLogCat)       // "quellin.capture"
Q_DECLARE_LOGGING_CATEGORY(netUtilsLogCat)      // "quellin.netutils"
Q_DECLARE_LOGGING_CATEGORY(coreLogCat)          // "quellin.core"
Q_DECLARE_LOGGING_CATEGORY(isoLogCat)           // "quellin.iso"
Q_DECLARE_LOGGING_CATEGORY(entryMakerLogCat)    // "quellin.entrymaker"
Q_DECLARE_LOGGING_CATEGORY(spiceProxyLogCat)    // "quellin.spiceProxy"
Q_DECLARE_LOGGING_CATEGORY(stateLinkLogCat)     // "quellin.feature.statelink"
Q_DECLARE_LOGGING_CATEGORY(displayRecordLogCat) // "quellin.displayRecord"

} // namespace Qsm
