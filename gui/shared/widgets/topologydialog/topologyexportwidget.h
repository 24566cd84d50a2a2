#pragma once
// The export panel of the topology catalog dialog: the topologies to export with their
// export names and Archive/Compress choices, the estimated size, and "Run export", which
// asks the master to write one archive per topology.

#include "corvanelgui/corvanelgui_export.h"

#include <QSet>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace Qsm {
class ArchiveDescriptor;
}

namespace QsmClient {
class EntityEntryCatalog;
class TopologyEntry;
} // namespace QsmClient

namespace Qsv {

class CheckBoxDelegate;
class TopologiesModel;

// Child of the catalog dialog, hidden while its set is empty. The set holds entry ids and
// is looked up in the catalog at each use; while exports run, the catalog's changes to it
// wait until the last result. GUI thread only.
class CORVANELGUI_EXPORT TopologyExportWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TopologyExportWidget(QWidget* parent);
    ~TopologyExportWidget() override;

    void setTopologyList(const std::vector<qint64>& ids);
    const std::vector<qint64>& exportSet() const { return _exportSet; }
    int runningExports() const { return _runningExports; }
    TopologiesModel* model() const { return _model; }

private Q_SLOTS:
    void on_exportPushButton_clicked();
    void _topologyEntryUpdatedSlot(QsmClient::TopologyEntry* entry);

private:
    friend class TopologyExportWidgetTest;

    // The descriptor of one topology's archive from the client's caches, and the row's
    // Archive choice. Throws std::runtime_error when the table has no row for it.
    std::pair<bool, std::shared_ptr<Qsm::ArchiveDescriptor>> _createArchiveDescriptor(
        QsmClient::TopologyEntry* entry) const;
    bool _isReadyForExport(QsmClient::TopologyEntry* entry) const;
    void _updateAll();
    void _updateControlsState();
    void _updateSize();
    void _removeFromExportSet(qint64 topologyId);
    bool _exportTopology(QsmClient::TopologyEntry* entry, QsmClient::EntityEntryCatalog* catalog);
    void _exportEnded(qint64 topologyId, bool success);
    void _applyPendingChanges();
    std::vector<QsmClient::TopologyEntry*> _entries() const;

    TopologiesModel* _model;
    CheckBoxDelegate* _delegate;
    std::vector<qint64> _exportSet;
    int _runningExports = 0;
    // Catalog changes to the set seen while exports ran.
    bool _changedWhileRunning = false;
    // Only the reply to the latest size request is shown.
    quint64 _sizeRequest = 0;

    QTableView* _tableView = nullptr;
    QLabel* _sizeLabel = nullptr;
    // What the last exports came to, for the user.
    QLabel* _resultLabel = nullptr;
    // Of the exports of the last run: the topology's name and its archive's, or its reason.
    QList<QPair<QString, QString>> _exported;
    QList<QPair<QString, QString>> _failed;
    // Why the topologies of the last run were not started, one sentence each.
    QStringList _notStarted;
    // Topologies this panel is exporting or has exported: the busy status the master
    // gives them meanwhile does not take them out of the set.
    QSet<qint64> _ownExports;
    QPushButton* _exportButton = nullptr;
    QProgressBar* _progressBar = nullptr;
};

} // namespace Qsv
