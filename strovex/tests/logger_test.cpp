/*
 * Checks how Strovex::Logger formats log lines and delivers them to standard error, a file or the
 * system log, and how loggedText() and controlsEscaped() prepare a caller's text for a line.
 * Formatting, quoting and splitting are compared with tables of expected results. File tests read
 * the written files back, often after an inner block has destroyed the logger, since destruction
 * writes the queued lines and the closing newlines. System log tests send to a local datagram
 * socket held by SystemLogSocket, and parse() takes the received entries apart.
 */
#include "strovex/runtime/logger.h"
#include "strovex/runtime/loggedtext.h"
#include "testsupport/messagecapture.h"
#include "testsupport/readfile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <thread>

#include <gtest/gtest.h>

using TestSupport::readFile;

namespace {

// ---- line format ---------------------------------------------------------------------

struct FormatCase
{
    const char* name;
    QtMsgType type;
    // The type name padded on the left to eight characters, the length of "Critical", so that
    // messages line up in a log.
    const char* tag;
};

void PrintTo(const FormatCase& row, std::ostream* os) { *os << row.name; }

class LoggerFormat : public ::testing::TestWithParam<FormatCase>
{};

TEST_P(LoggerFormat, LineHasTimeTagAndMessage)
{
    // Single-digit parts show the zero padding: 45 milliseconds must come out as 045. The time is
    // an argument, so the expected line can be exact.
    const QDateTime when(QDate(2024, 3, 5), QTime(10, 2, 3, 45));
    EXPECT_EQ(Strovex::Logger::_formatMessage(GetParam().type, QStringLiteral("disk full"), when),
              QByteArray("2024/03/05 10:02:03.045 [") + GetParam().tag + "] disk full\n");
}

INSTANTIATE_TEST_SUITE_P(Table, LoggerFormat,
                         ::testing::Values(FormatCase{"Debug", QtDebugMsg, "   Debug"},
                                           FormatCase{"Warning", QtWarningMsg, " Warning"},
                                           FormatCase{"Critical", QtCriticalMsg, "Critical"},
                                           FormatCase{"Fatal", QtFatalMsg, "   Fatal"},
                                           FormatCase{"Info", QtInfoMsg, "    Info"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoggerFormatText, MessageIsKeptAsIsInUtf8)
{
    const QDateTime when(QDate(2024, 12, 31), QTime(23, 59, 59, 999));
    // The message holds %1 and %2, which would be replaced if it were used as a QString::arg()
    // template or filled in before the other parts.
    EXPECT_EQ(Strovex::Logger::_formatMessage(QtDebugMsg, QString::fromUtf8("%1 gr\xc3\xbc\xc3\x9f %2"), when),
              QByteArray("2024/12/31 23:59:59.999 [   Debug] %1 gr\xc3\xbc\xc3\x9f %2\n"));
}

// A caller's text quoted in a line: whole up to the bound, cut past it with its length,
// never between the halves of a surrogate pair.
TEST(LoggerQuotedText, LongTextIsCutWithItsLength)
{
    const QString pair = QString::fromUtf8("\xf0\x9f\x98\x80"); // U+1F600, two UTF-16 units
    // The bound is 8 UTF-16 units, and the reported length counts those units too. With seven
    // letters before the pair, a cut at 8 would fall between its halves, so it moves back to 7;
    // the whole text has 7 + 2 + 4 = 13. With six letters the pair ends exactly at 8 and is kept,
    // with a total of 12.
    const struct
    {
        const char* what;
        QString text;
        QString logged;
    } rows[] = {
        {"empty", QString(), QString()},
        {"at the bound", QString(8, QLatin1Char('a')), QString(8, QLatin1Char('a'))},
        {"one past it", QString(9, QLatin1Char('a')), QStringLiteral("aaaaaaaa... (9 characters)")},
        {"a pair across the cut", QStringLiteral("aaaaaaa") + pair + QStringLiteral("bbbb"),
         QStringLiteral("aaaaaaa... (13 characters)")},
        {"a pair before the cut", QStringLiteral("aaaaaa") + pair + QStringLiteral("bbbb"),
         QStringLiteral("aaaaaa") + pair + QStringLiteral("... (12 characters)")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Strovex::loggedText(row.text, 8), row.logged);
    }
    // Without a second argument the bound is 200. The two million characters shrink to those 200
    // and a suffix that gives the full length.
    EXPECT_EQ(Strovex::loggedText(QString(2 * 1024 * 1024, QLatin1Char('x'))).size(),
              200 + QStringLiteral("... (2097152 characters)").size());
}

// Control characters of a caller's text are escaped, so that no text starts a log line of
// its own or steers the terminal that shows the log; other characters stay as they are.
TEST(LoggerQuotedText, ControlCharactersAreEscaped)
{
    const struct
    {
        const char* what;
        QString text;
        QString logged;
    } rows[] = {
        {"plain text unchanged", QStringLiteral("a b/c\\d \u00e9\u4e2d"), QStringLiteral("a b/c\\d \u00e9\u4e2d")},
        {"line feed", QStringLiteral("a\nb"), QStringLiteral("a\\nb")},
        {"carriage return", QStringLiteral("a\rb"), QStringLiteral("a\\rb")},
        {"tab", QStringLiteral("a\tb"), QStringLiteral("a\\tb")},
        {"terminal escape", QStringLiteral("a\x1b[2Kb"), QStringLiteral("a\\u001b[2Kb")},
        {"NUL and DEL", QString::fromUtf16(u"a\u0000b\u007f", 4), QStringLiteral("a\\u0000b\\u007f")},
        {"C1 control", QStringLiteral("a\u0085b"), QStringLiteral("a\\u0085b")},
        {"line separator", QStringLiteral("a\u2028b"), QStringLiteral("a\\u2028b")},
        {"paragraph separator", QStringLiteral("a\u2029b"), QStringLiteral("a\\u2029b")},
        {"bidirectional override", QStringLiteral("a\u202eb\u2066"), QStringLiteral("a\\u202eb\\u2066")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // These texts are far shorter than the default bound, so loggedText() cuts nothing and
        // must agree with controlsEscaped().
        EXPECT_EQ(Strovex::loggedText(row.text), row.logged);
        EXPECT_EQ(Strovex::controlsEscaped(row.text), row.logged);
    }
    // The cut counts the caller's characters, before their escapes.
    EXPECT_EQ(Strovex::loggedText(QStringLiteral("\n\n\n\n\n\n\n\n\n"), 8),
              QStringLiteral("\\n\\n\\n\\n\\n\\n\\n\\n... (9 characters)"));
}

// ---- method selection ----------------------------------------------------------------

TEST(LoggerCreate, MethodNameIsExactAndCaseSensitive)
{
    // A name that does not match exactly gives the Default method, not a null logger or an error.
    const struct
    {
        const char* name;
        Strovex::Logger::LoggingMethod method;
    } rows[] = {{"System", Strovex::Logger::System},  {"File", Strovex::Logger::File},
                {"system", Strovex::Logger::Default}, {"file", Strovex::Logger::Default},
                {"", Strovex::Logger::Default},       {"Syslog", Strovex::Logger::Default}};
    QTemporaryDir dir;
    for (const auto& row : rows) {
        // Keeps what the logger writes to standard error out of the test output.
        StderrCapture quiet;
        // The caller owns the logger that create() returns.
        std::unique_ptr<Strovex::Logger> logger(
            Strovex::Logger::create(QLatin1String(row.name), dir.filePath(QStringLiteral("x.log"))));
        EXPECT_EQ(logger->method(), row.method) << row.name;
    }
}

TEST(LoggerStderr, DefaultAndFileWithoutNameWriteLinesToStandardError)
{
    // The empty name selects Default. "File" is tried with an empty file name and must end up on
    // standard error as well.
    for (const char* method : {"", "File"}) {
        StderrCapture capture;
        {
            // The inner block destroys the logger before the captured text is read.
            std::unique_ptr<Strovex::Logger> logger(Strovex::Logger::create(QLatin1String(method), QString()));
            logger->log(QtCriticalMsg, QStringLiteral("no space left"));
        }
        const QString text = QString::fromUtf8(capture.text());
        // Multiline matching lets the line stand anywhere in the capture, so other output before
        // or after it does no harm.
        EXPECT_TRUE(
            QRegularExpression(
                QStringLiteral("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[Critical\\] no space left\\n$"),
                QRegularExpression::MultilineOption)
                .match(text)
                .hasMatch())
            << method << ": " << qPrintable(text);
    }
}

// ---- file method ---------------------------------------------------------------------

TEST(LoggerFile, WritesFormattedLinesInOrder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("server.log"));
    {
        // Declared before the logger and so destroyed after it, which also covers output made
        // while the logger closes.
        StderrCapture quiet;
        Strovex::Logger logger(Strovex::Logger::File, path);
        logger.log(QtWarningMsg, QStringLiteral("disk full"));
        logger.log(QtInfoMsg, QStringLiteral("just saying"));
    }
    // Read after the block, because the closing newlines are written when the logger is destroyed.
    const QList<QByteArray> lines = readFile(path).split('\n');
    ASSERT_EQ(lines.size(), 5); // two lines, the closing "\n\n", and the empty tail
    // The real clock is used here, so only the shape of the time can be checked.
    const QRegularExpression stamp(QStringLiteral("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    EXPECT_TRUE(stamp.match(QString::fromUtf8(lines[0])).hasMatch());
    EXPECT_TRUE(lines[0].endsWith(" [ Warning] disk full"));
    EXPECT_TRUE(lines[1].endsWith(" [    Info] just saying"));
    EXPECT_TRUE(lines[2].isEmpty() && lines[3].isEmpty());
}

TEST(LoggerFile, DeletedFileIsRecreatedOnTheNextLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("server.log"));
    StderrCapture quiet;
    Strovex::Logger logger(Strovex::Logger::File, path);
    logger.log(QtWarningMsg, QStringLiteral("before"));
    // The logger is still alive, so a line logged from its own thread must reach the file at once
    // and not wait for the close.
    ASSERT_TRUE(readFile(path).contains("before"));
    // On Unix an open file can be removed while writes to its handle still succeed, with the data
    // out of reach. The logger therefore has to notice that the path is gone.
    ASSERT_TRUE(QFile::remove(path));

    logger.log(QtWarningMsg, QStringLiteral("after"));
    ASSERT_TRUE(QFile::exists(path));
    const QByteArray content = readFile(path);
    // The text ends right after the new line, since the closing newlines come with the destructor.
    EXPECT_TRUE(content.endsWith(" [ Warning] after\n")) << content.constData();
    EXPECT_FALSE(content.contains("before"));
}

TEST(LoggerFile, RotatesBySizeKeepingTheNewestFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("server.log"));
    constexpr qint64 maxBytes = 1000;
    {
        StderrCapture quiet;
        Strovex::Logger logger(Strovex::Logger::File, path);
        // Two older files may stay beside the current one, as .1 and .2, where .2 is the oldest.
        logger.setFileRotation(maxBytes, 2);
        // A line takes 57 bytes: 23 for the time, 10 for the bracketed tag, 21 for the text, two
        // spaces and the newline. So 1000 bytes hold at most 17 whole lines and three files at
        // most 51, which makes 100 lines enough to push the oldest out. The number is padded to
        // three digits to keep the lines equally long.
        for (int i = 0; i < 100; ++i)
            logger.log(QtWarningMsg, QStringLiteral("line %1 of the flood").arg(i, 3, 10, QLatin1Char('0')));
    }
    const QByteArray newest = readFile(path);
    const QByteArray previous = readFile(path + QStringLiteral(".1"));
    const QByteArray oldest = readFile(path + QStringLiteral(".2"));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".3")));
    // Each file stays within the bound (the closing "\n\n" aside) and holds whole lines.
    for (const QByteArray& content : {newest, previous, oldest}) {
        EXPECT_GT(content.size(), 0);
        EXPECT_LE(content.size(), maxBytes + 2);
        EXPECT_TRUE(content.endsWith('\n'));
    }
    // The newest lines are kept, in order across the files, and the oldest dropped.
    EXPECT_TRUE(newest.contains("line 099 of the flood"));
    EXPECT_FALSE((oldest + previous + newest).contains("line 000 of the flood"));
    // Joined from oldest to newest, the order in which the lines were logged.
    const QByteArray all = oldest + previous + newest;
    EXPECT_LT(all.indexOf("line 090"), all.indexOf("line 095"));
}

TEST(LoggerFile, UnopenableFileReportsEachLostLine)
{
    QTemporaryDir dir;
    // A missing folder is made; one under a plain file cannot be.
    QFile plain(dir.filePath(QStringLiteral("plain-file")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Uses a plain file as a folder, which fails for every user. A folder without write permission
    // would not stop a test run as root.
    const QString path = dir.filePath(QStringLiteral("plain-file/server.log"));
    StderrCapture capture;
    {
        Strovex::Logger logger(Strovex::Logger::File, path);
        logger.log(QtWarningMsg, QStringLiteral("one"));
        logger.log(QtWarningMsg, QStringLiteral("two"));
    }
    const QString text = QString::fromUtf8(capture.text());
    EXPECT_TRUE(text.contains(QStringLiteral("Logger: Could not open log file ") + path));
    // One report for each of the two lines, so that no loss goes unmentioned, apart from the
    // message about the failed open.
    EXPECT_EQ(text.count(QStringLiteral("Could not write log line to log file ") + path), 2) << qPrintable(text);
}

TEST(LoggerFile, AMissingFolderIsMade)
{
    QTemporaryDir dir;
    // Two folder levels are missing, so making just the last one would not be enough.
    const QString path = dir.filePath(QStringLiteral("missing/folder/server.log"));
    {
        Strovex::Logger logger(Strovex::Logger::File, path);
        logger.log(QtWarningMsg, QStringLiteral("the first line"));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
    EXPECT_TRUE(file.readAll().contains("the first line"));
}

TEST(LoggerFile, LinesQueuedFromOtherThreadsAreWrittenBeforeTheFileCloses)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("server.log"));
    const int count = 500;
    {
        StderrCapture quiet;
        Strovex::Logger logger(Strovex::Logger::File, path);
        std::thread worker([&] {
            for (int i = 0; i < count; ++i)
                logger.log(QtWarningMsg, QStringLiteral("line %1").arg(i));
        });
        // The worker must be done before the block ends, as it uses the logger by reference.
        worker.join();
        // No event loop ran: every line is still queued when the logger is destroyed.
    }
    const QList<QByteArray> lines = readFile(path).split('\n');
    // The closing "\n\n" after the last line adds three empty parts to the split: 500 + 3 = 503.
    ASSERT_EQ(lines.size(), count + 3);
    // The index is compared with the number in the text, which proves that lines logged by another
    // thread keep their order.
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(lines[i].endsWith(QStringLiteral(" [ Warning] line %1").arg(i).toUtf8())) << i;
}

// ---- system log ----------------------------------------------------------------------

// A Unix datagram socket standing in for the system log daemon.
class SystemLogSocket
{
public:
    // A constructor cannot use gtest's ASSERT macros, so the result of bind() goes into bound and
    // each test asserts it before logging.
    SystemLogSocket()
    {
        path = QFile::encodeName(dir.filePath(QStringLiteral("log")));
        // Datagrams keep their boundaries, so one recv() gives exactly one log entry.
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path has to fit in sun_path together with a terminating zero, which the zeroed
        // address supplies.
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~SystemLogSocket() { ::close(fd); }

    // Waits up to five seconds for each datagram; fewer entries when they do not come.
    QList<QByteArray> receive(int expected)
    {
        QList<QByteArray> entries;
        // One deadline covers the whole call, so the expected entries share the five seconds.
        QDeadlineTimer deadline(5000);
        while (entries.size() < expected && !deadline.hasExpired()) {
            pollfd p{fd, POLLIN, 0};
            // A timeout and an interrupted wait both land here; the loop condition then decides
            // whether time is left.
            if (::poll(&p, 1, int(deadline.remainingTime())) <= 0)
                continue;
            // A datagram larger than the buffer would be cut off. The longest expected piece is
            // 8192 UTF-16 units, at most 24576 bytes in UTF-8, so there is ample room.
            QByteArray buffer(256 * 1024, '\0');
            const ssize_t n = ::recv(fd, buffer.data(), size_t(buffer.size()), 0);
            if (n > 0)
                entries << buffer.left(int(n));
        }
        return entries;
    }
    // Does not wait: it reports on datagrams that have already arrived, so it belongs after
    // receive().
    bool nothingMore()
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

    // Holds the socket file and removes it with the folder. It is declared first because the
    // constructor builds path from it.
    QTemporaryDir dir;
    QByteArray path;
    int fd = -1;
    bool bound = false;
};

struct Entry
{
    // Stays at -1 when parse() cannot read the datagram, a value that no real priority has.
    int priority = -1;
    QByteArray ident;
    QString text;
};

// "<PRI>Mmm dd hh:mm:ss ident[pid]: text"
Entry parse(const QByteArray& datagram)
{
    Entry entry;
    const int close = datagram.indexOf('>');
    // Finds the first "]: ", so the same characters later in the message text do not move the
    // split.
    const int colon = datagram.indexOf("]: ");
    if (!datagram.startsWith('<') || close < 0 || colon < 0)
        return entry;
    entry.priority = datagram.mid(1, close - 1).toInt();
    // The 16 skips the 15 characters of the time and the space after it. In "<12>Mar  5 10:02:03
    // app[77]: disk full", close is 3 and colon is 26, so the tag starts at 20 and has 26 + 1 - 20
    // = 7 characters: "app[77]". The text starts at 26 + 3 = 29.
    const QByteArray tag = datagram.mid(close + 1 + 16, colon + 1 - (close + 1 + 16));
    entry.ident = tag;
    entry.text = QString::fromUtf8(datagram.mid(colon + 3));
    return entry;
}

TEST(LoggerSystem, LongMessageArrivesAsThreeEntries)
{
    SystemLogSocket daemon;
    ASSERT_TRUE(daemon.bound);
    Strovex::Logger logger(Strovex::Logger::System, QString());
    // Must come before the first log() call, so that the entries go to the test's socket and not
    // to the real system log.
    logger.setSystemLogSocket(QString::fromUtf8(daemon.path));

    QString message;
    // Since 8192 is not a multiple of 26, the three pieces start with different letters (a, c and
    // e), and swapped pieces would show in the joined text.
    for (int i = 0; i < 20000; ++i)
        message += QChar(QLatin1Char('a' + i % 26));
    logger.log(QtWarningMsg, message);

    const QList<QByteArray> datagrams = daemon.receive(3);
    ASSERT_EQ(datagrams.size(), 3);
    // Asked after three entries have been taken, so a fourth one already waiting would fail the
    // test.
    EXPECT_TRUE(daemon.nothingMore());
    QString joined;
    // 8192 + 8192 + 3616 = 20000. The sizes count UTF-16 units of the message, without the header.
    const int sizes[] = {8192, 8192, 3616};
    for (int i = 0; i < 3; ++i) {
        const Entry entry = parse(datagrams[i]);
        // Each piece is a complete entry with its own priority and ident, so a reader of the
        // system log can tell where a continuation comes from.
        EXPECT_EQ(entry.priority, LOG_USER | LOG_WARNING);
        EXPECT_EQ(entry.ident,
                  QCoreApplication::applicationName().toUtf8() + "["
                      + QByteArray::number(QCoreApplication::applicationPid()) + "]");
        EXPECT_EQ(entry.text.size(), sizes[i]);
        joined += entry.text;
    }
    EXPECT_EQ(joined, message);
}

TEST(LoggerSystem, PriorityFollowsMessageType)
{
    // The numeric values of QtMsgType do not follow severity, as QtInfoMsg comes after QtFatalMsg,
    // so the mapping has to be made type by type.
    const struct
    {
        QtMsgType type;
        int priority;
    } rows[] = {{QtDebugMsg, LOG_DEBUG},
                {QtInfoMsg, LOG_INFO},
                {QtWarningMsg, LOG_WARNING},
                {QtCriticalMsg, LOG_CRIT},
                {QtFatalMsg, LOG_ALERT}};
    SystemLogSocket daemon;
    ASSERT_TRUE(daemon.bound);
    Strovex::Logger logger(Strovex::Logger::System, QString());
    logger.setSystemLogSocket(QString::fromUtf8(daemon.path));
    for (const auto& row : rows) {
        logger.log(row.type, QStringLiteral("short"));
        // Each entry is fetched before the next one is logged, which ties it to its row.
        const QList<QByteArray> datagrams = daemon.receive(1);
        ASSERT_EQ(datagrams.size(), 1);
        const Entry entry = parse(datagrams[0]);
        // The facility and the severity share one number: LOG_USER is 8 and LOG_DEBUG is 7, so a
        // debug message arrives as <15>.
        EXPECT_EQ(entry.priority, LOG_USER | row.priority) << row.type;
        EXPECT_EQ(entry.text, QStringLiteral("short"));
    }
}

TEST(LoggerSystem, SplitNeverCutsASurrogatePair)
{
    SystemLogSocket daemon;
    ASSERT_TRUE(daemon.bound);
    Strovex::Logger logger(Strovex::Logger::System, QString());
    logger.setSystemLogSocket(QString::fromUtf8(daemon.path));

    // The pair of U+1F600 would straddle the 8192-unit boundary.
    const QString message = QString(8191, QLatin1Char('a')) + QString::fromUcs4(U"\U0001F600")
        + QString(100, QLatin1Char('b'));
    logger.log(QtWarningMsg, message);

    const QList<QByteArray> datagrams = daemon.receive(2);
    ASSERT_EQ(datagrams.size(), 2);
    const Entry first = parse(datagrams[0]);
    const Entry second = parse(datagrams[1]);
    // One unit less than the limit: the first piece ends before the pair, and the second takes the
    // pair and the 100 letters, 102 units in all.
    EXPECT_EQ(first.text.size(), 8191);
    EXPECT_EQ(second.text, QString::fromUcs4(U"\U0001F600") + QString(100, QLatin1Char('b')));
    // Half of a pair has no valid UTF-8 form and would come back as the replacement character.
    EXPECT_FALSE(first.text.contains(QChar::ReplacementCharacter));
    EXPECT_EQ(first.text + second.text, message);
}

TEST(LoggerSystem, SplitTable)
{
    const QString pair = QString::fromUcs4(U"\U0001F600");
    // In pairAtCut the text has 6 units and a cut at 4 would part the pair, so the piece ends at 3
    // and leaves 3. In pairsOnly the limit of 3 leaves one unit unused in each piece. An empty
    // message still gives one empty piece, not an empty list.
    const struct
    {
        const char* name;
        QString message;
        // The limit counts UTF-16 units. The table stays above 1, since a piece of one unit could
        // not hold a pair.
        int maxUnits;
        QList<int> sizes;
    } rows[] = {
        {"empty", QString(), 4, {0}},
        {"exact", QStringLiteral("abcd"), 4, {4}},
        {"plain", QStringLiteral("abcdefghij"), 4, {4, 4, 2}},
        {"pairAtCut", QStringLiteral("abc") + pair + QStringLiteral("d"), 4, {3, 3}},
        {"pairBeforeCut", QStringLiteral("ab") + pair + QStringLiteral("cd"), 4, {4, 2}},
        {"pairsOnly", pair + pair + pair, 3, {2, 2, 2}},
    };
    for (const auto& row : rows) {
        const QStringList pieces = Strovex::Logger::splitForSystemLog(row.message, row.maxUnits);
        QList<int> sizes;
        for (const QString& piece : pieces)
            sizes << piece.size();
        EXPECT_EQ(sizes, row.sizes) << row.name;
        // Joining the pieces must give back the message, so that no unit is dropped or repeated at
        // a cut.
        EXPECT_EQ(pieces.join(QString()), row.message) << row.name;
    }
}

} // namespace
