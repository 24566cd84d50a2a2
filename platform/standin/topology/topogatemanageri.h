#pragma once
// The stand-in's topology gates, by network key, with the subjects each is shared with.

#include "common/slice/topology/topogatemanagerServants.h"

#include <QMap>
#include <QStringList>

namespace Standin {

class TopoGateManagerI : public _Qsm_TopoGateManager
{
    Q_OBJECT

public:
    TopoGateManagerI();
    ~TopoGateManagerI() override;

    // In-process (seed, topologies): no right checks; pushes as for clients.
    void addGate(const QString& key, bool isHub, const QStringList& subjects);
    // Every gate's key, kind and subjects (the kept state).
    struct GateRecord
    {
        QString key;
        bool isHub = false;
        QStringList subjects;
    };
    QList<GateRecord> gateRecords() const;
    // The master alone sets the in-use flag; gateChanged when it changes.
    void setUsed(const QString& key, bool used);

    Qsm::TopoGateDescriptionMap getTopoGates(const Ice::Current& current) const override;
    void addTopoGate(QString key, bool isHub, QList<QString> subjects, const Ice::Current& current) override;
    void editTopoGate(QString key, bool newIsHub, QList<QString> subjects, const Ice::Current& current) override;
    void removeTopoGate(QString key, const Ice::Current& current) override;
    Strovex::ACLList getACLsForKey(QString key, const Ice::Current& current) override;

private:
    struct Gate
    {
        std::shared_ptr<Qsm::TopoGateDescription> description;
        QStringList subjects;
    };

    // Under stateMutex().
    Gate* find(const QString& key);

    QMap<QString, Gate> _gates;
};

} // namespace Standin
