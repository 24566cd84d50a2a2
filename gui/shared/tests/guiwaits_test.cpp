// The waits left on the client's GUI thread, listed with why each stays: a test reads the
// client's sources (the GUI, the client model, the framework's client side and the
// binding) for a remote wait and holds them to this list by their place (file, function
// and kind). A new wait fails it, a listed one moved into another function fails it, and
// so does one the list still names after it went.
//
// The reading is textual, over sources with their comments and literals blanked:
//  - `sync(...)` in any spelling (`sync (`, `sync<T>(`, `Rimefold::sync`);
//  - a Qt proxy's `...Sync(` call;
//  - a plain synchronous Ice call: an operation of the Slice files called on a proxy
//    (a name ending in Prx or Proxy, or a cast's result), and the remote `ice_*` calls
//    (`ice_ping`, `ice_isA`, `ice_ids`, `ice_id`, `ice_getConnection`, batch flushes);
//  - `checkedCast`, which asks the server;
//  - a blocking wait on a future (`get`, `wait`, `wait_for`, `wait_until`, `result`,
//    `waitForFinished` on a name declared as a future, or on `get_future()` itself);
//  - a local event loop, whatever its name (every QEventLoop made), and a loop over the
//    dispatcher that sleeps until the next event;
//  - the client model's blocking rights calls.

#include "gui/shared/tests/support/guitest.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

struct Wait
{
    QString file;
    QString place;
    QString kind;
    int line = 0;
    QString text;
};

// The source with comments, string and character literals blanked (newlines kept), so
// that braces and patterns are read in code only.
QString codeOnly(const QString& source)
{
    QString out = source;
    enum { Code, Line, Block, String, Char, Raw } state = Code;
    QString rawEnd;
    for (int i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        const QChar next = i + 1 < out.size() ? out.at(i + 1) : QChar();
        switch (state) {
        case Code:
            if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
                state = Line;
                out[i] = QLatin1Char(' ');
            } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
                state = Block;
                out[i] = QLatin1Char(' ');
                out[++i] = QLatin1Char(' ');
            } else if (c == QLatin1Char('R') && next == QLatin1Char('"')
                       && (i == 0 || !(out.at(i - 1).isLetterOrNumber() || out.at(i - 1) == QLatin1Char('_')))) {
                const int open = out.indexOf(QLatin1Char('('), i + 2);
                if (open < 0)
                    break;
                rawEnd = QLatin1Char(')') + out.mid(i + 2, open - i - 2) + QLatin1Char('"');
                state = Raw;
                i = open;
            } else if (c == QLatin1Char('"')) {
                state = String;
            } else if (c == QLatin1Char('\'') && !(i > 0 && out.at(i - 1).isDigit())) {
                state = Char;
            }
            break;
        case Line:
            if (c == QLatin1Char('\n'))
                state = Code;
            else
                out[i] = QLatin1Char(' ');
            break;
        case Block:
            if (c == QLatin1Char('*') && next == QLatin1Char('/')) {
                out[i] = QLatin1Char(' ');
                out[++i] = QLatin1Char(' ');
                state = Code;
            } else if (c != QLatin1Char('\n')) {
                out[i] = QLatin1Char(' ');
            }
            break;
        case String:
        case Char:
            if (c == QLatin1Char('\\')) {
                out[i] = QLatin1Char(' ');
                if (i + 1 < out.size() && out.at(i + 1) != QLatin1Char('\n'))
                    out[++i] = QLatin1Char(' ');
            } else if ((state == String && c == QLatin1Char('"')) || (state == Char && c == QLatin1Char('\''))) {
                state = Code;
            } else if (c != QLatin1Char('\n')) {
                out[i] = QLatin1Char(' ');
            }
            break;
        case Raw:
            if (out.midRef(i, rawEnd.size()) == rawEnd) {
                i += rawEnd.size() - 1;
                state = Code;
            } else if (c != QLatin1Char('\n')) {
                out[i] = QLatin1Char(' ');
            }
            break;
        }
    }
    return out;
}

// A constructor's header without its initializer list (`X::X(int a) : b(a), c{a}`).
QString cutInitializers(const QString& header)
{
    int depth = 0;
    for (int k = 0; k < header.size(); ++k) {
        const QChar c = header.at(k);
        if (c == QLatin1Char('(') || c == QLatin1Char('{'))
            ++depth;
        else if (c == QLatin1Char(')') || c == QLatin1Char('}'))
            --depth;
        else if (depth == 0 && c == QLatin1Char(':') && (k == 0 || header.at(k - 1) != QLatin1Char(':'))
                 && (k + 1 == header.size() || header.at(k + 1) != QLatin1Char(':'))
                 && header.left(k).trimmed().endsWith(QLatin1Char(')')))
            return header.left(k).trimmed();
    }
    return header;
}

// For every character of the code, the named function (or class) it stands in: lambdas
// and blocks belong to the function around them, so a wait inside a callback is placed
// in the function that made the callback.
QVector<QString> placesOf(const QString& code)
{
    static const QSet<QString> blocks{
        QStringLiteral("if"),     QStringLiteral("for"),      QStringLiteral("while"),   QStringLiteral("switch"),
        QStringLiteral("catch"),  QStringLiteral("foreach"),  QStringLiteral("return"),  QStringLiteral("Q_FOREACH"),
        QStringLiteral("sizeof"), QStringLiteral("decltype"), QStringLiteral("alignof"),
    };
    static const QRegularExpression scopeHead(
        QStringLiteral("^(?:template\\s*<.*>\\s*)?(?:class|struct|union|namespace)\\s+(?:\\w+_EXPORT\\s+)?([\\w:]*)"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression trailing(
        QStringLiteral("\\)\\s*(?:const|override|final|noexcept|mutable|volatile|&|\\s|->\\s*[\\w:<>,\\s*&]+)*$"));
    static const QRegularExpression nameBefore(QStringLiteral("(~?[A-Za-z_][\\w:~]*(?:<[^()]*>)?)\\s*$"));
    static const QRegularExpression controlHead(QStringLiteral("^(?:else|do|try)$"));

    struct Scope
    {
        QString place;
        bool resetsHeader;
    };
    QVector<QString> place(code.size());
    QVector<Scope> stack;
    int headerStart = 0;
    int parens = 0;
    auto current = [&stack] {
        for (int k = stack.size() - 1; k >= 0; --k)
            if (!stack.at(k).place.isEmpty())
                return stack.at(k).place;
        return QString();
    };
    for (int i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (c == QLatin1Char('('))
            ++parens;
        else if (c == QLatin1Char(')'))
            parens = qMax(0, parens - 1);
        else if (c == QLatin1Char(';') && parens == 0)
            headerStart = i + 1;
        else if (c == QLatin1Char('#') && (i == 0 || code.at(i - 1) == QLatin1Char('\n'))) {
            // A preprocessor line is not part of any header.
            const int end = code.indexOf(QLatin1Char('\n'), i);
            i = end < 0 ? code.size() - 1 : end;
            headerStart = i + 1;
            place[i] = current();
            continue;
        } else if (c == QLatin1Char('{')) {
            const QString header = code.mid(headerStart, i - headerStart).simplified();
            Scope scope{QString(), true};
            const auto scopeMatch = scopeHead.match(header);
            if (scopeMatch.hasMatch() && !header.contains(QLatin1Char('='))) {
                scope.place = scopeMatch.captured(1).isEmpty() ? QString() : scopeMatch.captured(1);
                if (header.startsWith(QLatin1String("namespace")))
                    scope.place.clear();
            } else if (trailing.match(header).hasMatch()) {
                const QString head = cutInitializers(header);
                // The parameter list ends the header: find where it opens.
                const int close = head.lastIndexOf(QLatin1Char(')'));
                int depth = 0;
                int open = -1;
                for (int k = close; k >= 0; --k) {
                    if (head.at(k) == QLatin1Char(')'))
                        ++depth;
                    else if (head.at(k) == QLatin1Char('(') && --depth == 0) {
                        open = k;
                        break;
                    }
                }
                const QString before = open > 0 ? head.left(open).trimmed() : QString();
                const auto name = nameBefore.match(before);
                if (before.endsWith(QLatin1Char(']')) || before.endsWith(QLatin1String("mutable"))) {
                    // a lambda: its place is the function around it
                } else if (name.hasMatch() && !blocks.contains(name.captured(1))) {
                    scope.place = name.captured(1);
                    scope.place.remove(QRegularExpression(QStringLiteral("<[^()]*>$")));
                }
            } else if (header.isEmpty() || header.endsWith(QLatin1Char(']')) || controlHead.match(header).hasMatch()
                       || header.endsWith(QLatin1String("mutable"))) {
                // a block or a lambda without parameters
            } else {
                // an initializer: its braces do not end the header of what follows
                scope.resetsHeader = false;
            }
            stack.push_back(scope);
            if (scope.resetsHeader)
                headerStart = i + 1;
        } else if (c == QLatin1Char('}')) {
            const bool resets = stack.isEmpty() || stack.back().resetsHeader;
            place[i] = current();
            if (!stack.isEmpty())
                stack.pop_back();
            if (resets)
                headerStart = i + 1;
            continue;
        }
        place[i] = current();
    }
    return place;
}

// The operations of every Slice interface in the tree, by name.
QSet<QString> sliceOperations(const QString& root)
{
    QSet<QString> names;
    static const QRegularExpression interfaceBody(QStringLiteral("\\binterface\\s+\\w+[^{;]*\\{([^}]*)\\}"));
    static const QRegularExpression operation(QStringLiteral("\\b([A-Za-z_]\\w*)\\s*\\("));
    for (const char* top : {"common", "strovex", "rimefold", "platform"}) {
        QDirIterator it(root + QLatin1Char('/') + QLatin1String(top), {QStringLiteral("*.ice")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString code = codeOnly(QString::fromUtf8(file.readAll()));
            auto bodies = interfaceBody.globalMatch(code);
            while (bodies.hasNext()) {
                auto ops = operation.globalMatch(bodies.next().captured(1));
                while (ops.hasNext())
                    names.insert(ops.next().captured(1));
            }
        }
    }
    return names;
}

struct Kind
{
    QString name;
    QRegularExpression pattern;
};

QList<Kind> kinds(const QSet<QString>& operations, const QString& code)
{
    QList<Kind> all{
        {QStringLiteral("sync"),
         QRegularExpression(QStringLiteral("(?<![\\w.>])(?:Rimefold::)?sync\\s*(?:<[^;()]*>)?\\s*\\("))},
        // Filters run locally, on the calling thread's data: no remote call.
        {QStringLiteral("proxy Sync"),
         QRegularExpression(QStringLiteral("(\\.|->)\\s*(?!filterSync|unfilterSync)\\w+Sync\\s*\\("))},
        // Only proxies have these (ice_id and ice_isA of a value are local: they go with
        // the operations below, on proxies only).
        {QStringLiteral("plain Ice call"),
         QRegularExpression(QStringLiteral("(\\.|->)\\s*ice_(?:ping|getConnection|flushBatchRequests)\\s*\\("))},
        {QStringLiteral("checkedCast"), QRegularExpression(QStringLiteral("\\bcheckedCast\\s*(<|\\()"))},
        // Every loop made, whatever it is called.
        {QStringLiteral("event loop"),
         QRegularExpression(QStringLiteral("(?:\\bQEventLoop\\s+\\w+\\s*[;({]|\\bnew\\s+QEventLoop\\b)"))},
        // A loop of its own over the dispatcher, sleeping until the next event.
        {QStringLiteral("event loop"), QRegularExpression(QStringLiteral("processEvents\\s*\\([^;]*WaitForMoreEvents"))},
        {QStringLiteral("blocking rights call"),
         QRegularExpression(QStringLiteral("(\\.|->)\\s*(getACL|setACL|testRightForObject|testRightsForObjects|"
                                           "testEachRight|getACLsForKey)\\s*\\("))},
        {QStringLiteral("future wait"),
         QRegularExpression(
             QStringLiteral("get_future\\s*\\(\\s*\\)\\s*(\\.|->)\\s*(get|wait|wait_for|wait_until)\\s*\\("))},
        {QStringLiteral("future wait"),
         QRegularExpression(QStringLiteral("\\bstd::async\\s*\\([^;]*\\)\\s*\\.\\s*(get|wait)\\s*\\("))},
    };
    if (!operations.isEmpty()) {
        QStringList names(operations.cbegin(), operations.cend());
        names << QStringLiteral("ice_id") << QStringLiteral("ice_ids") << QStringLiteral("ice_isA");
        names.sort();
        all.append(
            {QStringLiteral("plain Ice call"),
             QRegularExpression(QStringLiteral("(?:\\b\\w*(?:Prx|prx)\\w*(?:\\s*\\(\\s*\\))?|"
                                               "\\w*Cast\\s*<[^;]*?>\\s*\\([^;]*?\\))\\s*(?:\\.|->)\\s*(?:%1)\\s*\\(")
                                    .arg(names.join(QLatin1Char('|'))))});
    }
    // Names this file declares as futures, and waits on them.
    static const QRegularExpression futureName(QStringLiteral(
        "(?:\\b(?:std::)?(?:shared_)?future|\\bQFuture)\\s*<(?:[^<>;{}]|<[^<>;{}]*>)*>\\s*[&*]?\\s*(\\w+)\\s*[;=({,)]|"
        "\\bauto\\s*[&*]?\\s*(\\w+)\\s*=\\s*[^;]*(?:get_future|std::async|QtConcurrent::run)\\s*\\("));
    QStringList futures;
    auto declared = futureName.globalMatch(code);
    while (declared.hasNext()) {
        const auto m = declared.next();
        futures << (m.captured(1).isEmpty() ? m.captured(2) : m.captured(1));
    }
    futures.removeDuplicates();
    if (!futures.isEmpty())
        all.append({QStringLiteral("future wait"),
                    QRegularExpression(QStringLiteral("\\b(?:%1)\\s*(?:\\.|->)\\s*(?:get|wait|wait_for|wait_until|"
                                                      "result|waitForFinished)\\s*\\(")
                                           .arg(futures.join(QLatin1Char('|'))))});
    return all;
}

// Every wait in one source, with its place.
QList<Wait> waitsIn(const QString& relative, const QString& source, const QSet<QString>& operations)
{
    const QString code = codeOnly(source);
    const QVector<QString> places = placesOf(code);
    QList<Wait> waits;
    const QStringList lines = source.split(QLatin1Char('\n'));
    auto lineOf = [&code](int offset) { return code.leftRef(offset).count(QLatin1Char('\n')) + 1; };
    for (const Kind& kind : kinds(operations, code)) {
        auto matches = kind.pattern.globalMatch(code);
        while (matches.hasNext()) {
            const auto m = matches.next();
            const int at = m.capturedStart();
            const int line = lineOf(at);
            waits.append({relative, places.value(at), kind.name, line, lines.value(line - 1).trimmed()});
        }
    }
    return waits;
}

// Client code: what runs in the GUI's process on its thread (tests, the servers' side and
// the binding's own definition of `sync` aside).
bool isClientSource(const QString& relative)
{
    if (!relative.endsWith(QLatin1String(".cpp")) && !relative.endsWith(QLatin1String(".h")))
        return false;
    if (relative.contains(QLatin1String("/tests/")) || relative == QLatin1String("rimefold/sync.h"))
        return false;
    for (const char* root : {"gui/", "libqsmclient/", "strovex/client/", "strovex/gui/", "rimefold/"})
        if (relative.startsWith(QLatin1String(root)))
            return true;
    return relative == QLatin1String("strovex/transfer/filetransferclient.cpp")
        || relative == QLatin1String("strovex/transfer/filetransferclient.h");
}

struct Tree
{
    QList<Wait> waits;
    int files = 0;
};

Tree waitsInTree(const QString& root, const QSet<QString>& operations)
{
    Tree tree;
    for (const char* top : {"gui", "libqsmclient", "strovex", "rimefold"}) {
        QDirIterator it(root + QLatin1Char('/') + QLatin1String(top), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = path.mid(root.size() + 1);
            if (!isClientSource(relative))
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            ++tree.files;
            tree.waits << waitsIn(relative, QString::fromUtf8(file.readAll()), operations);
        }
    }
    return tree;
}

struct Allowed
{
    const char* file;
    const char* place;
    const char* kind;
    int count;
    const char* why;
};

// Each remaining wait, by file, function and kind, with its count and why it stays.
const QList<Allowed> allowed{
    {"rimefold/baseqprx.h", "BaseQPrx", "sync", 1,
     "a handle made from a proxy without a connection; the client model asks for the connection first (whenConnected)"},
    {"libqsmclient/session/session.cpp", "Session::_loadSessionInfoSlot", "sync", 1,
     "login: the session's connection, under the login dialog"},
    {"libqsmclient/session/session.cpp", "Session::create", "event loop", 1,
     "login: the session's loading, under its progress dialog"},
    {"strovex/client/sessionhelper.cpp", "SessionHelper::destroyImpl", "sync", 1,
     "logout: the router's session ended, under its dialog"},
    {"strovex/client/sessionhelper.cpp", "SessionHelper::_connect", "event loop", 1,
     "login: the router's session and the session's first answers, under the login dialog; input is served "
     "(Abort ends it) and the login's time limit bounds both"},
    {"strovex/client/sessionhelper.cpp", "createSession", "plain Ice call", 1,
     "the router's connection for the login, in a pool thread (runInPool), not the GUI thread"},
    {"strovex/client/sessionhelper.cpp", "SessionHelper::releaseCommunicator", "future wait", 2,
     "the ended session's communicator destroyed, in a pool thread (runInPool), not the GUI thread"},
    {"strovex/client/credentialstore.cpp", "runJob", "event loop", 1,
     "the desktop's key store at login, not the network"},
    {"strovex/transfer/filetransferclient.cpp", "wait", "future wait", 2,
     "a transfer's worker thread waits for its call, bounded and stopped with the client"},
    {"strovex/transfer/filetransferclient.cpp", "FileTransferStream::_readChunk", "future wait", 2,
     "a download stream's reader thread waits for its chunk, bounded and stopped with the client"},
    {"gui/corvanel/qsvmainwindow.cpp", "QsvMainWindow::_waitForRemoteProcesses", "event loop", 1,
     "quit, and a login over the session: the topology operations still running, under a box (a logout waits "
     "without a loop)"},
    {"libqsmclient/topology/topologycontent.cpp", "Topology::_removeEntitySync", "sync", 1,
     "the waited removal, for tests; deletion sends its own"},
    {"libqsmclient/jobs/capture.cpp", "Capture::Capture", "sync", 2,
     "the waited constructor, for tests and tools; the client uses create()"},
    {"libqsmclient/jobs/memorydump.cpp", "MemoryDump::MemoryDump", "sync", 1,
     "the waited constructor, for tests and tools; the client uses create()"},
    {"libqsmclient/jobs/memorydump.cpp", "MemoryDump::refresh", "sync", 1,
     "the waited refresh, for tests and tools; the client uses refreshAsync()"},
    {"libqsmclient/catalog/entityentrycatalogoperations.cpp", "EntityEntryCatalog::deleteEntity", "sync", 1,
     "deleteEntity's waited form; no caller in the client"},
    {"libqsmclient/rights/aclmanager.cpp", "ACLManager::getACL", "sync", 1,
     "the waited rights call, for tests and tools; the client uses its asynchronous form"},
    {"libqsmclient/rights/aclmanager.cpp", "ACLManager::setACL", "sync", 1,
     "the waited rights call, for tests and tools; the client uses its asynchronous form"},
    {"libqsmclient/rights/aclmanager.cpp", "ACLManager::testRightForObject", "sync", 1,
     "the waited rights call, for tests and tools; the client uses its asynchronous form"},
    {"libqsmclient/rights/aclmanager.cpp", "ACLManager::testRightsForObjects", "sync", 1,
     "the waited rights call, for tests and tools; the client uses its asynchronous form"},
    {"libqsmclient/rights/aclmanager.cpp", "ACLManager::testEachRight", "sync", 1,
     "the waited rights call, for tests and tools; the client uses its asynchronous form"},
};

QString keyOf(const QString& file, const QString& place, const QString& kind)
{
    return file + QLatin1Char('|') + place + QLatin1Char('|') + kind;
}

// What differs between the waits found and the list: each line a wait not listed (or
// listed with another count), or a listed one gone.
QStringList differences(const QList<Wait>& waits, const QList<Allowed>& list)
{
    QHash<QString, QStringList> found;
    for (const Wait& w : waits)
        found[keyOf(w.file, w.place, w.kind)]
            << QStringLiteral("%1:%2 (in %3): %4").arg(w.file).arg(w.line).arg(w.place, w.text);
    QHash<QString, int> listed;
    for (const Allowed& a : list)
        listed.insert(keyOf(QLatin1String(a.file), QLatin1String(a.place), QLatin1String(a.kind)), a.count);
    QStringList out;
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        if (it.value().size() != listed.value(it.key()))
            out << QStringLiteral("%1 found, %2 listed for %3:\n  %4")
                       .arg(it.value().size())
                       .arg(listed.value(it.key()))
                       .arg(it.key(), it.value().join(QLatin1String("\n  ")));
    for (auto it = listed.cbegin(); it != listed.cend(); ++it)
        if (!found.contains(it.key()))
            out << QStringLiteral("listed, and gone: %1").arg(it.key());
    return out;
}

const QSet<QString>& treeOperations()
{
    static const QSet<QString> operations = sliceOperations(Qsv::Test::sourceDir());
    return operations;
}

const Tree& sourceTree()
{
    static const Tree tree = waitsInTree(Qsv::Test::sourceDir(), treeOperations());
    return tree;
}

QString readSource(const QString& relative)
{
    QFile file(Qsv::Test::sourceDir() + QLatin1Char('/') + relative);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(GuiWaits, EveryRemainingWaitOnTheGuiThreadIsListedWithItsReason)
{
    const QString root = Qsv::Test::sourceDir();
    ASSERT_FALSE(root.isEmpty()) << "CORVANEL_SOURCE_DIR is not set";
    ASSERT_GT(treeOperations().size(), 100)
        << "the Slice files' operations were not found under " << root.toStdString();
    const Tree& tree = sourceTree();
    ASSERT_GT(tree.files, 100) << "the client's sources were not found under " << root.toStdString();
    const QStringList diff = differences(tree.waits, allowed);
    EXPECT_TRUE(diff.isEmpty())
        << "waits not in the list (make them asynchronous, or list them with why they stay), or gone:\n"
        << diff.join(QLatin1Char('\n')).toStdString();
}

// Each shape of a new wait, added to a function of a client file: the reading must find
// it, in that function.
TEST(GuiWaits, EveryShapeOfANewWaitIsFound)
{
    struct Case
    {
        const char* shape;
        const char* body;
        const char* kind;
    };
    const Case cases[] = {
        {"Rimefold::sync", "auto r = Rimefold::sync(prx->getEntryAsync());", "sync"},
        {"sync with a space", "auto r = sync (prx->getEntryAsync());", "sync"},
        {"sync with its type", "auto r = sync<bool>(prx->startAsync());", "sync"},
        {"a Qt proxy's Sync call", "proxy->getEntrySync();", "proxy Sync"},
        {"a future's get", "std::future<bool> answer = prx->startAsync();\n    answer.get();", "future wait"},
        {"a future's wait_for", "auto done = promise.get_future();\n    done.wait_for(std::chrono::seconds(1));",
         "future wait"},
        {"get_future().get()", "promise.get_future().get();", "future wait"},
        {"a QFuture's result", "QFuture<int> pending = QtConcurrent::run(work);\n    return pending.result();",
         "future wait"},
        {"a plain synchronous Ice call", "auto entry = entityPrx->getEntry();", "plain Ice call"},
        {"a synchronous call on a cast", "Ice::uncheckedCast<Qsm::EntityPrx>(base)->getEntry();", "plain Ice call"},
        {"ice_ping", "d->masterPrx->ice_ping();", "plain Ice call"},
        {"ice_getConnection", "auto c = router->ice_getConnection();", "plain Ice call"},
        {"checkedCast", "auto typed = Ice::checkedCast<Qsm::EntityPrx>(base);", "checkedCast"},
        {"a loop of another name", "QEventLoop waiting;\n    waiting.exec();", "event loop"},
        {"a loop made on the heap", "auto* pending = new QEventLoop(this);\n    pending->exec();", "event loop"},
        {"a dispatcher's sleep", "QAbstractEventDispatcher::instance()->processEvents(QEventLoop::WaitForMoreEvents);",
         "event loop"},
        {"a blocking rights call", "manager->testRightForObject(id, user, right);", "blocking rights call"},
    };
    for (const Case& c : cases) {
        const QString source = QStringLiteral("#include \"x.h\"\n\nnamespace Qsv {\n\nvoid Widget::refreshNow(int id)\n"
                                              "{\n    if (id > 0) {\n        run([this] {\n    %1\n        });\n    }\n"
                                              "}\n\n} // namespace Qsv\n")
                                   .arg(QLatin1String(c.body));
        const QList<Wait> waits = waitsIn(QStringLiteral("gui/shared/widgets/x.cpp"), source, treeOperations());
        bool seen = false;
        for (const Wait& w : waits)
            seen = seen || (w.kind == QLatin1String(c.kind) && w.place == QLatin1String("Widget::refreshNow"));
        EXPECT_TRUE(seen) << c.shape << ": not found as " << c.kind << " in Widget::refreshNow";
        EXPECT_FALSE(differences(waits, allowed).isEmpty()) << c.shape << ": passes the list";
    }
    // What is not a wait: words in comments and strings, local calls of the same names.
    const QString quiet = QStringLiteral(
        "void Widget::show()\n{\n    // sync(prx->getEntryAsync());\n    log(\"checkedCast<X>( and ice_ping()\");\n"
        "    settingsProxy->filterSync(x);\n    auto p = holder.get();\n    prx->getEntryAsync(done);\n}\n");
    EXPECT_TRUE(waitsIn(QStringLiteral("gui/x.cpp"), quiet, treeOperations()).isEmpty());
}

// The list holds waits by place: a listed wait moved into another function of its file,
// one more in its own function, a new one in the framework's GUI library, and a listed
// one taken out each fail the check.
TEST(GuiWaits, AListedWaitMovedOrAddedInItsFileFails)
{
    const Tree& tree = sourceTree();
    auto without = [&tree](const QString& file) {
        QList<Wait> rest;
        for (const Wait& w : tree.waits)
            if (w.file != file)
                rest << w;
        return rest;
    };
    auto mutated = [&](const QString& file, const QString& source) {
        return differences(without(file) + waitsIn(file, source, treeOperations()), allowed);
    };

    const QString storeFile = QStringLiteral("strovex/client/credentialstore.cpp");
    const QString store = readSource(storeFile);
    ASSERT_TRUE(store.contains(QLatin1String("QEventLoop loop;"))) << "the key store's wait changed: update this test";
    ASSERT_TRUE(mutated(storeFile, store).isEmpty()) << mutated(storeFile, store).join(QLatin1Char('\n')).toStdString();

    // Moved: the loop goes to a function of its own in the same file.
    QString moved = store;
    moved.replace(QLatin1String("QEventLoop loop;"), QLatin1String("QEventLoop& loop = sharedLoop();"));
    moved += QStringLiteral("\nQEventLoop& sharedLoop()\n{\n    static QEventLoop loop;\n    return loop;\n}\n");
    EXPECT_FALSE(mutated(storeFile, moved).isEmpty()) << "a wait moved within its file passes";

    // One more in the same function.
    QString twice = store;
    twice.replace(QLatin1String("QEventLoop loop;"), QLatin1String("QEventLoop loop;\n    QEventLoop again;"));
    EXPECT_FALSE(mutated(storeFile, twice).isEmpty()) << "a second wait in a listed function passes";

    // Gone.
    QString gone = store;
    gone.replace(QLatin1String("QEventLoop loop;"), QLatin1String("QObject loop;"));
    EXPECT_FALSE(mutated(storeFile, gone).isEmpty()) << "a listed wait gone passes";

    // The framework's GUI library is client code.
    const QString appFile = QStringLiteral("strovex/gui/application.cpp");
    ASSERT_TRUE(isClientSource(appFile));
    const QString app = readSource(appFile);
    ASSERT_FALSE(app.isEmpty());
    EXPECT_FALSE(mutated(appFile,
                         app
                             + QStringLiteral("\nvoid pingNow(const PrxPtr& routerPrx)\n{\n"
                                              "    routerPrx->ice_ping();\n}\n"))
                     .isEmpty())
        << "a wait in the framework's GUI library passes";
}

} // namespace
