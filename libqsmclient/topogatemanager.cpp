/*
 * Keeps a one-column table of gate keys in step with the master. load() first has the gate signals
 * subscribed, then _readGates() replaces the whole list in one model reset, and later pushes
 * insert or remove single rows. The private object's key list is the model's entire content, and
 * its position in the list is a key's row number. That list must stay in ascending order, because
 * _gateAdded() finds the place for a new key by binary search.
 */
#include "libqsmclient/topogatemanager.h"

#include "libqsmclient/loading_p.h"

#include "common/slice/topology/topogatemanager.h"
#include "common/slice/topology/topogatemanagerProxies.h"
#include "rimefold/baseqprx.h"

#include <algorithm>

namespace QsmClient {

class TopoGateManagerPrivate
{
public:
    virtual ~TopoGateManagerPrivate() = default;

    TopoGateManagerHandle topoGateManager;
    QStringList keys; // sorted
    detail::LoadOnce loading;
};

TopoGateManager::TopoGateManager(QObject* parent, TopoGateManagerHandle topoGateManager)
    : QAbstractTableModel(parent)
    , d(new TopoGateManagerPrivate)
{
    d->topoGateManager = std::move(topoGateManager);
}

TopoGateManager::~TopoGateManager()
{
    delete d;
}

void TopoGateManager::load()
{
    auto end = [this] { d->loading.end([this] { Q_EMIT loaded(); }); };
    // Without a proxy there is nothing to subscribe to or read, so loading is ended straight from
    // here. A receiver of loaded() should therefore be connected before load() is called.
    if (d->topoGateManager.isNull()) {
        end();
        return;
    }
    auto* proxy = d->topoGateManager.get();
    const QList<QMetaMethod> gateSignals{QMetaMethod::fromSignal(&Qsm::ProxyTopoGateManager::gateAdded),
                                         QMetaMethod::fromSignal(&Qsm::ProxyTopoGateManager::gateRemoved),
                                         QMetaMethod::fromSignal(&Qsm::ProxyTopoGateManager::gateChanged)};
    proxy->confirmSubscriptions(gateSignals, guarded(this, [this](bool stored) {
                                    // A refused subscription is only logged: the list is still
                                    // read, so the table gets filled even if later pushes do not
                                    // reach it.
                                    if (!stored) {
                                        qWarning("TopoGateManager: the gate signals could not all be subscribed");
                                    }
                                    _readGates();
                                }));
    connect(proxy, &Qsm::ProxyTopoGateManager::gateAdded, this,
            [this](const Qsm::TopoGateDescriptionPtr& gate) {
                if (gate) {
                    _gateAdded(gate->key);
                }
            });
    connect(proxy, &Qsm::ProxyTopoGateManager::gateRemoved, this, &TopoGateManager::_gateRemoved);
    connect(proxy, &Qsm::ProxyTopoGateManager::gateChanged, this,
            [this](const Qsm::TopoGateDescriptionPtr& gate) {
                // A null gate and a key not in the table both give -1 and are ignored. The key
                // itself stays as it is, so nothing is stored and views are merely told to repaint
                // the row.
                const int row = gate ? int(d->keys.indexOf(gate->key)) : -1;
                if (row >= 0) {
                    Q_EMIT dataChanged(index(row, 0), index(row, 0));
                }
            });
}

void TopoGateManager::_readGates()
{
    auto end = [this] { d->loading.end([this] { Q_EMIT loaded(); }); };
    d->topoGateManager->getTopoGatesAsync(guarded(this,
                                                  [this, end](Qsm::TopoGateDescriptionMap gates) {
                                                      // Pushes may have added rows before the answer came.
                                                      // The reset makes views drop those rows and take the
                                                      // list that was read instead.
                                                      beginResetModel();
                                                      d->keys = gates.keys();
                                                      endResetModel();
                                                      end();
                                                  }),
                                          detail::failureEnds(this, "TopoGateManager", end));
}

void TopoGateManager::_gateAdded(const QString& key)
{
    // With keys a and c, adding b stops at c, so the row is 1. A key already held returns before
    // any row is announced, since a gate can be both pushed and in the list read.
    const auto at = std::lower_bound(d->keys.begin(), d->keys.end(), key);
    if (at != d->keys.end() && *at == key) {
        return;
    }
    const int row = int(at - d->keys.begin());
    beginInsertRows(QModelIndex(), row, row);
    d->keys.insert(row, key);
    endInsertRows();
}

void TopoGateManager::_gateRemoved(const QString& key)
{
    // The row has to be known before beginRemoveRows(), which must run while the key is still in
    // the list. A key not held is ignored.
    const int row = d->keys.indexOf(key);
    if (row < 0) {
        return;
    }
    beginRemoveRows(QModelIndex(), row, row);
    d->keys.removeAt(row);
    endRemoveRows();
}

QStringList TopoGateManager::gateKeys() const
{
    return d->keys;
}

int TopoGateManager::rowCount(const QModelIndex& parent) const
{
    // A table's cells have no children, so any valid parent has zero rows.
    return parent.isValid() ? 0 : d->keys.size();
}

int TopoGateManager::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant TopoGateManager::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= d->keys.size() || role != Qt::DisplayRole) {
        return QVariant();
    }
    return d->keys.at(index.row());
}

} // namespace QsmClient
