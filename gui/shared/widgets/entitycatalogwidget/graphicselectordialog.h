#pragma once
// Chooses the custom graphic an entity entry is drawn with and its size, among those the
// master stores; adds graphics (checked before upload) and deletes them for users with
// "customresources.manage". It edits an entry it owns and hands every applied change out
// as a new copy (entryUpdated), which the opener sends. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QModelIndex>
#include <QSet>
#include <QStringList>

#include <memory>

class QAbstractButton;
class QSortFilterProxyModel;
class Ui_GraphicSelectorDialog;

namespace QsmClient {
class EntityEntry;
class LockableObjectsRaiiHelper;
} // namespace QsmClient

namespace Qsv {

class GraphicModel;

class CORVANELGUI_EXPORT GraphicSelectorDialog : public QDialog
{
    Q_OBJECT
public:
    // Largest picture accepted for upload: other clients decode it too.
    static constexpr int maxGraphicSide = 4096;
    static constexpr qint64 maxGraphicFileBytes = 10 * 1024 * 1024;

    // Takes over `entry` (not null) and deletes it with the dialog.
    GraphicSelectorDialog(QsmClient::EntityEntry* entry, QWidget* parent);
    ~GraphicSelectorDialog() override;

    QsmClient::EntityEntry* entry() const { return _entry; }
    GraphicModel* graphicModel() const { return _graphicModel; }

Q_SIGNALS:
    // A new parentless copy of the edited entry after a change; the receiver owns it.
    void entryUpdated(QsmClient::EntityEntry* entry);
    void uploadImageFiles(QStringList filesList);

public Q_SLOTS:
    void on_browsePushButton_clicked();
    void on_deletePushButton_clicked();
    void on_buttonBox_clicked(QAbstractButton* button);
    void on_checkBox_stateChanged(int state);
    void widthSpinBox_valueChangedSlot(int width);
    void heightSpinBox_valueChangedSlot(int height);
    void on_filterLineEdit_textChanged(QString currentText);

private Q_SLOTS:
    void _selectionChangedSlot();
    // True for a PNG, JPEG or SVG picture within the size limits; else false and why.
    bool _fileIsValid(QString filePath, QString& errorMsg);
    void _graphicsInserted(QModelIndex parent, int first, int last);
    void _uploadFiles(QStringList filesList);

private:
    friend class GraphicSelectorDialogTestAccess;

    QString _currentKey() const;
    // Original width over height of the selected graphic; 1 without one or when a side is 0.
    double _selectedRatio() const;
    void _refreshLabels();
    void _emitCopy();

    Ui_GraphicSelectorDialog* _ui;
    QsmClient::EntityEntry* _entry;
    GraphicModel* _graphicModel = nullptr;
    QSortFilterProxyModel* _filterModel = nullptr;
    QString _pendingKey;
    // The uploads and removals this dialog asked for, until their end is told.
    QSet<QString> _uploads;
    QSet<QString> _removals;
    std::unique_ptr<QsmClient::LockableObjectsRaiiHelper> _lockHelper;
    QMetaObject::Connection _widthConnection;
    QMetaObject::Connection _heightConnection;
};

} // namespace Qsv
