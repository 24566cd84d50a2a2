#pragma once
// Opening the consoles of several machines at once, as the topology view does on a
// double click or from its menu.

#include "vanehub/vanehub_export.h"

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace RemoteAccess {

// One machine the user asked a console of.
struct ConsoleCandidate
{
    qint64 id = 0;
    // Capability bits of the entity; 0x02 marks a remote display.
    int flags = 0;
    // Another user holds the machine's display.
    bool displayInUse = false;
    // Asks the console manager for the console.
    std::function<void()> open;
};

// Opens, in order, the consoles of the candidates with a remote display. A display held
// by another user (and not open here) is opened only when `confirmReadOnly` agrees; it
// is asked at most once, for the first such candidate. Returns the ids opened.
VANEHUB_EXPORT QList<qint64> openConsoles(const QList<ConsoleCandidate>& candidates,
                                          const std::function<bool()>& confirmReadOnly);

// The question of the read-only case, over `parent`: true on Yes.
VANEHUB_EXPORT bool confirmReadOnlyConsole(QWidget* parent);

} // namespace RemoteAccess
