#pragma once
// tshark, the packet reader that checks captured data in tests.

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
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

// The packets in the capture file at `path` as capinfos counts them; -1 when it cannot
// read the file.
inline int capinfosCount(const QString& path)
{
    QProcess capinfos;
    capinfos.start(QStringLiteral("capinfos"), {QStringLiteral("-M"), QStringLiteral("-c"), path});
    if (!capinfos.waitForFinished(120000) || capinfos.exitStatus() != QProcess::NormalExit || capinfos.exitCode() != 0)
        return -1;
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Number of packets:\\s*(\\d+)"))
                                          .match(QString::fromLocal8Bit(capinfos.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace TestSupport
