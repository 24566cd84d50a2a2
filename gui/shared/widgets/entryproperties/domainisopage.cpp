#include "gui/shared/widgets/entryproperties/domainisopage.h"

#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/platform/isomanager.h"
#include "libqsmclient/session/session.h"

#include "common/slice/entries/domainentryproperties.h"
#include "common/slice/services/types.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace Qsv {

namespace {

QsmClient::IsoManager* domainIsoManager()
{
    QsmClient::Session* session = QsmClient::Session::instance();
    return session ? session->isoManager() : nullptr;
}

// Stores the drives; their new targets ("xvd<letter>" by position) replace the old ones
// in the boot order in the same pass, and a removed drive's name leaves it, so the boot
// order never names another drive or none.
QsmClient::ValidationResult domainIsoStore(QsmClient::DomainEntry* domain, const QList<Qsm::Disk>& cdroms)
{
    QSet<QString> oldTargets;
    for (const Qsm::Disk& cdrom : domain->getCdroms())
        oldTargets.insert(cdrom.target);
    const QsmClient::ValidationResult stored = domain->validateCdroms(cdroms);
    if (stored == QsmClient::Invalid)
        return stored;
    const QList<Qsm::Disk> renamed = domain->getCdroms();
    QHash<QString, QString> renames;
    for (int i = 0; i < cdroms.size() && i < renamed.size(); ++i) {
        if (!cdroms.at(i).target.isEmpty())
            renames.insert(cdroms.at(i).target, renamed.at(i).target);
    }
    QStringList bootOrder;
    for (const QString& name : domain->getBootOrder()) {
        if (renames.contains(name))
            bootOrder.append(renames.value(name));
        else if (!oldTargets.contains(name))
            bootOrder.append(name);
    }
    const QsmClient::ValidationResult boot = domain->validateBootOrder(bootOrder);
    if (boot == QsmClient::Invalid)
        return boot;
    return stored == QsmClient::Changed || boot == QsmClient::Changed ? QsmClient::Changed : QsmClient::Unchanged;
}

} // namespace

DomainIsoPage::DomainIsoPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                             bool isDefined, bool creating, QWidget* parent)
    : Page(entry, std::move(properties), flags, isDefined, creating, parent)
{
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(entry);
    if (!domain)
        return;
    const auto descriptor = std::dynamic_pointer_cast<Qsm::DomainEntryProperties>(_properties);
    _container = addSubPagesContainer<DomainIsoSubPage>(
        [domain] { return domain->getCdroms(); },
        [this, domain](const QList<Qsm::Disk>& cdroms) {
            const QsmClient::ValidationResult result = domainIsoStore(domain, cdroms);
            if (result == QsmClient::Invalid)
                return result;
            // The tabs take the new targets, so that the next pass renames from them.
            const QList<Qsm::Disk> stored = domain->getCdroms();
            int drive = 0;
            for (int i = 0; i < _container->count(); ++i) {
                if (auto* tab = qobject_cast<DomainIsoSubPage*>(_container->widget(i)))
                    tab->setTarget(stored.value(drive++).target);
            }
            return result;
        },
        flags, descriptor ? descriptor->cdromMaxCount : 0);
}

DomainIsoPage::~DomainIsoPage() = default;

DomainIsoSubPage::DomainIsoSubPage(const value_type& disk, QsmClient::CatalogItem* entry,
                                   Qsm::EntryPropertiesPtr properties, FieldFlags flags, bool isDefined, bool creating,
                                   QWidget* parent)
    : SubPage(entry, std::move(properties), flags, isDefined, creating, parent)
    , _disk(std::make_unique<Qsm::Disk>(disk))
{
    const auto descriptor = std::dynamic_pointer_cast<Qsm::DomainEntryProperties>(_properties);
    QCheckBox* connected = std::get<1>(addBooleanField(
        tr("Connected: "), [this] { return _disk->connected; }, [this](bool on) { _disk->connected = on; }));

    QsmClient::IsoManager* isos = domainIsoManager();
    QStringList choices = isos ? QStringList(isos->getIsos()) : QStringList();
    std::sort(choices.begin(), choices.end(),
              [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
    choices.prepend(QString());
    QComboBox* source = std::get<1>(addComboBox(
        tr("Source: "), choices, [this] { return _disk->source; },
        [this](const QString& name) { _disk->source = name; }, EditableWhenDefined));

    const QStringList buses = descriptor ? QStringList(descriptor->cdromBuses) : QStringList();
    addComboBox(
        tr("Bus: "), buses, [this] { return _disk->bus; }, [this](const QString& bus) { _disk->bus = bus; });

    connect(
        source, &QComboBox::currentTextChanged, source,
        [connected](const QString& text) { connected->setChecked(!text.isEmpty()); }, Qt::DirectConnection);
    if (isos) {
        connect(isos, &QsmClient::IsoManager::isoFileAdded, this,
                [source](const QString& name) { source->addItem(name); });
        connect(isos, &QsmClient::IsoManager::isoFileRemoved, this, [source](const QString& name) {
            const int index = source->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (index < 0)
                return;
            // The drive of a removed image is left empty, never moved to a neighbour.
            if (index == source->currentIndex())
                source->setCurrentIndex(0);
            source->removeItem(index);
        });
    }
}

DomainIsoSubPage::~DomainIsoSubPage() = default;

QString DomainIsoSubPage::title(int index) const { return tr("CD/DVD %1").arg(index); }
QString DomainIsoSubPage::emptyTitle() { return tr("Empty CD"); }
QString DomainIsoSubPage::emptyMessage() { return tr("There are no CD ROMs"); }

DomainIsoSubPage::value_type DomainIsoSubPage::defaultValue(int)
{
    Qsm::Disk disk;
    disk.type = QStringLiteral("file");
    disk.device = QStringLiteral("cdrom");
    disk.bus = QStringLiteral("ide");
    disk.driverName = QStringLiteral("qemu");
    disk.format = QStringLiteral("raw");
    disk.connected = true;
    disk.size = -1;
    disk.virtualSize = -1;
    return disk;
}

DomainIsoSubPage::value_type DomainIsoSubPage::value() const { return *_disk; }

void DomainIsoSubPage::setTarget(const QString& target) { _disk->target = target; }

} // namespace Qsv
