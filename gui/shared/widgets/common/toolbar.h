#pragma once
// Tool bars above panels and manager dialogs: a fixed height, small icons, an optional
// leading gap and an optional Close button; TitleToolBar adds a title. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QToolBar>

class QLabel;

namespace Qsv {

class CORVANELGUI_EXPORT ToolBar : public QToolBar
{
    Q_OBJECT
public:
    enum Borders { NoBorders = 0, BottomBorder = 2 };

    explicit ToolBar(QWidget* parent = nullptr, bool closeable = true, int leftMargin = 0);
    ~ToolBar() override;

    void setCloseable(bool closeable);
    // A gap widget before `before` (appended when null); a width of -1 is the largest.
    QAction* insertSpacer(QAction* before, int width);
    void setBorders(Borders borders);
    Borders borders() const { return _borders; }
    int leftMargin() const { return _leftMargin; }
    QAction* closeAction() const { return _closeAction; }

Q_SIGNALS:
    void closeTriggered();

private:
    QAction* _closeAction = nullptr;
    Borders _borders = BottomBorder;
    int _leftMargin;
    QAction* _leftSpacer = nullptr;
};

class CORVANELGUI_EXPORT TitleToolBar : public ToolBar
{
    Q_OBJECT
public:
    explicit TitleToolBar(QWidget* parent = nullptr, bool closeable = false);

    void setTitle(QString title);
    QString title() const;
    // After the title (and the actions added so before) when `afterTitle`, else before it.
    void addToolBarAction(QAction* action, bool afterTitle);

private:
    QLabel* _titleLabel;
    QAction* _titleAction;
    QAction* _titleSpacer;
};

} // namespace Qsv
