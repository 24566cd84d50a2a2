#pragma once
// Helpers of the GUI tests (the shared GUI test main is guitestmain.cpp).

#include <QAbstractItemModel>
#include <QPoint>
#include <QString>

class QObject;
class QProcess;
class QWidget;

namespace Qsv::Test {

// Saves a picture of `widget` as build/test/screenshots/<name>.png for a person to
// open, and returns the path (empty when saving failed).
QString saveScreenshot(QWidget* widget, const QString& name);
// Attaches a QAbstractItemModelTester (fatal mode: a broken contract fails the test) that
// lives as long as the model.
void attachModelTester(QAbstractItemModel* model);
// The source tree (CORVANEL_SOURCE_DIR).
QString sourceDir();
// True when the tests run on a real X server (xcb), not offscreen.
bool onRealDisplay();
// A left-button drag on `widget` from `from` to `to`, with `steps` moves between.
void dragWithMouse(QWidget* widget, QPoint from, QPoint to, int steps = 4);
// A real left-button drag by xdotool between two global points, in one run (a drag's own
// loop holds the GUI thread meanwhile); the button stays down `holdSeconds` over the
// target before it is released. The process is a child of `parent`.
QProcess* xdotoolDrag(QObject* parent, QPoint from, QPoint to, double holdSeconds = 0.2);

} // namespace Qsv::Test
