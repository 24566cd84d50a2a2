/*
 * Builds two tool bars in two stages: the constructors lay out buttons with provisional texts, and
 * init() or bindTo() later gives them the workspace's actions. In the topology bar the combo box
 * and the workspace follow each other: a new row calls setCurrentTopology(), and topologyActivated
 * selects the matching row. The previous and next actions take the same path through the combo
 * box. Object names tie the stages together, since placeInto() finds its groups and the entity bar
 * its buttons by name. The workspace comes from the main window unless one is passed in, and may
 * be null until that window exists.
 */
#include "gui/shared/widgets/topologytoolbar/topologytoolbars.h"

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/widgets/common/elidingwidgets.h"
#include "gui/shared/widgets/topologywidget/loadedtopologymodel.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QUuid>

namespace Qsv {

namespace {

TopologyWidget* mainWorkspace()
{
    QsvMainWindow* window = QsvMainWindow::instance();
    return window ? window->topologyWidget() : nullptr;
}

// Takes up the free width between two groups. The layout it is added to becomes its owner.
QSpacerItem* spacer() { return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum); }

} // namespace

TopologyToolBarButton::TopologyToolBarButton(QWidget* parent)
    : QToolButton(parent)
{}

// ---- Topology tool bar ---------------------------------------------------------------

TopologyToolBarContent::TopologyToolBarContent(QWidget* parent)
    : TopologyToolBarContent(mainWorkspace(), parent)
{}

// Accepts a null workspace: the widgets are built all the same, and init() looks for the workspace
// again. _build() has to run first, as the lines after it use the labels and the combo box it
// creates.
TopologyToolBarContent::TopologyToolBarContent(TopologyWidget* workspace, QWidget* parent)
    : QWidget(parent)
    , _workspace(workspace)
{
    _build();
    _makeLabelsSizeSimilar({_showLabelsLabel, _gridModeLabel, _showStatusesLabel});
    if (_workspace)
        _connectWorkspace();
    // Connected even without a workspace, because the lambda reads _workspace when it runs, not
    // when it is connected. Row -1 means that nothing is selected, for instance after the model
    // was emptied, and must not be passed on as a topology.
    connect(_topologyComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int row) {
        if (row == -1 || !_workspace)
            return;
        const QUuid uuid(_topologyComboBox->itemData(row, Qt::UserRole).toString());
        _workspace->setCurrentTopology(uuid);
    });
}

// Puts a control above its caption: the control sits in the middle column, the caption spans all
// three below it. The name becomes the group's object name, which placeInto() searches for, and
// the caption gets the same name with "Label" added. A caller that needs the caption later passes
// `label`; null is accepted.
QWidget* TopologyToolBarContent::_group(const QString& name, QWidget* control, const QString& caption, QLabel** label)
{
    auto* group = new QWidget(this);
    group->setObjectName(name);
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(4);
    auto* text = new QLabel(caption, group);
    text->setObjectName(name + QStringLiteral("Label"));
    text->setAlignment(Qt::AlignCenter);
    text->setProperty("class", QStringLiteral("main-toolbar__label"));
    grid->addWidget(control, 0, 1);
    grid->addWidget(text, 1, 0, 1, 3);
    if (label)
        *label = text;
    return group;
}

void TopologyToolBarContent::_build()
{
    setObjectName(QStringLiteral("TopologyToolBarContent"));
    setAccessibleName(QStringLiteral("main-toolbar"));
    // Equal bounds fix the height at 66 px. placeInto() reads the minimum again to give each moved
    // group the same height.
    setMinimumHeight(66);
    setMaximumHeight(66);

    // Also records each button in _buttons, so buttons() lists them in the order of creation
    // below. The dots stay as the text until init() sets an action.
    const auto makeButton = [this](const char* name) {
        auto* button = new TopologyToolBarButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setProperty("class", QStringLiteral("btn--toolbar"));
        button->setFixedSize(28, 27);
        button->setText(QStringLiteral("..."));
        _buttons.append(button);
        return button;
    };

    auto* row = new QHBoxLayout(this);
    row->setObjectName(QStringLiteral("horizontalLayout_3"));
    row->setSpacing(0);
    row->setContentsMargins(20, 0, 20, 0);

    // Topology choice.
    auto* topology = new QWidget(this);
    topology->setObjectName(QStringLiteral("topology"));
    auto* topologyGrid = new QGridLayout(topology);
    topologyGrid->setContentsMargins(0, 0, 0, 0);
    topologyGrid->setHorizontalSpacing(0);
    topologyGrid->setVerticalSpacing(4);
    // A long name shows elided with an ellipsis, not cut at the box's edge.
    _topologyComboBox = new ElidingComboBox(topology);
    _topologyComboBox->setObjectName(QStringLiteral("topologyComboBox"));
    _topologyComboBox->setProperty("class", QStringLiteral("select select--darken"));
    // 180, not 200: with DejaVu Sans standing in for IBM Plex the bar would otherwise be
    // wider than the main window's designed 1137 px.
    _topologyComboBox->setMinimumWidth(180);
    _topologyComboBox->setFixedHeight(28);
    _topologyComboBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* topologyLabel = new QLabel(tr("Topology"), topology);
    topologyLabel->setObjectName(QStringLiteral("topologyLabel"));
    topologyLabel->setAlignment(Qt::AlignCenter);
    topologyLabel->setProperty("class", QStringLiteral("main-toolbar__label"));
    topologyGrid->addWidget(_topologyComboBox, 0, 0);
    topologyGrid->addWidget(topologyLabel, 1, 0);
    row->addWidget(topology, 0, Qt::AlignCenter);
    row->addItem(spacer());

    // Load balancing.
    _loadBalancerButton = makeButton("loadBalancerButton");
    QWidget* loadBalancer = _group(QStringLiteral("loadBalancer"), _loadBalancerButton, tr("Load balancing"), nullptr);
    // The cast relies on _group() installing a QGridLayout on the widget it returns.
    static_cast<QGridLayout*>(loadBalancer->layout())->setContentsMargins(8, 8, 8, 8);
    // A spacing of -1 goes back to the style's own value in place of the 4 px set by _group().
    static_cast<QGridLayout*>(loadBalancer->layout())->setVerticalSpacing(-1);
    row->addWidget(loadBalancer);
    row->addItem(spacer());

    // The four editing modes, one joined strip.
    auto* tools = new QWidget(this);
    tools->setObjectName(QStringLiteral("tools"));
    auto* toolsGrid = new QGridLayout(tools);
    toolsGrid->setContentsMargins(0, 0, 0, 0);
    toolsGrid->setHorizontalSpacing(0);
    toolsGrid->setVerticalSpacing(4);
    _selectAndMoveButton = makeButton("selectAndMoveButton");
    // The style sheets flatten the corners where two buttons meet: the first loses its right-hand
    // ones, the middle two all four, and the last its left-hand ones. A button added to the strip
    // or moved within it needs the sheet of its new place.
    _selectAndMoveButton->setStyleSheet(QStringLiteral("border-top-right-radius: 0;\nborder-bottom-right-radius: 0;"));
    _wireButton = makeButton("wireButton");
    _wireButton->setStyleSheet(QStringLiteral("border-left: 1px solid #4D4D4D;border-radius: 0;"));
    _wire1AngleButton = makeButton("wire1AngleButton");
    _wire1AngleButton->setStyleSheet(QStringLiteral("border-left: 1px solid #4D4D4D;border-radius: 0;"));
    _wire2AnglesButton = makeButton("wire2AnglesButton");
    _wire2AnglesButton->setStyleSheet(
        QStringLiteral("border-top-left-radius: 0;\nborder-bottom-left-radius: 0;\nborder-left: 1px solid #4D4D4D;"));
    toolsGrid->addWidget(_selectAndMoveButton, 0, 0);
    toolsGrid->addWidget(_wireButton, 0, 1);
    toolsGrid->addWidget(_wire1AngleButton, 0, 2);
    toolsGrid->addWidget(_wire2AnglesButton, 0, 3);
    auto* toolLabel = new QLabel(tr("Tools"), tools);
    toolLabel->setObjectName(QStringLiteral("toolLabel"));
    toolLabel->setAlignment(Qt::AlignCenter);
    toolLabel->setProperty("class", QStringLiteral("main-toolbar__label"));
    toolsGrid->addWidget(toolLabel, 1, 0, 1, 4);
    row->addWidget(tools, 0, Qt::AlignCenter);
    row->addItem(spacer());

    // The right-hand buttons, in three containers.
    auto* toolButtons = new QWidget(this);
    toolButtons->setObjectName(QStringLiteral("toolButtons"));
    auto* toolRow = new QHBoxLayout(toolButtons);
    toolRow->setSpacing(0);
    toolRow->setContentsMargins(0, 0, 0, 0);
    // Makes one of the three boxes, whose 16 px spacing separates the groups inside it. It
    // captures by reference and is used only within this method.
    const auto container = [&](const char* name) {
        auto* box = new QWidget(toolButtons);
        box->setObjectName(QString::fromLatin1(name));
        auto* layout = new QHBoxLayout(box);
        layout->setSpacing(16);
        layout->setContentsMargins(0, 0, 0, 0);
        return box;
    };
    QWidget* left = container("leftContainer");
    QWidget* middle = container("middleContainer");
    QWidget* right = container("rightContainer");
    _defaultWireColorButton = makeButton("defaultWireColorButton");
    left->layout()->addWidget(
        _group(QStringLiteral("defaultWire"), _defaultWireColorButton, tr("Default wire color"), nullptr));
    _topologyPropertiesButton = makeButton("topologyPropertiesButton");
    middle->layout()->addWidget(
        _group(QStringLiteral("topologyProperties"), _topologyPropertiesButton, tr("Topology properties"), nullptr));
    _layoutButton = makeButton("layoutButton");
    middle->layout()->addWidget(_group(QStringLiteral("layout"), _layoutButton, tr("Layout"), nullptr));
    _gridModeButton = makeButton("gridModeButton");
    // The last argument keeps the caption in a member, so that the constructor can even out the
    // widths of the three display switches.
    right->layout()->addWidget(_group(QStringLiteral("gridMode"), _gridModeButton, tr("Grid mode"), &_gridModeLabel));
    _showLabelsButton = makeButton("showLabelsButton");
    right->layout()->addWidget(
        _group(QStringLiteral("showLabels"), _showLabelsButton, tr("Show labels"), &_showLabelsLabel));
    _showStatusesButton = makeButton("showStatusesButton");
    right->layout()->addWidget(
        _group(QStringLiteral("showStatuses"), _showStatusesButton, tr("Show statuses"), &_showStatusesLabel));
    // Runs after the groups were added, since a layout can align only widgets it already holds.
    // The boxes contain no spacers, so each item has a widget.
    for (QWidget* box : {left, middle, right}) {
        auto* layout = static_cast<QHBoxLayout*>(box->layout());
        for (int i = 0; i < layout->count(); ++i)
            layout->setAlignment(layout->itemAt(i)->widget(), Qt::AlignCenter);
    }
    toolRow->addWidget(left);
    toolRow->addItem(spacer());
    toolRow->addWidget(middle, 0, Qt::AlignVCenter);
    toolRow->addItem(spacer());
    toolRow->addWidget(right);
    row->addWidget(toolButtons);
}

// Works on the groups wherever they sit in the tree, as findChild() searches nested containers
// too. Adding a group to the bar makes it the bar's child; the button members still point to the
// same objects, so init() can come before or after this call.
void TopologyToolBarContent::placeInto(QToolBar* bar)
{
    // The order of this list is the order in the bar. Each name must match an object name set in
    // _build(), because a name that is not found is skipped silently.
    for (const char* name : {"topology", "loadBalancer", "tools", "defaultWire", "topologyProperties", "layout",
                             "gridMode", "showLabels", "showStatuses"}) {
        if (auto* group = findChild<QWidget*>(QString::fromLatin1(name))) {
            // Stands in for the spacers, which stay behind. These margins add to those of the
            // group's own layout: the load balancer group, with 8 px there, ends up with 18 px on
            // each side.
            group->setContentsMargins(10, 0, 10, 0);
            group->setMinimumHeight(minimumHeight());
            bar->addWidget(group);
        }
    }
    // What remains here is only spacers and emptied containers.
    hide();
}

// Does nothing while there is still no workspace, so it can be tried again. Once it has succeeded
// it should not be repeated, as each further run would add another set of connections.
void TopologyToolBarContent::init()
{
    // The step actions are connected here only if the constructor had no workspace. Connecting
    // them in both places would move two rows for one trigger.
    if (!_workspace) {
        _workspace = mainWorkspace();
        if (!_workspace)
            return;
        _connectWorkspace();
    }
    // Setting a filled model selects its first enabled row, and that already runs the
    // constructor's handler and reaches the workspace.
    _topologyComboBox->setModel(_workspace->loadedTopologyModel());
    _topologyComboBox->setModelColumn(0);
    // The current name, elided in the box and its list, is whole in its tool tip.
    _topologyComboBox->view()->setTextElideMode(Qt::ElideMiddle);
    // With no current row the data is invalid and gives an empty string, which clears the tip.
    const auto tipCurrent = [this] {
        _topologyComboBox->setToolTip(
            _topologyComboBox->itemData(_topologyComboBox->currentIndex(), Qt::ToolTipRole).toString());
    };
    connect(_topologyComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, tipCurrent);
    // After the box's own tip of its text: the model's tip is the whole of it.
    connect(_topologyComboBox, &QComboBox::currentTextChanged, this, tipCurrent);
    // A changed name in the model need not change the current row, so the tip follows the model's
    // data as well.
    connect(_workspace->loadedTopologyModel(), &QAbstractItemModel::dataChanged, this, tipCurrent);
    // The model was set before these connections were made, so the first tip needs a direct call.
    tipCurrent();
    // The way back from the workspace to the box. If the row is already current, setCurrentIndex()
    // emits nothing, which ends the round trip that a choice in the box starts. A uuid missing
    // from the model gives -1: the box shows no selection, and the handler ignores that row.
    connect(_workspace, &TopologyWidget::topologyActivated, this, [this](const QVariant& uuid) {
        _topologyComboBox->setCurrentIndex(
            _topologyComboBox->findData(uuid, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
    });
    const std::pair<TopologyToolBarButton*, QAction*> bindings[] = {
        {_selectAndMoveButton, _workspace->selectAndMoveAction()},
        {_wireButton, _workspace->drawWireAction()},
        {_wire1AngleButton, _workspace->drawWire1AngleAction()},
        {_wire2AnglesButton, _workspace->drawWire2AnglesAction()},
        {_loadBalancerButton, _workspace->loadBalancerAction()},
        {_topologyPropertiesButton, _workspace->topologyPropertiesAction()},
        {_layoutButton, _workspace->topologyResizeAction()},
        {_gridModeButton, _workspace->gridModeAction()},
        {_showLabelsButton, _workspace->toggleEntityLabelAction()},
        {_showStatusesButton, _workspace->toggleStatusIconsAction()},
        {_defaultWireColorButton, _workspace->currentWireColorAction()},
    };
    // A null action leaves the button with its dots and without a command.
    for (const auto& binding : bindings) {
        if (binding.second)
            binding.first->setDefaultAction(binding.second);
    }
}

// Needs _workspace to be set. These two actions have no button in the bar; they act on the combo
// box through _step().
void TopologyToolBarContent::_connectWorkspace()
{
    connect(_workspace->selectPreviousTopologyAction(), &QAction::triggered, this, [this] { _step(-1); });
    connect(_workspace->selectNextTopologyAction(), &QAction::triggered, this, [this] { _step(1); });
}

// Moves the selection and wraps at both ends. With 3 topologies, a step of -1 from row 0 gives -1
// % 3 = -1, then -1 + 3 = 2, the last row; a step of 1 from row 2 gives 3 % 3 = 0. With nothing
// selected, a step of 1 starts at row 0.
void TopologyToolBarContent::_step(int delta)
{
    const int count = _topologyComboBox->count();
    // An empty list would otherwise mean a division by zero in the remainder below.
    if (count == 0)
        return;
    int row = (_topologyComboBox->currentIndex() + delta) % count;
    // In C++ the remainder of a negative number is negative or zero, so it has to be lifted back
    // into range.
    if (row < 0)
        row += count;
    // Changing the box is enough: its handler passes the new topology to the workspace.
    _topologyComboBox->setCurrentIndex(row);
}

// Picks the longest caption by its number of characters, not its pixel width, and makes its size
// hint the minimum for all of them. Untranslated, "Show statuses" wins with 13 characters over 11
// and 9. Because only a minimum is set, a caption that needs more room can still grow.
void TopologyToolBarContent::_makeLabelsSizeSimilar(QVector<QLabel*> labels)
{
    if (labels.isEmpty())
        return;
    QLabel* longest = labels.first();
    for (QLabel* label : qAsConst(labels)) {
        if (label->text().size() > longest->text().size())
            longest = label;
    }
    const QSize size = longest->sizeHint();
    for (QLabel* label : qAsConst(labels))
        label->setMinimumSize(size);
}

// ---- Entity tool bar -----------------------------------------------------------------

EntityToolBar::EntityToolBar(QWidget* parent)
    : QToolBar(parent)
{
    setObjectName(QStringLiteral("EntityToolBar"));
    setWindowTitle(tr("Form"));
    resize(1539, 34);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Its height follows its content, 34 px: no maximum, so that on a narrow screen "»"
    // can show what does not fit in rows below the bar (a bound would cut them off).
    setMinimumHeight(34);

    // A building aid: the row inside it fixes the order of the groups, which the loop at the end
    // of the constructor then moves into the bar one by one.
    _horizontalWidget = new QWidget(this);
    _horizontalWidget->setObjectName(QStringLiteral("horizontalWidget"));
    _horizontalWidget->setGeometry(0, 0, 1031, 34);
    _horizontalWidget->setMinimumHeight(34);
    _horizontalWidget->setMaximumHeight(34);
    auto* row = new QHBoxLayout(_horizontalWidget);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(8);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSizeConstraint(QLayout::SetMinimumSize);

    _defineLayout = new QWidget(_horizontalWidget);
    _defineLayout->setObjectName(QStringLiteral("defineLayout"));
    _defineRow = new QHBoxLayout(_defineLayout);
    _defineRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    _defineRow->setSpacing(0);
    _defineRow->setContentsMargins(0, 0, 0, 0);
    // The left corners are flat because bindTo() puts the workspace's Define button directly to
    // the left of this one.
    _addButton(_defineRow, "undefineButton", tr("Undefine"),
               "border-top-left-radius: 0;\nborder-bottom-left-radius: 0;");
    row->addWidget(_defineLayout);

    auto* startLayout = new QWidget(_horizontalWidget);
    startLayout->setObjectName(QStringLiteral("startLayout"));
    auto* startRow = new QHBoxLayout(startLayout);
    startRow->setObjectName(QStringLiteral("horizontalLayout_3"));
    startRow->setSpacing(0);
    startRow->setContentsMargins(0, 0, 0, 0);
    _addButton(startRow, "startButton", tr("Start"),
               "border-right: 0;\nborder-top-right-radius: 0;\nborder-bottom-right-radius: 0;");
    _addButton(startRow, "shutdownButton", tr("Shutdown"), "border-top-left-radius: 0;\nborder-bottom-left-radius: 0;");
    row->addWidget(startLayout);

    // Disabled only until an action is bound; from then on the action's own state decides.
    _addButton(row, "stopButton", tr("Stop"))->setEnabled(false);
    auto* separator = new QFrame(_horizontalWidget);
    separator->setObjectName(QStringLiteral("separator"));
    separator->setProperty("class", QStringLiteral("separator--vertical"));
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setFixedSize(1, 7);
    row->addWidget(separator);
    _addButton(row, "immutabilityButton", tr("Toggle immutability"));
    _addButton(row, "commitImmutableButton", tr("commitImmutableButton"));
    _addButton(row, "propertiesButton", tr("Properties..."));
    _addButton(row, "snapManagerButton", tr("Snapshot manager..."));
    _addButton(row, "dumpButton", tr("Memory dump..."));
    _addButton(row, "usbButton", tr("USB Redirection..."));
    _addButton(row, "accessRightsButton", tr("Rights"));

    // Each group an item of the bar: what does not fit a narrow window goes to the bar's
    // extension menu.
    setContentsMargins(12, 0, 12, 0);
    // Takes the first item each time, as the row shrinks until takeAt() returns null. takeAt()
    // hands over the layout item, which is deleted here, while its widget lives on as a child of
    // the bar.
    while (QLayoutItem* item = row->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->setContentsMargins(4, 0, 4, 0);
            addWidget(widget);
        }
        delete item;
    }
    // Now empty, it would otherwise still lie over the bar as a child widget with its own
    // geometry.
    _horizontalWidget->hide();
}

// The layout must already be installed on a widget, which becomes the button's parent. The name is
// the key by which button() finds it again, so it has to be unique within the bar. Without a style
// sheet the button keeps the look given by its class property.
QToolButton* EntityToolBar::_addButton(QHBoxLayout* layout, const char* name, const QString& text,
                                       const char* styleSheet)
{
    auto* button = new QToolButton(layout->parentWidget());
    button->setObjectName(QString::fromLatin1(name));
    button->setText(text);
    button->setProperty("class", QStringLiteral("btn--secondary"));
    button->setFixedHeight(24);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    if (styleSheet)
        button->setStyleSheet(QString::fromLatin1(styleSheet));
    layout->addWidget(button);
    return button;
}

// Searches all descendants, so it also reaches buttons inside the define and start groups. An
// unknown name gives null.
QToolButton* EntityToolBar::button(const char* objectName) const
{
    return findChild<QToolButton*>(QString::fromLatin1(objectName));
}

void EntityToolBar::init()
{
    if (TopologyWidget* workspace = mainWorkspace())
        bindTo(workspace);
}

// Needs a workspace that is not null; init() checks that before it calls.
void EntityToolBar::bindTo(TopologyWidget* workspace)
{
    if (QToolButton* define = workspace->defineButton()) {
        // Position 0 places it before Undefine. The insertion also makes it a child of the define
        // group, so it moves and disappears with that group.
        _defineRow->insertWidget(0, define, 0);
        // The workspace keeps it hidden until a bar shows it.
        define->show();
    }
    // Every name here must be one given to _addButton() in the constructor, as the loop below uses
    // the button it finds without a check.
    const std::pair<const char*, QAction*> bindings[] = {
        {"undefineButton", workspace->undefineAction()},
        {"startButton", workspace->startAction()},
        {"shutdownButton", workspace->shutdownAction()},
        {"stopButton", workspace->stopAction()},
        {"usbButton", workspace->usbRedirectionAction()},
        {"dumpButton", workspace->displayMemoryDumpAction()},
        {"snapManagerButton", workspace->snapshotManagerAction()},
        {"propertiesButton", workspace->entityPropertiesAction()},
        {"immutabilityButton", workspace->immutableAction()},
        {"commitImmutableButton", workspace->commitImmutableAction()},
        {"accessRightsButton", workspace->rightsAccessAction()},
    };
    for (const auto& binding : bindings) {
        // Where the workspace has no action, the button keeps the text from the constructor.
        if (binding.second)
            button(binding.first)->setDefaultAction(binding.second);
    }
}

} // namespace Qsv
