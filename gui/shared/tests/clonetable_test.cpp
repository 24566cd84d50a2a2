// The clone table: the rows it proposes for one or several source entries, how the count
// rebuilds them, clone-group names, and the id each clone cell carries.
#include "gui/shared/widgets/clonetablewidget/clonetablewidget.h"
#include "libqsmclient/entry/entityentry.h"

#include "common/slice/entries/entityentry.h"
#include "testsupport/messagecapture.h"

#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using Qsv::CloneTableWidget;

namespace {

struct CloneTableSource
{
    qint64 id;
    const char* name;
};

// Catalog entries of these ids and names, as the clone dialogs hand them over.
struct CloneTableEntries
{
    explicit CloneTableEntries(const std::vector<CloneTableSource>& sources)
    {
        for (const CloneTableSource& source : sources) {
            auto slice = std::make_shared<Qsm::EntityEntry>();
            slice->id = source.id;
            slice->shortName = QString::fromLatin1(source.name);
            owned.push_back(std::make_unique<QsmClient::EntityEntry>(slice));
            entries.insert(source.id, owned.back().get());
        }
    }
    std::vector<std::unique_ptr<QsmClient::EntityEntry>> owned;
    QMap<qint64, QsmClient::Entry*> entries;
};

// (current name, clone name, source id) per row.
QStringList cloneTableRows(const CloneTableWidget& table)
{
    QStringList rows;
    for (int row = 0; row < table.rowCount(); ++row) {
        const QTableWidgetItem* current = table.item(row, 0);
        const QTableWidgetItem* clone = table.item(row, 1);
        rows << QStringLiteral("%1/%2/%3")
                    .arg(current ? current->text() : QStringLiteral("-"), clone ? clone->text() : QStringLiteral("-"))
                    .arg(clone ? clone->data(Qt::UserRole).toLongLong() : 0);
    }
    return rows;
}

} // namespace

TEST(CloneTableWidgetTest, RowsFollowTheEntriesTheCountAndTheUserNames)
{
    const struct
    {
        const char* name;
        std::vector<CloneTableSource> sources;
        std::function<void(CloneTableWidget&)> step;
        QStringList rows;
        bool spinEnabled;
        int spinValue;
    } cases[] = {
        {"no entry", {}, {}, {}, false, 1},
        {"three entries sorted by name",
         {{30, "web"}, {10, "db"}, {20, "cache"}},
         {},
         {"cache/cache/20", "db/db/10", "web/web/30"},
         false,
         1},
        {"one entry", {{7, "web"}}, {}, {"web/web/7"}, true, 1},
        {"three copies",
         {{7, "web"}},
         [](CloneTableWidget& t) { t.countSpinBox()->setValue(3); },
         {"web/web_clone_0/7", "web/web_clone_1/7", "web/web_clone_2/7"},
         true,
         3},
        {"back to one copy",
         {{7, "web"}},
         [](CloneTableWidget& t) {
             t.countSpinBox()->setValue(3);
             t.countSpinBox()->setValue(1);
         },
         {"web/web_clone_0/7"},
         true,
         1},
        {"an edited name is lost on a count change",
         {{7, "web"}},
         [](CloneTableWidget& t) {
             t.countSpinBox()->setValue(2);
             t.item(1, 1)->setText(QStringLiteral("mine"));
             t.countSpinBox()->setValue(3);
         },
         {"web/web_clone_0/7", "web/web_clone_1/7", "web/web_clone_2/7"},
         true,
         3},
        {"count switched off", {{7, "web"}}, [](CloneTableWidget& t) { t.setEnableNbCloneSpinBox(true); }, {}, false, 0},
        {"count switched on again",
         {{7, "web"}},
         [](CloneTableWidget& t) {
             t.setEnableNbCloneSpinBox(true);
             t.setEnableNbCloneSpinBox(false);
         },
         {"web/web_clone_0/7"},
         true,
         1},
        {"clone group",
         {{7, "web"}},
         [](CloneTableWidget& t) {
             t.setUserNameList({QStringLiteral("ann"), QStringLiteral("bob")});
             t.setCloneGroupActivated(true);
             t.countSpinBox()->setValue(5);
         },
         {"web/web_ann/7", "web/web_bob/7"},
         true,
         5},
        {"clone group without users",
         {{7, "web"}},
         [](CloneTableWidget& t) {
             t.setCloneGroupActivated(true);
             t.countSpinBox()->setValue(4);
         },
         {},
         true,
         4},
        {"an empty user list empties the cells, not the rows",
         {{1, "a"}, {2, "b"}},
         [](CloneTableWidget& t) { t.setUserNameList({}); },
         {"-/-/0", "-/-/0"},
         false,
         1},
        {"150 copies asked: 99 made", {{7, "web"}}, [](CloneTableWidget& t) { t.setSizeClone(150); }, {}, false, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloneTableEntries sources(c.sources);
        CloneTableWidget table;
        table.init(sources.entries);
        if (c.step)
            c.step(table);
        if (c.spinValue == 99) {
            ASSERT_EQ(table.rowCount(), 99);
            EXPECT_EQ(table.item(98, 1)->text(), QStringLiteral("web_clone_98"));
        } else {
            EXPECT_EQ(cloneTableRows(table), c.rows);
        }
        EXPECT_EQ(table.countSpinBox()->isEnabled(), c.spinEnabled);
        EXPECT_EQ(table.countSpinBox()->value(), c.spinValue);
        for (int row = 0; row < table.rowCount(); ++row) {
            if (QTableWidgetItem* current = table.item(row, 0)) {
                EXPECT_EQ(current->flags(), Qt::ItemIsSelectable);
            }
            if (QTableWidgetItem* clone = table.item(row, 1)) {
                EXPECT_TRUE(clone->flags() & Qt::ItemIsEditable);
            }
        }
        EXPECT_EQ(table.table()->horizontalHeaderItem(1) ? table.table()->horizontalHeaderItem(1)->text() : QString(),
                  QStringLiteral("Clone name"));
    }
}

// A count change over a row whose cells are gone logs why it numbers nothing, or why the
// copies carry no source id.
TEST(CloneTableWidgetTest, ARowWithoutItsCellsIsLogged)
{
    const QString noCurrent = QStringLiteral(
        "second CloneTableWidget::addNewEntries => l_itemActualNameRef is nullptr !");
    const QString noClone = QStringLiteral("second CloneTableWidget::addNewEntries => l_itemCloneNameRef is nullptr !");
    const QString givenUp = QStringLiteral("CloneTableWidget::addNewEntry => l_itemActualNameRef is nullptr !");
    const struct
    {
        const char* name;
        std::vector<CloneTableSource> sources;
        int takeColumn; // the cell of row 0 taken away, -1 for none
        QStringList warnings;
        QStringList rows;
    } cases[] = {
        {"no entry to refill from", {}, -1, {noCurrent, noClone, givenUp}, {"-/-/0", "-/-/0"}},
        {"no current name", {{7, "web"}}, 0, {noCurrent, givenUp}, {"-/web/7", "-/-/0"}},
        {"no clone name", {{7, "web"}}, 1, {noClone}, {"web/web_clone_0/-1", "web/web_clone_1/-1"}},
        {"both cells there", {{7, "web"}}, -1, {}, {"web/web_clone_0/7", "web/web_clone_1/7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloneTableEntries sources(c.sources);
        CloneTableWidget table;
        table.init(sources.entries);
        if (c.takeColumn >= 0)
            delete table.table()->takeItem(0, c.takeColumn);
        MessageCapture capture;
        table.addNewEntries(2, false);
        EXPECT_EQ(capture.texts(QtWarningMsg, QStringLiteral("default")), c.warnings);
        EXPECT_EQ(cloneTableRows(table), c.rows);
    }
}
