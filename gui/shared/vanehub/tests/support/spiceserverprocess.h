/*
 * Starts the test server program on a free port, gathers its stdout lines and sends it commands on
 * stdin. start() returns true once the server has said it is listening; after that, tests call
 * command() and wait for the line it should cause.
 */
#pragma once
// Our own SPICE server (support/spicetestserver.cpp) as a child process: what it
// received, line by line.

#include "gui/shared/vanehub/tests/support/qemuspice.h"
#include "testsupport/waitfor.h"

#include <QProcess>
#include <QStringList>

namespace VanehubTest {

class TestServer
{
public:
    ~TestServer()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.write("quit\n");
            // Asks first and kills only after 5 seconds; the last wait lets a killed process be
            // reaped.
            if (!_process.waitForFinished(5000))
                _process.kill();
            _process.waitForFinished(5000);
        }
    }
    bool start(const QStringList& options = {})
    {
        _port = freePort();
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, &_process, [this] {
            while (_process.canReadLine())
                _lines << QString::fromUtf8(_process.readLine()).trimmed();
        });
        // The caller's options come last, so a second --lifetime replaces the 120.
        _process.start(QStringLiteral(SPICE_TEST_SERVER),
                       QStringList{QString::number(_port), QStringLiteral("--lifetime"), QStringLiteral("120")}
                           + options);
        return _process.waitForStarted(5000)
            && TestSupport::waitFor([&] { return _lines.contains(QStringLiteral("listening %1").arg(_port)); }, 10000);
    }
    void command(const QByteArray& line) { _process.write(line + '\n'); }
    int port() const { return _port; }
    const QStringList& lines() const { return _lines; }
    bool waitForLine(const QString& line, int timeoutMs = 15000)
    {
        // Searches all lines since the start, so a line that came earlier matches at once.
        return TestSupport::waitFor([&] { return _lines.contains(line); }, timeoutMs);
    }

private:
    QProcess _process;
    QStringList _lines;
    int _port = 0;
};

} // namespace VanehubTest
