#pragma once
// What the entity actions of the workspace may do with the selection of an editor area.

#include <QMap>
#include <QPair>
#include <QString>

namespace Qsv {

// Computed afresh by TopologyViewArea::getSelectionStatus(); every flag starts false.
struct SelectionStatus
{
    bool canDefine = false;
    bool canStart = false;
    bool canPause = false;
    bool canSave = false;
    bool canShutdown = false;
    bool canStop = false;
    bool canUndefine = false;
    bool canRemoteDisplay = false;
    bool canRedirectUsb = false;
    bool singleItem = false;
    bool canDelete = false;
    bool canDisplayCaptureJob = false;
    bool canCreateSnapshot = false;
    bool canDisplayMemoryDumps = false;
    bool canDisplayRecords = false;
    bool canToggleImmutability = false;
    bool canCommitImmutableChanges = false;
    bool canEditRights = false;
    // Node name to (some, every) undefined selected entity can go there; filled only
    // when canDefine holds.
    QMap<QString, QPair<bool, bool>> nodeMap;
};

} // namespace Qsv
