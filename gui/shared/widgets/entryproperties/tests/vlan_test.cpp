// The switch and VLAN pages offscreen: the VLAN table model and its port rules, the
// pop-up's port table, the new-VLAN form's proposals and refusals, and the switch page's
// mirror list, hub rule and kept values.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/entryproperties/newvlanform.h"
#include "gui/shared/widgets/entryproperties/switchpage.h"
#include "gui/shared/widgets/entryproperties/vlanmodel.h"
#include "gui/shared/widgets/entryproperties/vlanpage.h"
#include "gui/shared/widgets/entryproperties/vlanpopup.h"
#include "libqsmclient/entry/switchentry.h"
#include "testsupport/modalbox.h"
#include "testsupport/qtprinters.h"
#include "testsupport/waitfor.h"

#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/switchentryproperties.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Qsv::PortItem;
using Qsv::VlanModel;

using Ports = QMap<int, Qsm::PortTag>;
// Short names keep the port tables below readable: {{3, U}, {1, T}} is port 3 untagged and port 1
// tagged.
constexpr auto U = Qsm::PortTag::Untagged;
constexpr auto T = Qsm::PortTag::Tagged;

Qsm::Vlan makeVlan(int id, const Ports& ports, const QString& name = QString(), const QString& description = QString())
{
    Qsm::Vlan vlan;
    vlan.id = id;
    vlan.ports = ports;
    vlan.name = name;
    vlan.description = description;
    return vlan;
}

// Keyed by the VLAN's own id, so the list's order does not matter and a repeated id would replace
// the earlier VLAN.
QMap<int, Qsm::Vlan> vlanMap(const QList<Qsm::Vlan>& vlans)
{
    QMap<int, Qsm::Vlan> map;
    for (const Qsm::Vlan& vlan : vlans)
        map.insert(vlan.id, vlan);
    return map;
}

// "id:port[t],port..." per VLAN, ids ascending: readable in a failure.
QString describe(const QMap<int, Qsm::Vlan>& map)
{
    // A VLAN 5 with port 1 tagged and port 3 untagged reads "5:1t,3". A VLAN without ports keeps
    // its colon, as in "5:", so it can be told from one that is gone.
    QStringList parts;
    for (const Qsm::Vlan& vlan : map) {
        QStringList ports;
        for (auto it = vlan.ports.cbegin(); it != vlan.ports.cend(); ++it)
            ports << QString::number(it.key()) + (it.value() == T ? QStringLiteral("t") : QString());
        parts << QStringLiteral("%1:%2").arg(vlan.id).arg(ports.join(QLatin1Char(',')));
    }
    return parts.join(QLatin1Char(' '));
}

// One pop-up edit: the state of one port before and after, in a switch of 4 ports.
QList<PortItem> states(std::initializer_list<int> list)
{
    // The position in the list is the port number and the value its state: 0 none, 1 tagged, 2
    // untagged. So {0, 1, 0, 2} means that port 1 is tagged, port 3 is untagged, and ports 0 and 2
    // are not in the VLAN.
    QList<PortItem> items;
    int port = 0;
    for (int state : list)
        items.append({port++, state});
    return items;
}

TEST(VlanModel, KeepsItsContractAndRoundTripsTheMap)
{
    // The three VLANs cover a named one, one with neither name nor ports, and one whose texts
    // contain characters that mean something in markup.
    const auto map = vlanMap({makeVlan(0, {{2, U}, {3, U}}, QStringLiteral("default")), makeVlan(7, {}, QString()),
                              makeVlan(10, {{0, U}, {1, U}, {3, T}}, QStringLiteral("<x"), QStringLiteral("a & b"))});
    VlanModel model(map, nullptr);
    Qsv::Test::attachModelTester(&model);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.getIDs(), QList<int>({0, 7, 10}));
    EXPECT_EQ(describe(model.getVlanMap()), describe(map));
    EXPECT_EQ(model.getVlanMap().value(10).name, QStringLiteral("<x"));
    EXPECT_EQ(model.getVlanMap().value(10).description, QStringLiteral("a & b"));

    // The port column is HTML: tagged ports are bold and untagged ones plain, in port order.
    EXPECT_EQ(model.index(2, 1).data().toString(), QStringLiteral("0, 1, <b>3</b>"));
    EXPECT_EQ(model.index(1, 1).data().toString(), QString());
    EXPECT_EQ(model.index(1, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("Unnamed VLAN (7)"));
    // Names and descriptions as a tooltip shows them (a label that reads text looking like
    // markup as rich text).
    const auto tooltipShows = [&model](int row, int column) {
        QLabel tip;
        tip.setText(model.index(row, column).data(Qt::ToolTipRole).toString());
        return Qsv::Test::shownText(&tip);
    };
    // "<x" and "&" must reach the reader as typed. An unescaped "<x" would be taken for the start
    // of a tag and vanish from the tooltip.
    EXPECT_EQ(tooltipShows(2, 3), QStringLiteral("Name: <x\nDescription: a & b"));
    EXPECT_EQ(tooltipShows(0, 0), QStringLiteral("Name: default"));
    // VLAN 0's delete cell is greyed and says why, not the VLAN's name.
    EXPECT_FALSE(model.flags(model.index(0, 3)) & Qt::ItemIsEnabled);
    // Column 3 is the delete cell; only VLAN 0's is disabled.
    EXPECT_TRUE(model.flags(model.index(2, 3)) & Qt::ItemIsEnabled);
    EXPECT_EQ(tooltipShows(0, 3), QStringLiteral("VLAN 0 is the switch's default VLAN: it cannot be deleted."));
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("ID"));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Ports"));
    // The role gives the VLAN's id from a column other than the id column, so a click on an icon
    // can be traced to its VLAN.
    EXPECT_EQ(model.index(2, 2).data(VlanModel::VlanIdRole).toInt(), 10);

    // Names and descriptions by row, any column; other roles change nothing.
    EXPECT_TRUE(model.setData(model.index(1, 0), QStringLiteral("seven"), VlanModel::NameRole));
    // The model answers true here although it stores nothing. The name checked next is still
    // "seven", so the return value does not prove a change.
    EXPECT_TRUE(model.setData(model.index(1, 3), QStringLiteral("ignored"), Qt::EditRole));
    EXPECT_EQ(model.getVlan(7).name, QStringLiteral("seven"));
    // There is no row 5, so index() gives an invalid index, and its data is an invalid QVariant.
    EXPECT_FALSE(model.index(5, 0).data().isValid());

    EXPECT_TRUE(VlanModel(QMap<int, Qsm::Vlan>(), nullptr).getVlanMap().isEmpty());
}

TEST(VlanModel, RemovingGivesUntaggedPortsBackToVlanZeroInPortOrder)
{
    // VLAN 5 lists port 3 before port 1 on purpose, to show that the result follows port order.
    // Its port 4 is only tagged there and belongs untagged to VLAN 6.
    VlanModel model(
        vlanMap({makeVlan(0, {{0, U}, {5, U}}), makeVlan(5, {{3, U}, {1, U}, {4, T}}), makeVlan(6, {{4, U}})}), nullptr);
    Qsv::Test::attachModelTester(&model);
    model.removeVlan(5);
    EXPECT_EQ(model.getIDs(), QList<int>({0, 6}));
    // Ports 1 and 3 were untagged in VLAN 5 and join 0 and 5 in VLAN 0. Port 4 only loses its tag,
    // since VLAN 6 already holds it untagged.
    EXPECT_EQ(describe(model.getVlanMap()), QStringLiteral("0:0,1,3,5 6:4"));
    EXPECT_EQ(model.index(0, 1).data().toString(), QStringLiteral("0, 1, 3, 5"));
    model.removeVlan(42); // no row: nothing
    EXPECT_EQ(model.rowCount(), 2);

    // Without a VLAN 0 the ports still go to one, which has no row.
    VlanModel noZero(vlanMap({makeVlan(9, {{1, U}})}), nullptr);
    noZero.removeVlan(9);
    EXPECT_EQ(noZero.rowCount(), 0);
    // The map and the rows differ here: VLAN 0 is in the map with port 1, yet rowCount() is 0.
    // Code that walks the rows would miss it.
    EXPECT_EQ(describe(noZero.getVlanMap()), QStringLiteral("0:1"));
    // With only tagged ports to give back, none is made.
    VlanModel taggedOnly(vlanMap({makeVlan(8, {{0, U}}), makeVlan(9, {{0, T}})}), nullptr);
    // Port 0 is untagged in VLAN 8 throughout, so nothing is homeless after the removal and no
    // VLAN 0 appears.
    taggedOnly.removeVlan(9);
    EXPECT_EQ(describe(taggedOnly.getVlanMap()), QStringLiteral("8:0"));
}

struct UpdateCase
{
    const char* name;
    QList<Qsm::Vlan> start;
    int vlan;
    // Both lists name the ports' states within the edited VLAN only. What happens in other VLANs
    // follows from the step between the two states.
    QList<PortItem> before;
    QList<PortItem> after;
    const char* expected;
};

class VlanUpdates : public ::testing::TestWithParam<UpdateCase>
{};

// Each case feeds one edit to updatePorts() and compares the whole map, so a change in a VLAN that
// the edit should not touch also fails the case.
TEST_P(VlanUpdates, MovePortsBetweenVlans)
{
    const UpdateCase& c = GetParam();
    VlanModel model(vlanMap(c.start), nullptr);
    model.updatePorts(c.before, c.after, c.vlan);
    EXPECT_EQ(describe(model.getVlanMap()), QString::fromLatin1(c.expected));
}

// Four ports, each untagged in exactly one VLAN: 0, 1 and 2 in VLAN 0 and port 3 in VLAN 5. Port 1
// is also tagged in VLAN 5, which does not affect its untagged place.
const QList<Qsm::Vlan> fourPorts = {makeVlan(0, {{0, U}, {1, U}, {2, U}}), makeVlan(5, {{3, U}, {1, T}})};

// The cases follow one rule: a port taken as untagged leaves its former VLAN, and one that stops
// being untagged returns to VLAN 0. In "untaggedToTagged", port 3 goes from state 2 to 1, so it is
// added untagged to VLAN 0 and stays in VLAN 5 as 3t. In "taggedToUntaggedLeavesTheOtherVlan",
// port 1 leaves VLAN 0 and its tag in VLAN 5 gives way to the untagged entry.
INSTANTIATE_TEST_SUITE_P(
    VlanModel, VlanUpdates,
    ::testing::Values(
        UpdateCase{"noneToTagged", fourPorts, 5, states({0, 1, 0, 2}), states({1, 1, 0, 2}), "0:0,1,2 5:0t,1t,3"},
        UpdateCase{"untaggedToNone", fourPorts, 5, states({0, 1, 0, 2}), states({0, 1, 0, 0}), "0:0,1,2,3 5:1t"},
        UpdateCase{"taggedToNone", fourPorts, 5, states({0, 1, 0, 2}), states({0, 0, 0, 2}), "0:0,1,2 5:3"},
        UpdateCase{"untaggedToTagged", fourPorts, 5, states({0, 1, 0, 2}), states({0, 1, 0, 1}), "0:0,1,2,3 5:1t,3t"},
        UpdateCase{"noneToUntaggedTakesItFromVlanZero", fourPorts, 5, states({0, 1, 0, 2}), states({0, 1, 2, 2}),
                   "0:0,1 5:1t,2,3"},
        UpdateCase{"taggedToUntaggedLeavesTheOtherVlan", fourPorts, 5, states({0, 1, 0, 2}), states({0, 2, 0, 2}),
                   "0:0,2 5:1,3"},
        UpdateCase{"untaggedStaysUntagged", fourPorts, 5, states({0, 1, 0, 2}), states({0, 1, 0, 2}), "0:0,1,2 5:1t,3"},
        // A port no VLAN holds untagged (a map that broke the rule) becomes untagged
        // in the edited VLAN, and its tagged entry there goes.
        UpdateCase{"untaggedNowhereBecomesUntaggedHere",
                   {makeVlan(0, {{0, U}}), makeVlan(5, {{1, T}})},
                   5,
                   states({0, 1}),
                   states({0, 2}),
                   "0:0 5:1"},
        UpdateCase{"untaggedNowhereFromNone", {makeVlan(5, {{0, U}})}, 5, states({2, 0}), states({2, 2}), "5:0,1"},
        // A switch without VLAN 0 gets none from an edit that sends no port back to it.
        UpdateCase{"noVlanZeroStaysWithoutOne",
                   {makeVlan(5, {{0, U}}), makeVlan(6, {{1, U}})},
                   5,
                   states({2, 0}),
                   states({2, 1}),
                   "5:0,1t 6:1"},
        UpdateCase{"noVlanZeroGetsOneThatHoldsAPort",
                   {makeVlan(5, {{0, U}, {1, U}})},
                   5,
                   states({2, 2}),
                   states({2, 0}),
                   "0:1 5:0"},
        // In VLAN 0 a port must stay untagged: tagged is refused like "None".
        UpdateCase{"vlanZeroRefusesTagged", fourPorts, 0, states({2, 2, 2, 0}), states({2, 1, 2, 0}), "0:0,1,2 5:1t,3"},
        UpdateCase{"vlanZeroTakesAPortBack", fourPorts, 0, states({2, 2, 2, 0}), states({2, 2, 2, 2}),
                   "0:0,1,2,3 5:1t"}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

TEST(VlanPopup, ListsEveryPortWithItsStateAndVlanZeroNeverOffersNone)
{
    Qsv::VlanLocalInformation vlan;
    vlan.id = 5;
    vlan.name = QStringLiteral("five");
    // The flag says whether the port is tagged: port 3 is, port 4 is not. A port missing from this
    // map is shown as "None".
    vlan.ports = {{3, true}, {4, false}, {40, false}}; // port 40: beyond the switch, ignored
    Qsv::VlanPopup popup(vlan, 16, nullptr);
    Qsv::Test::attachModelTester(popup.portModel());
    EXPECT_EQ(popup.windowTitle(), QStringLiteral("Vlan Properties"));
    EXPECT_EQ(popup.size(), QSize(323, 537));
    auto* table = popup.findChild<QTableView*>(QStringLiteral("tableViewPorts"));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->model()->rowCount(), 16);
    // The row number equals the port number, which the lookups by row below rely on.
    for (int row = 0; row < 16; ++row)
        EXPECT_EQ(table->model()->index(row, 0).data().toInt(), row);
    EXPECT_EQ(table->model()->index(3, 1).data().toString(), QStringLiteral("Tagged"));
    EXPECT_EQ(table->model()->index(4, 1).data().toString(), QStringLiteral("Untagged"));
    EXPECT_EQ(table->model()->index(5, 1).data().toString(), QStringLiteral("None"));
    // Before any edit both lists are equal, so opening the pop-up does not count as a change.
    EXPECT_EQ(popup.getOldPortList(), popup.getNewPortList());

    // indexWidget() returns the combo box already sitting in the cell; no click is needed to open
    // an editor.
    auto* combo = qobject_cast<QComboBox*>(table->indexWidget(table->model()->index(5, 1)));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), QStringLiteral("None"));
    combo->setCurrentText(QStringLiteral("Untagged"));
    // The choice reaches the new list at once, without Ok, as state 2. The old list keeps the 0 it
    // was opened with.
    EXPECT_EQ(popup.getNewPortList().at(5).state, 2);
    EXPECT_EQ(popup.getOldPortList().at(5).state, 0);

    // VLAN 0: "Untagged" and "Tagged" only; a port with no state there shows no entry.
    Qsv::VlanLocalInformation zero;
    zero.ports = {{0, false}};
    Qsv::VlanPopup zeroPopup(zero, 2, nullptr);
    auto* zeroTable = zeroPopup.findChild<QTableView*>(QStringLiteral("tableViewPorts"));
    auto* first = qobject_cast<QComboBox*>(zeroTable->indexWidget(zeroTable->model()->index(0, 1)));
    auto* second = qobject_cast<QComboBox*>(zeroTable->indexWidget(zeroTable->model()->index(1, 1)));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->count(), 2);
    EXPECT_EQ(first->itemText(0), QStringLiteral("Untagged"));
    EXPECT_EQ(first->itemText(1), QStringLiteral("Tagged"));
    EXPECT_EQ(first->currentText(), QStringLiteral("Untagged"));
    // Port 1 is not in VLAN 0, and this combo box has no "None" entry to show for it, so nothing
    // is selected.
    EXPECT_EQ(second->currentIndex(), -1);
    // An empty combo box must not write a state of its own: the two lists still agree.
    EXPECT_EQ(zeroPopup.getOldPortList(), zeroPopup.getNewPortList());
    // The call answers true but the port stays untagged, at state 2. VLAN 0 cannot let go of a
    // port this way, even when the choice does not come from the combo box.
    EXPECT_TRUE(zeroPopup.portModel()->setData(zeroPopup.portModel()->index(0, 1), QStringLiteral("None")));
    EXPECT_EQ(zeroPopup.getNewPortList().at(0).state, 2);

    // Cancel keeps the record's texts; Ok takes the edited ones.
    popup.findChild<QLineEdit*>(QStringLiteral("leName"))->setText(QStringLiteral("renamed"));
    // The line edit already says "renamed", but getName() keeps the old text until Ok is clicked.
    EXPECT_EQ(popup.getName(), QStringLiteral("five"));
    popup.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(popup.getName(), QStringLiteral("renamed"));
    EXPECT_EQ(popup.result(), QDialog::Accepted);
}

// Works on the port model and the delegate without a view, so neither has a combo box to find and
// both must accept that.
TEST(VlanPopup, PortModelIndexesAddedPortsAndSurvivesUnknownOnes)
{
    Qsv::PortModel model(0, 3, nullptr);
    Qsv::Test::attachModelTester(&model);
    model.addPort({7, 0});
    model.addPort({8, 1});
    model.addPort({9, 2});
    // The argument is a port number, not a row: port 7 sits in row 0. Removing it moves the others
    // up, and port 9 must still be found at its new row.
    model.removePort(7);
    model.removePort(9);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.index(0, 0).data().toInt(), 8);
    // Port 42 was not added, so the call leaves the model as it is.
    model.removePort(42);
    model.cbChanged(5, nullptr); // no combo box: nothing
    Qsv::PortDelegate delegate(3, nullptr);
    delegate.comboBoxChanged(5); // no combo box recorded: nothing
    EXPECT_EQ(model.rowCount(), 1);
}

struct ProposalCase
{
    const char* name;
    QList<int> used;
    // The id the form suggests when it opens, before anything is typed or accepted.
    int proposed;
};

class NewVlanProposals : public ::testing::TestWithParam<ProposalCase>
{};

TEST_P(NewVlanProposals, ProposeTheFirstFreeId)
{
    Qsv::NewVlanForm form(GetParam().used, nullptr);
    // getID() already gives the proposal before Ok, and the spin box must show the same number.
    EXPECT_EQ(form.getID(), GetParam().proposed);
    EXPECT_EQ(form.findChild<QSpinBox*>(QStringLiteral("sbID"))->value(), GetParam().proposed);
}

// Every id from 0 to 4093 inclusive, which leaves the form no free id to propose.
QList<int> allIds()
{
    QList<int> ids;
    for (int id = 0; id <= 4093; ++id)
        ids << id;
    return ids;
}

// The search starts at 1 and not at 0: an empty list still proposes 1. With 0 and 5 used the gap
// at 1 is taken, not the number after the highest. With all used the proposal stays at 4093, which
// is itself taken, and only the click on Ok refuses it.
INSTANTIATE_TEST_SUITE_P(NewVlanForm, NewVlanProposals,
                         ::testing::Values(ProposalCase{"onlyZero", {0}, 1}, ProposalCase{"zeroToTwo", {0, 1, 2}, 3},
                                           ProposalCase{"gap", {0, 5}, 1}, ProposalCase{"none", {}, 1},
                                           ProposalCase{"all", allIds(), 4093}),
                         [](const ::testing::TestParamInfo<ProposalCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(NewVlanForm, RefusesUsedIdsUntilAFreeOneIsChosen)
{
    Qsv::NewVlanForm full(allIds(), nullptr);
    EXPECT_EQ(full.windowTitle(), QStringLiteral("Add New VLAN"));
    EXPECT_EQ(full.size(), QSize(400, 175));
    auto* ok = full.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    auto* label = full.findChild<QLabel*>(QStringLiteral("labelID"));
    auto* said = full.findChild<QLabel*>(QStringLiteral("labelRefusal"));
    ASSERT_TRUE(said);
    // The form is not shown in this test, so isVisible() would be false for everything.
    // isVisibleTo() tells whether the label would show together with the form.
    EXPECT_FALSE(said->isVisibleTo(&full));
    // Both ends of the range that the form offers here are tried on one form, so the message must
    // also follow the second id and not keep the first.
    for (int id : {1, 4093}) {
        full.findChild<QSpinBox*>()->setValue(id);
        ok->click();
        EXPECT_EQ(label->styleSheet(), QStringLiteral("color:red"));
        // Said in words, not only in colour.
        EXPECT_TRUE(said->isVisibleTo(&full));
        EXPECT_EQ(Qsv::Test::shownText(said),
                  QStringLiteral("VLAN %1 is already on this switch: choose another ID.").arg(id));
        // The result is still 0, so the refused click did not accept the dialog.
        EXPECT_EQ(full.result(), 0);
    }

    Qsv::NewVlanForm form({0, 1}, nullptr);
    auto* spin = form.findChild<QSpinBox*>();
    auto* formLabel = form.findChild<QLabel*>(QStringLiteral("labelID"));
    // Starts with a refusal on purpose: the same form has to recover when a free id follows.
    spin->setValue(1);
    form.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(formLabel->styleSheet(), QStringLiteral("color:red"));
    spin->setValue(2);
    form.findChild<QLineEdit*>(QStringLiteral("leName"))->setText(QStringLiteral("lab"));
    form.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    // The red is taken back and the message hidden once id 2 is accepted, so no trace of the
    // refusal remains.
    EXPECT_EQ(formLabel->styleSheet(), QStringLiteral("color:white;"));
    EXPECT_FALSE(form.findChild<QLabel*>(QStringLiteral("labelRefusal"))->isVisibleTo(&form));
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.getID(), 2);
    EXPECT_EQ(form.getName(), QStringLiteral("lab"));
}

// A switch entry and the descriptor naming both implementations.
struct SwitchFixture
{
    // Every port from 0 up to the count goes untagged into VLAN 0, which meets the rule that each
    // port is untagged in exactly one VLAN. Tests that need a broken map change it afterwards.
    explicit SwitchFixture(int ports, Qsm::SwitchType type = Qsm::SwitchType::StandardSwitch, int mirror = -1)
    {
        auto slice = std::make_shared<Qsm::SwitchEntry>();
        slice->shortName = QStringLiteral("sw");
        entry = new QsmClient::SwitchEntry(slice, &owner);
        // Runs before the assignments below so that they have the last word over the defaults.
        // They go to the same slice object that the entry was built on.
        entry->initDefault();
        slice->ports = ports;
        slice->type = type;
        slice->portMirroring = mirror;
        // Removes whatever VLANs are there, so that the map holds VLAN 0 and nothing else.
        slice->vlan.clear();
        Qsm::Vlan zero;
        zero.id = 0;
        for (int port = 0; port < ports; ++port)
            zero.ports.insert(port, U);
        slice->vlan.insert(0, zero);
        properties = std::make_shared<Qsm::SwitchEntryProperties>();
        // Maps each type to the name shown for it. A test takes one name away to see how the page
        // shows a type without one.
        properties->supportedImplementation = {{Qsm::SwitchType::OvsSwitch, QStringLiteral("Open vSwitch")},
                                               {Qsm::SwitchType::StandardSwitch, QStringLiteral("Standard")}};
    }
    // Parent of the entry, which it deletes. A page declared after the fixture is destroyed before
    // it, so the entry outlives the page.
    QObject owner;
    QsmClient::SwitchEntry* entry;
    std::shared_ptr<Qsm::SwitchEntryProperties> properties;
};

// Starts the pass at Unchanged, so that this answer at the end means no field reported a change.
// The slots run inside the emit, so the result is ready when it returns.
QsmClient::ValidationResult runPass(Qsv::Page& page)
{
    page.validationResult = QsmClient::Unchanged;
    Q_EMIT page.validated();
    return page.validationResult;
}

// Finds a combo box by the caption of its label, through the label's buddy. Labels without a buddy
// are skipped. The result is null when no caption matches or the buddy is not a combo box, so
// callers assert on it.
QComboBox* comboAfter(Qsv::Page& page, const QString& caption)
{
    for (QLabel* label : page.findChildren<QLabel*>()) {
        if (label->text() == caption && label->buddy())
            return qobject_cast<QComboBox*>(label->buddy());
    }
    return nullptr;
}

QStringList items(QComboBox* box)
{
    QStringList result;
    for (int i = 0; i < box->count(); ++i)
        result << box->itemText(i);
    return result;
}

TEST(SwitchPage, MirrorListFollowsPortsImplementationAndHub)
{
    // Mirroring is set to port 3, so the test starts with a real choice that the hub setting can
    // take away.
    SwitchFixture sw(16, Qsm::SwitchType::StandardSwitch, 3);
    Qsv::SwitchPage page(sw.entry, sw.properties, {}, false, false, nullptr);
    QComboBox* mirror = comboAfter(page, QStringLiteral("Mirror port"));
    QComboBox* implementation = comboAfter(page, QStringLiteral("Implementation"));
    ASSERT_TRUE(mirror && implementation);
    // "None" comes ahead of the ports, so port 0 is at index 1. The expected list has 17 entries
    // for 16 ports.
    QStringList expected{QStringLiteral("None")};
    for (int port = 0; port < 16; ++port)
        expected << QStringLiteral("Port %1").arg(port);
    EXPECT_EQ(items(mirror), expected);
    EXPECT_EQ(mirror->currentText(), QStringLiteral("Port 3"));
    EXPECT_TRUE(mirror->isEnabled());
    // The check boxes are found by creation order, the hub first and STP second. A check box added
    // ahead of them would shift both indexes.
    auto* stp = page.findChildren<QCheckBox*>().at(1);
    auto* hub = page.findChildren<QCheckBox*>().at(0);
    EXPECT_TRUE(stp->isEnabled());
    // An untouched page must not report a change, even with a mirror port set.
    EXPECT_EQ(runPass(page), QsmClient::Unchanged);

    hub->setChecked(true);
    // Ticking the hub resets the mirror choice and also locks it, together with STP. The pass
    // below then stores -1, the value for no mirror port, and not the former 3.
    EXPECT_EQ(mirror->currentText(), QStringLiteral("None"));
    EXPECT_FALSE(stp->isEnabled());
    EXPECT_FALSE(mirror->isEnabled());
    EXPECT_EQ(runPass(page), QsmClient::Changed);
    EXPECT_EQ(sw.entry->getPortMirroring(), -1);
    EXPECT_TRUE(sw.entry->getIsHub());

    hub->setChecked(false);
    implementation->setCurrentText(QStringLiteral("Open vSwitch"));
    // The ports leave the list with this implementation even though the hub is off again, and STP
    // is locked as well. Both depend on the implementation and not on the hub alone.
    EXPECT_EQ(items(mirror), QStringList{QStringLiteral("None")});
    EXPECT_FALSE(stp->isEnabled());
    EXPECT_EQ(runPass(page), QsmClient::Changed);
    EXPECT_EQ(sw.entry->getType(), Qsm::SwitchType::OvsSwitch);
}

TEST(SwitchPage, UntouchedPassKeepsWhatTheWidgetsCannotShow)
{
    // 120 ports (the spin box's own range stops at 99) and a type without a name.
    SwitchFixture sw(120, Qsm::SwitchType::StandardSwitch, 110);
    // Takes the name away but leaves the type stored in the entry, so the page has to show a type
    // it has no entry for.
    sw.properties->supportedImplementation.remove(Qsm::SwitchType::StandardSwitch);
    Qsv::SwitchPage page(sw.entry, sw.properties, {}, false, false, nullptr);
    EXPECT_EQ(page.findChild<QSpinBox*>()->value(), 120);
    QComboBox* implementation = comboAfter(page, QStringLiteral("Implementation"));
    ASSERT_TRUE(implementation);
    // Checks what the combo box paints, which is the type's number in place of a name.
    EXPECT_TRUE(
        Qsv::Test::paintsText(implementation, QStringLiteral("Type %1").arg(int(Qsm::SwitchType::StandardSwitch))));
    // Neither the large port count nor the unnamed type may turn into another value merely because
    // the page was opened and passed.
    EXPECT_EQ(runPass(page), QsmClient::Unchanged);
    EXPECT_EQ(sw.entry->getPorts(), 120);
    EXPECT_EQ(sw.entry->getType(), Qsm::SwitchType::StandardSwitch);
    // All 120 ports are still in VLAN 0 after the pass, not just the count in the spin box.
    EXPECT_EQ(sw.entry->getVlan().value(0).ports.size(), 120);

    // Without a descriptor nothing is named and the stored type stays.
    Qsv::SwitchPage bare(sw.entry, nullptr, {}, false, false, nullptr);
    EXPECT_EQ(runPass(bare), QsmClient::Unchanged);
    EXPECT_EQ(sw.entry->getType(), Qsm::SwitchType::StandardSwitch);
}

// A stored map that breaks the rule (a port untagged in no VLAN, or in two) opens with
// the port named and a fix proposed; the fix mends it and the pass keeps the mended map.
// A map that keeps the rule shows nothing.
TEST(VlanPage, AStoredMapThatBreaksTheRuleNamesThePortAndMendsIt)
{
    SwitchFixture sw(4);
    Qsm::Vlan second;
    second.id = 5;
    second.ports.insert(1, U);
    // A copy of the fixture's map, with ports 0 to 3 untagged in VLAN 0. The broken maps below are
    // made from it by one change each.
    const QMap<int, Qsm::Vlan> good = sw.entry->getVlan();
    QMap<int, Qsm::Vlan> twice = good;
    // Port 1 is now untagged in VLANs 0 and 5 at once.
    twice.insert(5, second);
    QMap<int, Qsm::Vlan> none = good;
    // Port 3 is now in no VLAN at all.
    none[0].ports.remove(3);
    // As the sample's switch had it: no VLAN 0, port 0 only tagged in VLAN 10.
    Qsm::Vlan trunk;
    trunk.id = 10;
    trunk.ports = {{0, T}, {1, U}, {2, U}, {3, U}};
    const QMap<int, Qsm::Vlan> tagged{{10, trunk}};
    const struct
    {
        const char* name;
        QMap<int, Qsm::Vlan> map;
        const char* shown;
        // Null marks the map that needs no mending. The loop uses it to decide whether the reason
        // and the button must show and whether there is anything to click.
        const char* mended;
    } cases[] = {
        {"a port untagged twice", twice,
         "Port 1 is untagged in VLANs 0, 5, but every port of the switch must be untagged in exactly one VLAN. "
         "Proposed fix: keep port 1 untagged in VLAN 0 only.",
         "0:0,1,2,3 5:"},
        {"a port untagged nowhere", none,
         "Port 3 is untagged in no VLAN, but every port of the switch must be untagged in exactly one VLAN. "
         "Proposed fix: make port 3 untagged in VLAN 0.",
         "0:0,1,2,3"},
        {"a port only tagged, no VLAN 0", tagged,
         "Port 0 is untagged in no VLAN, but every port of the switch must be untagged in exactly one VLAN. "
         "Proposed fix: make port 0 untagged in VLAN 0.",
         "0:0 10:0t,1,2,3"},
        {"good", good, "", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the page is built, because the page must show the reason as soon as it opens.
        sw.entry->switchEntry()->vlan = c.map;
        Qsv::VlanPage page(sw.entry, sw.properties, {}, false, false, nullptr);
        page.resize(500, 400);
        page.show();
        // The checks below use isVisible(), which is true only inside a window that is really
        // shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        auto* reason = page.findChild<QLabel*>(QStringLiteral("vlanRefusalLabel"));
        auto* fix = page.findChild<QPushButton*>(QStringLiteral("vlanFixButton"));
        ASSERT_TRUE(reason && fix);
        EXPECT_EQ(Qsv::Test::shownText(reason), QString::fromLatin1(c.shown));
        // Shown on opening, before any pass has run.
        EXPECT_EQ(reason->isVisible(), c.mended != nullptr);
        EXPECT_EQ(fix->isVisible(), c.mended != nullptr);
        if (c.mended && QLatin1String(c.name) == QLatin1String("a port only tagged, no VLAN 0"))
            Qsv::Test::saveScreenshot(&page, QStringLiteral("vlan_page_broken_map"));
        if (!c.mended) {
            EXPECT_EQ(runPass(page), QsmClient::Unchanged);
            EXPECT_FALSE(reason->isVisible());
            continue;
        }
        // Unmended, the pass is refused and still names the port.
        EXPECT_EQ(runPass(page), QsmClient::Invalid);
        EXPECT_EQ(Qsv::Test::shownText(reason), QString::fromLatin1(c.shown));
        QTest::mouseClick(fix, Qt::LeftButton);
        // The click alone settles the matter on the page; no pass is needed to clear the message.
        EXPECT_FALSE(reason->isVisible());
        EXPECT_FALSE(fix->isVisible());
        // The mended map reaches the entry in this pass, and that counts as a change.
        EXPECT_EQ(runPass(page), QsmClient::Changed);
        // The fix changes as little as it can. VLAN 5 stays although it lost its only port, giving
        // "5:", and in the case without a VLAN 0 one is made for port 0, which also keeps its tag
        // in VLAN 10.
        EXPECT_EQ(describe(sw.entry->getVlan()), QString::fromLatin1(c.mended));
    }
    // Read-only, the reason shows but no fix is offered.
    sw.entry->switchEntry()->vlan = none;
    Qsv::VlanPage readOnly(sw.entry, sw.properties, Qsv::ReadOnly, false, false, nullptr);
    readOnly.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&readOnly));
    // No pass has run on this page, so the reason comes from opening it alone.
    EXPECT_TRUE(readOnly.findChild<QLabel*>(QStringLiteral("vlanRefusalLabel"))->isVisible());
    EXPECT_FALSE(readOnly.findChild<QPushButton*>(QStringLiteral("vlanFixButton"))->isVisible());
}

TEST(VlanPage, DefaultSwitchEditsAndReadOnlyShowsOnly)
{
    SwitchFixture sw(16);
    Qsv::VlanPage page(sw.entry, sw.properties, {}, false, false, nullptr);
    page.resize(500, 400);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    ASSERT_EQ(page.model()->rowCount(), 1);
    EXPECT_EQ(page.model()->index(0, 0).data().toInt(), 0);
    EXPECT_EQ(page.model()->index(0, 1).data().toString(),
              QStringLiteral("0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15"));

    // VLAN 0's delete icon asks nothing and deletes nothing.
    QTableView* table = page.table();
    // Item views get their mouse events on the viewport, and visualRect() gives the cell in the
    // viewport's coordinates. The click must go there and not to the table.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(page.model()->index(0, 3)).center());
    EXPECT_EQ(page.model()->rowCount(), 1);

    {
        // Set up ahead of the click, because the form opens during it and the result is read as
        // soon as it returns. The condition makes sure that the window answered is the new-VLAN
        // form.
        TestSupport::ModalAnswer answer(
            QStringLiteral("OK"), [](QWidget* window) { return qobject_cast<Qsv::NewVlanForm*>(window) != nullptr; });
        page.addButton()->click();
        EXPECT_TRUE(answer.answered());
    }
    ASSERT_EQ(page.model()->rowCount(), 2);
    // The form was accepted as it opened, so the new VLAN has the proposed id: 1, the first free
    // one beside 0.
    EXPECT_EQ(page.model()->getIDs(), QList<int>({0, 1}));
    EXPECT_EQ(runPass(page), QsmClient::Changed);
    // The new VLAN is in the entry once the pass has run.
    EXPECT_TRUE(sw.entry->getVlan().contains(1));

    {
        // Answers "No" and matches the question's exact wording, so a change to that text has to
        // be made here too.
        TestSupport::ModalAnswer answer(QStringLiteral("No"), [](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            return box && box->text() == QStringLiteral("Are you sure you want to delete this VLAN ?");
        });
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(page.model()->index(1, 3)).center());
        EXPECT_TRUE(answer.answered());
    }
    // The refused deletion leaves both rows.
    EXPECT_EQ(page.model()->rowCount(), 2);

    Qsv::VlanPage readOnly(sw.entry, sw.properties, Qsv::ReadOnly, false, false, nullptr);
    EXPECT_FALSE(readOnly.addButton()->isEnabled());
    // Read-only, VLAN 1's edit and delete icons open nothing and change nothing.
    readOnly.resize(500, 400);
    readOnly.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&readOnly));
    // Both VLANs are here because the earlier pass stored the new one in the entry that the two
    // pages share.
    ASSERT_EQ(readOnly.model()->getIDs(), QList<int>({0, 1}));
    {
        // No condition on the window this time: whatever opened would be answered and reported,
        // and that would fail the test. The three clicks cover the delete icon, the edit icon and
        // a double click on the port list.
        TestSupport::ModalAnswer anything(QStringLiteral("No"));
        QTableView* shown = readOnly.table();
        QTest::mouseClick(shown->viewport(), Qt::LeftButton, {},
                          shown->visualRect(readOnly.model()->index(1, 3)).center());
        QTest::mouseClick(shown->viewport(), Qt::LeftButton, {},
                          shown->visualRect(readOnly.model()->index(1, 2)).center());
        QTest::mouseDClick(shown->viewport(), Qt::LeftButton, {},
                           shown->visualRect(readOnly.model()->index(1, 1)).center());
        EXPECT_FALSE(anything.answered()) << "a read-only page opened a window";
    }
    EXPECT_EQ(readOnly.model()->getIDs(), QList<int>({0, 1}));
    // A defined switch stays editable.
    Qsv::VlanPage defined(sw.entry, sw.properties, {}, true, false, nullptr);
    EXPECT_TRUE(defined.addButton()->isEnabled());
}

// Ink in the lower half of a cell: a list painted on one line leaves it blank.
int inkBelowMiddle(QTableView* table, const QModelIndex& index)
{
    // Grabs only the one cell, so text in neighbouring rows cannot count as ink.
    const QImage image = table->viewport()->grab(table->visualRect(index)).toImage();
    // The bottom right corner serves as the background colour, which holds as long as nothing is
    // painted in that corner.
    const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
    int ink = 0;
    for (int y = image.height() / 2; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += image.pixel(x, y) != background;
    return ink;
}

// VLAN 0 over 99 ports cannot hold its list on one line: the list wraps at the column's
// width and the row grows to it, and rows follow their lists through edits and resizes.
TEST(VlanPage, PortListsWrapAndRowsFollowThem)
{
    SwitchFixture sw(99);
    // A second VLAN with one short list, to compare a row that needs a single line with one that
    // wraps.
    sw.entry->switchEntry()->vlan.insert(5, makeVlan(5, {{7, T}}));
    Qsv::VlanPage page(sw.entry, sw.properties, {}, false, false, nullptr);
    page.resize(700, 500);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTableView* table = page.table();
    VlanModel* model = page.model();
    ASSERT_EQ(model->getIDs(), QList<int>({0, 5}));
    const int line = table->fontMetrics().height();
    // Lays the same HTML out in a text document at the column's present width, as a measure that
    // does not depend on the delegate. It reads the model and the width anew on each call, so it
    // stays right after edits and resizes.
    const auto laidOut = [&](int row) {
        QTextDocument document;
        document.setHtml(model->index(row, 1).data().toString());
        document.setTextWidth(table->columnWidth(1));
        return document.size().height();
    };
    // At least as high and not equal, since a row may add room around the text.
    EXPECT_GE(table->rowHeight(0), laidOut(0));
    EXPECT_GT(table->rowHeight(0), 3 * line);
    EXPECT_LT(table->rowHeight(1), 2 * line);
    EXPECT_GT(inkBelowMiddle(table, model->index(0, 1)), 0) << "VLAN 0's list is cut after its first line";

    // VLAN 0 cannot be deleted: its delete icon is dimmed, the others' is not.
    const auto iconGray = [&](int row) {
        const QImage image = table->viewport()->grab(table->visualRect(model->index(row, 3))).toImage();
        QRect icon(QPoint(0, 0), table->iconSize());
        icon.moveCenter(image.rect().center());
        int sum = 0;
        for (int y = icon.top(); y <= icon.bottom(); ++y)
            for (int x = icon.left(); x <= icon.right(); ++x)
                sum += qGray(image.pixel(x, y));
        return sum;
    };
    EXPECT_LT(iconGray(0), iconGray(1));

    // Every port moves to VLAN 5: the rows swap heights without the page repainting.
    QList<PortItem> before;
    // Before the edit port 7 is tagged in VLAN 5 and the others are not in it; afterwards all 99
    // are untagged there. VLAN 0 is left with an empty list and VLAN 5 takes over the long one.
    QList<PortItem> after;
    for (int port = 0; port < 99; ++port) {
        before.append({port, port == 7 ? 1 : 0});
        after.append({port, 2});
    }
    model->updatePorts(before, after, 5);
    // Checked straight after the edit with no events processed in between, so the heights must
    // have followed the model's own change signals.
    EXPECT_LT(table->rowHeight(0), 2 * line);
    EXPECT_GT(table->rowHeight(1), 3 * line);

    // A wider column needs fewer lines.
    const int narrow = table->rowHeight(1);
    page.resize(1200, 500);
    // The row may be refitted some time after the resize, so the test waits for the smaller height
    // and does not read it at once.
    ASSERT_TRUE(TestSupport::waitFor([&] { return table->rowHeight(1) < narrow; }))
        << "the row kept its height in a wider column";
    EXPECT_GE(table->rowHeight(1), laidOut(1));

    // A removed VLAN gives its untagged ports back: VLAN 0's row grows again.
    model->removeVlan(5);
    // All 99 ports are back in VLAN 0, so the expected height is worked out again from its present
    // list.
    EXPECT_GE(table->rowHeight(0), laidOut(0));
    EXPECT_GT(table->rowHeight(0), 2 * line);
}

// The delegate measures the model's port lists by font metrics where it can: its heights
// are the text document's, on one line and wrapped, plain, bold, mixed and other markup.
TEST(VlanDelegate, MeasuresPortListsAsTheirDocumentLaysThemOut)
{
    QStringList plainPorts, mixedPorts;
    for (int port = 0; port < 99; ++port) {
        plainPorts << QString::number(port);
        // Every third port, starting with 0, is bold. Bold digits can be wider than plain ones, so
        // the wrapping points differ from those of the plain list.
        mixedPorts << (port % 3 ? QString::number(port) : QStringLiteral("<b>%1</b>").arg(port));
    }
    // From a short plain list to one that is all bold, then mixed, then long. The italic text with
    // an entity is not the model's own kind of list and must be measured correctly as well, and so
    // must the empty text.
    const QStringList texts{QStringLiteral("1, 2, 3"),
                            QStringLiteral("<b>4</b>"),
                            QStringLiteral("<b>4</b>, <b>5</b>"),
                            QStringLiteral("1, <b>2</b>, 3"),
                            plainPorts.join(QStringLiteral(", ")),
                            mixedPorts.join(QStringLiteral(", ")),
                            QStringLiteral("<i>7</i>, 8 &amp; 9"),
                            QString()};
    // The texts go into column 1, the place of the port list in the VLAN table.
    QStandardItemModel model(int(texts.size()), 2);
    for (int row = 0; row < texts.size(); ++row)
        model.setData(model.index(row, 1), texts.at(row));
    Qsv::DelegateVlan delegate(QSize(16, 16), nullptr);
    // Twice over: the second pass answers from what the first measured.
    for (int pass = 0; pass < 2; ++pass) {
        // Width 0 stands for a cell without a known width, for which the document gets no text
        // width and does not wrap. The others run from a few digits per line to room for a whole
        // list.
        for (const int width : {0, 30, 41, 120, 333, 2000}) {
            for (int row = 0; row < texts.size(); ++row) {
                QStyleOptionViewItem option;
                option.rect = QRect(0, 0, width, 20);
                QTextDocument document;
                document.setHtml(texts.at(row));
                if (width > 0)
                    document.setTextWidth(width);
                const QModelIndex index = model.index(row, 1);
                // The document's height is a fraction and the hint a whole number, so the hint
                // must be rounded up; rounding down could cut the last line.
                EXPECT_EQ(delegate.sizeHint(option, index).height(), int(std::ceil(document.size().height())))
                    << "pass " << pass << ", width " << width << ": " << qPrintable(texts.at(row));
                // Checked in one direction only: when the delegate says that a list fits, it must
                // fit. A "no" for a list that would fit is accepted here.
                if (width > 0 && delegate.fitsOneLine(index, width)) {
                    // As many lines as blocks means that no block was wrapped.
                    EXPECT_EQ(document.lineCount(), document.blockCount())
                        << width << ": " << qPrintable(texts.at(row));
                }
            }
        }
    }
}

// Rows keep their fitted heights through resizes that refit only the lists that wrap.
TEST(VlanPage, ResizesRefitEveryRowThatWrapsAndKeepTheOthers)
{
    SwitchFixture sw(99);
    // Forty short lists of two tagged ports each beside VLAN 0's long one, for example ports 40
    // and 41 in VLAN 40. With 99 ports, every number stays within the switch.
    for (int id = 1; id <= 40; ++id)
        sw.entry->switchEntry()->vlan.insert(id, makeVlan(id, {{id, T}, {id + 1, T}}));
    Qsv::VlanPage page(sw.entry, sw.properties, {}, false, false, nullptr);
    page.resize(700, 500);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTableView* table = page.table();
    const auto heights = [&] {
        QList<int> result;
        for (int row = 0; row < page.model()->rowCount(); ++row)
            result << table->rowHeight(row);
        return result;
    };
    // Works out the height each row would get from a fresh fit, then puts the old height back.
    // Without that last step the measuring would itself mend a row that had been missed, and later
    // widths would start from corrected heights.
    const auto refitted = [&] {
        QList<int> result;
        for (int row = 0; row < page.model()->rowCount(); ++row) {
            const int before = table->rowHeight(row);
            table->resizeRowToContents(row);
            result << table->rowHeight(row);
            table->setRowHeight(row, before);
        }
        return result;
    };
    // The widths go up and down in turn, so the long list has to shrink and to grow again, and a
    // row fitted for one width cannot pass at the next by luck.
    for (const int width : {420, 1200, 300, 700}) {
        page.resize(width, 500);
        // Lets refits that wait in the event queue run before the heights are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(heights(), refitted()) << "at " << width << " px";
    }
    // A last check that the comparison meant something: the long list really does wrap at this
    // width while the short one needs less height.
    EXPECT_GT(table->rowHeight(0), table->rowHeight(1));
}

} // namespace
