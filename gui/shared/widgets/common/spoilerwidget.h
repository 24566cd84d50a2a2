#pragma once
// A collapsible "advanced" section: a flat toggle button over a scroll area that stays
// hidden until the user opens it. Its layout keeps the label column of its rows aligned.

#include "corvanelgui/corvanelgui_export.h"

#include <QVBoxLayout>
#include <QWidget>

class QGridLayout;
class QScrollArea;
class QToolButton;

namespace Qsv {

// Rows are horizontal layouts [label, editor, ...]; every such label gets the width of
// the widest one, so editors line up as in a form layout.
class SpoilerFormLayout : public QVBoxLayout
{
    Q_OBJECT
public:
    using QVBoxLayout::QVBoxLayout;
    void invalidate() override;
};

class CORVANELGUI_EXPORT SpoilerWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SpoilerWidget(QWidget* parent = nullptr);

    QVBoxLayout* scrollAreaLayout() const;
    QToolButton* toggleButton() const { return _toggleButton; }
    QScrollArea* scrollArea() const { return _scrollArea; }

private:
    QScrollArea* _scrollArea;
    QToolButton* _toggleButton;
    QGridLayout* _gridLayout;
};

} // namespace Qsv
