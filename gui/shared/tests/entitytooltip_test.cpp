// Entity tooltips over the live entities of the seeded "Small lab" topology (undefined, so
// no node line): names, free and total plugs, and the lines of each kind.
#include "gui/shared/resources.h"

#include "libqsmclient/entity/entity.h"
#include "libqsmclient/tests/sessiontestsupport.h"
#include "libqsmclient/tests/topologytestsupport.h"
#include "libqsmclient/topology/topology.h"

#include <gtest/gtest.h>

using namespace SessionTest;
using namespace TopologyTesting;

namespace {

using TooltipTest = TopologyFixture<SmallIds>;

TEST_F(TooltipTest, SmallLabEntitiesShowTheirKindsLines)
{
    QsmClient::Topology* topology = openSmallLabContent();
    ASSERT_TRUE(topology);
    QHash<QString, QString> tips;
    for (QsmClient::GenericEntity* entity : topology->getEntities(false))
        tips.insert(entity->getShortName(), Qsv::Resources::getToolTip(entity));
    EXPECT_EQ(tips.value(QStringLiteral("lab-switch")),
              QStringLiteral("<b>Name:&nbsp;</b><i>lab-switch</i><br/><b>Long Name:&nbsp;</b><i>lab-switch</i>"
                             "<br/><b>Available plugs:&nbsp;</b><i>4/8</i>"
                             "<br/><b>Mode:&nbsp;</b><i>Switch</i><br/><b>STP:&nbsp;</b><i>Disabled</i>"));
    EXPECT_EQ(tips.value(QStringLiteral("lab-pc1")),
              QStringLiteral("<b>Name:&nbsp;</b><i>lab-pc1</i><br/><b>Long Name:&nbsp;</b><i>lab-pc1</i>"
                             "<br/><b>Available plugs:&nbsp;</b><i>0/1</i>"
                             "<br/><b>Type:&nbsp;</b><i>kvm</i>"));
}

} // namespace
