#pragma once
// Helpers of the GUI tests (the shared GUI test main is guitestmain.cpp).

#include <QAbstractItemModel>
#include <QPoint>
#include <QString>
#include <QStringList>

class QAction;
class QComboBox;
class QLabel;
class QObject;
class QProcess;
class QWidget;

namespace Qsv::Test {

// Saves a picture of `widget` as build/test/screenshots/<name>.png for a person to
// open, once the layouts it waits for have run, and returns the path (empty when saving
// failed).
QString saveScreenshot(QWidget* widget, const QString& name);
// The same for a window of another program on the display (an X11 window id).
QString saveWindowScreenshot(unsigned long window, const QString& name);
// Object names of the labels shown in `widget` that are smaller than their text needs.
QStringList squeezedLabels(QWidget* widget);
// Attaches a QAbstractItemModelTester (fatal mode: a broken contract fails the test) that
// lives as long as the model.
void attachModelTester(QAbstractItemModel* model);
// The source tree (CORVANEL_SOURCE_DIR).
QString sourceDir();
// True when the tests run on a real X server (xcb), not offscreen.
bool onRealDisplay();
// A left-button drag on `widget` from `from` to `to`, with `steps` moves between.
void dragWithMouse(QWidget* widget, QPoint from, QPoint to, int steps = 4);
// The text `label` puts on screen: its markup rendered when QLabel reads it as rich text
// (RichText, or AutoText that looks like markup), its text as is otherwise.
QString shownText(const QLabel* label);
// One change in a rights editor's tab, as a user makes it: the first subject offered,
// once the list has come, is shared.
void shareWithFirstSubject(QWidget* rightsTab);
// Checks a box that tells a failure, as a user meets it: a QMessageBox whose label
// paints (shownText) a sentence beginning with `shownStart`, free of exception type names,
// source positions and Ice names, with the failure's raw text under Details holding
// `detailsHold`. Call it on the box while it shows.
void expectFailureBox(QWidget* window, const QString& shownStart, const QString& detailsHold);
// Whether the closed `box` paints `text` as its shown value: its picture against its
// picture with `text` put in its current item (and, for a text, unlike it with none).
// Proves what a user sees where a property (placeholderText) may not be painted.
bool paintsText(QComboBox* box, const QString& text);
// A real left-button drag by xdotool between two global points, in one run (a drag's own
// loop holds the GUI thread meanwhile); the button stays down `holdSeconds` over the
// target before it is released. The process is a child of `parent`.
QProcess* xdotoolDrag(QObject* parent, QPoint from, QPoint to, double holdSeconds = 0.2);
// Whether a user could trigger `action`: it is enabled and visible and, where it is shown,
// some widget showing it takes input (not only disabled windows, bars, buttons, or menus
// reached through a disabled entry). `why` gets the reason when not.
bool userCanTrigger(const QAction* action, QString* why = nullptr);
// Triggers `action` only where a user could (userCanTrigger): otherwise it fails the test
// with the reason and returns false (for ASSERT_TRUE). Qt 5's QAction::trigger() fires a
// disabled action too.
bool triggerAsUser(QAction* action);

} // namespace Qsv::Test
