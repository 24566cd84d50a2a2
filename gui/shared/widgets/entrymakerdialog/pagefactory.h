#pragma once
// Which property pages the creation wizard shows for a new entry, in which order, and the
// name and icon of each step. A domain drops the pages whose class information
// "domainTypeBlacklist" lists its type, read once when the factory is built.

#include "corvanelgui/corvanelgui_export.h"

#include <QIcon>
#include <QMetaObject>
#include <QPair>
#include <QString>
#include <QVector>

#include <optional>

namespace QsmClient {
class Entry;
} // namespace QsmClient

namespace Qsv {

class CORVANELGUI_EXPORT PageFactory
{
public:
    explicit PageFactory(QsmClient::Entry* entry);

    // (step name, icon) per kept page, in order.
    QVector<QPair<QString, QIcon>> pageList() const;
    // The page class of step `index`; empty outside the kept pages. Changes nothing.
    std::optional<QMetaObject> changePage(int index) const;
    int pageNumber() const { return _pages.size(); }

private:
    QVector<QMetaObject> _pages;
};

} // namespace Qsv
