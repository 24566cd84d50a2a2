/*
 * Draws an entity's name under its picture, with status icons above it, and runs the in-place
 * editing of that name. Setters only store state; relayout then sizes the icon row first, since
 * the block's width, the name's place and the position under the picture derive from it, and
 * laidOut tells the owner. The name is painted from a measured string until a text item is asked
 * for, after which that item draws it. An edit runs from startEditShortname through the event
 * filters to _endEdit, which alone reports the new name.
 */
#include "gui/shared/graphicsitems/entityinfos.h"

#include "gui/shared/core/librsvgrenderer/librsvgrenderer.h"
#include "gui/shared/resources.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QGraphicsTextItem>
#include <QKeyEvent>
#include <QPainter>
#include <QSettings>
#include <QTextCursor>
#include <QTextLayout>

namespace Qsv {

namespace {

// Added to the text item's flags when an edit starts and masked out when it ends, so its other
// interaction flags survive.
const Qt::TextInteractionFlags kEditorFlags = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
    | Qt::TextEditable;

// The mode read inside an ElideModeReadOnce, and how many are open.
int readOnceDepth = 0;
// -1 means nothing read yet; 0 could not mean that, because it is Qt::ElideLeft.
int heldElideMode = -1;

// Settings 1, 2 and 3 give right, middle and none; a missing, non-numeric or other value gives
// left.
Qt::TextElideMode readElideMode()
{
    if (readOnceDepth > 0 && heldElideMode >= 0)
        return static_cast<Qt::TextElideMode>(heldElideMode);
    Qt::TextElideMode mode = Qt::ElideLeft;
    QSettings settings;
    settings.setIniCodec("UTF-8");
    switch (settings.value(QStringLiteral("Topology/ElideMode"), 0).toInt()) {
    case 1:
        mode = Qt::ElideRight;
        break;
    case 2:
        mode = Qt::ElideMiddle;
        break;
    case 3:
        mode = Qt::ElideNone;
        break;
    default:
        break;
    }
    if (readOnceDepth > 0)
        heldElideMode = mode;
    return mode;
}

// A text item's document: its default margin and font (the application's; a scene's font
// does not reach it).
constexpr qreal textMargin = 4;

// Shift+Return is no commit key and goes on to the text item. Keypad Enter carries KeypadModifier,
// so it is tested apart.
bool isCommitKey(const QKeyEvent* key)
{
    return (key->key() == Qt::Key_Return && key->modifiers() == Qt::NoModifier)
        || (key->key() == Qt::Key_Enter && key->modifiers() == Qt::KeypadModifier);
}

} // namespace

ElideModeReadOnce::ElideModeReadOnce() { ++readOnceDepth; }

ElideModeReadOnce::~ElideModeReadOnce()
{
    // Only the outermost scope forgets the mode, so a changed setting is seen by the next one.
    if (--readOnceDepth == 0)
        heldElideMode = -1;
}

StatusBarGraphics::StatusBarGraphics(QGraphicsItem* parent)
    : QAbstractGraphicsShapeItem(parent)
{}

void StatusBarGraphics::setIsImmutable(bool show) { _handleIcon(&_immutableIcon, GRAPHIC_IMMUTABLE, show); }
void StatusBarGraphics::setIsCapturing(bool show) { _handleIcon(&_capturingIcon, GRAPHIC_CAPTURE, show); }
void StatusBarGraphics::setIsRemoteDisplayInUse(bool show)
{
    _handleIcon(&_remoteDisplayIcon, GRAPHIC_REMOTE_VIEWER_ACTIVE, show);
}
void StatusBarGraphics::setIsUsbRedirecting(bool show) { _handleIcon(&_usbIcon, GRAPHIC_USB_ACTIVE, show); }
void StatusBarGraphics::setIsRecording(bool show) { _handleIcon(&_recordingIcon, GRAPHIC_RECORDING, show); }

// Clearing a flag that was never set creates nothing. A new icon is a child of the bar, which
// deletes it, and has no proper place until relayout.
void StatusBarGraphics::_handleIcon(QGraphicsItem** icon, const QString& path, bool show)
{
    if (!*icon) {
        if (show)
            *icon = new LibrSvgItem(path, this);
        return;
    }
    (*icon)->setVisible(show);
}

void StatusBarGraphics::relayout()
{
    // Must come before _width and _shownIcons change, because boundingRect is computed from both.
    prepareGeometryChange();
    _width = 0;
    _shownIcons.clear();
    for (QGraphicsItem* icon : {_immutableIcon, _capturingIcon, _remoteDisplayIcon, _usbIcon, _recordingIcon}) {
        if (icon && icon->isVisible()) {
            // Pictures of any size show as high as the bar, never over the name below.
            const QRectF picture = icon->boundingRect();
            // A picture 32 high gets scale 0.5; one without height keeps 1.0, which avoids
            // dividing by zero.
            icon->setScale(picture.height() > 0 ? height / picture.height() : 1.0);
            _width += iconSpacing + picture.width() * icon->scale();
            _shownIcons.append(icon);
        }
    }
    // Two icons 16 wide give 2 * (12 + 16) + 12 = 68; a single one gives 40 and is raised to 50.
    _width = qMax(minimumWidth, _width + iconSpacing);
    const int n = _shownIcons.size();
    for (int i = 0; i < n; ++i) {
        QGraphicsItem* icon = _shownIcons.at(i);
        const double step = iconSpacing + icon->boundingRect().width() * icon->scale();
        // With those two icons the step is 28, so they stand at 34 - 28 + 6 = 12 and at 40,
        // leaving 12 free at both ends.
        icon->setX(_width / 2 - n * step / 2 + i * step + iconSpacing / 2);
    }
    update();
}

// Without icons the bar has no height, so the name moves up to the top of the block.
QRectF StatusBarGraphics::boundingRect() const { return QRectF(0, 0, _width, _shownIcons.isEmpty() ? 0 : height); }

void StatusBarGraphics::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->save();
    painter->setPen(QColor(150, 150, 150, 200));
    for (int i = 1; i < _shownIcons.size(); ++i) {
        const double x = _shownIcons.at(i)->x() - iconSpacing / 2;
        painter->drawLine(QPointF(x, 4), QPointF(x, 12));
    }
    painter->restore();
}

EntityInfosGraphics::EntityInfosGraphics(LibrSvgItem* picture, QGraphicsItem* parent)
    : QAbstractGraphicsShapeItem(parent)
    , _elideMode(readElideMode())
    , _picture(picture)
    , _statusBar(new StatusBarGraphics(this))
{
    // Laying out and drawing text on every repaint dominated drags of large topologies:
    // the label is drawn once into a pixmap and reused until it changes.
    setCacheMode(DeviceCoordinateCache);
    // Measures the still empty name, so the block has a valid size of one line plus margins before
    // updateShortname is first called.
    _measureText();
}

namespace {

// One line of plain text laid out as a text item's document lays it out: in the font of no
// device, so that a printer's painter scales it as it scales the scene.
QTextLine layOutName(QTextLayout& layout)
{
    // No wrapping and a huge line width keep the name on one line. The returned line refers to the
    // layout, which must outlive it.
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    return line;
}

} // namespace

void EntityInfosGraphics::_measureText()
{
    QTextLayout layout(_shown, QFont());
    const QTextLine line = layOutName(layout);
    _textSize = QSizeF(line.naturalTextWidth() + 2 * textMargin, line.height() + 2 * textMargin);
}

// Not a plain getter: the first call makes the item and ends the block's own drawing of the name.
QGraphicsTextItem* EntityInfosGraphics::textItem() const
{
    return _textItem ? _textItem : const_cast<EntityInfosGraphics*>(this)->_makeTextItem();
}

QGraphicsTextItem* EntityInfosGraphics::_makeTextItem()
{
    _textItem = new QGraphicsTextItem(this);
    _textItem->setCacheMode(DeviceCoordinateCache);
    _textItem->setDefaultTextColor(_textColor);
    _textItem->setPlainText(_shown);
    _textItem->setToolTip(_toolTip);
    _textItem->setPos(_textPos);
    // The block follows the name as it is edited.
    connect(_textItem->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { Q_EMIT laidOut(); });
    // The item draws the name from now on.
    update();
    return _textItem;
}

// With a text item the size follows the text being typed; otherwise it is the one last measured.
QRectF EntityInfosGraphics::_textRect() const
{
    return _textItem ? QRectF(_textItem->pos(), _textItem->boundingRect().size()) : QRectF(_textPos, _textSize);
}

// Shortens the name to `width` in the given metrics and keeps the full one for editing. The
// relayout comes last because it needs the new text's size.
void EntityInfosGraphics::updateShortname(const QString& shortName, const QFontMetrics& metrics, const QColor& color,
                                          int width)
{
    const QString shown = metrics.elidedText(shortName, _elideMode, width);
    _fullName = shortName;
    // A shortened name is shown whole under the pointer; names are plain text.
    _toolTip = shown == shortName
        ? QString()
        : QStringLiteral("<p style='white-space:pre'>%1</p>").arg(shortName.toHtmlEscaped());
    _textColor = color;
    _shown = shown;
    if (_textItem) {
        _textItem->setDefaultTextColor(color);
        _textItem->setPlainText(shown);
        _textItem->setToolTip(_toolTip);
    } else {
        _measureText();
        update();
    }
    setToolTip(_toolTip);
    relayout();
}

void EntityInfosGraphics::setDefaultTextColor(const QColor& color)
{
    _defaultTextColor = color;
    _textColor = color;
    if (_textItem)
        _textItem->setDefaultTextColor(color);
    else
        update();
}

void EntityInfosGraphics::startEditShortname()
{
    // A second start would overwrite the text kept for Escape with a half-edited one.
    if (_editing)
        return;
    textItem();
    _textBeforeEditing = _textItem->toPlainText();
    _textItem->setPlainText(_fullName);
    _textItem->setTextInteractionFlags(_textItem->textInteractionFlags() | kEditorFlags);
    _textItem->setFocus(Qt::ShortcutFocusReason);
    QTextCursor cursor = _textItem->textCursor();
    cursor.select(QTextCursor::Document);
    _textItem->setTextCursor(cursor);
    // Key and focus events of an item reach only scene event filters.
    _textItem->installSceneEventFilter(this);
    _editing = true;
}

bool EntityInfosGraphics::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _textItem && _editing)
        return _filter(event);
    return QObject::eventFilter(watched, event);
}

bool EntityInfosGraphics::sceneEventFilter(QGraphicsItem* watched, QEvent* event)
{
    if (watched == _textItem && _editing)
        return _filter(event);
    return false;
}

bool EntityInfosGraphics::_filter(QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            _endEdit(false);
            return true;
        }
        // The press is swallowed so that no line break enters the name; the release then commits.
        if (isCommitKey(key)) {
            if (event->type() == QEvent::KeyPress)
                event->accept();
            else
                _endEdit(true);
            return true;
        }
        // A press arrives before the text item has inserted the character; its release lays the
        // block out with the new text.
        relayout();
        return false;
    }
    case QEvent::FocusOut:
        _endEdit(true);
        return true;
    default:
        return false;
    }
}

void EntityInfosGraphics::_endEdit(bool commit)
{
    // Cleared first, so a focus loss caused by what follows cannot end the same edit twice.
    _editing = false;
    const QString newName = _textItem->toPlainText();
    _textItem->setTextInteractionFlags(_textItem->textInteractionFlags() & ~kEditorFlags);
    _textItem->removeSceneEventFilter(this);
    if (!commit)
        _textItem->setPlainText(_textBeforeEditing);
    relayout();
    // Sent last, when the edit is closed, so a receiver may call updateShortname. An unchanged or
    // empty name is sent too.
    if (commit)
        Q_EMIT shortNameChanged(newName);
}

void EntityInfosGraphics::relayout()
{
    _statusBar->relayout();
    prepareGeometryChange();
    const double blockWidth = boundingRect().width();
    const QRectF bar = _statusBar->boundingRect();
    // With icons the bar covers 3 to 19, and the name's line starts at 16 + 4 = 20, just below it.
    _statusBar->setPos((blockWidth - bar.width()) / 2, 3);
    _textPos = QPointF((blockWidth - _textRect().width()) / 2, bar.height());
    if (_textItem)
        _textItem->setPos(_textPos);
    if (_picture) {
        const QRectF picture = _picture->boundingRect();
        // Under a picture 48 wide, a block 80 wide is shifted by (48 - 80) / 2 = -16, which
        // centres it.
        setPos(_picture->pos() + QPointF((picture.width() - blockWidth) / 2, picture.height() + 5));
    }
    Q_EMIT laidOut();
}

// The wider part sets the width and the heights add up: a bar of 16 over a name of 23 gives 39.
QRectF EntityInfosGraphics::boundingRect() const
{
    const QRectF text = _textRect();
    const QRectF bar = _statusBar->boundingRect();
    return QRectF(0, 0, qMax(text.width(), bar.width()), bar.height() + text.height());
}

void EntityInfosGraphics::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(40, 40, 40, 200));
    painter->drawRoundedRect(boundingRect(), 4, 4);
    // Skipped once a text item exists, or the name would be drawn twice. The layout helper is the
    // one used for measuring, so the drawn line fits the measured size.
    if (!_textItem && !_shown.isEmpty()) {
        // As the text item paints its document: the palette's text colour, the line on
        // its baseline inside the margin.
        QTextLayout layout(_shown, QFont());
        layOutName(layout);
        painter->setPen(_textColor);
        layout.draw(painter, _textPos + QPointF(textMargin, textMargin));
    }
    painter->restore();
}

} // namespace Qsv
