// Number fields of the settings pages, the graphic selector, the new VLAN form and the clone
// table: what a field cannot take is said under its form as it is typed, with the field's
// range, never dropped in silence.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/clonetablewidget/clonetablewidget.h"
#include "gui/shared/widgets/entitycatalogwidget/graphicselectordialog.h"
#include "gui/shared/widgets/entryproperties/newvlanform.h"
#include "gui/shared/widgets/settings/globalsettingswidget.h"
#include "gui/shared/widgets/settings/topologyformatsettingswidget.h"
#include "libqsmclient/entry/entityentry.h"

#include "common/slice/entries/entityentry.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

struct NumberFieldCase
{
    const char* what;
    // The form, shown as the user opens it.
    std::function<QWidget*()> make;
    const char* field;
    const char* typed;
    // What the field shows after: the text it took before the refused key.
    const char* kept;
    const char* sentence;
    // What the user does first to make the field editable (may be empty).
    std::function<void(QWidget*)> ready = {};
};

QWidget* graphicSelector()
{
    return new Qsv::GraphicSelectorDialog(new QsmClient::EntityEntry(std::make_shared<Qsm::EntityEntry>()), nullptr);
}

void useCustomSize(QWidget* form)
{
    auto* custom = form->findChild<QCheckBox*>(QStringLiteral("checkBox"));
    ASSERT_TRUE(custom);
    QTest::mouseClick(custom, Qt::LeftButton, {}, QPoint(8, custom->height() / 2));
    ASSERT_TRUE(custom->isChecked());
}

} // namespace

TEST(NumberFields, WhatAFieldCannotTakeIsSaidWithItsRange)
{
    const NumberFieldCase cases[] = {
        {"a password length of 150", [] { return new Qsv::GlobalSettingsWidget(nullptr); }, "pwdLengthSpinBox", "150",
         "15", "150 was refused: the value must be between 0 and 99."},
        {"a negative password length", [] { return new Qsv::GlobalSettingsWidget(nullptr); }, "pwdLengthSpinBox", "-",
         "0", "A negative value was refused: the value must be between 0 and 99."},
        {"a dropping radius of 2000", [] { return new Qsv::TopologyFormatSettingsWidget(nullptr); },
         "radiusDroppingSpinBox", "2000", "200", "2000 was refused: the value must be between 128 and 1024."},
        {"a dropping angle of 400", [] { return new Qsv::TopologyFormatSettingsWidget(nullptr); },
         "angleDroppingDoubleSpinBox", "400", "40", "400 was refused: the value must be between 0 and 360."},
        {"a graphic 4000 wide", graphicSelector, "widthSpinBox", "4000", "Width: 400px",
         "4000 was refused: the value must be between 1 and 3000 px.", useCustomSize},
        {"a graphic 6000 high", graphicSelector, "heightSpinBox", "6000", "Height: 600px",
         "6000 was refused: the value must be between 1 and 5000 px.", useCustomSize},
        {"a VLAN id of 5000", [] { return new Qsv::NewVlanForm({}, nullptr); }, "sbID", "5000", "500",
         "5000 was refused: the value must be between 1 and 4093."},
        {"a negative clone count", [] { return new Qsv::CloneTableWidget(nullptr); }, "nbClonesSpinBox", "-", "1",
         "A negative value was refused: the value must be between 1 and 99."},
    };
    for (const NumberFieldCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<QWidget> form(c.make());
        form->show();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get())) << "wait: " << c.what << " shown";
        if (c.ready)
            c.ready(form.get());
        auto* field = form->findChild<QAbstractSpinBox*>(QString::fromLatin1(c.field));
        ASSERT_TRUE(field);
        ASSERT_TRUE(field->isEnabled());
        auto* said = form->findChild<QLabel*>(QStringLiteral("labelRefusal"));
        ASSERT_TRUE(said) << "no line says what the form refuses";
        EXPECT_FALSE(said->isVisible());
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        EXPECT_TRUE(said->isVisible());
        EXPECT_EQ(Qsv::Test::shownText(said).toStdString(), c.sentence);
        // The text the field took stays as it was, never the old value selected for the
        // next key to replace.
        EXPECT_EQ(field->text().toStdString(), c.kept);
    }
}

// Every field's refusal is said, not only the last one, each until its field is mended;
// the field that refused keeps the text it took.
TEST(NumberFields, EveryRefusalOfAFormIsSaidUntilItsFieldIsMended)
{
    std::unique_ptr<QWidget> form(graphicSelector());
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get())) << "wait: the graphic selector shown";
    useCustomSize(form.get());
    auto* width = form->findChild<QAbstractSpinBox*>(QStringLiteral("widthSpinBox"));
    auto* height = form->findChild<QAbstractSpinBox*>(QStringLiteral("heightSpinBox"));
    auto* said = form->findChild<QLabel*>(QStringLiteral("labelRefusal"));
    ASSERT_TRUE(width && height && said);
    const auto type = [](QAbstractSpinBox* field, const char* keys) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(keys));
    };
    type(width, "4000");
    EXPECT_EQ(width->text(), QStringLiteral("Width: 400px"));
    type(height, "6000");
    EXPECT_EQ(Qsv::Test::shownText(said),
              QStringLiteral("4000 was refused: the value must be between 1 and 3000 px.\n"
                             "6000 was refused: the value must be between 1 and 5000 px."));
    // The width mended: its refusal goes, the height's stays.
    type(width, "300");
    EXPECT_EQ(width->property("value").toInt(), 300);
    EXPECT_EQ(Qsv::Test::shownText(said), QStringLiteral("6000 was refused: the value must be between 1 and 5000 px."));
    type(height, "500");
    EXPECT_FALSE(said->isVisible());
}
