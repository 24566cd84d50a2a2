#pragma once
// The certificates the user chose to trust for WMKS console hosts: one per host (the
// consoles all use port 443), by SHA-256 of the leaf certificate, kept in the user's
// settings. A host's pin is never replaced silently: a different certificate is refused.

#include "birchvane/birchvane_export.h"

#include <QByteArray>
#include <QString>

namespace RemoteAccess {

class BIRCHVANE_EXPORT CertificatePins
{
public:
    enum class Verdict { Pinned, Unknown, Changed };

    // Host names compare case-insensitively; IPv6 literals with or without brackets.
    static Verdict check(const QString& host, const QByteArray& sha256);
    static void pin(const QString& host, const QByteArray& sha256);
    static void forget(const QString& host);
};

// "AB:CD:..." of a digest, as certificate viewers show it.
BIRCHVANE_EXPORT QString fingerprintText(const QByteArray& digest);

} // namespace RemoteAccess
