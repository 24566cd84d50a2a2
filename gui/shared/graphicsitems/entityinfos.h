#pragma once
// The label block under an entity picture: a row of status icons above the short name,
// which the user can edit in place.

#include "corvanelgui/corvanelgui_export.h"

#include <QAbstractGraphicsShapeItem>
#include <QColor>
#include <QObject>
#include <QString>
#include <QVector>

class QFontMetrics;
class QGraphicsTextItem;

namespace Qsv {

class LibrSvgItem;

// While one lives, label blocks made read the elide mode setting once between them: a
// topology drawn in one pass makes thousands. Nested ones share the first one's read.
class CORVANELGUI_EXPORT ElideModeReadOnce
{
public:
    ElideModeReadOnce();
    ~ElideModeReadOnce();
    ElideModeReadOnce(const ElideModeReadOnce&) = delete;
    ElideModeReadOnce& operator=(const ElideModeReadOnce&) = delete;
};

// Up to five status icons in a fixed order (immutable, capturing, remote display, USB
// redirection, recording). Icons are made the first time their flag is set, then only
// shown or hidden. The owner calls relayout after changing flags. GUI thread only.
class CORVANELGUI_EXPORT StatusBarGraphics
    : public QObject
    , public QAbstractGraphicsShapeItem
{
public:
    static constexpr double iconSpacing = 12;
    static constexpr double minimumWidth = 50;
    static constexpr double height = 16;

    explicit StatusBarGraphics(QGraphicsItem* parent = nullptr);

    void setIsImmutable(bool show);
    void setIsCapturing(bool show);
    void setIsRemoteDisplayInUse(bool show);
    void setIsUsbRedirecting(bool show);
    void setIsRecording(bool show);

    void relayout();
    // The icons placed by the last relayout, in display order.
    QVector<QGraphicsItem*> shownIcons() const { return _shownIcons; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    void _handleIcon(QGraphicsItem** icon, const QString& path, bool show);

    QVector<QGraphicsItem*> _shownIcons;
    double _width = 0;
    QGraphicsItem* _capturingIcon = nullptr;
    QGraphicsItem* _immutableIcon = nullptr;
    QGraphicsItem* _remoteDisplayIcon = nullptr;
    QGraphicsItem* _usbIcon = nullptr;
    QGraphicsItem* _recordingIcon = nullptr;
};

// The label block, centred 5 below the picture it is given (not owned). The elide mode
// is read from "Topology/ElideMode" once, at construction. GUI thread only.
class CORVANELGUI_EXPORT EntityInfosGraphics
    : public QObject
    , public QAbstractGraphicsShapeItem
{
    Q_OBJECT
public:
    explicit EntityInfosGraphics(Qsv::LibrSvgItem* picture, QGraphicsItem* parent = nullptr);

    void updateShortname(const QString& shortName, const QFontMetrics& metrics, const QColor& color, int width);
    void setDefaultTextColor(const QColor& color);
    // Shows the full name, wholly selected, for editing; Return/Enter (on release) or a
    // focus loss commit (shortNameChanged), Escape restores the shown text.
    void startEditShortname();
    void relayout();
    // The picture the block stands under (it changes with the entity's state).
    void setPicture(Qsv::LibrSvgItem* picture) { _picture = picture; }

    bool isEditing() const { return _editing; }
    Qt::TextElideMode elideMode() const { return _elideMode; }
    // The name's text item, made on first use (editing starts it): until then the block
    // draws the shown name itself, in the same place and pixels.
    QGraphicsTextItem* textItem() const;
    // The full, unelided name, which editing starts from.
    QString fullName() const { return _fullName; }
    StatusBarGraphics* statusBar() const { return _statusBar; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void shortNameChanged(const QString& newName);
    // After each relayout: the block's size or place may have changed.
    void laidOut();

private:
    bool sceneEventFilter(QGraphicsItem* watched, QEvent* event) override;
    bool _filter(QEvent* event);
    void _endEdit(bool commit);
    QGraphicsTextItem* _makeTextItem();
    void _measureText();
    // Where the name stands in the block, with the text item's margins.
    QRectF _textRect() const;

    // Made only when asked for: its text control and document cost more than the rest of
    // an entity's item, for every entity of a topology being drawn.
    QGraphicsTextItem* _textItem = nullptr;
    // The name shown without a text item: its text, colour, size as a text item lays it
    // out (margins included) and place.
    QString _shown;
    QColor _textColor = Qt::black;
    QSizeF _textSize;
    QPointF _textPos;
    QString _toolTip;
    Qt::TextElideMode _elideMode;
    Qsv::LibrSvgItem* _picture;
    StatusBarGraphics* _statusBar;
    QColor _defaultTextColor;
    QString _textBeforeEditing;
    // Kept here, not as the text item's data: Qt keeps every item's data in one shared
    // table, whose upkeep as a topology's items went was about a third of its unload.
    QString _fullName;
    bool _editing = false;
};

} // namespace Qsv
