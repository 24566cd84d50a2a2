#pragma once
// How a domain boots. kvm and qemu: firmware, boot menu, the boot order of its disks,
// CD-ROM drives and network cards, and the direct kernel boot fields; lxc: the console
// count; other types: nothing to set.

#include "gui/shared/widgets/entryproperties/page.h"

#include <QMap>

class QListWidget;
class QToolButton;

namespace Qsv {

class CORVANELGUI_EXPORT BootPage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/flag--32.svgh")

public:
    Q_INVOKABLE BootPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                         bool isDefined, bool creating, QWidget* parent = nullptr);
    ~BootPage() override;

    QListWidget* bootOrderList() const { return _bootOrderList; }
    QToolButton* upButton() const { return _upButton; }
    QToolButton* downButton() const { return _downButton; }

private Q_SLOTS:
    void _currentRowChangedSlot(int row);
    void _upButtonClickedSlot();
    void _downButtonClickedSlot();

private:
    void _initKvmQemu();
    void _initLxc();
    void _populateList();
    // Row + 1 -> device name, of the checked items of devices the entry holds.
    QMap<int, QString> _getBootOrder() const;
    // The device names of the entry: disks, CD-ROM drives, network cards.
    QStringList _deviceNames() const;
    void _move(int by);

    QListWidget* _bootOrderList = nullptr;
    QToolButton* _upButton = nullptr;
    QToolButton* _downButton = nullptr;
};

} // namespace Qsv
