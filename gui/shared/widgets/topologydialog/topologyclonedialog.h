#pragma once
// "Clone Topology": the kind of copy, the names of the copies, an optional group of users
// (one copy per member) and whether MAC addresses are kept. It sends nothing: the caller
// reads the choices back once it was accepted. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"
#include "libqsmclient/entry/entryfwd.h"

#include <QDialog>
#include <QStringList>

#include <memory>

class QStringListModel;
class Ui_TopologyCloneDialog;

namespace Strovex {
class Group;
using GroupPtr = std::shared_ptr<Group>;
} // namespace Strovex

namespace QsmClient {
class TopologyEntry;
class UserManager;
} // namespace QsmClient

namespace Qsv {

class CloneTableWidget;

class CORVANELGUI_EXPORT TopologyCloneDialog : public QDialog
{
    Q_OBJECT
public:
    // `entry` is read while the dialog is built (its name and network cards) and must
    // not be null.
    TopologyCloneDialog(QsmClient::TopologyEntry* entry, QWidget* parent);
    ~TopologyCloneDialog() override;

    Qsm::EntryCloneType getCloneType() const;
    Qsm::EntityCloneJobFlags getEntityCloneFlags() const;
    bool getGroupCloneState() const { return _groupCloneState; }
    // The group last chosen, kept when group cloning is switched off again.
    Strovex::GroupPtr groupSelectedPtr() const { return _groupSelectedPtr; }
    // The "Clone name" column, in row order; a new list at every call.
    QStringList getNewNameList();

    CloneTableWidget* cloneTable() const;

private Q_SLOTS:
    void setGroupCloneState(bool p_newGroupCloneState);
    void setActivateOkButton(bool p_activate);
    void onActivateGroupClone();
    void onIndexCurrentChanged();
    void setGroupSelectedPtr(Strovex::GroupPtr p_newGroupSelectedPtr) { _groupSelectedPtr = p_newGroupSelectedPtr; }

private:
    Ui_TopologyCloneDialog* _ui;
    QsmClient::TopologyEntry* _topologyEntry;
    QStringListModel* _groupModel = nullptr;
    QsmClient::UserManager* _userManager = nullptr;
    bool _groupCloneState = false;
    Strovex::GroupPtr _groupSelectedPtr;
    QStringList _newNameList;
};

} // namespace Qsv
