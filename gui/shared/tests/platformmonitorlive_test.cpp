// The platform monitor window against the live stand-in behind the real router: the
// mesh list, its summary tables, nodes that come and go, the session list with a second
// client, and the lists emptied when the session ends. On Xvfb, with a screenshot.
#include "gui/shared/core/common/platformmonitormodel.h"
#include "gui/shared/core/usermanagermodels/sessionsmodel.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/common/toolbar.h"
#include "gui/shared/widgets/platformmonitor/platformmonitorlists.h"
#include "gui/shared/widgets/platformmonitor/platformmonitorwidget.h"

#include "libqsmclient/platform/platformmonitor.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/rightstestsupport.h"

#include "testsupport/clientsuite.h"
#include "testsupport/liveclient.h"
#include "testsupport/waitfor.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class PlatformMonitorLive : public CorvanelTest::ClientSuite<PlatformMonitorLive>
{
protected:
    void TearDown() override
    {
        RightsTest::logout();
        ClientSuite::TearDown();
    }

    static QStringList monitorRows(QAbstractItemModel* model)
    {
        QStringList rows;
        for (int row = 0; row < model->rowCount(); ++row)
            rows << model->index(row, 0).data().toString();
        return rows;
    }
};

QString monitorTableRow(const QString& rowClass, const QString& name, const QString& value)
{
    return QStringLiteral("<tr class=\"%1\"><th width='1%' align='left'>%2:</th><td>%3</td></tr>")
        .arg(rowClass, name, value);
}

TEST_F(PlatformMonitorLive, WindowShowsTheMeshAndItsSummaryTables)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    QsmClient::PlatformMonitor* monitor = session->platformMonitor();
    ASSERT_TRUE(monitor && monitor->getMasterInformation());

    Qsv::PlatformMonitorContainer window(nullptr, Qt::Window);
    window.resize(1003, 748);
    Qsv::PlatformMonitorModel* mesh = window.meshListWidget()->model();
    Qsv::Test::attachModelTester(mesh);
    Qsv::Test::attachModelTester(window.sessionListWidget()->model());
    Qsv::Test::attachModelTester(window.entityInfoListWidget()->model());
    window.show();

    const QString master = static_cast<QsmClient::ServiceDetails*>(monitor->getMasterInformation())->getShortName();
    EXPECT_EQ(monitorRows(mesh), (QStringList{"Mesh summary", master, "node1", "node2"}));
    EXPECT_EQ(window.platformMonitorWidget()->titleBar()->title(), QStringLiteral("Platform monitoring: Mesh summary"));
    for (int row = 0; row < mesh->rowCount(); ++row)
        EXPECT_FALSE(mesh->index(row, 0).data(Qt::DecorationRole).value<QIcon>().isNull()) << row;

    // Machine values once per host: a node on the master's host names the master.
    Qsv::MeshMonitorItem* summary = mesh->meshMonitorItem();
    ASSERT_TRUE(summary);
    const auto* masterInfo = static_cast<QsmClient::ServiceDetails*>(monitor->getMasterInformation());
    QString kernel = QStringLiteral("<table class='infoTable' cellspacing='0' width='100%'>")
        + monitorTableRow("master", master, masterInfo->getKernelInformation().toHtmlEscaped());
    QHash<QString, QString> firstOnHost{{masterInfo->getServiceHost(), master}};
    for (const char* name : {"node1", "node2"}) {
        QsmClient::NodeInformation* node = monitor->getNodeInformation(QLatin1String(name));
        ASSERT_TRUE(node) << name;
        const QString host = node->getServiceHost();
        const QString value = firstOnHost.contains(host)
            ? QStringLiteral("<i>Same server as <b>%1</b></i>").arg(firstOnHost.value(host))
            : node->getKernelInformation().toHtmlEscaped();
        firstOnHost.insert(host, firstOnHost.value(host, node->getShortName()));
        kernel += monitorTableRow("node", node->getShortName(), value);
    }
    kernel += QStringLiteral("</table>");
    EXPECT_EQ(summary->getSystemKernel(), kernel);
    // Node-only values list the nodes alone; service values every server.
    const QString cpus = summary->getQsmMaxProcessors();
    EXPECT_FALSE(cpus.contains(QStringLiteral("class=\"master\""))) << cpus.toStdString();
    EXPECT_EQ(cpus.count(QStringLiteral("<tr class=\"node\">")), 2) << cpus.toStdString();
    EXPECT_EQ(summary->getVersion().count(QStringLiteral("<tr ")), 3);
    EXPECT_TRUE(Qsv::Test::saveScreenshot(&window, QStringLiteral("platformmonitor-window")).size() > 0);

    // A node that comes: its row by name, the summary refreshed; it goes: the panel that
    // showed it returns to "N/A".
    QSignalSpy summaryChanged(summary, &Qsv::MonitorItem::dataChanged);
    live->control()->addNode("node15", 2, 4096);
    EXPECT_TRUE(TestSupport::waitFor([&] { return mesh->rowCount() == 5; }, 15000)) << "wait: node15's row";
    EXPECT_EQ(monitorRows(mesh), (QStringList{"Mesh summary", master, "node1", "node15", "node2"}));
    EXPECT_GE(summaryChanged.count(), 1);
    window.platformMonitorWidget()->setMonitorItem(mesh->monitorItemFromIndex(mesh->index(3, 0)));
    EXPECT_EQ(window.platformMonitorWidget()->titleBar()->title(), QStringLiteral("Platform monitoring: node15"));
    summaryChanged.clear();
    live->control()->removeNode("node15");
    EXPECT_TRUE(TestSupport::waitFor([&] { return mesh->rowCount() == 4; }, 15000)) << "wait: node15's row gone";
    EXPECT_GE(summaryChanged.count(), 1);
    EXPECT_EQ(window.platformMonitorWidget()->titleBar()->title(), QStringLiteral("Platform monitoring"));
}

TEST_F(PlatformMonitorLive, SessionListFollowsLoginsAndEveryListEmptiesAtLogout)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    Qsv::PlatformMonitorContainer window(nullptr, Qt::Window);
    Qsv::SessionsModel* sessions = window.sessionListWidget()->model();
    Qsv::Test::attachModelTester(sessions);
    auto listed = [&] { return monitorRows(sessions); };
    EXPECT_TRUE(TestSupport::waitFor([&] { return listed().contains(QStringLiteral("admin@127.0.0.1")); }, 15000))
        << "wait: the administrator's session; rows: " << listed().join(", ").toStdString();
    const int before = sessions->rowCount();

    {
        LiveTest::Client other(live->server(), live->server().operatorName(), live->server().operatorPassword());
        EXPECT_TRUE(TestSupport::waitFor([&] { return sessions->rowCount() == before + 1; }, 15000))
            << "wait: the operator's session";
        EXPECT_TRUE(listed().contains(QStringLiteral("operator@127.0.0.1"))) << listed().join(", ").toStdString();
        const QModelIndex row = sessions->index(listed().indexOf(QStringLiteral("operator@127.0.0.1")), 0);
        EXPECT_TRUE(
            row.data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("<b>Login:&nbsp;</b><i>operator</i>")));
        EXPECT_EQ(row.data(Qt::UserRole).toString(), QStringLiteral("127.0.0.1"));
    }
    EXPECT_TRUE(TestSupport::waitFor([&] { return sessions->rowCount() == before; }, 15000))
        << "wait: the operator's session gone";

    RightsTest::logout();
    EXPECT_EQ(window.meshListWidget()->model()->rowCount(), 0);
    EXPECT_EQ(sessions->rowCount(), 0);
    EXPECT_EQ(window.entityInfoListWidget()->model()->rowCount(), 0);
    EXPECT_EQ(window.platformMonitorWidget()->titleBar()->title(), QStringLiteral("Platform monitoring"));
}

} // namespace
