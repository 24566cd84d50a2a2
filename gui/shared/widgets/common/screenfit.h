#pragma once
// Every window of the GUI within its screen, whatever the names it shows: a dialog or
// wizard as it shows or grows has its labels with over-long words (names) that would push
// it past the screen wrap anywhere inside those words, then its content scrolls inside (its
// buttons kept below, on screen) when it would still be larger, and it is kept on the
// screen; a message box wraps its over-long words the same way so that it never cuts them;
// a tool tip is wrapped within its screen. A label's text stays as it was given: the breaks
// are drawn only, never held, selected or copied. One filter on the application does it for every window, so that a new dialog
// needs nothing of its own. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QRect>
#include <QString>

class QLabel;
class QWidget;

namespace Qsv::ScreenFit {

// Starts the filter on the application (once; a later application gets its own).
CORVANELGUI_EXPORT void follow();

// `text` with a break (a zero-width space) every `run` characters inside every run of
// more than `run` characters without a blank, for a tool tip (which is never copied): it
// breaks a long name there instead of growing past its screen or cutting it. The
// zero-width spaces paint nothing.
CORVANELGUI_EXPORT QString breakable(const QString& text, int run = 24);

// The text without the breaks breakable() put in.
CORVANELGUI_EXPORT QString unbroken(QString text);

// Whether the fit made `label` wrap anywhere inside its long words (it is then as narrow
// as its room, and its minimum size hint is no longer what it needs).
CORVANELGUI_EXPORT bool wrapsAnywhere(const QLabel* label);

// A tool tip that shows `text` as it is, whatever its characters (a name): plain text, or
// escaped rich text where plain text would be read as markup; wrapped within the screen
// either way.
CORVANELGUI_EXPORT QString plainTip(const QString& text);

// The room windows have on the screen `window` is on (or would open on).
CORVANELGUI_EXPORT QRect room(const QWidget* window);

// Fits `window` now as the filter does when it shows or grows (for a window shown before
// the filter ran).
CORVANELGUI_EXPORT void fit(QWidget* window);

} // namespace Qsv::ScreenFit
