/*
 * Keeps two file-local tables, one from an entry's Slice type id to its grouped page classes, one
 * from a page's class name to its display name. A lookup turns the item into a type id and returns
 * that kind's groups; the page list then asks for the name of a page class it shows. The setters
 * write to the same hashes, so a change is seen by the next lookup, while lists handed out earlier
 * stay as they were. The tables are independent: a new page class needs a row in both, or its
 * button has no text. Neither has a lock, so writers belong on the readers' thread.
 */
#include "gui/shared/widgets/entryproperties/propertypagefactory.h"

#include "gui/shared/widgets/entryproperties/bootpage.h"
#include "gui/shared/widgets/entryproperties/detailspage.h"
#include "gui/shared/widgets/entryproperties/diskpage.h"
#include "gui/shared/widgets/entryproperties/domainisopage.h"
#include "gui/shared/widgets/entryproperties/generalpage.h"
#include "gui/shared/widgets/entryproperties/hybridnetcardpage.h"
#include "gui/shared/widgets/entryproperties/inputpage.h"
#include "gui/shared/widgets/entryproperties/keyboardpage.h"
#include "gui/shared/widgets/entryproperties/motherboardpage.h"
#include "gui/shared/widgets/entryproperties/networkpage.h"
#include "gui/shared/widgets/entryproperties/quellinpage.h"
#include "gui/shared/widgets/entryproperties/switchpage.h"
#include "gui/shared/widgets/entryproperties/timepage.h"
#include "gui/shared/widgets/entryproperties/topologygatepage.h"
#include "gui/shared/widgets/entryproperties/topologypage.h"
#include "gui/shared/widgets/entryproperties/usbpage.h"
#include "gui/shared/widgets/entryproperties/videopage.h"
#include "gui/shared/widgets/entryproperties/vlanpage.h"
#include "gui/shared/widgets/entryproperties/wifiappage.h"
#include "gui/shared/widgets/entryproperties/wirepage.h"
#include "libqsmclient/entry/entry.h"

#include "common/slice/entries/diodeentry.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/folder.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"

#include <QHash>

namespace Qsv {

namespace {

// Passes the length along, so the conversion does not stop at a terminating zero. Table keys and
// lookup keys both go through here, which is what makes them compare equal.
QString typeId(const std::string& id) { return QString::fromUtf8(id.c_str(), int(id.size())); }

// Built during the library's static initialisation, before any translator exists, so
// the titles and names stay as written. Every kind opens on the general page; a page
// class joins its kind's group in the place the list below gives it.
QHash<QString, PageGroups> pagesHash = {
    {typeId(Qsm::DomainEntry::ice_staticId()),
     {{QObject::tr("System"),
       {GeneralPage::staticMetaObject, QuellinPage::staticMetaObject, MotherBoardPage::staticMetaObject,
        TimePage::staticMetaObject, BootPage::staticMetaObject}},
      {QObject::tr("I/O Devices"),
       {DomainIsoPage::staticMetaObject, NetworkPage::staticMetaObject, KeyboardPage::staticMetaObject,
        UsbPage::staticMetaObject, VideoPage::staticMetaObject, DiskPage::staticMetaObject,
        InputPage::staticMetaObject}},
      {QObject::tr("Other"), {DetailsPage::staticMetaObject}}}},
    {typeId(Qsm::TopologyGateEntry::ice_staticId()),
     {{QObject::tr("System"), {GeneralPage::staticMetaObject, TopologyGatePage::staticMetaObject}},
      {QObject::tr("Other"), {DetailsPage::staticMetaObject}}}},
    {typeId(Qsm::HybridNetcardEntry::ice_staticId()),
     {{QObject::tr("System"), {GeneralPage::staticMetaObject, HybridNetcardPage::staticMetaObject}},
      {QObject::tr("Other"), {DetailsPage::staticMetaObject}}}},
    {typeId(Qsm::WifiAPEntry::ice_staticId()),
     {{QObject::tr("System"), {GeneralPage::staticMetaObject, WifiAPPage::staticMetaObject}},
      {QObject::tr("Other"), {DetailsPage::staticMetaObject}}}},
    {typeId(Qsm::DiodeEntry::ice_staticId()),
     {{QObject::tr("System"), {GeneralPage::staticMetaObject}},
      {QObject::tr("Other"), {DetailsPage::staticMetaObject}}}},
    {typeId(Qsm::Folder::ice_staticId()), {{QObject::tr("System"), {GeneralPage::staticMetaObject}}}},
    {typeId(Qsm::TopologyEntry::ice_staticId()),
     {{QObject::tr("System"), {GeneralPage::staticMetaObject, TopologyPage::staticMetaObject}},
      {QObject::tr("Other"), {DetailsPage::staticMetaObject}}}},
    {typeId(Qsm::WireEntry::ice_staticId()),
     {{QObject::tr("System"), {GeneralPage::staticMetaObject, WirePage::staticMetaObject}},
      {QObject::tr("Other"), {DetailsPage::staticMetaObject}}}},
    {typeId(Qsm::SwitchEntry::ice_staticId()),
     {{QObject::tr("System"), {GeneralPage::staticMetaObject, SwitchPage::staticMetaObject, VlanPage::staticMetaObject}},
      {QObject::tr("Other"), {DetailsPage::staticMetaObject}}}},
};

// Keyed by class name because the groups hold copies of the meta objects, whose addresses differ
// from the originals, while className() gives the same text for a copy. Display names need not be
// unique: the wire, switch and topology gate pages all read "Network", so a name cannot be used to
// find its page class again.
QHash<QString, QString> metaToPageNameHash = {
    {QString::fromLatin1(GeneralPage::staticMetaObject.className()), QObject::tr("General")},
    {QString::fromLatin1(QuellinPage::staticMetaObject.className()), QObject::tr("Quellin")},
    {QString::fromLatin1(MotherBoardPage::staticMetaObject.className()), QObject::tr("Motherboard")},
    {QString::fromLatin1(TimePage::staticMetaObject.className()), QObject::tr("Date/Time")},
    {QString::fromLatin1(BootPage::staticMetaObject.className()), QObject::tr("Boot")},
    {QString::fromLatin1(DomainIsoPage::staticMetaObject.className()), QObject::tr("CD ROMs")},
    {QString::fromLatin1(NetworkPage::staticMetaObject.className()), QObject::tr("Network")},
    {QString::fromLatin1(KeyboardPage::staticMetaObject.className()), QObject::tr("Keyboard")},
    {QString::fromLatin1(UsbPage::staticMetaObject.className()), QObject::tr("USB")},
    {QString::fromLatin1(VideoPage::staticMetaObject.className()), QObject::tr("Video")},
    {QString::fromLatin1(DiskPage::staticMetaObject.className()), QObject::tr("Disks")},
    {QString::fromLatin1(InputPage::staticMetaObject.className()), QObject::tr("Input")},
    {QString::fromLatin1(TopologyGatePage::staticMetaObject.className()), QObject::tr("Network")},
    {QString::fromLatin1(HybridNetcardPage::staticMetaObject.className()), QObject::tr("Network")},
    {QString::fromLatin1(WifiAPPage::staticMetaObject.className()), QObject::tr("Network")},
    {QString::fromLatin1(TopologyPage::staticMetaObject.className()), QObject::tr("Options")},
    {QString::fromLatin1(WirePage::staticMetaObject.className()), QObject::tr("Network")},
    {QString::fromLatin1(SwitchPage::staticMetaObject.className()), QObject::tr("Network")},
    {QString::fromLatin1(VlanPage::staticMetaObject.className()), QObject::tr("VLAN")},
    {QString::fromLatin1(DetailsPage::staticMetaObject.className()), QObject::tr("Details")},
};

} // namespace

// Never returns null or fails: an unlisted kind gives an empty list, which callers must test
// before they take the first group. The result is a value of its own, so it may be kept while the
// table changes.
PageGroups PropertyPageFactory::getPropertiesPages(QsmClient::CatalogItem* item)
{
    // qobject_cast gives null both for a null item and for an item of another class, so the two
    // cases need no separate test.
    const auto* entry = qobject_cast<QsmClient::Entry*>(item);
    // An entry that carries no Slice object ends up with the folder pages too, just like an item
    // that is no entry.
    const auto slice = entry ? entry->entry() : nullptr;
    // ice_id() is virtual and names the object's actual type, not the declared one. The match is
    // exact, with no step up to a base type: a type derived from SwitchEntry needs its own row, or
    // it gets no pages. A switch entry itself finds "System" with three pages, then "Other" with
    // one.
    const QString key = slice ? typeId(slice->ice_id()) : typeId(Qsm::Folder::ice_staticId());
    return pagesHash.value(key);
}

// An empty result can come only from the caller's fallback, as setPageName stores no empty name
// and the table starts with none.
QString PropertyPageFactory::getPageName(const QMetaObject& pageClass, const QString& fallback)
{
    // constFind leaves the hash untouched on a miss; operator[] on this non-const hash would
    // insert an empty name, and the fallback would no longer be used for that class.
    const auto found = metaToPageNameHash.constFind(QString::fromLatin1(pageClass.className()));
    return found == metaToPageNameHash.constEnd() ? fallback : *found;
}

// Replaces the whole list of the kind and merges nothing, so pass the groups to be kept as well.
// Inside this method typeId is the parameter and hides the helper function of that name; the
// string must have the form ice_id() returns, such as "::Qsm::Folder".
void PropertyPageFactory::setPropertiesPages(const QString& typeId, const PageGroups& groups)
{
    // Removing and storing an empty list look the same to getPropertiesPages. A group without
    // pages is not filtered here: it is stored and reaches the dialog.
    if (groups.isEmpty())
        pagesHash.remove(typeId);
    else
        pagesHash.insert(typeId, groups);
}

void PropertyPageFactory::setPageName(const QMetaObject& pageClass, const QString& name)
{
    // Must be built exactly as in getPageName and in the initial table, namespace included, or the
    // name is stored under a key that is never looked up.
    const QString key = QString::fromLatin1(pageClass.className());
    if (name.isEmpty())
        metaToPageNameHash.remove(key);
    else
        metaToPageNameHash.insert(key, name);
}

} // namespace Qsv
