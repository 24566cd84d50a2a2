#include "gui/shared/widgets/entryproperties/generalpage.h"

#include "common/helpers/pathUtils.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entry/entry.h"
#include "libqsmclient/session/session.h"

#include <QMap>

namespace Qsv {

namespace {

// Fills a choice row: the texts (an empty one shown as the translated empty text; the
// last such index is returned), after a blank item under OptionalChoice or FreeChoice.
int fillChoices(QComboBox* box, QStringList texts, const QStringList& data, FieldFlags flags)
{
    int emptyIndex = -1;
    for (int i = 0; i < texts.size(); ++i) {
        if (texts.at(i).isEmpty()) {
            texts[i] = QCoreApplication::translate("Qsv::Page", "");
            emptyIndex = i;
        }
    }
    if (flags & (OptionalChoice | FreeChoice)) {
        box->addItem(QString());
        if (emptyIndex >= 0)
            ++emptyIndex;
    }
    for (int i = 0; i < texts.size(); ++i)
        box->addItem(texts.at(i), data.value(i));
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setProperty("class", QStringLiteral("input"));
    return emptyIndex;
}

void makeFreeChoice(Page* page, QComboBox* box, const QStringList& texts)
{
    box->setEditable(true);
    if (!texts.isEmpty())
        box->setItemText(0, texts.last());
    QObject::connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), page, [box](int index) {
        if (index == 0)
            box->setItemText(0, QString());
    });
}

} // namespace

GeneralPage::GeneralPage(QsmClient::CatalogItem* p_entry, Qsm::EntryPropertiesPtr p_properties, FieldFlags p_flags,
                         bool p_isDefined, bool p_creating, QWidget* p_parent)
    : Page(p_entry, std::move(p_properties), p_flags, p_isDefined, p_creating, p_parent)
{
    QsmClient::CatalogItem* item = p_entry;
    if (!item)
        return;
    QLineEdit* shortName = std::get<1>(addTextField(
        tr("Short name: "), [item] { return item->getShortName(); },
        [item](const QString& text) { return item->validateShortName(text); }, EditableWhenDefined));
    shortName->setFocus(Qt::OtherFocusReason);
    addTextField(
        tr("Long name: "), [item] { return item->getLongName(); },
        [item](const QString& text) { return item->validateLongName(text); }, EditableWhenDefined);
    addTextAreaField(
        tr("Description: "), [item] { return item->getDescription(); },
        [item](const QString& text) { return item->validateDescription(text); }, EditableWhenDefined);
    // A blank between two commas is no tag either.
    addTextField(
        tr("Tags: "), [item] { return item->getTagList(); },
        [item](const QString& text) {
            QStringList tags;
            for (const QString& tag : text.split(QLatin1Char(',')))
                if (!tag.trimmed().isEmpty())
                    tags << tag.trimmed();
            return item->validateTagList(tags.join(QStringLiteral(", ")));
        },
        EditableWhenDefined);

    auto* entry = qobject_cast<QsmClient::Entry*>(item);
    QsmClient::Session* session = QsmClient::Session::instance();
    if (!entry || !session)
        return;

    // The storages by name, each keeping its key: the key is what a path and the master use.
    const QMap<QString, QString> storages = session->entityCatalogStorageMap();
    FieldFlags catalogFlags = CreationOnly;
    auto [catalogLabel, catalogs, catalogRow] = addLabeledField<QComboBox>(tr("Destination Catalog: "), catalogFlags,
                                                                           nullptr);
    Q_UNUSED(catalogRow)
    const QStringList names = storages.values();
    const int catalogEmpty = fillChoices(catalogs, names, storages.keys(), catalogFlags);
    const QString key = storageKeyOf(entry->getPath(), storages);
    catalogs->setCurrentIndex(key.isEmpty() ? -1 : catalogs->findData(key));
    if (entry->getPath().isEmpty() && catalogs->currentIndex() < 0)
        catalogs->setCurrentIndex(0);
    if (catalogFlags & FreeChoice)
        makeFreeChoice(this, catalogs, names);
    connect(
        this, &Page::validated, catalogs,
        [this, box = catalogs, catalogEmpty, entry, label = catalogLabel] {
            if (!_creating)
                return;
            const bool empty = box->currentIndex() == catalogEmpty;
            // The key of the chosen storage (a typed free text goes as typed).
            QString text = empty ? QString() : box->currentData().toString();
            if (!empty && text.isEmpty())
                text = box->currentText();
            _fold(entry->validatePath(text), label);
        },
        Qt::DirectConnection);

    QsmClient::EntityEntryCatalog* catalog = session->entityEntryCatalog();
    if (!catalog)
        return;
    const QHash<qlonglong, QString> folders = catalog->getFolderTree();
    if (!p_creating)
        return;
    QStringList paths = folders.values();
    paths.sort(Qt::CaseSensitive);
    FieldFlags folderFlags;
    auto [folderLabel, folderBox, folderRow] = addLabeledField<QComboBox>(tr("Destination Folder: "), folderFlags,
                                                                          nullptr);
    Q_UNUSED(folderRow)
    const int folderEmpty = fillChoices(folderBox, paths, {}, folderFlags);
    const QString parentPath = folders.value(item->getParentID());
    folderBox->setCurrentIndex(folderBox->findText(parentPath, Qt::MatchExactly | Qt::MatchCaseSensitive));
    if (parentPath.isEmpty() && folderBox->currentIndex() < 0)
        folderBox->setCurrentIndex(0);
    if (folderFlags & FreeChoice)
        makeFreeChoice(this, folderBox, paths);
    connect(
        this, &Page::validated, folderBox,
        [this, box = folderBox, folderEmpty, item, folders, label = folderLabel] {
            const QString text = box->currentIndex() == folderEmpty ? QString() : box->currentText();
            qlonglong id = 0;
            for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
                if (it.value() == text) {
                    id = it.key();
                    break;
                }
            }
            _fold(item->validateParentID(id), label);
        },
        Qt::DirectConnection);
}

GeneralPage::~GeneralPage() = default;

} // namespace Qsv
