/*
 * Turns an exception into the sentence a user reads and keeps it beside its raw text, so that a
 * box showing the sentence can find the details later. Ice's local exceptions are told by their
 * type, user exceptions by the registered readers first, the rest by what(). failureText() records
 * each pair in one mutex-guarded context, and failureClause() goes through it. Readers and the
 * server's address are looked up at each call, so they count only for failures told after they
 * were set.
 */
#include "rimefold/failuretext.h"
#include "rimefold/rimefoldglobals.h"

#include <Glacier2/Glacier2.h>
#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace Rimefold {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("Rimefold", text); }

// Shared by all threads, so its fields are read and written under `lock`. The mutex is not
// recursive: nothing that comes back to context() and locks again may run while it is held.
struct FailureContext
{
    QMutex lock;
    std::vector<ReasonReader> readers;
    QString address;
    int invocationTimeoutMs = 0;
    // The latest failures told, newest last: their sentence and raw text.
    std::deque<std::pair<QString, QString>> told;
};

// Enough for the boxes a burst of failing calls opens at once.
constexpr std::size_t toldKept = 32;

// A local static rather than a global: a library may add its reader while it loads, before this
// file's globals would be sure to exist.
FailureContext& context()
{
    static FailureContext slot; // created on first use, thread-safe
    return slot;
}

// Drops what no user can act on from a text Ice or a peer printed: source positions
// ("src/Ice/X.cpp:12: "), type names ("::Ice::UnknownException: ", "std::runtime_error: ")
// and the "c++ exception: " a servant's standard exception is sent with.
QString plainLine(QString line)
{
    static const QRegularExpression position(QStringLiteral("^\\S+:\\d+:\\s*"));
    // At least one "::" must join two names, so an ordinary first word such as "Error: " stays in
    // the reason.
    static const QRegularExpression typeName(
        QStringLiteral("^(::)?[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)+:?\\s*"));
    static const QRegularExpression cxx(QStringLiteral("^c\\+\\+ exception:?\\s*"),
                                        QRegularExpression::CaseInsensitiveOption);
    // Ice's own headings: "unknown exception: ", "syscall exception: ".
    static const QRegularExpression unknown(QStringLiteral("^([a-z+]+ )*exception:?\\s*"));
    QString before;
    // Each pattern is anchored and takes one prefix per pass, and removing one can bare another,
    // so the passes repeat until nothing changes. "X.cpp:12: ::Ice::UnknownException: c++
    // exception: std::runtime_error: disk full." is "std::runtime_error: disk full." after the
    // first pass and "disk full." after the second; the third changes nothing.
    while (before != line) {
        before = line;
        line.remove(position);
        line.remove(cxx);
        line.remove(typeName);
        line.remove(unknown);
        line = line.trimmed();
    }
    // The sentences that take the reason bring their own full stop: "disk full." would otherwise
    // end in two.
    if (line.endsWith(QLatin1Char(':')) || line.endsWith(QLatin1Char('.')))
        line.chop(1);
    return line;
}

// The reason in a text Ice printed, "[file:line: ]::Ice::Type:\ndescription[:\nreason]":
// its last plain line, empty when only a type was said.
QString plainReason(const std::string& printed)
{
    const QStringList lines = QString::fromStdString(printed).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Read from the end because the reason, where there is one, comes last. A line that held only
    // a type is empty once stripped, and the search goes on to the line above it.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = plainLine(*it);
        if (!line.isEmpty())
            return line;
    }
    return QString();
}

QString withReason(const char* bare, const char* reasoned, const QString& reason)
{
    return reason.isEmpty() ? tr(bare) : tr(reasoned).arg(reason);
}

QString server()
{
    FailureContext& slot = context();
    QMutexLocker locker(&slot.lock);
    return slot.address;
}

int invocationTimeoutMs()
{
    FailureContext& slot = context();
    QMutexLocker locker(&slot.lock);
    return slot.invocationTimeoutMs;
}

QString userText(const std::exception& error)
{
    // The readers run on a copy, with the lock released: one that told a failure or added a reader
    // itself would otherwise wait for its own thread for ever.
    std::vector<ReasonReader> readers;
    {
        FailureContext& slot = context();
        QMutexLocker locker(&slot.lock);
        readers = slot.readers;
    }
    for (ReasonReader reader : readers) {
        // The first reader that knows the exception settles it, even with a blank reason; those
        // after it are not asked. Its text is returned untouched, without plainLine().
        if (const std::optional<QString> reason = reader(error)) {
            if (!reason->trimmed().isEmpty())
                return *reason;
            return tr("The master refused it without giving a reason.");
        }
    }
    if (const auto* denied = dynamic_cast<const Glacier2::PermissionDeniedException*>(&error))
        return withReason("The server refused the login.", "The server refused the login: %1.",
                          plainLine(QString::fromStdString(denied->reason)));
    if (const auto* refused = dynamic_cast<const Glacier2::CannotCreateSessionException*>(&error))
        return withReason("The server could not open a session.", "The server could not open a session: %1.",
                          plainLine(QString::fromStdString(refused->reason)));
    if (dynamic_cast<const Glacier2::SessionNotExistException*>(&error))
        return tr("The session has ended: log in again.");
    return tr("The master refused it without giving a reason.");
}

// The order of the tests matters, since a dynamic_cast to a base also matches what derives from
// it. MarshalException and CloseConnectionException come before ProtocolException, both special
// timeouts before TimeoutException, ConnectFailedException and ConnectionLostException before
// SocketException, ObjectNotExistException before RequestFailedException. Moved below its base, a
// branch would never be reached.
QString localText(const Ice::LocalException& error)
{
    const QString at = server();
    if (const auto* unknown = dynamic_cast<const Ice::UnknownException*>(&error)) {
        const QString reason = plainReason(unknown->unknown);
        // The server's own exception arrives only as printed text, so its type is searched for in
        // the raw string; `reason` has lost the type names. The second name also finds
        // UnmarshalOutOfBoundsException, which does not contain the first.
        if (dynamic_cast<const Ice::UnknownLocalException*>(&error)
            && (unknown->unknown.find("MarshalException") != std::string::npos
                || unknown->unknown.find("OutOfBoundsException") != std::string::npos))
            return withReason("The master could not read the request.", "The master could not read the request: %1.",
                              reason);
        return withReason("The master could not do it.", "The master could not do it: %1.", reason);
    }
    if (const auto* marshal = dynamic_cast<const Ice::MarshalException*>(&error)) {
        const QString reason = marshal->reason.empty() ? plainReason(marshal->what())
                                                       : plainLine(QString::fromStdString(marshal->reason));
        return withReason("The master's answer could not be read.", "The master's answer could not be read: %1.",
                          reason);
    }
    if (dynamic_cast<const Ice::InvocationTimeoutException*>(&error)) {
        const int limit = invocationTimeoutMs();
        // Whole seconds by integer division: 30000 reads "30 s". Below 1000 the number would be 0,
        // so none is given, and the same goes for 0, no limit known.
        if (limit >= 1000)
            return tr("The master did not answer within %1 s.").arg(limit / 1000);
        return tr("The master did not answer in time.");
    }
    if (dynamic_cast<const Ice::ConnectTimeoutException*>(&error))
        return at.isEmpty() ? tr("The master did not accept the connection in time.")
                            : tr("The master at %1 did not accept the connection in time.").arg(at);
    if (dynamic_cast<const Ice::TimeoutException*>(&error))
        return tr("The master did not answer in time.");
    if (const auto* dns = dynamic_cast<const Ice::DNSException*>(&error))
        return tr("The server name %1 could not be found: check it and the network.")
            .arg(QString::fromStdString(dns->host));
    if (dynamic_cast<const Ice::ConnectFailedException*>(&error))
        return at.isEmpty()
            ? tr("The master could not be reached: check the server's address and the network.")
            : tr("The master at %1 could not be reached: check the server's address and the network.").arg(at);
    if (dynamic_cast<const Ice::ConnectionLostException*>(&error))
        return at.isEmpty() ? tr("The connection to the master was lost.")
                            : tr("The connection to %1 was lost.").arg(at);
    if (dynamic_cast<const Ice::SocketException*>(&error))
        return at.isEmpty() ? tr("The connection to the master failed.") : tr("The connection to %1 failed.").arg(at);
    if (dynamic_cast<const Ice::CloseConnectionException*>(&error))
        return tr("The master closed the connection.");
    if (dynamic_cast<const Ice::ConnectionManuallyClosedException*>(&error))
        return tr("The connection to the master was closed.");
    if (dynamic_cast<const Ice::CommunicatorDestroyedException*>(&error))
        return tr("The connection to the master was closed: the session has ended.");
    if (dynamic_cast<const Ice::ObjectNotExistException*>(&error))
        return tr("The master no longer knows this object: it may have been deleted meanwhile.");
    if (dynamic_cast<const Ice::RequestFailedException*>(&error))
        return tr("The master does not offer this operation: it may run another version.");
    if (const auto* security = dynamic_cast<const Ice::SecurityException*>(&error))
        return withReason("The secure connection to the master could not be made.",
                          "The secure connection to the master could not be made: %1.",
                          plainLine(QString::fromStdString(security->reason)));
    if (dynamic_cast<const Ice::InvocationCanceledException*>(&error))
        return tr("The call was cancelled.");
    if (dynamic_cast<const Ice::ProtocolException*>(&error))
        return tr("The master's answer did not follow the protocol.");
    // Reached by local exceptions that no test above names, NoEndpointException for one.
    return tr("The call to the master failed in the client.");
}

} // namespace

namespace {

QString sentenceOf(const std::exception& error)
{
    if (const auto* local = dynamic_cast<const Ice::LocalException*>(&error))
        return localText(*local);
    if (dynamic_cast<const Ice::UserException*>(&error))
        return userText(error);
    // A what() that is only a type leaves no reason: std::bad_alloc gives the bare sentence, a
    // runtime_error of "disk full" the one that ends in it.
    const QString reason = plainReason(error.what());
    return withReason("Something went wrong in the client.", "Something went wrong in the client: %1.", reason);
}

} // namespace

QString failureText(const std::exception& error)
{
    // What the user reads hides what a developer needs: that goes to the debug output,
    // and to the Details of a box that shows the sentence.
    const QString details = failureDetails(error);
    qCDebug(rimefoldLogCat).noquote() << "Failure:" << details;
    // Made before the lock is taken: server(), invocationTimeoutMs() and userText() each lock the
    // same mutex.
    const QString sentence = sentenceOf(error);
    FailureContext& slot = context();
    QMutexLocker locker(&slot.lock);
    slot.told.emplace_back(sentence, details);
    if (slot.told.size() > toldKept)
        slot.told.pop_front();
    return sentence;
}

namespace {

// `read` of the standard exception `error` holds, else `other` (none, or not standard).
QString ofStandard(const std::exception_ptr& error, QString (*read)(const std::exception&), const QString& other)
{
    if (!error)
        return other;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return read(e);
    } catch (...) {
        return other;
    }
}

QString withoutFullStop(QString sentence)
{
    if (sentence.endsWith(QLatin1Char('.')))
        sentence.chop(1);
    return sentence;
}

} // namespace

// Closing quotes and brackets are stepped over to find the character that counts. "(disk full.)"
// has its stop inside and stays; "(disk full)" becomes "(disk full).". Blank text comes back
// empty, with no stop added.
QString endedSentence(const QString& text)
{
    QString sentence = text.trimmed();
    if (sentence.isEmpty())
        return sentence;
    static const QString ends = QStringLiteral(".!?\u2026");
    QChar last = sentence.back();
    // A stop inside closing quotes or brackets ends it too ("… was “full.”").
    for (int i = sentence.size() - 1; i > 0 && QStringLiteral(")]\"'\u201d\u2019").contains(sentence.at(i)); --i)
        last = sentence.at(i - 1);
    if (!ends.contains(last))
        sentence += QLatin1Char('.');
    return sentence;
}

QString failureText(const std::exception_ptr& error)
{
    // The parameter type of ofStandard() picks the std::exception overload, so these failures are
    // recorded too. The fallback sentence is not, and no details can be found for it.
    return ofStandard(error, &failureText, tr("Something went wrong for a reason the client does not know."));
}

// Recorded with its full stop by failureText(); detailsOfShownFailure() drops the stop before it
// compares, so a text that shows only the clause still finds its details.
QString failureClause(const std::exception& error) { return withoutFullStop(failureText(error)); }

QString failureClause(const std::exception_ptr& error) { return withoutFullStop(failureText(error)); }

QString failureDetails(const std::exception& error)
{
    if (const auto* ice = dynamic_cast<const Ice::Exception*>(&error)) {
        QString printed = QString::fromLocal8Bit(error.what());
        if (!printed.contains(QString::fromStdString(ice->ice_id())))
            printed = QString::fromStdString(ice->ice_id()) + QStringLiteral(": ") + printed;
        // A user exception prints its type alone: its reason beside it.
        if (dynamic_cast<const Ice::UserException*>(&error))
            printed += QStringLiteral(": ") + userText(error);
        return printed;
    }
    return QString::fromLocal8Bit(error.what());
}

QString failureDetails(const std::exception_ptr& error)
{
    // ofStandard() returns the fallback both for a null pointer and for a type outside
    // std::exception, so the text that tells them apart is chosen here.
    return ofStandard(error, &failureDetails,
                      error ? QStringLiteral("an exception of an unknown type") : QStringLiteral("no exception"));
}

QString withFailure(const QString& format, const QString& sentence)
{
    // The lookahead keeps "%10" or "%12" from being read as "%1" and a digit.
    static const QRegularExpression placeholder(QStringLiteral("%1(?![0-9])"));
    const QRegularExpressionMatch at = placeholder.match(format);
    // Without a placeholder the sentence is appended: "Saving failed." is followed by a space and
    // the failure.
    if (!at.hasMatch())
        return sentence.isEmpty() ? format : format.trimmed() + QLatin1Char(' ') + sentence;
    QString lead = format.left(at.capturedStart());
    QString rest = format.mid(at.capturedEnd());
    QString said = sentence.trimmed();
    while (lead.endsWith(QLatin1Char(' ')))
        lead.chop(1);
    // A lead that ends in a word is a sentence of its own: it ends, the failure's begins.
    if (!lead.isEmpty() && !lead.endsWith(QLatin1Char(':')) && !lead.endsWith(QLatin1Char('.'))) {
        lead += QLatin1Char('.');
        if (!said.isEmpty())
            said[0] = said.at(0).toUpper();
    }
    // Both the failure and the format may bring a full stop at this joint; one is kept.
    if (said.endsWith(QLatin1Char('.')) && rest.startsWith(QLatin1Char('.')))
        rest.remove(0, 1);
    return lead.isEmpty() ? said + rest : lead + QLatin1Char(' ') + said + rest;
}

QString detailsOfShownFailure(const QString& shownText)
{
    FailureContext& slot = context();
    QMutexLocker locker(&slot.lock);
    // Newest first: when the same sentence was told twice, the details are those of the later
    // failure.
    for (auto it = slot.told.crbegin(); it != slot.told.crend(); ++it) {
        const QString clause = withoutFullStop(it->first);
        // An empty clause is contained in every text and would match any box. Case is ignored
        // because withFailure() may have raised the first letter.
        if (!clause.isEmpty() && shownText.contains(clause, Qt::CaseInsensitive))
            return it->second;
    }
    return QString();
}

void addReasonReader(ReasonReader reader)
{
    FailureContext& slot = context();
    QMutexLocker locker(&slot.lock);
    // Null and repeated readers are dropped, so adding one twice is harmless. None is ever taken
    // out again: the function must stay loaded as long as failures are told.
    if (reader && std::find(slot.readers.begin(), slot.readers.end(), reader) == slot.readers.end())
        slot.readers.push_back(reader);
}

void setServerForFailures(const QString& address, int invocationTimeoutMs)
{
    FailureContext& slot = context();
    QMutexLocker locker(&slot.lock);
    // Both values change under one lock. The parameter hides the function invocationTimeoutMs() in
    // here.
    slot.address = address;
    slot.invocationTimeoutMs = invocationTimeoutMs;
}

} // namespace Rimefold
