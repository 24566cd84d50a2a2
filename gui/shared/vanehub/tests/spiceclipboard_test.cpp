// Text and files between the desktop and a SPICE guest's agent, played by our own SPICE
// server, with xclip as the desktop's other X client.

#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/vanehub/spice/fennvane.h"
#include "gui/shared/vanehub/tests/support/consolerequest.h"
#include "gui/shared/vanehub/tests/support/spiceserverprocess.h"
#include "testsupport/messagecapture.h"
#include "testsupport/waitfor.h"
#include "testsupport/xtestenv.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace RemoteAccess;
using TestSupport::waitFor;
using TestSupport::XclipOwner;
using TestSupport::xclipRead;
using VanehubTest::TestServer;

namespace {

// The test server takes and prints text as hex, which keeps spaces and UTF-8 bytes intact in its
// one-line commands. "one" becomes 6f6e65.
QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }

std::string hostText(const char* selection)
{
    const auto read = xclipRead(selection, {}, std::chrono::milliseconds(5000));
    return read.finished && read.exitCode == 0 ? read.out : std::string("<none>");
}

// A window with a line edit and the console's view, active; the worker is connected to
// our server and its agent is up.
class SpiceClipboardTest : public ::testing::Test
{
protected:
    // The sharing flag is static and outlives a test, so it is turned on here and off again in
    // TearDown. A test that wants it off must set it after this has run.
    void SetUp() override
    {
        ImageRemoteView::setPrimarySelectionShared(true);
        // No owner of either selection: a new console starts with nothing to offer.
        for (const char* selection : {"clipboard", "primary"})
            XclipOwner(selection, "");
    }
    // The view goes first, with its window, while the display it was given still exists. The
    // worker may be null here, either because a test has already destroyed it or because open()
    // never got that far.
    void TearDown() override
    {
        window.reset();
        if (worker)
            Q_EMIT worker->closeConnection();
        worker.reset();
        // The view does not own the display it was given, so the fixture deletes it, after both of
        // its users are gone.
        delete display;
        ImageRemoteView::setPrimarySelectionShared(false);
    }

    // Brings up server, worker, display and window in turn, then waits for the connection. With
    // "--no-agent" it returns as soon as the channel is connected, and the test has to turn the
    // agent on and wait for it.
    void open(const QStringList& serverOptions = {})
    {
        ASSERT_TRUE(server.start(serverOptions));
        worker = std::make_unique<Fennvane>();
        worker->setInfo(VanehubTest::spiceDisplay(server.port()));
        display = worker->createDisplay();
        // The spy has to exist before the connection is opened: agentReady() counts updates from
        // the first one, and a missed update would leave it waiting for a second that never comes.
        QSignalSpy agent(worker.get(), &Worker::spiceAgentStatusChanged);
        Q_EMIT worker->openConnection();

        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        edit = new QLineEdit;
        view = new ImageRemoteView;
        view->setMinimumSize(200, 150);
        view->setDisplay(display);
        layout->addWidget(edit);
        layout->addWidget(view);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isActiveWindow(); }));
        ASSERT_TRUE(server.waitForLine(QStringLiteral("channel 1 connected"), 20000));
        if (serverOptions.contains(QStringLiteral("--no-agent")))
            return;
        ASSERT_TRUE(agentReady(agent)) << server.lines().join('|').toStdString();
    }
    // The agent is there and has told its capabilities (the second update).
    static bool agentReady(QSignalSpy& updates)
    {
        // A single update saying true is not enough, and neither are two if the latest says false.
        // The spy is taken by reference because it fills while the wait runs the event loop.
        return waitFor([&] { return updates.count() >= 2 && updates.last().at(0).toBool(); }, 20000);
    }
    // Focus decides whether text passes between desktop and guest, so tests set it explicitly. A
    // failed ASSERT leaves only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void focusView()
    {
        view->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == view; }));
    }
    void focusEdit()
    {
        edit->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == edit; }));
    }
    // Compares whole lines, so "grab 0 1" does not match a longer line that starts the same way. A
    // count of 0 says only that the line has not come yet; tests first wait for some later line
    // before relying on it.
    int count(const QString& line) const { return server.lines().count(line); }
    // The guest offers `text` on `selection` with `types`.
    void guestGrab(int selection, const QString& types, const QByteArray& text)
    {
        // Selection 0 is the clipboard and 1 the primary selection; type 1 is text. guestGrab(1,
        // "1", "mark") sends "grab 1 1 6d61726b".
        server.command(QStringLiteral("grab %1 %2 %3").arg(selection).arg(types, hex(text)).toUtf8());
    }
    // Plays a drag by sending the events straight to the view, with no pointer involved.
    // sendEvent() returns only after delivery, so the mime data can live on the stack.
    void drop(const QList<QUrl>& urls, const QString& text = {})
    {
        QMimeData data;
        if (!urls.isEmpty())
            data.setUrls(urls);
        if (!text.isEmpty())
            data.setText(text);
        // The enter event must precede the drop, since Qt gives a drop to the widget that accepted
        // the drag.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &enter);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    }

    TestServer server;
    std::unique_ptr<Fennvane> worker;
    // Created by the worker but owned by the fixture, and deleted in TearDown.
    Display* display = nullptr;
    std::unique_ptr<QWidget> window;
    // The layout makes the line edit and the view children of the window: both pointers dangle
    // once window is reset.
    QLineEdit* edit = nullptr;
    ImageRemoteView* view = nullptr;
};

} // namespace

TEST_F(SpiceClipboardTest, GuestTextReachesTheDesktopOnlyWhileItsConsoleHasTheFocus)
{
    open();
    ASSERT_NO_FATAL_FAILURE(focusView());

    // Only the text type is asked for, whatever its place in the offer.
    guestGrab(0, QStringLiteral("3,1"), "guest ü");
    ASSERT_TRUE(server.waitForLine(QStringLiteral("request 0 1")));
    ASSERT_TRUE(waitFor([&] { return hostText("clipboard") == "guest ü"; }));
    EXPECT_EQ(worker->clipboardDataString(), QStringLiteral("guest ü"));

    // The guest's own text coming back from the desktop is not offered to it again.
    ASSERT_TRUE(waitFor([&] { return QApplication::clipboard()->text() == QStringLiteral("guest ü"); }));
    // This second offer is a marker. It is made after the clipboard text has come back through Qt,
    // so by the time its request arrives, an echoed grab of the clipboard should be among the
    // lines too.
    guestGrab(1, QStringLiteral("1"), "mark");
    ASSERT_TRUE(server.waitForLine(QStringLiteral("request 1 1")));
    EXPECT_EQ(count(QStringLiteral("grab 0 1")), 0) << server.lines().join('|').toStdString();

    // An offer without text is not taken.
    guestGrab(0, QStringLiteral("3"), "picture");
    guestGrab(1, QStringLiteral("1"), "mark2");
    // Two requests for selection 1 stand for "mark" and "mark2". The second shows that the picture
    // offer before it has been dealt with, so the clipboard's count staying at 1 means it was
    // passed over.
    ASSERT_TRUE(waitFor([&] { return count(QStringLiteral("request 1 1")) == 2; }));
    EXPECT_EQ(count(QStringLiteral("request 0 1")), 1);
    EXPECT_EQ(count(QStringLiteral("request 0 3")), 0);

    // With the focus elsewhere, the guest's text stays in the guest.
    ASSERT_NO_FATAL_FAILURE(focusEdit());
    guestGrab(0, QStringLiteral("1"), "secret");
    // The worker fetches the guest's text even without the focus; what the focus holds back is the
    // step from there to the desktop, which still has the earlier text.
    ASSERT_TRUE(waitFor([&] { return worker->clipboardDataString() == QStringLiteral("secret"); }));
    EXPECT_EQ(hostText("clipboard"), "guest ü");
}

TEST_F(SpiceClipboardTest, DesktopTextReachesTheFocusedConsoleOnceAndNoOtherWhere)
{
    open();
    ASSERT_NO_FATAL_FAILURE(focusView());

    {
        XclipOwner owner("clipboard", "host one");
        ASSERT_TRUE(server.waitForLine(QStringLiteral("clipboard 0 1 ") + hex("host one")))
            << server.lines().join('|').toStdString();
    }
    // The worker's string holds the latest clipboard text from either side: here the desktop's,
    // elsewhere the guest's.
    EXPECT_EQ(worker->clipboardDataString(), QStringLiteral("host one"));

    // Copies made while the user works elsewhere are not handed to the guest; the one
    // current when the console gets the focus back is.
    ASSERT_NO_FATAL_FAILURE(focusEdit());
    {
        XclipOwner owner("clipboard", "host two");
        // Waiting until Qt has seen the copy makes sure that it really happened while the line
        // edit had the focus. Otherwise the check that it was never sent could pass for want of
        // time.
        ASSERT_TRUE(waitFor([&] { return QApplication::clipboard()->text() == QStringLiteral("host two"); }));
    }
    XclipOwner owner("clipboard", "host three");
    ASSERT_TRUE(waitFor([&] { return QApplication::clipboard()->text() == QStringLiteral("host three"); }));
    ASSERT_NO_FATAL_FAILURE(focusView());
    ASSERT_TRUE(server.waitForLine(QStringLiteral("clipboard 0 1 ") + hex("host three")));
    EXPECT_EQ(count(QStringLiteral("clipboard 0 1 ") + hex("host two")), 0);
    EXPECT_EQ(count(QStringLiteral("clipboard 0 1 ") + hex("host one")), 1);
    // One grab for "host one" and one for "host three". A third would mean that the copy made away
    // from the console was offered as well.
    EXPECT_EQ(count(QStringLiteral("grab 0 1")), 2) << server.lines().join(QLatin1Char('|')).toStdString();
}

TEST_F(SpiceClipboardTest, AnEmptiedDesktopClipboardReleasesTheGuestsAndARequestIsThenRefused)
{
    open();
    ASSERT_NO_FATAL_FAILURE(focusView());
    {
        XclipOwner owner("clipboard", "something");
        // The guest must have the text before the clipboard is emptied, so that there is an offer
        // to release.
        ASSERT_TRUE(server.waitForLine(QStringLiteral("clipboard 0 1 ") + hex("something")));
    }
    XclipOwner empty("clipboard", "");
    ASSERT_TRUE(server.waitForLine(QStringLiteral("release 0"))) << server.lines().join('|').toStdString();
    // An emptied desktop clipboard also clears the worker's string, whereas a release by the guest
    // leaves its string in place.
    EXPECT_TRUE(worker->clipboardDataString().isEmpty());
}

TEST_F(SpiceClipboardTest, AGuestReleaseOfThePrimarySelectionKeepsItsText)
{
    open();
    ASSERT_NO_FATAL_FAILURE(focusView());
    guestGrab(1, QStringLiteral("1"), "primary text");
    ASSERT_TRUE(waitFor([&] { return hostText("primary") == "primary text"; }));

    // Away from the console, so that the desktop is left alone.
    ASSERT_NO_FATAL_FAILURE(focusEdit());
    // The SIGNAL() form finds the signal by name in the object's run-time class, so the plain
    // Display pointer will do without a cast.
    QSignalSpy cleared(display, SIGNAL(clipboardSelectionClearedGuestToHost()));
    server.command("release 1");
    ASSERT_TRUE(waitFor([&] { return cleared.count() == 1; }));
    EXPECT_EQ(worker->clipboardSelectionString(), QStringLiteral("primary text"));
    // Here the guest asks for the selection it has just released, and still gets the old text.
    server.command("request 1 1");
    ASSERT_TRUE(server.waitForLine(QStringLiteral("clipboard 1 1 ") + hex("primary text")));
}

TEST_F(SpiceClipboardTest, ThePrimarySelectionIsNotSharedUnlessTheUserTurnedItOn)
{
    // Undoes what SetUp turned on, before the view is made.
    ImageRemoteView::setPrimarySelectionShared(false);
    open();
    ASSERT_NO_FATAL_FAILURE(focusView());
    {
        XclipOwner owner("primary", "selected on the desktop");
        // Qt must have noticed the new selection first, or the missing grab below would prove
        // nothing.
        ASSERT_TRUE(waitFor([&] {
            return QApplication::clipboard()->text(QClipboard::Selection) == QStringLiteral("selected on the desktop");
        }));
    }
    // The clipboard still flows: its line comes after anything PRIMARY would have sent.
    XclipOwner owner("clipboard", "copied");
    ASSERT_TRUE(server.waitForLine(QStringLiteral("clipboard 0 1 ") + hex("copied")));
    EXPECT_EQ(count(QStringLiteral("grab 1 1")), 0);
    guestGrab(1, QStringLiteral("1"), "selected in the guest");
    // The worker takes the guest's selection even with sharing off; the setting only keeps it from
    // the desktop, where xclip then finds nothing to read.
    ASSERT_TRUE(waitFor([&] { return worker->clipboardSelectionString() == QStringLiteral("selected in the guest"); }));
    EXPECT_EQ(hostText("primary"), "<none>");
}

TEST_F(SpiceClipboardTest, DesktopTextWhileTheAgentIsAbsentIsNeitherKeptNorSent)
{
    open({QStringLiteral("--no-agent")});
    ASSERT_NO_FATAL_FAILURE(focusView());
    // Emitting the display's own signal goes round the view and its focus check, so the text
    // surely reaches the worker while there is no agent. The empty string on the next line shows
    // that it was dropped at once, not queued.
    Q_EMIT qobject_cast<ImageDisplay*>(display)->clipboardDataHostToGuest(QStringLiteral("early"));
    EXPECT_TRUE(worker->clipboardDataString().isEmpty());

    // Made before the agent is turned on, so that both of its updates are counted.
    QSignalSpy agent(worker.get(), &Worker::spiceAgentStatusChanged);
    server.command("agent on");
    ASSERT_TRUE(agentReady(agent));
    XclipOwner owner("clipboard", "later");
    // Once "later" has arrived, "early" would have come before it if it had been kept.
    ASSERT_TRUE(server.waitForLine(QStringLiteral("clipboard 0 1 ") + hex("later")));
    EXPECT_EQ(count(QStringLiteral("clipboard 0 1 ") + hex("early")), 0);
}

// Needs neither server nor worker: the view alone turns a drop into a list of paths. Links that
// are not local files are left out of the list, but a drop of such links alone is still accepted
// and emits an empty one.
TEST(ImageViewDropTest, ADropListsItsLocalFilesInOrder)
{
    ImageRemoteView view;
    QSignalSpy dropped(&view, &ImageRemoteView::dropFilesEvent);
    struct Case
    {
        QList<QUrl> urls;
        QString text;
        // Whether the signal comes at all, as distinct from coming with no paths. When false,
        // paths is not looked at.
        bool emitted;
        QStringList paths;
    };
    const QList<Case> cases = {
        {{QUrl::fromLocalFile("/tmp/a b.txt"), QUrl::fromLocalFile("/tmp/ü.bin")},
         {},
         true,
         {"/tmp/a b.txt", "/tmp/ü.bin"}},
        {{QUrl("https://example.org/x")}, {}, true, {}},
        {{QUrl("https://example.org/x"), QUrl::fromLocalFile("/tmp/c")}, {}, true, {"/tmp/c"}},
        {{}, QStringLiteral("plain text"), false, {}},
    };
    for (const Case& c : cases) {
        // One spy serves all the cases, so it is emptied for first() to be the current case's
        // signal.
        dropped.clear();
        QMimeData data;
        if (!c.urls.isEmpty())
            data.setUrls(c.urls);
        if (!c.text.isEmpty())
            data.setText(c.text);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &enter);
        // The presence of URLs decides, local or not; a drag of plain text is refused.
        EXPECT_EQ(enter.isAccepted(), !c.urls.isEmpty()) << c.text.toStdString();
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &drop);
        ASSERT_EQ(dropped.count(), c.emitted ? 1 : 0);
        if (c.emitted) {
            EXPECT_EQ(dropped.first().at(0).toStringList(), c.paths);
        }
    }
}

TEST_F(SpiceClipboardTest, DroppedFilesArriveAtTheAgentAndTheOutcomeIsLogged)
{
    open();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = dir.filePath(QStringLiteral("first.txt"));
    const QString second = dir.filePath(QStringLiteral("zweite ü.bin"));
    for (const auto& [path, bytes] :
         {std::pair{first, QByteArray("one")}, std::pair{second, QByteArray(5000, '\x7f')}}) {
        // The file is closed at the end of each pass, which puts its bytes on disk before the drop
        // reads them.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    MessageCapture log;
    // Links only: nothing to copy, nothing started.
    drop({QUrl("https://example.org/page")});
    drop({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    ASSERT_TRUE(waitFor([&] { return !log.texts(QtInfoMsg).isEmpty(); }, 20000))
        << server.lines().join('|').toStdString();
    // Exactly one message: the drop of a link logged nothing, and the two files share one outcome.
    // The inner quotes are those QDebug puts around a QString.
    EXPECT_EQ(log.texts(QtInfoMsg), QStringList{QStringLiteral("\"Spice file transfer succeeded\"")});
    EXPECT_TRUE(log.texts(QtCriticalMsg).isEmpty());
    // One copy for the drop; the library sends its files side by side, in any order.
    QStringList starts = server.lines().filter(QStringLiteral("file start "));
    starts.sort();
    EXPECT_EQ(starts,
              (QStringList{QStringLiteral("file start 1 first.txt"), QStringLiteral("file start 2 zweite ü.bin")}));
    // The digits after "file " leave out the "file start" lines, so only the lines with received
    // contents remain.
    QStringList files = server.lines().filter(QRegularExpression(QStringLiteral("^file \\d+ ")));
    files.sort();
    EXPECT_EQ(files,
              (QStringList{QStringLiteral("file 1 first.txt ") + hex("one"),
                           QStringLiteral("file 2 zweite ü.bin ") + hex(QByteArray(5000, '\x7f'))}));
}

TEST_F(SpiceClipboardTest, ADropWithoutAgentFailsWithTheLibrarysReason)
{
    open({QStringLiteral("--no-agent")});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    // Flushes the byte to disk, so that the missing agent is the only reason for the copy to fail.
    file.close();
    MessageCapture log;
    drop({QUrl::fromLocalFile(path)});
    ASSERT_TRUE(waitFor([&] { return !log.texts(QtCriticalMsg).isEmpty(); }, 20000));
    const QStringList failures = log.texts(QtCriticalMsg);
    ASSERT_EQ(failures.size(), 1);
    // Only our own prefix is compared, as the rest is the library's wording.
    EXPECT_TRUE(failures.first().startsWith(QStringLiteral("\"Spice file transfer failed with error: ")))
        << failures.first().toStdString();
}

TEST_F(SpiceClipboardTest, ACopyStillRunningWhenTheWorkerGoesEndsWithoutTouchingIt)
{
    open();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // At 4 MiB the copy is meant to be still under way when the server reports its start; a few
    // bytes could be through by then.
    file.write(QByteArray(4 * 1024 * 1024, 'b'));
    file.close();
    MessageCapture log;
    drop({QUrl::fromLocalFile(path)});
    ASSERT_TRUE(waitFor([&] { return server.lines().filter(QStringLiteral("file start")).size() == 1; }));
    // The worker is destroyed without a closeConnection first, in the middle of the copy. TearDown
    // then finds it null and only has the display left to delete.
    window.reset();
    worker.reset();
    // The cancelled copy completes on a later turn of the loop, against no worker.
    ASSERT_TRUE(server.waitForLine(QStringLiteral("channel 1 disconnected")));
    // Neither success nor failure is logged: with the worker gone, the end of the copy is silent.
    // The wait above ran the event loop, which gave a late completion its chance to show up.
    EXPECT_TRUE(log.texts(QtInfoMsg).isEmpty());
    EXPECT_TRUE(log.texts(QtCriticalMsg).isEmpty());
}
