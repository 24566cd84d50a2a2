#pragma once
// What went wrong in a remote call, as a user reads it.

#include "rimefold/rimefold_export.h"

#include <QString>

#include <exception>
#include <optional>

namespace Rimefold {

// A failure in a sentence that says what happened and, where there is one, what the user
// can do: "The master did not answer within 30 s.", "The connection to 127.0.0.1:4063 was
// lost.", "The master could not do it: disk full.". Never a source position, an Ice type
// name, an object's identity or facet; a user exception's own reason stands as it is.
// Any exception: Ice's local and user exceptions, std::exception, anything else.
RIMEFOLD_EXPORT QString failureText(const std::exception& error);
RIMEFOLD_EXPORT QString failureText(const std::exception_ptr& error);

// The same sentence without its final full stop, for the caller's own sentence that
// ends in one ("Entity deletion failed with unknown error %1.").
RIMEFOLD_EXPORT QString failureClause(const std::exception& error);
RIMEFOLD_EXPORT QString failureClause(const std::exception_ptr& error);

// `text` (a reason as someone wrote it) ending as a sentence does: a full stop added when
// it ends in none of its own, so that the caller's next sentence does not run into it.
RIMEFOLD_EXPORT QString endedSentence(const QString& text);

// The raw text of the same failure, for a box's Details and the debug log: what Ice or
// the exception prints, with its type and position.
RIMEFOLD_EXPORT QString failureDetails(const std::exception& error);
RIMEFOLD_EXPORT QString failureDetails(const std::exception_ptr& error);

// `format`, a caller's sentence with one placeholder ("%1") for the failure, filled with
// `sentence` (failureText) so that the two read as text: "Entity deletion failed with
// unknown error %1." gives "Entity deletion failed with unknown error. The master could not
// do it: disk full."; after a colon ("Unknown error: %1") the sentence follows as it is.
RIMEFOLD_EXPORT QString withFailure(const QString& format, const QString& sentence);

// The raw text (failureDetails) of the latest failure whose sentence `shownText` shows,
// whole or as its clause; empty when it shows none. For a box's Details: the box needs no
// more than the sentence it shows. Thread-safe; the last few failures are kept.
RIMEFOLD_EXPORT QString detailsOfShownFailure(const QString& shownText);

// Reads the reason a library's own user exceptions carry: nullopt for an exception that
// is not one of them, else the reason (empty when none was given). The libraries above the
// binding add theirs once, when they load; failureText() asks each in turn.
using ReasonReader = std::optional<QString> (*)(const std::exception& error);
RIMEFOLD_EXPORT void addReasonReader(ReasonReader reader);

// The server that failing calls went to, for the sentences: its address as the user gave
// it ("127.0.0.1:4063"; empty: none known) and its calls' time limit in milliseconds
// (0: none known). Set at login; thread-safe.
RIMEFOLD_EXPORT void setServerForFailures(const QString& address, int invocationTimeoutMs);

} // namespace Rimefold
