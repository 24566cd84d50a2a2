#pragma once
// The properties of one catalog item. The fields write into the item only on Apply,
// through the item's validating setters; when none rejects its value the dialog emits
// entryValidated and accepts, and the opener sends the item. Cancel closes without
// writing. The opener passes a copy it owns (duplicateCatalogItem); the dialog never
// sends anything itself. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace QsmClient {
class CatalogItem;
} // namespace QsmClient

namespace Qsv {

class CORVANELGUI_EXPORT EntryPropertiesDialog : public QDialog
{
    Q_OBJECT
public:
    // readOnly: no field can be edited and Apply is disabled. isDefined is kept for the
    // pages that depend on it.
    EntryPropertiesDialog(QsmClient::CatalogItem* item, QWidget* parent, bool readOnly, bool isDefined);
    ~EntryPropertiesDialog() override;

    QsmClient::CatalogItem* item() const { return _item; }
    bool isReadOnly() const { return _readOnly; }
    bool isDefined() const { return _isDefined; }
    QPushButton* applyButton() const { return _applyButton; }
    QLineEdit* shortNameEdit() const { return _shortName; }

Q_SIGNALS:
    void entryValidated();

private:
    void _apply();

    QPointer<QsmClient::CatalogItem> _item;
    bool _readOnly;
    bool _isDefined;
    QLineEdit* _shortName = nullptr;
    QLineEdit* _longName = nullptr;
    QTextEdit* _description = nullptr;
    QLineEdit* _tags = nullptr;
    QLabel* _shortNameLabel = nullptr;
    QLabel* _longNameLabel = nullptr;
    QLabel* _descriptionLabel = nullptr;
    QLabel* _tagsLabel = nullptr;
    QPushButton* _applyButton = nullptr;
    QPushButton* _cancelButton = nullptr;
};

} // namespace Qsv
