#pragma once
// Asks which loose wires lying on an entity go into which of its free plugs: the picture
// of the spot (the wires drawn in their own colours), then one row per wire with its
// colour swatch and a list of the entity's free plugs. OK refuses a plug chosen twice.
// The plug lists are read once, when the dialog is built. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QHash>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

class Ui_EntityPluggingDialog;
class Ui_EntityPluggingWidget;

namespace Qsm {
struct Plug;
} // namespace Qsm

namespace QsmClient {
class Entity;
} // namespace QsmClient

namespace Qsv {

// One row: a check box, "Wire", the wire's colour swatch and the free plugs.
class CORVANELGUI_EXPORT EntityPluggingWidget : public QWidget
{
    Q_OBJECT
public:
    // `plugs` maps plug id to display name; `color` is any name QColor accepts.
    EntityPluggingWidget(const QMap<int, QString>& plugs, qint64 wireId, const QString& color,
                         QWidget* parent = nullptr);
    ~EntityPluggingWidget() override;

    qint64 wireId() const { return _wireId; }
    // 0 when the list is empty.
    int selectedPlugId() const;
    bool isSelected() const;
    void setCurrentIndex(int index);
    int plugCount() const;

private Q_SLOTS:
    void on_checkBox_clicked(bool checked);

private:
    Ui_EntityPluggingWidget* _ui = nullptr;
    qint64 _wireId = 0;
};

class CORVANELGUI_EXPORT EntityPluggingDialog : public QDialog
{
    Q_OBJECT
public:
    // `colors` maps the id of each wire to offer to the colour it is drawn in. The
    // entity must outlive the dialog's use (the caller closes it when the entity goes).
    EntityPluggingDialog(QsmClient::Entity* entity, const QMap<qint64, QString>& colors, const QPixmap& picture,
                         QWidget* parent);
    ~EntityPluggingDialog() override;

    // Wire id to the chosen plug; complete once the dialog was accepted.
    QMap<qint64, Qsm::Plug> plugMap() const;
    // True once the dialog was answered through its own buttons (Cancel, or OK refused);
    // false after Escape, the window's close button or a close from outside.
    bool isTrulyRejected() const { return _answered; }
    // The rows in ascending wire id.
    QList<EntityPluggingWidget*> rows() const;
    // The height the rows get before they scroll.
    static constexpr int MaxRowsHeight = 300;

public Q_SLOTS:
    void reject() override;

private Q_SLOTS:
    void _onAcceptedSlot();

private:
    Ui_EntityPluggingDialog* _ui = nullptr;
    // Watched: the caller closes the dialog when the entity goes, but only from the loop.
    QPointer<QsmClient::Entity> _entity;
    QMap<qint64, EntityPluggingWidget*> _rows;
    QMap<qint64, Qsm::Plug>* _plugMap = nullptr;
    bool _answered = false;
};

} // namespace Qsv
