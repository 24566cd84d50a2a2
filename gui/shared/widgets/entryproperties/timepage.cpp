#include "gui/shared/widgets/entryproperties/timepage.h"

#include "gui/shared/widgets/entryproperties/subpagecontainer.h"

#include "libqsmclient/entry/domainentry.h"

#include "common/slice/entries/domainentry.h"

#include <QFrame>
#include <QSpacerItem>

namespace Qsv {

namespace {

// The old rows must not answer a later pass: emptyLayout deletes them later, and the
// rows of another clock type would not overwrite what they commit.
void timePageDisconnectRows(QLayout* layout, QObject* page)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) {
            QObject::disconnect(page, nullptr, widget, nullptr);
            widget->hide();
        } else if (QLayout* child = item->layout()) {
            timePageDisconnectRows(child, page);
        }
    }
}

} // namespace

TimePage::TimePage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags, bool isDefined,
                   bool creating, QWidget* parent)
    : Page(entry, std::move(properties), flags, isDefined, creating, parent)
{
    _subPageLayout = new QVBoxLayout;
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(entry);
    if (!domain) {
        delete _subPageLayout;
        _subPageLayout = nullptr;
        return;
    }
    const Qsm::Clock clock = domain->getClock();
    _clock.type = int(clock.type);
    _clock.basis = int(clock.basis);
    _clock.seconds = clock.seconds;

    addRadioButtons(
        {tr("UTC"), tr("Localtime")}, [this] { return _clock.basis; },
        [this](int id) {
            _clock.basis = id;
            return _commit();
        });
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    _layout->addRow(line);
    QButtonGroup* typeGroup;
    std::tie(typeGroup, std::ignore) = addRadioButtons(
        {tr("Current time"), tr("Offset"), tr("Manual")}, [this] { return _clock.type; },
        [this](int id) {
            _clock.type = id;
            if (id == 0) {
                _clock.seconds = 0;
                return _commit();
            }
            // The rows of the type write the clock after this.
            return QsmClient::Unchanged;
        });
    auto* note = new QLabel(this);
    note->setText(
        tr("<p>A domain stores the time in a virtualized hardware clock. This clock is set when the domain starts so "
           "that it can keep track of time. By default, GNU/Linux treats this time value in UTC time while Windows "
           "treats it as local time.<br />This setting is useful to have Windows domains display the correct time and "
           "date instead of having the UTC to local time offset.<br /></p><p>The safe choice is therefore as "
           "follows:<ul><li>For GNU/Linux systems, use the UTC time</li><li>For Windows systems, use the local time "
           "option</li></ul></p>"));
    connect(typeGroup, &QButtonGroup::idClicked, this, [this](int id) { changeSubPage(Qsm::ClockType(id)); });
    changeSubPage(Qsm::ClockType(_clock.type));
    _layout->addRow(_subPageLayout);
    _layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Preferred, QSizePolicy::MinimumExpanding));
    note->setWordWrap(true);
    _layout->addWidget(note);
}

TimePage::~TimePage() = default;

QsmClient::ValidationResult TimePage::_commit()
{
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(_entry);
    Qsm::Clock clock;
    clock.type = Qsm::ClockType(_clock.type);
    clock.basis = Qsm::ClockBasis(_clock.basis);
    clock.seconds = _clock.seconds;
    return domain->validateClock(clock);
}

void TimePage::changeSubPage(Qsm::ClockType newType)
{
    if (!_subPageLayout)
        return;
    timePageDisconnectRows(_subPageLayout, this);
    emptyLayout(_subPageLayout);
    if (newType == Qsm::ClockType::Offset) {
        // 64 bits throughout: offsets beyond 68 years and days x 86400 stay exact.
        const qint64 magnitude = qAbs(_clock.seconds);
        const qint64 days = magnitude / 86400;
        addSpinBoxField(
            tr("Days"), [days] { return int(days); },
            [this](int value) {
                _clock.seconds = qint64(value) * 86400;
                return QsmClient::Unchanged;
            },
            {}, _subPageLayout);
        addTimeField(
            tr("Hours"), [magnitude, days] { return int(magnitude - days * 86400); },
            [this](int seconds) {
                _clock.seconds += seconds;
                return QsmClient::Unchanged;
            },
            {}, _subPageLayout);
        addBooleanField(
            tr("Negative offset"), [this] { return _clock.seconds < 0; },
            [this](bool negative) {
                if (negative)
                    _clock.seconds = -_clock.seconds;
                return _commit();
            },
            {}, _subPageLayout);
    } else if (newType == Qsm::ClockType::Manual) {
        addDateTimeField(
            tr("Date"), [this] { return _clock.seconds; },
            [this](qint64 seconds) {
                _clock.seconds = seconds;
                return _commit();
            },
            {}, _subPageLayout);
    }
}

} // namespace Qsv
