#include "gui/shared/widgets/entrymakerdialog/pagefactory.h"

#include "gui/shared/widgets/entrymakerdialog/adddiskpage.h"
#include "gui/shared/widgets/entryproperties/bootpage.h"
#include "gui/shared/widgets/entryproperties/domainisopage.h"
#include "gui/shared/widgets/entryproperties/generalpage.h"
#include "gui/shared/widgets/entryproperties/hybridnetcardpage.h"
#include "gui/shared/widgets/entryproperties/inputpage.h"
#include "gui/shared/widgets/entryproperties/keyboardpage.h"
#include "gui/shared/widgets/entryproperties/motherboardpage.h"
#include "gui/shared/widgets/entryproperties/networkpage.h"
#include "gui/shared/widgets/entryproperties/propertypagefactory.h"
#include "gui/shared/widgets/entryproperties/quellinpage.h"
#include "gui/shared/widgets/entryproperties/switchpage.h"
#include "gui/shared/widgets/entryproperties/timepage.h"
#include "gui/shared/widgets/entryproperties/topologygatepage.h"
#include "gui/shared/widgets/entryproperties/usbpage.h"
#include "gui/shared/widgets/entryproperties/videopage.h"
#include "gui/shared/widgets/entryproperties/vlanpage.h"
#include "gui/shared/widgets/entryproperties/wifiappage.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/entry.h"

#include "common/slice/entries/diodeentry.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wifiapentry.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaClassInfo>

namespace Qsv {

namespace {

QString pageFactoryTypeId(const std::string& id) { return QString::fromUtf8(id.c_str(), int(id.size())); }

const QHash<QString, QVector<QMetaObject>> _pagesMakerHash = {
    {pageFactoryTypeId(Qsm::DiodeEntry::ice_staticId()), {GeneralPage::staticMetaObject}},
    {pageFactoryTypeId(Qsm::SwitchEntry::ice_staticId()),
     {GeneralPage::staticMetaObject, SwitchPage::staticMetaObject, VlanPage::staticMetaObject}},
    {pageFactoryTypeId(Qsm::WifiAPEntry::ice_staticId()), {GeneralPage::staticMetaObject, WifiAPPage::staticMetaObject}},
    {pageFactoryTypeId(Qsm::HybridNetcardEntry::ice_staticId()),
     {GeneralPage::staticMetaObject, HybridNetcardPage::staticMetaObject}},
    {pageFactoryTypeId(Qsm::TopologyGateEntry::ice_staticId()),
     {GeneralPage::staticMetaObject, TopologyGatePage::staticMetaObject}},
    {pageFactoryTypeId(Qsm::DomainEntry::ice_staticId()),
     {GeneralPage::staticMetaObject, QuellinPage::staticMetaObject, MotherBoardPage::staticMetaObject,
      AddDiskPage::staticMetaObject, NetworkPage::staticMetaObject, DomainIsoPage::staticMetaObject,
      BootPage::staticMetaObject, TimePage::staticMetaObject, KeyboardPage::staticMetaObject, UsbPage::staticMetaObject,
      VideoPage::staticMetaObject, InputPage::staticMetaObject}},
};

// Step names the properties dialog does not give. Built before any translator exists:
// kept as written and translated when read.
const QHash<QString, const char*> _metaToPageNameHash = {
    {QString::fromLatin1(AddDiskPage::staticMetaObject.className()), QT_TRANSLATE_NOOP("QObject", "Disks")},
};

} // namespace

PageFactory::PageFactory(QsmClient::Entry* entry)
{
    const auto slice = entry ? entry->entry() : nullptr;
    if (!slice)
        return;
    const auto found = _pagesMakerHash.constFind(pageFactoryTypeId(slice->ice_id()));
    if (found == _pagesMakerHash.constEnd())
        return;
    auto* domain = qobject_cast<QsmClient::DomainEntry*>(entry);
    const QString domainType = domain ? domain->getType() : QString();
    for (const QMetaObject& page : *found) {
        const int blacklist = page.indexOfClassInfo("domainTypeBlacklist");
        if (domain && blacklist >= 0
            && QString::fromUtf8(page.classInfo(blacklist).value()).split(QLatin1Char(',')).contains(domainType))
            continue;
        _pages.append(page);
    }
}

QVector<QPair<QString, QIcon>> PageFactory::pageList() const
{
    QVector<QPair<QString, QIcon>> list;
    for (const QMetaObject& page : _pages) {
        const int icon = page.indexOfClassInfo("icon");
        const char* fallback = _metaToPageNameHash.value(QString::fromLatin1(page.className()), nullptr);
        const QString name = PropertyPageFactory::getPageName(
            page, fallback ? QCoreApplication::translate("QObject", fallback) : QString());
        list.append(qMakePair(QCoreApplication::translate("QObject", name.toUtf8().constData()),
                              QIcon(icon >= 0 ? QString::fromUtf8(page.classInfo(icon).value()) : QString())));
    }
    return list;
}

std::optional<QMetaObject> PageFactory::changePage(int index) const
{
    if (index < 0 || index >= _pages.size())
        return std::nullopt;
    return _pages.at(index);
}

} // namespace Qsv
