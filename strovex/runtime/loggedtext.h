#pragma once
// Text a caller sent, as a log line quotes it.

#include "strovex/strovex_export.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

namespace Strovex {

// `text` itself up to `maxChars` characters; longer text is cut there (never inside a
// surrogate pair) and says how long it was, so that no request writes megabytes into the
// log by naming them. Control characters are written as escapes (controlsEscaped).
STROVEX_EXPORT QString loggedText(const QString& text, int maxChars = 200);
// The texts loggedText returned on this thread since the last call, which forgets them.
STROVEX_EXPORT QStringList takeLoggedTexts();

// `text` with every character that could start a line of its own or steer a terminal
// (C0 and C1 controls, DEL, the line and paragraph separators, the bidirectional
// overrides) written as an escape: "\n", "\r", "\t", else "\u" and four hex digits.
// What a caller sends then never forges a log line. The same text when it has none.
STROVEX_EXPORT QString controlsEscaped(const QString& text);

// Names, while it lives, the caller whose request this thread answers (a session, an
// address): the warnings the thread writes meanwhile count against that caller's own cap
// as well as their kind's (RepeatedLines). `name` is called at the first such warning
// only, on this thread, and must neither log nor take a lock its warnings may be written
// under. Scopes nest; the innermost names the caller.
class STROVEX_EXPORT LoggedCaller
{
public:
    explicit LoggedCaller(std::function<std::string()> name);
    ~LoggedCaller();
    LoggedCaller(const LoggedCaller&) = delete;
    LoggedCaller& operator=(const LoggedCaller&) = delete;

    // Ice warns of a failed dispatch on the dispatching thread once the servant's frames are
    // gone: the caller is kept for the next Ice warning of this thread, until another
    // request's scope begins.
    void keepForFailure();

    // The caller of this thread's request, empty without one.
    static std::string current();
    // The caller of this thread's request, else the one kept by keepForFailure(), which
    // is then forgotten.
    static std::string currentOrFailed();

private:
    LoggedCaller* _outer;
    std::function<std::string()> _name;
    std::string _named;
    bool _wasNamed = false;
};

} // namespace Strovex
