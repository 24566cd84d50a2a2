#include "strovex/runtime/utils.h"
#include "strovex/slice/node.h" // declares VersionInfo

#include <gtest/gtest.h>

TEST(VersionInfo, FrameworkRecordIsFixedAndShared)
{
    const Strovex::VersionInfo* record = Strovex::versionInfo();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->version, QStringLiteral("3.4.0"));
    EXPECT_TRUE(record->versionDescription.isEmpty());
    EXPECT_EQ(record->revision, QStringLiteral("1dcf3e073c"));
    EXPECT_EQ(Strovex::versionInfo(), record);
}
