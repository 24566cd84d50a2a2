#pragma once
// Process start-up of the corvanel program, and the pieces of it that tests check.

#include <QPalette>
#include <QString>
#include <QtGlobal>

// Runs the whole start-up and the event loop; returns the event loop's result.
int start_corvanel(int argc, char** argv);

// The first message handler: one line on standard error when the log panel's trace level
// lets the message through. Never aborts (Qt does after it returns).
void stderrMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// The application's dark palette over the current application palette.
QPalette darkGrayPalette();

namespace Qsv {

// "1.0 (rev abc)", or the version alone when the revision is empty.
QString applicationVersionString(const QString& version, const QString& revision);
// Whether the stderr handler writes a message of `type` at trace level `level`.
bool stderrHandlerWrites(int level, QtMsgType type);
// The stderr line of a message: "msg (file:line, function)\n", or "msg\n" when the
// context names neither file nor function.
QByteArray stderrLine(const QMessageLogContext& context, const QString& message);
// Installs the "LogFilter" rules (";" separated; empty: none). Returns the rules set.
QString applyLogFilter(const QString& setting);
// The fonts the style names, with DejaVu standing in where they are missing.
void installApplicationFonts();

} // namespace Qsv
