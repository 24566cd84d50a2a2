#pragma once
// The topology and entity tool bars of the main window. They own no action: every
// button shows and triggers one of the topology workspace's actions, so its text, icon,
// check and enabled states are the action's.

#include "corvanelgui/corvanelgui_export.h"

#include <QToolBar>
#include <QToolButton>
#include <QVector>
#include <QWidget>

class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;

namespace Qsv {

class TopologyWidget;

// The type of the topology tool bar's buttons, by which the style sheet finds them.
class TopologyToolBarButton : public QToolButton
{
    Q_OBJECT
public:
    explicit TopologyToolBarButton(QWidget* parent = nullptr);
};

// The open topologies (kept in step with the workspace both ways, with stepping to the
// previous and next one), the editing modes and the display switches.
class CORVANELGUI_EXPORT TopologyToolBarContent : public QWidget
{
    Q_OBJECT
public:
    // Takes the workspace from the main window when there is one.
    explicit TopologyToolBarContent(QWidget* parent = nullptr);
    TopologyToolBarContent(TopologyWidget* workspace, QWidget* parent);
    // After the workspace's own initialisation: the combo box gets the open topologies,
    // every button its action.
    void init();
    // Moves its groups into `bar` as items of their own and hides itself: the groups that
    // do not fit a narrow window then go to the bar's extension menu.
    void placeInto(QToolBar* bar);

    QComboBox* topologyComboBox() const { return _topologyComboBox; }
    QList<TopologyToolBarButton*> buttons() const { return _buttons; }

private:
    void _build();
    void _connectWorkspace();
    void _step(int delta);
    void _makeLabelsSizeSimilar(QVector<QLabel*> labels);
    QWidget* _group(const QString& name, QWidget* control, const QString& caption, QLabel** label);

    TopologyWidget* _workspace = nullptr;
    QComboBox* _topologyComboBox = nullptr;
    QList<TopologyToolBarButton*> _buttons;
    TopologyToolBarButton* _loadBalancerButton = nullptr;
    TopologyToolBarButton* _selectAndMoveButton = nullptr;
    TopologyToolBarButton* _wireButton = nullptr;
    TopologyToolBarButton* _wire1AngleButton = nullptr;
    TopologyToolBarButton* _wire2AnglesButton = nullptr;
    TopologyToolBarButton* _defaultWireColorButton = nullptr;
    TopologyToolBarButton* _topologyPropertiesButton = nullptr;
    TopologyToolBarButton* _layoutButton = nullptr;
    TopologyToolBarButton* _gridModeButton = nullptr;
    TopologyToolBarButton* _showLabelsButton = nullptr;
    TopologyToolBarButton* _showStatusesButton = nullptr;
    QLabel* _gridModeLabel = nullptr;
    QLabel* _showLabelsLabel = nullptr;
    QLabel* _showStatusesLabel = nullptr;
};

// The entity commands as text buttons; the workspace's Define button joins them.
class CORVANELGUI_EXPORT EntityToolBar : public QToolBar
{
    Q_OBJECT
public:
    explicit EntityToolBar(QWidget* parent = nullptr);
    // Binds the buttons to the main window's workspace.
    void init();
    void bindTo(TopologyWidget* workspace);

    QWidget* defineGroup() const { return _defineLayout; }
    QToolButton* button(const char* objectName) const;

private:
    QToolButton* _addButton(QHBoxLayout* layout, const char* name, const QString& text,
                            const char* styleSheet = nullptr);

    QWidget* _horizontalWidget = nullptr;
    QWidget* _defineLayout = nullptr;
    QHBoxLayout* _defineRow = nullptr;
};

} // namespace Qsv
