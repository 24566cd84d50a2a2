#pragma once
// The first page of the entity creation wizard: one large checkable button per kind of
// entity, exactly one checked. The dialog's Next button, or a left double click on a
// kind, reports the checked kind with buttonClicked; the dialog then deletes the page.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/widgets/entrymakerdialog/entitytype.h"

#include <QPixmap>
#include <QString>
#include <QToolButton>
#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace Qsv {

// A tool button that draws its graphic above its caption itself: its own text and icon
// stay empty.
class CORVANELGUI_EXPORT AlignedToolButton : public QToolButton
{
    Q_OBJECT

public:
    AlignedToolButton(const QPixmap& pixmap, const QString& text, QWidget* parent);
    ~AlignedToolButton() override;

    QSize sizeHint() const override;
    QString caption() const { return _text; }

Q_SIGNALS:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap _pixmap;
    QString _text;
};

class CORVANELGUI_EXPORT ButtonPage : public QWidget
{
    Q_OBJECT

public:
    // Drives `nextButton` while the page exists: enabled and focused once a kind is
    // checked, and reporting the checked kind when clicked.
    ButtonPage(QPushButton* nextButton, QWidget* parent);
    ~ButtonPage() override;

Q_SIGNALS:
    void buttonClicked(Qsm::EntityType type);

private:
    QVBoxLayout* _layout;
};

} // namespace Qsv
