#pragma once
// Console requests of the tests and benchmarks: a display record answered through the
// event loop, as the platform answers, and the wait until a console shows qemu's screen.

#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/vanehub/tests/support/qemuspice.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QProcess>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace VanehubTest {

// Lit pixels of SeaBIOS's text row `row` (16 pixels high) of a 720 x 400 screen.
inline int litPixelsOfTextRow(const QImage& screen, int row)
{
    int lit = 0;
    for (int y = row * 16; y < (row + 1) * 16 && y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            lit += qGray(screen.pixel(x, y)) > 64;
    return lit;
}

// Runs xdotool with `arguments` (input as the X server delivers it); true when it succeeded.
inline bool xdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

inline RemoteAccess::RemoteDisplayInfo spiceDisplay(int port, const QString& password = {})
{
    RemoteAccess::RemoteDisplayInfo info;
    info.host = QStringLiteral("127.0.0.1");
    info.port = port;
    info.type = RemoteAccess::RemoteDisplayType::Spice;
    info.password = password;
    return info;
}

// A started machine's request whose record `info` arrives on the next event-loop turn.
inline RemoteAccess::RemoteManager::ConsoleRequest answeredRequest(qint64 id,
                                                                   const RemoteAccess::RemoteDisplayInfo& info,
                                                                   const QString& name = QStringLiteral("web"))
{
    RemoteAccess::RemoteManager::ConsoleRequest request;
    request.id = id;
    request.shortName = name;
    request.status = 3;
    request.fetch = [info](RemoteAccess::RemoteManager::FetchSuccess ok, RemoteAccess::RemoteManager::FetchError) {
        QTimer::singleShot(0, [ok, info] { ok(info); });
    };
    return request;
}

// Waits until qemu's screen, console `id`'s screenshot and what the view paints are one
// picture (the text cursor blinks: a fresh screendump each round); `dump` holds the last.
inline bool waitForQemuPicture(QemuSpice& qemu, RemoteAccess::RemoteManager* manager, qint64 id,
                               RemoteAccess::ImageRemoteView* view, QImage* dump, int timeoutMs = 60000)
{
    return QTest::qWaitFor(
        [&] {
            *dump = qemu.screendump().convertToFormat(QImage::Format_RGB32);
            QCoreApplication::processEvents();
            return !dump->isNull() && manager->screenshot(id) == *dump
                && view->grab().toImage().convertToFormat(QImage::Format_RGB32) == *dump;
        },
        timeoutMs);
}

// Shows `view` centred in a scroll page of `window`, as a console tab does.
inline void showInPage(QWidget* window, QWidget* view)
{
    window->setWindowTitle(QStringLiteral("web (Small lab)"));
    auto* layout = new QVBoxLayout(window);
    auto* page = new QScrollArea;
    page->setAlignment(Qt::AlignCenter);
    layout->addWidget(page);
    page->setWidget(view);
    window->resize(760, 440);
    window->show();
}

} // namespace VanehubTest
