// The plugging dialogs without a session: the wire rows of "Plug an entity" showing
// whole until they are many, and both dialogs answering nothing when no plug is free.
// Offscreen.
#include "gui/shared/widgets/entityplugging/entitypluggingdialog.h"
#include "gui/shared/widgets/wireplugtoentity/wireplugtoentitydialog.h"

#include "common/slice/entities/entity.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qsv;

namespace {

QMap<qint64, QString> wires(int count)
{
    QMap<qint64, QString> colors;
    for (int i = 0; i < count; ++i)
        colors.insert(5000000000LL + i, i % 2 ? QStringLiteral("#ff0000") : QStringLiteral("#00ffff"));
    return colors;
}

// A few rows are shown whole, without a scroll bar; many scroll inside a bounded height.
TEST(PluggingDialogs, AFewWireRowsShowWithoutScrolling)
{
    const struct
    {
        int rows;
        bool scrolls;
    } cases[] = {{1, false}, {2, false}, {4, false}, {40, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        EntityPluggingDialog dialog(nullptr, wires(c.rows), QPixmap(200, 200), nullptr);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        auto* scroll = dialog.findChild<QScrollArea*>();
        ASSERT_TRUE(scroll && scroll->widget());
        ASSERT_EQ(dialog.rows().size(), c.rows);
        EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), c.scrolls);
        if (!c.scrolls) {
            EXPECT_GE(scroll->viewport()->height(), scroll->widget()->sizeHint().height());
        }
        EXPECT_LE(scroll->height(), EntityPluggingDialog::MaxRowsHeight + 2 * scroll->frameWidth());
        EXPECT_LE(scroll->widget()->sizeHint().width(), scroll->viewport()->width()) << "rows cut on the right";
    }
}

// Without a free plug (no entity here) OK is disabled, and an accept that comes anyway
// names no plug.
TEST(PluggingDialogs, WithoutAFreePlugOkAnswersNothing)
{
    EntityPluggingDialog plugging(nullptr, {{5, QStringLiteral("#ff0000")}}, QPixmap(), nullptr);
    auto* box = plugging.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->button(QDialogButtonBox::Ok)->isEnabled());
    Q_EMIT box->accepted();
    EXPECT_TRUE(plugging.plugMap().isEmpty());

    WirePlugToEntityDialog wirePlug(nullptr, nullptr);
    box = wirePlug.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->button(QDialogButtonBox::Ok)->isEnabled());
    Q_EMIT box->accepted();
    EXPECT_NE(wirePlug.result(), QDialog::Accepted);
    EXPECT_EQ(wirePlug.entityPort(), 0);
}

} // namespace
