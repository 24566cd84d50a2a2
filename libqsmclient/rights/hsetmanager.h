#pragma once
// The client's read-only copy of the master's hierarchical sets.

#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QHash>
#include <QObject>

namespace Strovex {
struct HierarchicalSet;
}

namespace QsmClient {

class HSetManagerPrivate;

// Created by the session's loading with the session as parent. Its loading reads the
// master's hierarchical sets once (the master pushes no change of them); `loaded()` comes
// once, at once when the session's loading was aborted, and also on failure (the cache
// then stays empty).
class QSMCLIENT_EXPORT HSetManager : public QObject
{
    Q_OBJECT

public:
    explicit HSetManager(QObject* parent);
    ~HSetManager() override;

    // Identifier -1, rank 4294967295, empty texts: what a lookup of an unknown set gives.
    static Strovex::HierarchicalSet invalidHSet();
    Strovex::HierarchicalSet getHSetById(long long id) const;
    QHash<long long, Strovex::HierarchicalSet> getHsets() const;

Q_SIGNALS:
    void loaded();

private:
    friend class Session;

    void _load(HSetManagerHandle hSetManager);

    HSetManagerPrivate* d;
};

} // namespace QsmClient
