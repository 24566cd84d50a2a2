/*
 * Draws the large buttons for the kinds of entity and ties them to a Next button that the page
 * does not own. A click on a kind checks it, enables Next and gives it the focus. A double click
 * presses Next, so both ways of going on end in the one handler that looks up the checked button
 * and emits `buttonClicked`. The kind travels as a dynamic property of its button. As the emit may
 * end the page's life, code on that path must not touch the page or its buttons afterwards.
 */
#include "gui/shared/widgets/entrymakerdialog/buttonpage.h"

#include "gui/shared/core/librsvgrenderer/librsvgrenderer.h"
#include "gui/shared/resources.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVector>

#include <algorithm>
#include <tuple>

namespace Qsv {

namespace {

// Runs when the library is loaded, before any page exists; the mention in the page's constructor
// counts as a use of the constant.
const int buttonPageTypeRegistered = qRegisterMetaType<Qsm::EntityType>("Qsm::EntityType");

// Room beside the widest caption.
constexpr int buttonPageCaptionMargin = 8;

// Half the graphic's natural size, drawn at that scale.
QPixmap buttonPageRenderGraphic(const QString& path)
{
    LibrSvgRenderer renderer(path);
    const QRectF bounds = renderer.boundingRect();
    // Halves are cut to whole pixels: 129 by 65 gives 64 by 32.
    QPixmap pixmap(int(bounds.width() / 2), int(bounds.height() / 2));
    // A new pixmap has undefined contents, so it is cleared before anything is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.scale(0.5, 0.5);
    renderer.render(&painter, bounds, QRectF(pixmap.rect()), true);
    return pixmap;
}

} // namespace

AlignedToolButton::AlignedToolButton(const QPixmap& pixmap, const QString& text, QWidget* parent)
    : QToolButton(parent)
    , _pixmap(pixmap)
    , _text(text)
{}

AlignedToolButton::~AlignedToolButton() = default;

QSize AlignedToolButton::sizeHint() const
{
    // Together with the offsets in `paintEvent`, the 84 leaves 64 pixels for the graphic: at this
    // height its top is at 64 minus its own height, so one 48 high starts at 16 and a taller one
    // than 64 is cut off at the top.
    const QFontMetrics metrics = QApplication::fontMetrics();
    return {metrics.horizontalAdvance(_text), metrics.height() + 84};
}

void AlignedToolButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The first click of the pair has already checked this button, so the receiver finds the right
    // kind. Return at once after the emit: it can lead to the deletion of the page and of this
    // button with it.
    if (event->button() == Qt::LeftButton) {
        Q_EMIT doubleClicked();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void AlignedToolButton::paintEvent(QPaintEvent* event)
{
    // The base class paints first, giving the frame and the checked look; the graphic and caption
    // go on top.
    QToolButton::paintEvent(event);
    QPainter painter(this);
    const QFontMetrics metrics = QApplication::fontMetrics();
    const int textWidth = metrics.horizontalAdvance(_text);
    const int textHeight = metrics.height();
    painter.drawPixmap((width() - _pixmap.width()) / 2, height() - _pixmap.height() - textHeight - 20, _pixmap);
    // With a point, `drawText` takes the baseline, so descenders reach into the 15 pixels below
    // it.
    painter.drawText(QPointF((width() - textWidth) / 2, height() - 15), _text);
}

ButtonPage::ButtonPage(QPushButton* nextButton, QWidget* parent)
    : QWidget(parent)
    , _layout(new QVBoxLayout(this))
{
    Q_UNUSED(buttonPageTypeRegistered);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(20, 20, 20, 20);
    _layout->addLayout(grid);

    // The order sets the place in the grid, three to a row, and the first kind is the one checked
    // at the start.
    const QVector<std::tuple<QString, Qsm::EntityType, QString>> entryTypes = {
        {tr("Switch"), Qsm::Switch, GRAPHIC_SWITCH},
        {tr("Diode"), Qsm::Diode, GRAPHIC_DIODE},
        {tr("Topology Gate"), Qsm::TopologyGate, GRAPHIC_TOPOLOGY_GATE},
        {tr("Wifi AP"), Qsm::WifiAP, GRAPHIC_WIFIAP},
        {tr("Hybrid Netcard"), Qsm::HybridNetcard, GRAPHIC_HYBRIDNETCARD},
        {tr("Domain"), Qsm::Domain, GRAPHIC_DOMAIN},
    };

    QVector<AlignedToolButton*> buttons;
    int width = 0;
    // Every caption fits its button, with a little room on each side.
    const QFontMetrics metrics = QApplication::fontMetrics();
    for (const auto& entryType : entryTypes)
        width = std::max(width, metrics.horizontalAdvance(std::get<0>(entryType)) + 2 * buttonPageCaptionMargin);
    for (const auto& [caption, type, graphic] : entryTypes) {
        auto* button = new AlignedToolButton(buttonPageRenderGraphic(graphic), caption, this);
        button->setCheckable(true);
        button->setProperty("entityType", QVariant::fromValue(type));
        button->setProperty("class", QStringLiteral("toolbutton"));
        button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
        // Exclusive among buttons of the same parent, which is why all of them are created with
        // the page as parent. Clicking the checked one again does not uncheck it.
        button->setAutoExclusive(true);
        buttons.append(button);
        // Never narrower than a new child before any layout (Qt gives it 100).
        width = std::max(width, button->width());
    }
    // A second pass, because the common width is known only once every caption and button has been
    // measured.
    for (int i = 0; i < buttons.size(); ++i) {
        AlignedToolButton* button = buttons.at(i);
        button->setFixedWidth(width);
        grid->addWidget(button, i / 3, i % 3);
        connect(button, &QAbstractButton::clicked, this, [button, nextButton] {
            if (button->isChecked())
                nextButton->setEnabled(true);
            nextButton->setFocus(Qt::OtherFocusReason);
        });
        connect(button, &AlignedToolButton::doubleClicked, this, [nextButton] { nextButton->click(); });
    }
    // The page is the context object, so the connection goes with it and Next, which lives on,
    // never reaches deleted buttons.
    connect(nextButton, &QPushButton::clicked, this, [this, buttons] {
        for (AlignedToolButton* button : buttons) {
            if (!button->isChecked())
                continue;
            const QVariant type = button->property("entityType");
            // The receiver deletes this page: nothing of it is touched afterwards.
            Q_EMIT buttonClicked(type.canConvert<Qsm::EntityType>() ? type.value<Qsm::EntityType>()
                                                                    : Qsm::EntityType(0));
            return;
        }
    });
    // Comes last so that the click runs through the connections above: the first kind is checked
    // and Next is enabled from the start.
    buttons.first()->click();
}

ButtonPage::~ButtonPage() = default;

} // namespace Qsv
