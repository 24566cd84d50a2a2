#pragma once
// The disks of a domain, one tab each: the source (shown only), the bus (changed after a
// confirmation), the sizes, and the download of a file-backed disk to a local file.

#include "gui/shared/widgets/entryproperties/subpagecontainer.h"

#include <memory>

class QProgressBar;
class QPushButton;

namespace QsmClient {
class FileTransferClient;
} // namespace QsmClient

namespace Qsv {

class CORVANELGUI_EXPORT DiskPage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/disk--32.svgh")

public:
    Q_INVOKABLE DiskPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                         bool isDefined, bool creating, QWidget* parent);
    ~DiskPage() override;

    SubPageContainer* container() const { return _container; }

private:
    SubPageContainer* _container = nullptr;
};

class CORVANELGUI_EXPORT DiskSubPage : public SubPage
{
    Q_OBJECT

public:
    using value_type = Qsm::Disk;

    Q_INVOKABLE DiskSubPage(const value_type& disk, QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties,
                            FieldFlags flags, bool isDefined, bool creating, QWidget* parent = nullptr);
    ~DiskSubPage() override;

    QString title(int index) const override;
    static QString emptyTitle();
    static QString emptyMessage();
    static value_type defaultValue(int index);
    value_type value() const;

    QPushButton* downloadButton() const { return _downloadButton; }
    QProgressBar* progressBar() const { return _progressBar; }

private Q_SLOTS:
    // Called by name by the entity catalog with the download's client, null when the
    // master gave none or the request failed.
    void _getFileTransferClient(QsmClient::FileTransferClient* client);

private:
    void _confirmBus();
    void _download();
    void _endTransfer(bool success, const QString& text);

    std::unique_ptr<Qsm::Disk> _disk;
    QPushButton* _downloadButton = nullptr;
    QProgressBar* _progressBar = nullptr;
    QComboBox* _busBox = nullptr;
    QString _confirmedBus;
    QString _destination;
    bool _restoringBus = false;
};

} // namespace Qsv
