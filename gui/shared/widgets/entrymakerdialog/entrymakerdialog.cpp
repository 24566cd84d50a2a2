#include "gui/shared/widgets/entrymakerdialog/entrymakerdialog.h"

#include "gui/shared/widgets/common/greyedtip.h"
#include "gui/shared/widgets/entrymakerdialog/buttonpage.h"
#include "gui/shared/widgets/entrymakerdialog/pageholder.h"
#include "libqsmclient/entry/diodeentry.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/hybridcardentry.h"
#include "libqsmclient/entry/switchentry.h"
#include "libqsmclient/entry/topologygateentry.h"
#include "libqsmclient/entry/wifiapentry.h"

#include "common/slice/entries/diodeentry.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wifiapentry.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>

namespace Qsv {

namespace {

// A new entry of one kind: its Slice object and client entry over a shared copy of it.
template<class SliceEntry, class ClientEntry>
QsmClient::Entry* entryMakerNew(std::shared_ptr<Qsm::EntityEntry>& slice, QObject* parent)
{
    auto made = std::make_shared<SliceEntry>();
    slice = made;
    return new ClientEntry(made, parent);
}

} // namespace

EntryMakerDialog::EntryMakerDialog(QWidget* parent)
    : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setWindowTitle(tr("Create an entity"));

    auto* bar = new QFrame(this);
    bar->setFrameShape(QFrame::NoFrame);
    bar->setProperty("class", QStringLiteral("even__background"));
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);

    _nextButton = new QPushButton(tr("Next"), bar);
    _nextButton->setProperty("class", QStringLiteral("btn btn--primary"));
    GreyedTip::setEnabled(_nextButton, false, tr("Choose the kind of entity to create first."));
    _nextButton->setDefault(true);
    _previousButton = new QPushButton(tr("Previous"), bar);
    _previousButton->setProperty("class", QStringLiteral("btn btn--secondary"));
    GreyedTip::setEnabled(_previousButton, false, tr("This is the first step: there is none before it."));
    auto* cancel = new QPushButton(tr("Cancel"), bar);
    cancel->setProperty("class", QStringLiteral("btn btn--secondary"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    _chooseLabel = new QLabel(tr("Choose an Entity:"), this);
    _chooseLabel->setMargin(5);
    layout->addWidget(_chooseLabel);
    _buttonPage = new ButtonPage(_nextButton, this);
    connect(_buttonPage, &ButtonPage::buttonClicked, this, &EntryMakerDialog::_changeEntityType);
    layout->addWidget(_buttonPage);

    barLayout->addWidget(cancel);
    barLayout->addSpacerItem(new QSpacerItem(1, 1, QSizePolicy::MinimumExpanding, QSizePolicy::Maximum));
    barLayout->addWidget(_previousButton);
    barLayout->addWidget(_nextButton);
    layout->addWidget(bar);
}

EntryMakerDialog::~EntryMakerDialog() = default;

void EntryMakerDialog::_changeEntityType(Qsm::EntityType type)
{
    if (_pageHolder)
        return;
    // Called from the kind page's own handler: it goes once that handler has returned.
    if (_buttonPage) {
        // Next belongs to the page holder from here on.
        disconnect(_nextButton, nullptr, _buttonPage, nullptr);
        _buttonPage->hide();
        _buttonPage->deleteLater();
        _buttonPage = nullptr;
    }
    if (_chooseLabel) {
        delete _chooseLabel;
        _chooseLabel = nullptr;
    }
    switch (type) {
    case Qsm::Diode:
        setWindowTitle(tr("Create an entity: Diode"));
        _entry = entryMakerNew<Qsm::DiodeEntry, QsmClient::DiodeEntry>(_entityEntry, this);
        break;
    case Qsm::Domain:
        _entry = entryMakerNew<Qsm::DomainEntry, QsmClient::DomainEntry>(_entityEntry, this);
        break;
    case Qsm::HybridNetcard:
        setWindowTitle(tr("Create an entity: Hybrid Netcard"));
        _entry = entryMakerNew<Qsm::HybridNetcardEntry, QsmClient::HybridNetcardEntry>(_entityEntry, this);
        break;
    case Qsm::Switch:
        setWindowTitle(tr("Create an entity: Switch"));
        _entry = entryMakerNew<Qsm::SwitchEntry, QsmClient::SwitchEntry>(_entityEntry, this);
        break;
    case Qsm::TopologyGate:
        setWindowTitle(tr("Create an entity: Topology Gate"));
        _entry = entryMakerNew<Qsm::TopologyGateEntry, QsmClient::TopologyGateEntry>(_entityEntry, this);
        break;
    case Qsm::WifiAP:
        setWindowTitle(tr("Create an entity: Wifi access point"));
        _entry = entryMakerNew<Qsm::WifiAPEntry, QsmClient::WifiAPEntry>(_entityEntry, this);
        break;
    default:
        return;
    }
    _entry->initDefault();
    setFixedWidth(600);
    setFixedHeight(400);
    _pageHolder = new PageHolder(_entry, _nextButton, _previousButton, this);
    connect(_pageHolder, &PageHolder::accepted, this, &QDialog::accept);
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, _pageHolder);
}

} // namespace Qsv
