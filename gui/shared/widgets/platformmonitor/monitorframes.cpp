/*
 * Turns monitor item values, which arrive as HTML text, into what the panels show. Each panel's
 * setMonitorItem passes its values one by one to _setLabelText, which tries monitorTableRows
 * first. Text that parses as a server table goes to a MonitorTable that takes the label's place,
 * and anything else goes into the label through monitorShowHtml. _tables remembers the grid made
 * for a label, so later updates switch between the two instead of building widgets again.
 */
#include "gui/shared/widgets/platformmonitor/monitorframes.h"

#include "gui/shared/core/common/platformmonitormodel.h"

#include "ui_generalinformationwidget.h"
#include "ui_hardwaremonitoringwidget.h"
#include "ui_quellinmonitoringwidget.h"
#include "ui_quellinsettingswidget.h"
#include "ui_systeminformationwidget.h"

#include <QGridLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <optional>
#include <vector>

namespace Qsv {

namespace {

// One server's row as cut from the table's HTML: both parts are still escaped or marked up, and
// the colon after the name is already gone.
struct TableRow
{
    QString name;
    QString value;
};

// The rows of a mesh summary table ("<table class='infoTable' ...>", one
// "<tr class=..><th ...>name:</th><td>value</td></tr>" per server), or nothing for any
// other text. Names come escaped, values as HTML.
std::optional<std::vector<TableRow>> monitorTableRows(const QString& html)
{
    static const QString open = QStringLiteral("<table class='infoTable' cellspacing='0' width='100%'>");
    static const QString close = QStringLiteral("</table>");
    static const QString cells = QStringLiteral(":</th><td>");
    static const QString end = QStringLiteral("</td></tr>");
    // A row's head; a value (escaped text, or the client's own markup) holds no <th>.
    static const QRegularExpression head(QStringLiteral("<tr(?: class=\"[a-z]*\")?><th width='1%' align='left'>"));
    if (!html.startsWith(open) || !html.endsWith(close))
        return std::nullopt;
    const int bodyEnd = html.size() - close.size();
    std::vector<TableRow> rows;
    // Matching starts after the opening tag, but the captured positions still count from the start
    // of html, so they compare directly with `at` and bodyEnd.
    QRegularExpressionMatchIterator it = head.globalMatch(html, open.size());
    int at = open.size();
    std::optional<QRegularExpressionMatch> match;
    if (it.hasNext())
        match = it.next();
    // Reads one match ahead, because a row ends where the next head starts, or at bodyEnd for the
    // last one. `at` is where the next head has to begin.
    while (match) {
        // Any text between the table's start and the first head means this is not the expected
        // table, and the whole text is refused rather than shown in part.
        if (match->capturedStart() != at)
            return std::nullopt;
        const int from = match->capturedEnd();
        match.reset();
        if (it.hasNext())
            match = it.next();
        const int to = match ? match->capturedStart() : bodyEnd;
        const QStringRef row = html.midRef(from, to - from);
        // The first separator ends the name, so a name may itself hold a colon. For
        // "a:b:</th><td>5</td></tr>" split is 3 and valueFrom is 13; the 24 characters less 13 and
        // the 10 of the ending leave 1, giving "a:b" and "5".
        const int split = row.indexOf(cells);
        if (split < 0 || !row.endsWith(end))
            return std::nullopt;
        const int valueFrom = split + cells.size();
        rows.push_back({row.left(split).toString(), row.mid(valueFrom, row.size() - valueFrom - end.size()).toString()});
        at = to;
    }
    // Without any head the loop never runs: a body with other content leaves `at` short of
    // bodyEnd, while an empty body has them equal and is caught by rows.empty().
    if (at != bodyEnd || rows.empty())
        return std::nullopt;
    return rows;
}

// `html` as plain text when it is text with no more than toHtmlEscaped's entities:
// a label then shows it without a text document of its own.
std::optional<QString> monitorPlainText(const QString& html)
{
    // Escaped text has no bare '<', so one means markup that needs rich text.
    if (html.contains(QLatin1Char('<')))
        return std::nullopt;
    QString plain;
    plain.reserve(html.size());
    static const std::pair<QLatin1String, QChar> entities[] = {{QLatin1String("&lt;"), QLatin1Char('<')},
                                                               {QLatin1String("&gt;"), QLatin1Char('>')},
                                                               {QLatin1String("&quot;"), QLatin1Char('"')},
                                                               {QLatin1String("&amp;"), QLatin1Char('&')}};
    for (int i = 0; i < html.size(); ++i) {
        if (html.at(i) != QLatin1Char('&')) {
            plain += html.at(i);
            continue;
        }
        bool known = false;
        for (const auto& entity : entities) {
            if (html.midRef(i, entity.first.size()) == entity.first) {
                plain += entity.second;
                // Skips the entity, less the one character the loop's own step takes. Text is
                // unescaped only once: "a&amp;lt;b" becomes "a&lt;b", since the scan goes on after
                // the "&amp;" and does not look at its result again.
                i += entity.first.size() - 1;
                known = true;
                break;
            }
        }
        // Another entity, such as "&nbsp;", or a lone '&' is left for the rich text engine to
        // interpret.
        if (!known)
            return std::nullopt;
    }
    // As rich text shows it: runs of white space are one space.
    return plain.simplified();
}

// The format is set on each call because the same label may get plain text now and markup next
// time. It must be explicit: "&lt;b&gt;" unescapes to "<b>", which a label left to detect the
// format could take for a tag.
void monitorShowHtml(QLabel* label, const QString& html)
{
    if (const std::optional<QString> plain = monitorPlainText(html)) {
        label->setTextFormat(Qt::PlainText);
        label->setText(*plain);
    } else {
        label->setTextFormat(Qt::RichText);
        label->setText(html);
    }
}

} // namespace

// A table of the mesh summary as a grid: a name and a value label per server. One rich
// text label over a hundred servers laid its whole table out again at each change of any
// value; here a changed value lays out its own label alone.
class MonitorTable : public QWidget
{
public:
    explicit MonitorTable(QWidget* parent)
        : QWidget(parent)
        , _grid(new QGridLayout(this))
    {
        _grid->setContentsMargins(0, 0, 0, 0);
        _grid->setHorizontalSpacing(3);
        _grid->setVerticalSpacing(0);
        // The value column takes the spare width, so the names stay as narrow as their text.
        _grid->setColumnStretch(1, 1);
    }

    // Labels are reused by position, not by server name. Only the difference in row count is
    // created or deleted, and then every remaining row gets its texts.
    void setRows(const std::vector<TableRow>& rows)
    {
        // Shrinks from the end, so that the index in _labels stays equal to the grid row. Deleting
        // a label also takes it out of the grid.
        while (_labels.size() > rows.size()) {
            delete _labels.back().first;
            delete _labels.back().second;
            _labels.pop_back();
        }
        while (_labels.size() < rows.size()) {
            const int row = int(_labels.size());
            auto* name = new QLabel(this);
            QFont bold = name->font();
            bold.setBold(true);
            name->setFont(bold);
            name->setTextFormat(Qt::PlainText);
            name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            auto* value = new QLabel(this);
            value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            _grid->addWidget(name, row, 0);
            _grid->addWidget(value, row, 1);
            _labels.emplace_back(name, value);
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // A name that can't be unescaped is shown as it came, since its label is fixed to
            // plain text. The colon cut off by the parser is put back.
            const std::optional<QString> name = monitorPlainText(rows[i].name);
            _labels[i].first->setText((name ? *name : rows[i].name) + QLatin1Char(':'));
            monitorShowHtml(_labels[i].second, rows[i].value);
        }
    }

private:
    QGridLayout* _grid;
    // Name and value label of each grid row, in row order; the labels themselves belong to this
    // widget as its children.
    std::vector<std::pair<QLabel*, QLabel*>> _labels;
};

MonitorWidget::MonitorWidget(QWidget* parent)
    : QFrame(parent)
{
    // The rule has no selector, so it also reaches the child widgets, including grids added later.
    setStyleSheet(QStringLiteral("background-color: #253346; color:white;"));
}

void MonitorWidget::_setLabelText(QLabel* label, const QString& text)
{
    const std::optional<std::vector<TableRow>> rows = monitorTableRows(text);
    // Only a text with rows creates a grid. For other text value() gives null without adding an
    // entry, so a label that never showed a table keeps its original place in the form.
    MonitorTable* table = rows ? _tableFor(label) : _tables.value(label);
    if (rows) {
        table->setRows(*rows);
        label->hide();
        label->clear();
        table->show();
        return;
    }
    // The grid is hidden, not deleted, and serves again when the next table arrives.
    if (table)
        table->hide();
    label->show();
    // The values are HTML: escaped text shows as the text it stands for.
    monitorShowHtml(label, text.isNull() ? tr("N/A") : text);
}

MonitorTable* MonitorWidget::_tableFor(QLabel* label)
{
    // A reference into the hash: a first call inserts a null entry here, and the assignment below
    // fills it. Nothing may add to or remove from _tables in between, or the reference could
    // dangle.
    MonitorTable*& table = _tables[label];
    if (table)
        return table;
    // The label and its grid share the label's place in the form.
    auto* holder = new QWidget(label->parentWidget());
    auto* box = new QVBoxLayout;
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    // This has to come before the label is added to the box, which makes holder its parent and
    // would lose the form. replaceWidget hands back the old layout item, which the caller must
    // delete; the label itself lives on.
    if (QLayout* form = label->parentWidget()->layout())
        delete form->replaceWidget(label, holder);
    holder->setLayout(box);
    box->addWidget(label);
    table = new MonitorTable(holder);
    table->setObjectName(label->objectName() + QStringLiteral("Table"));
    box->addWidget(table);
    // A child added to a parent that is already visible stays hidden until it is shown.
    holder->show();
    return table;
}

// The null text gives "N/A" and also hides a grid left from the previous item.
void MonitorWidget::_clearLabel(QLabel* label) { _setLabelText(label, QString()); }

GeneralInformationWidget::GeneralInformationWidget(QWidget* parent)
    : MonitorWidget(parent)
    , _ui(new Ui::GeneralInformationWidget)
{
    _ui->setupUi(this);
}

// Frees only the struct of pointers; the labels are children of the panel and go with it. The
// destructor is defined here because the header only declares the Ui class.
GeneralInformationWidget::~GeneralInformationWidget() { delete _ui; }

void GeneralInformationWidget::setMonitorItem(MonitorItem* item)
{
    if (!item) {
        for (QLabel* label : {_ui->nameLabel, _ui->versionLabel, _ui->capabilitiesLabel, _ui->serviceAddressLabel})
            _clearLabel(label);
        return;
    }
    // The name is plain text (it titles the panel too): escaped for the rich-text label.
    const QString name = item->getName();
    // Null is passed on as null, so that a missing name reads "N/A". A name "R&D" is escaped to
    // "R&amp;D" and shown as "R&D" again.
    _setLabelText(_ui->nameLabel, name.isNull() ? name : name.toHtmlEscaped());
    _setLabelText(_ui->versionLabel, item->getVersion());
    _setLabelText(_ui->capabilitiesLabel, item->getServiceCapabilities());
    _setLabelText(_ui->serviceAddressLabel, item->getServiceHost());
}

QuellinSettingsWidget::QuellinSettingsWidget(QWidget* parent)
    : MonitorWidget(parent)
    , _ui(new Ui::QuellinSettingsWidget)
{
    _ui->setupUi(this);
}

QuellinSettingsWidget::~QuellinSettingsWidget() { delete _ui; }

void QuellinSettingsWidget::setMonitorItem(MonitorItem* item)
{
    // Every label set below must also be in this list, or it would keep the previous item's value
    // once there is no item.
    if (!item) {
        for (QLabel* label : {_ui->maxthreadLabel, _ui->maxcpuLabel, _ui->maxmemoryLabel})
            _clearLabel(label);
        return;
    }
    _setLabelText(_ui->maxthreadLabel, item->getQsmMaxThread());
    _setLabelText(_ui->maxcpuLabel, item->getQsmMaxProcessors());
    _setLabelText(_ui->maxmemoryLabel, item->getQsmMaxMemory());
}

SystemInformationWidget::SystemInformationWidget(QWidget* parent)
    : MonitorWidget(parent)
    , _ui(new Ui::SystemInformationWidget)
{
    _ui->setupUi(this);
}

SystemInformationWidget::~SystemInformationWidget() { delete _ui; }

void SystemInformationWidget::setMonitorItem(MonitorItem* item)
{
    if (!item) {
        for (QLabel* label : {_ui->kernelLabel, _ui->processorLabel, _ui->memoryLabel, _ui->swapLabel})
            _clearLabel(label);
        return;
    }
    // These texts go on without escaping, because _setLabelText expects HTML and has to see the
    // table tags intact.
    _setLabelText(_ui->kernelLabel, item->getSystemKernel());
    _setLabelText(_ui->processorLabel, item->getSystemProcessor());
    _setLabelText(_ui->memoryLabel, item->getSystemMemory());
    _setLabelText(_ui->swapLabel, item->getSystemSwap());
}

HardwareMonitoringWidget::HardwareMonitoringWidget(QWidget* parent)
    : MonitorWidget(parent)
    , _ui(new Ui::HardwareMonitoringWidget)
{
    _ui->setupUi(this);
}

HardwareMonitoringWidget::~HardwareMonitoringWidget() { delete _ui; }

// memoryLabel and swapLabel here belong to this panel's own form and take the load values, while
// the labels of the same name in SystemInformationWidget take getSystemMemory and getSystemSwap.
void HardwareMonitoringWidget::setMonitorItem(MonitorItem* item)
{
    if (!item) {
        for (QLabel* label : {_ui->uptimeLabel, _ui->cpuLabel, _ui->memoryLabel, _ui->swapLabel, _ui->disksLabel})
            _clearLabel(label);
        return;
    }
    _setLabelText(_ui->uptimeLabel, item->getSystemUptime());
    _setLabelText(_ui->cpuLabel, item->getSystemCpuLoad());
    _setLabelText(_ui->memoryLabel, item->getSystemMemoryLoad());
    _setLabelText(_ui->swapLabel, item->getSystemSwapLoad());
    _setLabelText(_ui->disksLabel, item->getDisksStatus());
}

QuellinMonitoringWidget::QuellinMonitoringWidget(QWidget* parent)
    : MonitorWidget(parent)
    , _ui(new Ui::QuellinMonitoringWidget)
{
    _ui->setupUi(this);
}

QuellinMonitoringWidget::~QuellinMonitoringWidget() { delete _ui; }

// Each value is tested on its own, so one label can show a grid while its neighbours show plain
// text or "N/A".
void QuellinMonitoringWidget::setMonitorItem(MonitorItem* item)
{
    if (!item) {
        for (QLabel* label :
             {_ui->uptimeLabel, _ui->processorsLabel, _ui->memoryLabel, _ui->entitiesLabel, _ui->netcardLabel})
            _clearLabel(label);
        return;
    }
    _setLabelText(_ui->uptimeLabel, item->getServiceUptime());
    _setLabelText(_ui->processorsLabel, item->getQsmCpuUsage());
    _setLabelText(_ui->memoryLabel, item->getQsmMemoryUsage());
    _setLabelText(_ui->entitiesLabel, item->getQsmDefinedEntities());
    _setLabelText(_ui->netcardLabel, item->getQsmNetcards());
}

} // namespace Qsv
