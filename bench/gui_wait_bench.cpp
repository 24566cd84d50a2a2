// How long the GUI thread holds the user's input while an action waits on the master: a
// logged-in client (offscreen) through a live glacier2router (TLS) + master with the
// stand-in, the stand-in's delay fault adding a round trip to every call of the action.
// A 1 ms timer ticks on the GUI thread meanwhile; input is held while a tick comes late,
// or comes inside a wait (Rimefold's `sync`, a nested event loop), which serves timers and
// replies but no input. Prints, per row and delay, the longest hold and the action's
// end-to-end time, against the goals: no hold over 50 ms in any row, Delete of "Campus"
// at 20 ms a call within 1 s, a selection of 1,000 catalog rows within 100 ms at 0 ms.
//
// Rows: Topology catalog > Delete of "Campus" (about 200 entities; its removals delayed)
// at 0, 20 and 250 ms a call, and with a master that takes the topology's load and never
// answers; then, on one platform with 1,000 more catalog entries, with every call delayed
// 0, 20 and 250 ms and with rights tests that are never answered: a selection change in
// the entity catalog panel (its 10 locked actions), a click in the topology list (its
// locked actions), a pushed ACL change (every registered action tested again), a
// selection of the 1,000 rows (one range, and as the 1,000th Ctrl+click of one row each),
// the start of a drag of 5 entries (their instantiate rights), the user editor's opening
// (its own rights and the user's groups' lists), the API key editor's for a new key (the
// owners the user may add keys for), the rights editor's over 5 entries (whether the user
// may change each one's lists) and the gate editor's (its manage right); a custom
// graphic's upload and, once the master pushes it, its download (a master that never
// answers drops the transfers' starts there); the content of a topology with 3 captures
// and 2 memory dumps loaded again, and a capture another user starts in it (there a master that never
// answers drops the reads of captures and dumps).
// Last, on a platform of its own, the main window's logout with a modified topology, its
// save question answered with Save, at 0 and 250 ms a call (the question's and the next
// login dialog's own loops take the user's input: they hold nothing).
// An action ends when the rights it asked are answered. A master that never answers is
// watched for 35 s: the calls fail at the client's invocation timeout (30 s).
// --delays 0,250: only the rows of those delays (-1: the master that never answers).

#include "bench/campusclient.h"
#include "bench/goals.h"
#include "bench/offscreengui.h"
#include "common/helpers/rightslist.h"
#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/core/entitycatalogmodel/entitycatalogmodel.h"
#include "gui/shared/core/topologycatalogmodel/topologycatalogmodel.h"
#include "gui/shared/widgets/accessright/accessrightdialog.h"
#include "gui/shared/widgets/accessright/accessrightwidget.h"
#include "gui/shared/widgets/connectiondialog/connectiondialog.h"
#include "gui/shared/widgets/connectiondialog/infodialog.h"
#include "gui/shared/widgets/entitycatalogwidget/entitycatalogwidget.h"
#include "gui/shared/widgets/topogatedialog/topogatedialogs.h"
#include "gui/shared/widgets/topologydialog/topologydialog.h"
#include "gui/shared/widgets/topologysavealldialog/topologysavealldialog.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"
#include "gui/shared/widgets/usermanager/apikeyeditdialog.h"
#include "gui/shared/widgets/usermanager/usereditdialog.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entity/domain.h"
#include "libqsmclient/entity/entity.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/platform/resourcemanager.h"
#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/rights/lockableobjectmanager.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"
#include "platform/standin/core/standincontrol.h"
#include "rimefold/failuretext.h"
#include "rimefold/sync.h"
#include "testsupport/clientfixture.h"
#include "testsupport/liveclient.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/capture.h"
#include "common/slice/entities/domain.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/folder.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "strovex/slice/accessrights.h"

#include <QAbstractProxyModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace {

// Ticks every millisecond on the GUI thread and keeps the longest hold of input seen.
class HoldProbe : public QObject
{
public:
    HoldProbe()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(1);
        connect(&_timer, &QTimer::timeout, this, [this] { _tick(); });
    }
    void start()
    {
        _clock.start();
        _last = 0;
        _heldSince = -1;
        _longest = 0;
        // The loop the caller runs next is the base, also when the first tick comes in a
        // loop the action opens above it.
        _base = QThread::currentThread()->loopLevel() + 1;
        _timer.start();
    }
    // While `exempt` holds, a wait holds nothing: a question the user answers runs its own loop.
    void setExempt(std::function<bool()> exempt) { _exempt = std::move(exempt); }
    // The longest hold, in ms, since start().
    double stop()
    {
        _tick();
        _timer.stop();
        return double(_longest);
    }

private:
    void _tick()
    {
        const qint64 now = _clock.elapsed();
        const int level = QThread::currentThread()->loopLevel();
        _longest = std::max(_longest, now - _last);
        const bool waiting = (Rimefold::detail::waitDepth() > 0 || level > _base) && !(_exempt && _exempt());
        if (waiting) {
            if (_heldSince < 0)
                _heldSince = _last;
            _longest = std::max(_longest, now - _heldSince);
        } else {
            _heldSince = -1;
        }
        _last = now;
    }

    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _heldSince = -1;
    qint64 _longest = 0;
    int _base = -1;
    std::function<bool()> _exempt;
};

struct Row
{
    const char* what;
    int delayMs; // -1: never answered
    double heldMs = 0;
    double endToEndMs = -1; // -1: did not end in the window
};

// A master that never answers: the calls fail at the client's invocation timeout (30 s,
// Ice.Default.InvocationTimeout as the client sets it), which ends each action.
constexpr int NeverWindowMs = 35000;

// One deletion of "Campus" on a fresh platform (the deletion consumes it).
bool deleteCampus(Row& row)
{
    CorvanelTest::ClientServer live;
    QUuid campus;
    if (!CampusBench::startCampusClient(live, &campus))
        return false;
    QsmClient::Session* session = QsmClient::Session::instance();
    if (row.delayMs >= 0) {
        if (row.delayMs > 0)
            live.addFault("", "removeEntity", StandinControl::FaultKind::Delay, -1, row.delayMs);
    } else {
        live.addFault("", "loadTopology", StandinControl::FaultKind::Drop, 1);
    }
    HoldProbe probe;
    bool ended = false;
    QElapsedTimer clock;
    clock.start();
    probe.start();
    QPointer<QsmClient::TopologyDeletion> deletion = session->topologyManager()->deleteTopologyByUUID(campus, false);
    if (!deletion) {
        std::fprintf(stderr, "%s: no deletion started\n", row.what);
        return false;
    }
    // Only an end within the window counts: the faults' reset after it lets the dropped call go.
    bool open = true;
    QObject::connect(deletion, &QsmClient::TopologyDeletion::finished, [&] {
        if (!open)
            return;
        ended = true;
        row.endToEndMs = clock.nsecsElapsed() / 1e6;
        if (!deletion->deleted())
            std::fprintf(stderr, "%s: %s\n", row.what, qPrintable(deletion->report()));
    });
    CampusBench::runUntil([&] { return ended; }, row.delayMs < 0 ? NeverWindowMs : 120000);
    open = false;
    row.heldMs = probe.stop();
    live.resetFaults();
    if (QPointer<QsmClient::Session> gone = QsmClient::Session::instance()) {
        gone->disconnectSession();
        CampusBench::runUntil([&] { return gone.isNull(); }, 15000);
    }
    return row.delayMs < 0 || ended;
}

// The topology "Small lab" and its first domain, started, from `master` (another user's
// connection); null when the stand-in serves none that starts.
std::shared_ptr<Qsm::DomainPrx> startedDomain(const std::shared_ptr<Qsm::MasterPrx>& master, QUuid* uuid)
{
    const auto catalog = master->getTopologyCatalog();
    long long entryId = 0;
    for (const long long id : catalog->getEntries()) {
        const auto entry = catalog->getTopologyEntry(id);
        if (entry && entry->shortName == QLatin1String("Small lab")) {
            entryId = id;
            *uuid = entry->uuid;
        }
    }
    if (!entryId)
        return nullptr;
    const auto topology = master->getTopologyManager()->loadTopology(entryId);
    if (!topology)
        return nullptr;
    for (const auto& entity : topology->getEntities()) {
        if (entity->getEntry()->ice_id() != Qsm::DomainEntry::ice_staticId())
            continue;
        auto domain = Ice::uncheckedCast<Qsm::DomainPrx>(entity);
        if (domain->getStatus() == Qsm::Status::Undefined && !domain->define(QStringLiteral("node1")))
            return nullptr;
        QElapsedTimer clock;
        clock.start();
        const auto until = [&](Qsm::Status wanted) {
            while (domain->getStatus() != wanted && clock.elapsed() < 30000)
                QThread::msleep(20);
            return domain->getStatus() == wanted;
        };
        if (domain->getStatus() != Qsm::Status::Started) {
            if (!until(Qsm::Status::Stopped) || !domain->start() || !until(Qsm::Status::Started))
                return nullptr;
        }
        return domain;
    }
    return nullptr;
}

constexpr int BenchRows = 1000;

struct Figure
{
    double heldMs = 0;
    double endToEndMs = -1; // -1: no end in the window
};

// Runs `act`, then the event loop until `done` holds (at most the window, or 120 s when
// answers come), and keeps the longest hold of input meanwhile.
Figure measure(const std::function<void()>& act, const std::function<bool()>& done, int windowMs,
               std::function<bool()> exempt = nullptr)
{
    Figure figure;
    HoldProbe probe;
    probe.setExempt(std::move(exempt));
    QElapsedTimer clock;
    clock.start();
    probe.start();
    act();
    // What the action queued for the next turn of the event loop (a list's targets) runs
    // before this: only then is a settled client the action's end.
    bool turned = false;
    QObject context;
    QMetaObject::invokeMethod(
        &context, [&turned] { turned = true; }, Qt::QueuedConnection);
    CampusBench::runUntil(
        [&] {
            if (figure.endToEndMs < 0 && turned && done())
                figure.endToEndMs = clock.nsecsElapsed() / 1e6;
            return figure.endToEndMs >= 0;
        },
        windowMs);
    figure.heldMs = probe.stop();
    return figure;
}

struct GuiRow
{
    const char* what;
    std::function<void()> prepare; // outside the clock
    std::function<void()> act;
    std::function<bool()> done;
    Figure figures[4]; // 0, 20, 250 ms a call, never answered
};

constexpr int Delays[] = {0, 20, 250, -1};

// The delays measured (--delays 0,20: those alone; -1 a master that never answers).
std::vector<int>& measuredDelays()
{
    static std::vector<int> delays(std::begin(Delays), std::end(Delays));
    return delays;
}

bool measured(int delay)
{
    const std::vector<int>& delays = measuredDelays();
    return std::find(delays.begin(), delays.end(), delay) != delays.end();
}

// The rights tests a master that never answers takes and keeps.
const char* const RightsTests[] = {"testRightForObject", "testRightForObjects", "testEachRight", "testRight", "getACL"};

bool guiRows(std::vector<GuiRow>& rows)
{
    CorvanelTest::ClientServer live;
    QString error;
    if (!live.start(&error, CorvanelTest::ClientServer::deployedOptions())) {
        std::fprintf(stderr, "live server: %s\n", qPrintable(error));
        return false;
    }
    LiveTest::Client admin(live.server(), live.server().adminName(), live.server().adminPassword());
    {
        auto catalog = Ice::uncheckedCast<Qsm::MasterPrx>(admin.master())->getEntityCatalog();
        auto folder = std::make_shared<Qsm::Folder>();
        folder->shortName = QStringLiteral("Bench");
        const long long folderId = catalog->addFolder(folder);
        for (int i = 0; i < BenchRows; ++i) {
            auto entry = std::make_shared<Qsm::DomainEntry>();
            entry->shortName = QStringLiteral("bench-%1").arg(i, 4, 10, QLatin1Char('0'));
            entry->parentID = folderId;
            entry->type = QStringLiteral("kvm");
            catalog->addEntry(entry);
        }
    }
    if (!CampusBench::loginAndLoad(live))
        return false;
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::LockableObjectManager* manager = session->lockableObjectManager();
    const auto settled = [&] { return !manager->isAsking(); };

    Qsv::EntityCatalogModel catalogModel;
    catalogModel.initModel(session->entityEntryCatalog());
    Qsv::EntityCatalogWidget catalog(nullptr, &catalogModel);
    catalog.resize(400, 800);
    catalog.show();
    catalog.connected();
    auto* tree = catalog.findChild<QTreeView*>(QStringLiteral("catalogTreeView"));
    tree->expandAll();
    QModelIndexList benchRows;
    std::function<void(const QModelIndex&)> collect = [&](const QModelIndex& parent) {
        for (int row = 0; row < tree->model()->rowCount(parent); ++row) {
            const QModelIndex index = tree->model()->index(row, 0, parent);
            if (index.data(Qt::EditRole).toString().startsWith(QLatin1String("bench-")))
                benchRows << index;
            collect(index);
        }
    };
    collect(QModelIndex());
    if (benchRows.size() != BenchRows) {
        std::fprintf(stderr, "expected %d bench rows, found %d\n", BenchRows, int(benchRows.size()));
        return false;
    }

    Qsv::TopologyCatalogModel topologyModel;
    topologyModel.initModel();
    Qsv::TopologyDialog topologies(&topologyModel);
    topologies.show();
    auto* list = topologies.findChild<QListView*>(QStringLiteral("listView"));
    if (!list || list->model()->rowCount() < 2) {
        std::fprintf(stderr, "the topology list shows fewer than 2 topologies\n");
        return false;
    }
    CampusBench::runUntil(settled, 30000);

    int nextRow = 0;
    QItemSelectionModel* selection = tree->selectionModel();
    const auto clearSelection = [&] {
        selection->clearSelection();
        CampusBench::runUntil(settled, 30000);
    };
    // The 1,000 rows are siblings in one folder, in order: one range, as a click on the
    // first and a Shift+click on the last select them.
    QItemSelection all(benchRows.first(), benchRows.last());
    // The same rows as 1,000 Ctrl+clicks: one range each. The first 999 are in place
    // before the clock, the last click is timed.
    QItemSelection ctrlClicked;
    for (int i = 0; i + 1 < BenchRows; ++i)
        ctrlClicked.select(benchRows.at(i), benchRows.at(i));

    // The pushed change: an ACL of the user's own, set and removed in turns.
    const auto user = session->user();
    const QString self = QStringLiteral("u.%1").arg(user->id);
    const auto adminAcl = admin.aclManager(); // before the clock: it asks the master
    long long readRight = 0;
    for (const auto& right : adminAcl->getRegisteredRights())
        if (right->name == QLatin1String("quellin.topologyentry.read"))
            readRight = right->id;
    bool pushed = false;
    bool granted = false;
    QObject context;
    for (auto signal :
         {&QsmClient::ACLManager::aclAdded, &QsmClient::ACLManager::aclChanged, &QsmClient::ACLManager::aclRemoved})
        QObject::connect(session->aclManager(), signal, &context,
                         [&](const QString&, const QString&) { pushed = true; });

    QPointer<QMimeData> dragged;
    QByteArray draggedBefore;
    QString draggedType;
    std::unique_ptr<Qsv::UserEditDialog> editor;
    std::unique_ptr<Qsv::ApiKeyEditDialog> keyEditor;
    std::shared_ptr<Strovex::User> edited;
    std::unique_ptr<Qsv::AccessRightDialog> rightsEditor;
    std::unique_ptr<Qsv::TopoGateManagerDialog> gateEditor;
    QVector<QsmClient::CatalogItem*> rightsItems;
    for (QsmClient::EntityEntry* entry : session->entityEntryCatalog()->getEntities())
        if (entry->getShortName().startsWith(QLatin1String("bench-")) && rightsItems.size() < 5)
            rightsItems << entry;
    QString password;

    // A custom graphic of the user's: its upload, and its download once the master pushes it.
    QsmClient::ResourceManager* resources = session->resourceManager();
    QTemporaryDir graphics;
    int graphicCount = 0;
    QString graphicPath;
    QString graphicKey;
    bool graphicFailed = false;
    QObject::connect(resources, &QsmClient::ResourceManager::resourceUploadFinished, &context,
                     [&](const QString& key, bool ok, const QString& reason) {
                         if (key != graphicKey || ok)
                             return;
                         graphicFailed = true;
                         std::fprintf(stderr, "gui_wait_bench: %s\n", qPrintable(reason));
                     });

    // A topology with captures and memory dumps, made by another user (the administrator):
    // its opening, and a capture that user starts while it is open.
    QUuid lab;
    const auto labDomain = startedDomain(Ice::uncheckedCast<Qsm::MasterPrx>(admin.master()), &lab);
    if (!labDomain) {
        std::fprintf(stderr, "no started domain in \"Small lab\"\n");
        return false;
    }
    const Strovex::IntList plugs = labDomain->getAvailablePlugsForCapture();
    constexpr int LabCaptures = 3;
    constexpr int LabDumps = 2;
    try {
        if (plugs.isEmpty())
            throw std::runtime_error("no interface to capture on");
        // One capture at a time on an interface: each ends at its 5 packets.
        for (int i = 0; i < LabCaptures; ++i) {
            const int id = labDomain->startCapture(Qsm::CaptureJobOptions{5, 0, QString(), {plugs.first()}});
            const auto capture = labDomain->getCaptureById(id);
            QElapsedTimer clock;
            clock.start();
            while (capture && capture->isRunning() && clock.elapsed() < 30000)
                QThread::msleep(20);
        }
        for (int i = 0; i < LabDumps; ++i)
            labDomain->startMemoryDump(QStringLiteral("bench-dump-%1").arg(i));
    } catch (const Qsm::QsmError& error) {
        std::fprintf(stderr, "captures and dumps of \"Small lab\": %s\n", qPrintable(error.reason));
        return false;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "captures and dumps of \"Small lab\": %s\n", error.what());
        return false;
    }
    const qint64 labDomainId = labDomain->getId();
    QPointer<QsmClient::Topology> labTopology;
    const auto labEntity = [&]() -> QsmClient::DomainEntity* {
        return labTopology ? qobject_cast<QsmClient::DomainEntity*>(labTopology->getEntityById(labDomainId)) : nullptr;
    };
    int capturesBefore = 0;
    // As a view opens it: the topology, then its content.
    const auto openContent = [&](QsmClient::Topology* t) {
        labTopology = t;
        if (t)
            t->loadContent();
    };
    const auto openLab = [&] {
        if (!labTopology)
            session->topologyManager()->loadTopologyByUUID(lab, openContent);
        CampusBench::runUntil([&] { return labTopology && labTopology->isContentLoaded() && settled(); }, 30000);
    };

    const auto add = [&rows](const char* what, std::function<void()> prepare, std::function<void()> act,
                             std::function<bool()> done) {
        GuiRow row;
        row.what = what;
        row.prepare = std::move(prepare);
        row.act = std::move(act);
        row.done = std::move(done);
        rows.push_back(std::move(row));
    };
    const std::vector<std::tuple<const char*, std::function<void()>, std::function<void()>, std::function<bool()>>> table{
        {"Catalog selection change (10 actions)", clearSelection,
         [&] {
             selection->setCurrentIndex(benchRows.at(nextRow++ % BenchRows),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
         },
         settled},
        {"Topology list click", [&] { CampusBench::runUntil(settled, 30000); },
         [&] {
             const int current = list->currentIndex().isValid() ? list->currentIndex().row() : 0;
             const QModelIndex index = list->model()->index((current + 1) % list->model()->rowCount(), 0);
             list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
         },
         settled},
        {"Pushed ACL change", [&] { CampusBench::runUntil(settled, 30000); },
         [&] {
             pushed = false;
             granted = !granted;
             // From the administrator's own connection, not waited for.
             if (granted)
                 adminAcl->setACLAsync(
                     self, self, {readRight}, user->hsetid, [](bool) {}, [](std::exception_ptr) {});
             else
                 adminAcl->removeACLAsync(
                     self, self, [](bool) {}, [](std::exception_ptr) {});
         },
         [&] { return pushed && settled(); }},
        {"Select 1,000 catalog rows", clearSelection,
         [&] { selection->select(all, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows); }, settled},
        {"Select 1,000 rows, 1,000th Ctrl+click",
         [&] {
             selection->select(ctrlClicked, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
             CampusBench::runUntil(settled, 30000);
         },
         [&] { selection->select(benchRows.last(), QItemSelectionModel::Select | QItemSelectionModel::Rows); }, settled},
        {"Drag of 5 catalog entries starts",
         [&] {
             const QItemSelection five(benchRows.at(nextRow), benchRows.at(nextRow + 4));
             nextRow += 5;
             selection->select(five, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
             CampusBench::runUntil(settled, 30000);
         },
         [&] {
             delete dragged;
             // The tree shows the model through a proxy; the view's drag asks the model.
             QModelIndexList indexes;
             for (QModelIndex index : selection->selectedRows()) {
                 while (auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model()))
                     index = proxy->mapToSource(index);
                 indexes << index;
             }
             dragged = catalogModel.mimeData(indexes);
             draggedType = dragged->formats().value(0);
             draggedBefore = dragged->data(draggedType);
         },
         [&] { return dragged && dragged->data(draggedType) != draggedBefore; }},
        {"User editor opens",
         [&] {
             editor.reset();
             edited = user->ice_clone();
             CampusBench::runUntil(settled, 30000);
         },
         [&] {
             editor = std::make_unique<Qsv::UserEditDialog>(edited, password, QHash<qlonglong, QString>());
             editor->show();
         },
         [&] {
             auto* buttons = editor ? editor->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")) : nullptr;
             return buttons && buttons->button(QDialogButtonBox::Ok)->isEnabled();
         }},
        {"API key editor opens (a new key)",
         [&] {
             keyEditor.reset();
             CampusBench::runUntil(settled, 30000);
         },
         [&] {
             keyEditor = std::make_unique<Qsv::ApiKeyEditDialog>(0, Qsv::ApiKeyEditDialog::Add);
             keyEditor->show();
         },
         [&] {
             auto* buttons = keyEditor ? keyEditor->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")) : nullptr;
             return buttons && buttons->button(QDialogButtonBox::Ok)->isEnabled();
         }},
        {"Rights editor opens (5 entries)",
         [&] {
             rightsEditor.reset();
             CampusBench::runUntil(settled, 30000);
         },
         [&] {
             rightsEditor = std::make_unique<Qsv::AccessRightDialog>(rightsItems, nullptr);
             rightsEditor->show();
         },
         [&] {
             if (!rightsEditor)
                 return false;
             for (int i = 0; i < rightsItems.size(); ++i)
                 if (!rightsEditor->tab(i) || !rightsEditor->tab(i)->isModifyRightKnown())
                     return false;
             return true;
         }},
        {"Custom graphic uploaded, then downloaded",
         [&] {
             graphicKey = QStringLiteral("bench-graphic-%1.svg").arg(++graphicCount);
             graphicPath = graphics.filePath(graphicKey);
             QFile file(graphicPath);
             file.open(QIODevice::WriteOnly);
             file.write("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\" width=\"32\" "
                        "height=\"32\"><rect width=\"32\" height=\"32\" fill=\"#3a7\"/></svg>");
             file.close();
             graphicFailed = false;
             CampusBench::runUntil(settled, 30000);
         },
         [&] { resources->uploadResource(graphicPath, [](bool) {}); },
         [&] { return graphicFailed || resources->getResourceKeys().contains(graphicKey); }},
        {"Topology with 3 captures, 2 dumps opens",
         [&] {
             // Its content goes and comes back, as when the last view closes and one opens:
             // a master-wide unload would take the other user's topology too.
             openLab();
             if (labTopology)
                 labTopology->unloadContent();
             CampusBench::runUntil(settled, 30000);
         },
         [&] {
             if (labTopology)
                 labTopology->loadContent();
         },
         [&] {
             QsmClient::DomainEntity* domain = labEntity();
             return labTopology && labTopology->isContentLoaded() && domain
                 && domain->getCapturesHash().size() >= LabCaptures && domain->getDumpsHash().size() >= LabDumps
                 && settled();
         }},
        {"Another user's capture push",
         [&] {
             openLab();
             capturesBefore = labEntity() ? labEntity()->getCapturesHash().size() : 0;
         },
         [&] {
             // From the administrator's own connection, not waited for.
             labDomain->startCaptureAsync(
                 Qsm::CaptureJobOptions{5, 0, QString(), {plugs.first()}}, [](int) {},
                 [](std::exception_ptr error) {
                     std::fprintf(stderr, "gui_wait_bench: the capture was not started: %s\n",
                                  qPrintable(Rimefold::failureText(error)));
                 });
         },
         [&] { return labEntity() && labEntity()->getCapturesHash().size() > capturesBefore; }},
        {"Gate editor opens",
         [&] {
             gateEditor.reset();
             CampusBench::runUntil(settled, 30000);
         },
         [&] {
             gateEditor = std::make_unique<Qsv::TopoGateManagerDialog>();
             gateEditor->show();
         },
         [&] { return gateEditor && settled(); }},
    };
    for (const auto& [what, prepare, act, done] : table)
        add(what, prepare, act, done);

    // Where the selection of the 1,000 rows spends the GUI thread's time: the selection
    // with its handlers (the panel's actions and their targets), then the sending of the
    // rights tests, one list of the 1,000 entries per right, as the manager sends them;
    // here one right's list, timed to its send's return.
    {
        clearSelection();
        QElapsedTimer clock;
        clock.start();
        selection->select(all, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        const double handlers = clock.nsecsElapsed() / 1e6;
        CampusBench::runUntil(settled, 30000);
        QList<QPair<std::shared_ptr<Strovex::ACLTarget>, QString>> tests;
        for (QsmClient::EntityEntry* entry : session->entityEntryCatalog()->getEntities())
            if (entry->getShortName().startsWith(QLatin1String("bench-")))
                tests.append({entry->catalogItem(), ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_READ});
        bool answered = false;
        clock.restart();
        session->aclManager()->testEachRightAsync(tests, user, &context, [&](QList<bool>) { answered = true; });
        const double send = clock.nsecsElapsed() / 1e6;
        CampusBench::runUntil([&] { return answered; }, 30000);
        const double answer = clock.nsecsElapsed() / 1e6;
        std::printf("1,000 rows selected at 0 ms a call: selection and its handlers %.1f ms; one right's test of the "
                    "1,000 entries: sent in %.1f ms, answered after %.1f ms (the panel asks %d rights)\n",
                    handlers, send, answer, 10);
        clearSelection();
        // The same rows as 1,000 ranges of one row: the selection with its handlers, and
        // beside it Qt's own list of the selected rows over the same selection (what the
        // panel used to ask twice per change).
        clock.restart();
        selection->select(ctrlClicked, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        selection->select(benchRows.last(), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const double rangesHandlers = clock.nsecsElapsed() / 1e6;
        clock.restart();
        const int reference = int(selection->selectedRows(0).size());
        const double qtRows = clock.nsecsElapsed() / 1e6;
        std::printf("1,000 rows as 1,000 ranges: selection and its handlers %.1f ms (%d rows); Qt's "
                    "selectedRows() over them alone %.1f ms\n",
                    rangesHandlers, int(catalog.selectedItemIndexes().size()), qtRows);
        if (reference != BenchRows || catalog.selectedItemIndexes().size() != BenchRows)
            std::fprintf(stderr, "the 1,000 ranges give %d rows, the panel %d\n", reference,
                         int(catalog.selectedItemIndexes().size()));
        CampusBench::runUntil(settled, 30000);
        clearSelection();
    }

    for (int mode = 0; mode < 4; ++mode) {
        const int delay = Delays[mode];
        if (!measured(delay))
            continue;
        for (GuiRow& row : rows) {
            row.prepare();
            if (delay > 0)
                live.addFault("", "", StandinControl::FaultKind::Delay, -1, delay);
            else if (delay < 0)
                for (const char* operation : RightsTests)
                    live.addFault("", operation, StandinControl::FaultKind::Drop, -1);
            if (delay < 0 && std::string(row.what).rfind("Custom graphic", 0) == 0)
                live.addFault("", "getResourceProxy", StandinControl::FaultKind::Drop, -1);
            if (delay < 0
                && (std::string(row.what).rfind("Topology with", 0) == 0
                    || std::string(row.what).rfind("Another user's capture", 0) == 0))
                for (const char* operation : {"getCaptureById", "getPcapInfo", "getMemoryDumpById", "getDumpInfo"})
                    live.addFault("", operation, StandinControl::FaultKind::Drop, -1);
            row.figures[mode] = measure(row.act, row.done, delay < 0 ? NeverWindowMs : 120000);
            std::fprintf(stderr, "gui_wait_bench: %s at %d: held %.1f ms, end %.1f ms\n", row.what, delay,
                         row.figures[mode].heldMs, row.figures[mode].endToEndMs);
            live.resetFaults();
            // Answered, or failed once released: the next row starts from a settled client.
            CampusBench::runUntil([&] { return row.done() || settled(); }, 30000);
            CampusBench::runUntil(settled, 30000);
        }
    }
    editor.reset();
    keyEditor.reset();
    rightsEditor.reset();
    gateEditor.reset();
    if (labTopology)
        session->topologyManager()->closeTopologyByUUID(lab);
    delete dragged;
    catalog.beginDisconnect();
    QPointer<QsmClient::Session> gone(session);
    gone->disconnectSession();
    CampusBench::runUntil([&] { return gone.isNull(); }, 15000);
    return true;
}

// The window's logout with a modified topology, on a platform of its own: the main window
// logged in through its login dialog, "Small lab" open and moved by another user, then
// Disconnect; the save question answered with its default (save) as soon as it shows, every
// call delayed. The question's own loop and the login dialog that follows the logout take
// the user's input: neither counts as held. Ends when the session is gone and the login
// dialog is back.
bool logoutRows(std::vector<Row>& rows)
{
    // No secret service here: the credential store fails at once.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    CorvanelTest::ClientServer live;
    QString error;
    if (!live.start(&error, CorvanelTest::ClientServer::deployedOptions())) {
        std::fprintf(stderr, "live server: %s\n", qPrintable(error));
        return false;
    }
    // The framework instance and the trusted CA of this server, as the login dialog uses them.
    live.login(&error).reset();
    LiveTest::Client other(live.server(), live.server().adminName(), live.server().adminPassword());
    const auto otherMaster = Ice::uncheckedCast<Qsm::MasterPrx>(other.master());
    const auto otherManager = otherMaster->getTopologyManager();
    QsmClient::TopologyEntry* labEntry = nullptr;
    long long labId = 0;

    // Every login opens the topology catalog: closed, as a user does.
    QTimer catalogCloser;
    QObject::connect(&catalogCloser, &QTimer::timeout, [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* catalog = qobject_cast<Qsv::TopologyDialog*>(widget); catalog && catalog->isVisible())
                catalog->reject();
    });
    catalogCloser.start(10);
    Qsv::QsvMainWindow* window = Qsv::QsvMainWindow::create(nullptr);
    window->init();
    window->resize(1280, 900);
    window->show();
    const auto loginShown = [&] { return window->connectionDialog() && window->connectionDialog()->isVisible(); };
    const auto loggedIn = [&] {
        QsmClient::Session* session = QsmClient::Session::instance();
        return session && session->connected() && !window->loadingDialog() && session->topologyEntryCatalog();
    };
    // The login dialog runs a loop of its own: it is filled in and Connect pressed from a
    // timer, whatever loop runs, once each time it shows while a login is wanted.
    bool wantLogin = false;
    bool typed = false;
    QTimer loginDriver;
    QObject::connect(&loginDriver, &QTimer::timeout, [&] {
        if (!loginShown()) {
            typed = false;
            return;
        }
        if (!wantLogin || typed)
            return;
        Qsv::ConnectionDialog* dialog = window->connectionDialog();
        auto* server = dialog->findChild<QLineEdit*>(QStringLiteral("serverEdit"));
        auto* user = dialog->findChild<QComboBox*>(QStringLiteral("userNameEdit"));
        auto* password = dialog->findChild<QLineEdit*>(QStringLiteral("passwordEdit"));
        auto* connect = dialog->findChild<QPushButton*>(QStringLiteral("connectButton"));
        if (!server || !user || !password || !connect)
            return;
        typed = true;
        server->setText(QStringLiteral("127.0.0.1:%1").arg(live.server().routerClientPort()));
        user->setEditText(live.server().adminName());
        password->setText(live.server().adminPassword());
        // Out of this slot: the login waits in a loop of its own.
        QTimer::singleShot(0, connect, &QPushButton::click);
    });
    loginDriver.start(10);
    // The window opens its login dialog itself at its start; later the bench asks for it.
    bool started = true;
    const auto login = [&] {
        wantLogin = true;
        if (!started)
            QTimer::singleShot(0, window, &Qsv::QsvMainWindow::connectTriggered);
        started = false;
        const bool in = CampusBench::runUntil(loggedIn, 60000);
        wantLogin = false;
        return in;
    };
    Qsv::TopologyWidget* workspace = window->topologyWidget();
    const auto openModified = [&]() -> bool {
        QsmClient::Session* session = QsmClient::Session::instance();
        labEntry = nullptr;
        for (QsmClient::TopologyEntry* entry : session->topologyEntryCatalog()->getTopologyEntries())
            if (entry->getShortName() == QLatin1String("Small lab"))
                labEntry = entry;
        if (!labEntry)
            return false;
        const QUuid uuid = labEntry->getUUID();
        workspace->openTopology(labEntry);
        if (!CampusBench::runUntil(
                [&] { return workspace->areaOf(uuid) && !workspace->areaOf(uuid)->entityGraphics().isEmpty(); }, 60000))
            return false;
        QsmClient::Topology* topology = session->topologyManager()->topologyByUUID(uuid);
        if (!topology)
            return false;
        labId = topology->topologyId();
        // Another user's move.
        const auto remote = otherManager->getTopologyById(topology->topologyId());
        auto moved = std::make_shared<Qsm::EntityLayout>(*remote->getLayout().entityLayouts.first());
        moved->x += 10;
        remote->updateEntityLayout(moved);
        return CampusBench::runUntil([&] { return topology->isModified(); }, 30000);
    };
    const auto asking = [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if ((qobject_cast<Qsv::TopologySaveAllDialog*>(widget) || qobject_cast<Qsv::ConnectionDialog*>(widget))
                && widget->isVisible())
                return true;
        }
        return false;
    };
    // Answers the question with its default (save the listed topologies) as soon as it shows.
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* question = qobject_cast<Qsv::TopologySaveAllDialog*>(widget);
            if (!question || !question->isVisible())
                continue;
            if (auto* buttons = question->findChild<QDialogButtonBox*>())
                if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok))
                    ok->click();
        }
    });
    answerer.start(5);
    bool ok = true;
    for (Row& row : rows) {
        if (!login() || !openModified()) {
            std::fprintf(stderr, "%s at %d: no modified topology open in a logged-in window\n", row.what, row.delayMs);
            ok = false;
            break;
        }
        if (row.delayMs > 0)
            live.addFault("", "", StandinControl::FaultKind::Delay, -1, row.delayMs);
        QAction* disconnect = window->findChild<QAction*>(QStringLiteral("actionDisconnect"));
        bool saved = false;
        const Figure figure = measure([&] { QTimer::singleShot(0, disconnect, &QAction::trigger); },
                                      [&] {
                                          if (!saved && QsmClient::Session::instance() == nullptr && loginShown()) {
                                              saved = true;
                                              // Where the next row logs in again.
                                              QTimer::singleShot(0, window->connectionDialog(), &QDialog::reject);
                                          }
                                          return saved;
                                      },
                                      120000, asking);
        live.resetFaults();
        row.heldMs = figure.heldMs;
        row.endToEndMs = figure.endToEndMs;
        std::fprintf(stderr, "gui_wait_bench: %s at %d: held %.1f ms, end %.1f ms\n", row.what, row.delayMs, row.heldMs,
                     row.endToEndMs);
        const auto lab = otherManager->getTopologyById(labId);
        if (!saved || (lab && lab->isModified())) {
            std::fprintf(stderr, "%s at %d: the logout did not end with the topology saved\n", row.what, row.delayMs);
            ok = false;
        }
    }
    answerer.stop();
    loginDriver.stop();
    catalogCloser.stop();
    window->close();
    delete window;
    CampusBench::runUntil([] { return QsmClient::Session::instance() == nullptr; }, 15000);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const OffscreenBench::Setting setting;
    QApplication app(argc, argv);
    const double loadBefore = OffscreenBench::loadAverage();
    const QStringList args = app.arguments();
    if (const int at = args.indexOf(QStringLiteral("--delays")); at > 0 && at + 1 < args.size()) {
        measuredDelays().clear();
        for (const QString& delay : args.at(at + 1).split(QLatin1Char(',')))
            measuredDelays().push_back(delay.toInt());
    }
    const auto chosen = [](std::vector<Row> all) {
        all.erase(std::remove_if(all.begin(), all.end(), [](const Row& row) { return !measured(row.delayMs); }),
                  all.end());
        return all;
    };
    std::vector<Row> rows = chosen({{"Delete Campus", 0},
                                    {"Delete Campus", 20},
                                    {"Delete Campus", 250},
                                    {"Delete Campus, master never answers", -1}});
    bool allRan = true;
    // BENCH_GUI_ONLY=1: the rows over one platform alone (for a profile of them);
    // BENCH_LOGOUT_ONLY=1: the logout's alone.
    const bool logoutOnly = qEnvironmentVariableIntValue("BENCH_LOGOUT_ONLY") != 0;
    if (logoutOnly)
        rows.clear();
    if (qEnvironmentVariableIntValue("BENCH_GUI_ONLY") == 0)
        for (Row& row : rows)
            allRan = deleteCampus(row) && allRan;
    std::vector<GuiRow> guiRowList;
    if (!logoutOnly)
        allRan = guiRows(guiRowList) && allRan;
    std::vector<Row> logouts = chosen({{"Logout, a modified topology saved", 0}, {"Logout, a modified topology saved", 250}});
    allRan = logoutRows(logouts) && allRan;
    const double loadAfter = OffscreenBench::loadAverage();

    std::printf("load (1 min): %.1f before, %.1f after\n", loadBefore, loadAfter);
    std::printf("%-40s %10s %12s %16s  %s\n", "action", "ms a call", "input held", "end to end", "held <= 50 ms");
    const BenchVerdict::Goal held = BenchGoals::everyRunMs("input held while an action waits", 50);
    std::vector<double> holds;
    const auto print = [&](const char* what, int delayMs, double heldMs, double endToEndMs) {
        const QString delay = delayMs < 0 ? QStringLiteral("never") : QString::number(delayMs);
        const QString end = endToEndMs >= 0 ? QStringLiteral("%1 ms").arg(endToEndMs, 0, 'f', 1)
            : delayMs < 0                   ? QStringLiteral("(no end in 35 s)")
                                            : QStringLiteral("(no end in 120 s)");
        std::printf("%-40s %10s %9.1f ms %16s  %s\n", what, qPrintable(delay), heldMs, qPrintable(end),
                    BenchVerdict::within(held, heldMs) ? "met" : "NOT met");
        holds.push_back(heldMs);
    };
    for (const Row& row : rows)
        print(row.what, row.delayMs, row.heldMs, row.endToEndMs);
    for (const GuiRow& row : guiRowList)
        for (int mode = 0; mode < 4; ++mode)
            if (measured(Delays[mode]))
                print(row.what, Delays[mode], row.figures[mode].heldMs, row.figures[mode].endToEndMs);
    for (const Row& row : logouts)
        print(row.what, row.delayMs, row.heldMs, row.endToEndMs);
    // Every row of every action is a run of the first goal; the other two are one run each
    // (a run that never ended is not within).
    BenchVerdict::report(held, holds);
    const auto ended = [](double ms) { return ms >= 0 ? ms : std::nan(""); };
    for (const Row& row : rows)
        if (row.delayMs == 20)
            BenchVerdict::report(BenchGoals::everyRunMs("Delete Campus at 20 ms a call", 1000), {ended(row.endToEndMs)});
    for (const GuiRow& row : guiRowList) {
        if (std::string(row.what) != "Select 1,000 catalog rows" || !measured(0))
            continue;
        const Figure& zero = row.figures[0];
        BenchVerdict::report(BenchGoals::everyRunMs("select 1,000 catalog rows at 0 ms a call", 100),
                             {ended(zero.endToEndMs)});
    }
    return allRan ? 0 : 1;
}
