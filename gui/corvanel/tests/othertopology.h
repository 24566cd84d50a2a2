// A topology made by a second client, opened in the window's workspace as a user does.
#pragma once

#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/topologytestsupport.h"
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

} // namespace MainWindowTest
