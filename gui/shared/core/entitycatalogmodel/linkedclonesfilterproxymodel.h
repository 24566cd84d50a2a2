#pragma once
// Narrows the entity catalog to one entry, its linked clones and the folders leading to
// them; a null UUID shows everything.

#include <QSortFilterProxyModel>
#include <QUuid>

namespace Qsv {

class LinkedClonesFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit LinkedClonesFilterProxyModel(QObject* parent = nullptr);
    ~LinkedClonesFilterProxyModel() override;

    QUuid uuid() const { return _uuid; }
    // Re-filters, also when the UUID is unchanged.
    void setUuid(const QUuid& uuid);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    bool _itemIsValid(QModelIndex index) const;
    bool _hasValidChild(QModelIndex parent) const;

    QUuid _uuid;
};

} // namespace Qsv
