#pragma once
// Where the main window opens: beside the other running clients of the same user and
// settings (each holds a numbered place while it runs), and wholly on the screen.

#include <QRect>
#include <QString>

#include <memory>

class QLockFile;

namespace Qsv::WindowPlace {

// How far each place is from the one before.
constexpr int step = 40;

// The lowest place no running client holds, among the lock files in `folder` ("window-<n>.lock");
// `held` keeps it for as long as it lives. 0 when the folder cannot be used.
int takePlace(const QString& folder, std::unique_ptr<QLockFile>* held);

// `wanted`, kept inside `area`, then moved `place` steps right and down and kept inside again:
// shrunk where it would leave it, never moved back over the window of the place before.
// `frameTop`: room above the window for the title bar the window manager adds.
QRect placed(QRect wanted, const QRect& area, int place, int frameTop = 0);

} // namespace Qsv::WindowPlace
