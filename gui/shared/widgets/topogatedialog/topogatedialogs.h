#pragma once
// Administration of topology gates: the manager lists the session's gates and sends
// additions, changes and removals to the master (the table follows the master's pushes);
// the gate dialog edits one gate's key, hub flag and sharing and sends nothing itself.
// Both expect a connected session. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>

namespace Ui {
class TopoGateManagerDialog;
class TopoGateCreateDialog;
} // namespace Ui

namespace Qsm {
class TopoGateDescription;
}

namespace QsmClient {
class LockableObjectsRaiiHelper;
}

namespace Qsv {

class AccessRightSubjectModel;
class LockableQAction;

class CORVANELGUI_EXPORT TopoGateCreateDialog : public QDialog
{
    Q_OBJECT
public:
    // A new gate, shared with the current user.
    explicit TopoGateCreateDialog(QWidget* parent = nullptr);
    // An existing gate: its key read-only, shared with `subjects` (read from the master by
    // the opener).
    TopoGateCreateDialog(std::shared_ptr<Qsm::TopoGateDescription> gate, const QStringList& subjects,
                         QWidget* parent = nullptr);
    ~TopoGateCreateDialog() override;

    QString key() const;
    bool isHub() const;
    QStringList subjectList() const;

private:
    friend class TopoGateTestAccess;

    void _setup();
    void _loadSubjects(const QStringList& subjects);
    void _share();
    void _remove();
    void _updateButtons(int sharedCount);
    void _updateOk(const QString& key);

    Ui::TopoGateCreateDialog* _ui;
    AccessRightSubjectModel* _subjectModel;
};

class CORVANELGUI_EXPORT TopoGateManagerDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TopoGateManagerDialog(QWidget* parent = nullptr);
    ~TopoGateManagerDialog() override;

private Q_SLOTS:
    void _createTopoGateActionSlot();
    void _editTopoGateActionSlot();
    void _removeTopoGateActionSlot();

private:
    friend class TopoGateTestAccess;

    void _showError(const QString& text);
    void _followSelection(bool selected);
    std::shared_ptr<Qsm::TopoGateDescription> _selectedGate() const;
    // The gate dialog over the sharing the master gave.
    void _editTopoGate(const std::shared_ptr<Qsm::TopoGateDescription>& gate, const QStringList& subjects);

    Ui::TopoGateManagerDialog* _ui;
    // Locked while the user may not manage gates: the master would refuse them.
    LockableQAction* _addAction = nullptr;
    LockableQAction* _removeAction = nullptr;
    LockableQAction* _editAction = nullptr;
    std::unique_ptr<QsmClient::LockableObjectsRaiiHelper> _lockHelper;
    // A gate's sharing is being read for the gate dialog.
    bool _readingSharing = false;
};

} // namespace Qsv
