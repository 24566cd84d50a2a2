/*
 * Holds the parts of the tab container that need no sub-page type: whether it can be edited,
 * closing tabs, renewing titles and hiding the add button. The typed parts are member templates in
 * the header. They leave _showEmptyTab behind, a callback through which closing the last tab
 * builds the right placeholder.
 */
#include "gui/shared/widgets/entryproperties/subpagecontainer.h"

#include <QLayout>

namespace Qsv {

SubPage::SubPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags, bool isDefined,
                 bool creating, QWidget* parent)
    : Page(entry, std::move(properties), flags, isDefined, creating, parent)
{}

SubPage::~SubPage() = default;

void emptyLayout(QLayout* layout)
{
    if (!layout)
        return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Deferred, so a widget whose own signal led here is still alive when its handler returns.
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        if (QLayout* nested = item->layout()) {
            emptyLayout(nested);
            // The item is the nested layout itself.
            delete nested;
            continue;
        }
        delete item;
    }
}

SubPageContainer::SubPageContainer(QsmClient::CatalogItem* item, Qsm::EntryPropertiesPtr properties,
                                   const SubPageContainerAttributes& attributes, QWidget* parent)
    : QTabWidget(parent)
    , _item(item)
    , _properties(std::move(properties))
    , _maxCount(attributes.maxCount)
    , _flags(attributes.flags)
    , _isDefined(attributes.isDefined)
    , _creating(attributes.creating)
{
    // The read-only rule of a page's field, applied to the attributes.
    if (attributes.flags & ReadOnly)
        _editable = false;
    else if (!(attributes.flags & EditableWhenDefined) && attributes.isDefined)
        _editable = false;
    else if (attributes.flags & CreationOnly)
        _editable = attributes.creating;
    else
        _editable = true;
}

SubPageContainer::~SubPageContainer() = default;

void SubPageContainer::_closeTab(int index)
{
    QWidget* page = widget(index);
    if (!page || _emptyTabShown)
        return;
    // removeTab() only takes the page out of the tab widget, so it is deleted separately.
    removeTab(index);
    delete page;
    if (count() > 0)
        _retitle();
    else if (_showEmptyTab)
        _showEmptyTab();
    _updateAddButton();
}

void SubPageContainer::_retitle()
{
    // Titles depend on the position: once tab 0 of three is closed, the former tabs 1 and 2 are
    // titled as 0 and 1.
    for (int i = 0; i < count(); ++i) {
        if (auto* page = qobject_cast<SubPage*>(widget(i)))
            setTabText(i, page->title(i));
    }
}

void SubPageContainer::_updateAddButton()
{
    if (_addButton)
        _addButton->setVisible(_maxCount <= 0 || subPageCount() < _maxCount);
}

} // namespace Qsv
