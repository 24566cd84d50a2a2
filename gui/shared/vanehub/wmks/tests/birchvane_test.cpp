// The WMKS worker: its viewer page address, the socket address our page builds from it,
// a console showing the test endpoint's picture and sending it keys, certificate pinning
// and the web view's ownership. Runs on Xvfb against our TLS WebSocket endpoint.

#include "gui/shared/vanehub/wmks/birchvane.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/vanehub/tests/support/consolerequest.h"
#include "gui/shared/vanehub/tests/support/testworker.h"
#include "gui/shared/vanehub/wmks/certificatepins.h"
#include "gui/shared/vanehub/wmks/tests/support/wmksendpoint.h"
#include "testsupport/messagecapture.h"
#include "testsupport/waitfor.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

using namespace RemoteAccess;
using TestSupport::waitFor;
using WmksTest::WmksEndpoint;

namespace {

// WebEngine shares GL contexts, which must be asked for before the application object
// exists; as root, Chromium runs only without its sandbox.
const bool webEngineReady = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
}();

RemoteDisplayInfo wmksDisplay(const QString& host, const QString& ticket,
                              const QString& keymap = QStringLiteral("en-US"))
{
    RemoteDisplayInfo info;
    info.host = host;
    info.port = 5902; // the page always uses 443
    info.type = RemoteDisplayType::Wmks;
    info.password = ticket;
    info.keymap = keymap;
    return info;
}

// The value of a script in the page; invalid when it gives none within the bound.
QVariant evaluate(QWebEnginePage* page, const QString& script)
{
    auto result = std::make_shared<std::pair<bool, QVariant>>();
    page->runJavaScript(script, [result](const QVariant& value) { *result = {true, value}; });
    EXPECT_TRUE(waitFor([&] { return result->first; }, 10000))
        << "the page never answered the script " << script.toStdString();
    return result->second;
}

QColor canvasPixel(QWebEnginePage* page, int x, int y)
{
    const QVariantList rgb = evaluate(page,
                                      QStringLiteral("Array.from(document.getElementById('mainCanvas').getContext('2d')"
                                                     ".getImageData(%1, %2, 1, 1).data)")
                                          .arg(x)
                                          .arg(y))
                                 .toList();
    return rgb.size() == 4 ? QColor(rgb[0].toInt(), rgb[1].toInt(), rgb[2].toInt()) : QColor();
}

bool showsTestPattern(QWebEnginePage* page)
{
    return canvasPixel(page, 10, 10) == QColor(Qt::red) && canvasPixel(page, 310, 10) == QColor(Qt::green)
        && canvasPixel(page, 10, 190) == QColor(Qt::blue) && canvasPixel(page, 310, 190) == QColor(Qt::white);
}

// WebMKS endpoints listen on port 443, which a page cannot change: each test process takes
// loopback addresses of its own so that suites run side by side never share an endpoint.
QString loopback(int last)
{
    static const int block = int(::getpid() % 62000);
    return QStringLiteral("127.%1.%2.%3").arg(1 + block / 250).arg(block % 250).arg(last);
}

struct Identities
{
    QTemporaryDir dir;
    WmksTest::TlsIdentity first;
    WmksTest::TlsIdentity second;
};

const Identities& identities()
{
    static Identities* made = [] {
        auto* ids = new Identities;
        QString error;
        if (!WmksTest::makeSelfSigned(ids->dir.path(), QStringLiteral("first"), loopback(42), &ids->first, &error)
            || !WmksTest::makeSelfSigned(ids->dir.path(), QStringLiteral("second"), loopback(42), &ids->second, &error))
            qFatal("%s", qPrintable(error));
        return ids;
    }();
    return *made;
}

QByteArray digestOf(const WmksTest::TlsIdentity& identity)
{
    return identity.certificate.digest(QCryptographicHash::Sha256);
}

} // namespace

// How a console record's values travel: percent-encoded into the page address, and
// decoded by the page into the socket address (port 443 whatever the record says).
struct AddressRow
{
    const char* name;
    QString host, ticket, keymap;
    QString query;
    QString socket;
};

const QList<AddressRow>& addressRows()
{
    static const QList<AddressRow> rows = {
        {"plain host", QStringLiteral("esx-01.lab_2~x"), QStringLiteral("t"), QStringLiteral("fr"),
         QStringLiteral("?url=esx-01.lab_2~x&ticket=t&keymap=fr"), QStringLiteral("wss://esx-01.lab_2~x:443/ticket/t")},
        {"IPv6 host", QStringLiteral("fe80::1"), QStringLiteral("t"), QStringLiteral("fr"),
         QStringLiteral("?url=fe80%3A%3A1&ticket=t&keymap=fr"), QStringLiteral("wss://[fe80::1]:443/ticket/t")},
        {"slash and plus", QStringLiteral("127.0.0.9"), QStringLiteral("a/b+c"), QStringLiteral("fr"),
         QStringLiteral("?url=127.0.0.9&ticket=a%2Fb%2Bc&keymap=fr"),
         QStringLiteral("wss://127.0.0.9:443/ticket/a/b+c")},
        {"percent and place markers", QStringLiteral("127.0.0.9"), QStringLiteral("%"), QStringLiteral("%2%3"),
         QStringLiteral("?url=127.0.0.9&ticket=%25&keymap=%252%253"), QStringLiteral("wss://127.0.0.9:443/ticket/%")},
        {"non-ASCII", QStringLiteral("127.0.0.9"), QStringLiteral("é"), QStringLiteral("é"),
         QStringLiteral("?url=127.0.0.9&ticket=%C3%A9&keymap=%C3%A9"), QStringLiteral("wss://127.0.0.9:443/ticket/é")},
        {"empty keymap", QStringLiteral("127.0.0.9"), QStringLiteral("t"), QString(),
         QStringLiteral("?url=127.0.0.9&ticket=t&keymap="), QStringLiteral("wss://127.0.0.9:443/ticket/t")},
    };
    return rows;
}

TEST(WmksViewerAddress, EachValueIsPercentEncodedIntoThePageAddress)
{
    for (const AddressRow& row : addressRows()) {
        const QUrl url = Birchvane::viewerUrl(wmksDisplay(row.host, row.ticket, row.keymap));
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), QStringLiteral("qrc:///static/viewer.html") + row.query)
            << row.name;
    }
}

TEST(WmksViewerPage, BuildsTheSocketAddressOnPort443WithBracketedIPv6Hosts)
{
    for (const AddressRow& row : addressRows()) {
        Birchvane worker;
        worker.setInfo(wmksDisplay(row.host, row.ticket, row.keymap));
        Q_EMIT worker.openConnection();
        QWebEnginePage* page = worker.webView()->page();
        ASSERT_TRUE(waitFor([&] {
            return !evaluate(page, QStringLiteral("window.wmks && wmks.address")).toString().isEmpty();
        })) << row.name;
        EXPECT_EQ(evaluate(page, QStringLiteral("wmks.address")).toString(), row.socket) << row.name;
        EXPECT_EQ(evaluate(page, QStringLiteral("wmks.options.keyboardLayoutId")).toString(), row.keymap) << row.name;
        EXPECT_EQ(evaluate(page, QStringLiteral("wmks.options.rescale")), QVariant(false)) << row.name;
    }
}

TEST(WmksWorker, IsRegisteredForType2AndNeedsOpenGl)
{
    EXPECT_EQ(Birchvane::type(), RemoteDisplayType::Wmks);
    // No main window here, hence no GL context: a worker that needs one is refused.
    EXPECT_FALSE(RemoteManagerTest::canHandle(RemoteDisplayType::Wmks));
    std::unique_ptr<Worker> worker(
        RemoteManagerTest::createWorker(wmksDisplay(QStringLiteral("h"), QStringLiteral("t"))));
    ASSERT_TRUE(worker);
    EXPECT_TRUE(qobject_cast<Birchvane*>(worker.get()));
    EXPECT_EQ(worker->parent(), nullptr);
    EXPECT_EQ(worker->usbManager(), nullptr);
    EXPECT_FALSE(worker->canRedirectUsb());
}

TEST(WmksWorker, EndsOnEveryCloseAndDeletesItsWebViewOnlyOnce)
{
    // Close before any opening: one end, the web view gone; a second close ends again.
    {
        Birchvane worker;
        QSignalSpy ended(&worker, &Worker::connectionEnded);
        QPointer<QWebEngineView> view = worker.webView();
        Q_EMIT worker.closeConnection();
        EXPECT_EQ(ended.size(), 1);
        EXPECT_TRUE(view.isNull());
        Q_EMIT worker.closeConnection();
        EXPECT_EQ(ended.size(), 2);
    }
    // The console's view destroyed first: the web view goes with it, and the close
    // deletes nothing more.
    {
        Birchvane worker;
        worker.setInfo(wmksDisplay(QStringLiteral("127.0.0.9"), QStringLiteral("t")));
        Q_EMIT worker.openConnection();
        std::unique_ptr<Display> display(worker.createDisplay());
        auto* widgetDisplay = qobject_cast<WidgetDisplay*>(display.get());
        ASSERT_TRUE(widgetDisplay);
        EXPECT_EQ(widgetDisplay->widget(), worker.webView());
        const QImage shot = display->getScreenShot();
        EXPECT_EQ(shot.size(), QSize(200, 200));
        EXPECT_EQ(shot.pixelColor(100, 100), QColor(Qt::black));
        // Opening shows no window of its own, let alone a modal one.
        EXPECT_FALSE(worker.webView()->isVisible());
        EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
        auto* view = new WidgetRemoteView;
        view->setDisplay(display.get());
        EXPECT_TRUE(view->isAncestorOf(worker.webView()));
        delete view;
        EXPECT_EQ(worker.webView(), nullptr);
        QSignalSpy ended(&worker, &Worker::connectionEnded);
        Q_EMIT worker.closeConnection();
        EXPECT_EQ(ended.size(), 1);
    }
    // A worker destroyed without a close still frees its web view.
    QPointer<QWebEngineView> left;
    {
        Birchvane worker;
        left = worker.webView();
    }
    EXPECT_TRUE(left.isNull());
}

TEST(WmksConsole, ShowsTheEndpointsPictureAndSendsItTheKeysTyped)
{
    const QString ticket = QStringLiteral("s3cr3t/t+k");
    WmksEndpoint endpoint;
    QString error;
    ASSERT_TRUE(endpoint.listen(QHostAddress(loopback(41)), identities().first, &error)) << error.toStdString();
    CertificatePins::pin(loopback(41), digestOf(identities().first));
    MessageCapture log;
    StderrCapture engineLog;

    // The whole road: the manager opens the console and makes its view. The table
    // refuses GL-bound workers without a main window, so the test registers it without.
    RemoteManagerTest::registerWorker(RemoteDisplayType::Wmks, {Birchvane::staticMetaObject, false});
    VanehubTest::SessionHost host;
    RemoteManager::create(&host);
    RemoteManager* manager = RemoteManager::instance();
    QSignalSpy ended(manager, &RemoteManager::connectionEnded);
    QSignalSpy errors(manager, &RemoteManager::connectionError);
    QWidget window;
    const qint64 id = (qint64(1) << 33) + 7;
    QObject::connect(manager, &RemoteManager::connectionOpened, &window,
                     [&](qint64 opened) { VanehubTest::showInPage(&window, manager->createRemoteView(opened)); });
    manager->newConnection(VanehubTest::answeredRequest(id, wmksDisplay(loopback(41), ticket)),
                           {3, QStringLiteral("Small lab")});
    ASSERT_TRUE(waitFor([&] { return manager->getRemoteView(id) != nullptr; }));
    auto* view = qobject_cast<WidgetRemoteView*>(manager->getRemoteView(id));
    ASSERT_TRUE(view);
    auto* webView = qobject_cast<QWebEngineView*>(view->widget());
    ASSERT_TRUE(webView);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The ticket reaches the endpoint's path as it was, slash and plus included.
    ASSERT_TRUE(waitFor([&] { return !endpoint.paths().isEmpty(); }, 30000));
    EXPECT_EQ(endpoint.paths(), QStringList{QStringLiteral("/ticket/s3cr3t/t+k")});
    ASSERT_TRUE(waitFor([&] { return showsTestPattern(webView->page()); }, 15000));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&window, QStringLiteral("wmks_console")).isEmpty());
    // What the user sees: the picture centred, 1:1, in the web view.
    EXPECT_TRUE(waitFor(
        [&] {
            const QImage seen = webView->grab().toImage();
            const QPoint centre = seen.rect().center();
            return seen.pixelColor(centre + QPoint(-80, -50)) == QColor(Qt::red)
                && seen.pixelColor(centre + QPoint(80, 50)) == QColor(Qt::white);
        },
        5000));

    // Keys typed into the console travel as records to the endpoint.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(webView->focusProxy());
    webView->setFocus();
    QTest::keyClicks(webView->focusProxy(), QStringLiteral("qz"));
    ASSERT_TRUE(waitFor([&] { return endpoint.keysDown().size() >= 2; }));
    EXPECT_EQ(endpoint.keysDown(), (QStringList{QStringLiteral("KeyQ"), QStringLiteral("KeyZ")}));
    const QList<QJsonObject> records = endpoint.records();
    ASSERT_FALSE(records.isEmpty());
    EXPECT_EQ(records.first().value(QStringLiteral("type")).toString(), QStringLiteral("hello"));
    EXPECT_EQ(records.first().value(QStringLiteral("keyboardLayoutId")).toString(), QStringLiteral("en-US"));

    // Closing ends the console once and frees the web view.
    QPointer<QWebEngineView> web(webView);
    manager->closeConnection(id);
    ASSERT_TRUE(waitFor([&] { return ended.size() == 1; }));
    EXPECT_TRUE(web.isNull());
    EXPECT_TRUE(errors.isEmpty());
    for (const CapturedMessage& message : log.messages())
        EXPECT_FALSE(message.text.contains(QStringLiteral("s3cr3t"))) << message.text.toStdString();
    EXPECT_FALSE(engineLog.text().contains("s3cr3t"));
    delete manager;
    RemoteManagerTest::registerWorker(RemoteDisplayType::Wmks, {Birchvane::staticMetaObject, true});
}

TEST(WmksConsole, AnUnpinnedCertificateIsRefusedUntilTrustedAndAChangedOneIsRefused)
{
    const QString address = loopback(42);
    const QString ticket = QStringLiteral("pinning-t1ck3t");
    CertificatePins::forget(address);
    MessageCapture log;
    StderrCapture engineLog;
    QString error;
    auto endpoint = std::make_unique<WmksEndpoint>();
    ASSERT_TRUE(endpoint->listen(QHostAddress(address), identities().first, &error)) << error.toStdString();

    QWidget window;
    auto open = [&](Birchvane& worker, std::unique_ptr<Display>& display) {
        worker.setInfo(wmksDisplay(address, ticket));
        Q_EMIT worker.openConnection();
        display.reset(worker.createDisplay());
        auto* view = new WidgetRemoteView;
        view->setDisplay(display.get());
        VanehubTest::showInPage(&window, view);
    };

    // Unpinned: refused before any WebSocket request, reported with its fingerprint, and
    // offered for trust over the console.
    {
        Birchvane worker;
        std::unique_ptr<Display> display;
        QSignalSpy refused(&worker, &Birchvane::certificateRefused);
        QSignalSpy errors(&worker, &Worker::connectionError);
        open(worker, display);
        ASSERT_TRUE(waitFor([&] { return !errors.isEmpty(); }, 30000));
        ASSERT_EQ(refused.size(), 1);
        EXPECT_EQ(refused.at(0).at(0).toString(), address);
        EXPECT_EQ(refused.at(0).at(1).toString(), fingerprintText(digestOf(identities().first)));
        EXPECT_FALSE(refused.at(0).at(2).toBool());
        EXPECT_TRUE(errors.at(0).at(0).toString().contains(fingerprintText(digestOf(identities().first))));
        EXPECT_TRUE(endpoint->paths().isEmpty());
        EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
        EXPECT_FALSE(Qsv::Test::saveScreenshot(&window, QStringLiteral("wmks_certificate_refused")).isEmpty());

        // Trusted from the strip: pinned, and the page opens.
        auto* trust = worker.webView()->findChild<QPushButton*>(QStringLiteral("wmksTrustCertificate"));
        ASSERT_TRUE(trust);
        trust->click();
        EXPECT_EQ(CertificatePins::check(address, digestOf(identities().first)), CertificatePins::Verdict::Pinned);
        ASSERT_TRUE(waitFor([&] { return endpoint->paths().size() == 1; }, 30000));
        ASSERT_TRUE(waitFor([&] { return worker.pageState() == QLatin1String("connected"); }));
        EXPECT_EQ(errors.size(), 1);
        Q_EMIT worker.closeConnection();
    }

    // Another certificate on the same host: refused again, and not offered for trust.
    endpoint = std::make_unique<WmksEndpoint>();
    ASSERT_TRUE(endpoint->listen(QHostAddress(address), identities().second, &error)) << error.toStdString();
    {
        Birchvane worker;
        std::unique_ptr<Display> display;
        QSignalSpy refused(&worker, &Birchvane::certificateRefused);
        QSignalSpy errors(&worker, &Worker::connectionError);
        open(worker, display);
        ASSERT_TRUE(waitFor([&] { return !errors.isEmpty(); }, 30000));
        ASSERT_EQ(refused.size(), 1);
        EXPECT_TRUE(refused.at(0).at(2).toBool());
        EXPECT_TRUE(endpoint->paths().isEmpty());
        EXPECT_FALSE(worker.webView()->findChild<QPushButton*>(QStringLiteral("wmksTrustCertificate")));
        EXPECT_FALSE(worker.trustRefusedCertificate());
        EXPECT_EQ(CertificatePins::check(address, digestOf(identities().second)), CertificatePins::Verdict::Changed);
        Q_EMIT worker.closeConnection();
    }
    // The refused socket's console message names the address: the ticket is not logged.
    for (const CapturedMessage& message : log.messages())
        EXPECT_FALSE(message.text.contains(ticket)) << message.text.toStdString();
    EXPECT_FALSE(engineLog.text().contains(ticket.toUtf8()));
}

TEST(WmksConsole, ReachesAnIPv6HostThroughItsBracketedAddress)
{
    WmksEndpoint endpoint;
    QString error;
    if (!endpoint.listen(QHostAddress::LocalHostIPv6, identities().first, &error))
        GTEST_SKIP() << "no IPv6 loopback here: " << error.toStdString();
    CertificatePins::pin(QStringLiteral("::1"), digestOf(identities().first));
    Birchvane worker;
    QSignalSpy errors(&worker, &Worker::connectionError);
    worker.setInfo(wmksDisplay(QStringLiteral("::1"), QStringLiteral("v6")));
    Q_EMIT worker.openConnection();
    ASSERT_TRUE(waitFor([&] { return worker.pageState() == QLatin1String("connected"); }, 30000));
    EXPECT_EQ(endpoint.paths(), QStringList{QStringLiteral("/ticket/v6")});
    EXPECT_TRUE(errors.isEmpty());
}

TEST(WmksConsole, ReportsAnUnreachableEndpointAndALostConnectionAndStaysOpen)
{
    // Nothing listens: one report, and the console stays until closed.
    {
        Birchvane worker;
        QSignalSpy errors(&worker, &Worker::connectionError);
        QSignalSpy ended(&worker, &Worker::connectionEnded);
        worker.setInfo(wmksDisplay(loopback(43), QStringLiteral("gone")));
        Q_EMIT worker.openConnection();
        ASSERT_TRUE(waitFor([&] { return worker.pageState() == QLatin1String("failed"); }, 30000));
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors.at(0).at(0).toString(),
                  QStringLiteral("Cannot connect to the WMKS console on %1").arg(loopback(43)));
        EXPECT_TRUE(ended.isEmpty());
        EXPECT_TRUE(worker.webView());
    }
    // The endpoint goes away after the console opened.
    WmksEndpoint endpoint;
    QString error;
    ASSERT_TRUE(endpoint.listen(QHostAddress(loopback(44)), identities().first, &error)) << error.toStdString();
    CertificatePins::pin(loopback(44), digestOf(identities().first));
    Birchvane worker;
    QSignalSpy errors(&worker, &Worker::connectionError);
    worker.setInfo(wmksDisplay(loopback(44), QStringLiteral("lost")));
    Q_EMIT worker.openConnection();
    ASSERT_TRUE(waitFor([&] { return worker.pageState() == QLatin1String("connected"); }, 30000));
    EXPECT_TRUE(errors.isEmpty());
    endpoint.close();
    ASSERT_TRUE(waitFor([&] { return worker.pageState() == QLatin1String("closed"); }));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(),
              QStringLiteral("The WMKS console on %1 closed the connection").arg(loopback(44)));
}
