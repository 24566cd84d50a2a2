// The platform monitor window against the live stand-in behind the real router: the
// mesh list, its summary tables, nodes that come and go, the session list with a second
// client, and the lists emptied when the session ends. On Xvfb, with a screenshot.
#include "gui/shared/core/common/platformmonitormodel.h"
#include "gui/shared/core/usermanagermodels/sessionsmodel.h"
#include "gui/shared/resources.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/common/toolbar.h"
#include "gui/shared/widgets/platformmonitor/monitorframes.h"
#include "gui/shared/widgets/platformmonitor/platformmonitorlists.h"
#include "gui/shared/widgets/platformmonitor/platformmonitorwidget.h"

#include "libqsmclient/platform/platformmonitor.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/jobstestsupport.h"
#include "libqsmclient/tests/rightstestsupport.h"

#include "common/slice/catalogs/topologycatalog.h"
#include "common/slice/entities/entity.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/services/master.h"
#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"

#include "testsupport/clientsuite.h"
#include "testsupport/liveclient.h"
#include "testsupport/waitfor.h"

#include <QApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QTreeView>

#include <csignal>

#include <gtest/gtest.h>

namespace {

// Most tests here share one running server, so a test that adds a node or defines an entity takes
// it back before it ends: later tests count on four mesh rows (summary, master, node1, node2).
// Window and models are locals of a test body, so they are destroyed before TearDown logs out.
class PlatformMonitorLive : public CorvanelTest::ClientSuite<PlatformMonitorLive>
{
public:
    // node1 on the master's host with a description in markup, node2 on a machine of its
    // own, and a node that may come with node1's short name.
    static CorvanelTest::LiveServerOptions serverOptions()
    {
        // The default options are kept and extended. Each key ends in a node's unique name, so the
        // entry for node1-twin matters only in the test that adds a node of that name.
        auto options = CorvanelTest::ClientServer::defaultOptions();
        // Markup on purpose: if the client put it into a tooltip unescaped, it would be read as a
        // picture tag instead of text.
        options.masterSettings.insert(QStringLiteral("Standin/nodeDescription/node1"), QStringLiteral("<img src=x>"));
        // A host other than the master's makes node2 count as another machine, so a summary table
        // must give node2's own value.
        options.masterSettings.insert(QStringLiteral("Standin/nodeHost/node2"), QStringLiteral("127.0.0.2"));
        options.masterSettings.insert(QStringLiteral("Standin/nodeShortName/node1-twin"), QStringLiteral("node1"));
        return options;
    }

protected:
    void TearDown() override
    {
        // Logging out before the base class's teardown keeps a session from reaching the next
        // test. The call also runs after a test that has logged out itself or has lost the router,
        // so it has to work with no session left.
        RightsTest::logout();
        ClientSuite::TearDown();
    }
};

// Reads the display text of column 0 for top-level rows only, in the model's order. Comparing the
// result with a list therefore checks the sorting as well as the content; an empty model gives an
// empty list.
QStringList monitorRows(QAbstractItemModel* model)
{
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row)
        rows << model->index(row, 0).data().toString();
    return rows;
}

// QImage's equality takes the pixel format into account, so both sides of a comparison are brought
// to one format first. Otherwise two equal pictures could differ just by how they were loaded or
// drawn.
QImage monitorImage(const QPixmap& pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The values of the panel's forms (a field's label, or the label in the holder that shares
// its place with a summary grid) that do not read "N/A", and the grids still shown.
QStringList monitorShownValues(QWidget* panel)
{
    // An empty result means the panel is wholly blank. Anything unexpected becomes an entry of its
    // own, so a failed comparison with an empty list prints what was still shown.
    QStringList shown;
    int values = 0;
    for (QFormLayout* form : panel->findChildren<QFormLayout*>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
            QWidget* widget = field ? field->widget() : nullptr;
            auto* label = qobject_cast<QLabel*>(widget);
            // Where a summary grid shares the place, the field is a holder widget. The search
            // stops at its direct children, since a deeper one could return a label from inside
            // the grid instead of the value label.
            if (!label && widget)
                label = widget->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
            // Such a row is reported and left out of the count, so it also makes the total below
            // differ from 21.
            if (!label) {
                shown << QStringLiteral("row %1 without a value").arg(row);
                continue;
            }
            ++values;
            // isVisible() is true only when the ancestors are visible too, so the window must be
            // shown before this is called. A hidden label is reported even when its text is "N/A".
            if (label->text() != QStringLiteral("N/A") || !label->isVisible())
                shown << label->objectName() + '=' + label->text();
        }
    }
    // A summary grid is named after its value label with "Table" added, for example
    // "kernelLabelTable", so the suffix finds the grids of every frame.
    for (QWidget* table : panel->findChildren<QWidget*>())
        if (table->objectName().endsWith(QStringLiteral("LabelTable")) && table->isVisible())
            shown << table->objectName();
    // Guards against an empty pass: if no form were found, the loops above would add nothing and
    // the panel would look blank. A field added to or taken from the panel's forms needs this
    // number changed.
    if (values != 21)
        shown << QStringLiteral("%1 values").arg(values);
    return shown;
}

// The frame of class `frameClass` ("Qsv::SystemInformationWidget") in the panel.
QWidget* monitorFrame(QWidget* panel, const char* frameClass)
{
    // Frames reuse label names: "uptimeLabel" exists in both the hardware and the Quellin frame.
    // Callers therefore pick the frame first, by its exact class name with the namespace, and look
    // for the label inside it.
    for (Qsv::MonitorWidget* frame : panel->findChildren<Qsv::MonitorWidget*>())
        if (qstrcmp(frame->metaObject()->className(), frameClass) == 0)
            return frame;
    return nullptr;
}

// What the frame's value label `name` shows on screen, its blanks run together (a value in
// markup shows them so).
QString monitorFrameText(QWidget* panel, const char* frameClass, const char* name)
{
    QWidget* frame = monitorFrame(panel, frameClass);
    auto* label = frame ? frame->findChild<QLabel*>(QLatin1String(name)) : nullptr;
    // A missing label gives a text instead of a crash, and a hidden one gives "hidden". A caller
    // that waits for the text to change should first check that it holds a real value, as the
    // uptime test does with "day(s)".
    if (!label)
        return QStringLiteral("no label %1").arg(QLatin1String(name));
    return label->isVisible() ? Qsv::Test::shownText(label).simplified() : QStringLiteral("hidden");
}

// The rows of the summary grid that stands for the frame's label `name`, each server's
// name to the value shown beside it, its blanks run together.
QMap<QString, QString> monitorFrameTable(QWidget* panel, const char* frameClass, const char* name)
{
    // The map is sorted by server name, not by the order on screen, and holds one entry per name.
    // Two nodes with one short name would fall together here, so the twin test compares the HTML
    // of the table instead.
    QMap<QString, QString> rows;
    QWidget* frame = monitorFrame(panel, frameClass);
    QWidget* table = frame ? frame->findChild<QWidget*>(QLatin1String(name) + QStringLiteral("Table")) : nullptr;
    // A grid that is missing or hidden leaves the pointer null; the loop then does not run and the
    // result is an empty map.
    auto* grid = table && table->isVisible() ? qobject_cast<QGridLayout*>(table->layout()) : nullptr;
    // QGridLayout does not lower its row count when items leave, so positions without an item, and
    // rows whose server label is hidden, are skipped.
    for (int row = 0; grid && row < grid->rowCount(); ++row) {
        QLayoutItem* server = grid->itemAtPosition(row, 0);
        QLayoutItem* value = grid->itemAtPosition(row, 1);
        auto* serverLabel = server ? qobject_cast<QLabel*>(server->widget()) : nullptr;
        auto* valueLabel = value ? qobject_cast<QLabel*>(value->widget()) : nullptr;
        // chopped(1) drops the colon after the name: "node1:" becomes the key "node1", which
        // callers can compare with the names in the mesh list.
        if (serverLabel && valueLabel && serverLabel->isVisible())
            rows.insert(Qsv::Test::shownText(serverLabel).chopped(1), Qsv::Test::shownText(valueLabel).simplified());
    }
    return rows;
}

// Builds one expected row exactly as the summary must write it, quotes included. The value goes in
// as it stands, so callers escape plain text first and pass real markup for the "Same server as"
// note. Giving all three arguments to one arg() call keeps a "%1" inside a value from being
// replaced in turn.
QString monitorTableRow(const QString& rowClass, const QString& name, const QString& value)
{
    return QStringLiteral("<tr class=\"%1\"><th width='1%' align='left'>%2:</th><td>%3</td></tr>")
        .arg(rowClass, name, value);
}

// Expected names and values are read from the PlatformMonitor the window also draws on, not
// written down, since the master's name and the kernel texts depend on the server. The test goes
// from the list to the summary's HTML, then to a node that is added, selected and removed.
TEST_F(PlatformMonitorLive, WindowShowsTheMeshAndItsSummaryTables)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    QsmClient::PlatformMonitor* monitor = session->platformMonitor();
    // The master's information is cast and dereferenced below without another check, so the test
    // stops here if it has not arrived.
    ASSERT_TRUE(monitor && monitor->getMasterInformation());

    Qsv::PlatformMonitorContainer window(nullptr, Qt::Window);
    window.resize(1003, 748);
    Qsv::PlatformMonitorModel* mesh = window.meshListWidget()->model();
    Qsv::Test::attachModelTester(mesh);
    Qsv::Test::attachModelTester(window.sessionListWidget()->model());
    Qsv::Test::attachModelTester(window.entityInfoListWidget()->model());
    window.show();

    const QString master = static_cast<QsmClient::ServiceDetails*>(monitor->getMasterInformation())->getShortName();
    // Later row numbers rest on this order: 0 is the summary, 1 the master, and the nodes follow
    // by name from 2.
    EXPECT_EQ(monitorRows(mesh), (QStringList{"Mesh summary", master, "node1", "node2"}));
    EXPECT_EQ(window.platformMonitorWidget()->titleBar()->title(), QStringLiteral("Platform monitoring: Mesh summary"));
    // Each row's icon is its kind's picture.
    const QStringList icons{":/icons/mesh--32.svgh", ":/icons/master--32.svgh", ":/icons/node--32.svgh",
                            ":/icons/node--32.svgh"};
    // If the pictures were alike, the row checks below would pass with the wrong icon, so they are
    // first shown to differ. The last two rows share the node picture and need no such check.
    EXPECT_NE(monitorImage(Qsv::getCachedPixmap(icons[0])), monitorImage(Qsv::getCachedPixmap(icons[1])));
    EXPECT_NE(monitorImage(Qsv::getCachedPixmap(icons[1])), monitorImage(Qsv::getCachedPixmap(icons[2])));
    for (int row = 0; row < mesh->rowCount() && row < icons.size(); ++row) {
        const QPixmap expected = Qsv::getCachedPixmap(icons[row]);
        // A picture that failed to load would be null, and two null images compare equal, so that
        // case ends the test.
        ASSERT_FALSE(expected.isNull()) << icons[row].toStdString();
        const QIcon icon = mesh->index(row, 0).data(Qt::DecorationRole).value<QIcon>();
        // The icon is drawn at the expected picture's own size, because images of different sizes
        // never compare equal.
        EXPECT_EQ(monitorImage(icon.pixmap(expected.size())), monitorImage(expected))
            << "row " << row << ": " << icons[row].toStdString();
    }

    // Machine values once per host and value: a node on the master's host that describes
    // its machine otherwise shows its own value.
    Qsv::MeshMonitorItem* summary = mesh->meshMonitorItem();
    ASSERT_TRUE(summary);
    const auto* masterInfo = static_cast<QsmClient::ServiceDetails*>(monitor->getMasterInformation());
    QString kernel = QStringLiteral("<table class='infoTable' cellspacing='0' width='100%'>")
        + monitorTableRow("master", master, masterInfo->getKernelInformation().toHtmlEscaped());
    // Maps a host together with its value to the first server that showed the pair. It starts with
    // the master. node1 has the same host but another kernel text, so its pair is new and its own
    // value is expected; node2 has another host, so its pair is new whatever its kernel text is.
    QHash<QPair<QString, QString>, QString> firstOnHost{
        {{masterInfo->getServiceHost(), masterInfo->getKernelInformation()}, master}};
    for (const char* name : {"node1", "node2"}) {
        QsmClient::NodeInformation* node = monitor->getNodeInformation(QLatin1String(name));
        ASSERT_TRUE(node) << name;
        const QPair<QString, QString> shown{node->getServiceHost(), node->getKernelInformation()};
        const QString value = firstOnHost.contains(shown)
            ? QStringLiteral("<i>Same server as <b>%1</b></i>").arg(firstOnHost.value(shown))
            : node->getKernelInformation().toHtmlEscaped();
        // value() with a default keeps the name already stored for a known pair. Were the current
        // node's name written each time, a third server with the same pair would be expected to
        // name the second instead of the first.
        firstOnHost.insert(shown, firstOnHost.value(shown, node->getShortName()));
        kernel += monitorTableRow("node", node->getShortName(), value);
    }
    kernel += QStringLiteral("</table>");
    EXPECT_EQ(summary->getSystemKernel(), kernel);
    // Without this difference, node1 would rightly read "Same server as" the master, and the check
    // that it shows its own value would have nothing to test.
    ASSERT_NE(monitor->getNodeInformation(QStringLiteral("node1"))->getKernelInformation(),
              masterInfo->getKernelInformation());
    EXPECT_TRUE(kernel.contains(monitorTableRow(
        "node", "node1", monitor->getNodeInformation(QStringLiteral("node1"))->getKernelInformation().toHtmlEscaped())))
        << kernel.toStdString();
    EXPECT_EQ(monitor->getNodeInformation(QStringLiteral("node2"))->getServiceHost(), QStringLiteral("127.0.0.2"));
    EXPECT_TRUE(kernel.contains(monitorTableRow(
        "node", "node2", monitor->getNodeInformation(QStringLiteral("node2"))->getKernelInformation().toHtmlEscaped())))
        << kernel.toStdString();
    // A node's description from the server is text in its tooltip, not a picture.
    const QString tip = mesh->index(2, 0).data(Qt::ToolTipRole).toString();
    EXPECT_EQ(tip,
              QStringLiteral("<b>Key:&nbsp;</b><i>node1</i><br/><b>Description:&nbsp;</b><i>&lt;img src=x&gt;</i>"));
    // The tooltip is also rendered, as a rich text view would do it. toPlainText() turns the
    // non-breaking space into a blank and the line break into a newline, and the tag must come out
    // as readable characters.
    QTextDocument shownTip;
    shownTip.setHtml(tip);
    EXPECT_EQ(shownTip.toPlainText(), QStringLiteral("Key: node1\nDescription: <img src=x>"));
    EXPECT_FALSE(shownTip.toHtml().contains(QStringLiteral("<img"))) << shownTip.toHtml().toStdString();
    // Node-only values list the nodes alone; service values every server.
    const QString cpus = summary->getQsmMaxProcessors();
    EXPECT_FALSE(cpus.contains(QStringLiteral("class=\"master\""))) << cpus.toStdString();
    // Two node rows and no master row here, against three rows in the version table: the master
    // and both nodes.
    EXPECT_EQ(cpus.count(QStringLiteral("<tr class=\"node\">")), 2) << cpus.toStdString();
    EXPECT_EQ(summary->getVersion().count(QStringLiteral("<tr ")), 3);
    // Label sizes settle only as the event loop handles layout requests, so this polls instead of
    // checking once, and the screenshot is taken afterwards.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return Qsv::Test::squeezedLabels(window.platformMonitorWidget()).isEmpty(); }, 10000))
        << "wait: every label at its size; squeezed: "
        << Qsv::Test::squeezedLabels(window.platformMonitorWidget()).join(',').toStdString();
    EXPECT_TRUE(Qsv::Test::saveScreenshot(&window, QStringLiteral("platformmonitor-window")).size() > 0);

    // A node that comes: its row by name, the summary refreshed; it goes: the panel that
    // showed it returns to "N/A".
    QSignalSpy summaryChanged(summary, &Qsv::MonitorItem::dataChanged);
    live->control()->addNode("node15", 2, 4096);
    EXPECT_TRUE(TestSupport::waitFor([&] { return mesh->rowCount() == 5; }, 15000)) << "wait: node15's row";
    // Names are ordered as text, so "node15" stands between "node1" and "node2"; by number it
    // would come last.
    EXPECT_EQ(monitorRows(mesh), (QStringList{"Mesh summary", master, "node1", "node15", "node2"}));
    EXPECT_GE(summaryChanged.count(), 1);
    // Chosen in the list; when it goes nothing is selected, and the panel, the system
    // frame too, reads "N/A".
    auto* list = window.meshListWidget()->findChild<QListView*>();
    ASSERT_TRUE(list);
    // A real click at the middle of row 3, which is node15 at this point, takes the same way as a
    // user's choice: view, selection, then panel. The row's rectangle is usable because the window
    // is shown.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(mesh->index(3, 0)).center());
    EXPECT_EQ(window.platformMonitorWidget()->titleBar()->title(), QStringLiteral("Platform monitoring: node15"));
    EXPECT_EQ(list->selectionModel()->selectedIndexes(), QModelIndexList{mesh->index(3, 0)});
    // Cleared so that the count checked below comes from the removal and not from the node's
    // arrival.
    summaryChanged.clear();
    live->control()->removeNode("node15");
    EXPECT_TRUE(TestSupport::waitFor([&] { return mesh->rowCount() == 4; }, 15000)) << "wait: node15's row gone";
    EXPECT_GE(summaryChanged.count(), 1);
    // Qt's item views move the current index to a neighbour when the current row is removed. Here
    // no row may end up selected, otherwise the panel would jump to a server nobody chose.
    EXPECT_TRUE(list->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_EQ(window.platformMonitorWidget()->titleBar()->title(), QStringLiteral("Platform monitoring"));
    EXPECT_EQ(monitorShownValues(window.platformMonitorWidget()), QStringList());
}

// Nodes are told apart by their unique names: two with one short name are two rows in the
// list and in every summary table, each with its own figures, in the order of those names.
TEST_F(PlatformMonitorLive, TwoNodesWithOneShortNameAreTwoRows)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    QsmClient::PlatformMonitor* monitor = session->platformMonitor();
    Qsv::PlatformMonitorContainer window(nullptr, Qt::Window);
    Qsv::PlatformMonitorModel* mesh = window.meshListWidget()->model();
    Qsv::Test::attachModelTester(mesh);
    window.show();
    const QString master = static_cast<QsmClient::ServiceDetails*>(monitor->getMasterInformation())->getShortName();
    // The unique name is "node1-twin"; its short name "node1" comes from the setting in
    // serverOptions().
    live->control()->addNode("node1-twin", 3, 3072);
    EXPECT_TRUE(TestSupport::waitFor([&] { return mesh->rowCount() == 5; }, 15000)) << "wait: the twin's row";
    // The texts of rows 2 and 3 are equal, so this proves only the count and the place. The keys
    // in the tooltips below tell which node is which.
    EXPECT_EQ(monitorRows(mesh), (QStringList{"Mesh summary", master, "node1", "node1", "node2"}));
    EXPECT_TRUE(
        mesh->index(2, 0).data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("<b>Key:&nbsp;</b><i>node1</i>")));
    EXPECT_TRUE(mesh->index(3, 0)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .startsWith(QStringLiteral("<b>Key:&nbsp;</b><i>node1-twin</i>")));
    QsmClient::NodeInformation* node1 = monitor->getNodeInformation(QStringLiteral("node1"));
    QsmClient::NodeInformation* twin = monitor->getNodeInformation(QStringLiteral("node1-twin"));
    ASSERT_TRUE(node1 && twin);
    // With equal processor figures, two swapped rows would give the same table and the comparison
    // below could not notice it.
    ASSERT_NE(node1->getQsmMaxCpuAsString(), twin->getQsmMaxCpuAsString());
    const QString cpus = mesh->meshMonitorItem()->getQsmMaxProcessors();
    // The whole table is compared, so a dropped twin, a merged row or another order fails. The
    // rows follow the unique names node1, node1-twin, node2, while the headings read node1, node1,
    // node2.
    EXPECT_EQ(cpus,
              QStringLiteral("<table class='infoTable' cellspacing='0' width='100%'>")
                  + monitorTableRow("node", "node1", node1->getQsmMaxCpuAsString())
                  + monitorTableRow("node", "node1", twin->getQsmMaxCpuAsString())
                  + monitorTableRow("node", "node2",
                                    monitor->getNodeInformation(QStringLiteral("node2"))->getQsmMaxCpuAsString())
                  + QStringLiteral("</table>"));
    EXPECT_EQ(mesh->meshMonitorItem()->getVersion().count(
                  QStringLiteral("<tr class=\"node\"><th width='1%' align='left'>node1:</th>")),
              2);
    live->control()->removeNode("node1-twin");
    EXPECT_TRUE(TestSupport::waitFor([&] { return mesh->rowCount() == 4; }, 15000)) << "wait: the twin's row gone";
    EXPECT_EQ(monitorRows(mesh), (QStringList{"Mesh summary", master, "node1", "node2"}));
}

// Covers a session's whole way through the list: it appears as "login@host", goes when its client
// goes, is not doubled by a repeated report, and vanishes with all other content at logout.
TEST_F(PlatformMonitorLive, SessionListFollowsLoginsAndEveryListEmptiesAtLogout)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    Qsv::PlatformMonitorContainer window(nullptr, Qt::Window);
    Qsv::SessionsModel* sessions = window.sessionListWidget()->model();
    Qsv::Test::attachModelTester(sessions);
    auto listed = [&] { return monitorRows(sessions); };
    // Unlike the mesh rows, which other tests read right after the window is built, the session
    // rows are waited for.
    EXPECT_TRUE(TestSupport::waitFor([&] { return listed().contains(QStringLiteral("admin@127.0.0.1")); }, 15000))
        << "wait: the administrator's session; rows: " << listed().join(", ").toStdString();
    // Taken once the administrator is listed, and used as a base instead of a fixed number, so the
    // checks hold however many other sessions the server has.
    const int before = sessions->rowCount();

    {
        // The second client lives only inside this block. Its destruction at the closing brace
        // ends the operator's session, which is what the wait after the block looks for.
        LiveTest::Client other(live->server(), live->server().operatorName(), live->server().operatorPassword());
        EXPECT_TRUE(TestSupport::waitFor([&] { return sessions->rowCount() == before + 1; }, 15000))
            << "wait: the operator's session";
        EXPECT_TRUE(listed().contains(QStringLiteral("operator@127.0.0.1"))) << listed().join(", ").toStdString();
        // The helper lists rows in model order from 0, so a position in its result is also the
        // model's row number.
        const QModelIndex row = sessions->index(listed().indexOf(QStringLiteral("operator@127.0.0.1")), 0);
        EXPECT_TRUE(
            row.data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("<b>Login:&nbsp;</b><i>operator</i>")));
        EXPECT_EQ(row.data(Qt::UserRole).toString(), QStringLiteral("127.0.0.1"));
    }
    EXPECT_TRUE(TestSupport::waitFor([&] { return sessions->rowCount() == before; }, 15000))
        << "wait: the operator's session gone";

    // A session reported again is not listed twice.
    const QString key = session->userManager()->getSessionList().keys().value(0);
    ASSERT_FALSE(key.isEmpty());
    // The slot is found by its name at run time, so this string must follow any renaming of it.
    // Model and test share a thread, so the call is direct and the row count can be checked on the
    // next line without waiting.
    QMetaObject::invokeMethod(sessions, "_sessionAdded", Q_ARG(QString, key));
    EXPECT_EQ(sessions->rowCount(), before);

    RightsTest::logout();
    // No wait here: the lists and the panel must be empty by the time logout() returns, while the
    // window is still open.
    EXPECT_EQ(window.meshListWidget()->model()->rowCount(), 0);
    EXPECT_EQ(sessions->rowCount(), 0);
    EXPECT_EQ(window.entityInfoListWidget()->model()->rowCount(), 0);
    EXPECT_EQ(window.platformMonitorWidget()->titleBar()->title(), QStringLiteral("Platform monitoring"));
}

// The entities of the seeded "Small lab" topology, loaded on the master.
QList<std::shared_ptr<Qsm::EntityPrx>> monitorLabEntities(const JobsTest::LoadedSession& client)
{
    // Goes through the catalog until an entry is called "Small lab", loads that topology and
    // returns proxies to its entities, not copies. sync() blocks on each remote call. No such
    // entry, or a topology that does not load, gives an empty list, so callers check that they
    // found what they need.
    const auto master = client.master();
    const auto catalog = sync(master->getTopologyCatalogAsync());
    for (const long long id : sync(catalog->getEntriesAsync())) {
        const auto entry = sync(catalog->getEntryAsync(id));
        if (!entry || entry->shortName != QStringLiteral("Small lab"))
            continue;
        const auto topology = sync(sync(master->getTopologyManagerAsync())->loadTopologyAsync(id));
        return topology ? sync(topology->getEntitiesAsync()).values() : QList<std::shared_ptr<Qsm::EntityPrx>>{};
    }
    return {};
}

// "node > type > [sub-type >] entity" paths of the tree.
QStringList monitorTreePaths(QAbstractItemModel* model, const QModelIndex& parent = {}, const QString& prefix = {})
{
    // Walks the tree depth first and extends the prefix at each level. The paths come in the order
    // the rows have on screen.
    QStringList paths;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        const QString path = prefix.isEmpty() ? index.data().toString() : prefix + " > " + index.data().toString();
        // Only rows without children give a path. A node with one domain yields just "node1 >
        // Domain > KVM > name"; once its entities are gone, the node is itself a leaf and yields
        // "node1".
        if (model->rowCount(index) == 0)
            paths << path;
        paths << monitorTreePaths(model, index, path);
    }
    return paths;
}

// Defines entities of the seeded topology on node1, checks where they appear in the tree, then
// undefines them and records each removal. At the end no entity taken up here is left defined,
// which keeps the shared server fit for the next test.
TEST_F(PlatformMonitorLive, EntityTreeFollowsDefinitionsByNodeTypeAndSubType)
{
    JobsTest::LoadedSession client;
    ASSERT_TRUE(client.start(*live));
    Qsv::PlatformMonitorContainer window(nullptr, Qt::Window);
    Qsv::EntityInfoListWidget* tree = window.entityInfoListWidget();
    Qsv::EntityInfoModel* model = tree->model();
    Qsv::Test::attachModelTester(model);
    window.show();

    std::vector<std::shared_ptr<Qsm::EntityPrx>> defined;
    std::shared_ptr<Qsm::EntityPrx> domainEntity;
    QString domain, sw;
    // Takes the first domain, the first switch and every wire; other entities are passed over. The
    // wires are defined so that the check that none is listed has something to catch.
    for (const auto& entity : monitorLabEntities(client)) {
        const auto entry = sync(entity->getEntryAsync());
        if (!entry)
            continue;
        const std::string kind = entry->ice_id();
        if (kind == "::Qsm::DomainEntry" && domain.isEmpty()) {
            domain = entry->shortName;
            domainEntity = entity;
        } else if (kind == "::Qsm::SwitchEntry" && sw.isEmpty())
            sw = entry->shortName;
        else if (kind != "::Qsm::WireEntry")
            continue;
        // An entity already defined is not defined again but still goes into the list, so it too
        // is undefined at the end.
        if (sync(entity->getStatusAsync()) == Qsm::Status::Undefined) {
            ASSERT_TRUE(sync(entity->defineAsync(QStringLiteral("node1")))) << entry->shortName.toStdString();
        }
        defined.push_back(entity);
    }
    ASSERT_FALSE(domain.isEmpty());
    ASSERT_FALSE(sw.isEmpty());
    // A domain has a sub-type level, "KVM"; a switch has none and hangs directly under its type.
    const QString domainPath = QStringLiteral("node1 > Domain > KVM > ") + domain;
    const QString switchPath = QStringLiteral("node1 > Switch > ") + sw;
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            // Repeated on each poll, because rows that arrive after an expansion may be closed.
            // This way the tree is open when the screenshot is taken.
            tree->findChild<QTreeView*>()->expandAll();
            const QStringList paths = monitorTreePaths(model);
            return paths.contains(domainPath) && paths.contains(switchPath);
        },
        20000))
        << "wait: the domain and the switch under node1; paths: " << monitorTreePaths(model).join(" | ").toStdString();
    for (const QString& path : monitorTreePaths(model))
        EXPECT_FALSE(path.contains(QStringLiteral("Wire"))) << path.toStdString();
    Qsv::Test::saveScreenshot(&window, QStringLiteral("platformmonitor-entities"));

    // Undefining goes row by row from the entity up: the entity, then its sub-type and type
    // rows once they are empty.
    QStringList removed;
    // The signal sent before the removal is used because the rows can still be read then; once
    // removed, their texts are gone. The path is built from the row up through its parents, with
    // the separator monitorTreePaths uses, so both kinds of path can be compared.
    const auto connection = QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved,
                                             [&](const QModelIndex& parent, int first, int last) {
                                                 for (int row = first; row <= last; ++row) {
                                                     QStringList path{model->index(row, 0, parent).data().toString()};
                                                     for (QModelIndex up = parent; up.isValid(); up = up.parent())
                                                         path.prepend(up.data().toString());
                                                     removed << path.join(QStringLiteral(" > "));
                                                 }
                                             });
    sync(domainEntity->undefineAsync());
    // Three removals are expected for one domain: its own row, then "KVM", then "Domain". The
    // exact comparison after the wait fixes the order too. The row node1 stays, since the switch
    // is still under it.
    EXPECT_TRUE(TestSupport::waitFor([&] { return removed.size() >= 3; }, 20000))
        << "wait: the domain's rows gone; removed: " << removed.join(" | ").toStdString();
    EXPECT_EQ(removed, (QStringList{domainPath, "node1 > Domain > KVM", "node1 > Domain"}));
    // Emptied so that the next comparison sees only the switch's removals.
    removed.clear();
    for (const auto& entity : defined)
        if (entity != domainEntity)
            sync(entity->undefineAsync());
    EXPECT_TRUE(TestSupport::waitFor([&] { return removed.size() >= 2; }, 20000))
        << "wait: the switch's rows gone; removed: " << removed.join(" | ").toStdString();
    // Just two rows, since a switch has no sub-type. The wires are undefined in the same loop and
    // must add nothing, because they had no rows.
    EXPECT_EQ(removed, (QStringList{switchPath, "node1 > Switch"}));
    // The handler writes to a local list that is destroyed before the window and its model, so it
    // is cut off before the model can emit again on the way out.
    QObject::disconnect(connection);
    // A path that starts with "node1 >" means something is still under the node. The plain "node1"
    // does not match and must remain, as the next check asks.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            for (const QString& path : monitorTreePaths(model))
                if (path.startsWith(QStringLiteral("node1 >")))
                    return false;
            return true;
        },
        20000))
        << "wait: node1 without entities; paths: " << monitorTreePaths(model).join(" | ").toStdString();
    EXPECT_TRUE(monitorTreePaths(model).contains(QStringLiteral("node1")));

    // The menu: "Collapse All" then "Expand All".
    QStringList menu;
    for (QAction* action : tree->contextMenu()->actions())
        menu << action->text();
    EXPECT_EQ(menu, (QStringList{"Collapse All", "Expand All"}));
    // A right-click over the rows opens it.
    auto* view = tree->findChild<QTreeView*>();
    bool opened = false;
    // Queued before the request, so it runs from whichever event loop turns next: the menu's own
    // if the handler blocks while the menu is open, or the one in waitFor. Closing the popup lets
    // a blocking handler return; without that the test could hang.
    QTimer::singleShot(0, [&] {
        if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            opened = popup == tree->contextMenu();
            popup->close();
        }
    });
    // The view's signal is emitted directly in place of a mouse event. The position is in viewport
    // coordinates, the middle of the first row.
    Q_EMIT view->customContextMenuRequested(view->visualRect(model->index(0, 0)).center());
    EXPECT_TRUE(TestSupport::waitFor([&] { return opened; }, 5000)) << "wait: the menu over a row";
}

// A node's real change (an entity defined on it changes its resources) refreshes its row,
// the summary row, the panel that shows the node and the summary's table.
TEST_F(PlatformMonitorLive, ANodesChangeRefreshesItsRowThePanelAndTheSummary)
{
    JobsTest::LoadedSession client;
    ASSERT_TRUE(client.start(*live));
    QsmClient::PlatformMonitor* monitor = client.session->platformMonitor();
    QsmClient::NodeInformation* node1 = monitor->getNodeInformation(QStringLiteral("node1"));
    ASSERT_TRUE(node1);
    Qsv::PlatformMonitorContainer window(nullptr, Qt::Window);
    window.resize(1003, 748);
    Qsv::PlatformMonitorModel* mesh = window.meshListWidget()->model();
    Qsv::Test::attachModelTester(mesh);
    window.show();
    const int row = monitorRows(mesh).indexOf(QStringLiteral("node1"));
    // Rows 0 and 1 are the summary and the master, so a node stands at 2 or later. This also
    // catches the -1 that indexOf gives for a missing name.
    ASSERT_GT(row, 1);
    Qsv::PlatformMonitorWidget* panel = window.platformMonitorWidget();
    panel->setMonitorItem(mesh->monitorItemFromIndex(mesh->index(row, 0)));
    auto* entities = panel->findChild<QLabel*>(QStringLiteral("entitiesLabel"));
    ASSERT_TRUE(entities);
    // The starting figure is read, not assumed to be zero, so the test holds whatever is already
    // defined on node1.
    const int before = node1->getQsmDefinedEntities();
    EXPECT_EQ(entities->text(), QString::number(before));

    std::shared_ptr<Qsm::EntityPrx> domain;
    for (const auto& entity : monitorLabEntities(client)) {
        const auto entry = sync(entity->getEntryAsync());
        // Only a domain that is still undefined will do: defining it must raise node1's figure by
        // exactly one.
        if (entry && entry->ice_id() == "::Qsm::DomainEntry"
            && sync(entity->getStatusAsync()) == Qsm::Status::Undefined) {
            domain = entity;
            break;
        }
    }
    ASSERT_TRUE(domain) << "an undefined domain in Small lab";
    // Created after the panel is set up and just before the change, so it holds only the signals
    // that come from here on.
    QSignalSpy rows(mesh, &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(sync(domain->defineAsync(QStringLiteral("node1"))));
    const QString after = QString::number(before + 1);
    // With a start of 0 the label must read "1". The wait is on the label's text, the last stop of
    // the change, so the model's signals are examined only after it has arrived.
    EXPECT_TRUE(TestSupport::waitFor([&] { return entities->text() == after; }, 15000))
        << "wait: the panel's defined entities at " << after.toStdString() << "; shows "
        << entities->text().toStdString();
    // Only the first argument, the top left index, is read, so a signal for several rows counts
    // for its first row. A set is enough because one change may report the same row more than
    // once.
    QSet<int> changedRows;
    for (const QList<QVariant>& change : rows)
        changedRows << change.at(0).value<QModelIndex>().row();
    EXPECT_TRUE(changedRows.contains(row)) << "node1's row";
    EXPECT_TRUE(changedRows.contains(0)) << "the summary row";
    EXPECT_TRUE(mesh->meshMonitorItem()->getQsmDefinedEntities().contains(monitorTableRow("node", "node1", after)))
        << mesh->meshMonitorItem()->getQsmDefinedEntities().toStdString();
    // Gives the server back as it was, and shows that the figure goes down as well as up.
    sync(domain->undefineAsync());
    EXPECT_TRUE(TestSupport::waitFor([&] { return entities->text() == QString::number(before); }, 15000))
        << "wait: the panel back at " << before;
}

// A node's figures move with its pushes, as the master's do; the mesh summary names an
// earlier server only where that server shows the same value, and shows each other value
// as the server's own page does.
TEST_F(PlatformMonitorLive, NodeFiguresFollowTheirPushesAndTheSummaryComparesWhatItShows)
{
    // Compares what is readable on the screen, not the items' HTML: each server's page is opened
    // and read, then the summary's grids are held against those readings.
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    QsmClient::PlatformMonitor* monitor = session->platformMonitor();
    ASSERT_TRUE(monitor && monitor->getMasterInformation());
    const QString master = static_cast<QsmClient::ServiceDetails*>(monitor->getMasterInformation())->getShortName();
    Qsv::PlatformMonitorContainer window(nullptr, Qt::Window);
    window.resize(1003, 748);
    Qsv::PlatformMonitorModel* mesh = window.meshListWidget()->model();
    Qsv::Test::attachModelTester(mesh);
    window.show();
    auto* list = window.meshListWidget()->findChild<QListView*>();
    ASSERT_TRUE(list);
    QWidget* panel = window.platformMonitorWidget();
    // Selects a row by a click and reports whether the panel's title followed. It returns false
    // for a name not listed, so callers can stop instead of reading the wrong page. "Mesh summary"
    // works as a name too.
    const auto open = [&](const QString& server) {
        const int row = monitorRows(mesh).indexOf(server);
        if (row < 0)
            return false;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(mesh->index(row, 0)).center());
        return window.platformMonitorWidget()->titleBar()->title() == QStringLiteral("Platform monitoring: ") + server;
    };

    // node1's page: its machine's and its service's uptimes move on.
    ASSERT_TRUE(open(QStringLiteral("node1")));
    const QString systemUptime = monitorFrameText(panel, "Qsv::HardwareMonitoringWidget", "uptimeLabel");
    const QString serviceUptime = monitorFrameText(panel, "Qsv::QuellinMonitoringWidget", "uptimeLabel");
    // Rules out the helper's "hidden" and "no label" texts. From one of those, a later change
    // would say nothing about the uptime.
    ASSERT_TRUE(systemUptime.contains(QStringLiteral("day(s)"))) << systemUptime.toStdString();
    ASSERT_TRUE(serviceUptime.contains(QStringLiteral("day(s)"))) << serviceUptime.toStdString();
    // Both labels must have moved in the same poll, so one frame that stands still fails the test
    // even if the other moves.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            return monitorFrameText(panel, "Qsv::HardwareMonitoringWidget", "uptimeLabel") != systemUptime
                && monitorFrameText(panel, "Qsv::QuellinMonitoringWidget", "uptimeLabel") != serviceUptime;
        },
        15000))
        << "wait: node1's uptimes move on from " << systemUptime.toStdString() << " and " << serviceUptime.toStdString()
        << "; they show " << monitorFrameText(panel, "Qsv::HardwareMonitoringWidget", "uptimeLabel").toStdString()
        << " and " << monitorFrameText(panel, "Qsv::QuellinMonitoringWidget", "uptimeLabel").toStdString();

    // A node on node1's host that describes its machine as node1 does, but for its memory.
    live->control()->addNode("node16", 2, 4096);
    ASSERT_TRUE(TestSupport::waitFor([&] { return mesh->rowCount() == 5; }, 15000)) << "wait: node16's row";
    const char* const machineLabels[] = {"kernelLabel", "processorLabel", "memoryLabel", "swapLabel"};
    QMap<QString, QMap<QString, QString>> pages; // label -> server -> shown value
    // The panel shows one item at a time, so each page is opened and read in turn before the
    // summary is opened.
    for (const QString& server : {master, QStringLiteral("node1"), QStringLiteral("node16"), QStringLiteral("node2")}) {
        ASSERT_TRUE(open(server)) << server.toStdString();
        for (const char* label : machineLabels)
            pages[QLatin1String(label)][server] = monitorFrameText(panel, "Qsv::SystemInformationWidget", label);
    }
    ASSERT_TRUE(open(QStringLiteral("Mesh summary")));
    for (const char* label : machineLabels) {
        SCOPED_TRACE(label);
        const QMap<QString, QString> page = pages.value(QLatin1String(label));
        const QMap<QString, QString> summary = monitorFrameTable(panel, "Qsv::SystemInformationWidget", label);
        // Both maps are sorted by server name, so this says that each grid lists exactly the four
        // servers, whatever their order on screen.
        EXPECT_EQ(summary.keys(), page.keys());
        for (auto it = summary.cbegin(); it != summary.cend(); ++it) {
            const QString same = QStringLiteral("Same server as ");
            // Markup and extra blanks are gone from the shown text. "Same server as node1" in
            // node16's row leaves "node1", and the two pages must then show the same value. In the
            // other case the grid must show what the server's own page shows.
            if (it.value().startsWith(same)) {
                const QString earlier = it.value().mid(same.size());
                EXPECT_EQ(page.value(earlier).toStdString(), page.value(it.key()).toStdString())
                    << it.key().toStdString() << " is said to show what " << earlier.toStdString() << " shows";
            } else {
                EXPECT_EQ(it.value().toStdString(), page.value(it.key()).toStdString()) << it.key().toStdString();
            }
        }
    }
    // The stand-in's nodes describe their machine apart from the master's.
    EXPECT_EQ(monitorFrameTable(panel, "Qsv::SystemInformationWidget", "kernelLabel").value("node1"),
              pages["kernelLabel"]["node1"]);
    // The loop above would also accept a summary that never names another server. These fixed
    // cases close that gap: node16 shares node1's kernel and must refer to it, but has memory of
    // its own and must show that.
    EXPECT_EQ(monitorFrameTable(panel, "Qsv::SystemInformationWidget", "kernelLabel").value("node16"),
              QStringLiteral("Same server as node1"));
    EXPECT_EQ(monitorFrameTable(panel, "Qsv::SystemInformationWidget", "memoryLabel").value("node16"),
              pages["memoryLabel"]["node16"]);
    EXPECT_TRUE(Qsv::Test::saveScreenshot(&window, QStringLiteral("platformmonitor-summary-compares")).size() > 0);
    live->control()->removeNode("node16");
    EXPECT_TRUE(TestSupport::waitFor([&] { return mesh->rowCount() == 4; }, 15000)) << "wait: node16's row gone";
}

// Last: the router dies, so the suite's server is of no further use. The window empties
// its lists and its panel, as at a logout.
TEST_F(PlatformMonitorLive, TheRouterKilledEmptiesTheWindow)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    Qsv::PlatformMonitorContainer window(nullptr, Qt::Window);
    Qsv::PlatformMonitorModel* mesh = window.meshListWidget()->model();
    Qsv::Test::attachModelTester(mesh);
    window.show();
    ASSERT_GT(mesh->rowCount(), 0);
    // Filled lists come first, since finding them empty after the kill would otherwise prove
    // nothing.
    EXPECT_TRUE(TestSupport::waitFor([&] { return window.sessionListWidget()->model()->rowCount() > 0; }, 15000))
        << "wait: the sessions listed";
    const qint64 router = live->server().routerProcessId();
    // kill() with 0 or a negative number signals whole groups of processes, the test's own among
    // them for 0, so the id must be positive before it is used.
    ASSERT_GT(router, 0);
    ::kill(pid_t(router), SIGKILL);
    // The client notices the loss only while events are handled, and the wait does that. Once the
    // instance is null, the session pointer taken above must not be used; the checks below touch
    // only the window.
    EXPECT_TRUE(TestSupport::waitFor([] { return QsmClient::Session::instance() == nullptr; }, 15000))
        << "wait: the session lost";
    EXPECT_EQ(mesh->rowCount(), 0);
    EXPECT_EQ(window.sessionListWidget()->model()->rowCount(), 0);
    EXPECT_EQ(window.entityInfoListWidget()->model()->rowCount(), 0);
    EXPECT_EQ(window.platformMonitorWidget()->monitorItem(), nullptr);
    EXPECT_EQ(window.platformMonitorWidget()->titleBar()->title(), QStringLiteral("Platform monitoring"));
}

// Two node programs under the master: node1 on the master's host, node2 on 127.0.0.2,
// which stands for another machine.
class PlatformMonitorLiveNodes : public CorvanelTest::ClientSuite<PlatformMonitorLiveNodes>
{
public:
    static CorvanelTest::LiveServerOptions serverOptions()
    {
        // The nodes here are separate programs that can be stopped and started. They are numbered
        // from 0, so the host set for 1 belongs to node2, as does the 1 given to stopNode and
        // startNode in the test.
        CorvanelTest::LiveServerOptions options = CorvanelTest::ClientServer::defaultOptions();
        options.nodes = 2;
        options.nodeHosts.insert(1, QStringLiteral("127.0.0.2"));
        options.nodeSettings.insert(QStringLiteral("Strovex/Description"), QStringLiteral("<img src=x>"));
        return options;
    }

protected:
    void TearDown() override
    {
        RightsTest::logout();
        ClientSuite::TearDown();
    }
};

// The machine values of a host are shown once: node1 names the master, node2 shows its own;
// a node's description shows as text. Stopping node2's program removes its row and its
// summary lines; starting it again appends them.
TEST_F(PlatformMonitorLiveNodes, ANodeOnItsOwnHostShowsItsOwnValuesAndFollowsItsProgram)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    QsmClient::PlatformMonitor* monitor = session->platformMonitor();
    ASSERT_TRUE(monitor && monitor->getMasterInformation());
    const auto* masterInfo = static_cast<QsmClient::ServiceDetails*>(monitor->getMasterInformation());
    const QString master = masterInfo->getShortName();

    Qsv::PlatformMonitorContainer window(nullptr, Qt::Window);
    window.resize(1003, 748);
    Qsv::PlatformMonitorModel* mesh = window.meshListWidget()->model();
    Qsv::Test::attachModelTester(mesh);
    window.show();
    // Rows 2 and 3 are used by number below, so a list in any other shape ends the test here.
    ASSERT_EQ(monitorRows(mesh), (QStringList{"Mesh summary", master, "node1", "node2"}));
    QsmClient::NodeInformation* node1 = monitor->getNodeInformation(QStringLiteral("node1"));
    QsmClient::NodeInformation* node2 = monitor->getNodeInformation(QStringLiteral("node2"));
    ASSERT_TRUE(node1 && node2);
    // The expected table rests on these three hosts: node1 shares the master's and may refer to
    // it, node2 does not and may not.
    EXPECT_EQ(masterInfo->getServiceHost(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(node1->getServiceHost(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(node2->getServiceHost(), QStringLiteral("127.0.0.2"));
    ASSERT_FALSE(node2->getKernelInformation().isEmpty());
    // A node's description is text.
    EXPECT_EQ(mesh->index(3, 0).data(Qt::ToolTipRole).toString(),
              QStringLiteral("<b>Key:&nbsp;</b><i>node2</i><br/><b>Description:&nbsp;</b><i>&lt;img src=x&gt;</i>"));

    Qsv::MeshMonitorItem* summary = mesh->meshMonitorItem();
    ASSERT_TRUE(summary);
    const QString table = QStringLiteral("<table class='infoTable' cellspacing='0' width='100%'>");
    const QString masterRow = monitorTableRow("master", master, masterInfo->getKernelInformation().toHtmlEscaped());
    // node1 runs on the master's host and describes the same machine, so its row names the master.
    // This is the counterpart of the other suite, where node1 has the master's host but a
    // different kernel text.
    const QString node1Row = monitorTableRow(
        "node", "node1", QStringLiteral("<i>Same server as <b>%1</b></i>").arg(master.toHtmlEscaped()));
    const QString node2Row = monitorTableRow("node", "node2", node2->getKernelInformation().toHtmlEscaped());
    // Kept whole because the same text must come back once node2 has been stopped and started
    // again.
    const QString withNode2 = table + masterRow + node1Row + node2Row + QStringLiteral("</table>");
    EXPECT_EQ(summary->getSystemKernel(), withNode2);
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return Qsv::Test::squeezedLabels(window.platformMonitorWidget()).isEmpty(); }, 10000))
        << "wait: every label at its size; squeezed: "
        << Qsv::Test::squeezedLabels(window.platformMonitorWidget()).join(',').toStdString();
    EXPECT_TRUE(Qsv::Test::saveScreenshot(&window, QStringLiteral("platformmonitor-own-host")).size() > 0);

    // node2's program ends while the panel shows it.
    window.platformMonitorWidget()->setMonitorItem(mesh->monitorItemFromIndex(mesh->index(3, 0)));
    EXPECT_EQ(window.platformMonitorWidget()->titleBar()->title(), QStringLiteral("Platform monitoring: node2"));
    QSignalSpy summaryChanged(summary, &Qsv::MonitorItem::dataChanged);
    live->server().stopNode(1);
    EXPECT_TRUE(TestSupport::waitFor([&] { return mesh->rowCount() == 3; }, 15000)) << "wait: node2's row gone";
    EXPECT_EQ(monitorRows(mesh), (QStringList{"Mesh summary", master, "node1"}));
    EXPECT_GE(summaryChanged.count(), 1);
    // Looked up again: a model reset while the nodes change would have freed the old item.
    ASSERT_TRUE(mesh->meshMonitorItem());
    // The same table without node2's row. The master's and node1's rows must be unchanged, with
    // node1 still naming the master.
    EXPECT_EQ(mesh->meshMonitorItem()->getSystemKernel(), table + masterRow + node1Row + QStringLiteral("</table>"));
    EXPECT_EQ(window.platformMonitorWidget()->titleBar()->title(), QStringLiteral("Platform monitoring"));

    summaryChanged.clear();
    QString error;
    // The same number as for the stop brings back the same node, so its name, place and summary
    // row can be compared with those from before.
    ASSERT_TRUE(live->server().startNode(1, &error)) << error.toStdString();
    EXPECT_TRUE(TestSupport::waitFor([&] { return mesh->rowCount() == 4; }, 15000)) << "wait: node2's row back";
    EXPECT_EQ(monitorRows(mesh), (QStringList{"Mesh summary", master, "node1", "node2"}));
    EXPECT_GE(summaryChanged.count(), 1);
    ASSERT_TRUE(mesh->meshMonitorItem());
    EXPECT_EQ(mesh->meshMonitorItem()->getSystemKernel(), withNode2);
}

} // namespace
