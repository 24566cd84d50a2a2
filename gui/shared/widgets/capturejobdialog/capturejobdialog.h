#pragma once
// The packet captures of one live entity: the table of its capture jobs, the form that
// starts new ones, and Stop, Download (then opened in Wireshark), View (streamed live into
// Wireshark), Reuse settings and Delete on the selected jobs.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QHash>
#include <QItemSelection>
#include <QList>
#include <QModelIndex>
#include <QPointer>
#include <QSet>
#include <QString>

class QSortFilterProxyModel;

namespace Ui {
class CaptureJobDialog;
}

namespace QsmClient {
class FileTransferClient;
class GenericEntity;
} // namespace QsmClient

namespace Qsv {

class CaptureJobModel;

// Wireshark and dumpcap are looked up on PATH at each use; dumpcap -v, run once when the
// dialog is built (in the background, given up after 5 s), decides whether the live view
// is offered: it is not until the answer comes. Once
// the entity is gone the dialog does nothing more, waiting for whoever opened it to close
// it. Downloads land in the client's private transfer folder.
// Live views outlive the dialog: each runs until its Wireshark exits. GUI thread only.
class CORVANELGUI_EXPORT CaptureJobDialog : public QDialog
{
    Q_OBJECT
public:
    CaptureJobDialog(QsmClient::GenericEntity* entity, QWidget* parent = nullptr);
    ~CaptureJobDialog() override;

    bool liveViewAvailable() const { return _liveView; }
    // Whether the dumpcap probe has answered.
    bool liveViewProbed() const { return _probed; }
    // How long the dumpcap probe may take before dumpcap counts as unusable.
    static constexpr int probeTimeoutMs = 5000;
    // The live view stops reading the stream while more than this waits in Wireshark's input.
    static constexpr qint64 liveViewMaxPendingBytes = 8 * 1024 * 1024;

private Q_SLOTS:
    void on_actionStop_triggered();
    void on_actionDownload_triggered();
    void on_actionView_triggered();
    void on_actionReuse_settings_triggered();
    void on_actionDelete_triggered();
    void on_tableView_doubleClicked(const QModelIndex& index);
    void on_tableView_customContextMenuRequested(const QPoint& pos);

    void _updateActionsSlot();
    void _entityStatusChangedSlot();
    void tableViewModelSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);

    // Called by name by QsmClient::Capture::download.
    void _entityDownloadFileSlot(QsmClient::FileTransferClient* client);
    void _entityStreamFileSlot(QsmClient::FileTransferClient* client);

    void _fileSizeSlot(const QString& remoteFileName, qlonglong size);
    void _transferFinishedSlot(const QString& remoteFileName, const QString& path);
    void _transferFailedSlot(const QString& reason);

private:
    void _stopRunningCapture(const QList<QModelIndex>& indexes);
    void _downloadFiles(const QList<QModelIndex>& indexes, bool stream);
    // Asks where the captures go: a file for one, a folder for several, from the user's
    // Downloads folder. Job ids to local paths; empty when the user cancelled.
    QHash<int, QString> _askTargets(const QList<QPair<int, QString>>& files);
    void _deleteJobs(const QList<QModelIndex>& indexes);
    QList<QModelIndex> _selectedRows() const;
    // The job id of a download client (the capture that made it), -1 when unknown.
    int _downloadIdOf(QObject* client) const;
    // Asks about an existing file, then starts the download.
    void _startDownload(int captureId, QsmClient::FileTransferClient* client);
    void _dropDownload(int captureId);
    static QString _getWiresharkExecutable();
    void _probeDumpcap();
    void _dumpcapAnswered(bool usable);

    Ui::CaptureJobDialog* _ui;
    QPointer<QsmClient::GenericEntity> _entity;
    QString _shortName;
    bool _watching = true;
    bool _liveView = false;
    bool _probed = false;
    CaptureJobModel* _model = nullptr;
    QSortFilterProxyModel* _proxy = nullptr;
    // Downloads in progress, by job id (two jobs whose files share a name stay apart).
    QHash<int, QsmClient::FileTransferClient*> _downloads;
    // Those of them that wait for another job's file of the same name to land first.
    QSet<int> _waitingForTarget;
    // Where the user chose to save each asked download, by job id, until its client comes.
    QHash<int, QString> _chosenTargets;
    // The client whose startDownload runs, and whether it was given up meanwhile.
    QsmClient::FileTransferClient* _starting = nullptr;
    bool _abandonStarting = false;
};

} // namespace Qsv
