#pragma once
// The API keys page of the User Manager window: the keys (masked) with Add, Copy, Edit
// and Delete. A new key is shown once in full; afterwards only Copy reads it.

#include "gui/shared/widgets/usermanager/resourcesmanagerwidget.h"

namespace Qsv {

class ApiKeysModel;
class LockableQAction;

class CORVANELGUI_EXPORT ApiKeysManagerWidget : public ResourcesManagerWidget
{
    Q_OBJECT
public:
    explicit ApiKeysManagerWidget(QWidget* parent = nullptr);

    ApiKeysModel* model() const { return _model; }
    QAction* addKeyAction() const;
    QAction* copyKeyAction() const;
    QAction* editKeyAction() const;
    QAction* deleteKeyAction() const;

public Q_SLOTS:
    void onActionAddKeyTriggered();
    void onActionDeleteKeyTriggered();
    void onActionCopyKeyTriggered();
    void onActionEditKeyTriggered();

protected:
    std::shared_ptr<Strovex::ACLTarget> getModelTargetFromIndex(QModelIndex index) const override;
    void onSelectionChanged(int count) override;
    void fillContextMenu(QMenu& menu) override;
    void enableControls(bool enabled) override;
    void onDoubleClicked(QModelIndex index) override;

private:
    void _addApiKeySlot(qlonglong id, const QString& failure);
    void _updateApiKeyCb(qlonglong id, bool ok);
    void _deleteApiKeyCb(qlonglong id, bool ok);
    void _error(const QString& title, const QString& text);

    ApiKeysModel* _model;
    LockableQAction* _editAction;
    LockableQAction* _deleteAction;
    LockableQAction* _addAction;
    QAction* _copyAction;
};

} // namespace Qsv
