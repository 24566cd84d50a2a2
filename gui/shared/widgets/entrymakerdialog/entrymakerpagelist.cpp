#include "gui/shared/widgets/entrymakerdialog/entrymakerpagelist.h"

#include "gui/shared/resources.h"
#include "gui/shared/widgets/common/greyedtip.h"

#include <QBitmap>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>

namespace Qsv {

namespace {

QString pageListRowClass(int position)
{
    return position % 2 == 0 ? QStringLiteral("even__background") : QStringLiteral("odd__background");
}

// Why a step's button is off: the steps are taken in order.
QString laterStep() { return EntryMakerPageList::tr("Reach this step with Next: the steps before it come first."); }

} // namespace

EntryMakerPageList::EntryMakerPageList(const QVector<QPair<QString, QIcon>>& pages, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Opaque green wherever the tick is not fully transparent.
    const QPixmap checkmark = getCachedPixmap(ICON_CHECK);
    QPixmap greenCheckmark(checkmark.size());
    greenCheckmark.fill(Qt::green);
    greenCheckmark.setMask(checkmark.createMaskFromColor(Qt::transparent, Qt::MaskInColor));

    for (int i = 0; i < pages.size(); ++i) {
        const QString& name = pages.at(i).first;
        const QIcon& icon = pages.at(i).second;
        auto* button = new QToolButton(this);
        button->setText(name);
        button->setIcon(icon);
        GreyedTip::setEnabled(button, false, laterStep());
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
        button->setIconSize(QSize(16, 16));
        button->setCursor(Qt::PointingHandCursor);
        button->setCheckable(true);
        button->setProperty("original-icon", icon);

        QPixmap combinedPixmap(16, 16);
        combinedPixmap.fill(Qt::transparent);
        {
            QPainter painter(&combinedPixmap);
            painter.drawPixmap(0, 0, icon.pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off));
            painter.drawPixmap(QRect(0, 8, 8, 8), greenCheckmark, greenCheckmark.rect());
        }
        QIcon combinedIcon;
        combinedIcon.addPixmap(combinedPixmap, QIcon::Normal, QIcon::Off);
        button->setProperty("validated-icon", combinedIcon);
        button->setProperty("class", pageListRowClass(i));

        connect(button, &QToolButton::clicked, this, [this, i] { Q_EMIT pageChangeRequested(i); });
        _buttons.append(button);
        layout->addWidget(button);
    }
    // Carries the stripes down to the bottom of the column.
    auto* filler = new QWidget(this);
    filler->setProperty("class", pageListRowClass(pages.size()));
    filler->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    layout->addWidget(filler);
}

EntryMakerPageList::~EntryMakerPageList() = default;

void EntryMakerPageList::changeCurrent(int index)
{
    for (int i = 0; i < _buttons.size(); ++i) {
        QToolButton* button = _buttons.at(i);
        GreyedTip::setEnabled(button, i <= index, laterStep());
        button->setIcon(button->property(i < index ? "validated-icon" : "original-icon").value<QIcon>());
        button->setChecked(i == index);
    }
}

} // namespace Qsv
