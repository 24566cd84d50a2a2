/*
 * Holds the master's gates in a map sorted by key and shows them as a table, and passes requests
 * to add, edit or remove gates on to the master. load() subscribes and then reads the list, which
 * replaces the map in one reset; after that the pushed signals change single rows. The requests do
 * not touch the map: a change becomes visible when the master's signal arrives. Rows are positions
 * in the map, so each insertion or removal has to be announced with the position it has in key
 * order.
 */
#include "libqsmclient/topology/topogatemanager.h"

#include "libqsmclient/session/loading_p.h"

#include "common/slice/topology/topogatemanager.h"
#include "common/slice/topology/topogatemanagerMetaTypes.h"
#include "common/slice/topology/topogatemanagerProxies.h"
#include "rimefold/baseqprx.h"
#include "rimefold/failuretext.h"

#include <QPointer>

#include <stdexcept>

namespace QsmClient {

class TopoGateManagerPrivate
{
public:
    virtual ~TopoGateManagerPrivate() = default;

    TopoGateManagerHandle proxy;
    // Row n is the nth entry. Neither the read nor the slots store a null pointer, and data()
    // relies on that when it dereferences the gate unchecked.
    TopoGateManager::GateMap gates;
    detail::LoadOnce loading;
};

TopoGateManager::TopoGateManager(QObject* parent, TopoGateManagerHandle topoGateManager)
    : QAbstractTableModel(parent)
    , d(new TopoGateManagerPrivate)
{
    d->proxy = std::move(topoGateManager);
}

TopoGateManager::~TopoGateManager() { delete d; }

void TopoGateManager::load()
{
    auto end = [this] { d->loading.end([this] { Q_EMIT loaded(); }); };
    // With no proxy the table stays empty and loading ends directly from here, so a receiver of
    // loaded() should be connected beforehand.
    if (d->proxy.isNull()) {
        end();
        return;
    }
    auto* proxy = d->proxy.get();
    const QList<QMetaMethod> gateSignals{QMetaMethod::fromSignal(&Qsm::ProxyTopoGateManager::gateAdded),
                                         QMetaMethod::fromSignal(&Qsm::ProxyTopoGateManager::gateRemoved),
                                         QMetaMethod::fromSignal(&Qsm::ProxyTopoGateManager::gateChanged)};
    proxy->confirmSubscriptions(gateSignals, guarded(this, [this](bool stored) {
                                    if (!stored) {
                                        qWarning("Changes by others to the topology gates may not show: the master did "
                                                 "not take every subscription.");
                                    }
                                    _readGates();
                                }));
    // Pushes that arrive before the list are applied at once and then replaced by the reset in
    // _readGates().
    connect(proxy, &Qsm::ProxyTopoGateManager::gateAdded, this, &TopoGateManager::_gateAddedSlot);
    connect(proxy, &Qsm::ProxyTopoGateManager::gateRemoved, this, &TopoGateManager::_gateRemovedSlot);
    connect(proxy, &Qsm::ProxyTopoGateManager::gateChanged, this, &TopoGateManager::_gateChangedSlot);
}

void TopoGateManager::_readGates()
{
    auto end = [this] { d->loading.end([this] { Q_EMIT loaded(); }); };
    d->proxy->getTopoGatesAsync(guarded(this,
                                        [this, end](Qsm::TopoGateDescriptionMap gates) {
                                            // Views may already show pushed rows.
                                            beginResetModel();
                                            // The map is rebuilt from the answer alone, so gates
                                            // that no longer exist disappear. Null descriptions
                                            // are left out.
                                            d->gates.clear();
                                            for (auto it = gates.cbegin(); it != gates.cend(); ++it)
                                                if (it.value())
                                                    d->gates.insert(it.key(), it.value());
                                            endResetModel();
                                            end();
                                        }),
                                detail::failureEnds(this, tr("Reading the topology gates"), end));
}

void TopoGateManager::_gateAddedSlot(const std::shared_ptr<Qsm::TopoGateDescription>& gate)
{
    if (!gate)
        return;
    // A gate we hold already is a change: one more announced row would corrupt views.
    if (d->gates.contains(gate->key)) {
        _gateChangedSlot(gate);
        return;
    }
    // lowerBound() gives the first key not less than the new one, which is where the map will put
    // it: with a and c held, b gets row 1. It must be worked out before the insertion, as views
    // are told first.
    const int row = int(std::distance(d->gates.begin(), d->gates.lowerBound(gate->key)));
    beginInsertRows(QModelIndex(), row, row);
    d->gates.insert(gate->key, gate);
    endInsertRows();
}

void TopoGateManager::_gateRemovedSlot(const QString& key)
{
    const auto it = d->gates.find(key);
    if (it == d->gates.end())
        return;
    // Counted while the entry is still in the map; after erase() the iterator is no longer valid.
    const int row = int(std::distance(d->gates.begin(), it));
    beginRemoveRows(QModelIndex(), row, row);
    d->gates.erase(it);
    endRemoveRows();
}

void TopoGateManager::_gateChangedSlot(const std::shared_ptr<Qsm::TopoGateDescription>& gate)
{
    if (!gate)
        return;
    // A change to a gate not held is ignored, not turned into a new row.
    const auto it = d->gates.find(gate->key);
    if (it == d->gates.end())
        return;
    const int row = int(std::distance(d->gates.begin(), it));
    // The pointer is swapped and the old description is not modified, so whoever took it through
    // Qt::UserRole keeps the old values. The key is unchanged, so the row stays where it is, and
    // all three columns are reported.
    it.value() = gate;
    Q_EMIT dataChanged(index(row, 0), index(row, 2));
}

// A reference to the live map: pushes and the reset change it, so iterators into it must not be
// kept across a return to the event loop.
const TopoGateManager::GateMap& TopoGateManager::gates() const { return d->gates; }

QStringList TopoGateManager::gateKeys() const { return d->gates.keys(); }

void TopoGateManager::readACLsForKey(const QString& key, QObject* context,
                                     std::function<void(QList<Strovex::AccessControlList>, QString)> answered)
{
    if (d->proxy.isNull()) {
        // Queued so that `answered` does not run inside this call, and posted to `context` so that
        // it is dropped if that object is destroyed first.
        QMetaObject::invokeMethod(
            context, [answered] { answered({}, tr("The topology gates are not available.")); }, Qt::QueuedConnection);
        return;
    }
    d->proxy->_typedPrx->getACLsForKeyAsync(
        key, guarded(context, [answered](QList<Strovex::AccessControlList> lists) { answered(lists, QString()); }),
        guarded(context, [answered](std::exception_ptr error) {
            // The master's own reason is preferred; other failures, such as a lost connection, get
            // a general text.
            answered({}, detail::refusalReason<Qsm::QsmError>(error).value_or(Rimefold::failureText(error)));
        }));
}

// Turns an exception into a sentence for the callback, using the master's reason if the error
// carries one. The callback may be empty, in which case the failure is swallowed here.
std::function<void(std::exception_ptr)> TopoGateManager::_failureTo(std::function<void(const QString&)> callback)
{
    return guarded(this, [callback](std::exception_ptr error) {
        const QString text = detail::refusalReason<Qsm::QsmError>(error).value_or(tr("An unknown error occurred"));
        if (callback)
            callback(text);
    });
}

void TopoGateManager::addTopoGate(const QString& key, bool hub, QStringList subjects,
                                  std::function<void(const QString&)> callback)
{
    // A missing proxy takes the same way as a failed request, so the caller has one place to
    // handle errors. The exception's own text is not what the callback is given.
    if (d->proxy.isNull())
        return _failureTo(callback)(std::make_exception_ptr(std::runtime_error("no proxy")));
    // The null argument stands where a success handler would go: success is not reported to the
    // caller.
    d->proxy->addTopoGateAsync(key, hub, subjects, nullptr, _failureTo(callback));
}

void TopoGateManager::editTopoGate(const QString& key, bool hub, QStringList subjects,
                                   std::function<void(const QString&)> callback)
{
    if (d->proxy.isNull())
        return _failureTo(callback)(std::make_exception_ptr(std::runtime_error("no proxy")));
    d->proxy->editTopoGateAsync(key, hub, subjects, nullptr, _failureTo(callback));
}

void TopoGateManager::removeTopoGate(const QString& key, std::function<void(const QString&)> callback)
{
    if (d->proxy.isNull())
        return _failureTo(callback)(std::make_exception_ptr(std::runtime_error("no proxy")));
    d->proxy->removeTopoGateAsync(key, nullptr, _failureTo(callback));
}

int TopoGateManager::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : d->gates.size(); }

// The count goes together with the switches in data() and headerData() and with the last column,
// 2, in _gateChangedSlot(); a new column needs all four changed.
int TopoGateManager::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant TopoGateManager::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= d->gates.size())
        return QVariant();
    // Walks the map from its start, so the cost grows with the row number. The row check above
    // keeps it from running past the end.
    const auto gate = std::next(d->gates.cbegin(), index.row()).value();
    // Answered before the column is looked at, so each cell of a row yields the same gate.
    if (role == Qt::UserRole)
        return QVariant::fromValue(gate);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case 0:
        return gate->key;
    case 1:
        return gate->isHub ? QStringLiteral("Yes") : QStringLiteral("-");
    case 2:
        return gate->isUsed ? QStringLiteral("Yes") : QStringLiteral("-");
    default:
        return QVariant();
    }
}

QVariant TopoGateManager::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        switch (section) {
        case 0:
            return tr("Network key");
        case 1:
            return tr("Hub");
        case 2:
            return tr("Used");
        default:
            break;
        }
    }
    // Row headers, other roles and unknown columns get Qt's default, which for rows is the number
    // counted from 1.
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace QsmClient

#include "moc_topogatemanager.cpp"
