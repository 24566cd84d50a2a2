#pragma once
// A strip of widgets over the top edge of its parent, centred; a retractable one shrinks
// to a 2-pixel line while the pointer is elsewhere, unless pinned open.

#include "corvanelgui/corvanelgui_export.h"

#include <QSizePolicy>
#include <QString>
#include <QWidget>

class QAction;
class QHBoxLayout;
class QStateMachine;
class QToolButton;

namespace Qsv {

class CORVANELGUI_EXPORT Overlay : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool retracted READ isRetracted WRITE setRetracted)

public:
    // Needs a parent: it places and sizes itself from it.
    explicit Overlay(QWidget* parent);
    ~Overlay() override;

    void setContainerMargins(int left, int top, int right, int bottom);
    bool isRetracted() const { return _retracted; }
    void setRetracted(bool retracted);
    void checkParentWidth();
    void checkHorizontalPosition();
    void checkParent();
    void setHorizontalPolicy(QSizePolicy::Policy policy);
    void addWidget(QWidget* widget);
    void displayPin(bool show);
    void setRetractable(bool retractable);
    void setContainerStylesheet(const QString& styleSheet);
    void setRetractedContainerStylesheet(const QString& styleSheet);
    void applyContainerStylesheet();
    QToolButton* pinButton() const { return _pin; }
    QWidget* container() const { return _container; }

    bool eventFilter(QObject* object, QEvent* event) override;

Q_SIGNALS:
    void openOverlay();
    // Folds an open, unpinned strip.
    void closeOverlay();

public Q_SLOTS:
    void adjustSize();
    void pinned(bool enabled);
    void unpinnedCallback();

private:
    QWidget* _container = nullptr;
    QHBoxLayout* _containerLayout = nullptr;
    QStateMachine* _machine = nullptr;
    QToolButton* _pin = nullptr;
    QString _containerStyleSheet;
    QString _retractedContainerStyleSheet;
    bool _retracted = false;
    bool _retractable = false;
};

class ToolBarOverlay : public Overlay
{
    Q_OBJECT

public:
    explicit ToolBarOverlay(QWidget* parent);
    ~ToolBarOverlay() override;

    // A button for `action`, shown while the action is enabled.
    QToolButton* addToolBarAction(QAction* action, const QString& iconPath);
};

} // namespace Qsv
