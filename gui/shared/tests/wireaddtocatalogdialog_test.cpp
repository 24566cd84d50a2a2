// The add-wire-to-catalog dialog without a session (no storage to offer): what it shows,
// what OK writes into the copy, and Cancel writing nothing. Offscreen.
#include "gui/shared/widgets/wireaddtocatalogdialog/wireaddtocatalogdialog.h"

#include "gui/shared/tests/support/guitest.h"
#include "libqsmclient/entry/wireentry.h"

#include "common/slice/entries/wireentry.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qsv;

namespace {

// The path "before:" is a marker that neither accepted row expects, so the cancelled row can tell
// an untouched copy from one that OK has rewritten to ":".
std::unique_ptr<QsmClient::WireEntry> wireCopy()
{
    auto slice = std::make_shared<Qsm::WireEntry>();
    slice->shortName = QStringLiteral("ethernet-1g");
    slice->path = QStringLiteral("before:");
    return std::make_unique<QsmClient::WireEntry>(slice);
}

TEST(WireAddToCatalogDialog, OkWritesTheNameAndTheStorageRootCancelNothing)
{
    // Each row types a name, presses OK or Cancel and lists what the copy must hold afterwards. In
    // the emptied row OK still accepts and writes the path, while the name stays "ethernet-1g".
    struct Case
    {
        const char* name;
        QString typed;
        bool ok;
        QString shortName;
        QString path;
    };
    // Without any storage the path is the root ":" alone; an empty name is refused and the
    // copy keeps the wire's.
    const Case cases[] = {
        {"a new name", QStringLiteral("backbone"), true, QStringLiteral("backbone"), QStringLiteral(":")},
        {"an emptied name", QString(), true, QStringLiteral("ethernet-1g"), QStringLiteral(":")},
        {"cancelled", QStringLiteral("ignored"), false, QStringLiteral("ethernet-1g"), QStringLiteral("before:")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto copy = wireCopy();
        // The dialog works on a raw pointer while the test keeps the ownership, so the copy is
        // declared first and destroyed after the dialog. It also stays readable for the checks
        // below.
        WireAddToCatalogDialog dialog(copy.get(), nullptr);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Add wire to catalog"));
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("nameLabel"))->text(), QStringLiteral("Name :"));
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("pathLabel"))->text(), QStringLiteral("Path : "));
        auto* path = dialog.findChild<QComboBox*>(QStringLiteral("cbPath"));
        EXPECT_EQ(path->count(), 0);
        EXPECT_FALSE(path->isEnabled());
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("nameEdit"));
        EXPECT_EQ(name->text(), QStringLiteral("ethernet-1g"));
        name->setText(c.typed);
        auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        // click() runs the button's handlers before it returns, so the result and the copy can be
        // checked on the next lines although the dialog is never shown or run with exec().
        buttons->button(c.ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        EXPECT_EQ(dialog.result(), c.ok ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(copy->getShortName(), c.shortName);
        EXPECT_EQ(copy->entityEntry()->path, c.path);
    }
}

} // namespace
