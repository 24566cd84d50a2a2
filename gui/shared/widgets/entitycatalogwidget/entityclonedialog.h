#pragma once
// Confirms the cloning of entity entries: the kind of copy (linked clones offered when
// one source can be linked), the destination folder and storage, whether MAC addresses
// are kept, and the number and names of the copies. It sends nothing and reads the client
// model only while it is built. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QMap>
#include <QMultiMap>

#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QRadioButton;
class Ui_EntityCloneDialog;

namespace Qsm {
class EntityEntry;
} // namespace Qsm

namespace QsmClient {
class EntityEntry;
} // namespace QsmClient

namespace Qsv {

class CloneTableWidget;

class CORVANELGUI_EXPORT EntityCloneDialog : public QDialog
{
    Q_OBJECT
public:
    // `entries`: id to live entry, none null; the clone table keeps the pointers while the
    // dialog lives, so the caller runs it over entries that stay in the catalog meanwhile.
    EntityCloneDialog(const QMap<qint64, QsmClient::EntityEntry*>& entries, QWidget* parent);
    ~EntityCloneDialog() override;

    bool isLinkedCloneChecked() const;
    bool isKeepMacAddressesChecked() const;
    // One new description per table row, keyed by its source id: the clone name, the
    // chosen folder id (-1: the source's own folder) and the chosen storage name as path.
    QMultiMap<qint64, std::shared_ptr<Qsm::EntityEntry>> getNewEntries() const;

    CloneTableWidget* cloneTable() const;
    QGroupBox* cloneTypeGroup() const;
    QRadioButton* linkedCloneButton() const;
    QCheckBox* keepMacAddressesCheckBox() const;
    QLabel* keepMacAddressesLabel() const;
    QComboBox* folderComboBox() const;
    QComboBox* storageComboBox() const;

private:
    Ui_EntityCloneDialog* _ui;
};

} // namespace Qsv
