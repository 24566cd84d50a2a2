#pragma once
// tshark, the packet reader that checks captured data in tests.

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace TestSupport {

inline QString tshark() { return QStandardPaths::findExecutable(QStringLiteral("tshark")); }

// Feeds `pcap` to `tshark -r -`; the number of packets it lists, or -1 when it refuses the
// data. `output` receives what tshark printed.
inline int tsharkCount(const QByteArray& pcap, QString* output = nullptr)
{
    QProcess p;
    p.start(tshark(),
            {QStringLiteral("-r"), QStringLiteral("-"), QStringLiteral("-T"), QStringLiteral("fields"),
             QStringLiteral("-e"), QStringLiteral("frame.protocols")});
    if (!p.waitForStarted(10000))
        return -1;
    p.write(pcap);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return -1;
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (output)
        *output = out + QString::fromUtf8(p.readAllStandardError());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return -1;
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size();
}

} // namespace TestSupport
