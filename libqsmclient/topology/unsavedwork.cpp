#include "libqsmclient/topology/unsavedwork.h"

#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/topology/topology.h"

#include <QCoreApplication>

#include <algorithm>

namespace QsmClient {

QList<CutWork> unsavedTopologyWork(const QList<Topology*>& topologies)
{
    auto tr = [](const char* text) { return QCoreApplication::translate("QsmClient::Topology", text); };
    QList<QPair<QString, CutWork>> lines;
    for (Topology* topology : topologies) {
        if (!topology || !topology->topologyEntry())
            continue;
        const QString name = topology->topologyEntry()->getShortName();
        const int unconfirmed = topology->unconfirmedEdits();
        CutWork work;
        work.logged = false;
        work.topology = topology->getUuid();
        if (unconfirmed > 0) {
            work.sentence = tr("\"%1\": its last moves had not reached the platform when the connection went and "
                               "may be lost: open it after logging in again, check it and save it.")
                                .arg(name);
        } else if (topology->isModified()) {
            // The master holds the edits of a loaded topology until it is unloaded or stops; a
            // lost connection does not say which the platform did.
            work.sentence = tr("\"%1\" has changes that are not saved: a platform still running keeps them while "
                               "the topology stays loaded, one that stopped has lost them; open it after logging in "
                               "again and save it.")
                                .arg(name);
        } else {
            continue;
        }
        lines.append({name, work});
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return QString::localeAwareCompare(a.first, b.first) < 0; });
    QList<CutWork> said;
    for (const auto& line : qAsConst(lines))
        said << line.second;
    return said;
}

} // namespace QsmClient
