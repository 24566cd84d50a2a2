// The topology catalog model and its row items: preview marks, notes and editability by
// status on small fixtures, then the model against the live stand-in behind the real
// router (rows, loaded and modified marks, connected users, edits, session changes).

#include "gui/shared/core/topologycatalogmodel/topologycatalogmodel.h"
#include "gui/shared/core/topologycatalogmodel/topologyitem.h"
#include "gui/shared/resources.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/accessright/accessrightdialog.h"
#include "gui/shared/widgets/accessright/accessrightwidget.h"
#include "gui/shared/widgets/clonetablewidget/clonetablewidget.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "gui/shared/widgets/lockable/lockable.h"
#include "gui/shared/widgets/topologydialog/topologiesmodel.h"
#include "gui/shared/widgets/topologydialog/topologyclonedialog.h"
#include "gui/shared/widgets/topologydialog/topologydialog.h"
#include "gui/shared/widgets/topologydialog/topologyexportwidget.h"

#include "libqsmclient/catalog/entityinfo.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/catalogtestsupport.h"
#include "libqsmclient/tests/rightstestsupport.h"
#include "libqsmclient/tests/topologytestsupport.h"
#include "libqsmclient/topology/deletionjournal.h"
#include "libqsmclient/topology/topology.h"
#include "libqsmclient/topology/topologymanager.h"

#include "common/slice/catalogs/catalogimporter.h"
#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entries/archivedescriptor.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/entries/importable.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/sync.h"
#include "strovex/client/credentialstore.h"
#include "strovex/server/accessrightshelper.h"
#include "testsupport/clientsuite.h"
#include "testsupport/icewire.h"
#include "testsupport/messagecapture.h"
#include "testsupport/modalbox.h"
#include "testsupport/waitfor.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableWidgetItem>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

using Qsv::TopologyCatalogModel;
using Qsv::TopologyItem;
using TestSupport::waitFor;

namespace {

std::shared_ptr<Qsm::TopologyEntry> topologySlice(int status, bool persistent)
{
    auto slice = std::make_shared<Qsm::TopologyEntry>();
    slice->id = 7;
    slice->shortName = QStringLiteral("Lab <1>");
    slice->longName = QStringLiteral("R&D lab");
    slice->uuid = QUuid::createUuid();
    slice->status = static_cast<Qsm::TopologyEntryStatus>(status);
    slice->isPersistent = persistent;
    return slice;
}

QPixmap plainScreenshot()
{
    QPixmap pixmap(160, 100);
    pixmap.fill(QColor(40, 120, 200));
    return pixmap;
}

// The screenshot's top-right 32 x 32 square (inside the border) with `markPath` drawn in
// it, or untouched for an empty path.
QImage expectedCorner(const QString& markPath)
{
    QPixmap pixmap = plainScreenshot();
    if (!markPath.isEmpty()) {
        QPainter painter(&pixmap);
        painter.drawPixmap(QRect(pixmap.width() - 32, 0, 32, 32), Qsv::getCachedPixmap(markPath));
    }
    return pixmap.toImage().copy(pixmap.width() - 31, 1, 29, 30).convertToFormat(QImage::Format_ARGB32);
}

QImage previewOf(const TopologyItem& item)
{
    const QIcon icon = item.data(0, Qt::DecorationRole).value<QIcon>();
    return icon.pixmap(QSize(160, 100)).toImage().convertToFormat(QImage::Format_ARGB32);
}

struct StatusCase
{
    int status;
    bool loaded;
    bool persistent;
    QString mark;
    QString note;
    bool editable;
};

} // namespace

// Each status, loaded or not, persistent or not: the right mark of the preview, the note
// of the tooltip and whether the text cells are editable.
TEST(TopologyItemTest, StatusDecidesMarkNoteAndEditing)
{
    const QString problem = QStringLiteral("\n <b>Problem:</b> ");
    const std::vector<StatusCase> cases = {
        {0, false, false, QString(), QString(), true},
        {0, false, true, QString(), QString(), true},
        {0, true, false, Qsv::ICON_DOT, QString(), true},
        {0, true, true, Qsv::ICON_TOPOLOGY_PERSISTENT, QString(), true},
        {1, false, false, Qsv::ICON_WARNING_32, problem + "Topology contains entity(ies) with UUID conflicts", false},
        {2, true, true, Qsv::ICON_WARNING_32, problem + "Topology has an UUID conflict", false},
        {3, true, false, Qsv::ICON_WARNING_32, problem + "Topology has an error to load", false},
        {4, false, true, Qsv::ICON_LOCK, QStringLiteral("\n\n <b>Busy</b>"), false},
        {4, true, true, Qsv::ICON_LOCK, QStringLiteral("\n\n <b>Busy</b>"), false},
        {5, true, false, Qsv::ICON_LOCK, QStringLiteral("\n\n <b>Busy</b>"), false},
    };
    const QString baseTip = QStringLiteral("<b>Name:&nbsp;</b><i>R&amp;D lab</i>");
    // Only the column of an index matters to the item.
    QStandardItemModel cells(1, 5);
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status << " loaded " << c.loaded << " persistent "
                                        << c.persistent);
        QsmClient::TopologyEntry entry(topologySlice(c.status, c.persistent), plainScreenshot(), nullptr);
        QsmClient::Topology topology;
        TopologyItem item(&entry, c.loaded ? &topology : nullptr, nullptr);

        const QImage preview = previewOf(item);
        ASSERT_EQ(preview.size(), QSize(160, 100));
        EXPECT_EQ(preview.copy(129, 1, 29, 30), expectedCorner(c.mark));
        // No linked-clone parent: the left corner keeps the screenshot.
        EXPECT_EQ(preview.copy(1, 1, 30, 30),
                  plainScreenshot().toImage().copy(1, 1, 30, 30).convertToFormat(QImage::Format_ARGB32));
        // The 1-pixel black border on every side.
        for (const QPoint& p : {QPoint(0, 50), QPoint(159, 50), QPoint(80, 0), QPoint(80, 99)}) {
            EXPECT_EQ(QColor(preview.pixel(p)), QColor(Qt::black)) << p.x() << "," << p.y();
        }

        EXPECT_EQ(item.data(2, Qt::ToolTipRole).toString(), baseTip + c.note);
        EXPECT_EQ(item.data(3, TopologyItem::StatusRole).toInt(), c.status);
        EXPECT_EQ(item.data(1, TopologyItem::UuidRole).toUuid(), entry.getUUID());
        for (int column = 0; column < 4; ++column) {
            EXPECT_EQ(item.flags(cells.index(0, column)).testFlag(Qt::ItemIsEditable), c.editable)
                << "column " << column;
        }
        EXPECT_EQ(item.data(0, Qt::DisplayRole).toString(), QStringLiteral("Lab <1>"));
    }
}

namespace {

class TopologyCatalogLive : public CorvanelTest::ClientSuite<TopologyCatalogLive>
{
public:
    // An exported topology stays "being exported" long enough to be seen.
    static CorvanelTest::LiveServerOptions serverOptions()
    {
        auto options = CorvanelTest::ClientServer::defaultOptions();
        options.masterSettings.insert(QStringLiteral("Standin/exportHoldMs"), QStringLiteral("600"));
        return options;
    }

protected:
    void SetUp() override
    {
        // A case that deleted part of the seed leaves it to the next case to start on a
        // server of its own (a case run alone pays nothing for it).
        if (seedChanged) {
            seedChanged = false;
            TearDownTestSuite();
            SetUpTestSuite();
        }
        ClientSuite::SetUp();
        ASSERT_TRUE(other.start(*live));
    }
    // Said by a case that deletes seeded topologies or their entities.
    inline static bool seedChanged = false;
    void TearDown() override
    {
        live->resetFaults();
        RightsTest::logout();
        // Every topology left open goes, so the next test starts from the seed.
        for (const long long id : sync(other.manager->getTopologiesAsync()))
            sync(other.manager->unloadTopologyAsync(id));
        ClientSuite::TearDown();
    }

    // Logs in as the administrator (or the user given) and binds a fresh model under the
    // model tester.
    bool bind(const QString& user = QString(), const QString& password = QString())
    {
        if (!(user.isEmpty() ? RightsTest::loadAdmin(*live) : RightsTest::loadSession(*live, user, password)))
            return false;
        model = std::make_unique<TopologyCatalogModel>();
        Qsv::Test::attachModelTester(model.get());
        model->initModel();
        return true;
    }

    int rowOf(const QString& shortName) const
    {
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->topologyList().at(row)->getShortName() == shortName)
                return row;
        }
        return -1;
    }
    QString text(const QString& shortName, int column, int role = Qt::DisplayRole) const
    {
        const int row = rowOf(shortName);
        return row < 0 ? QString() : model->index(row, column).data(role).toString();
    }

    QsmClient::TopologyManager* manager() const { return QsmClient::Session::instance()->topologyManager(); }

    QsmClient::Topology* open(const QString& name)
    {
        bool called = false;
        QsmClient::Topology* result = nullptr;
        manager()->loadTopologyByUUID(other.uuid(name), [&](QsmClient::Topology* t) {
            called = true;
            result = t;
        });
        EXPECT_TRUE(waitFor([&] { return called; }, 30000)) << name.toStdString();
        return result;
    }

    TopologyTesting::OtherClient other;
    std::unique_ptr<TopologyCatalogModel> model;
};

} // namespace

// The rows mirror the catalog; loading, a pushed modification and unloading repaint the
// row of that topology only.
TEST_F(TopologyCatalogLive, RowsFollowTheCatalogAndTheLoadedTopology)
{
    ASSERT_TRUE(bind());
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_GE(rowOf(QStringLiteral("Small lab")), 0);
    EXPECT_GE(rowOf(QStringLiteral("Campus")), 0);
    QStringList headers;
    for (int section = 0; section < model->columnCount(); ++section)
        headers << model->headerData(section, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"Short Name", "Name", "Description", "Tags", "5"}));
    const QUuid uuid = other.uuid(QStringLiteral("Small lab"));
    EXPECT_EQ(text(QStringLiteral("Small lab"), 4), uuid.toString(QUuid::WithoutBraces));

    TopologyItem* item = model->topologyList().at(rowOf(QStringLiteral("Small lab")));
    TopologyItem* campus = model->topologyList().at(rowOf(QStringLiteral("Campus")));
    QsmClient::Topology* topology = open(QStringLiteral("Small lab"));
    ASSERT_TRUE(topology);
    ASSERT_TRUE(waitFor([&] { return item->isLoaded(); }, 10000));
    EXPECT_EQ(item->topology(), topology);
    EXPECT_FALSE(campus->isLoaded());

    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    CatalogTest::pushSignal(*live, "topology-" + std::to_string(topology->topologyId()), "modified", uuid, true);
    ASSERT_TRUE(waitFor([&] { return text(QStringLiteral("Small lab"), 0) == QStringLiteral("Small lab *"); }, 10000));
    EXPECT_EQ(text(QStringLiteral("Small lab"), 0, Qt::EditRole), QStringLiteral("Small lab"));
    EXPECT_EQ(text(QStringLiteral("Campus"), 0), QStringLiteral("Campus"));
    for (const QList<QVariant>& args : changed) {
        EXPECT_EQ(args.at(0).toModelIndex().row(), rowOf(QStringLiteral("Small lab")));
        EXPECT_EQ(args.at(1).toModelIndex().column(), 4);
    }

    manager()->unloadTopologyByUUID(uuid);
    ASSERT_TRUE(waitFor([&] { return !item->isLoaded(); }, 10000));
    EXPECT_EQ(text(QStringLiteral("Small lab"), 0), QStringLiteral("Small lab"));

    QListView view;
    view.setViewMode(QListView::IconMode);
    view.setIconSize(QSize(149, 93));
    view.setGridSize(QSize(163, 111));
    view.setModel(model.get());
    view.resize(400, 200);
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&view, QStringLiteral("topology-catalog-model")).isEmpty());
}

// The users who have a topology open are listed with their counts, their names escaped.
TEST_F(TopologyCatalogLive, ConnectedUsersAreListedEscaped)
{
    const QString eve = QStringLiteral("<i>eve</i>");
    const QString password = QStringLiteral("Eve-test-password-1");
    {
        auto admin = RightsTest::adminClient(*live);
        ASSERT_TRUE(RightsTest::addUser(
            *admin, eve, password,
            {QStringLiteral("quellin.topologyentry.read"), QStringLiteral("quellin.topologyentry.use")}));
    }
    ASSERT_TRUE(bind());
    TopologyItem* item = model->topologyList().at(rowOf(QStringLiteral("Small lab")));
    // Nobody has it open: the entry's own tooltip.
    EXPECT_EQ(text(QStringLiteral("Small lab"), 0, Qt::ToolTipRole), item->getToolTip());

    ASSERT_TRUE(open(QStringLiteral("Small lab")));
    TopologyTesting::OtherClient second;
    ASSERT_TRUE(second.start(*live, eve, password));
    sync(second.manager->loadTopologyAsync(second.entryId(QStringLiteral("Small lab"))));
    ASSERT_TRUE(waitFor([&] { return item->connectedUsers().size() == 2; }, 10000));

    const QString tip = text(QStringLiteral("Small lab"), 2, Qt::ToolTipRole);
    const QString users = tip.mid(tip.indexOf(QStringLiteral("<b>Users</b>:&nbsp;")) + 19);
    QStringList parts = users.split(QStringLiteral(", "));
    parts.sort();
    EXPECT_EQ(parts,
              (QStringList{QStringLiteral("&lt;i&gt;eve&lt;/i&gt; (1)"),
                           QStringLiteral("%1 (1)").arg(live->server().adminName())}));
    EXPECT_TRUE(tip.startsWith(item->getToolTip() + QStringLiteral("<br/>")));
}

// A user who may list nobody reads no other user's record, yet the tooltip names who else
// has the topology open: the master gives him the names alone.
TEST_F(TopologyCatalogLive, ConnectedUsersAreNamedToAUserWhoMayListNobody)
{
    const QString solo = QStringLiteral("solo");
    const QString password = QStringLiteral("Solo-test-password-1");
    {
        auto admin = RightsTest::adminClient(*live);
        ASSERT_TRUE(RightsTest::addUser(
            *admin, solo, password,
            {QStringLiteral("quellin.topologyentry.read"), QStringLiteral("quellin.topologyentry.use")}));
    }
    ASSERT_TRUE(bind(solo, password));
    QsmClient::UserManager* users = QsmClient::Session::instance()->userManager();
    ASSERT_EQ(users->getUsers().size(), 1) << "solo lists himself only";
    sync(other.manager->loadTopologyAsync(other.entryId(QStringLiteral("Small lab"))));
    ASSERT_TRUE(open(QStringLiteral("Small lab")));
    TopologyItem* item = model->topologyList().at(rowOf(QStringLiteral("Small lab")));
    ASSERT_TRUE(waitFor([&] { return item->connectedUsers().size() == 2; }, 10000)) << "wait: both users connected";
    const QString expected = QStringLiteral("<b>Users</b>:&nbsp;%1 (1), %2 (1)");
    const QString admin = live->server().adminName();
    QString tip;
    ASSERT_TRUE(waitFor(
        [&] {
            tip = text(QStringLiteral("Small lab"), 2, Qt::ToolTipRole);
            return tip.endsWith(expected.arg(admin, solo)) || tip.endsWith(expected.arg(solo, admin));
        },
        10000))
        << "wait: both names in the tooltip; " << tip.toStdString();
    for (const qlonglong id : item->connectedUsers()) {
        if (id != QsmClient::Session::instance()->user()->id) {
            EXPECT_FALSE(users->getUserById(id)) << "the administrator's record stays unread";
        }
    }
}

// An edit sends one update of a copy; the row shows the master's answer; the same value
// sends nothing.
TEST_F(TopologyCatalogLive, AnEditSendsOneUpdate)
{
    ASSERT_TRUE(bind());
    const int row = rowOf(QStringLiteral("Campus"));
    ASSERT_GE(row, 0);
    const QString before = text(QStringLiteral("Campus"), 1);
    const QString renamed = QStringLiteral("Campus & friends");
    const long long seq = live->lastSeq();
    EXPECT_TRUE(model->setData(model->index(row, 1), renamed, Qt::EditRole));
    ASSERT_TRUE(waitFor([&] { return text(QStringLiteral("Campus"), 1) == renamed; }, 10000));
    EXPECT_EQ(CatalogTest::callCount(*live, "topologyCatalog", "updateEntry", seq), 1);

    const long long again = live->lastSeq();
    EXPECT_FALSE(model->setData(model->index(row, 1), renamed, Qt::EditRole));
    EXPECT_FALSE(model->setData(model->index(row, 0), QString(), Qt::EditRole));
    EXPECT_FALSE(model->setData(model->index(row, 4), QStringLiteral("x"), Qt::EditRole));
    EXPECT_FALSE(model->setData(model->index(row, 1), QStringLiteral("y"), Qt::DisplayRole));
    EXPECT_EQ(CatalogTest::callCount(*live, "topologyCatalog", "updateEntry", again), 0);

    EXPECT_TRUE(model->setData(model->index(row, 1), before, Qt::EditRole));
    EXPECT_TRUE(waitFor([&] { return text(QStringLiteral("Campus"), 1) == before; }, 10000));
}

// Entries added and removed on the master add and remove their rows; an entry announced
// twice keeps one row.
TEST_F(TopologyCatalogLive, CatalogPushesAddAndRemoveRows)
{
    ASSERT_TRUE(bind());
    std::unique_ptr<LiveTest::Client> admin;
    auto catalog = CatalogTest::adminMaster(*live, admin)->getTopologyCatalog();
    auto entry = std::make_shared<Qsm::TopologyEntry>();
    entry->shortName = QStringLiteral("Extra");
    const long long id = catalog->addEntry(entry);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor([&] { return rowOf(QStringLiteral("Extra")) == 2; }, 10000));

    QsmClient::TopologyEntry* extra = QsmClient::Session::instance()->topologyEntryCatalog()->topologyEntryByID(id);
    ASSERT_TRUE(extra);
    QMetaObject::invokeMethod(model.get(), "_topologyEntryAddedSlot", Q_ARG(QsmClient::TopologyEntry*, extra));
    EXPECT_EQ(model->rowCount(), 3);

    EXPECT_TRUE(catalog->deleteEntry(id));
    ASSERT_TRUE(waitFor([&] { return model->rowCount() == 2; }, 10000));
    EXPECT_EQ(rowOf(QStringLiteral("Extra")), -1);
}

// A topology created by the user is added in three reads (entry, picture, rights); the
// changes pushed meanwhile (its lock, an edit of its entry) show in the row it gets, with
// no warning, whether they come before the entry is cached or after.
TEST_F(TopologyCatalogLive, ACreatedTopologyShowsWhatChangedWhileItWasAdded)
{
    ASSERT_TRUE(bind());
    auto* catalog = QsmClient::Session::instance()->topologyEntryCatalog();
    struct Case
    {
        const char* name;
        // The read of the addition held until the edit has reached the client.
        const char* held;
        bool cachedFirst;
    };
    for (const Case& c : {Case{"Fresh", "getACLsForCatalogItem", true}, Case{"Fresher", "getScreenshot", false}}) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        const QString description = QStringLiteral("Edited while %1 was added").arg(name);
        live->addFault("topologyCatalog", c.held, StandinControl::FaultKind::Delay, 1, -1);
        MessageCapture messages;
        QsmClient::Topology* topology = nullptr;
        bool called = false;
        QObject watching;
        manager()->createTopology(name, QString(), 800, 600, QStringLiteral("#ffffff"), false,
                                  [&, alive = QPointer<QObject>(&watching)](QsmClient::Topology* t) {
                                      if (!alive)
                                          return;
                                      called = true;
                                      topology = t;
                                  });
        ASSERT_TRUE(waitFor([&] { return called; }, 30000)) << "wait: the creation's answer";
        ASSERT_TRUE(topology);
        const qlonglong entryId = topology->topologyEntry()->getID();
        const auto heldCalls = [&](long long since, const char* operation) {
            int n = 0;
            for (const auto& call : live->calls(since))
                n += call.objectName == "topologyCatalog" && call.operation == operation;
            return n;
        };
        if (c.cachedFirst)
            ASSERT_TRUE(waitFor([&] { return catalog->topologyEntryByID(entryId); })) << "wait: the entry cached";
        else
            ASSERT_TRUE(waitFor([&] { return heldCalls(0, c.held) > 0; })) << "wait: the held read";

        const auto remote = other.topology(topology->topologyId());
        ASSERT_TRUE(remote);
        auto edited = sync(remote->getEntryAsync());
        ASSERT_TRUE(edited);
        edited->description = description;
        const long long editedAt = live->lastSeq();
        ASSERT_TRUE(sync(remote->updateEntryAsync(edited)));
        if (c.cachedFirst) {
            ASSERT_TRUE(waitFor([&] {
                QsmClient::TopologyEntry* cached = catalog->topologyEntryByID(entryId);
                return cached && cached->getDescription() == description;
            })) << "wait: the edit in the cached entry";
        } else {
            ASSERT_TRUE(waitFor([&] { return heldCalls(editedAt, "getTopologyEntry") > 0; }))
                << "wait: the edit's read";
            // Its answer comes while the picture is still held.
            QTest::qWait(300);
            EXPECT_FALSE(catalog->topologyEntryByID(entryId));
        }
        EXPECT_EQ(rowOf(name), -1);

        live->resetFaults();
        ASSERT_TRUE(waitFor([&] { return rowOf(name) >= 0; })) << "wait: the new row";
        EXPECT_EQ(text(name, 2), description);
        EXPECT_TRUE(model->topologyList().at(rowOf(name))->topologyEntry()->isLocked());
        EXPECT_EQ(messages.texts(QtWarningMsg), QStringList());
        EXPECT_EQ(messages.texts(QtCriticalMsg), QStringList());
        // The next test starts from the seed's two topologies.
        EXPECT_TRUE(sync(other.manager->deleteTopologyAsync(entryId)));
        EXPECT_TRUE(waitFor([&] { return rowOf(name) < 0; })) << "wait: the row's removal";
    }
}

// The rows go when the session starts to end, before its entries are freed; the next
// session binds afresh.
TEST_F(TopologyCatalogLive, ASessionEndEmptiesTheModelBeforeItsEntriesGo)
{
    ASSERT_TRUE(bind());
    ASSERT_EQ(model->rowCount(), 2);
    int rowsWhenGone = -1;
    // A session that outlived its logout would end in the tear-down, after this frame.
    QObject watching;
    QObject::connect(QsmClient::Session::instance(), &QsmClient::Session::disconnected, &watching,
                     [&] { rowsWhenGone = model->rowCount(); });
    RightsTest::logout();
    EXPECT_EQ(rowsWhenGone, 0);
    EXPECT_EQ(model->rowCount(), 0);

    ASSERT_TRUE(RightsTest::loadAdmin(*live));
    model->initModel();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(text(QStringLiteral("Small lab"), 0), QStringLiteral("Small lab"));
}

namespace {

struct SentExport
{
    std::shared_ptr<Qsm::ArchiveDescriptor> descriptor;
    bool archive = false;
};

SentExport decodeExport(const std::vector<Ice::Byte>& params)
{
    SentExport sent;
    auto communicator = Ice::initialize();
    Ice::InputStream in(communicator, params);
    in.startEncapsulation();
    in.read(sent.descriptor);
    in.read(sent.archive);
    in.readPendingValues();
    in.endEncapsulation();
    communicator->destroy();
    return sent;
}

bool logged(const MessageCapture& capture, QtMsgType type, const QString& text)
{
    for (const CapturedMessage& message : capture.messages()) {
        if (message.type == type && message.text.contains(text))
            return true;
    }
    return false;
}

} // namespace

// Export with Archive and Compress: the size request, then the export with its
// descriptor; the master writes the archive and shows the topology busy meanwhile. A
// failed export says so at critical level and gives "Run export" back.
TEST_F(TopologyCatalogLive, ExportAsksTheSizeThenSendsTheDescriptor)
{
    ASSERT_TRUE(bind());
    const qlonglong id = other.entryId(QStringLiteral("Small lab"));
    const QUuid uuid = other.uuid(QStringLiteral("Small lab"));
    Qsv::TopologyExportWidget widget(nullptr);
    const long long seq = live->lastSeq();
    widget.setTopologyList({id});
    ASSERT_EQ(widget.exportSet(), std::vector<qint64>{id});
    auto* size = widget.findChild<QLabel*>(QStringLiteral("archiveSizeLabel"));
    ASSERT_TRUE(waitFor([&] { return size->text() != QStringLiteral("Estimating size..."); }, 10000));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d\\d (B|KiB|MiB|GiB|TiB)$")).match(size->text()).hasMatch())
        << size->text().toStdString();

    Qsv::TopologiesModel* table = widget.model();
    table->setData(table->index(0, 1), QStringLiteral("R&D"), Qt::EditRole);
    table->setData(table->index(0, 2), static_cast<int>(Qt::Checked), Qt::CheckStateRole);
    table->setData(table->index(0, 3), static_cast<int>(Qt::Checked), Qt::CheckStateRole);
    auto* run = widget.findChild<QPushButton*>(QStringLiteral("exportPushButton"));
    ASSERT_TRUE(run->isEnabled());
    TopologyItem* row = model->itemById(id);
    bool sawBusy = false;
    QObject::connect(model.get(), &QAbstractItemModel::dataChanged, &widget,
                     [&] { sawBusy = sawBusy || row->status() == 4; });
    auto* result = widget.findChild<QLabel*>(QStringLiteral("exportResultLabel"));
    ASSERT_TRUE(result);
    {
        MessageCapture capture;
        run->click();
        EXPECT_FALSE(run->isEnabled());
        ASSERT_TRUE(waitFor([&] { return widget.runningExports() == 0; }, 20000));
        EXPECT_TRUE(run->isEnabled());
        EXPECT_TRUE(logged(capture, QtInfoMsg, QStringLiteral("The topology \u201cSmall lab\u201d is exported.")));
        EXPECT_TRUE(waitFor([&] { return sawBusy; }, 10000));
        ASSERT_TRUE(waitFor([&] { return row->status() == 0; }, 10000)) << row->status();
        // The busy mark of its own export is no reason to leave the set.
        for (const QString& warning : capture.texts(QtWarningMsg))
            EXPECT_FALSE(warning.contains(QLatin1String("Removing from export set"))) << warning.toStdString();
    }
    EXPECT_EQ(widget.exportSet(), std::vector<qint64>{id});
    EXPECT_FALSE(result->isHidden());
    // The archive's name is wider than a panel on a small screen: shown elided, whole in the tip.
    EXPECT_TRUE(result->text().startsWith(
        QStringLiteral("Exported to the archive list: \u201cSmall lab\u201d as \u201cTopology-")))
        << result->text().toStdString();
    EXPECT_TRUE(result->toolTip().startsWith(QStringLiteral("Exported to the archive list: \u201cSmall lab\u201d as "
                                                            "\u201cTopology-%1-Small lab-")
                                                 .arg(uuid.toString(QUuid::WithoutBraces))))
        << result->toolTip().toStdString();

    std::vector<std::string> order;
    SentExport sent;
    for (const auto& call : live->calls(seq)) {
        if (call.operation == "getEntriesSize" || call.operation == "exportTopologyEntry")
            order.push_back(call.operation);
        if (call.operation == "exportTopologyEntry")
            sent = decodeExport(call.params);
    }
    // The size first; later refreshes of the set ask again.
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order.at(0), "getEntriesSize");
    EXPECT_EQ(order.at(1), "exportTopologyEntry");
    EXPECT_EQ(std::count(order.cbegin(), order.cend(), "exportTopologyEntry"), 1);
    ASSERT_TRUE(sent.descriptor);
    EXPECT_TRUE(sent.archive);
    EXPECT_TRUE(sent.descriptor->name.startsWith(
        QStringLiteral("Topology-%1-Small lab-").arg(uuid.toString(QUuid::WithoutBraces))));
    ASSERT_EQ(sent.descriptor->topologies.size(), 1);
    EXPECT_EQ(sent.descriptor->topologies.first().shortName, QStringLiteral("R&D"));
    EXPECT_EQ(sent.descriptor->topologies.first().uuid, uuid);
    EXPECT_FALSE(sent.descriptor->entities.isEmpty());
    for (const Qsm::EntityDescriptor& entity : sent.descriptor->entities) {
        EXPECT_EQ(entity.fileType, Qsm::FileType::TAR);
        EXPECT_EQ(entity.fileLocation, entity.uuid.toString(QUuid::WithoutBraces) + QStringLiteral(".tar.gz"));
    }
    bool listed = false;
    std::unique_ptr<LiveTest::Client> admin;
    for (const auto& archive : CatalogTest::adminMaster(*live, admin)->getCatalogImporter()->getArchiveList()) {
        auto described = std::dynamic_pointer_cast<Qsm::ImportableArchive>(archive);
        listed = listed || (described && described->descriptor && described->descriptor->name == sent.descriptor->name);
    }
    EXPECT_TRUE(listed);

    // It can be exported again; a failure says why in the panel and in the Logs.
    widget.setTopologyList({id});
    live->addFault("catalogImporter", "exportTopologyEntry", StandinControl::FaultKind::Fail, 1, 0, "::Qsm::QsmError",
                   "archive store full");
    ASSERT_TRUE(run->isEnabled());
    MessageCapture capture;
    run->click();
    ASSERT_TRUE(waitFor([&] { return widget.runningExports() == 0; }, 20000));
    EXPECT_TRUE(run->isEnabled());
    const QString failed = QStringLiteral(
        "The export of the topology \u201cSmall lab\u201d failed: archive store full");
    EXPECT_TRUE(logged(capture, QtCriticalMsg, failed));
    EXPECT_EQ(result->text(), failed);
}

// The dialog's controls follow the user's rights as the master pushes them, and the
// dialog ends itself when the session ends.
TEST_F(TopologyCatalogLive, DialogFollowsRightsLiveAndEndsWithTheSession)
{
    const QString reader = QStringLiteral("reader");
    const QString password = QStringLiteral("Reader-test-password-1");
    auto admin = RightsTest::adminClient(*live);
    const long long userId = RightsTest::addUser(*admin, reader, password,
                                                 {QStringLiteral("quellin.topologyentry.read")});
    ASSERT_GT(userId, 0);
    ASSERT_TRUE(RightsTest::loadSession(*live, reader, password));
    model = std::make_unique<TopologyCatalogModel>();
    model->initModel();
    ASSERT_EQ(model->rowCount(), 2);

    Qsv::TopologyDialog dialog(model.get());
    auto* load = dialog.findChild<QPushButton*>(QStringLiteral("loadButton"));
    auto* remove = dialog.findChild<QAction*>(QStringLiteral("deleteAction"));
    // An available topology is selected: only the missing rights hold the controls back.
    EXPECT_TRUE(waitFor([&] { return !load->isEnabled() && !remove->isEnabled(); }, 5000));
    QList<long long> rights{RightsTest::rightId(*admin, QStringLiteral("quellin.topologyentry.read")),
                            RightsTest::rightId(*admin, QStringLiteral("quellin.topologyentry.use"))};
    ASSERT_TRUE(admin->aclManager()->setACL(QStringLiteral("*"), QStringLiteral("u.%1").arg(userId), rights, 1));
    EXPECT_TRUE(waitFor([&] { return load->isEnabled(); }, 5000));
    EXPECT_FALSE(remove->isEnabled());
    // Properties and Rights are never held back by rights; Clone needs the update right on
    // the topology and Export the global transfer right.
    auto* clone = dialog.findChild<QAction*>(QStringLiteral("cloneAction"));
    auto* exporting = dialog.findChild<QAction*>(QStringLiteral("exportAction"));
    EXPECT_TRUE(dialog.findChild<QAction*>(QStringLiteral("action_Properties"))->isEnabled());
    EXPECT_TRUE(dialog.findChild<QAction*>(QStringLiteral("actionRights"))->isEnabled());
    EXPECT_FALSE(clone->isEnabled());
    EXPECT_FALSE(exporting->isEnabled());
    // Off for the right, Export names it as the User Manager does.
    EXPECT_EQ(exporting->toolTip(),
              QStringLiteral("You do not have the right \"Import/export topology\"; an "
                             "administrator can give it in the User Manager."));
    rights << RightsTest::rightId(*admin, QStringLiteral("quellin.topologyentry.updateentry"))
           << RightsTest::rightId(*admin, QStringLiteral("catalogImporter.topologies"));
    ASSERT_TRUE(admin->aclManager()->setACL(QStringLiteral("*"), QStringLiteral("u.%1").arg(userId), rights, 1));
    EXPECT_TRUE(waitFor([&] { return clone->isEnabled() && exporting->isEnabled(); }, 5000));
    EXPECT_EQ(exporting->toolTip(), QStringLiteral("Export"));
    EXPECT_FALSE(remove->isEnabled());

    QTimer::singleShot(0, [] { QsmClient::Session::instance()->disconnectSession(); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(model->rowCount(), 0);
}

namespace {

// What a message box showed, and the button pressed on it.
struct SeenBox
{
    QString title;
    QString text;
    QString details;
    QStringList buttons;
    QString defaultButton;
};

// Answers every modal message box as it opens: `choose` sees it and names the button to
// press (by its text), or gives an empty text to leave it open for now.
class BoxAnswers
{
public:
    explicit BoxAnswers(std::function<QString(const SeenBox&)> choose)
        : _choose(std::move(choose))
    {
        QObject::connect(&_timer, &QTimer::timeout, [this] { _poll(); });
        _timer.start(20);
    }
    QList<SeenBox> seen;

private:
    void _poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (!_handled.contains(box)) {
            _handled.append(box);
            SeenBox s{box->windowTitle(), box->text(), box->detailedText(), {}, {}};
            for (QAbstractButton* button : box->buttons())
                s.buttons << button->text();
            s.buttons.sort();
            s.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            seen << s;
        }
        const QString answer = _choose(seen.at(_handled.indexOf(box)));
        for (QAbstractButton* button : box->buttons()) {
            if (!answer.isEmpty() && button->text() == answer) {
                button->click();
                return;
            }
        }
    }

    std::function<QString(const SeenBox&)> _choose;
    QTimer _timer;
    QList<QPointer<QMessageBox>> _handled;
};

class TopologyCatalogOperations : public TopologyCatalogLive
{
protected:
    // A topology of the administrator, made and unloaded by the other client, listed.
    qlonglong scratch(const QString& name)
    {
        const auto made = sync(other.manager->createTopologyAsync(
            name, QString(), Qsm::TopologyLayoutOptions{800, 600, QStringLiteral("#ffffff"), false}));
        if (!made)
            return 0;
        sync(other.manager->unloadTopologyAsync(sync(made->getIdAsync())));
        const qlonglong id = other.entryId(name);
        _made << id;
        EXPECT_TRUE(waitFor([&] { return model->itemById(id) != nullptr; }, 10000)) << name.toStdString();
        return id;
    }
    void TearDown() override
    {
        for (const qlonglong id : qAsConst(_made)) {
            if (other.manager)
                sync(other.manager->deleteTopologyAsync(id));
        }
        TopologyCatalogLive::TearDown();
    }

    // A saved topology of `count` access points, each from an entry of its own, made and
    // unloaded by the other client, listed with its entries.
    struct Lab
    {
        qlonglong entryId = 0;
        QList<qlonglong> entries;
        QStringList names;
    };
    Lab lab(const QString& name, int count)
    {
        // The copy this client builds from the other's open ends without a word above
        // information once the master lets it go.
        MessageCapture messages;
        Lab made;
        const auto topology = sync(other.manager->createTopologyAsync(
            name, QString(), Qsm::TopologyLayoutOptions{800, 600, QStringLiteral("#ffffff"), false}));
        if (!topology)
            return made;
        const auto entities = sync(other.master->getEntityCatalogAsync());
        for (int i = 0; i < count; ++i) {
            auto entry = std::make_shared<Qsm::WifiAPEntry>();
            entry->shortName = QStringLiteral("%1 ap %2").arg(name).arg(i);
            const long long id = sync(entities->addEntryAsync(entry));
            if (!id
                || !sync(topology->createEntityFromEntryIdAsync(id, std::make_shared<Qsm::EntityLayout>(), {})).entity)
                return made;
            made.entries << id;
            made.names << entry->shortName;
        }
        const long long topologyId = sync(topology->getIdAsync());
        if (!sync(other.manager->saveTopologyAsync(topologyId)))
            return made;
        sync(other.manager->unloadTopologyAsync(topologyId));
        const qlonglong id = other.entryId(name);
        _made << id;
        const QUuid uuid = other.uuid(name);
        // The mirror this client built from the other's open has gone with its unload.
        EXPECT_TRUE(waitFor([&] { return !manager()->topologyByUUID(uuid); }, 15000))
            << "wait: " << name.toStdString() << " unloaded here";
        EXPECT_EQ(messages.texts(QtCriticalMsg), QStringList()) << name.toStdString();
        EXPECT_EQ(messages.texts(QtWarningMsg), QStringList()) << name.toStdString();
        // Listed with its entries: the question offers to delete them.
        const bool listed = waitFor(
            [&] {
                const auto* catalog = QsmClient::Session::instance()->topologyEntryCatalog();
                const QsmClient::TopologyEntry* entry = catalog ? catalog->topologyEntryByUUID(uuid) : nullptr;
                return model->itemById(id) && entry && entry->topologyEntry()
                    && entry->topologyEntry()->entityEntries.size() == count;
            },
            15000);
        EXPECT_TRUE(listed) << "wait: " << name.toStdString() << " listed with its entries";
        if (listed)
            made.entryId = id;
        return made;
    }
    // Whether the master's entity catalog still holds the entry.
    bool entryStored(qlonglong id) const
    {
        try {
            return sync(sync(other.master->getEntityCatalogAsync())->getEntryAsync(id)) != nullptr;
        } catch (const Ice::Exception&) {
            return false;
        }
    }
    std::shared_ptr<Qsm::TopologyEntry> storedTopology(qlonglong id) const
    {
        try {
            return sync(other.catalog->getTopologyEntryAsync(id));
        } catch (const Ice::Exception&) {
            return nullptr;
        }
    }
    // Reads of an entity's state that this client sent after it had asked the master to
    // remove the entity (in the order this client sent its calls).
    QStringList readsAfterRemoval(long long since, long long until = -1) const
    {
        auto all = live->calls(since);
        if (until >= 0)
            all.erase(std::remove_if(all.begin(), all.end(), [until](const auto& call) { return call.seq > until; }),
                      all.end());
        QHash<qint64, int> removedAt;
        for (const auto& call : all) {
            qint64 id = 0;
            if (call.operation == "removeEntity" && call.params.size() >= 14) {
                std::memcpy(&id, call.params.data() + 6, sizeof id); // little endian on the wire and here
                removedAt.insert(id, call.requestId);
            }
        }
        QStringList late;
        for (const auto& call : all) {
            if (call.operation != "getStatus" && call.operation != "infoData")
                continue;
            const QString object = QString::fromStdString(call.objectName);
            if (!object.startsWith(QStringLiteral("entityinfo-")))
                continue;
            const qint64 id = object.mid(11).toLongLong();
            if (removedAt.contains(id) && call.requestId > removedAt.value(id))
                late << QStringLiteral("%1 %2").arg(object, QString::fromStdString(call.operation));
        }
        return late;
    }
    // Logs lines that read an entity the master no longer knows.
    static QStringList lostReads(const MessageCapture& capture)
    {
        QStringList lost;
        for (const QtMsgType type : {QtWarningMsg, QtCriticalMsg})
            for (const QString& text : capture.texts(type))
                if (text.contains(QStringLiteral("Reading the state"))
                    || text.contains(QStringLiteral("no longer knows")))
                    lost << text;
        return lost;
    }

public:
    // Selects the rows of these names in the dialog's list, in this order.
    static void select(Qsv::TopologyDialog& dialog, const QStringList& names)
    {
        auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
        list->selectionModel()->clearSelection();
        for (const QString& name : names) {
            const QModelIndexList hits = list->model()->match(list->model()->index(0, 0), Qt::EditRole, name, 1,
                                                              Qt::MatchExactly);
            ASSERT_EQ(hits.size(), 1) << name.toStdString();
            list->selectionModel()->select(hits.first(), QItemSelectionModel::Select);
        }
    }

protected:
    // Deletes `name` and its entries through the catalog as a user does, and ends the
    // session while the emptied copy's save is held: the deletion is cut at that step.
    void cutDeletionWhileSaving(const QString& name)
    {
        {
            Qsv::TopologyDialog dialog(model.get());
            dialog.show();
            auto* remove = dialog.findChild<QAction*>(QStringLiteral("deleteAction"));
            auto* line = dialog.findChild<QLabel*>(QStringLiteral("deletionLine"));
            select(dialog, {name});
            ASSERT_TRUE(waitFor([&] { return Qsv::Test::userCanTrigger(remove); }, 15000)) << "wait: Delete enabled";
            // The save runs at once; its answer would come long after the session's end.
            live->addFault("", "saveTopology", StandinControl::FaultKind::Delay, 1, 30000);
            BoxAnswers answers(
                [](const SeenBox&) { return QStringLiteral("Delete topology and its &entities in catalog"); });
            ASSERT_TRUE(Qsv::Test::triggerAsUser(remove));
            ASSERT_TRUE(waitFor(
                [&] {
                    return Qsv::Test::shownText(line)
                        == QStringLiteral("Deleting '%1': saving it without its entities").arg(name);
                },
                30000))
                << "wait: the save sent, got '" << Qsv::Test::shownText(line).toStdString() << "'";
            RightsTest::logout();
        }
        live->resetFaults();
    }

protected:
    QStringList operations(long long since, const QStringList& names) const
    {
        QStringList found;
        for (const auto& call : live->calls(since)) {
            const QString operation = QString::fromStdString(call.operation);
            if (names.contains(operation))
                found << operation;
        }
        return found;
    }

    QList<qlonglong> _made;
};

} // namespace

// A topology whose name is longer than a file name may be exports all the same: the
// archive's name holds as much of it as fits, never half a character.
TEST_F(TopologyCatalogOperations, ATopologyWithALongNameIsExported)
{
    ASSERT_TRUE(bind());
    const struct
    {
        const char* what;
        QString name;
    } cases[] = {
        {"289 letters", QString(289, QLatin1Char('n'))},
        {"150 characters of three bytes each", QString(150, QChar(0x20AC))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qlonglong id = scratch(c.name);
        ASSERT_GT(id, 0);
        Qsv::TopologyExportWidget widget(nullptr);
        widget.resize(500, 400);
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        widget.setTopologyList({id});
        auto* run = widget.findChild<QPushButton*>(QStringLiteral("exportPushButton"));
        ASSERT_TRUE(waitFor([&] { return run->isEnabled(); }, 10000)) << "wait: Run export enabled";
        const long long seq = live->lastSeq();
        MessageCapture capture;
        run->click();
        ASSERT_TRUE(waitFor([&] { return widget.runningExports() == 0; }, 20000)) << "wait: the export ended";
        auto* result = widget.findChild<QLabel*>(QStringLiteral("exportResultLabel"));
        // The whole line in its tip; the names elided in it, so that it wraps within the panel.
        EXPECT_TRUE(result->toolTip().startsWith(
            QStringLiteral("Exported to the archive list: \u201c%1\u201d as \u201cTopology-").arg(c.name)))
            << result->toolTip().toStdString();
        const QString shown = Qsv::Test::shownText(result);
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Exported to the archive list: \u201c"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        QCoreApplication::processEvents();
        EXPECT_LE(widget.width(), 500) << "the panel grew for the line";
        EXPECT_LE(result->geometry().right(), widget.rect().right());
        for (const QString& word : shown.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            EXPECT_LE(result->fontMetrics().horizontalAdvance(word), result->contentsRect().width())
                << "cut at the panel's edge: " << word.toStdString();
        EXPECT_FALSE(logged(capture, QtCriticalMsg, QStringLiteral("failed")));
        SentExport sent;
        for (const auto& call : live->calls(seq)) {
            if (call.operation == "exportTopologyEntry")
                sent = decodeExport(call.params);
        }
        ASSERT_TRUE(sent.descriptor);
        const QString archive = sent.descriptor->name;
        EXPECT_LE(archive.toUtf8().size(), 200) << archive.toStdString();
        const QString kept = archive.section(QLatin1Char('-'), 6, -3);
        EXPECT_FALSE(kept.isEmpty()) << archive.toStdString();
        EXPECT_TRUE(c.name.startsWith(kept)) << "cut inside a character: " << archive.toStdString();
        std::unique_ptr<LiveTest::Client> admin;
        bool listed = false;
        for (const auto& item : CatalogTest::adminMaster(*live, admin)->getCatalogImporter()->getArchiveList()) {
            auto described = std::dynamic_pointer_cast<Qsm::ImportableArchive>(item);
            listed = listed || (described && described->descriptor && described->descriptor->name == archive);
        }
        EXPECT_TRUE(listed) << archive.toStdString();
    }
}

// The greyed Unload of an unloaded topology with a long unbroken name says why in a tip
// that stays within the screen: the name elided inside it, the rest of the sentence kept.
// The catalog opens within a screen smaller than its usual size, all of it reachable.
TEST_F(TopologyCatalogOperations, TheCatalogOpensWithinTheScreen)
{
    ASSERT_TRUE(bind());
    Qsv::TopologyDialog dialog(model.get());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QRect screen = dialog.screen()->availableGeometry();
    ASSERT_LT(screen.width(), 1037) << "the test screen is smaller than the catalog's usual size";
    EXPECT_LE(dialog.frameGeometry().width(), screen.width());
    EXPECT_LE(dialog.frameGeometry().height(), screen.height());
}

TEST_F(TopologyCatalogOperations, AGreyedTipNamingALongTopologyStaysOnTheScreen)
{
    ASSERT_TRUE(bind());
    const QString name(289, QLatin1Char('L'));
    ASSERT_GT(scratch(name), 0);
    Qsv::TopologyDialog dialog(model.get());
    // Within the screen (its usual size is for a larger one).
    const QRect screen = dialog.screen()->availableGeometry();
    dialog.setGeometry(QRect(screen.topLeft() + QPoint(20, 40), QSize(screen.width() - 60, screen.height() - 80)));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_TRUE(screen.contains(dialog.frameGeometry()));
    select(dialog, {name});
    auto* unload = dialog.findChild<QToolButton*>(QStringLiteral("unloadButton"));
    ASSERT_TRUE(unload);
    ASSERT_TRUE(waitFor([&] { return !unload->isEnabled() && unload->toolTip().contains(name); }, 15000))
        << "wait: Unload greyed, saying why: " << unload->toolTip().toStdString();
    QToolTip::hideText();
    ASSERT_TRUE(waitFor([] { return !QToolTip::isVisible(); }, 5000)) << "wait: no tip shown";
    const QPoint at = unload->rect().center();
    QHelpEvent hover(QEvent::ToolTip, at, unload->mapToGlobal(at));
    QApplication::sendEvent(unload, &hover);
    ASSERT_TRUE(QToolTip::isVisible());
    QWidget* tip = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("QTipLabel") && top->isVisible())
            tip = top;
    ASSERT_TRUE(tip);
    EXPECT_TRUE(dialog.screen()->geometry().contains(tip->frameGeometry()))
        << "tip at " << tip->frameGeometry().x() << "," << tip->frameGeometry().y() << " "
        << tip->frameGeometry().width() << "x" << tip->frameGeometry().height() << ", screen " << screen.width() << "x"
        << screen.height() << ", dialog " << dialog.frameGeometry().x() << "," << dialog.frameGeometry().y() << " "
        << dialog.frameGeometry().width() << "x" << dialog.frameGeometry().height() << ", button at "
        << unload->mapToGlobal(at).x();
    const QString shown = QToolTip::text();
    EXPECT_TRUE(shown.contains(QStringLiteral("L\u2026L"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("is not loaded: there is nothing to unload."))) << shown.toStdString();
    QToolTip::hideText();
}

// Load is held by the use right on every selected topology, asked again as the selection
// changes: a user who may use only "Small lab" gets Load for it alone, nothing selected
// grants nothing, and a selection with "Campus" in it stays locked.
TEST_F(TopologyCatalogOperations, LoadFollowsTheUseRightOfTheSelection)
{
    const QString user = QStringLiteral("lab-user");
    const QString password = QStringLiteral("Lab-user-test-password-1");
    auto admin = RightsTest::adminClient(*live);
    const long long userId = RightsTest::addUser(*admin, user, password, {QStringLiteral("quellin.topologyentry.read")});
    ASSERT_GT(userId, 0);
    ASSERT_TRUE(RightsTest::loadSession(*live, user, password));
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::TopologyEntry* lab = nullptr;
    for (QsmClient::TopologyEntry* entry : session->topologyEntryCatalog()->getTopologyEntries())
        if (entry->getShortName() == QStringLiteral("Small lab"))
            lab = entry;
    ASSERT_TRUE(lab);
    const QString labTarget = session->aclManager()->helper()->targetFromObject(lab->entry());
    ASSERT_FALSE(labTarget.isEmpty());
    const QList<long long> rights{RightsTest::rightId(*admin, QStringLiteral("quellin.topologyentry.read")),
                                  RightsTest::rightId(*admin, QStringLiteral("quellin.topologyentry.use"))};
    ASSERT_TRUE(admin->aclManager()->setACL(labTarget, QStringLiteral("u.%1").arg(userId), rights, 1));
    model = std::make_unique<TopologyCatalogModel>();
    model->initModel();
    ASSERT_EQ(model->rowCount(), 2);

    Qsv::TopologyDialog dialog(model.get());
    auto* load = dynamic_cast<Qsv::LockableQPushButton*>(dialog.findChild<QPushButton*>(QStringLiteral("loadButton")));
    ASSERT_TRUE(load);
    struct Case
    {
        QStringList selected;
        bool granted;
    };
    const QList<Case> cases{
        {{QStringLiteral("Small lab")}, true},
        {{}, false},
        {{QStringLiteral("Campus")}, false},
        {{QStringLiteral("Small lab")}, true},
        {{QStringLiteral("Small lab"), QStringLiteral("Campus")}, false},
        {{QStringLiteral("Small lab")}, true},
    };
    for (const Case& c : cases) {
        const std::string names = c.selected.join(QStringLiteral(", ")).toStdString();
        SCOPED_TRACE(names);
        select(dialog, c.selected);
        ASSERT_TRUE(waitFor([&] { return load->isLocked() != c.granted && load->isEnabled() == c.granted; }, 15000))
            << "Load for [" << names << "]: locked " << load->isLocked() << ", enabled " << load->isEnabled();
        if (!c.granted) {
            EXPECT_EQ(load->enabledToRestore(), !c.selected.isEmpty()) << "the selection's own state, kept";
        }
    }
}

// A rights change that the master fails is told in the dialog's box as a sentence, what
// Ice said under Details.
TEST_F(TopologyCatalogOperations, ARightsChangeTheMasterFailsIsToldInASentence)
{
    ASSERT_TRUE(bind());
    ASSERT_TRUE(scratch(QStringLiteral("Scratch rights")));
    Qsv::TopologyDialog dialog(model.get());
    auto* rights = dialog.findChild<QAction*>(QStringLiteral("actionRights"));
    ASSERT_TRUE(rights);
    select(dialog, {QStringLiteral("Scratch rights")});
    ASSERT_TRUE(waitFor([&] { return rights->isEnabled(); }, 15000)) << "wait: Rights enabled";
    const long long seq = live->lastSeq();
    live->addFault("topologyCatalog", "setACLsForCatalogItem", StandinControl::FaultKind::Fail, 1, 0,
                   "::Ice::UnknownException", "disk full");
    // One change: a subject shared, then OK.
    TestSupport::ModalAnswer edit(
        QStringLiteral("OK"), [](QWidget* w) { return qobject_cast<Qsv::AccessRightDialog*>(w) != nullptr; },
        [](QWidget* w) { Qsv::Test::shareWithFirstSubject(static_cast<Qsv::AccessRightDialog*>(w)->tab(0)); });
    TestSupport::ModalAnswer failed(
        QStringLiteral("OK"),
        [](QWidget* w) {
            return qobject_cast<QMessageBox*>(w) && w->windowTitle() == QStringLiteral("Rights not changed");
        },
        [](QWidget* w) {
            Qsv::Test::expectFailureBox(w,
                                        QStringLiteral("The rights of \u201cScratch rights\u201d were not changed: The "
                                                       "master could not do it: disk full.\nNothing was saved."),
                                        QStringLiteral("UnknownException"));
        });
    ASSERT_TRUE(Qsv::Test::triggerAsUser(rights));
    EXPECT_TRUE(edit.answered());
    EXPECT_TRUE(waitFor([&] { return failed.answered(); }, 15000)) << "wait: the failure's box";
    EXPECT_EQ(operations(seq, {QStringLiteral("setACLsForCatalogItem")}).size(), 1);
}

// Delete asks first: No sends nothing; the delete button removes every selected topology;
// a topology that another user deletes while the box is open closes the box with a
// warning and nothing is sent.
TEST_F(TopologyCatalogOperations, DeleteAsksThenDeletesTheSelection)
{
    ASSERT_TRUE(bind());
    const qlonglong first = scratch(QStringLiteral("Scratch one"));
    const qlonglong second = scratch(QStringLiteral("Scratch two"));
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(open(QStringLiteral("Scratch two")));
    Qsv::TopologyDialog dialog(model.get());
    auto* remove = dialog.findChild<QAction*>(QStringLiteral("deleteAction"));
    select(dialog, {QStringLiteral("Scratch one"), QStringLiteral("Scratch two")});
    // The master's answer on the selection's rights comes later.
    ASSERT_TRUE(waitFor([&] { return remove->isEnabled(); }, 15000)) << "wait: Delete enabled for the selection";

    long long seq = live->lastSeq();
    {
        BoxAnswers answers([](const SeenBox&) { return QStringLiteral("&No"); });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(remove));
        // Asked once the master said what the unload of the loaded one stops.
        ASSERT_TRUE(waitFor([&] { return !answers.seen.isEmpty(); }, 15000)) << "wait: the question";
        ASSERT_EQ(answers.seen.size(), 1);
        const SeenBox& box = answers.seen.first();
        EXPECT_EQ(box.title, QStringLiteral("Delete Topologies"));
        EXPECT_EQ(box.text,
                  QStringLiteral("Delete the 2 topologies 'Scratch one', 'Scratch two'? At least one of them "
                                 "is loaded and in use."));
        EXPECT_TRUE(box.details.startsWith(QStringLiteral("Connected users:\n Scratch two: ")))
            << box.details.toStdString();
        EXPECT_TRUE(box.buttons.contains(QStringLiteral("&Delete topologies"))) << box.buttons.join('|').toStdString();
        EXPECT_EQ(box.defaultButton, QStringLiteral("&No"));
    }
    EXPECT_TRUE(operations(seq, {QStringLiteral("deleteTopology")}).isEmpty());

    // Another user deletes one of them while the box is open.
    seq = live->lastSeq();
    {
        // Not waited for inside the answer: the removal's push may come during such a wait,
        // and the warning box it opens there would wait for an answer that cannot come.
        decltype(other.manager->deleteTopologyAsync(first)) deletion;
        BoxAnswers answers([&](const SeenBox& box) {
            if (box.title == QStringLiteral("Warning"))
                return QStringLiteral("OK");
            if (!deletion.valid())
                deletion = other.manager->deleteTopologyAsync(first);
            return QString();
        });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(remove));
        ASSERT_TRUE(waitFor([&] { return answers.seen.size() >= 2; }, 15000)) << "wait: the question and its end";
        ASSERT_EQ(answers.seen.size(), 2);
        EXPECT_EQ(answers.seen.at(1).text,
                  QStringLiteral("One of the selected topologies was deleted. Operation aborted."));
        ASSERT_TRUE(deletion.valid());
        EXPECT_NO_THROW(sync(std::move(deletion)));
    }
    EXPECT_EQ(operations(seq, {QStringLiteral("deleteTopology")}).size(), 1) << "only the other user's";
    EXPECT_TRUE(waitFor([&] { return model->itemById(first) == nullptr; }));
    EXPECT_NE(model->itemById(second), nullptr);

    // The deletion is sent without waiting: the dialog is busy meanwhile and Delete cannot
    // be clicked again, then it is usable again.
    select(dialog, {QStringLiteral("Scratch two")});
    ASSERT_TRUE(waitFor([&] { return remove->isEnabled(); }, 15000)) << "wait: Delete enabled for Scratch two";
    seq = live->lastSeq();
    live->addFault("", "deleteTopology", StandinControl::FaultKind::Delay, 1, 500);
    auto* row = dialog.findChild<QWidget*>(QStringLiteral("deletionRow"));
    ASSERT_TRUE(row);
    {
        BoxAnswers answers([](const SeenBox&) { return QStringLiteral("&Delete topology"); });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(remove));
        ASSERT_TRUE(waitFor([&] { return !row->isHidden(); }, 15000)) << "wait: the question answered";
        ASSERT_EQ(answers.seen.size(), 1);
        EXPECT_EQ(answers.seen.first().title, QStringLiteral("Delete Topology"));
    }
    EXPECT_FALSE(row->isHidden()) << "no progress line while the deletion runs";
    EXPECT_FALSE(Qsv::Test::userCanTrigger(remove)) << "Delete clickable while the deletion runs";
    EXPECT_TRUE(waitFor([&] { return row->isHidden(); }, 30000)) << "wait: the deletion's end";
    EXPECT_TRUE(dialog.findChild<QWidget*>(QStringLiteral("content"))->isEnabled());
    EXPECT_EQ(operations(seq, {QStringLiteral("deleteTopology")}), QStringList{QStringLiteral("deleteTopology")});
    EXPECT_TRUE(waitFor([&] { return model->itemById(second) == nullptr; }));
}

// Deleting Campus with the master holding every removal: the removals are all at the
// master before the first is answered, then the save and the deletion follow, in the
// Slice's order.
TEST_F(TopologyCatalogOperations, DeletingCampusSendsItsRemovalsWithoutWaitingForEach)
{
    seedChanged = true;
    ASSERT_TRUE(bind());
    Qsv::TopologyDialog dialog(model.get());
    auto* remove = dialog.findChild<QAction*>(QStringLiteral("deleteAction"));
    select(dialog, {QStringLiteral("Campus")});
    ASSERT_TRUE(waitFor([&] { return remove->isEnabled(); }, 15000)) << "wait: Delete enabled for Campus";
    const qlonglong campus = other.entryId(QStringLiteral("Campus"));
    const long long seq = live->lastSeq();
    // Held until released: as many as the client keeps in flight, fewer than the master's
    // dispatch threads.
    constexpr int heldTogether = 8;
    live->addFault("", "removeEntity", StandinControl::FaultKind::Delay, heldTogether, -1);
    const auto removals = [&] {
        int count = 0;
        for (const auto& call : live->calls(seq))
            count += call.operation == "removeEntity";
        return count;
    };
    int held = 0;
    QElapsedTimer clock;
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (held)
            return;
        // The bound only ends a wait for removals that never come (a client sending one at
        // a time): a busy machine under the sanitizers took more than 10 s for the eighth.
        const int count = removals();
        if (count >= heldTogether || (count > 0 && clock.elapsed() > 45000)) {
            held = count;
            live->resetFaults();
        }
    });
    {
        BoxAnswers answers([](const SeenBox& box) {
            for (const QString& button : box.buttons)
                if (button.startsWith(QStringLiteral("&Delete topology")))
                    return button;
            return QString();
        });
        clock.start();
        during.start(10);
        ASSERT_TRUE(Qsv::Test::triggerAsUser(remove));
        auto* row = dialog.findChild<QWidget*>(QStringLiteral("deletionRow"));
        EXPECT_TRUE(waitFor([&] { return row->isHidden(); }, 90000)) << "wait: the deletion's end";
        during.stop();
        live->resetFaults();
        EXPECT_EQ(answers.seen.size(), 1) << "a box besides the question";
    }
    EXPECT_GE(held, heldTogether) << "the removals waited for each other";
    EXPECT_TRUE(waitFor([&] { return model->itemById(campus) == nullptr; }, 15000)) << "wait: Campus gone";
    long long lastRemoval = 0;
    long long save = 0;
    long long deletion = 0;
    for (const auto& call : live->calls(seq)) {
        if (call.operation == "removeEntity")
            lastRemoval = call.seq;
        else if (call.operation == "saveTopology")
            save = call.seq;
        else if (call.operation == "deleteTopology")
            deletion = call.seq;
    }
    EXPECT_GT(removals(), heldTogether);
    EXPECT_LT(lastRemoval, save);
    EXPECT_LT(save, deletion);
}

// A deletion with the master slow on every removal: the progress line tells the step and
// the count, the dialog answers a click on Cancel at once, and the cancel stops the
// removals, saves nothing and unloads the copy: Campus stays as it was saved.
TEST_F(TopologyCatalogOperations, CancelDuringADelayedDeletionKeepsTheTopology)
{
    ASSERT_TRUE(bind());
    Qsv::TopologyDialog dialog(model.get());
    dialog.show();
    auto* remove = dialog.findChild<QAction*>(QStringLiteral("deleteAction"));
    auto* row = dialog.findChild<QWidget*>(QStringLiteral("deletionRow"));
    auto* line = dialog.findChild<QLabel*>(QStringLiteral("deletionLine"));
    auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("deletionProgress"));
    auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("deletionCancelButton"));
    ASSERT_TRUE(row && line && bar && cancel);
    select(dialog, {QStringLiteral("Campus")});
    ASSERT_TRUE(waitFor([&] { return remove->isEnabled(); }, 15000)) << "wait: Delete enabled for Campus";
    const qlonglong campus = other.entryId(QStringLiteral("Campus"));
    const auto stored = sync(other.catalog->getTopologyEntryAsync(campus));
    ASSERT_TRUE(stored);
    live->addFault("", "removeEntity", StandinControl::FaultKind::Delay, -1, 100);
    MessageCapture capture;
    const long long begun = live->lastSeq();

    // No first: nothing runs.
    for (const QString& answer : {QStringLiteral("&No"), QStringLiteral("&Delete topology only")}) {
        SCOPED_TRACE(answer.toStdString());
        const long long seq = live->lastSeq();
        BoxAnswers answers([&](const SeenBox&) { return answer; });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(remove));
        ASSERT_TRUE(waitFor([&] { return !answers.seen.isEmpty(); }, 15000)) << "wait: the question";
        ASSERT_EQ(answers.seen.size(), 1);
        EXPECT_EQ(answers.seen.first().title, QStringLiteral("Delete Topology"));
        if (answer == QStringLiteral("&No")) {
            EXPECT_TRUE(row->isHidden());
            EXPECT_TRUE(Qsv::Test::userCanTrigger(remove));
            EXPECT_TRUE(operations(seq, {QStringLiteral("loadTopology")}).isEmpty());
            continue;
        }
        QStringList shown;
        ASSERT_TRUE(waitFor(
            [&] {
                const QString now = Qsv::Test::shownText(line);
                if (shown.isEmpty() || shown.last() != now)
                    shown << now;
                // Its wires first, then its entities.
                return now.startsWith(QStringLiteral("Deleting 'Campus': removing its wires (")) && bar->value() > 0;
            },
            30000))
            << "wait: the removals shown, got '" << Qsv::Test::shownText(line).toStdString() << "'";
        // The copy's load tells how far it is.
        const QRegularExpression counted(
            QStringLiteral("^Deleting 'Campus': loading its content \\(\\d+ of \\d+ items\\)$"));
        EXPECT_FALSE(shown.filter(counted).isEmpty()) << shown.join(QStringLiteral(" | ")).toStdString();
        EXPECT_FALSE(row->isHidden());
        EXPECT_FALSE(Qsv::Test::userCanTrigger(remove)) << "Delete clickable while the deletion runs";
        EXPECT_GT(bar->maximum(), bar->value());
        // Handled while the master still holds removals.
        ASSERT_TRUE(cancel->isEnabled());
        QTest::mouseClick(cancel, Qt::LeftButton);
        EXPECT_FALSE(cancel->isEnabled());
        EXPECT_EQ(Qsv::Test::shownText(line), QStringLiteral("Deleting 'Campus': cancelling, nothing is deleted"));
        EXPECT_TRUE(waitFor([&] { return row->isHidden(); }, 30000)) << "wait: the cancelled deletion's end";
        live->resetFaults();
        EXPECT_EQ(answers.seen.size(), 1) << "a box after a cancel";
        auto* result = dialog.findChild<QLabel*>(QStringLiteral("deletionResult"));
        ASSERT_TRUE(result);
        EXPECT_EQ(Qsv::Test::shownText(result),
                  QStringLiteral("Deleting 'Campus': cancelled. Nothing was deleted: the topology is as it was last "
                                 "saved."));
        EXPECT_TRUE(
            operations(
                seq, {QStringLiteral("saveTopology"), QStringLiteral("deleteEntry"), QStringLiteral("deleteTopology")})
                .isEmpty());
        EXPECT_EQ(operations(seq, {QStringLiteral("unloadTopology")}), QStringList{QStringLiteral("unloadTopology")})
            << "the copy was left loaded";
        EXPECT_LT(operations(seq, {QStringLiteral("removeEntity")}).size(), 100) << "the removals went on";
    }
    EXPECT_NE(model->itemById(campus), nullptr);
    EXPECT_TRUE(Qsv::Test::userCanTrigger(remove));
    const auto after = sync(other.catalog->getTopologyEntryAsync(campus));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->entityEntries.keys(), stored->entityEntries.keys());
    EXPECT_EQ(after->modificationDate, stored->modificationDate) << "saved after the cancel";
    EXPECT_EQ(lostReads(capture), QStringList());
    EXPECT_EQ(readsAfterRemoval(begun), QStringList());
}

namespace {

// A step of a deletion whose answer the master holds.
struct HeldStep
{
    const char* step;
    const char* objectName;
    const char* operation;
    bool entities;
    // Cancelling then keeps the topology as it was stored.
    bool cancellable;
};

} // namespace

// Each step of a deletion with its answer held by the master, for "topology only" and "and
// its entities": Cancel is offered only while cancelling keeps the topology as it was
// stored. Pressed then, the deletion ends without waiting for the held answers, nothing
// stored changes, the line says so by name and the topology reopens whole; past that point
// Cancel is off with its reason, pressing it does nothing, and once the answer comes the
// topology (and its entries, when asked) is gone, said by name. No Logs line reads an
// object the deletion removed.
TEST_F(TopologyCatalogOperations, CancelAtEachHeldStepKeepsOrDeletesAsTold)
{
    ASSERT_TRUE(bind());
    Qsv::TopologyDialog dialog(model.get());
    dialog.show();
    auto* remove = dialog.findChild<QAction*>(QStringLiteral("deleteAction"));
    auto* row = dialog.findChild<QWidget*>(QStringLiteral("deletionRow"));
    auto* line = dialog.findChild<QLabel*>(QStringLiteral("deletionLine"));
    auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("deletionCancelButton"));
    auto* result = dialog.findChild<QLabel*>(QStringLiteral("deletionResult"));
    ASSERT_TRUE(remove && row && line && cancel && result);
    const QList<HeldStep> steps{
        {"removals", "", "removeEntity", false, true},
        {"removals", "", "removeEntity", true, true},
        {"save", "topologyManager", "saveTopology", false, false},
        {"save", "topologyManager", "saveTopology", true, false},
        {"unload", "topologyManager", "unloadTopology", false, false},
        {"unload", "topologyManager", "unloadTopology", true, false},
        {"entry deletions", "entityCatalog", "deleteEntry", true, false},
        {"topology deletion", "topologyManager", "deleteTopology", false, false},
        {"topology deletion", "topologyManager", "deleteTopology", true, false},
    };
    int index = 0;
    for (const HeldStep& c : steps) {
        const QString name = QStringLiteral("Held %1").arg(++index);
        SCOPED_TRACE(std::string(c.step) + (c.entities ? ", with its entities" : ", topology only"));
        const Lab made = lab(name, 3);
        ASSERT_TRUE(made.entryId);
        select(dialog, {name});
        ASSERT_TRUE(waitFor([&] { return Qsv::Test::userCanTrigger(remove); }, 15000))
            << "wait: Delete enabled for " << name.toStdString();
        const auto stored = storedTopology(made.entryId);
        ASSERT_TRUE(stored);
        MessageCapture capture;
        const long long seq = live->lastSeq();
        live->addFault(c.objectName, c.operation, StandinControl::FaultKind::Hold, -1);
        const QString answer = c.entities ? QStringLiteral("Delete topology and its &entities in catalog")
                                          : QStringLiteral("&Delete topology only");
        BoxAnswers answers([&](const SeenBox&) { return answer; });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(remove));
        ASSERT_EQ(answers.seen.size(), 1);
        ASSERT_TRUE(waitFor([&] { return !operations(seq, {QString::fromLatin1(c.operation)}).isEmpty(); }, 30000))
            << "wait: the " << c.step << " sent";
        // Its answer is held: the dialog shows this step until it comes.
        ASSERT_FALSE(row->isHidden());
        const QString shown = Qsv::Test::shownText(line);
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Deleting '%1': ").arg(name))) << shown.toStdString();
        if (c.cancellable) {
            ASSERT_TRUE(cancel->isEnabled());
            EXPECT_EQ(cancel->toolTip(), QString());
            QTest::mouseClick(cancel, Qt::LeftButton);
            EXPECT_TRUE(waitFor([&] { return row->isHidden(); }, 15000))
                << "wait: the cancelled deletion's end, its " << c.step << " still held";
        } else {
            EXPECT_FALSE(cancel->isEnabled()) << "Cancel offered during the " << c.step;
            const QString tip = QString::fromLatin1(c.operation) == QStringLiteral("deleteEntry")
                ? QStringLiteral("The catalog entries of '%1' are being deleted: a deleted entry cannot be brought "
                                 "back, so the deletion goes on to its end.")
                : QString::fromLatin1(c.operation) == QStringLiteral("deleteTopology")
                ? QStringLiteral("The master is deleting '%1': the deletion goes on to its end.")
                : QStringLiteral("'%1' has been sent to be saved without its entities: cancelling now would leave "
                                 "it empty, so the deletion goes on to its end.");
            EXPECT_EQ(cancel->toolTip(), tip.arg(name));
            QTest::mouseClick(cancel, Qt::LeftButton);
            EXPECT_FALSE(row->isHidden());
            live->control()->releaseDropped();
            EXPECT_TRUE(waitFor([&] { return row->isHidden(); }, 30000)) << "wait: the deletion's end once answered";
        }
        live->resetFaults();
        EXPECT_EQ(answers.seen.size(), 1) << "a box besides the question: " << answers.seen.last().text.toStdString();
        const auto after = storedTopology(made.entryId);
        long long reopenedAt = -1;
        if (c.cancellable) {
            EXPECT_EQ(Qsv::Test::shownText(result),
                      QStringLiteral("Deleting '%1': cancelled. Nothing was deleted: the topology is as it was last "
                                     "saved.")
                              .arg(name)
                          + (c.entities ? QStringLiteral("\nNone of its catalog entries was deleted.") : QString()));
            ASSERT_TRUE(after);
            EXPECT_EQ(after->entityEntries.keys(), stored->entityEntries.keys());
            EXPECT_EQ(after->modificationDate, stored->modificationDate) << "saved after the cancel";
            for (const qlonglong entry : made.entries)
                EXPECT_TRUE(entryStored(entry)) << entry;
            // Reopened, it holds what it held (its entities keep their ids).
            reopenedAt = live->lastSeq();
            QsmClient::Topology* reopened = open(name);
            ASSERT_TRUE(reopened);
            reopened->loadContent();
            ASSERT_TRUE(waitFor([&] { return reopened->isContentLoaded(); }, 30000)) << "wait: the reopened content";
            QStringList names;
            for (const QsmClient::GenericEntity* entity : reopened->getEntities(false))
                names << entity->getShortName();
            names.sort();
            EXPECT_EQ(names, made.names);
        } else {
            EXPECT_EQ(
                Qsv::Test::shownText(result),
                QStringLiteral("Deleting '%1': done. The topology was deleted.").arg(name)
                    + (c.entities
                           ? QStringLiteral("\nCatalog entries deleted: %1.").arg(made.names.join(QStringLiteral(", ")))
                           : QString()));
            EXPECT_FALSE(after) << "the topology is still stored";
            for (const qlonglong entry : made.entries)
                EXPECT_EQ(entryStored(entry), !c.entities) << entry;
            EXPECT_TRUE(waitFor([&] { return model->itemById(made.entryId) == nullptr; }, 15000))
                << "wait: the row's removal";
        }
        EXPECT_EQ(lostReads(capture), QStringList());
        EXPECT_EQ(readsAfterRemoval(seq, reopenedAt), QStringList());
    }
}

namespace {

// A step of a deletion that the master fails, and what is stored after.
struct FailedStep
{
    const char* objectName;
    const char* operation;
    StandinControl::FaultKind kind;
    const char* exceptionId;
    bool entities;
    // The first line told, a pattern ("%1": the topology's name).
    const char* told;
    enum Stored { AsBefore, Emptied, Gone } stored;
    // Told in a box; else in the dialog's line.
    bool box;
};

} // namespace

// A deletion that fails at one of its steps tells in one place what was and was not
// deleted, by name, and the master holds just that: a refused or failed save leaves the
// topology as it was (the client does not know which of the two when the save fails
// without a refusal, and says so), an unload that fails does not keep the emptied
// topology from its deletion, an entry the master keeps is named, and a refused topology
// deletion leaves it saved empty.
TEST_F(TopologyCatalogOperations, AFailureAtEachStepIsToldByNameAndMatchesTheMaster)
{
    ASSERT_TRUE(bind());
    Qsv::TopologyDialog dialog(model.get());
    dialog.show();
    auto* remove = dialog.findChild<QAction*>(QStringLiteral("deleteAction"));
    auto* row = dialog.findChild<QWidget*>(QStringLiteral("deletionRow"));
    auto* result = dialog.findChild<QLabel*>(QStringLiteral("deletionResult"));
    ASSERT_TRUE(remove && row && result);
    using Kind = StandinControl::FaultKind;
    const QList<FailedStep> steps{
        {"topologyManager", "saveTopology", Kind::False, "", true,
         "^Deleting '%1': stopped, the master did not save it\\. Nothing was deleted: the topology is as it was "
         "last saved\\.$",
         FailedStep::AsBefore, true},
        {"topologyManager", "saveTopology", Kind::Fail, "::Qsm::SaveError", false,
         "^Deleting '%1': stopped, it could not be saved \\(.+\\)\\. Nothing was deleted: the topology is as it was "
         "last saved\\.$",
         FailedStep::AsBefore, true},
        {"topologyManager", "saveTopology", Kind::Fail, "::Ice::UnknownException", false,
         "^Deleting '%1': failed, it could not be saved \\(.+\\)\\. The topology was not deleted; it may have been "
         "saved without its entities\\.$",
         FailedStep::AsBefore, true},
        {"topologyManager", "unloadTopology", Kind::Fail, "::Qsm::QsmError", true,
         "^Deleting '%1': done\\. The topology was deleted\\.$", FailedStep::Gone, false},
        {"entityCatalog", "deleteEntry", Kind::False, "", true, "^Deleting '%1': done\\. The topology was deleted\\.$",
         FailedStep::Gone, true},
        {"topologyManager", "deleteTopology", Kind::Fail, "::Qsm::QsmError", true,
         "^Deleting '%1': failed, the master did not delete it \\(.+\\)\\. The topology was not deleted: it was saved "
         "without its entities\\.$",
         FailedStep::Emptied, true},
    };
    int index = 0;
    for (const FailedStep& c : steps) {
        const QString name = QStringLiteral("Failing %1").arg(++index);
        SCOPED_TRACE(std::string(c.operation) + " " + c.exceptionId);
        const Lab made = lab(name, 3);
        ASSERT_TRUE(made.entryId);
        select(dialog, {name});
        ASSERT_TRUE(waitFor([&] { return Qsv::Test::userCanTrigger(remove); }, 15000)) << "wait: Delete enabled";
        const auto stored = storedTopology(made.entryId);
        ASSERT_TRUE(stored);
        live->addFault(c.objectName, c.operation, c.kind, 1, 0, c.exceptionId, "chosen by the test");
        const QString answer = c.entities ? QStringLiteral("Delete topology and its &entities in catalog")
                                          : QStringLiteral("&Delete topology only");
        BoxAnswers answers([&](const SeenBox& box) {
            return box.buttons.contains(QStringLiteral("OK")) ? QStringLiteral("OK") : answer;
        });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(remove));
        ASSERT_TRUE(waitFor([&] { return row->isHidden() && answers.seen.size() == (c.box ? 2 : 1); }, 60000))
            << "wait: the end, told";
        const QString told = c.box ? answers.seen.last().text : Qsv::Test::shownText(result);
        if (c.box) {
            EXPECT_EQ(answers.seen.last().title, QStringLiteral("Delete Topology"));
            EXPECT_TRUE(result->isHidden()) << "told twice";
        }
        const QStringList lines = told.split(QLatin1Char('\n'));
        EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.told).arg(QRegularExpression::escape(name)))
                        .match(lines.first())
                        .hasMatch())
            << told.toStdString();
        const auto after = storedTopology(made.entryId);
        QList<qlonglong> kept;
        QStringList keptNames;
        for (int i = 0; i < made.entries.size(); ++i) {
            if (entryStored(made.entries.at(i))) {
                kept << made.entries.at(i);
                keptNames << made.names.at(i);
            }
        }
        switch (c.stored) {
        case FailedStep::AsBefore:
            ASSERT_TRUE(after);
            EXPECT_EQ(after->entityEntries.keys(), stored->entityEntries.keys());
            EXPECT_EQ(after->modificationDate, stored->modificationDate);
            EXPECT_EQ(kept, made.entries);
            break;
        case FailedStep::Emptied:
            ASSERT_TRUE(after);
            EXPECT_TRUE(after->entityEntries.isEmpty());
            break;
        case FailedStep::Gone:
            EXPECT_FALSE(after);
            break;
        }
        if (!c.entities) {
            EXPECT_EQ(kept, made.entries);
        } else if (c.stored != FailedStep::AsBefore) {
            // Each entry named where it is.
            QStringList deletedNames = made.names;
            for (const QString& k : keptNames)
                deletedNames.removeAll(k);
            QStringList expected{
                QStringLiteral("Catalog entries deleted: %1.").arg(deletedNames.join(QStringLiteral(", ")))};
            if (!keptNames.isEmpty())
                expected << QStringLiteral("Catalog entries not deleted: %1.").arg(keptNames.join(QStringLiteral(", ")));
            EXPECT_EQ(lines.mid(1), expected);
            EXPECT_EQ(keptNames.size(), QString::fromLatin1(c.operation) == QStringLiteral("deleteEntry") ? 1 : 0);
        } else {
            EXPECT_EQ(lines.mid(1), QStringList{QStringLiteral("None of its catalog entries was deleted.")});
        }
        live->resetFaults();
    }
}

// Two topologies deleted together, Cancel pressed while the first is being saved: that one
// can no longer stop and is deleted, the Cancel that stays offered keeps the second, and
// the line names both outcomes.
TEST_F(TopologyCatalogOperations, CancelDuringASaveKeepsTheTopologiesNotYetBegun)
{
    ASSERT_TRUE(bind());
    Qsv::TopologyDialog dialog(model.get());
    dialog.show();
    auto* remove = dialog.findChild<QAction*>(QStringLiteral("deleteAction"));
    auto* row = dialog.findChild<QWidget*>(QStringLiteral("deletionRow"));
    auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("deletionCancelButton"));
    auto* result = dialog.findChild<QLabel*>(QStringLiteral("deletionResult"));
    ASSERT_TRUE(remove && row && cancel && result);
    const Lab first = lab(QStringLiteral("Pair one"), 2);
    const Lab second = lab(QStringLiteral("Pair two"), 2);
    ASSERT_TRUE(first.entryId && second.entryId);
    select(dialog, {QStringLiteral("Pair one"), QStringLiteral("Pair two")});
    ASSERT_TRUE(waitFor([&] { return Qsv::Test::userCanTrigger(remove); }, 15000)) << "wait: Delete enabled";
    const long long seq = live->lastSeq();
    live->addFault("topologyManager", "saveTopology", StandinControl::FaultKind::Hold, 1);
    BoxAnswers answers(
        [](const SeenBox&) { return QStringLiteral("Delete topologies and their &entities in catalog"); });
    ASSERT_TRUE(Qsv::Test::triggerAsUser(remove));
    ASSERT_EQ(answers.seen.size(), 1);
    ASSERT_TRUE(waitFor([&] { return !operations(seq, {QStringLiteral("saveTopology")}).isEmpty(); }, 30000))
        << "wait: the first save sent";
    ASSERT_TRUE(cancel->isEnabled()) << "no Cancel for the topology not yet begun";
    const QRegularExpressionMatch tip
        = QRegularExpression(QStringLiteral("^'(Pair one|Pair two)' has been sent to be saved without its entities: "
                                            "cancelling now would leave it empty, so the deletion goes on to its "
                                            "end\\. Cancel leaves the other selected topologies undeleted\\.$"))
              .match(cancel->toolTip());
    ASSERT_TRUE(tip.hasMatch()) << cancel->toolTip().toStdString();
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_FALSE(row->isHidden());
    live->control()->releaseDropped();
    ASSERT_TRUE(waitFor([&] { return row->isHidden(); }, 30000)) << "wait: the deletions' end";
    EXPECT_EQ(answers.seen.size(), 1) << "a box besides the question";
    const QString deleted = tip.captured(1);
    const Lab& gone = deleted == QStringLiteral("Pair one") ? first : second;
    const Lab& kept = deleted == QStringLiteral("Pair one") ? second : first;
    EXPECT_EQ(Qsv::Test::shownText(result),
              QStringLiteral("Deleting '%1': done. The topology was deleted.\nCatalog entries deleted: %2.\nThe "
                             "deletion was cancelled before the other selected topologies: they were not deleted.")
                  .arg(deleted, gone.names.join(QStringLiteral(", "))));
    EXPECT_FALSE(storedTopology(gone.entryId));
    EXPECT_TRUE(storedTopology(kept.entryId));
    for (const qlonglong entry : kept.entries)
        EXPECT_TRUE(entryStored(entry)) << entry;
    EXPECT_EQ(operations(seq, {QStringLiteral("saveTopology")}).size(), 1) << "the second deletion began";
}

// Escape, or closing the window, while a deletion runs leaves the catalog open: it goes on
// to the end it shows (a step that cannot stop, and one that can), which is told there by
// name. Once it has ended, Escape closes the catalog.
TEST_F(TopologyCatalogOperations, EscapeDuringADeletionKeepsTheCatalogUntilItsEndIsTold)
{
    ASSERT_TRUE(bind());
    Qsv::TopologyDialog dialog(model.get());
    dialog.show();
    auto* remove = dialog.findChild<QAction*>(QStringLiteral("deleteAction"));
    auto* row = dialog.findChild<QWidget*>(QStringLiteral("deletionRow"));
    auto* result = dialog.findChild<QLabel*>(QStringLiteral("deletionResult"));
    ASSERT_TRUE(remove && row && result);
    const struct
    {
        const char* step;
        const char* objectName;
        const char* operation;
    } steps[] = {{"removals", "", "removeEntity"}, {"save", "topologyManager", "saveTopology"}};
    int index = 0;
    for (const auto& c : steps) {
        SCOPED_TRACE(c.step);
        const QString name = QStringLiteral("Escaped %1").arg(++index);
        const Lab made = lab(name, 2);
        ASSERT_TRUE(made.entryId);
        select(dialog, {name});
        ASSERT_TRUE(waitFor([&] { return Qsv::Test::userCanTrigger(remove); }, 15000)) << "wait: Delete enabled";
        const long long seq = live->lastSeq();
        live->addFault(c.objectName, c.operation, StandinControl::FaultKind::Hold, -1);
        BoxAnswers answers([](const SeenBox&) { return QStringLiteral("&Delete topology only"); });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(remove));
        ASSERT_EQ(answers.seen.size(), 1);
        ASSERT_TRUE(waitFor([&] { return !operations(seq, {QString::fromLatin1(c.operation)}).isEmpty(); }, 30000))
            << "wait: the " << c.step << " sent";
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog.isVisible()) << "Escape closed the catalog during the " << c.step;
        EXPECT_FALSE(dialog.close());
        EXPECT_TRUE(dialog.isVisible()) << "the catalog closed during the " << c.step;
        EXPECT_FALSE(row->isHidden());
        live->control()->releaseDropped();
        ASSERT_TRUE(waitFor([&] { return row->isHidden(); }, 30000)) << "wait: the deletion's end";
        live->resetFaults();
        EXPECT_EQ(Qsv::Test::shownText(result),
                  QStringLiteral("Deleting '%1': done. The topology was deleted.").arg(name));
        EXPECT_FALSE(storedTopology(made.entryId));
    }
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible()) << "Escape after the deletion's end";
}

// Removals the master refuses, fails or never answers (then gives up on): the deletion
// goes on to its end, and its one box names the entities left in the topology, the
// entries deleted and those kept. No Logs line reads an object the deletion removed.
TEST_F(TopologyCatalogOperations, RemovalsThatFailOrNeverAnswerAreNamedInTheEnd)
{
    ASSERT_TRUE(bind());
    Qsv::TopologyDialog dialog(model.get());
    dialog.show();
    auto* remove = dialog.findChild<QAction*>(QStringLiteral("deleteAction"));
    auto* row = dialog.findChild<QWidget*>(QStringLiteral("deletionRow"));
    auto* line = dialog.findChild<QLabel*>(QStringLiteral("deletionLine"));
    ASSERT_TRUE(remove && row && line);
    const QString name = QStringLiteral("Flaky lab");
    const Lab made = lab(name, 5);
    ASSERT_TRUE(made.entryId);
    select(dialog, {name});
    ASSERT_TRUE(waitFor([&] { return Qsv::Test::userCanTrigger(remove); }, 15000)) << "wait: Delete enabled";
    MessageCapture capture;
    const long long seq = live->lastSeq();
    // In the order the removals are sent: refused, failed, never answered, then two removed.
    live->addFault("", "removeEntity", StandinControl::FaultKind::False, 1);
    live->addFault("", "removeEntity", StandinControl::FaultKind::Fail, 1, 0, "::Qsm::EntityError", "busy");
    live->addFault("", "removeEntity", StandinControl::FaultKind::Drop, 1);
    BoxAnswers answers([](const SeenBox& box) {
        return box.buttons.contains(QStringLiteral("OK"))
            ? QStringLiteral("OK")
            : QStringLiteral("Delete topology and its &entities in catalog");
    });
    ASSERT_TRUE(Qsv::Test::triggerAsUser(remove));
    ASSERT_EQ(answers.seen.size(), 1);
    // The others answered, the dropped one waits.
    ASSERT_TRUE(waitFor(
        [&] {
            return Qsv::Test::shownText(line)
                == QStringLiteral("Deleting '%1': removing its entities (2 of 5)").arg(name);
        },
        30000))
        << "wait: the removals but one answered, got '" << Qsv::Test::shownText(line).toStdString() << "'";
    EXPECT_EQ(operations(seq, {QStringLiteral("saveTopology")}), QStringList()) << "saved before every answer";
    // The master gives up on it, as a link's time limit would.
    live->control()->releaseDropped();
    ASSERT_TRUE(waitFor([&] { return answers.seen.size() == 2; }, 60000)) << "wait: the box of the end";
    EXPECT_TRUE(row->isHidden());
    const QStringList lines = answers.seen.at(1).text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4) << answers.seen.at(1).text.toStdString();
    EXPECT_EQ(lines.at(0), QStringLiteral("Deleting '%1': done. The topology was deleted.").arg(name));
    const QRegularExpressionMatch kept = QRegularExpression(
                                             QStringLiteral(
                                                 "^Entities the master did not remove, deleted with the topology: "
                                                 "([^,]+ ap \\d) \\(\\d+\\), ([^,]+ ap \\d) \\(\\d+\\), ([^,]+ ap \\d) "
                                                 "\\(\\d+\\)\\.$"))
                                             .match(lines.at(1));
    ASSERT_TRUE(kept.hasMatch()) << lines.at(1).toStdString();
    const QStringList keptNames{kept.captured(1), kept.captured(2), kept.captured(3)};
    QStringList removedNames = made.names;
    for (const QString& k : keptNames)
        removedNames.removeAll(k);
    ASSERT_EQ(removedNames.size(), 2);
    EXPECT_EQ(lines.at(2), QStringLiteral("Catalog entries deleted: %1.").arg(removedNames.join(QStringLiteral(", "))));
    QStringList keptInOrder = made.names;
    for (const QString& r : removedNames)
        keptInOrder.removeAll(r);
    EXPECT_EQ(lines.at(3),
              QStringLiteral("Catalog entries not deleted: %1.").arg(keptInOrder.join(QStringLiteral(", "))));
    // The master's word matches the box.
    EXPECT_FALSE(storedTopology(made.entryId));
    for (int i = 0; i < made.entries.size(); ++i)
        EXPECT_EQ(entryStored(made.entries.at(i)), keptNames.contains(made.names.at(i)))
            << made.names.at(i).toStdString();
    EXPECT_EQ(lostReads(capture), QStringList());
}

// A deletion the master half refuses ends in one box that names what went and what
// stayed: the entries it deleted and the one still used, and the topology, put back as it
// was stored. A wire it does not remove stops the deletion before any entity goes:
// no wire is left without its ends, and nothing is deleted.
TEST_F(TopologyCatalogOperations, AFailedDeletionNamesWhatWasAndWasNotDeleted)
{
    seedChanged = true;
    ASSERT_TRUE(bind());
    Qsv::TopologyDialog dialog(model.get());
    auto* remove = dialog.findChild<QAction*>(QStringLiteral("deleteAction"));
    auto* row = dialog.findChild<QWidget*>(QStringLiteral("deletionRow"));
    {
        const qlonglong smallLab = other.entryId(QStringLiteral("Small lab"));
        const auto stored = sync(other.catalog->getTopologyEntryAsync(smallLab));
        ASSERT_TRUE(stored);
        ASSERT_FALSE(stored->wireEntries.isEmpty());
        select(dialog, {QStringLiteral("Small lab")});
        ASSERT_TRUE(waitFor([&] { return remove->isEnabled(); }, 15000)) << "wait: Delete enabled for Small lab";
        live->addFault("", "removeEntity", StandinControl::FaultKind::False, 1);
        const long long seq = live->lastSeq();
        BoxAnswers answers([](const SeenBox& box) {
            return box.buttons.contains(QStringLiteral("OK")) ? QStringLiteral("OK")
                                                              : QStringLiteral("&Delete topology only");
        });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(remove));
        ASSERT_TRUE(waitFor([&] { return answers.seen.size() == 2; }, 60000)) << "wait: the failure box";
        const QRegularExpressionMatch said
            = QRegularExpression(
                  QStringLiteral("^Deleting 'Small lab': stopped, the master did not remove the wire "
                                 "\\d+\\. Nothing was deleted: the topology is as it was last saved\\.$"))
                  .match(answers.seen.at(1).text);
        EXPECT_TRUE(said.hasMatch()) << answers.seen.at(1).text.toStdString();
        EXPECT_TRUE(operations(seq, {QStringLiteral("saveTopology"), QStringLiteral("deleteTopology")}).isEmpty());
        const auto after = sync(other.catalog->getTopologyEntryAsync(smallLab));
        ASSERT_TRUE(after);
        EXPECT_EQ(after->wireEntries.keys(), stored->wireEntries.keys());
        EXPECT_EQ(after->entityEntries.keys(), stored->entityEntries.keys());
        live->resetFaults();
    }
    const QString name = QStringLiteral("Half lab");
    const Lab made = lab(name, 3);
    ASSERT_TRUE(made.entryId);
    select(dialog, {name});
    ASSERT_TRUE(waitFor([&] { return Qsv::Test::userCanTrigger(remove); }, 15000)) << "wait: Delete enabled";
    live->addFault("", "removeEntity", StandinControl::FaultKind::False, 1);
    live->addFault("", "deleteTopology", StandinControl::FaultKind::False, 1);
    const long long seq = live->lastSeq();
    BoxAnswers answers([](const SeenBox& box) {
        return box.title == QStringLiteral("Delete Topology") && box.buttons.contains(QStringLiteral("OK"))
            ? QStringLiteral("OK")
            : QStringLiteral("Delete topology and its &entities in catalog");
    });
    ASSERT_TRUE(Qsv::Test::triggerAsUser(remove));
    ASSERT_TRUE(waitFor([&] { return answers.seen.size() == 2; }, 60000)) << "wait: the failure box";
    EXPECT_TRUE(row->isHidden());
    const SeenBox& box = answers.seen.at(1);
    EXPECT_EQ(box.title, QStringLiteral("Delete Topology"));
    const QStringList lines = box.text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << box.text.toStdString();
    const int removals = operations(seq, {QStringLiteral("removeEntity")}).size();
    ASSERT_GT(removals, 1);
    // Refused: what the deletion emptied is put back as it was stored.
    EXPECT_EQ(lines.at(0),
              QStringLiteral("Deleting '%1': failed, the master refused its deletion. The topology was put back as "
                             "it was saved.")
                  .arg(name));
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("Catalog entries deleted: "))) << lines.at(1).toStdString();
    const QRegularExpressionMatch kept
        = QRegularExpression(QStringLiteral("^Catalog entries not deleted: ([^,]+)\\.$")).match(lines.at(2));
    ASSERT_TRUE(kept.hasMatch()) << lines.at(2).toStdString();
    EXPECT_FALSE(lines.at(1).contains(kept.captured(1))) << "the entry of the entity left in it was deleted";
    // The master's word: the topology is stored with every entity it had.
    const auto after = storedTopology(made.entryId);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->entityEntries.size(), made.entries.size());
    EXPECT_TRUE(QsmClient::DeletionJournal::read(QsmClient::Session::instance()->serverAddress(),
                                                 QsmClient::Session::instance()->userName())
                    .isEmpty())
        << "the note outlived the topology put back";
}

// A clone's deletion cut while its emptied copy was being saved, restored at the next
// login: its entities, the clone's own, are said to be not in the catalog, never that
// their catalog entries had been deleted.
TEST_F(TopologyCatalogOperations, ARestoredClonesOwnEntitiesAreNotSaidToHaveLostTheirEntries)
{
    ASSERT_TRUE(bind());
    const Lab source = lab(QStringLiteral("Source lab"), 2);
    ASSERT_TRUE(source.entryId);
    const QString name = QStringLiteral("Cloned lab");
    sync(other.catalog->cloneTopologyAsync(source.entryId, Qsm::EntryCloneType::FullClone,
                                           Qsm::EntityCloneJobFlags::NoFlags, {name}, false, nullptr));
    ASSERT_TRUE(waitFor(
        [&] {
            const auto* catalog = QsmClient::Session::instance()->topologyEntryCatalog();
            const QsmClient::TopologyEntry* entry = catalog ? catalog->topologyEntryByUUID(other.uuid(name)) : nullptr;
            return entry && entry->topologyEntry() && entry->topologyEntry()->entityEntries.size() == 2;
        },
        30000))
        << "wait: the clone listed with its entities";
    const qlonglong cloneId = other.entryId(name);
    _made << cloneId;
    ASSERT_NO_FATAL_FAILURE(cutDeletionWhileSaving(name));

    ASSERT_TRUE(bind());
    Qsv::TopologyDialog dialog(model.get());
    dialog.show();
    auto* result = dialog.findChild<QLabel*>(QStringLiteral("deletionResult"));
    BoxAnswers answers([](const SeenBox& box) {
        return box.title == QStringLiteral("Deletion not ended") ? QStringLiteral("&Restore it as it was saved")
                                                                 : QString();
    });
    dialog.offerCutDeletions();
    ASSERT_TRUE(waitFor([&] { return answers.seen.size() == 1; }, 15000)) << "wait: the question";
    ASSERT_TRUE(waitFor([&] { return result->isVisible(); }, 60000)) << "wait: the restore's end told";
    const QString told = Qsv::Test::shownText(result);
    EXPECT_TRUE(told.startsWith(QStringLiteral("Restoring '%1': done.").arg(name))) << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("had been deleted"))) << told.toStdString();
    EXPECT_TRUE(told.endsWith(QStringLiteral(" are not in the catalog: they are the topology's own.")))
        << told.toStdString();
    const auto stored = storedTopology(cloneId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->entityEntries.size(), 2);
}

// A deletion cut while its emptied copy was being saved (the session ends there) is asked
// about by the next login's catalog: the box names the topology, its step and how it is
// stored, Escape's button decides later, and Restore, then Finish, do what they say in
// the catalog's own rows.
TEST_F(TopologyCatalogOperations, ADeletionCutShortIsAskedAboutAtTheNextLogin)
{
    for (const QString& answer :
         {QStringLiteral("&Restore it as it was saved"), QStringLiteral("&Finish the deletion")}) {
        SCOPED_TRACE(answer.toStdString());
        ASSERT_TRUE(bind());
        const QString name = answer.contains(QStringLiteral("Restore")) ? QStringLiteral("Kept lab")
                                                                        : QStringLiteral("Gone lab");
        const Lab made = lab(name, 2);
        ASSERT_TRUE(made.entryId);
        ASSERT_NO_FATAL_FAILURE(cutDeletionWhileSaving(name));

        // The next login.
        ASSERT_TRUE(bind());
        Qsv::TopologyDialog dialog(model.get());
        dialog.show();
        auto* row = dialog.findChild<QWidget*>(QStringLiteral("deletionRow"));
        auto* result = dialog.findChild<QLabel*>(QStringLiteral("deletionResult"));
        bool later = true;
        BoxAnswers answers([&](const SeenBox& box) {
            if (box.title != QStringLiteral("Deletion not ended"))
                return QString();
            return later ? QStringLiteral("Decide &later") : answer;
        });
        dialog.offerCutDeletions();
        ASSERT_TRUE(waitFor([&] { return answers.seen.size() == 1; }, 15000)) << "wait: the question";
        const SeenBox asked = answers.seen.first();
        EXPECT_EQ(asked.buttons,
                  (QStringList{QStringLiteral("&Finish the deletion"), QStringLiteral("&Restore it as it was saved"),
                               QStringLiteral("Decide &later")}));
        EXPECT_EQ(asked.defaultButton, QStringLiteral("Decide &later"));
        const QStringList said = asked.text.split(QLatin1Char('\n'));
        ASSERT_EQ(said.size(), 2) << asked.text.toStdString();
        EXPECT_TRUE(said.at(0).startsWith(
            QStringLiteral("Deleting '%1' did not end: it was cut while it was being saved without its entities (")
                .arg(name)))
            << said.at(0).toStdString();
        EXPECT_EQ(said.at(1),
                  QStringLiteral("It is stored without its entities and wires (it had 2 entities and 0 "
                                 "wires)."));
        if (answer.contains(QStringLiteral("Restore")))
            EXPECT_FALSE(Qsv::Test::saveScreenshot(&dialog, QStringLiteral("catalog-deletion-not-ended")).isEmpty());
        // Later keeps the note: asked again.
        ASSERT_TRUE(waitFor([&] { return !QApplication::activeModalWidget(); }, 5000));
        later = false;
        dialog.offerCutDeletions();
        ASSERT_TRUE(waitFor([&] { return answers.seen.size() == 2; }, 15000)) << "wait: the question again";
        ASSERT_TRUE(waitFor([&] { return result->isVisible() && row->isHidden(); }, 60000)) << "wait: its end told";
        if (answer.contains(QStringLiteral("Restore"))) {
            EXPECT_EQ(Qsv::Test::shownText(result),
                      QStringLiteral("Restoring '%1': done. It is stored as it was before the deletion, with its 2 "
                                     "entities and 0 wires.")
                          .arg(name));
            const auto stored = storedTopology(made.entryId);
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->entityEntries.size(), 2);
        } else {
            EXPECT_TRUE(Qsv::Test::shownText(result).startsWith(
                QStringLiteral("Deleting '%1': done. The topology was deleted.").arg(name)))
                << Qsv::Test::shownText(result).toStdString();
            EXPECT_FALSE(storedTopology(made.entryId));
            for (int i = 0; i < made.entries.size(); ++i)
                EXPECT_FALSE(entryStored(made.entries.at(i))) << made.names.at(i).toStdString();
        }
        // Told once: nothing is asked any more.
        const int seen = int(answers.seen.size());
        dialog.offerCutDeletions();
        EXPECT_FALSE(waitFor([&] { return int(answers.seen.size()) > seen; }, 500));
        RightsTest::logout();
    }
}

// A cut deletion whose note's key is gone from the credential store (another desktop
// session, the store wiped) is still asked about by its name and step, in words that say
// why it cannot be restored: Restore is not offered, finishing deletes the topology.
TEST_F(TopologyCatalogOperations, ADeletionCutShortWhoseNoteCannotBeReadIsNotOfferedForRestore)
{
    ASSERT_TRUE(bind());
    const QString name = QStringLiteral("Keyless lab");
    const Lab made = lab(name, 1);
    ASSERT_TRUE(made.entryId);
    const QString server = QsmClient::Session::instance()->serverAddress();
    const QString user = QsmClient::Session::instance()->userName();
    const QUuid uuid = other.uuid(name);
    ASSERT_NO_FATAL_FAILURE(cutDeletionWhileSaving(name));
    // The key goes from the store, and from this run's memory as at the process's end.
    Strovex::defaultCredentialStore()->remove(QsmClient::DeletionJournal::keyServer(server),
                                              QsmClient::DeletionJournal::keyUser(user, uuid));
    QsmClient::DeletionJournal::forgetKeys();

    ASSERT_TRUE(bind());
    Qsv::TopologyDialog dialog(model.get());
    dialog.show();
    auto* row = dialog.findChild<QWidget*>(QStringLiteral("deletionRow"));
    auto* result = dialog.findChild<QLabel*>(QStringLiteral("deletionResult"));
    BoxAnswers answers([&](const SeenBox& box) {
        return box.title == QStringLiteral("Deletion not ended") ? QStringLiteral("&Finish the deletion") : QString();
    });
    dialog.offerCutDeletions();
    ASSERT_TRUE(waitFor([&] { return answers.seen.size() == 1; }, 15000)) << "wait: the question";
    const SeenBox asked = answers.seen.first();
    EXPECT_EQ(asked.buttons, (QStringList{QStringLiteral("&Finish the deletion"), QStringLiteral("Decide &later")}));
    const QStringList said = asked.text.split(QLatin1Char('\n'));
    ASSERT_EQ(said.size(), 2) << asked.text.toStdString();
    EXPECT_TRUE(said.at(0).startsWith(
        QStringLiteral("Deleting '%1' did not end: it was cut while it was being saved without its entities (")
            .arg(name)))
        << said.at(0).toStdString();
    EXPECT_EQ(said.at(1),
              QStringLiteral("Its key is not in this desktop's credential store: what was stored before "
                             "it cannot be read here, so it cannot be restored, only its deletion "
                             "finished."));
    ASSERT_TRUE(waitFor([&] { return result->isVisible() && row->isHidden(); }, 60000)) << "wait: its end told";
    EXPECT_TRUE(Qsv::Test::shownText(result).startsWith(
        QStringLiteral("Deleting '%1': done. The topology was deleted.").arg(name)))
        << Qsv::Test::shownText(result).toStdString();
    EXPECT_FALSE(storedTopology(made.entryId));
    EXPECT_TRUE(manager()->cutDeletions().isEmpty()) << "the note stays";
    RightsTest::logout();
}

// Unload lists each topology with its users, opens with the details shown, and only
// "Unload" unloads; Fix is not offered for a sound topology.
TEST_F(TopologyCatalogOperations, UnloadAndFixSendOnlyOnTheirAnswer)
{
    ASSERT_TRUE(bind());
    ASSERT_TRUE(scratch(QStringLiteral("Scratch")));
    ASSERT_TRUE(open(QStringLiteral("Scratch")));
    Qsv::TopologyDialog dialog(model.get());
    select(dialog, {QStringLiteral("Scratch")});
    auto* unload = dialog.findChild<QAction*>(QStringLiteral("unloadAction"));
    auto* fix = dialog.findChild<QAction*>(QStringLiteral("fixAction"));
    // The master's answer on the selection's rights comes later.
    ASSERT_TRUE(waitFor([&] { return unload->isEnabled(); }, 15000)) << "wait: Unload enabled for the selection";

    for (const QString& answer : {QStringLiteral("Cancel"), QStringLiteral("Unload")}) {
        const long long seq = live->lastSeq();
        BoxAnswers answers([&](const SeenBox&) { return answer; });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(unload));
        ASSERT_TRUE(waitFor([&] { return !answers.seen.isEmpty(); })) << "wait: the unload question";
        ASSERT_EQ(answers.seen.size(), 1);
        const SeenBox& box = answers.seen.first();
        EXPECT_EQ(box.title, QStringLiteral("Unload Topology"));
        // Nothing runs in it: the question alone.
        EXPECT_EQ(box.text, QStringLiteral("This topology is currently used, are you sure you want to unload it?"));
        EXPECT_EQ(box.defaultButton, QStringLiteral("Cancel"));
        // The user who has it open is named, he too.
        EXPECT_EQ(box.details, QStringLiteral("Topologies and users:\n\nScratch: %1").arg(live->server().adminName()));
        EXPECT_TRUE(waitFor([&] {
            return operations(seq, {QStringLiteral("unloadTopology")}).size() == (answer == QStringLiteral("Unload"));
        })) << answer.toStdString();
    }
    ASSERT_TRUE(waitFor([&] { return !model->itemById(other.entryId(QStringLiteral("Scratch")))->isLoaded(); }));
    // Fix is offered for a topology in error only (TopologyStatusLive), not for this one.
    EXPECT_FALSE(Qsv::Test::userCanTrigger(fix));
}

// A topology another client loaded and runs a machine in, not open here: Unload reads
// what runs from the master and names it after the question, Cancel the default; Cancel
// keeps the machine running, Unload unloads, and the machine is stopped and undefined.
TEST_F(TopologyCatalogOperations, UnloadNamesTheMachinesItStopsAndAsksFirst)
{
    ASSERT_TRUE(bind());
    const qlonglong labEntry = other.entryId(QStringLiteral("Small lab"));
    const auto machineIn = [&](const std::shared_ptr<Qsm::TopologyPrx>& topology) -> std::shared_ptr<Qsm::EntityPrx> {
        for (const auto& entity : sync(topology->getEntitiesAsync())) {
            const auto entry = sync(entity->getEntryAsync());
            if (entry && entry->shortName == QStringLiteral("lab-pc1"))
                return entity;
        }
        return nullptr;
    };
    const auto lab = sync(other.manager->loadTopologyAsync(labEntry));
    ASSERT_TRUE(lab);
    auto pc = machineIn(lab);
    ASSERT_TRUE(pc);
    ASSERT_TRUE(sync(pc->defineAsync(QStringLiteral("node1"))));
    ASSERT_TRUE(sync(pc->startAsync()));
    const qint64 pcId = sync(pc->getIdAsync());
    QsmClient::EntityInfoHash* infos = QsmClient::Session::instance()->topologyManager()->entityInfoHash();
    ASSERT_TRUE(waitFor(
        [&] {
            const QsmClient::EntityInfo* info = infos->getEntityInfo(pcId);
            return info && info->getStatus() == Qsm::Status::Started;
        },
        15000))
        << "wait: this client sees lab-pc1 started";
    ASSERT_TRUE(waitFor([&] { return model->itemById(labEntry) && model->itemById(labEntry)->isLoaded(); }, 15000))
        << "wait: Small lab shown loaded";
    ASSERT_FALSE(model->itemById(labEntry)->topology()->isContentLoaded()) << "the read from the master is the point";

    Qsv::TopologyDialog dialog(model.get());
    select(dialog, {QStringLiteral("Small lab")});
    auto* unload = dialog.findChild<QAction*>(QStringLiteral("unloadAction"));
    ASSERT_TRUE(waitFor([&] { return unload->isEnabled(); }, 15000)) << "wait: Unload enabled for Small lab";
    for (const QString& answer : {QStringLiteral("Cancel"), QStringLiteral("Unload")}) {
        const long long seq = live->lastSeq();
        BoxAnswers answers([&](const SeenBox&) { return answer; });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(unload));
        ASSERT_TRUE(waitFor([&] { return !answers.seen.isEmpty(); }, 15000)) << "wait: the unload question";
        const SeenBox& box = answers.seen.first();
        EXPECT_EQ(box.title, QStringLiteral("Unload Topology"));
        EXPECT_EQ(box.text,
                  QStringLiteral("This topology is currently used, are you sure you want to unload it?\n\n"
                                 "Unloading stops and undefines the entities defined on a node: "
                                 "lab-pc1 (running)."));
        EXPECT_EQ(box.defaultButton, QStringLiteral("Cancel"));
        EXPECT_EQ(box.buttons,
                  (QStringList{QStringLiteral("Cancel"), QStringLiteral("Hide Details..."), QStringLiteral("Unload")}));
        const bool unloads = answer == QStringLiteral("Unload");
        EXPECT_TRUE(waitFor([&] { return operations(seq, {QStringLiteral("unloadTopology")}).size() == unloads; }))
            << answer.toStdString();
        if (!unloads) {
            EXPECT_EQ(sync(pc->getStatusAsync()), Qsm::Status::Started) << "Cancel stopped the machine";
        }
    }
    ASSERT_TRUE(waitFor([&] { return !model->itemById(labEntry)->isLoaded(); })) << "wait: Small lab unloaded";
    const auto again = sync(other.manager->loadTopologyAsync(labEntry));
    ASSERT_TRUE(again);
    pc = machineIn(again);
    ASSERT_TRUE(pc);
    EXPECT_EQ(sync(pc->getStatusAsync()), Qsm::Status::Undefined);
}

// Deleting a topology that is loaded unloads it, which undefines what is defined in it: the
// question names those entities after its own words and No is its default. No leaves the
// entity defined; the deletion then does what the box said.
TEST_F(TopologyCatalogOperations, DeletingALoadedTopologyNamesWhatItsUnloadUndefinesAndAsksFirst)
{
    ASSERT_TRUE(bind());
    const QString name = QStringLiteral("Defined lab");
    const Lab made = lab(name, 2);
    ASSERT_TRUE(made.entryId);
    const auto loaded = sync(other.manager->loadTopologyAsync(made.entryId));
    ASSERT_TRUE(loaded);
    std::shared_ptr<Qsm::EntityPrx> ap;
    for (const auto& entity : sync(loaded->getEntitiesAsync())) {
        const auto entry = sync(entity->getEntryAsync());
        if (entry && entry->shortName == made.names.first())
            ap = entity;
    }
    ASSERT_TRUE(ap);
    ASSERT_TRUE(sync(ap->defineAsync(QStringLiteral("node1"))));
    ASSERT_TRUE(waitFor([&] { return model->itemById(made.entryId) && model->itemById(made.entryId)->isLoaded(); }, 15000))
        << "wait: " << name.toStdString() << " shown loaded";

    Qsv::TopologyDialog dialog(model.get());
    dialog.show();
    auto* remove = dialog.findChild<QAction*>(QStringLiteral("deleteAction"));
    auto* row = dialog.findChild<QWidget*>(QStringLiteral("deletionRow"));
    auto* result = dialog.findChild<QLabel*>(QStringLiteral("deletionResult"));
    ASSERT_TRUE(remove && row && result);
    select(dialog, {name});
    ASSERT_TRUE(waitFor([&] { return Qsv::Test::userCanTrigger(remove); }, 15000)) << "wait: Delete enabled";
    for (const QString& answer : {QStringLiteral("&No"), QStringLiteral("&Delete topology only")}) {
        SCOPED_TRACE(answer.toStdString());
        const long long seq = live->lastSeq();
        BoxAnswers answers([&](const SeenBox&) { return answer; });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(remove));
        ASSERT_TRUE(waitFor([&] { return !answers.seen.isEmpty(); }, 15000)) << "wait: the question";
        const SeenBox& box = answers.seen.first();
        EXPECT_EQ(box.title, QStringLiteral("Delete Topology"));
        EXPECT_EQ(box.text,
                  QStringLiteral("Delete the topology 'Defined lab'? It is loaded and in use.\n\nUnloading stops "
                                 "and undefines the entities defined on a node: %1.")
                      .arg(made.names.first()));
        EXPECT_EQ(box.defaultButton, QStringLiteral("&No"));
        if (answer == QStringLiteral("&No")) {
            EXPECT_TRUE(row->isHidden());
            EXPECT_TRUE(operations(seq, {QStringLiteral("loadTopology"), QStringLiteral("deleteTopology")}).isEmpty());
            EXPECT_NE(sync(ap->getStatusAsync()), Qsm::Status::Undefined) << "No undefined it";
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return !row->isHidden(); }, 15000)) << "wait: the deletion begun";
        ASSERT_TRUE(waitFor([&] { return row->isHidden(); }, 30000)) << "wait: the deletion's end";
        EXPECT_EQ(Qsv::Test::shownText(result),
                  QStringLiteral("Deleting '%1': done. The topology was deleted.").arg(name));
        EXPECT_FALSE(storedTopology(made.entryId));
    }
}

// Runs `handle` on the topology properties editor once it is the modal window and shows
// its general page (checked every 10 ms, for at most 10 s).
void whenEditorShows(std::function<void(Qsv::EntryPropertiesDialog*)> handle)
{
    auto* poll = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, tries, handle] {
        auto* editor = qobject_cast<Qsv::EntryPropertiesDialog*>(QApplication::activeModalWidget());
        const bool ready = editor && editor->isVisible() && editor->shortNameEdit();
        if (ready)
            handle(editor);
        if (ready || ++*tries > 1000) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(10);
}

// Properties edits a copy of the entry: Cancel sends nothing, Apply sends the copy once
// and the catalog shows the typed name as it stands; a topology deleted by another user
// while its editor is open closes the editor with a warning and nothing is sent.
TEST_F(TopologyCatalogOperations, PropertiesSendTheEditedCopyOnlyOnApply)
{
    ASSERT_TRUE(bind());
    const qlonglong id = scratch(QStringLiteral("Scratch"));
    ASSERT_TRUE(id);
    Qsv::TopologyDialog dialog(model.get());
    select(dialog, {QStringLiteral("Scratch")});
    auto* properties = dialog.findChild<QAction*>(QStringLiteral("action_Properties"));
    ASSERT_TRUE(properties->isEnabled());
    // The selection's rights are answered together: Delete's answer brings the edit right's.
    ASSERT_TRUE(waitFor([&] { return dialog.findChild<QAction*>(QStringLiteral("deleteAction"))->isEnabled(); }, 15000))
        << "wait: the rights of the selection";

    for (const bool apply : {false, true}) {
        const long long seq = live->lastSeq();
        bool shown = false;
        whenEditorShows([&](Qsv::EntryPropertiesDialog* editor) {
            shown = true;
            EXPECT_FALSE(editor->isReadOnly());
            EXPECT_NE(editor->item(), model->itemById(id)->topologyEntry()) << "a copy is edited";
            editor->shortNameEdit()->setText(QStringLiteral("R&D <lab>"));
            if (apply)
                editor->applyButton()->click();
            else
                editor->reject();
        });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(properties));
        EXPECT_TRUE(shown);
        if (apply) {
            EXPECT_TRUE(waitFor([&] { return operations(seq, {QStringLiteral("updateEntry")}).size() == 1; }));
            EXPECT_TRUE(waitFor([&] { return model->itemById(id)->getShortName() == QStringLiteral("R&D <lab>"); }));
        } else {
            sync(other.manager->getTopologiesAsync()); // a round trip after anything sent
            EXPECT_TRUE(operations(seq, {QStringLiteral("updateEntry")}).isEmpty());
            EXPECT_EQ(model->itemById(id)->getShortName(), QStringLiteral("Scratch"));
        }
    }

    const long long seq = live->lastSeq();
    BoxAnswers warnings([](const SeenBox&) { return QStringLiteral("OK"); });
    whenEditorShows([&](Qsv::EntryPropertiesDialog* editor) {
        editor->shortNameEdit()->setText(QStringLiteral("Too late"));
        sync(other.manager->deleteTopologyAsync(id));
    });
    ASSERT_TRUE(Qsv::Test::triggerAsUser(properties));
    ASSERT_EQ(warnings.seen.size(), 1);
    EXPECT_EQ(warnings.seen.first().text, QStringLiteral("\"R&D <lab>\" was deleted. Operation aborted."));
    EXPECT_TRUE(operations(seq, {QStringLiteral("updateEntry")}).isEmpty());
    _made.removeAll(id);
}

namespace {

// Runs `handle` on the first visible modal window of type T (polled every 10 ms, for at
// most 15 s); nothing runs when none comes, which the caller's own checks then report.
template<class T>
void topologyWhenModal(std::function<void(T*)> handle)
{
    auto* poll = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, tries, handle] {
        auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
        const bool ready = window && window->isVisible();
        if (ready)
            handle(window);
        if (ready || ++*tries > 1500) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(10);
}

struct TopologySentClone
{
    long long topologyId = 0;
    Qsm::EntryCloneType type = Qsm::EntryCloneType::FullClone;
    Qsm::EntityCloneJobFlags flags = Qsm::EntityCloneJobFlags::NoFlags;
    Qsm::TopologyNameList names;
    bool groupClone = false;
    std::shared_ptr<Strovex::Group> group;
};

// The groups "Clone crew" (ann and bob) and "Empty crew" (nobody), made by the
// administrator on the master and known to this client's user cache.
class TopologyCloneLive : public TopologyCatalogOperations
{
public:
    // The master dispatches one call of a connection at a time: its log keeps the order
    // in which the client sent them.
    static CorvanelTest::LiveServerOptions serverOptions()
    {
        auto options = TopologyCatalogLive::serverOptions();
        options.masterSettings.insert(QStringLiteral("Ice/Ice.ThreadPool.Server.Serialize"), QStringLiteral("1"));
        return options;
    }
    static void SetUpTestSuite()
    {
        live = std::make_unique<CorvanelTest::ClientServer>();
        QString error;
        startError.clear();
        if (!live->start(&error, serverOptions()))
            startError = error.isEmpty() ? std::string("the live server did not start") : error.toStdString();
    }

protected:
    void makeGroups()
    {
        auto admin = RightsTest::adminClient(*live);
        auto crew = std::make_shared<Strovex::Group>();
        crew->name = QStringLiteral("Clone crew");
        crewId = admin->userManager()->addGroup(crew);
        auto empty = std::make_shared<Strovex::Group>();
        empty->name = QStringLiteral("Empty crew");
        emptyId = admin->userManager()->addGroup(empty);
        ASSERT_GT(crewId, 0);
        ASSERT_GT(emptyId, 0);
        for (const QString& name : {QStringLiteral("ann"), QStringLiteral("bob")})
            ASSERT_GT(admin->userManager()->addUser(RightsTest::newUser(name, {crewId}),
                                                    QStringLiteral("Crew-test-password-1")),
                      0);
        QsmClient::UserManager* users = QsmClient::Session::instance()->userManager();
        ASSERT_TRUE(waitFor(
            [&] {
                const auto group = users->getGroupById(crewId);
                return group && group->users.size() == 2 && users->getGroupById(emptyId)
                    && users->getUsernamesFromIdList(QList<qlonglong>(group->users.begin(), group->users.end())).size()
                    == 2;
            },
            15000))
            << "the client's user cache never listed the crew";
    }
    QList<TopologySentClone> sentClones(long long since) const
    {
        QList<TopologySentClone> sent;
        for (const auto& call : live->calls(since)) {
            if (call.operation != "cloneTopology")
                continue;
            Ice::InputStream in(live->control()->ice_getCommunicator(), call.params);
            in.startEncapsulation();
            TopologySentClone c;
            in.read(c.topologyId);
            in.read(c.type);
            in.read(c.flags);
            in.read(c.names);
            in.read(c.groupClone);
            in.read(c.group);
            in.readPendingValues();
            in.endEncapsulation();
            sent << c;
        }
        return sent;
    }

    long long crewId = 0;
    long long emptyId = 0;
};

} // namespace

// Clone sends what the dialog shows: Cancel sends nothing; group mode proposes one copy
// per member, refuses an empty group, and the request carries the names, the type, the
// kept MAC addresses and the group; the master's clone job then makes the copies.
TEST_F(TopologyCloneLive, CloneSendsTheDialogsChoices)
{
    ASSERT_TRUE(bind());
    const qlonglong id = scratch(QStringLiteral("Scratch"));
    ASSERT_TRUE(id);
    ASSERT_NO_FATAL_FAILURE(makeGroups());
    Qsv::TopologyDialog dialog(model.get());
    select(dialog, {QStringLiteral("Scratch")});
    auto* clone = dialog.findChild<QAction*>(QStringLiteral("cloneAction"));
    ASSERT_TRUE(waitFor([&] { return clone->isEnabled(); }));

    long long seq = live->lastSeq();
    bool shown = false;
    topologyWhenModal<Qsv::TopologyCloneDialog>([&](Qsv::TopologyCloneDialog* d) {
        shown = true;
        // An empty topology has no card that may change its address.
        auto* keep = d->findChild<QCheckBox*>(QStringLiteral("keepMacAddressesCheckBox"));
        EXPECT_TRUE(keep->isChecked());
        EXPECT_FALSE(keep->isEnabled());
        d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"), Qt::FindDirectChildrenOnly)
            ->button(QDialogButtonBox::Cancel)
            ->click();
    });
    ASSERT_TRUE(Qsv::Test::triggerAsUser(clone));
    ASSERT_TRUE(shown);
    sync(other.manager->getTopologiesAsync());
    EXPECT_TRUE(sentClones(seq).isEmpty());

    seq = live->lastSeq();
    shown = false;
    bool sawCloning = false;
    const QMetaObject::Connection watching = QObject::connect(
        model.get(), &QAbstractItemModel::dataChanged, model.get(), [&] {
            const TopologyItem* source = model->itemById(id);
            sawCloning = sawCloning || (source && source->status() == 5);
        });
    const std::shared_ptr<void> unwatch(nullptr, [&](void*) { QObject::disconnect(watching); });
    topologyWhenModal<Qsv::TopologyCloneDialog>([&](Qsv::TopologyCloneDialog* d) {
        shown = true;
        auto* group = d->findChild<QCheckBox*>(QStringLiteral("cloneGroupCheck"));
        auto* groups = d->findChild<QComboBox*>(QStringLiteral("boxGroupList"));
        QPushButton* ok = d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"), Qt::FindDirectChildrenOnly)
                              ->button(QDialogButtonBox::Ok);
        QStringList listed;
        auto names = [&] {
            QStringList result;
            for (int row = 0; row < d->cloneTable()->rowCount(); ++row)
                result << (d->cloneTable()->item(row, 1) ? d->cloneTable()->item(row, 1)->text() : QString());
            return result;
        };
        group->click();
        EXPECT_TRUE(groups->isVisible());
        for (int i = 0; i < groups->count(); ++i)
            listed << groups->itemText(i);
        EXPECT_TRUE(listed.indexOf(QStringLiteral("Clone crew")) < listed.indexOf(QStringLiteral("Empty crew")))
            << listed.join('|').toStdString();
        groups->setCurrentText(QStringLiteral("Empty crew"));
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_EQ(ok->toolTip(), QStringLiteral("No users into group selection !"));
        groups->setCurrentText(QStringLiteral("No such crew"));
        EXPECT_FALSE(ok->isEnabled()) << "a name of no group changes nothing";
        group->click();
        EXPECT_TRUE(ok->isEnabled()) << "out of group mode";
        EXPECT_TRUE(d->groupSelectedPtr()) << "the last group chosen is kept";
        group->click();
        groups->setCurrentText(QStringLiteral("Clone crew"));
        EXPECT_TRUE(ok->isEnabled());
        EXPECT_EQ(names(), QStringList({QStringLiteral("Scratch_ann"), QStringLiteral("Scratch_bob")}));
        d->findChild<QRadioButton*>(QStringLiteral("radioLinked"))->click();
        Qsv::Test::saveScreenshot(d, QStringLiteral("topology-clone-group"));
        ok->click();
    });
    ASSERT_TRUE(Qsv::Test::triggerAsUser(clone));
    ASSERT_TRUE(shown);
    ASSERT_TRUE(waitFor([&] { return sentClones(seq).size() == 1; }));
    const TopologySentClone sent = sentClones(seq).first();
    EXPECT_EQ(sent.topologyId, id);
    EXPECT_EQ(sent.type, Qsm::EntryCloneType::LinkedClone);
    EXPECT_EQ(sent.flags, Qsm::EntityCloneJobFlags::KeepMacAddresses);
    EXPECT_EQ(QStringList(sent.names.begin(), sent.names.end()),
              QStringList({QStringLiteral("Scratch_ann"), QStringLiteral("Scratch_bob")}));
    EXPECT_TRUE(sent.groupClone);
    ASSERT_TRUE(sent.group);
    EXPECT_EQ(sent.group->id, crewId);

    // The master's job marks the source busy, then adds the copies.
    EXPECT_TRUE(waitFor(
        [&] {
            return other.entryId(QStringLiteral("Scratch_ann")) && other.entryId(QStringLiteral("Scratch_bob"))
                && model->itemById(other.entryId(QStringLiteral("Scratch_bob")));
        },
        20000));
    for (const QString& name : {QStringLiteral("Scratch_ann"), QStringLiteral("Scratch_bob")}) {
        if (const qlonglong copy = other.entryId(name))
            _made << copy;
    }
    EXPECT_TRUE(waitFor([&] { return sawCloning && model->itemById(id)->status() == 0; }, 10000))
        << "the source was never shown cloning";
}

// A topology that another user deletes while its Clone dialog is open closes the dialog
// with the warning, and nothing is sent.
TEST_F(TopologyCloneLive, CloneOfADeletedTopologySendsNothing)
{
    ASSERT_TRUE(bind());
    const qlonglong id = scratch(QStringLiteral("Scratch <b>"));
    ASSERT_TRUE(id);
    Qsv::TopologyDialog dialog(model.get());
    select(dialog, {QStringLiteral("Scratch <b>")});
    auto* clone = dialog.findChild<QAction*>(QStringLiteral("cloneAction"));
    ASSERT_TRUE(waitFor([&] { return clone->isEnabled(); }));

    const long long seq = live->lastSeq();
    decltype(other.manager->deleteTopologyAsync(id)) deletion;
    topologyWhenModal<Qsv::TopologyCloneDialog>(
        [&](Qsv::TopologyCloneDialog*) { deletion = other.manager->deleteTopologyAsync(id); });
    BoxAnswers warnings(
        [](const SeenBox& box) { return box.title == QStringLiteral("Warning") ? QStringLiteral("OK") : QString(); });
    ASSERT_TRUE(Qsv::Test::triggerAsUser(clone));
    ASSERT_TRUE(deletion.valid());
    EXPECT_NO_THROW(sync(std::move(deletion)));
    _made.removeAll(id);
    ASSERT_EQ(warnings.seen.size(), 1);
    EXPECT_EQ(warnings.seen.first().text, QStringLiteral("\"Scratch <b>\" was deleted. Operation aborted."));
    EXPECT_TRUE(sentClones(seq).isEmpty());
}

// Rights edits copies of the selected entries: Cancel sends nothing; OK sends one list
// per topology, in the order of the selection; a selected topology deleted meanwhile
// closes the editor with the warning and sends nothing.
TEST_F(TopologyCloneLive, RightsSendOneListPerTopologyOnlyOnOk)
{
    ASSERT_TRUE(bind());
    const qlonglong first = scratch(QStringLiteral("Scratch one"));
    const qlonglong second = scratch(QStringLiteral("Scratch two"));
    ASSERT_TRUE(first && second);
    auto admin = RightsTest::adminClient(*live);
    const long long userId = RightsTest::addUser(*admin, QStringLiteral("rights-user"),
                                                 QStringLiteral("Rights-user-password-1"),
                                                 {QStringLiteral("quellin.topologyentry.read")});
    ASSERT_GT(userId, 0);
    Qsv::TopologyDialog dialog(model.get());
    select(dialog, {QStringLiteral("Scratch two"), QStringLiteral("Scratch one")});
    auto* rights = dialog.findChild<QAction*>(QStringLiteral("actionRights"));
    ASSERT_TRUE(rights->isEnabled());
    auto sentIds = [&](long long since) {
        QList<long long> ids;
        for (const auto& call : live->calls(since)) {
            if (call.operation != "setACLsForCatalogItem")
                continue;
            Ice::InputStream in(live->control()->ice_getCommunicator(), call.params);
            in.startEncapsulation();
            long long itemId = 0;
            in.read(itemId);
            ids << itemId;
        }
        return ids;
    };

    for (const bool ok : {false, true}) {
        const long long seq = live->lastSeq();
        bool shown = false;
        topologyWhenModal<Qsv::AccessRightDialog>([&](Qsv::AccessRightDialog* d) {
            shown = true;
            // The user gets the rights the first list grants, on every topology.
            for (int i = 0; Qsv::AccessRightWidget* tab = d->tab(i); ++i) {
                QList<Strovex::AccessControlList> acls = tab->aclList();
                ASSERT_FALSE(acls.isEmpty());
                Strovex::AccessControlList grant = acls.first();
                grant.subject = QStringLiteral("u.%1").arg(userId);
                acls << grant;
                tab->resetACLs(acls);
            }
            d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"), Qt::FindDirectChildrenOnly)
                ->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
                ->click();
        });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(rights));
        ASSERT_TRUE(shown);
        if (ok) {
            EXPECT_TRUE(waitFor([&] { return sentIds(seq).size() == 2; }));
            EXPECT_EQ(sentIds(seq), QList<long long>({second, first}));
        } else {
            sync(other.manager->getTopologiesAsync());
            EXPECT_TRUE(sentIds(seq).isEmpty());
        }
        EXPECT_TRUE(dialog.findChildren<QsmClient::CatalogItem*>().isEmpty()) << "no copy is left behind";
    }

    const long long seq = live->lastSeq();
    decltype(other.manager->deleteTopologyAsync(first)) deletion;
    topologyWhenModal<Qsv::AccessRightDialog>(
        [&](Qsv::AccessRightDialog*) { deletion = other.manager->deleteTopologyAsync(first); });
    BoxAnswers warnings(
        [](const SeenBox& box) { return box.title == QStringLiteral("Warning") ? QStringLiteral("OK") : QString(); });
    ASSERT_TRUE(Qsv::Test::triggerAsUser(rights));
    ASSERT_TRUE(deletion.valid());
    EXPECT_NO_THROW(sync(std::move(deletion)));
    _made.removeAll(first);
    ASSERT_EQ(warnings.seen.size(), 1);
    EXPECT_EQ(warnings.seen.first().text,
              QStringLiteral("One of the selected topologies was deleted. Operation aborted."));
    EXPECT_TRUE(sentIds(seq).isEmpty());
    EXPECT_TRUE(dialog.findChildren<QsmClient::CatalogItem*>().isEmpty());
}

namespace {

// "Campus" starts with a loading error.
class TopologyStatusLive : public TopologyCatalogLive
{
public:
    static CorvanelTest::LiveServerOptions serverOptions()
    {
        auto options = TopologyCatalogLive::serverOptions();
        options.masterSettings.insert(QStringLiteral("Standin/topologyStatus/Campus"), QStringLiteral("3"));
        return options;
    }
    // A server of its own: the base suite's starts with its own options.
    static void SetUpTestSuite()
    {
        live = std::make_unique<CorvanelTest::ClientServer>();
        QString error;
        startError.clear();
        if (!live->start(&error, serverOptions()))
            startError = error.isEmpty() ? std::string("the live server did not start") : error.toStdString();
    }
};

} // namespace

// The platform's statuses reach the rows: a topology with a loading error is marked and
// cannot be loaded; a topology being cloned is busy until the copy is made.
TEST_F(TopologyStatusLive, BrokenAndClonedTopologiesShowTheirStatus)
{
    ASSERT_TRUE(bind());
    const qlonglong campus = other.entryId(QStringLiteral("Campus"));
    TopologyItem* broken = model->itemById(campus);
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status(), 3);
    EXPECT_TRUE(
        text(QStringLiteral("Campus"), 2, Qt::ToolTipRole).contains(QStringLiteral("Topology has an error to load")));
    Qsv::TopologyDialog dialog(model.get());
    TopologyCatalogOperations::select(dialog, {QStringLiteral("Campus")});
    EXPECT_TRUE(waitFor([&] { return !dialog.findChild<QPushButton*>(QStringLiteral("loadButton"))->isEnabled(); }));

    const qlonglong lab = other.entryId(QStringLiteral("Small lab"));
    TopologyItem* source = model->itemById(lab);
    bool sawCloning = false;
    // The model outlives this frame and changes again as the copy goes and the session
    // ends: the watching ends with the frame.
    QObject watching;
    QObject::connect(model.get(), &QAbstractItemModel::dataChanged, &watching,
                     [&] { sawCloning = sawCloning || source->status() == 5; });
    const int job = sync(other.catalog->cloneTopologyAsync(lab, Qsm::EntryCloneType::FullClone,
                                                           Qsm::EntityCloneJobFlags::NoFlags,
                                                           {QStringLiteral("Lab copy")}, false, nullptr));
    ASSERT_NE(job, 0);
    ASSERT_TRUE(waitFor([&] { return other.entryId(QStringLiteral("Lab copy")) != 0; }, 20000));
    const std::shared_ptr<void> removeCopy(
        nullptr, [&](void*) { sync(other.manager->deleteTopologyAsync(other.entryId(QStringLiteral("Lab copy")))); });
    EXPECT_TRUE(waitFor([&] { return sawCloning && source->status() == 0; }, 10000)) << source->status();
}

// Fix, offered for the topology in error, asks with No as the default and only Yes sends
// the repair.
TEST_F(TopologyStatusLive, FixAsksFirstAndOnlyYesSendsTheRepair)
{
    ASSERT_TRUE(bind());
    Qsv::TopologyDialog dialog(model.get());
    TopologyCatalogOperations::select(dialog, {QStringLiteral("Campus")});
    auto* fix = dialog.findChild<QAction*>(QStringLiteral("fixAction"));
    // The master's answer on the selection's rights comes later.
    ASSERT_TRUE(waitFor([&] { return fix->isEnabled(); }, 15000)) << "wait: Fix enabled for the topology in error";
    const auto fixes = [&](long long since) {
        int count = 0;
        for (const auto& call : live->calls(since))
            count += call.operation == "fixTopologyEntry";
        return count;
    };
    for (const QString& answer : {QStringLiteral("&No"), QStringLiteral("&Yes")}) {
        const long long seq = live->lastSeq();
        BoxAnswers answers([&](const SeenBox&) { return answer; });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(fix));
        ASSERT_EQ(answers.seen.size(), 1);
        EXPECT_EQ(answers.seen.first().title, QStringLiteral("Fix Topology"));
        EXPECT_EQ(answers.seen.first().defaultButton, QStringLiteral("&No"));
        EXPECT_TRUE(waitFor([&] { return fixes(seq) == (answer == QStringLiteral("&Yes")); })) << answer.toStdString();
    }
}
