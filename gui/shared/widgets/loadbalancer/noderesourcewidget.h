#pragma once
// The gauge of one node in the load balancer: processors and memory in use now and with
// the placement being prepared, the entities defined there, and an overload signal when
// a resource crosses the node's capacity. Reads its node once. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QString>
#include <QWidget>

class QProgressBar;
class Ui_NodeResourceWidget;

namespace QsmClient {
class NodeInformation;
}

namespace Qsv {

// What a gauge reads of its node (memory in MiB).
struct NodeResources
{
    QString key;
    QString name;
    int definedEntities = 0;
    qint64 currentCpu = 0;
    qint64 maxCpu = 0;
    qint64 currentMemory = 0;
    qint64 maxMemory = 0;

    static NodeResources from(const QsmClient::NodeInformation* node);
};

class CORVANELGUI_EXPORT NodeResourceWidget : public QWidget
{
    Q_OBJECT

public:
    // Overload word bits.
    enum { CpuOverload = 2, MemoryOverload = 4 };

    NodeResourceWidget(const QsmClient::NodeInformation* node, QWidget* parent);
    NodeResourceWidget(const NodeResources& node, QWidget* parent);
    ~NodeResourceWidget() override;

    QString nodeKey() const { return _nodeKey; }
    QString nodeName() const { return _nodeName; }
    qint64 initialCpu() const { return _initialCpu; }
    qint64 inititalMemory() const { return _initialMemory; }
    int overloadState() const { return _overloadState; }

    void addPrevisionResource(qint64 cpu, qint64 memory);
    void removePrevisionResource(qint64 cpu, qint64 memory);

Q_SIGNALS:
    void overloaded(const QString& nodeKey, int overloadState);

private:
    friend class NodeResourceWidgetTest;

    // Draws one bar; sets `overflow` when the value exceeds the maximum.
    void _drawProgressBar(qint64 value, qint64 maximum, QProgressBar* bar, bool& overflow, bool estimate, bool memory);
    QString _entitiesText() const;

    Ui_NodeResourceWidget* ui;
    QString _nodeKey;
    QString _nodeName;
    int _definedEntities = 0;
    int _previsionEntities = 0;
    qint64 _initialCpu = 0;
    qint64 _maxCpu = 0;
    qint64 _previsionCpu = 0;
    qint64 _initialMemory = 0;
    qint64 _maxMemory = 0;
    qint64 _previsionMemory = 0;
    int _overloadState = 1;
    // Over capacity already when read: the mark stays while the node stays there.
    bool _cpuOverAtStart = false;
    bool _memoryOverAtStart = false;
};

} // namespace Qsv
