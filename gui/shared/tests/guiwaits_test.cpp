// The waits left on the client's GUI thread, listed with why each stays: a test reads the
// client's sources (the GUI, the client model, the framework's client side and the
// binding) for a remote wait (`sync`, a proxy's `...Sync` call, a local event loop's
// `exec`, the client model's blocking rights calls) and holds them to this list. A new
// wait fails it, and so does one the list still names after it went.

#include "gui/shared/tests/support/guitest.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTextStream>

#include <gtest/gtest.h>

namespace {

struct Kind
{
    const char* name;
    QRegularExpression pattern;
};

const QList<Kind>& kinds()
{
    static const QList<Kind> all{
        {"sync", QRegularExpression(QStringLiteral("\\bsync\\("))},
        // Filters run locally, on the calling thread's data: no remote call.
        {"proxy Sync", QRegularExpression(QStringLiteral("(\\.|->)(?!filterSync|unfilterSync)\\w+Sync\\("))},
        {"event loop", QRegularExpression(QStringLiteral("\\b\\w*[lL]oop(\\.|->)exec\\("))},
        // A loop of its own over the dispatcher, sleeping until the next event.
        {"event loop", QRegularExpression(QStringLiteral("processEvents\\(QEventLoop::WaitForMoreEvents"))},
        {"blocking rights call",
         QRegularExpression(QStringLiteral(
             "(\\.|->)(getACL|setACL|testRightForObject|testRightsForObjects|testEachRight|getACLsForKey)\\("))},
    };
    return all;
}

struct Allowed
{
    const char* file;
    const char* kind;
    int count;
    const char* why;
};

// Each remaining wait, by file and kind, with its count and why it stays.
const QList<Allowed> allowed{
    {"rimefold/baseqprx.h", "sync", 1,
     "a handle made from a proxy without a connection; the client model asks for the connection first (whenConnected)"},
    {"libqsmclient/session/session.cpp", "sync", 1, "login: the session's connection, under the login dialog"},
    {"libqsmclient/session/session.cpp", "event loop", 1, "login: the session's loading, under its progress dialog"},
    {"strovex/client/sessionhelper.cpp", "sync", 1, "logout: the router's session ended, under its dialog"},
    {"strovex/client/sessionhelper.cpp", "event loop", 2,
     "login: the router's session and the session's first answers, under the login dialog; input is served "
     "(Abort ends it) and the login's time limit bounds both"},
    {"strovex/client/credentialstore.cpp", "event loop", 1, "the desktop's key store at login, not the network"},
    {"gui/corvanel/qsvmainwindow.cpp", "event loop", 1,
     "quit and logout: the topology operations still running, under a box"},
    {"libqsmclient/topology/topologycontent.cpp", "sync", 1, "the waited removal, for tests; deletion sends its own"},
    {"libqsmclient/jobs/capture.cpp", "sync", 2,
     "the waited constructor, for tests and tools; the client uses create()"},
    {"libqsmclient/jobs/memorydump.cpp", "sync", 2,
     "the waited constructor and refresh, for tests and tools; the client uses create() and refreshAsync()"},
    {"libqsmclient/catalog/entityentrycatalogoperations.cpp", "sync", 1,
     "deleteEntity's waited form; no caller in the client"},
    {"libqsmclient/rights/aclmanager.cpp", "sync", 5,
     "the waited rights calls, for tests and tools; the client uses their asynchronous forms"},
};

// Client code: what runs in the GUI's process on its thread (tests, the servers' side and
// the binding's own definition of `sync` aside).
bool isClientSource(const QString& relative)
{
    if (!relative.endsWith(QLatin1String(".cpp")) && !relative.endsWith(QLatin1String(".h")))
        return false;
    if (relative.contains(QLatin1String("/tests/")) || relative == QLatin1String("rimefold/sync.h"))
        return false;
    for (const char* root : {"gui/", "libqsmclient/", "strovex/client/", "rimefold/"})
        if (relative.startsWith(QLatin1String(root)))
            return true;
    return relative == QLatin1String("strovex/transfer/filetransferclient.cpp")
        || relative == QLatin1String("strovex/transfer/filetransferclient.h");
}

TEST(GuiWaits, EveryRemainingWaitOnTheGuiThreadIsListedWithItsReason)
{
    const QString root = Qsv::Test::sourceDir();
    ASSERT_FALSE(root.isEmpty()) << "CORVANEL_SOURCE_DIR is not set";
    QHash<QString, int> found;
    QHash<QString, QStringList> where;
    int files = 0;
    for (const char* top : {"gui", "libqsmclient", "strovex", "rimefold"}) {
        QDirIterator it(root + QLatin1Char('/') + QLatin1String(top), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = path.mid(root.size() + 1);
            if (!isClientSource(relative))
                continue;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
            ++files;
            QTextStream in(&file);
            int number = 0;
            while (!in.atEnd()) {
                const QString line = in.readLine();
                ++number;
                if (line.trimmed().startsWith(QLatin1String("//")))
                    continue;
                for (const Kind& kind : kinds()) {
                    if (kind.pattern.match(line).hasMatch()) {
                        const QString key = relative + QLatin1Char('|') + QLatin1String(kind.name);
                        ++found[key];
                        where[key] << QStringLiteral("%1:%2: %3").arg(relative).arg(number).arg(line.trimmed());
                    }
                }
            }
        }
    }
    ASSERT_GT(files, 100) << "the client's sources were not found under " << root.toStdString();
    QHash<QString, int> listed;
    for (const Allowed& a : allowed)
        listed.insert(QLatin1String(a.file) + QLatin1Char('|') + QLatin1String(a.kind), a.count);
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        EXPECT_EQ(it.value(), listed.value(it.key()))
            << "waits not in the list (make them asynchronous, or list them with why they stay):\n"
            << where.value(it.key()).join(QLatin1Char('\n')).toStdString();
    }
    for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
        EXPECT_TRUE(found.contains(it.key())) << "listed, and gone: " << it.key().toStdString();
    }
}

} // namespace
