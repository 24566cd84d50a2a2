/*
 * Prepares foreign text for log lines and tracks whose request a thread is serving. loggedText
 * cuts and escapes a text and notes the result in a list that takeLoggedTexts empties.
 * LoggedCaller scopes form a stack linked through _outer, so they must end in reverse order on the
 * thread that began them. All shared state is thread-local and needs no lock.
 */
#include "strovex/runtime/loggedtext.h"

#include <algorithm>

namespace Strovex {

namespace {

bool escapedInLog(char16_t c)
{
    // No surrogate falls in these ranges, so testing single UTF-16 units leaves pairs whole.
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e)
        || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString controlsEscaped(const QString& text)
{
    const auto first = std::find_if(text.cbegin(), text.cend(), [](QChar c) { return escapedInLog(c.unicode()); });
    if (first == text.cend())
        return text;
    QString escaped;
    escaped.reserve(text.size() + 16);
    escaped.append(text.constData(), int(first - text.cbegin()));
    for (auto it = first; it != text.cend(); ++it) {
        const char16_t c = it->unicode();
        if (!escapedInLog(c))
            escaped.append(*it);
        else if (c == u'\n')
            escaped.append(QLatin1String("\\n"));
        else if (c == u'\r')
            escaped.append(QLatin1String("\\r"));
        else if (c == u'\t')
            escaped.append(QLatin1String("\\t"));
        else
            escaped.append(QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0')));
    }
    return escaped;
}

namespace {

// The texts loggedText gave this thread lately: the message they go into is of one kind
// whatever they say (the server's cap on repeated lines tells kinds apart without them).
thread_local QStringList recentLoggedTexts;
constexpr int recentLoggedKept = 8;

} // namespace

QString loggedText(const QString& text, int maxChars)
{
    QString logged;
    if (text.size() <= maxChars) {
        logged = controlsEscaped(text);
    } else {
        int kept = qMax(0, maxChars);
        // With maxChars 200 and a high surrogate at index 199, 199 units are kept. The limit
        // applies before escaping, so 200 line feeds still grow to 400 characters.
        if (kept > 0 && text.at(kept - 1).isHighSurrogate())
            --kept;
        logged = QStringLiteral("%1... (%2 characters)").arg(controlsEscaped(text.left(kept))).arg(text.size());
    }
    // A thread that never takes its texts holds at most eight.
    if (recentLoggedTexts.size() >= recentLoggedKept)
        recentLoggedTexts.removeFirst();
    recentLoggedTexts.append(logged);
    return logged;
}

QStringList takeLoggedTexts()
{
    QStringList taken;
    taken.swap(recentLoggedTexts);
    return taken;
}

namespace {

thread_local LoggedCaller* innermostCaller = nullptr;
thread_local std::string failedCaller;
// Set while a scope's name is made: a warning written then has no caller.
thread_local bool namingCaller = false;

} // namespace

LoggedCaller::LoggedCaller(std::function<std::string()> name)
    : _outer(innermostCaller)
    , _name(std::move(name))
{
    innermostCaller = this;
    // A new request must not inherit the caller kept for an earlier failure.
    failedCaller.clear();
}

LoggedCaller::~LoggedCaller() { innermostCaller = _outer; }

void LoggedCaller::keepForFailure()
{
    // Called in this scope, which is the innermost.
    failedCaller = current();
}

std::string LoggedCaller::current()
{
    LoggedCaller* scope = innermostCaller;
    if (!scope || namingCaller)
        return std::string();
    if (!scope->_wasNamed) {
        namingCaller = true;
        try {
            scope->_named = scope->_name ? scope->_name() : std::string();
        } catch (...) {
            // A name that throws counts as empty and is not asked for again, since _wasNamed is
            // set either way.
            scope->_named.clear();
        }
        namingCaller = false;
        scope->_wasNamed = true;
    }
    return scope->_named;
}

std::string LoggedCaller::currentOrFailed()
{
    std::string caller = current();
    if (!caller.empty())
        return caller;
    // The swap hands over the kept name and leaves failedCaller empty, so it serves one call only.
    caller.swap(failedCaller);
    return caller;
}

} // namespace Strovex
