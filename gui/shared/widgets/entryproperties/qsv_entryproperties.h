#pragma once
// The properties dialog of one catalog item, page by page, and its page list.
//
// Openers build the dialog over a copy of the item (duplicateCatalogItem) that outlives
// the dialog, make it application-modal, connect entryValidated and run exec(); on
// entryValidated they save the copy: the dialog never saves anything itself. Pages write
// into the item only when they are validated (on leaving a page and on Apply).
//
// For an entry the dialog asks the master for the entry's allowed values before each
// page it creates. Only the latest request counts: a page is shown for the last one
// asked for, never two; a failed request shows its reason in place of the page, and
// any page button asks again. Replies that arrive after the dialog is gone are dropped.
// GUI thread only.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/widgets/entryproperties/page.h"
#include "gui/shared/widgets/entryproperties/propertypagefactory.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace QsmClient {
class Entry;
} // namespace QsmClient

namespace Qsv {

// The left column: a header per group and a checkable button per page. For a domain
// entry a page whose class information "domainTypeBlacklist" lists the domain's type
// (split at ",", empty parts kept, case-sensitive) gets no button.
class CORVANELGUI_EXPORT PageList : public QWidget
{
    Q_OBJECT

public:
    PageList(const PageGroups& sections, QsmClient::Entry* entry, QWidget* parent);
    ~PageList() override;

    // The page buttons in display order, all groups together.
    const QVector<QToolButton*>& buttons() const { return _buttons; }

Q_SIGNALS:
    // A page button was clicked (with it), or the dialog asks for its first page (null).
    void pageRequested(const QMetaObject& page, QToolButton* button = nullptr);

private:
    QVBoxLayout* _layout;
    QVector<QToolButton*> _buttons;
};

class CORVANELGUI_EXPORT EntryPropertiesDialog : public QDialog
{
    Q_OBJECT

public:
    // `item` is not owned and must outlive the dialog. readOnly: every page is read-only
    // and Apply is disabled. isDefined goes to every page unchanged.
    EntryPropertiesDialog(QsmClient::CatalogItem* item, QWidget* parent, bool readOnly, bool isDefined);
    ~EntryPropertiesDialog() override;

    QsmClient::CatalogItem* item() const { return _item; }
    bool isReadOnly() const { return _flags.testFlag(ReadOnly); }
    bool isDefined() const { return _isDefined; }
    QPushButton* applyButton() const { return _applyButton; }
    QPushButton* cancelButton() const { return _cancelButton; }
    PageList* pageList() const { return _pageList; }
    // Null while no page is shown (waiting for the master, or after a failure).
    Page* currentPage() const { return _currentPage; }
    // The reason the last request failed, shown in place of a page; hidden otherwise.
    QLabel* errorLabel() const { return _errorLabel; }
    // The general page's short name field while that page is shown, else null.
    QLineEdit* shortNameEdit() const;

Q_SIGNALS:
    // Apply: the shown page validated without a rejection; the dialog then accepts.
    void entryValidated();

public Q_SLOTS:
    // Shows the page of class `page`; `currentButton` is the list's button that asked.
    void pageRequestedSlot(const QMetaObject& page, QToolButton* currentButton = nullptr);

private:
    void _setTitle();
    void _apply();
    void _checkButton(QToolButton* button);
    // Runs `then` with _properties stored once the master answered the latest request.
    void _requestProperties(std::function<void()> then);
    void _createPage(const QMetaObject& page);
    void _showError(const QString& reason);

    PageList* _pageList = nullptr;
    QPointer<Page> _currentPage;
    QsmClient::CatalogItem* _item;
    Qsm::EntryPropertiesPtr _properties;
    QPushButton* _applyButton;
    QPushButton* _cancelButton;
    QVBoxLayout* _pageLayout;
    QLabel* _errorLabel;
    FieldFlags _flags;
    bool _isDefined;
    // The latest request's number: answers to older ones are dropped.
    quint64 _generation = 0;
    std::function<void()> _cancelRequest;
};

} // namespace Qsv
