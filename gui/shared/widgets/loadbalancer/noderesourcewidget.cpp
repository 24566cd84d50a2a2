/*
 * Shows one node's load as two pairs of bars, current and estimated, for processors and memory.
 * The constructor copies the node's figures, draws the current bars and leaves the estimated ones
 * blank. Each addPrevisionResource() or removePrevisionResource() call then moves the running sums
 * by one entity, redraws the estimates and updates the overload bits, with a signal when a bit
 * changes. Every add should be undone with the same figures, because only the sums are kept, not
 * the entities behind them.
 */
#include "gui/shared/widgets/loadbalancer/noderesourcewidget.h"

#include "gui/shared/resources.h"
#include "libqsmclient/platform/platformmonitor.h"
#include "libqsmclient/session/utility.h"

#include "common/slice/services/resource.h"

#include "ui_noderesourcewidget.h"

#include <QCoreApplication>
#include <QDebug>
#include <QProgressBar>
#include <QStyle>

#include <limits>

namespace Qsv {

namespace {

// A bar's range and value are ints: clamp, never wrap.
int gaugeClamp(qint64 value)
{
    // A value of 3000000000 becomes 2147483647, where a plain cast would not keep it positive.
    return int(qBound<qint64>(std::numeric_limits<int>::min(), value, std::numeric_limits<int>::max()));
}

const QString gaugeRedTitle = QStringLiteral("QLabel{color:red;}");

} // namespace

// `node` must not be null. Only values are copied, so a gauge holds no pointer to the node and
// does not follow its later changes.
NodeResources NodeResources::from(const QsmClient::NodeInformation* node)
{
    NodeResources resources;
    resources.key = node->getName();
    resources.name = node->getShortName();
    resources.definedEntities = node->getQsmDefinedEntities();
    resources.currentCpu = node->getQsmCurrentCpu();
    resources.maxCpu = node->getQsmMaxCpu();
    resources.currentMemory = node->getQsmCurrentResources().memory;
    resources.maxMemory = node->getQsmMaxResources().memory;
    return resources;
}

NodeResourceWidget::NodeResourceWidget(const QsmClient::NodeInformation* node, QWidget* parent)
    : NodeResourceWidget(NodeResources::from(node), parent)
{}

// An overload found here sends no signal, as nothing can be connected yet: the owner reads
// overloadState() afterwards.
NodeResourceWidget::NodeResourceWidget(const NodeResources& node, QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_NodeResourceWidget)
    , _nodeKey(node.key)
    , _nodeName(node.name)
    , _definedEntities(node.definedEntities)
    , _initialCpu(node.currentCpu)
    , _maxCpu(node.maxCpu)
    , _initialMemory(node.currentMemory)
    , _maxMemory(node.maxMemory)
{
    ui->setupUi(this);
    const QPixmap warning = getCachedPixmap(ICON_WARNING_14);
    ui->warningCPULabel->setPixmap(warning);
    ui->warningMemoryLabel->setPixmap(warning);
    // The name comes from the node: shown as text inside the markup.
    ui->nodeNameLabel->setText(QStringLiteral("<u>%1</u>").arg(_nodeName.toHtmlEscaped()));
    ui->numberEntitieslabel->setText(_entitiesText());
    ui->warningCPULabel->hide();
    ui->warningMemoryLabel->hide();

    bool overflow = false;
    _drawProgressBar(_initialCpu, _maxCpu, ui->CPUcurrentProgressBar, overflow, false, false);
    // A value of -1 asks for the blank, greyed bar that stands for "no estimate".
    _drawProgressBar(-1, _maxCpu, ui->CPUPrevisionProgressBar, overflow, true, false);
    if (overflow) {
        ui->CPUNameLabel->setStyleSheet(gaugeRedTitle);
        _overloadState = CpuOverload;
        _cpuOverAtStart = true;
    }
    overflow = false;
    _drawProgressBar(_initialMemory, _maxMemory, ui->memoryCurrentProgressBar, overflow, false, true);
    _drawProgressBar(-1, _maxMemory, ui->memoryPrevisionProgressBar, overflow, true, false);
    if (overflow) {
        ui->MemoryNameLabel->setStyleSheet(gaugeRedTitle);
        _overloadState |= MemoryOverload;
        _memoryOverAtStart = true;
    }
}

NodeResourceWidget::~NodeResourceWidget() { delete ui; }

// With 3 entities defined and 2 estimated, the text reads "cur = 3 / est = 5 (+2)"; without
// estimates the second half is left out.
QString NodeResourceWidget::_entitiesText() const
{
    QString text = QCoreApplication::translate("QObject", "Number of entities: cur = ")
        + QStringLiteral("<b>%1</b>").arg(_definedEntities);
    if (_previsionEntities != 0) {
        text += QStringLiteral(" / est = ")
            + QStringLiteral(" <b>%1 <I>(+%2)</I></b>")
                  .arg(_definedEntities + _previsionEntities)
                  .arg(_previsionEntities);
    }
    return text;
}

// `overflow` is only ever set to true here, never cleared, so callers reset it before each
// resource; otherwise an overload of processors would mark memory as well.
void NodeResourceWidget::_drawProgressBar(qint64 value, qint64 maximum, QProgressBar* bar, bool& overflow,
                                          bool estimate, bool memory)
{
    // The range grows with the value, so an overloaded bar is drawn full: 12 on a maximum of 8
    // gives the range 0 to 12 and the text "12 / 8 (150%)".
    bar->setRange(0, gaugeClamp(qMax(value, maximum)));
    bar->setValue(gaugeClamp(value));
    QString text;
    if (!(estimate && value == 0)) {
        if (memory) {
            text = QStringLiteral("%1 / %2").arg(QsmClient::Utility::makeSizeReadable(value, QsmClient::MebiBytes),
                                                 QsmClient::Utility::makeSizeReadable(maximum, QsmClient::MebiBytes));
        } else {
            text = QStringLiteral("%1 / %2").arg(value).arg(maximum);
        }
        // No percentage without a maximum, which would divide by zero, nor for zero or the -1
        // marker. The figure is cut, not rounded: 5 of 8 gives 62%.
        if (maximum != 0 && value > 0)
            text += QStringLiteral(" (%1%)").arg(qint64(double(value) / double(maximum) * 100.0));
    }
    bar->setFormat(text);
    // The whole figure, never cut at its end: the bar grows to hold it.
    const int needed = bar->fontMetrics().horizontalAdvance(text)
        + 2 * bar->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, bar) + 12;
    // The width only grows, so the bar does not shrink back when a later text is shorter.
    if (bar->minimumWidth() < needed)
        bar->setMinimumWidth(needed);
    bar->setEnabled(true);
    // A node filled exactly to its maximum is not overloaded.
    if (value > maximum) {
        bar->setStyleSheet(QStringLiteral("text-align: center; selection-background-color: red;"));
        overflow = true;
    } else if (!estimate) {
        bar->setStyleSheet(QStringLiteral("text-align: center; selection-background-color: #94C2FF;"));
    } else if (value == -1) {
        // Overrides the text, range and value set above: a full grey bar without text, disabled
        // until the next draw enables it again.
        bar->setFormat(QString());
        bar->setEnabled(false);
        bar->setRange(0, 100);
        bar->setValue(100);
        bar->setStyleSheet(QStringLiteral("text-align: center;selection-background-color: gray;"));
    } else {
        bar->setStyleSheet(QStringLiteral("text-align: center; selection-background-color: #43ACE8;"));
    }
}

// Counts one more entity even when both figures are zero. With 6 of 8 processors in use, adding 2
// reaches 8 and stays within capacity; adding 1 more gives 9 and raises the overload.
void NodeResourceWidget::addPrevisionResource(qint64 cpu, qint64 memory)
{
    _previsionCpu += cpu;
    _previsionMemory += memory;
    bool overflow = false;
    _drawProgressBar(_initialCpu + _previsionCpu, _maxCpu, ui->CPUPrevisionProgressBar, overflow, true, false);
    // Reacts to the crossing only: while the bit is set, further adds send no signal. A node over
    // capacity from the start has the bit already, so its warning icon stays hidden.
    if (overflow && !(_overloadState & CpuOverload)) {
        _overloadState |= CpuOverload;
        ui->CPUNameLabel->setStyleSheet(gaugeRedTitle);
        Q_EMIT overloaded(_nodeKey, _overloadState);
        ui->warningCPULabel->show();
    }
    overflow = false;
    _drawProgressBar(_initialMemory + _previsionMemory, _maxMemory, ui->memoryPrevisionProgressBar, overflow, true,
                     true);
    if (overflow && !(_overloadState & MemoryOverload)) {
        _overloadState |= MemoryOverload;
        ui->MemoryNameLabel->setStyleSheet(gaugeRedTitle);
        ui->warningMemoryLabel->show();
        // When both resources cross in one call, this is the second signal and carries both bits.
        // Slots run before the entity count below is updated.
        Q_EMIT overloaded(_nodeKey, _overloadState);
    }
    ++_previsionEntities;
    ui->numberEntitieslabel->setText(_entitiesText());
}

void NodeResourceWidget::removePrevisionResource(qint64 cpu, qint64 memory)
{
    // Nothing estimated here: nothing to take away, and no figure goes below zero.
    if (_previsionEntities <= 0) {
        qDebug().noquote() << "NodeResourceWidget::removePrevisionResource(): no estimate on" << _nodeName;
        return;
    }
    // The count goes down before the bars are drawn, because reaching zero switches them to the
    // blank form.
    _previsionCpu -= cpu;
    _previsionMemory -= memory;
    --_previsionEntities;
    const bool none = _previsionEntities == 0;
    bool changed = false;

    // Without estimate a node still over capacity from the start keeps its mark.
    bool overflow = none && _cpuOverAtStart;
    // The blank form never reports an overflow, hence the starting value above. A node at 10 of 8
    // from the start keeps its bit and red title when the last estimate goes; one pushed over by
    // estimates alone loses them.
    _drawProgressBar(none ? -1 : _initialCpu + _previsionCpu, _maxCpu, ui->CPUPrevisionProgressBar, overflow, true,
                     false);
    if (!overflow && (_overloadState & CpuOverload)) {
        ui->CPUNameLabel->setStyleSheet(QString());
        _overloadState &= ~CpuOverload;
        ui->warningCPULabel->hide();
        changed = true;
    }
    overflow = none && _memoryOverAtStart;
    _drawProgressBar(none ? -1 : _initialMemory + _previsionMemory, _maxMemory, ui->memoryPrevisionProgressBar,
                     overflow, true, true);
    if (!overflow && (_overloadState & MemoryOverload)) {
        ui->MemoryNameLabel->setStyleSheet(QString());
        _overloadState &= ~MemoryOverload;
        ui->warningMemoryLabel->hide();
        changed = true;
    }
    ui->numberEntitieslabel->setText(_entitiesText());
    // With no estimate left neither warning icon shows, whatever mark a title keeps.
    if (none) {
        ui->warningCPULabel->hide();
        ui->warningMemoryLabel->hide();
    }
    // One signal covers both resources, sent once the count, sums and labels are up to date.
    if (changed)
        Q_EMIT overloaded(_nodeKey, _overloadState);
}

} // namespace Qsv
