/*
 * Settles which of several consoles to open, asking the user about displays held by others. A
 * first pass over the candidates gets the answer and a second one opens, so no console opens
 * before the user has replied. A held display that already has a client in RemoteManager needs no
 * consent.
 */
#include "gui/shared/vanehub/consoleopener.h"

#include "gui/shared/vanehub/remotemanager.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace RemoteAccess {

namespace {
constexpr int RemoteDisplayFlag = 0x02;
}

QList<qint64> openConsoles(const QList<ConsoleCandidate>& candidates, const std::function<bool()>& confirmReadOnly)
{
    RemoteManager* manager = RemoteManager::instance();
    // Without a manager no candidate counts as open here.
    auto hasClient = [manager](qint64 id) { return manager && manager->hasClient(id); };
    bool proceed = true;
    for (const ConsoleCandidate& candidate : candidates) {
        if (candidate.displayInUse && !hasClient(candidate.id)) {
            // An empty callback counts as a refusal.
            proceed = confirmReadOnly && confirmReadOnly();
            break;
        }
    }
    QList<qint64> opened;
    for (const ConsoleCandidate& candidate : candidates) {
        if (!(candidate.flags & RemoteDisplayFlag))
            continue;
        // A refusal drops only the held displays: with 1 and 3 free and 2 held, all flagged, No
        // still opens 1 and 3.
        if (candidate.displayInUse && !hasClient(candidate.id) && !proceed)
            continue;
        if (candidate.open)
            candidate.open();
        opened << candidate.id;
    }
    return opened;
}

bool confirmReadOnlyConsole(QWidget* parent)
{
    const QString text = QCoreApplication::translate(
                             "Qsv::TopologyViewArea",
                             "Another user already has a remote display opened on one of the selected "
                             "entities. Proceeding will open a read-only remote display.")
        + QLatin1Char('\n') + QCoreApplication::translate("Qsv::TopologyViewArea", "Proceed ?");
    QMessageBox box(QMessageBox::Question, QCoreApplication::translate("Qsv::TopologyViewArea", "Remote display"), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    // Escape counts as No.
    return box.exec() == QMessageBox::Yes;
}

} // namespace RemoteAccess
