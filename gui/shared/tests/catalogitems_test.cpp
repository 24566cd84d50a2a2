// Catalog entry items without a server: cell flags by synchronisation and lock, the
// neutral answers of folders, validated edits, escaped tooltips; the password generator.
#include "gui/shared/core/common/utility.h"
#include "gui/shared/core/entitycatalogmodel/entitycatalogitems.h"
#include "gui/shared/core/entitycatalogmodel/entryitem.h"
#include "gui/shared/tests/support/guitest.h"

#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/folder.h"

#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/folder.h"

#include <QFont>
#include <QSet>
#include <QStandardItemModel>

#include <gtest/gtest.h>

using namespace Qsv;

namespace {

// Builds a DomainEntry without a server: a fresh slice with only the short name filled in, wrapped
// in the client class. The caller owns the result; EntryItem is handed just the raw pointer, so
// the entry has to be declared before the item and outlive it.
std::unique_ptr<QsmClient::DomainEntry> domainEntry(const QString& name)
{
    auto slice = std::make_shared<Qsm::DomainEntry>();
    slice->shortName = name;
    return std::make_unique<QsmClient::DomainEntry>(slice);
}

TEST(EntryItemTest, FlagsFollowSynchronisationAndLock)
{
    auto entry = domainEntry(QStringLiteral("vm"));
    EntryItem item(entry.get(), nullptr);
    // The model only supplies valid indexes for columns 0 to 4; the flags come from the item,
    // which is not part of this model.
    QStandardItemModel cells(1, 5);
    const struct
    {
        QsmClient::SynchronizationStatus sync;
        int column;
        bool locked;
        // Expected Qt::ItemFlags as a bit sum: 1 selectable, 2 editable, 4 drag, 8 drop, 32
        // enabled. An unlocked entry in column 0 gives 1+2+4+8+32 = 0x2F; locking it removes only
        // the editable bit, 0x2D. Column 2 has no drag or drop, so 0x23, or 0x21 when locked.
        // While syncing, 0x21 remains whatever the lock says.
        int flags;
    } cases[] = {
        {QsmClient::Syncing, 0, false, 0x21},    {QsmClient::Syncing, 3, true, 0x21},
        {QsmClient::NotSyncing, 0, false, 0x2F}, {QsmClient::NotSyncing, 0, true, 0x2D},
        {QsmClient::NotSyncing, 2, false, 0x23}, {QsmClient::NotSyncing, 4, true, 0x21},
        {QsmClient::SyncFailed, 0, false, 0x2F},
    };
    // One item serves all the cases, so its flags have to follow the entry's present state rather
    // than what it was at construction.
    for (const auto& c : cases) {
        entry->setSyncStatus(c.sync);
        entry->setLocked(c.locked);
        EXPECT_EQ(int(item.flags(cells.index(0, c.column))), c.flags)
            << "sync " << c.sync << " column " << c.column << " locked " << c.locked;
    }
    // Any status but in step: italic and grey.
    entry->setSyncStatus(QsmClient::SyncFailed);
    EXPECT_TRUE(qvariant_cast<QFont>(item.data(0, Qt::FontRole)).italic());
    EXPECT_TRUE(item.data(0, Qt::ForegroundRole).isValid());
    entry->setSyncStatus(QsmClient::NotSyncing);
    EXPECT_FALSE(qvariant_cast<QFont>(item.data(0, Qt::FontRole)).italic());
    EXPECT_FALSE(item.data(0, Qt::ForegroundRole).isValid());
}

// The steps build on each other: the new name, tags and description set through setData are what
// the last tooltip shows. A true result means the edit was applied, a false one that it was not.
TEST(EntryItemTest, FoldersAnswerNeutralValuesAndEditsAreValidated)
{
    auto slice = std::make_shared<Qsm::Folder>();
    slice->shortName = QStringLiteral("a<b & c");
    QsmClient::FolderEntry folder(slice, nullptr);
    FolderItem item(&folder, nullptr);
    EXPECT_EQ(item.data(4, Qt::DisplayRole).toString(), QStringLiteral("00000000-0000-0000-0000-000000000000"));
    EXPECT_FALSE(item.data(4, Qt::EditRole).isValid());
    EXPECT_FALSE(item.data(0, EntryItem::SavedRole).toBool());
    EXPECT_FALSE(item.data(0, EntryItem::HasLinkedClonesRole).toBool());
    EXPECT_FALSE(item.data(0, EntryItem::LinkedCloneRole).toBool());
    EXPECT_TRUE(item.data(0, EntryItem::ValidRole).toBool());
    EXPECT_FALSE(item.data(0, EntryItem::LockedRole).toBool());
    // The tooltip is rich text, so the name's < and & must appear as entities. Description and
    // tags are still empty and get no line.
    EXPECT_EQ(item.data(0, Qt::ToolTipRole).toString(), QStringLiteral("<b>Name:&nbsp;</b><i>a&lt;b &amp; c</i>"));
    // The sort value keeps the raw name, unescaped, behind its prefix.
    EXPECT_EQ(item.data(0, TreeModelItem::InternalSortValueRole).toString(), QStringLiteral("100a<b & c"));
    EXPECT_EQ(item.data(0, TreeModelItem::InternalTypeRole).toInt(), FolderNode);

    EXPECT_TRUE(item.setData(0, QStringLiteral("renamed"), Qt::EditRole));
    EXPECT_EQ(folder.getShortName(), QStringLiteral("renamed"));
    EXPECT_FALSE(item.setData(0, QStringLiteral("renamed"), Qt::EditRole)); // unchanged
    EXPECT_FALSE(item.setData(0, QString(), Qt::EditRole));                 // refused
    EXPECT_FALSE(item.setData(4, QStringLiteral("x"), Qt::EditRole));
    EXPECT_FALSE(item.setData(1, QStringLiteral("x"), Qt::DisplayRole));
    // Tags are edited as one comma-separated string; the blanks around each tag are dropped and
    // the list is shown joined with a comma and a space.
    EXPECT_TRUE(item.setData(3, QStringLiteral(" red , blue "), Qt::EditRole));
    EXPECT_EQ(item.data(3, Qt::DisplayRole).toString(), QStringLiteral("red, blue"));
    EXPECT_TRUE(item.setData(2, QStringLiteral("about"), Qt::EditRole));
    EXPECT_EQ(item.data(0, Qt::ToolTipRole).toString(),
              QStringLiteral("<b>Name:&nbsp;</b><i>renamed</i><br/><b>Description:&nbsp;</b><i>about</i>"
                             "<br/><b>Tags:&nbsp;</b><i>red, blue</i>"));
}

TEST(EntryItemTest, AccountFolderIsADropTargetOnly)
{
    VirtualFolderItem account(QStringLiteral("admin@master"), 5, nullptr);
    QStandardItemModel cells(1, 5);
    // Neither editable nor draggable: 1+32+8, which is 0x29.
    EXPECT_EQ(account.flags(cells.index(0, 0)), Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDropEnabled);
    EXPECT_EQ(account.data(0, Qt::DisplayRole).toString(), QStringLiteral("admin@master"));
    EXPECT_EQ(account.data(3, Qt::SizeHintRole).toSize(), QSize(20, 20));
    EXPECT_FALSE(account.data(0, Qt::DecorationRole).isValid());
    EXPECT_FALSE(account.data(0, EntryItem::IdRole).isValid());
}

// 2000 passwords of 14 characters make 28000 draws, about 359 for each of 78 characters if they
// are equally likely, so a character that never turns up points to the generator and not to
// chance. A repeated password is just as improbable among 78^14 possibilities.
TEST(PasswordTest, PasswordsAreDrawnFromTheWholeAlphabet)
{
    const QString& alphabet = Utility::passwordAlphabet();
    ASSERT_EQ(alphabet.size(), 78);
    QSet<QChar> seen;
    QSet<QString> passwords;
    for (int i = 0; i < 2000; ++i) {
        const QString password = Utility::generatePassword();
        ASSERT_EQ(password.size(), 14);
        for (const QChar c : password) {
            ASSERT_TRUE(alphabet.contains(c)) << password.toStdString();
            seen.insert(c);
        }
        passwords.insert(password);
    }
    // Every character seen was checked against the alphabet, so 78 distinct ones mean that all of
    // it was used and that it holds no duplicates.
    EXPECT_EQ(seen.size(), 78);
    EXPECT_EQ(passwords.size(), 2000);
}

// A master's refusal names the right as the User Manager's check box does; what is not a
// known right, and other texts, stay as written.
TEST(RightsInUserWords, NameTheRightAsTheUserManagerDoes)
{
    // Only the refusal phrase and the right's identifier are replaced: the text before them and a
    // closing full stop survive, as the second case shows. The fifth case has the same prefix
    // followed by ordinary prose, so matching the prefix alone would not be enough.
    const struct
    {
        const char* text;
        const char* shown;
    } cases[] = {
        {"The upload of a.iso failed: Permission denied: isomanager.manageIso",
         "The upload of a.iso failed: you do not have the right \"Manage ISO files\""},
        {"Unable to add topology gate: Permission denied: topologygates.manage.",
         "Unable to add topology gate: you do not have the right \"Manage topology gates\"."},
        {"Permission denied: quellin.topologyentry.unload", "you do not have the right \"Unload (Topology Right)\""},
        {"Permission denied: some.unknown.right", "Permission denied: some.unknown.right"},
        {"Permission denied: the server x did not accept this user name",
         "Permission denied: the server x did not accept this user name"},
        {"no refusal here", "no refusal here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utility::rightsInUserWords(QString::fromLatin1(c.text)), QString::fromLatin1(c.shown)) << c.text;
}

} // namespace
