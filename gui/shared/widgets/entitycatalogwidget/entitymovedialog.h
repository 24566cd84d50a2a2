#pragma once
// Confirms the move of entity entries: lists their names and asks for the destination
// storage and folder. It moves nothing and reads the client model only while it is built.
// GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QMap>

class QComboBox;
class QTableWidget;
class Ui_EntityMoveDialog;

namespace QsmClient {
class EntityEntry;
} // namespace QsmClient

namespace Qsv {

class CORVANELGUI_EXPORT EntityMoveDialog : public QDialog
{
    Q_OBJECT
public:
    // `entries` (id to live entry, not kept) must hold at least one entry; the storage and
    // folder of the lowest id are preselected.
    EntityMoveDialog(const QMap<qint64, QsmClient::EntityEntry*>& entries, QWidget* parent);
    ~EntityMoveDialog() override;

    // The shown storage name, as entry paths name it.
    QString destinationStorage() const;
    // The chosen folder's id (0: the root); -1 when none is chosen.
    qint64 folderId() const;

    QTableWidget* entitiesTable() const;
    QComboBox* storageComboBox() const;
    QComboBox* folderComboBox() const;

private:
    Ui_EntityMoveDialog* _ui;
};

// The session catalog's folders as "/A/B" paths (the root "/"), sorted by code units, each
// item carrying its folder id: two sibling folders of one name stay apart. Shared by the
// clone and move dialogs.
void fillCatalogFolderCombo(QComboBox* combo);
// The session's storages in key order: the shown name as text, the key as data.
void fillCatalogStorageCombo(QComboBox* combo);

} // namespace Qsv
