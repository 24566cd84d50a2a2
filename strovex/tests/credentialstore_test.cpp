// The desktop credential store where no secret service runs: nothing is remembered, and the
// user is told so once, in plain words.
#include "strovex/client/credentialstore.h"
#include "testsupport/messagecapture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(KeychainCredentialStore, WithoutASecretServiceSaysOncePasswordsAreNotRemembered)
{
    // A session bus that does not exist: no secret service answers.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", qPrintable(QStringLiteral("unix:path=%1/none").arg(dir.path())), 1),
              0);
    MessageCapture capture;
    Strovex::KeychainCredentialStore store;
    for (int i = 0; i < 2; ++i) {
        store.write(QStringLiteral("master:4063"), QStringLiteral("alice"), QStringLiteral("Alice-Pw-1"));
        EXPECT_TRUE(store.read(QStringLiteral("master:4063"), QStringLiteral("alice")).isEmpty());
        store.remove(QStringLiteral("master:4063"), QStringLiteral("alice"));
    }
    const QList<CapturedMessage> logged = capture.messages();
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0].type, QtWarningMsg);
    EXPECT_EQ(logged[0].text,
              QStringLiteral("No credential store is available on this desktop: passwords will not be remembered."));
}

} // namespace
