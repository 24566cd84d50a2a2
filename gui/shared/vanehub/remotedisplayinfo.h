#pragma once
// Where a console connects: the platform's display record in Qt types, so that the
// console libraries' headers stay free of Ice (entityconsole.h converts).

#include <QDebug>
#include <QMetaType>
#include <QString>

namespace RemoteAccess {

// The console protocol; no worker serves None.
enum class RemoteDisplayType : int { None = 0, Spice = 1, Wmks = 2 };

inline uint qHash(RemoteDisplayType type, uint seed = 0) { return ::qHash(int(type), seed); }

struct RemoteDisplayInfo
{
    QString host;
    // With `secure` set, the TLS port.
    int port = 0;
    RemoteDisplayType type = RemoteDisplayType::None;
    // The SPICE password or the WMKS ticket: never logged.
    QString password;
    // Connect through TLS with certificate checks, never in plain text.
    bool secure = false;
    // CA certificates as PEM text.
    QString ca;
    QString certSubject;
    QString keymap;
};

// Leaves the password out.
inline QDebug operator<<(QDebug debug, const RemoteDisplayInfo& info)
{
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "RemoteDisplayInfo(" << info.host << ':' << info.port << ", type " << int(info.type)
                              << (info.secure ? ", secure" : "") << ')';
    return debug;
}

} // namespace RemoteAccess

Q_DECLARE_METATYPE(RemoteAccess::RemoteDisplayInfo)
