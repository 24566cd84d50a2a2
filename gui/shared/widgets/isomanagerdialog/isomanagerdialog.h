#pragma once
// Administration of the master's ISO images: lists them, uploads local ".iso" files one
// after another into the first ISO storage, removes images one after another. Add and
// Delete are locked by the right "isomanager.manageIso". Expects a loaded session.
// GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>

class QListWidgetItem;

namespace Ui {
class IsoManagerDialog;
}

namespace QsmClient {
class IsoManager;
class LockableObjectsRaiiHelper;
} // namespace QsmClient

namespace Qsv {

class CORVANELGUI_EXPORT IsoManagerDialog : public QDialog
{
    Q_OBJECT
public:
    explicit IsoManagerDialog(QWidget* parent = nullptr);
    ~IsoManagerDialog() override;

    // False when there was nothing to show (no ISO storage): the user was told, and the
    // dialog is not to be shown.
    bool isUsable() const { return _formReady; }

    void addOneIsoFile(const QString& path);
    void removeOneIsoFile(const QString& name);

    // The remote name of an upload of `path` into `storage`.
    // A listed image's name as the user reads it: its file's name, without the storage.
    static QString shownIsoName(const QString& name);
    static QString remoteIsoName(const QString& storage, const QString& path);
    // A cut upload is said by the box of the session's loss when it comes within this;
    // else by a box of this dialog.
    static constexpr int lossWaitMs = 5000;

Q_SIGNALS:
    void loadNextIso();
    void removeNextIso();

private Q_SLOTS:
    void on_addButton_clicked();
    void on_deleteButton_clicked();
    void _itemSelectionChangedSlot();

private:
    static QString _selectFirst();

private Q_SLOTS:
    void _isoUploadProgressed(const QString& p_isoFileName, int p_progress);
    void _isoUploadFailedSlot(const QString& p_isoFileName, const QString& p_reason);
    void _isoUploadCutSlot(const QString& name, const QString& sentence);
    void _isoFileAddedSlot(QString p_isoFilePathName);
    void _isoFileRemovedSlot(QString p_isoFilePathName);
    void _loadNextIsoSlot();
    void _removeNextIsoSlot();

private:
    friend class IsoManagerTestAccess;

    QListWidgetItem* _insertListed(const QString& name);
    // Drops the first pending upload when it is `path`, then starts the next one.
    void _uploadEnded(const QString& path);
    void _showError(const QString& text, const QString& details = QString());

    QPointer<QsmClient::IsoManager> _isoManager;
    Ui::IsoManagerDialog* _ui;
    QString _uploadStorage;
    QList<QString> _pendingUploads;
    QList<QString> _pendingRemovals;
    QHash<QString, QListWidgetItem*> _itemsByName;
    std::unique_ptr<QsmClient::LockableObjectsRaiiHelper> _lockHelper;
    bool _formReady = false;
};

} // namespace Qsv
