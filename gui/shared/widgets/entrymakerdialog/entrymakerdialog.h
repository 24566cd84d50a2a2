#pragma once
// The "Create an entity" wizard: the user picks a kind, fills in the property pages of a
// new entry of that kind, and the master creates it. The dialog holds the frame (prompt,
// kind page, Cancel / Previous / Next); the page holder runs the pages and the creation.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/widgets/entrymakerdialog/entitytype.h"

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;

namespace Qsm {
class EntityEntry;
} // namespace Qsm

namespace QsmClient {
class Entry;
} // namespace QsmClient

namespace Qsv {

class ButtonPage;
class PageHolder;

class CORVANELGUI_EXPORT EntryMakerDialog : public QDialog
{
    Q_OBJECT

public:
    explicit EntryMakerDialog(QWidget* parent);
    ~EntryMakerDialog() override;

    QPushButton* nextButton() const { return _nextButton; }
    QPushButton* previousButton() const { return _previousButton; }
    QsmClient::Entry* entry() const { return _entry; }
    PageHolder* pageHolder() const { return _pageHolder; }

private Q_SLOTS:
    void _changeEntityType(Qsm::EntityType type);

private:
    std::shared_ptr<Qsm::EntityEntry> _entityEntry;
    QsmClient::Entry* _entry = nullptr;
    ButtonPage* _buttonPage = nullptr;
    QPushButton* _nextButton;
    QPushButton* _previousButton;
    QLabel* _chooseLabel;
    PageHolder* _pageHolder = nullptr;
};

} // namespace Qsv
