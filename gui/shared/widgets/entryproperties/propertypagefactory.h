#pragma once
// Which property pages the properties dialog offers for a catalog item, in which groups
// and order, and the name each page class is listed under. The tables are filled while
// the library loads (their texts are not translated); they are read in the GUI thread.

#include "corvanelgui/corvanelgui_export.h"

#include <QMetaObject>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

namespace QsmClient {
class CatalogItem;
} // namespace QsmClient

namespace Qsv {

// A group title and its page classes in display order.
using PageGroup = QPair<QString, QVector<QMetaObject>>;
using PageGroups = QVector<PageGroup>;

class CORVANELGUI_EXPORT PropertyPageFactory : public QObject
{
    Q_OBJECT

public:
    // The groups of the item's kind (the Slice type id of its entry; a folder, or any item
    // that is no entry, null included, counts as "::Qsm::Folder"); empty for a kind
    // without pages.
    static PageGroups getPropertiesPages(QsmClient::CatalogItem* item);
    // The display name of the page class, or `fallback` unchanged.
    static QString getPageName(const QMetaObject& pageClass, const QString& fallback);

    // Replace the groups of one kind, or name one page class (an empty name removes
    // the class's name); for the tables' own filling and for tests.
    static void setPropertiesPages(const QString& typeId, const PageGroups& groups);
    static void setPageName(const QMetaObject& pageClass, const QString& name);
};

} // namespace Qsv
