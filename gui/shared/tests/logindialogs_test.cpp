// The login dialog's server parsing and empty history, the loading dialog's numbered
// lines and Abort, and the about dialog.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/aboutdialog/aboutdialog.h"
#include "gui/shared/widgets/connectiondialog/connectiondialog.h"
#include "gui/shared/widgets/connectiondialog/infodialog.h"
#include "strovex/client/credentialstore.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

#include <gtest/gtest.h>

using namespace Qsv;

// The rows pin how the text is split at colons: empty parts are skipped, the first part left is
// the host, and a port is read when exactly two parts stand. So ":8443" gives the host "8443" with
// port 4063, "a:b:c" gives "a" with 4063 and no warning, and ":::" leaves no part, so set is
// false.
TEST(ConnectionDialogTest, ServerTextTable)
{
    struct Case
    {
        // The port is 4063 in the rows where none is given, where it is rejected and where no host
        // is set, so a caller has a usable number in all of these.
        QString text;
        bool set;
        QString host;
        int port;
        QString rejected; // null: no warning
    };
    // The port's limits are tested from both sides: 1 and 65535 are taken, while 0 and 65536 fall
    // back to 4063 and come back in rejectedPort as they were typed.
    const QList<Case> cases = {
        {QStringLiteral("host"), true, QStringLiteral("host"), 4063, QString()},
        {QStringLiteral("host:8443"), true, QStringLiteral("host"), 8443, QString()},
        {QStringLiteral("host:65535"), true, QStringLiteral("host"), 65535, QString()},
        {QStringLiteral("host:1"), true, QStringLiteral("host"), 1, QString()},
        {QStringLiteral("host:0"), true, QStringLiteral("host"), 4063, QStringLiteral("0")},
        {QStringLiteral("host:65536"), true, QStringLiteral("host"), 4063, QStringLiteral("65536")},
        {QStringLiteral("host:abc"), true, QStringLiteral("host"), 4063, QStringLiteral("abc")},
        {QStringLiteral("host:"), true, QStringLiteral("host"), 4063, QString()},
        {QStringLiteral(":8443"), true, QStringLiteral("8443"), 4063, QString()},
        {QStringLiteral("a:b:c"), true, QStringLiteral("a"), 4063, QString()},
        {QString(), false, QString(), 4063, QString()},
        {QStringLiteral(":::"), false, QString(), 4063, QString()},
    };
    for (const Case& c : cases) {
        const auto endpoint = ConnectionDialog::parseServer(c.text);
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(endpoint.set, c.set);
        EXPECT_EQ(endpoint.host, c.host);
        EXPECT_EQ(endpoint.port, c.port);
        // QString's == treats a null and an empty string as equal, so the next check alone would
        // let "host:" report an empty rejected port in place of none.
        EXPECT_EQ(endpoint.rejectedPort.isNull(), c.rejected.isNull());
        EXPECT_EQ(endpoint.rejectedPort, c.rejected);
    }
}

TEST(ConnectionDialogTest, EmptyHistoryLeavesEverythingEmpty)
{
    // The saved servers come from QSettings and not from the credential store, so this holds only
    // while the settings carry no connection history. A test that writes one has to remove it
    // again.
    ConnectionDialog dialog(nullptr, std::make_shared<Strovex::MemoryCredentialStore>());
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("serverList"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count(), 0);
    EXPECT_TRUE(dialog.findChild<QLineEdit*>(QStringLiteral("serverEdit"))->text().isEmpty());
    EXPECT_TRUE(dialog.findChild<QComboBox*>(QStringLiteral("userNameEdit"))->currentText().isEmpty());
    EXPECT_TRUE(dialog.findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->text().isEmpty());
    EXPECT_FALSE(dialog.findChild<QPushButton*>(QStringLiteral("deleteButton"))->isEnabled());
    // Connect is enabled even with empty fields, because they are judged when it is clicked and
    // the refusal is then shown in the dialog.
    EXPECT_TRUE(dialog.findChild<QPushButton*>(QStringLiteral("connectButton"))->isEnabled());
    EXPECT_TRUE(dialog.sessionHelper().isNull());
}

// Connect with a field it cannot use says so above the buttons and tries nothing: no
// server stands in for an empty one (never 127.0.0.1:4063), nor a port for one that is none,
// and an empty user name is said too; the line goes once the fields change.
TEST(ConnectionDialogTest, FieldsItCannotUseAreSaidAndNothingIsTried)
{
    const QString noServer = QStringLiteral("Type the server's address first: its name or IP address, and "
                                            "\u201c:port\u201d when it is not 4063.");
    const QString noUser = QStringLiteral("Type your user name first.");
    // The second row shows that spaces alone count as no server, and that two complaints are
    // joined by a line break with the server's first. In the last row the server is usable, so the
    // user name alone is asked for.
    const struct
    {
        const char* server;
        const char* user;
        QString said;
    } cases[] = {
        {"", "admin", noServer},
        {"   ", "", noServer + QLatin1Char('\n') + noUser},
        {"host:0", "admin",
         QStringLiteral("\u201c0\u201d is not a port: give one from 1 to 65535 after the colon, or "
                        "none for 4063.")},
        {"host:4063", "", noUser},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        // A new dialog for each row starts with no refusal shown and a spy at zero, so one row's
        // result cannot pass for the next one's.
        ConnectionDialog dialog(nullptr, std::make_shared<Strovex::MemoryCredentialStore>());
        QSignalSpy tried(&dialog, &ConnectionDialog::connecting);
        // A child widget's isVisible() is true only when its window is shown too, so without this
        // the check on the refusal label would fail whatever the dialog did.
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        auto* server = dialog.findChild<QLineEdit*>(QStringLiteral("serverEdit"));
        auto* user = dialog.findChild<QComboBox*>(QStringLiteral("userNameEdit"));
        auto* connect = dialog.findChild<QPushButton*>(QStringLiteral("connectButton"));
        auto* said = dialog.findChild<QLabel*>(QStringLiteral("labelRefusal"));
        ASSERT_TRUE(server && user && connect && said);
        server->setText(QString::fromLatin1(c.server));
        user->setEditText(QString::fromLatin1(c.user));
        // With a password filled in, an empty one cannot be the reason that no login is tried.
        dialog.findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText(QStringLiteral("secret"));
        QTest::mouseClick(connect, Qt::LeftButton);
        EXPECT_EQ(tried.count(), 0) << "a login was tried";
        EXPECT_TRUE(said->isVisible());
        EXPECT_EQ(Qsv::Test::shownText(said), c.said);
        EXPECT_TRUE(connect->isEnabled());
        Qsv::Test::saveScreenshot(&dialog, QStringLiteral("login-refused-fields"));
        // Only the server changes here. In the last row the user name is still empty, so the line
        // goes because a field was edited, not because all the fields have become usable.
        server->setText(QStringLiteral("host"));
        EXPECT_FALSE(said->isVisible()) << "the line stays once the fields changed";
    }
}

// A proposed server with a five-digit port shows whole, from its start.
TEST(ConnectionDialogTest, AProposedServerShowsWhole)
{
    ConnectionDialog dialog(nullptr, std::make_shared<Strovex::MemoryCredentialStore>());
    // This text has 15 characters. The width check below uses the longest IPv4 address with a
    // five-digit port, 21 characters, so the field has to have room for more than this one server.
    const QString server = QStringLiteral("127.0.0.1:24162");
    dialog.proposeServer(server);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("serverEdit"));
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->text(), server);
    // QLineEdit puts the cursor at the end after setText() and scrolls to keep it in view, which
    // would cut off the start of a text too long for the field. The cursor must therefore be moved
    // back to 0.
    EXPECT_EQ(edit->cursorPosition(), 0) << "shown from its start";
    // The frame and the field's inner margins around the text.
    EXPECT_LE(edit->fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255:65535")) + 12, edit->width())
        << "room for any address and port";
    Qsv::Test::saveScreenshot(&dialog, QStringLiteral("login-five-digit-port"));
}

// A server named for this run is shown, not the history's last one: a remembered one with
// its user, another one with no user.
TEST(ConnectionDialogTest, AProposedServerComesBeforeTheHistorysLast)
{
    {
        // The block ends this QSettings before a dialog is made, and its destructor writes out
        // what is pending. The value lies under the group "ConnectionHistory", so removing that
        // group later takes all of it away.
        QSettings settings;
        settings.beginGroup(QStringLiteral("ConnectionHistory"));
        Strovex::ConnectionHistory history;
        // The two entries differ in their number, 20 against 10. With nothing proposed, the first
        // case below expects the dialog to pick the one with 20.
        history[QStringLiteral("10.9.9.9:4180")][QStringLiteral("alice")] = Strovex::ConnectionInfo{QString(), 20};
        history[QStringLiteral("127.0.0.1:14077")][QStringLiteral("bob")] = Strovex::ConnectionInfo{QString(), 10};
        settings.setValue(QStringLiteral("connectionHistory"), QVariant::fromValue(history));
    }
    // A shared_ptr calls its deleter even for a null pointer, which unique_ptr does not, so this
    // runs the cleanup when the test ends, also when an ASSERT returns early. Without it the
    // seeded servers would stay in the settings and break the test that expects an empty history.
    const std::shared_ptr<void> forget(nullptr, [](void*) {
        QSettings settings;
        settings.remove(QStringLiteral("ConnectionHistory"));
    });
    // An empty proposal falls back to the history. A proposed server found in the history brings
    // its own user and list row; one that is not found leaves the user empty and no row current,
    // so alice is not offered for a server she was not saved with.
    const struct
    {
        QString proposed;
        QString server;
        QString user;
        QString listed; // the list's current row
    } cases[] = {
        {QString(), QStringLiteral("10.9.9.9:4180"), QStringLiteral("alice"), QStringLiteral("10.9.9.9:4180")},
        {QStringLiteral("127.0.0.1:14077"), QStringLiteral("127.0.0.1:14077"), QStringLiteral("bob"),
         QStringLiteral("127.0.0.1:14077")},
        {QStringLiteral("127.0.0.1:24162"), QStringLiteral("127.0.0.1:24162"), QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proposed.toStdString());
        ConnectionDialog dialog(nullptr, std::make_shared<Strovex::MemoryCredentialStore>());
        dialog.proposeServer(c.proposed);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("serverEdit"))->text(), c.server);
        EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("userNameEdit"))->currentText(), c.user);
        const QListWidgetItem* current = dialog.findChild<QListWidget*>(QStringLiteral("serverList"))->currentItem();
        // currentItem() is null when no row is current, and an empty string then stands for it, as
        // in the third case.
        EXPECT_EQ(current ? current->text() : QString(), c.listed);
    }
}

TEST(InfoDialogTest, NumberedLinesTable)
{
    struct Step
    {
        enum Kind { Text, Line } kind;
        QString text;
        // Read for Line steps only; the Text steps leave it at 0.
        int n;
        QString shown;
    };
    const QList<Step> steps = {
        {Step::Line, QStringLiteral("t"), 3, QStringLiteral("\n\n\nt")},
        {Step::Text, QStringLiteral("Main"), 0, QStringLiteral("Main")},
        {Step::Line, QStringLiteral("one"), 1, QStringLiteral("Main\none")},
        {Step::Line, QStringLiteral("two"), 2, QStringLiteral("Main\none\ntwo")},
        {Step::Line, QStringLiteral("three"), 3, QStringLiteral("Main\none\ntwo\nthree")},
        {Step::Text, QStringLiteral("Other"), 0, QStringLiteral("Other")},
        {Step::Line, QStringLiteral("2b"), 2, QStringLiteral("Other\none\n2b")},
        {Step::Line, QStringLiteral("1b"), 1, QStringLiteral("Other\n1b")},
        // Server text is shown as it stands, never as markup.
        {Step::Line, QStringLiteral("<b>Small lab</b>"), 1, QStringLiteral("Other\n<b>Small lab</b>")},
    };
    // One dialog goes through all the steps, so each expected text depends on the steps before it
    // and the rows cannot be reordered or run alone.
    InfoDialog dialog(nullptr);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text.toStdString());
        if (step.kind == Step::Text) {
            dialog.setText(step.text);
        } else {
            dialog.setInformativeText(step.text, step.n);
        }
        EXPECT_EQ(dialog.shownText(), step.shown);
    }
}

// A loading reports a line per item: thousands of lines in a burst are laid out a few
// times, not once each, and the last one is shown once the burst is over.
TEST(InfoDialogTest, BurstOfLinesShownTogetherThenTheLast)
{
    InfoDialog dialog(nullptr);
    auto* text = dialog.findChild<QTextEdit*>(QStringLiteral("main_text"));
    ASSERT_TRUE(text);
    dialog.setText(QStringLiteral("Loading"));
    // The spy starts after the heading is set, and from here each textChanged counts as one layout
    // of the text.
    QSignalSpy laidOut(text, &QTextEdit::textChanged);
    constexpr int items = 5000;
    for (int remaining = items; remaining > 0; --remaining) {
        dialog.setInformativeText(QStringLiteral("Remaining %1").arg(remaining), 2);
    }
    EXPECT_LE(laidOut.count(), 2);
    const QString last = QStringLiteral("Loading\n\nRemaining 1");
    // shownText() already gives the newest text here, though the text edit may still lag behind.
    // That is why the edit's own text is waited for separately below.
    EXPECT_EQ(dialog.shownText(), last);
    QElapsedTimer waited;
    waited.start();
    // qWait() runs the event loop, which the burst above does not return to, so an update put off
    // until later gets its chance here.
    while (text->toPlainText() != last && waited.elapsed() < 10000) {
        QTest::qWait(10);
    }
    ASSERT_EQ(text->toPlainText(), last) << "the last line was not shown within 10 s";
    // At most two layouts during the burst and one more for the last line.
    EXPECT_LE(laidOut.count(), 3);
}

TEST(InfoDialogTest, AbortHidesAndEmitsOnceEscapeOnlyHides)
{
    InfoDialog dialog(nullptr);
    QSignalSpy aborted(&dialog, &InfoDialog::connectionAborted);
    dialog.show();
    // On a real display the window has to be exposed; elsewhere the test goes on without it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog) || !Qsv::Test::onRealDisplay());
    QPushButton* abort = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Abort);
    ASSERT_TRUE(abort);
    QTest::mouseClick(abort, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(aborted.count(), 1);

    // The same dialog is shown again after an abort, and the spy is not cleared, so a count still
    // at 1 means that Escape hid the dialog without the signal.
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(aborted.count(), 1);
}

TEST(AboutDialogTest, HeadingNamesProgramAndVersion)
{
    // The version belongs to the whole application, so the old value is kept to be put back at the
    // end.
    const QString version = QCoreApplication::applicationVersion();
    // The description is HTML, so a version with angle brackets shows whether it is escaped:
    // unescaped, "<rev>" would be taken for a tag and vanish from the heading.
    QCoreApplication::setApplicationVersion(QStringLiteral("4.6.3 <rev>"));
    AboutDialog dialog(nullptr);
    const QString text = dialog.descriptionText();
    const QString name = QCoreApplication::applicationName();
    EXPECT_TRUE(text.startsWith(QStringLiteral("<h3>%1 4.6.3 &lt;rev&gt;</h3><p>%1 ").arg(name))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Third party licenses")));
    const QLabel* logo = dialog.findChild<QLabel*>(QStringLiteral("logo"));
    ASSERT_TRUE(logo);
    ASSERT_FALSE(logo->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(logo->pixmap(Qt::ReturnByValue).height(), 50);
    QCoreApplication::setApplicationVersion(version);
}
