#pragma once
// The table model of the master's topology gates.

#include "libqsmclient/qsmclientfwd.h"

#include <QAbstractTableModel>
#include <QStringList>

namespace QsmClient {

class TopoGateManagerPrivate;

// Created by the session's loading with the session as parent. `load()` subscribes to the
// gate signals (confirmed: stored before the list is read, so no change made after the
// read is missed), reads the gates and emits `loaded()` once, also on failure.
// One row per gate, by key.
class TopoGateManager : public QAbstractTableModel
{
    Q_OBJECT

public:
    TopoGateManager(QObject* parent, TopoGateManagerHandle topoGateManager);
    ~TopoGateManager() override;

    void load();

    QStringList gateKeys() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    void loaded();

private:
    void _readGates();
    void _gateAdded(const QString& key);
    void _gateRemoved(const QString& key);

    TopoGateManagerPrivate* d;
};

} // namespace QsmClient
