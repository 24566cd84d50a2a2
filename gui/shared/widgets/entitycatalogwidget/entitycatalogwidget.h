#pragma once
// The entity catalog panel, in its first form.

#include <QWidget>

namespace Qsv {

class EntityCatalogWidget : public QWidget
{
    Q_OBJECT
public:
    explicit EntityCatalogWidget(QWidget* parent = nullptr);
    static QString title();
    QSize sizeHint() const override { return {260, 300}; }
};

} // namespace Qsv
