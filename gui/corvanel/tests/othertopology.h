// A topology made by a second client, opened in the window's workspace as a user does.
#pragma once

#include "gui/corvanel/tests/mainwindowsuite.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/topologytestsupport.h"
#include "rimefold/sync.h"
#include "strovex/client/sessionhelper.h"
#include "testsupport/waitfor.h"

#include <gtest/gtest.h>

namespace MainWindowTest {

// `name`, known to `other`, opened in `workspace`; its area once its entities are drawn,
// else null.
inline Qsv::TopologyViewArea* openOthers(Qsv::TopologyWidget* workspace, TopologyTesting::OtherClient& other,
                                         const QString& name)
{
    const QUuid uuid = other.uuid(name);
    QsmClient::TopologyEntry* entry = QsmClient::Session::instance()->topologyEntryCatalog()->topologyEntryByUUID(uuid);
    EXPECT_TRUE(entry) << name.toStdString();
    if (!entry)
        return nullptr;
    workspace->openTopology(entry);
    if (!TestSupport::waitFor(
            [&] { return workspace->areaOf(uuid) && !workspace->areaOf(uuid)->entityGraphics().isEmpty(); }, 60000))
        return nullptr;
    return workspace->areaOf(uuid);
}

// A main window's suite beside a second client (started by the first login) that makes and
// edits the topologies the window opens.
template<class Derived>
class OtherTopologySuite : public MainWindowSuite<Derived>
{
protected:
    void SetUp() override
    {
        MainWindowSuite<Derived>::SetUp();
        if (::testing::Test::HasFatalFailure())
            return;
        workspace = this->window->topologyWidget();
    }

    // The login typed into the dialog the window opens; true once connected and the other
    // client started. Not before: its waits would run the login dialog's loop under them.
    bool login() { return this->typeAdminLoginUntilConnected() && (other.manager || other.start(*this->live)); }

    // Opens the topology in the workspace and waits until its entities are drawn.
    Qsv::TopologyViewArea* open(const QString& name) { return openOthers(workspace, other, name); }

    // For the next test: the other client's topologies saved and unloaded.
    void saveAndUnloadOthers()
    {
        if (!other.manager || !other.helper || !other.helper->isConnected())
            return;
        for (const long long id : ::sync(other.manager->getTopologiesAsync())) {
            ::sync(other.manager->saveTopologyAsync(id));
            ::sync(other.manager->unloadTopologyAsync(id));
        }
    }

    Qsv::TopologyWidget* workspace = nullptr;
    TopologyTesting::OtherClient other;
};

} // namespace MainWindowTest
