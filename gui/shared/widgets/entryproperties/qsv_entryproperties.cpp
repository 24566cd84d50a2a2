/*
 * Shows an entry's property pages one at a time, with a list of page buttons at the left. A click
 * emits pageRequested; the dialog lets the open page validate itself, deletes it, asks the master
 * for the entry's properties and builds the new page when they arrive. Items that are no entry
 * skip the request. Requests are asynchronous and share _generation and _cancelRequest: a newer
 * request, or the dialog's end, makes older answers stale. Between two pages, and after a failure,
 * _currentPage is null, and the code relies on that. Apply runs the same validation and then
 * closes the dialog.
 */
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"

#include "gui/shared/widgets/common/greyedtip.h"
#include "gui/shared/widgets/entryproperties/generalpage.h"
#include "libqsmclient/catalog/entrypropertiesmanager.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/entry.h"
#include "libqsmclient/session/guard.h"
#include "libqsmclient/session/session.h"

#include "common/slice/entries/entry.h"
#include "common/slice/services/types.h"
#include "rimefold/failuretext.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMetaClassInfo>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include <Ice/Exception.h>
#include <Ice/LocalException.h>

#include <cstring>

namespace Qsv {

namespace {

// indexOfClassInfo also searches the base classes, so a page inherits the class info of its base
// unless it declares its own.
QString classInfo(const QMetaObject& page, const char* name)
{
    const int index = page.indexOfClassInfo(name);
    return index < 0 ? QString() : QString::fromLatin1(page.classInfo(index).value());
}

// Compares names, not addresses: the page passed around is a copy of the static meta object.
bool sameClass(const QMetaObject& a, const QMetaObject& b) { return std::strcmp(a.className(), b.className()) == 0; }

} // namespace

// Page list

PageList::PageList(const PageGroups& sections, QsmClient::Entry* entry, QWidget* parent)
    : QWidget(parent)
    , _layout(new QVBoxLayout(this))
{
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::MinimumExpanding);
    _layout->setAlignment(Qt::AlignLeft);
    // Null for anything but a domain, which switches off the blacklist test below.
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(entry);
    const QString domainType = domain ? domain->getType() : QString();
    int index = 0;
    for (const PageGroup& group : sections) {
        auto* header = new QLabel(this);
        header->setTextFormat(Qt::PlainText);
        header->setText(group.first);
        header->setProperty("class", QStringLiteral("odd__background section__header"));
        _layout->addWidget(header);
        // Restarted for each group, so the first button under a header is even.
        index = 0;
        for (const QMetaObject& page : group.second) {
            if (domain && page.indexOfClassInfo("domainTypeBlacklist") >= 0) {
                // Parts are compared as they stand, without trimming: "a, b" yields "a" and " b",
                // and the second does not match type "b".
                const QStringList blacklist = classInfo(page, "domainTypeBlacklist")
                                                  .split(QLatin1Char(','), Qt::KeepEmptyParts);
                // Leaves before ++index, so a hidden page makes no gap in the alternating colours.
                if (blacklist.contains(domainType, Qt::CaseSensitive))
                    continue;
            }
            auto* button = new QToolButton(this);
            button->setProperty("class",
                                index % 2 ? QStringLiteral("odd__background") : QStringLiteral("even__background"));
            button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
            button->setText(PropertyPageFactory::getPageName(page, QString()));
            button->setIcon(QIcon(classInfo(page, "icon")));
            button->setIconSize(QSize(16, 16));
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setCursor(Qt::PointingHandCursor);
            button->setCheckable(true);
            // The lambda copies the meta object, since the sections belong to the caller and may
            // be gone at the click. clicked, unlike toggled, is not emitted by setChecked, so
            // _checkButton can set the buttons without requesting a page.
            connect(button, &QToolButton::clicked, this, [this, page, button] { Q_EMIT pageRequested(page, button); });
            _buttons.append(button);
            _layout->addWidget(button);
            ++index;
        }
    }
    // Takes up the height left over and carries on the stripes: after three buttons (0 even, 1
    // odd, 2 even) index is 3 and the filler is odd.
    auto* filler = new QWidget(this);
    filler->setProperty("class", index % 2 ? QStringLiteral("odd__background") : QStringLiteral("even__background"));
    filler->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    _layout->addWidget(filler);
    if (!_buttons.isEmpty())
        _buttons.first()->setChecked(true);
}

PageList::~PageList() = default;

// Dialog

EntryPropertiesDialog::EntryPropertiesDialog(QsmClient::CatalogItem* item, QWidget* parent, bool readOnly,
                                             bool isDefined)
    : QDialog(parent)
    , _item(item)
    , _applyButton(new QPushButton(tr("Apply"), this))
    , _cancelButton(new QPushButton(tr("Cancel"), this))
    , _pageLayout(new QVBoxLayout)
    , _errorLabel(new QLabel(this))
    , _isDefined(isDefined)
{
    auto* mainLayout = new QHBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    setMinimumSize(600, 400);
    _applyButton->setProperty("class", QStringLiteral("btn btn--primary"));
    _cancelButton->setProperty("class", QStringLiteral("btn btn--secondary"));
    if (readOnly) {
        _flags |= ReadOnly;
        GreyedTip::setEnabled(_applyButton, false,
                              tr("You may not edit this entry: its properties are shown read-only."));
    }

    auto* entry = qobject_cast<QsmClient::Entry*>(item);
    const PageGroups sections = PropertyPageFactory::getPropertiesPages(item);
    _pageList = new PageList(sections, entry, this);
    mainLayout->addWidget(_pageList);
    mainLayout->addLayout(_pageLayout, 0);

    // The master's reason, as plain text: it is not ours to format.
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setWordWrap(true);
    _errorLabel->setAlignment(Qt::AlignCenter);
    _errorLabel->hide();
    // _createPage inserts at index 0, so the order becomes page, error text, buttons.
    _pageLayout->addWidget(_errorLabel, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(4, 4, 4, 4);
    buttons->addItem(new QSpacerItem(1, 1, QSizePolicy::MinimumExpanding, QSizePolicy::Maximum));
    buttons->addWidget(_cancelButton);
    buttons->addWidget(_applyButton);
    _pageLayout->addLayout(buttons, 0);

    _setTitle();
    // Has to precede the emit at the end of this constructor, which reaches the slot directly.
    connect(_pageList, &PageList::pageRequested, this, &EntryPropertiesDialog::pageRequestedSlot);
    connect(_applyButton, &QPushButton::clicked, this, &EntryPropertiesDialog::_apply);
    connect(_cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    if (sections.isEmpty() || sections.first().second.isEmpty())
        return;
    const QMetaObject first = sections.first().second.first();
    if (entry) {
        // The slot sends a request of its own, so the first page is built from the second answer.
        // If the user clicks a button before the first answer, that click's request supersedes
        // this one and the clicked page wins.
        _requestProperties([this, first] { Q_EMIT _pageList->pageRequested(first, nullptr); });
    } else {
        Q_EMIT _pageList->pageRequested(first, nullptr);
    }
}

EntryPropertiesDialog::~EntryPropertiesDialog()
{
    // An outstanding request is dropped: its answer, if any, finds no dialog.
    ++_generation;
    // Calling an empty std::function throws, hence the test.
    if (_cancelRequest)
        _cancelRequest();
}

// Depends on the general page's layout: the field in the first row of its form must be the short
// name's line edit. Null while another page, or none, is open.
QLineEdit* EntryPropertiesDialog::shortNameEdit() const
{
    auto* general = qobject_cast<GeneralPage*>(_currentPage.data());
    auto* form = general ? qobject_cast<QFormLayout*>(general->layout()) : nullptr;
    QLayoutItem* field = form ? form->itemAt(0, QFormLayout::FieldRole) : nullptr;
    return field ? qobject_cast<QLineEdit*>(field->widget()) : nullptr;
}

void EntryPropertiesDialog::pageRequestedSlot(const QMetaObject& page, QToolButton* currentButton)
{
    if (_currentPage) {
        if (sameClass(*_currentPage->metaObject(), page)) {
            // The click has already toggled the checkable button off; this checks it again.
            if (currentButton)
                _checkButton(currentButton);
            return;
        }
        // Changed is the starting value; a handler of validated() may overwrite it. It is read
        // right after the emit, so handlers must run synchronously.
        _currentPage->validationResult = QsmClient::Changed;
        Q_EMIT _currentPage->validated();
        // A read-only dialog cannot apply anything, and its fields cannot be corrected:
        // a refusal there would keep the user on the page for good.
        if (_currentPage->validationResult == QsmClient::Invalid && !isReadOnly()) {
            // The open page's button is still checked, as _checkButton has not run yet; only the
            // clicked one is put back.
            if (currentButton)
                currentButton->setChecked(false);
            return;
        }
        // Deleted before the new answer is there, so Apply does nothing in the meantime and a
        // failed request leaves room for the error text.
        delete _currentPage.data();
    }
    _checkButton(currentButton);
    // The reference may not outlive this call, but the answer comes later.
    const QMetaObject requested = page;
    if (qobject_cast<QsmClient::Entry*>(_item)) {
        _requestProperties([this, requested] { _createPage(requested); });
    } else {
        // Nothing is requested here, yet an answer still under way must not create a second page.
        ++_generation;
        _createPage(requested);
    }
}

void EntryPropertiesDialog::_checkButton(QToolButton* button)
{
    const QVector<QToolButton*>& buttons = _pageList->buttons();
    for (QToolButton* each : buttons)
        each->setChecked(each == button);
    // Null stands for the first page, as on opening; passing it with another page would mark the
    // wrong button.
    if (!button && !buttons.isEmpty())
        buttons.first()->setChecked(true);
}

void EntryPropertiesDialog::_requestProperties(std::function<void()> then)
{
    // Raised before the cancel below, so an answer delivered during that call is already stale.
    const quint64 generation = ++_generation;
    if (_cancelRequest) {
        std::function<void()> cancel;
        // Empties the member before the cancel function runs, so it cannot be called twice.
        std::swap(cancel, _cancelRequest);
        cancel();
    }
    auto* entry = qobject_cast<QsmClient::Entry*>(_item);
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::EntryPropertiesManager* manager = session ? session->entryPropertiesManager() : nullptr;
    if (!entry || !manager) {
        _showError(tr("No connection to the master."));
        return;
    }
    _cancelRequest = manager->getEntryProperties(
        entry->entry(),
        QsmClient::guarded(this,
                           [this, generation, then](Qsm::EntryPropertiesPtr properties) {
                               // With request 1 pending, a click starts request 2; answer 1 then
                               // finds 1 != 2 and leaves _cancelRequest alone, which now belongs
                               // to request 2.
                               if (generation != _generation)
                                   return;
                               // Cleared before then(), which may start another request and store
                               // its cancel function here.
                               _cancelRequest = nullptr;
                               _properties = std::move(properties);
                               then();
                           }),
        QsmClient::guarded(this, [this, generation](std::exception_ptr error) {
            if (generation != _generation)
                return;
            // No page is made and _properties keeps its old value. As no page is open, another
            // click on the same button passes the same-class test and tries again.
            _cancelRequest = nullptr;
            _showError(Rimefold::failureText(error));
        }));
}

void EntryPropertiesDialog::_createPage(const QMetaObject& page)
{
    // The last request may have failed before: its reason goes with the new page.
    _errorLabel->hide();
    // Finds a Q_INVOKABLE constructor by the spelling of its parameter types, so each page class
    // must declare these six in this order; otherwise the result is null.
    QObject* made = page.newInstance(Q_ARG(QsmClient::CatalogItem*, _item), Q_ARG(Qsm::EntryPropertiesPtr, _properties),
                                     Q_ARG(FieldFlags, _flags), Q_ARG(bool, _isDefined), Q_ARG(bool, false),
                                     Q_ARG(QWidget*, this));
    _currentPage = qobject_cast<Page*>(made);
    if (!_currentPage) {
        // Covers an object that is no Page; deleting null does nothing.
        delete made;
        qWarning("No property page of class %s could be made", page.className());
        return;
    }
    _pageLayout->insertWidget(0, _currentPage, 0);
    // A layout shows a widget added to a visible dialog only later, from the event loop.
    _currentPage->show();
    _setTitle();
}

void EntryPropertiesDialog::_showError(const QString& reason)
{
    qWarning().noquote() << QStringLiteral("The properties of \"%1\" could not be read: %2")
                                .arg(_item ? _item->getShortName() : QString(), reason);
    _errorLabel->setText(tr("The entry's properties could not be read: %1").arg(reason));
    // Stays visible until the next page is created, even while a new request is running.
    _errorLabel->show();
}

void EntryPropertiesDialog::_setTitle()
{
    // No page exists when the constructor calls this, so the title is first "Properties: lab" and
    // later, say, "Properties: lab > Boot".
    const QString pageName = _currentPage ? PropertyPageFactory::getPageName(*_currentPage->metaObject(), QString())
                                          : QString();
    // One multi-argument arg: a "%2" inside the short name is not replaced again. Named from
    // the start: while the master answers it is no window titled by the program alone.
    const QString name = _item ? _item->getShortName() : QString();
    setWindowTitle(pageName.isEmpty() ? tr("Properties: %1").arg(name) : tr("Properties: %1 > %2").arg(name, pageName));
}

void EntryPropertiesDialog::_apply()
{
    if (!_currentPage)
        return;
    _currentPage->validationResult = QsmClient::Changed;
    Q_EMIT _currentPage->validated();
    // Stricter than a page switch, where only Invalid holds the user back: here any result other
    // than Changed keeps the dialog open.
    if (_currentPage->validationResult != QsmClient::Changed)
        return;
    // Emitted while the page still exists and before the dialog closes.
    Q_EMIT entryValidated();
    accept();
}

} // namespace Qsv
