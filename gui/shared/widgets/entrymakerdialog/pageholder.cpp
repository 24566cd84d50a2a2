#include "gui/shared/widgets/entrymakerdialog/pageholder.h"

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/widgets/common/greyedtip.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/entrymakerdialog/diskuploadprogresspage.h"
#include "gui/shared/widgets/entrymakerdialog/entrymakerpagelist.h"
#include "gui/shared/widgets/entrymakerdialog/pagefactory.h"
#include "gui/shared/widgets/entryproperties/page.h"
#include "libqsmclient/catalog/entrymaker_p.h"
#include "libqsmclient/catalog/entrypropertiesmanager.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/jobs/filetransferclient.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/session.h"
#include "strovex/transfer/filetransferclient.h"

#include "common/slice/entries/domainentry.h"
#include "common/slice/services/types.h"
#include "rimefold/failuretext.h"

#include <QApplication>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace Qsv {

namespace {

// Texts from the master are shown as written, never as markup. Not blocking: a reply may
// be followed by the dialog's end.
QMessageBox* pageHolderShowBox(QWidget* parent, const QString& title, const QString& text)
{
    return openPlainBox(QMessageBox::Critical, title, text, parent);
}

} // namespace

PageHolder::PageHolder(QsmClient::Entry* entry, QPushButton* nextButton, QPushButton* previousButton, QWidget* parent)
    : QWidget(parent)
    , _factory(new PageFactory(entry))
    , _entry(entry)
    , _nextButton(nextButton)
    , _previousButton(previousButton)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* row = new QHBoxLayout;
    layout->addLayout(row);

    _pageList = new EntryMakerPageList(_factory->pageList(), this);
    _pageList->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::MinimumExpanding);
    connect(_pageList, &EntryMakerPageList::pageChangeRequested, this, &PageHolder::_changePage);
    row->addWidget(_pageList);

    auto* area = new QFrame(this);
    area->setFrameShape(QFrame::NoFrame);
    area->setProperty("class", QStringLiteral("odd__background"));
    area->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    _pageLayout = new QVBoxLayout(area);
    _pageLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(area);

    // With no page shown (the first fetch failed), Next asks again for the same step.
    connect(_nextButton, &QPushButton::clicked, this,
            [this] { _changePage(_currentPage ? _currentIndex + 1 : _currentIndex); });
    connect(_previousButton, &QPushButton::clicked, this, [this] { _changePage(_currentIndex - 1); });

    _refreshProperties([this] { _showPage(_currentIndex); },
                       [this](const QString& reason) {
                           pageHolderShowBox(this, tr("Error"),
                                             tr("Unable to get the entity properties: %1").arg(reason));
                       });
}

PageHolder::~PageHolder()
{
    if (_cancel) {
        std::function<void()> cancel;
        std::swap(cancel, _cancel);
        cancel();
    }
    // Uploads the closing stops: one notice on the main window once the wizard has gone,
    // never a box during its destruction.
    const QStringList unfinished = _uploadPage ? _uploadPage->unfinishedUploads() : QStringList();
    if (!unfinished.isEmpty()) {
        QPointer<QWidget> window = QsvMainWindow::instance();
        QTimer::singleShot(0, qApp, [window, unfinished] {
            if (!window)
                return;
            QMessageBox* box = makeFailureBox(
                QMessageBox::Warning, QStringLiteral("Error while uploading disk"),
                QStringLiteral("Operation canceled: ") + unfinished.join(QStringLiteral(", ")), window);
            setFailureOutcome(
                box, PageHolder::tr("The wizard was closed before these disks were uploaded: they are not stored."));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::NonModal);
            box->show();
        });
    }
    delete _factory;
}

void PageHolder::_setBusy(std::function<void()> cancel)
{
    _cancel = std::move(cancel);
    const bool idle = !_cancel;
    const QString busy = tr("Wait for the master's answer to this step.");
    GreyedTip::setEnabled(_nextButton, idle, busy);
    GreyedTip::setEnabled(_previousButton, idle && _currentIndex > 0 && _currentPage,
                          idle ? tr("This is the first step: there is none before it.") : busy);
    GreyedTip::setEnabled(_pageList, idle, busy);
}

void PageHolder::_refreshProperties(std::function<void()> then, std::function<void(const QString&)> failed)
{
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::EntryPropertiesManager* manager = session ? session->entryPropertiesManager() : nullptr;
    if (!manager) {
        failed(tr("No connection to the master."));
        return;
    }
    _setBusy([] {});
    auto cancel = manager->getEntryProperties(_entry->entry(),
                                              QsmClient::guarded(this,
                                                                 [this, then](Qsm::EntryPropertiesPtr properties) {
                                                                     _setBusy(nullptr);
                                                                     _properties = std::move(properties);
                                                                     then();
                                                                 }),
                                              QsmClient::guarded(this, [this, failed](std::exception_ptr error) {
                                                  _setBusy(nullptr);
                                                  failed(Rimefold::failureText(error));
                                              }));
    if (_cancel && cancel)
        _cancel = std::move(cancel);
}

void PageHolder::_changePage(int index)
{
    if (_cancel || _uploadPage || index < 0)
        return;
    if (_currentPage && index >= _currentIndex) {
        _currentPage->validationResult = QsmClient::Changed;
        Q_EMIT _currentPage->validated();
        if (_currentPage->validationResult == QsmClient::Invalid)
            return;
    }
    const bool hadPage = _currentPage;
    if (_currentPage) {
        _pageLayout->removeWidget(_currentPage);
        delete _currentPage;
        _currentPage = nullptr;
    }
    // A failed fetch puts back the step that was shown, with the values fetched for it.
    const auto restore = [this, hadPage](const QString& reason) {
        pageHolderShowBox(this, tr("Error"), tr("Unable to get the entity properties: %1").arg(reason));
        if (hadPage && _properties)
            _showPage(_currentIndex);
        else
            _setBusy(nullptr);
    };
    // Past the last page: the entry as the pages stored it goes to the master; no page
    // is built, so no values are fetched.
    if (index >= _factory->pageNumber())
        _create();
    else
        _refreshProperties([this, index] { _showPage(index); }, restore);
}

void PageHolder::_showPage(int index)
{
    _currentIndex = index;
    GreyedTip::setEnabled(_previousButton, index != 0, tr("This is the first step: there is none before it."));
    GreyedTip::setEnabled(_nextButton, true, QString());
    const auto page = _factory->changePage(index);
    if (!page)
        return;
    Qsv::FieldFlags flags;
    QsmClient::CatalogItem* item = _entry;
    QObject* made = page->newInstance(Q_ARG(QsmClient::CatalogItem*, item), Q_ARG(Qsm::EntryPropertiesPtr, _properties),
                                      Q_ARG(FieldFlags, flags), Q_ARG(bool, false), Q_ARG(bool, true),
                                      Q_ARG(QWidget*, this));
    _currentPage = qobject_cast<Page*>(made);
    if (!_currentPage) {
        delete made;
        qWarning("No wizard page of class %s could be made", page->className());
        return;
    }
    _pageLayout->addWidget(_currentPage);
    _currentPage->show();
    _nextButton->setText(index == _factory->pageNumber() - 1 ? tr("Create") : tr("Next"));
    _pageList->changeCurrent(index);
}

void PageHolder::_create()
{
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::EntryMaker* maker = session ? session->entryMaker() : nullptr;
    if (!maker || maker->d->proxy.isNull()) {
        pageHolderShowBox(this, tr("Error"),
                          tr("Unable to create the entity: %1").arg(tr("No connection to the master.")));
        _showPage(_currentIndex);
        return;
    }
    // The master gets the plain name of each image to upload; the user's folders stay
    // here, with the path the upload reads.
    auto sent = std::dynamic_pointer_cast<Qsm::Entry>(_entry->entry()->ice_clone());
    _uploadPaths.clear();
    if (const auto domain = std::dynamic_pointer_cast<Qsm::DomainEntry>(sent)) {
        for (Qsm::Disk& disk : domain->disks) {
            if (disk.type != QLatin1String("upload"))
                continue;
            _uploadPaths << disk.target;
            disk.target = QFileInfo(disk.target).fileName();
        }
    }
    _setBusy([] {});
    auto cancel = maker->d->proxy->createEntryAsync(sent,
                                                    QsmClient::guarded(this,
                                                                       [this](Qsm::FileTransferList transfers) {
                                                                           _setBusy(nullptr);
                                                                           _handleUploads(transfers);
                                                                       }),
                                                    QsmClient::guarded(this, [this](std::exception_ptr error) {
                                                        _setBusy(nullptr);
                                                        _onFailure(error);
                                                    }));
    if (_cancel && cancel)
        _cancel = std::move(cancel);
}

void PageHolder::_onFailure(std::exception_ptr exception)
{
    pageHolderShowBox(this, tr("Error"), tr("Unable to create the entity: %1").arg(Rimefold::failureText(exception)));
    // The last step again, as it was validated: Create sends again, Previous goes back.
    _showPage(_currentIndex);
}

void PageHolder::_handleUploads(const QList<std::shared_ptr<Strovex::FileTransferPrx>>& transfers)
{
    // An empty reply ends the wizard only when no image waits: images without a transfer
    // are named below, never passed over as uploaded.
    if (_uploadPaths.isEmpty() || !qobject_cast<QsmClient::DomainEntry*>(_entry)) {
        Q_EMIT accepted();
        return;
    }
    if (_currentPage) {
        _pageLayout->removeWidget(_currentPage);
        delete _currentPage;
        _currentPage = nullptr;
    }
    _nextButton->hide();
    _previousButton->hide();
    _pageList->hide();
    _uploadPage = new DiskUploadProgressPage(this);
    _pageLayout->addWidget(_uploadPage);
    _uploadPage->show();

    QsmClient::Session* session = QsmClient::Session::instance();
    const int paired = session ? std::min(int(transfers.size()), int(_uploadPaths.size())) : 0;
    // The wizard ends by itself once every upload that could start has finished and the
    // notice of those that could not has been read; a failed upload keeps it open.
    struct Pending
    {
        int uploads;
        bool notice;
    };
    const auto pending = std::make_shared<Pending>(Pending{paired, paired < _uploadPaths.size()});
    const auto endWhenDone = [this, pending] {
        if (pending->uploads == 0 && !pending->notice)
            Q_EMIT accepted();
    };
    connect(_uploadPage, &DiskUploadProgressPage::clientDone, this, [pending, endWhenDone, paired](int nb) {
        pending->uploads = paired - nb;
        endWhenDone();
    });
    for (int i = 0; i < paired; ++i) {
        const QString& path = _uploadPaths.at(i);
        auto* framework = new Strovex::FileTransferClient(transfers.at(i), session->adapter(), nullptr);
        auto* client = new QsmClient::FileTransferClient(framework, QFileInfo(path).fileName(), this);
        client->setLocalAbsoluteFileName(path);
        _uploadPage->addClient(client);
    }
    if (pending->notice) {
        QStringList missing;
        for (int i = paired; i < _uploadPaths.size(); ++i)
            missing << QFileInfo(_uploadPaths.at(i)).completeBaseName();
        QMessageBox* box = pageHolderShowBox(
            this, QStringLiteral("Error while uploading disk"),
            tr("The master gave no transfer for these disks: %1").arg(missing.join(QStringLiteral(", "))));
        connect(box, &QMessageBox::finished, this, [pending, endWhenDone] {
            pending->notice = false;
            endWhenDone();
        });
    }
}

} // namespace Qsv
