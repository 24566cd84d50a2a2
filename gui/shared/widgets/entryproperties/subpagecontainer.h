#pragma once
// Pages that edit a list of like items of one entry (disks, CD-ROM drives, inputs,
// network cards) show one tab per item. Each tab is a SubPage over its own copy of the
// item; only the owning page's pass hands the collected list, in tab order, to the
// entry. With no item a placeholder tab says so; it is never counted as a tab.
//
// A concrete sub-page class T provides:
//   value_type                                   the item one tab edits
//   Q_INVOKABLE T(const value_type&, the six page constructor arguments)
//   QString title(int index) const override      the tab title at that position
//   static QString emptyTitle(), emptyMessage()  the placeholder tab's title and text
//   static value_type defaultValue(int index)    the item of a tab added with "+"
//   value_type value() const                     the tab's item after its pass
//
// The container is a plain class with member templates: moc cannot read a class
// template. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/entryproperties/page.h"

#include <QLabel>
#include <QList>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include <functional>
#include <utility>

class QLayout;

namespace Qsv {

class CORVANELGUI_EXPORT SubPage : public Page
{
    Q_OBJECT

public:
    SubPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags, bool isDefined,
            bool creating, QWidget* parent);
    ~SubPage() override;

    virtual QString title(int index) const = 0;
};

// Empties `layout` and every layout nested in it; their widgets go at the next return to
// the event loop.
CORVANELGUI_EXPORT void emptyLayout(QLayout* layout);

class CORVANELGUI_EXPORT SubPageContainer : public QTabWidget
{
    Q_OBJECT

public:
    struct SubPageContainerAttributes
    {
        FieldFlags flags;        // editability (the page read-only rule) and flags of tabs added with "+"
        FieldFlags subPageFlags; // flags of the tabs built from the initial values
        bool isDefined = false;
        bool creating = false;
        int maxCount = 0; // the most real tabs "+" can make; 0: no limit
        // False where a new item could never be completed on its tab (a disk needs an image
        // the master makes only with the entity): no "+", tabs can still be closed.
        bool canAdd = true;
    };

    ~SubPageContainer() override;

    // A container child of `parent` with one tab per value, in order; the caller lays it out.
    template<class T>
    static SubPageContainer* create(QList<typename T::value_type> values, QsmClient::CatalogItem* item,
                                    Qsm::EntryPropertiesPtr properties, const SubPageContainerAttributes& attributes,
                                    QWidget* parent);

    // Runs the pass of every tab in tab order and returns their values; a tab that rejects
    // a value still hands its value on, becomes current (the last such one wins) and
    // sets `rejected`.
    template<class T>
    QList<typename T::value_type> validateSubPages(bool& rejected);

    // The real tabs: the placeholder is none.
    int subPageCount() const { return _emptyTabShown ? 0 : count(); }
    bool isEditable() const { return _editable; }
    bool isEmptyTabShown() const { return _emptyTabShown; }
    // The "+" button, or null when read-only or when items cannot be added.
    QToolButton* addButton() const { return _addButton; }

private:
    SubPageContainer(QsmClient::CatalogItem* item, Qsm::EntryPropertiesPtr properties,
                     const SubPageContainerAttributes& attributes, QWidget* parent);

    template<class T>
    void _addTab();
    template<class T>
    void _addEmptyTab();
    void _closeTab(int index);
    void _retitle();
    // "+" shows while the real tabs are fewer than the limit.
    void _updateAddButton();

    bool _emptyTabShown = false;
    QsmClient::CatalogItem* _item;
    Qsm::EntryPropertiesPtr _properties;
    int _maxCount;
    FieldFlags _flags;
    bool _isDefined;
    bool _creating;
    bool _editable;
    QToolButton* _addButton = nullptr;
    // Shows the placeholder of the class the container was made for.
    std::function<void()> _showEmptyTab;

    friend class SubPageContainerTest;
};

template<class T>
SubPageContainer* SubPageContainer::create(QList<typename T::value_type> values, QsmClient::CatalogItem* item,
                                           Qsm::EntryPropertiesPtr properties,
                                           const SubPageContainerAttributes& attributes, QWidget* parent)
{
    auto* container = new SubPageContainer(item, std::move(properties), attributes, parent);
    container->_showEmptyTab = [container] { container->_addEmptyTab<T>(); };
    container->setMovable(container->_editable);
    if (container->_editable && attributes.canAdd) {
        container->_addButton = new QToolButton(container);
        container->_addButton->setIcon(Resources::getIcon(ICON_PLUS));
        container->_addButton->setProperty("class", QStringLiteral("btn"));
        container->setCornerWidget(container->_addButton, Qt::TopRightCorner);
        connect(container->_addButton, &QToolButton::clicked, container, [container] { container->_addTab<T>(); });
    }
    for (int i = 0; i < values.size(); ++i) {
        auto* page = new T(values.at(i), item, container->_properties, attributes.subPageFlags, attributes.isDefined,
                           attributes.creating, container);
        container->addTab(page, page->title(i));
    }
    container->setTabsClosable(container->_editable && !values.isEmpty());
    connect(container, &QTabWidget::tabCloseRequested, container, &SubPageContainer::_closeTab);
    connect(container->tabBar(), &QTabBar::tabMoved, container, &SubPageContainer::_retitle);
    if (values.isEmpty())
        container->_addEmptyTab<T>();
    container->_updateAddButton();
    container->show();
    return container;
}

template<class T>
void SubPageContainer::_addTab()
{
    if (_emptyTabShown) {
        QWidget* placeholder = widget(0);
        removeTab(0);
        delete placeholder;
        _emptyTabShown = false;
    }
    setTabsClosable(true);
    const int n = count();
    auto* page = new T(T::defaultValue(n), _item, _properties, _flags, _isDefined, _creating, this);
    addTab(page, page->title(n));
    setCurrentIndex(count() - 1);
    _updateAddButton();
}

template<class T>
void SubPageContainer::_addEmptyTab()
{
    setTabsClosable(false);
    _emptyTabShown = true;
    auto* label = new QLabel(T::emptyMessage(), this);
    label->setMinimumHeight(200);
    label->setContentsMargins(10, 10, 10, 10);
    addTab(label, T::emptyTitle());
}

template<class T>
QList<typename T::value_type> SubPageContainer::validateSubPages(bool& rejected)
{
    QList<typename T::value_type> values;
    for (int i = 0; i < count(); ++i) {
        auto* page = qobject_cast<T*>(widget(i));
        if (!page)
            continue;
        page->validationResult = QsmClient::Changed;
        Q_EMIT page->validated();
        if (page->validationResult == QsmClient::Invalid) {
            setCurrentIndex(i);
            rejected = true;
        }
        values.append(page->value());
    }
    return values;
}

// Defined here rather than beside the other builders: only pages with sub-pages need the
// container. The initial tabs get the page's own flags, tabs added with "+" get `flags`.
template<class T, class Getter, class Validator>
SubPageContainer* Page::addSubPagesContainer(Getter&& getter, Validator&& validator, FieldFlags flags, int maxCount)
{
    SubPageContainer::SubPageContainerAttributes attributes;
    attributes.flags = flags;
    attributes.subPageFlags = _flags;
    attributes.isDefined = _isDefined;
    attributes.creating = _creating;
    attributes.maxCount = maxCount;
    SubPageContainer* container = SubPageContainer::create<T>(getter(), _entry, _properties, attributes, this);
    connect(
        this, &Page::validated, container,
        [this, container, validator = std::forward<Validator>(validator)]() mutable {
            bool rejected = false;
            const auto values = container->validateSubPages<T>(rejected);
            if (rejected)
                validationResult = QsmClient::Invalid;
            _fold(static_cast<QsmClient::ValidationResult>(validator(values)), nullptr, false);
        },
        Qt::DirectConnection);
    _layout->addRow(container);
    return container;
}

} // namespace Qsv
