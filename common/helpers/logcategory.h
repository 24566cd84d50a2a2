#pragma once
// The platform's logging categories. Each is created on its first use (from any thread)
// with every message type enabled; the filter rules that the main program installs from
// its settings switch them on and off.

#include "qsmcommon/qsmcommon_export.h"

#include <QLoggingCategory>

namespace Qsm {

// Declared as Q_DECLARE_LOGGING_CATEGORY does, exported: Qt 5 has no exported form of it.
QSMCOMMON_EXPORT const QLoggingCategory& appLogCat();           // "quellin.app"
QSMCOMMON_EXPORT const QLoggingCategory& masterLogCat();        // "quellin.master"
QSMCOMMON_EXPORT const QLoggingCategory& catalogLogCat();       // "quellin.catalog"
QSMCOMMON_EXPORT const QLoggingCategory& clonesLogCat();        // "quellin.clones"
QSMCOMMON_EXPORT const QLoggingCategory& importLogCat();        // "quellin.import"
QSMCOMMON_EXPORT const QLoggingCategory& serializerLogCat();    // "quellin.serializer"
QSMCOMMON_EXPORT const QLoggingCategory& topologyLogCat();      // "quellin.topology"
QSMCOMMON_EXPORT const QLoggingCategory& jobLogCat();           // "quellin.job"
QSMCOMMON_EXPORT const QLoggingCategory& entityLogCat();        // "quellin.entity"
QSMCOMMON_EXPORT const QLoggingCategory& switchLogCat();        // "quellin.entity.switch"
QSMCOMMON_EXPORT const QLoggingCategory& ovsLogCat();           // "quellin.entity.switch.ovs"
QSMCOMMON_EXPORT const QLoggingCategory& wifiLogCat();          // "quellin.entity.wifiap"
QSMCOMMON_EXPORT const QLoggingCategory& topologyGateLogCat();  // "quellin.entity.topologygate"
QSMCOMMON_EXPORT const QLoggingCategory& machineLogCat();       // "quellin.entity.machine"
QSMCOMMON_EXPORT const QLoggingCategory& domainLogCat();        // "quellin.entity.domain"
QSMCOMMON_EXPORT const QLoggingCategory& qemuLogCat();          // "quellin.entity.domain.qemu"
QSMCOMMON_EXPORT const QLoggingCategory& lxcLogCat();           // "quellin.entity.domain.lxc"
QSMCOMMON_EXPORT const QLoggingCategory& hybridNetcardLogCat(); // "quellin.entity.hybridnetcard"
QSMCOMMON_EXPORT const QLoggingCategory& wireLogCat();          // "quellin.entity.wire"
QSMCOMMON_EXPORT const QLoggingCategory& diodeLogCat();         // "quellin.entity.diode"
QSMCOMMON_EXPORT const QLoggingCategory& usersLogCat();         // "quellin.sqluserstorage"
QSMCOMMON_EXPORT const QLoggingCategory& resourcesLogCat();     // "quellin.customrsrcmanager"
QSMCOMMON_EXPORT const QLoggingCategory& archiveLogCat();       // "quellin.archive"
QSMCOMMON_EXPORT const QLoggingCategory& captureLogCat();       // "quellin.capture"
QSMCOMMON_EXPORT const QLoggingCategory& netUtilsLogCat();      // "quellin.netutils"
QSMCOMMON_EXPORT const QLoggingCategory& coreLogCat();          // "quellin.core"
QSMCOMMON_EXPORT const QLoggingCategory& isoLogCat();           // "quellin.iso"
QSMCOMMON_EXPORT const QLoggingCategory& entryMakerLogCat();    // "quellin.entrymaker"
QSMCOMMON_EXPORT const QLoggingCategory& spiceProxyLogCat();    // "quellin.spiceProxy"
QSMCOMMON_EXPORT const QLoggingCategory& stateLinkLogCat();     // "quellin.feature.statelink"
QSMCOMMON_EXPORT const QLoggingCategory& displayRecordLogCat(); // "quellin.displayRecord"

} // namespace Qsm
