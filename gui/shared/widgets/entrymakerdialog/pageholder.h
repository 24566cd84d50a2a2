#pragma once
// The working area of the creation wizard once a kind is chosen: the step list beside one
// property page at a time. It drives the dialog's Next and Previous buttons, validates the
// page left forward, fetches the entry's allowed values before building each page, and
// after the last page asks the master to create the entry, then uploads the disk images
// the user chose. Next, Previous and the step list wait while a fetch or the creation
// runs, so one click sends one request. Replies after the holder is gone are dropped.

#include "corvanelgui/corvanelgui_export.h"
#include "libqsmclient/entry/entryfwd.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>

class QPushButton;
class QVBoxLayout;

namespace QsmClient {
class Entry;
} // namespace QsmClient

namespace Strovex {
class FileTransferPrx;
} // namespace Strovex

namespace Qsv {

class DiskUploadProgressPage;
class EntryMakerPageList;
class Page;
class PageFactory;

class CORVANELGUI_EXPORT PageHolder : public QWidget
{
    Q_OBJECT

public:
    PageHolder(QsmClient::Entry* entry, QPushButton* nextButton, QPushButton* previousButton, QWidget* parent);
    ~PageHolder() override;

    Page* currentPage() const { return _currentPage; }
    int currentIndex() const { return _currentIndex; }
    EntryMakerPageList* pageList() const { return _pageList; }
    DiskUploadProgressPage* uploadPage() const { return _uploadPage; }
    // True while a properties fetch or the creation call runs.
    bool isBusy() const { return bool(_cancel); }

Q_SIGNALS:
    // The entity was created and its disk images, if any, uploaded (the images the
    // master gave no transfer for are named to the user first).
    void accepted();

private:
    void _changePage(int index);
    void _refreshProperties(std::function<void()> then, std::function<void(const QString&)> failed);
    void _showPage(int index);
    void _create();
    void _onFailure(std::exception_ptr exception);
    void _handleUploads(const QList<std::shared_ptr<Strovex::FileTransferPrx>>& transfers);
    void _setBusy(std::function<void()> cancel);

    PageFactory* _factory;
    Page* _currentPage = nullptr;
    QsmClient::Entry* _entry;
    QVBoxLayout* _pageLayout;
    Qsm::EntryPropertiesPtr _properties;
    EntryMakerPageList* _pageList;
    int _currentIndex = 0;
    QPushButton* _nextButton;
    QPushButton* _previousButton;
    DiskUploadProgressPage* _uploadPage = nullptr;
    // Cancels the request that runs; empty when none does.
    std::function<void()> _cancel;
    // The local image of each disk to upload, in disk order: only plain names go out.
    QStringList _uploadPaths;
};

} // namespace Qsv
