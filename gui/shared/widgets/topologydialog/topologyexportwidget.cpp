/*
 * Turns a set of topology ids into exports: a table of the chosen topologies, an estimated size,
 * and a button that builds an archive descriptor per topology and hands it to the session's
 * catalog importer. The ids live in _exportSet and are looked up in the catalog again whenever
 * entries are needed, so an entry removed since is skipped. Signals of the catalog and the
 * topology manager take out topologies that were removed, opened or became busy. While
 * _runningExports is not zero the set is frozen: a change just raises _changedWhileRunning, and
 * the last export to end applies it. Size and export answers come through callbacks that can
 * outlive the widget, hence their QPointer guards.
 */
#include "gui/shared/widgets/topologydialog/topologyexportwidget.h"

#include "gui/shared/widgets/common/elidingwidgets.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/topologydialog/topologiesmodel.h"
#include "libqsmclient/catalog/catalogimporter.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/folder.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/session/utility.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"

#include "common/slice/entries/archivedescriptor.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/folder.h"
#include "common/slice/entries/topologyentry.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QDebug>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTableView>

#include <functional>
#include <stdexcept>

namespace Qsv {

namespace {

// Callers treat the result as possibly null, and likewise the catalogs and managers taken from it.
QsmClient::Session* session() { return QsmClient::Session::instance(); }

// By name: the id means nothing to the user; with the master's reason.
QString exportFailure(const QString& name, const QString& why)
{
    // Both values go into one arg() call, which fills the placeholders in a single pass: a "%2"
    // inside a topology's name stays as it is instead of being replaced by the reason.
    return TopologyExportWidget::tr("The export of the topology \u201c%1\u201d failed: %2").arg(name, why);
}

// The longest archive name sent, in UTF-8 bytes: the master stores an archive as a file of
// that name with a suffix of its own, and a file system keeps at most 255 bytes of a name.
constexpr int maxArchiveNameBytes = 200;
// "Topology-", the UUID, two dashes and "yyyyMMdd-hhmmss".
constexpr int fixedArchiveNameBytes = 9 + 36 + 2 + 15;

// `name` cut to at most `maxBytes` of UTF-8, never inside a character.
QString archiveNamePart(const QString& name, int maxBytes)
{
    // Example: the caller's limit is 200 - 62 = 138 bytes, so a name of 100 Cyrillic letters (200
    // bytes) is cut to 69 letters.
    QString part = name;
    while (part.toUtf8().size() > maxBytes) {
        // A character outside the basic plane takes two QChars, and its low surrogate comes last;
        // removing just that half would leave an invalid string, so both go together.
        part.chop(part.size() >= 2 && part.at(part.size() - 1).isLowSurrogate() ? 2 : 1);
    }
    return part;
}

} // namespace

// Builds the controls first, then connects the signals that can shrink the set. The object names
// matter beyond styling, since the button's slot is found by name at the end.
TopologyExportWidget::TopologyExportWidget(QWidget* parent)
    : QWidget(parent)
    , _model(new TopologiesModel(this))
    , _delegate(new CheckBoxDelegate(this))
{
    setObjectName(QStringLiteral("TopologyExportWidget"));
    resize(375, 300);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    setMinimumSize(375, 0);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    _tableView = new QTableView(this);
    _tableView->setObjectName(QStringLiteral("topoTableView"));
    _tableView->horizontalHeader()->setStretchLastSection(false);
    _tableView->verticalHeader()->hide();
    grid->addWidget(_tableView, 0, 0, 1, 2);
    auto* label = new QLabel(tr("Estimated export size:"), this);
    label->setObjectName(QStringLiteral("label"));
    grid->addWidget(label, 1, 0);
    _sizeLabel = new QLabel(tr("Estimating size..."), this);
    _sizeLabel->setObjectName(QStringLiteral("archiveSizeLabel"));
    // Plain text here and in the result label: names and reasons come from outside the widget, and
    // a "<" in them must show as typed instead of being read as markup.
    _sizeLabel->setTextFormat(Qt::PlainText);
    grid->addWidget(_sizeLabel, 1, 1);
    _exportButton = new QPushButton(tr("Run export"), this);
    _exportButton->setObjectName(QStringLiteral("exportPushButton"));
    _exportButton->setProperty("class", QStringLiteral("btn btn--primary"));
    grid->addWidget(_exportButton, 2, 0);
    _progressBar = new QProgressBar(this);
    _progressBar->setObjectName(QStringLiteral("progressBar"));
    _progressBar->setMaximum(0);
    _progressBar->setValue(-1);
    _progressBar->setTextVisible(false);
    grid->addWidget(_progressBar, 2, 1);
    _resultLabel = new QLabel(this);
    _resultLabel->setObjectName(QStringLiteral("exportResultLabel"));
    _resultLabel->setTextFormat(Qt::PlainText);
    _resultLabel->setWordWrap(true);
    _resultLabel->hide();
    grid->addWidget(_resultLabel, 3, 0, 1, 2);

    _tableView->setModel(_model);
    _tableView->setItemDelegate(_delegate);
    _tableView->setShowGrid(false);
    QHeaderView* header = _tableView->horizontalHeader();
    header->setDefaultSectionSize(80);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    header->setSectionResizeMode(3, QHeaderView::Fixed);

    // Needs the button and the progress bar to exist. The set is still empty, so this also hides
    // the whole widget until setTopologyList() gives it something to export.
    _updateControlsState();

    if (QsmClient::Session* current = session()) {
        if (QsmClient::TopologyEntryCatalog* catalog = current->topologyEntryCatalog()) {
            connect(catalog, &QsmClient::TopologyEntryCatalog::topologyUpdated, this,
                    &TopologyExportWidget::_topologyEntryUpdatedSlot);
            connect(catalog, &QsmClient::TopologyEntryCatalog::topologyRemoved, this,
                    &TopologyExportWidget::_removeFromExportSet);
        }
        if (QsmClient::TopologyManager* manager = current->topologyManager()) {
            // The signal carries the topology's UUID while the set holds entry ids, so the id is
            // reached through the manager's topology and its entry. With `this` as context, the
            // connection ends with the widget.
            connect(manager, &QsmClient::TopologyManager::topologyLoaded, this, [this, manager](QUuid uuid) {
                QsmClient::Topology* topology = manager->topologyByUUID(uuid);
                if (topology && topology->topologyEntry()) {
                    _removeFromExportSet(topology->topologyEntry()->getID());
                }
            });
            // A topology can enter the manager by either signal. Handling both is harmless, as the
            // second removal finds the id gone and returns.
            connect(manager, &QsmClient::TopologyManager::topologyAdded, this, [this](QsmClient::Topology* topology) {
                if (topology && topology->topologyEntry()) {
                    _removeFromExportSet(topology->topologyEntry()->getID());
                }
            });
        }
    }
    // Connects on_exportPushButton_clicked() through the button's object name, so it must run
    // after the button is created and named. Renaming the button or the slot alone silently
    // disconnects the click.
    QMetaObject::connectSlotsByName(this);
}

TopologyExportWidget::~TopologyExportWidget() = default;

// Resolves the ids at the moment of the call, in the order of the set. The result can be shorter
// than the set, and its pointers are meant for immediate use, not for keeping.
std::vector<QsmClient::TopologyEntry*> TopologyExportWidget::_entries() const
{
    std::vector<QsmClient::TopologyEntry*> entries;
    QsmClient::Session* current = session();
    QsmClient::TopologyEntryCatalog* catalog = current ? current->topologyEntryCatalog() : nullptr;
    for (const qint64 id : _exportSet) {
        if (QsmClient::TopologyEntry* entry = catalog ? catalog->topologyEntryByID(id) : nullptr) {
            entries.push_back(entry);
        }
    }
    return entries;
}

void TopologyExportWidget::setTopologyList(const std::vector<qint64>& ids)
{
    // A new set must wait: the callbacks still to come count _runningExports down and report into
    // the lists of the current run.
    if (_runningExports != 0) {
        execFailureBox(QMessageBox::Warning, tr("Exporting Topology"),
                       tr("An export is still running: choose the topologies again once it has ended."), this);
        return;
    }
    _exportSet.clear();
    // The excuse for a busy status covers exports started from the previous set. An entry chosen
    // anew is judged by its status alone.
    _ownExports.clear();
    QsmClient::Session* current = session();
    QsmClient::TopologyEntryCatalog* catalog = current ? current->topologyEntryCatalog() : nullptr;
    for (const qint64 id : ids) {
        QsmClient::TopologyEntry* entry = catalog ? catalog->topologyEntryByID(id) : nullptr;
        // A missing entry is passed on as null on purpose: the check logs it and refuses it. Of
        // ids 1, 2 and 3 with 2 open in the manager, 1 and 3 are kept.
        if (_isReadyForExport(entry)) {
            _exportSet.push_back(id);
        }
    }
    // Set before the size is requested in _updateAll(), so that the answer replaces this text and
    // not the other way round.
    _sizeLabel->setText(tr("Estimating size..."));
    _updateAll();
    _runningExports = 0;
    _progressBar->setMinimum(0);
    _progressBar->setValue(0);
}

// An entry qualifies when it exists, no topology is open for it in the manager, and its status is
// neither of the two busy ones. Each refusal is logged, and the caller does the removing.
bool TopologyExportWidget::_isReadyForExport(QsmClient::TopologyEntry* entry) const
{
    if (!entry) {
        qWarning().noquote() << tr("Topology not found in catalog. Removing from export set.");
        return false;
    }
    QsmClient::Session* current = session();
    QsmClient::TopologyManager* manager = current ? current->topologyManager() : nullptr;
    if (manager && manager->topologyByEntryId(entry->getID())) {
        qWarning().noquote() << tr("Topology currently in use. Removing from export set.");
        return false;
    }
    const int status = static_cast<int>(entry->getStatus());
    if (status == 4 || status == 5) {
        qWarning().noquote() << tr("Topology currently cloned or exported. Removing from export set.");
        return false;
    }
    return true;
}

// To be called after any change of _exportSet: the controls, the size, the table and the bar's
// range all derive from it.
void TopologyExportWidget::_updateAll()
{
    _updateControlsState();
    _updateSize();
    _model->setTopologyList(_entries());
    // The span belongs to a row number, so the one set for the former count has to go before the
    // new one is made.
    _tableView->clearSpans();
    // Rows count from 0, so this is the row just below the entries: with three topologies, row 3
    // spans columns 0 and 1.
    _tableView->setSpan(static_cast<int>(_exportSet.size()), 0, 1, 2);
    _progressBar->setMaximum(static_cast<int>(_exportSet.size()));
}

void TopologyExportWidget::_updateControlsState()
{
    // Disabled during a run, so the same set cannot be started a second time before its exports
    // have ended.
    _exportButton->setEnabled(!_exportSet.empty() && _runningExports == 0);
    // The value is the number of exports still running, so the bar goes down as they end: with
    // three started it shows 3, then 2, then 1, and is hidden at 0.
    _progressBar->setValue(_runningExports);
    _progressBar->setVisible(_runningExports != 0);
    // An empty set hides the whole panel, the result line included.
    setVisible(!_exportSet.empty());
}

void TopologyExportWidget::_updateSize()
{
    QsmClient::Session* current = session();
    QsmClient::TopologyEntryCatalog* catalog = current ? current->topologyEntryCatalog() : nullptr;
    if (!catalog) {
        return;
    }
    QList<qlonglong> ids;
    for (const qint64 id : _exportSet) {
        ids << id;
    }
    // Numbers the requests so that only the newest may write the label. If the set changes while
    // request 1 is pending, request 2 is sent, and a late answer to 1 is dropped because 1 is no
    // longer _sizeRequest.
    const quint64 request = ++_sizeRequest;
    // The answer may come after the widget is destroyed; the guarded pointer is then null, and the
    // callbacks do nothing.
    QPointer<TopologyExportWidget> self(this);
    catalog->getEntriesSize(
        ids,
        [self, request](qint64 size) {
            if (!self || request != self->_sizeRequest) {
                return;
            }
            // A size of zero or less counts as a failed estimate, just like the error callback.
            self->_sizeLabel->setText(size > 0 ? QsmClient::Utility::makeSizeReadable(size, QsmClient::Bytes)
                                               : tr("Error getting size"));
        },
        [self, request] {
            if (self && request == self->_sizeRequest) {
                self->_sizeLabel->setText(tr("Error getting size"));
            }
        });
}

// Keeps the set in step with an entry's new state. An entry outside the set is ignored; one in it
// is dropped if it is no longer ready, and otherwise its row and the size are refreshed.
void TopologyExportWidget::_topologyEntryUpdatedSlot(QsmClient::TopologyEntry* entry)
{
    if (!entry) {
        return;
    }
    const auto member = std::find(_exportSet.begin(), _exportSet.end(), entry->getID());
    if (member == _exportSet.end()) {
        return;
    }
    // The flag records that something changed, not what: _applyPendingChanges() checks the whole
    // set again after the run.
    if (_runningExports != 0) {
        _changedWhileRunning = true;
        return;
    }
    const int status = static_cast<int>(entry->getStatus());
    // An id stays in _ownExports after its export ends, so a busy status that arrives late does
    // not remove the topology the user has just exported.
    if ((status == 4 || status == 5) && _ownExports.contains(entry->getID())) {
        return; // our own export's busy mark: it passes
    }
    if (!_isReadyForExport(entry)) {
        _exportSet.erase(member);
    }
    _updateAll();
}

// Serves the catalog's removals as well as the manager's loads. An id that is not in the set is no
// error, since these signals concern all topologies.
void TopologyExportWidget::_removeFromExportSet(qint64 topologyId)
{
    const auto member = std::find(_exportSet.begin(), _exportSet.end(), topologyId);
    if (member == _exportSet.end()) {
        return;
    }
    if (_runningExports != 0) {
        _changedWhileRunning = true;
        return;
    }
    qWarning().noquote() << tr("Topology has been loaded or deleted. Removing from export set.");
    _exportSet.erase(member);
    _updateAll();
}

// Called once the last export has ended, when the set may change again. It does nothing if no
// signal was held back during the run.
void TopologyExportWidget::_applyPendingChanges()
{
    if (!_changedWhileRunning) {
        return;
    }
    _changedWhileRunning = false;
    QsmClient::Session* current = session();
    QsmClient::TopologyEntryCatalog* catalog = current ? current->topologyEntryCatalog() : nullptr;
    QsmClient::TopologyManager* manager = current ? current->topologyManager() : nullptr;
    std::vector<qint64> kept;
    // Entries removed or topologies opened meanwhile leave; a status the export itself
    // set is left to the catalog's next update.
    for (const qint64 id : _exportSet) {
        // Stays if the entry still exists and no topology is open for it. Without a catalog
        // nothing can be confirmed, so the set becomes empty.
        if (catalog && catalog->topologyEntryByID(id) && !(manager && manager->topologyByEntryId(id))) {
            kept.push_back(id);
        } else {
            qWarning().noquote() << tr("Topology has been loaded or deleted. Removing from export set.");
        }
    }
    _exportSet = kept;
    _updateAll();
}

// Starts an export for each entry of the set that can be exported. A topology that is refused does
// not stop the others.
void TopologyExportWidget::on_exportPushButton_clicked()
{
    QsmClient::Session* current = session();
    QsmClient::EntityEntryCatalog* catalog = current ? current->entityEntryCatalog() : nullptr;
    if (!catalog) {
        qWarning().noquote() << tr("Unable to access Entity Catalog. Operation aborted.");
        return;
    }
    bool started = false;
    // The lists describe a single run. They are emptied before the first start because the
    // callbacks append to them and the last one composes the result line from them.
    _exported.clear();
    _failed.clear();
    _notStarted.clear();
    _resultLabel->hide();
    for (QsmClient::TopologyEntry* entry : _entries()) {
        // The call stands to the left of || so that it is always made. The other way round, the
        // first success would keep the remaining topologies from being exported.
        started = _exportTopology(entry, catalog) || started;
    }
    if (started) {
        _updateControlsState();
    } else {
        execFailureBox(QMessageBox::Critical, tr("Exporting Topology"),
                       tr("No export was started.\n%1").arg(_notStarted.join(QLatin1Char('\n'))), this);
    }
}

// Checks the entities, builds the descriptor, then hands it to the importer. True means the export
// was started; its outcome comes later through the callback.
bool TopologyExportWidget::_exportTopology(QsmClient::TopologyEntry* entry, QsmClient::EntityEntryCatalog* catalog)
{
    const qint64 topologyId = entry->getID();
    bool usable = true;
    // A copy of the list, so the loop does not depend on the entry's own list staying unchanged.
    const auto entities = entry->topologyEntry()->entityEntries;
    for (const auto& entity : entities) {
        const qint64 id = entity ? entity->id : 0;
        if (id == 0) {
            continue;
        }
        QsmClient::EntityEntry* cached = catalog->entityEntryById(id);
        // By name: the ids mean nothing to the user.
        QString why;
        if (!cached)
            why = tr("\u201c%1\u201d was not exported: one of its entries is no longer in the catalog.")
                      .arg(entry->getShortName());
        else if (cached->isLocked())
            why = tr("\u201c%1\u201d was not exported: its entry \u201c%2\u201d is locked.")
                      .arg(entry->getShortName(), cached->getShortName());
        // The first missing or locked entity decides, so a topology adds one such reason to
        // _notStarted, however many of its entities are affected.
        if (!why.isEmpty()) {
            qWarning().noquote() << why;
            _notStarted << why;
            usable = false;
            break;
        }
    }
    if (!usable) {
        return false;
    }
    std::pair<bool, std::shared_ptr<Qsm::ArchiveDescriptor>> built;
    // A std::runtime_error while the descriptor is built refuses this topology alone, with its
    // message as the reason; other exception types are not caught here.
    try {
        built = _createArchiveDescriptor(entry);
    } catch (const std::runtime_error& error) {
        const QString why = tr("\u201c%1\u201d was not exported: %2.")
                                .arg(entry->getShortName(), QString::fromStdString(error.what()));
        qWarning().noquote() << why;
        _notStarted << why;
        return false;
    }
    QsmClient::CatalogImporter* importer = session() ? session()->catalogImporter() : nullptr;
    if (!importer) {
        return false;
    }
    // Counted before the call, so that an export's end, however soon it is reported, finds itself
    // in the count.
    ++_runningExports;
    _ownExports.insert(topologyId);
    QPointer<TopologyExportWidget> self(this);
    // The name and the archive's name are copied for the callback, because the entry may be gone
    // from the catalog when the export ends.
    const QString name = entry->getShortName();
    const QString archive = built.second->name;
    importer->exportTopology(built.second, built.first, [self, topologyId, name, archive](bool success, QString why) {
        // By name: the id means nothing to the user; with the master's reason, in both places.
        const QString failure = exportFailure(name, why);
        // With the widget gone there is nothing to update, but the outcome is still logged below.
        if (self) {
            if (success) {
                self->_exported.append({name, archive});
            } else {
                self->_failed.append({name, why});
            }
            // Comes after the outcome is stored: if this was the last export, _exportEnded()
            // composes the line from _exported and _failed at once.
            self->_exportEnded(topologyId, success);
        }
        if (success) {
            qInfo().noquote() << tr("The topology \u201c%1\u201d is exported.").arg(name);
        } else {
            qCritical().noquote() << failure;
        }
    });
    return true;
}

// Neither argument is used: the outcome is already in the lists. Intermediate ends update the
// controls, and the one that brings the count to 0 also writes the result and applies held-back
// changes.
void TopologyExportWidget::_exportEnded(qint64, bool)
{
    --_runningExports;
    _updateControlsState();
    if (_runningExports == 0) {
        // The line names every export; a name longer than a line of the panel is shown
        // elided (the whole in the tool tip), so that the line wraps within the panel.
        // Room is left for the margins, the quotes and the punctuation around a name.
        // A panel not shown yet has no width of its own: the screen's stands for it.
        const QFontMetrics metrics = _resultLabel->fontMetrics();
        const int panel = isVisible() || !screen() ? width() : screen()->availableGeometry().width();
        // Example: at an average character width of 7 pixels, a panel of 375 leaves 375 - 56 = 319
        // for a name. The lower bound of 12 characters, here 84, keeps something readable in a
        // very narrow panel.
        const int room = qMax(metrics.averageCharWidth() * 12, panel - 8 * metrics.averageCharWidth());
        // Composes the same text twice, with whole names for the tool tip and elided ones for the
        // label. Just the names pass through `shown`; the reason of a failure is kept in full in
        // both.
        const auto compose = [&](const std::function<QString(const QString&)>& shown) {
            QStringList exported;
            for (const auto& names : qAsConst(_exported))
                exported << tr("\u201c%1\u201d as \u201c%2\u201d").arg(shown(names.first), shown(names.second));
            QStringList lines;
            if (!exported.isEmpty())
                lines << tr("Exported to the archive list: %1.").arg(exported.join(QStringLiteral(", ")));
            for (const auto& failed : qAsConst(_failed))
                lines << exportFailure(shown(failed.first), failed.second);
            return lines.join(QLatin1Char('\n'));
        };
        const QString full = compose([](const QString& name) { return name; });
        const QString shown =
            compose([&](const QString& name) { return ElidingLabel::elided(name, metrics, room); });
        _resultLabel->setText(shown);
        _resultLabel->setToolTip(full);
        _resultLabel->setVisible(!full.isEmpty());
        // Has to follow the count reaching 0. It may empty the set, which hides the panel together
        // with the line just written.
        _applyPendingChanges();
    }
}

// Describes one topology for the importer: its entities, the bases of its domains, the topology
// itself and the folders they lie in. The first value returned is the row's archive choice, which
// travels beside the descriptor.
std::pair<bool, std::shared_ptr<Qsm::ArchiveDescriptor>> TopologyExportWidget::_createArchiveDescriptor(
    QsmClient::TopologyEntry* entry) const
{
    auto descriptor = std::make_shared<Qsm::ArchiveDescriptor>();
    descriptor->creationDate = QDateTime::currentMSecsSinceEpoch();
    // All three parts are filled in one pass, so a "%" in the topology's name is left alone. The
    // name is the one part of variable length, hence the one that is cut.
    descriptor->name = QStringLiteral("Topology-%1-%2-%3")
                           .arg(entry->getUUID().toString(QUuid::WithoutBraces),
                                archiveNamePart(entry->getShortName(), maxArchiveNameBytes - fixedArchiveNameBytes),
                                QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")));
    // The table row holds the user's choices for this topology: compress, exportName and archive
    // are read from it below.
    const TopologiesLocalInformation row = _model->getTopoloyExportInfoById(entry->getID());

    QsmClient::Session* current = session();
    QsmClient::EntityEntryCatalog* catalog = current ? current->entityEntryCatalog() : nullptr;
    const std::shared_ptr<Qsm::TopologyEntry> topology = entry->topologyEntry();

    std::vector<std::shared_ptr<Qsm::EntityEntry>> list;
    std::vector<std::shared_ptr<Qsm::EntityEntry>> bases;
    for (const auto& entity : topology->entityEntries) {
        // Null entities are taken along here; the loops over the finished list skip them.
        list.push_back(entity);
    }
    for (const auto& entity : topology->entityEntries) {
        const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(entity);
        if (!domain || !domain->baseUuid) {
            continue;
        }
        descriptor->baseUuids.insert(domain->uuid, *domain->baseUuid);
        // A base missing from the catalog is left out; the clone's mapping stays.
        QsmClient::EntityEntry* base = catalog ? catalog->entityEntryByUUID(*domain->baseUuid) : nullptr;
        const std::shared_ptr<Qsm::EntityEntry> value = base ? base->entityEntry() : nullptr;
        // Several domains can share a base. It is added once, while each domain keeps its own
        // mapping in baseUuids.
        if (value && std::find(bases.cbegin(), bases.cend(), value) == bases.cend()) {
            bases.push_back(value);
        }
    }
    list.insert(list.end(), bases.cbegin(), bases.cend());

    QStringList customResources;
    for (const auto& entity : list) {
        if (!entity) {
            continue;
        }
        // Both conditions must hold: an entry without resources that has a path is still
        // described.
        if (!entity->hasResources && entity->path.isEmpty()) {
            qWarning().noquote() << tr("The entry %1 is a template without resources, no need to export")
                                        .arg(entity->uuid.toString(QUuid::WithoutBraces));
            continue;
        }
        Qsm::EntityDescriptor described;
        // ice_id() is virtual and gives the most derived Slice type, so a domain is recorded as a
        // domain although the pointer is to the base class.
        described.typeId = QString::fromStdString(entity->ice_id());
        described.shortName = entity->shortName;
        described.longName = entity->longName;
        described.description = entity->description;
        described.path = entity->path;
        described.uuid = entity->uuid;
        described.parentId = entity->parentID;
        described.customGraphic = entity->customGraphic;
        if (!described.customGraphic.isEmpty() && !customResources.contains(described.customGraphic)) {
            customResources << described.customGraphic;
        }
        // A compressed entity names its own file, its UUID with ".tar.gz"; for a folder
        // fileLocation is left at its default.
        if (row.compress) {
            described.fileType = Qsm::FileType::TAR;
            described.fileLocation = entity->uuid.toString(QUuid::WithoutBraces) + QStringLiteral(".tar.gz");
        } else {
            described.fileType = Qsm::FileType::FOLDER;
        }
        described.tags = entity->tagList;
        descriptor->entities.append(described);
    }
    descriptor->customResources = customResources;

    Qsm::TopologyDescriptor described;
    // The name from the table row, whereas the archive's name above uses the entry's short name.
    described.shortName = row.exportName;
    described.longName = topology->longName;
    described.description = topology->description;
    described.path = topology->path;
    described.uuid = topology->uuid;
    described.tags = topology->tagList;
    // Runs over the whole list, bases and entries skipped above included. With three entities and
    // one base, one of them without resources or path, entityUuids has four items and
    // descriptor->entities three.
    for (const auto& entity : list) {
        if (entity) {
            described.entityUuids << entity->uuid.toString(QUuid::WithoutBraces);
        }
    }
    descriptor->topologies = {described};

    QList<QsmClient::FolderEntry*> folders;
    // By reference, since a parent that cannot be found is reset in the descriptor itself. A
    // parentId of 0 means no folder.
    for (Qsm::EntityDescriptor& entity : descriptor->entities) {
        if (entity.parentId == 0) {
            continue;
        }
        QsmClient::FolderEntry* folder = catalog ? catalog->folderById(entity.parentId) : nullptr;
        if (!folder) {
            // Without this the archive would name a folder that it does not describe; the entity
            // is placed at the top level instead.
            entity.parentId = 0;
            continue;
        }
        // Stops at a missing ancestor and at one met before on this walk (a cycle).
        QSet<QsmClient::FolderEntry*> walked;
        // Collects the folder and its ancestors: for an entity in C, which lies in B, which lies
        // in A, it adds C, B and A. A later entity in B adds nothing, as `folders` is shared by
        // all walks while `walked` belongs to one.
        while (folder && !walked.contains(folder)) {
            walked.insert(folder);
            if (!folders.contains(folder)) {
                folders << folder;
            }
            const qlonglong parent = folder->getParentID();
            // The catalog needs no check here: a folder was found, and it can only have come from
            // there.
            folder = parent != 0 ? catalog->folderById(parent) : nullptr;
        }
    }
    for (QsmClient::FolderEntry* folder : folders) {
        Qsm::FolderDescriptor described;
        described.shortName = folder->getShortName();
        described.longName = folder->getLongName();
        described.description = folder->getDescription();
        // The folder's own list: joining and splitting again would invent or split tags.
        described.tags = folder->catalogItem()->tagList;
        described.id = folder->getID();
        described.parentId = folder->getParentID();
        descriptor->folders.append(described);
    }
    return {row.archive, descriptor};
}

} // namespace Qsv
