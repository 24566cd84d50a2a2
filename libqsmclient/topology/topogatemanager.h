#pragma once
// The table model of the master's topology gates.

#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QAbstractTableModel>
#include <QList>
#include <QMap>
#include <QStringList>

#include <functional>
#include <memory>

namespace Strovex {
struct AccessControlList;
}
namespace Qsm {
class TopoGateDescription;
}

namespace QsmClient {

class TopoGateManagerPrivate;

// Created by the session's loading with the session as parent. `load()` subscribes to the
// gate signals (confirmed before the list is read, so no change made after the read is
// missed), reads the gates and emits `loaded()` once, also on failure (empty table).
// One row per gate in key order; columns network key, hub, used; role 256 (Qt::UserRole)
// holds the row's Qsm::TopoGateDescriptionPtr. GUI thread.
class QSMCLIENT_EXPORT TopoGateManager : public QAbstractTableModel
{
    Q_OBJECT

public:
    using GateMap = QMap<QString, std::shared_ptr<Qsm::TopoGateDescription>>;

    TopoGateManager(QObject* parent, TopoGateManagerHandle topoGateManager);
    ~TopoGateManager() override;

    void load();

    const GateMap& gates() const;
    QStringList gateKeys() const;

    // The gate's lists, without a wait: `answered` runs later, while `context` lives, with
    // the lists, or with none and why (a sentence) when the read failed.
    void readACLsForKey(const QString& key, QObject* context,
                        std::function<void(QList<Strovex::AccessControlList>, QString failure)> answered);

    // The callback gets an error text, only when the request fails; the table changes when
    // the master pushes the change.
    void addTopoGate(const QString& key, bool hub, QStringList subjects, std::function<void(const QString&)> callback);
    void editTopoGate(const QString& key, bool hub, QStringList subjects, std::function<void(const QString&)> callback);
    void removeTopoGate(const QString& key, std::function<void(const QString&)> callback);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    void loaded();

private:
    void _readGates();
    void _gateAddedSlot(const std::shared_ptr<Qsm::TopoGateDescription>& gate);
    void _gateRemovedSlot(const QString& key);
    void _gateChangedSlot(const std::shared_ptr<Qsm::TopoGateDescription>& gate);
    std::function<void(std::exception_ptr)> _failureTo(std::function<void(const QString&)> callback);

    TopoGateManagerPrivate* d;
};

} // namespace QsmClient
