/*
 * Drives a dialog that picks a graphic key and a size for one entity entry. A GraphicModel lists
 * the keys, a case-insensitive filter proxy sits between it and the view, so a view index must be
 * mapped to the source before it is read. Apply and Reset write into the dialog's own entry and
 * send out a duplicate, so receivers do not share the object being edited. Uploads run from the
 * browse button through the uploadImageFiles signal to validation and then the resource manager,
 * whose end signals are matched against the keys this dialog asked for. The on_ slots rely on the
 * name-based connection made by setupUi(), while the spin box slots are connected by hand because
 * they must be cut off from each other for a moment.
 */
#include "gui/shared/widgets/entitycatalogwidget/graphicselectordialog.h"

#include "ui_graphicselectordialog.h"

#include "gui/shared/core/librsvgrenderer/librsvgrenderer.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/common/qsvdialoghandler.h"
#include "gui/shared/widgets/common/spinrefusals.h"
#include "gui/shared/widgets/entitycatalogwidget/graphicmodel.h"

#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/platform/resourcemanager.h"
#include "libqsmclient/rights/lockableobjectmanager.h"
#include "libqsmclient/session/session.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QXmlStreamReader>

namespace Qsv {

namespace {

// Looked up again on each call and not stored, so callers test for null each time: without a
// session there is no manager.
QsmClient::ResourceManager* graphicSelectorResources()
{
    QsmClient::Session* session = QsmClient::Session::instance();
    return session ? session->resourceManager() : nullptr;
}

// Without a manager this gives 0 by 0, not Qt's default invalid size of -1 by -1, so callers
// handle it like a graphic whose size can't be read.
QSize graphicSelectorOriginalSize(const QString& key)
{
    QsmClient::ResourceManager* resources = graphicSelectorResources();
    return resources ? resources->originalSize(key) : QSize(0, 0);
}

// A length of the SVG's root ("120", "120px", "2.5in"...) in pixels at 96 dpi; -1 when
// absent or a percentage.
double graphicSelectorSvgLength(const QStringRef& text)
{
    // Compiled once and kept. The exponent needs digits after its "e", so "1e3" is 1000 while
    // "12em" is the number 12 with the unit "em". A sign in front or an upper-case unit does not
    // match and ends as -1.
    static const QRegularExpression number(
        QStringLiteral("^\\s*([0-9]*\\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\\s*([a-z%]*)\\s*$"));
    const QRegularExpressionMatch match = number.match(text.toString());
    if (text.isEmpty() || !match.hasMatch()) {
        return -1;
    }
    const double value = match.captured(1).toDouble();
    const QString unit = match.captured(2);
    if (unit.isEmpty() || unit == QLatin1String("px")) {
        return value;
    }
    // The absolute units follow from 96 pixels to the inch: "2.5in" gives 240, and "2.54cm",
    // "25.4mm", "72pt" and "6pc" each give 96.
    if (unit == QLatin1String("in")) {
        return value * 96;
    }
    if (unit == QLatin1String("cm")) {
        return value * 96 / 2.54;
    }
    if (unit == QLatin1String("mm")) {
        return value * 96 / 25.4;
    }
    if (unit == QLatin1String("pt")) {
        return value * 96 / 72;
    }
    if (unit == QLatin1String("pc")) {
        return value * 16;
    }
    // Units that depend on a context, such as "%" or "em", end here, which lets the caller fall
    // back to the viewBox.
    return -1;
}

// The size the SVG's root element declares (width and height, else its viewBox), read
// without rendering; invalid when the root is not <svg> or declares nothing usable.
QSizeF graphicSelectorSvgDeclaredSize(const QString& filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QXmlStreamReader xml(&file);
    // A parse error also makes atEnd() true, so a broken file leaves the loop and yields an
    // invalid size.
    while (!xml.atEnd()) {
        // Skips the XML declaration, comments and the document type. The first start element is
        // the root, and the loop returns at it whatever it is, so the rest of the file is not
        // parsed.
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        // name() is the local name without its prefix, so a root written as <svg:svg> is accepted
        // too.
        if (xml.name() != QLatin1String("svg")) {
            return {};
        }
        const QXmlStreamAttributes attributes = xml.attributes();
        double width = graphicSelectorSvgLength(attributes.value(QLatin1String("width")));
        double height = graphicSelectorSvgLength(attributes.value(QLatin1String("height")));
        // The four numbers may be parted by spaces, commas or both: "0 0 48 24" and "0,0,48,24"
        // both give a width of 48 and a height of 24.
        const QStringList box = attributes.value(QLatin1String("viewBox"))
                                    .toString()
                                    .split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
        if (box.size() == 4) {
            // Each side falls back on its own: width="96" without a height and with the viewBox "0
            // 0 48 24" gives 96 by 24. A declared 0 is not negative, so it is kept and makes the
            // result invalid below.
            if (width < 0) {
                width = box.at(2).toDouble();
            }
            if (height < 0) {
                height = box.at(3).toDouble();
            }
        }
        return width > 0 && height > 0 ? QSizeF(width, height) : QSizeF();
    }
    return {};
}

} // namespace

// The order matters in the second half: the current graphic and its size are put into the widgets
// before the slots are connected, so the stored width and height do not recompute each other while
// they are being loaded.
GraphicSelectorDialog::GraphicSelectorDialog(QsmClient::EntityEntry* entry, QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui_GraphicSelectorDialog)
    , _entry(entry)
{
    // A copy keeps its original's parent: the entity it came from, which may go while the
    // dialog is open. The dialog is its only owner.
    if (_entry) {
        _entry->setParent(nullptr);
    }
    QsmClient::Session* session = QsmClient::Session::instance();
    _lockHelper = std::make_unique<QsmClient::LockableObjectsRaiiHelper>(session ? session->lockableObjectManager()
                                                                                 : nullptr);
    _ui->setupUi(this);
    watchSpinRefusals(this, {_ui->widthSpinBox, _ui->heightSpinBox});

    const QString key = _entry->customGraphic();
    _ui->currentGraphicLabel->setText(tr("Current graphic: %1").arg(key.isEmpty() ? tr("Default") : key));
    // Keys can be file names, and a label left to detect the format would show one that looks like
    // markup as rich text.
    _ui->currentGraphicLabel->setTextFormat(Qt::PlainText);
    _ui->nameLabel->setTextFormat(Qt::PlainText);
    // A stored size of 0 stands for no size yet. Filling in 128 also keeps the ratio below from
    // dividing by 0.
    if (_entry->customGraphicWidth() == 0) {
        _entry->setCustomGraphicWidth(128);
    }
    if (_entry->customGraphicHeight() == 0) {
        _entry->setCustomGraphicHeight(128);
    }
    const double entryRatio = double(_entry->customGraphicWidth()) / double(_entry->customGraphicHeight());
    double referenceRatio = 1;
    if (!key.isEmpty()) {
        const QSize original = graphicSelectorOriginalSize(key);
        // -1 can't equal the ratio of two positive sides, so the box starts unchecked when the
        // original's height is 0. Without a key the reference stays 1, which matches the 128 by
        // 128 default.
        referenceRatio = original.height() == 0 ? -1 : double(original.width()) / double(original.height());
    }
    // Exact comparison works for sizes that are true multiples: 200 by 100 and 64 by 32 both
    // divide to exactly 2. A side that was rounded, such as 100 by 66 for a 3 to 2 original,
    // leaves the box unchecked.
    _ui->keepRatioCheckBox->setChecked(entryRatio == referenceRatio);
    _ui->currentSizeLabel->setText(
        tr("Current size: %1 by %2 px").arg(_entry->customGraphicWidth()).arg(_entry->customGraphicHeight()));

    _lockHelper->setLockOnRightList({{_ui->browsePushButton, QStringLiteral("customresources.manage")},
                                     {_ui->deletePushButton, QStringLiteral("customresources.manage")}});
    _ui->browsePushButton->setIcon(Resources::getIcon(ICON_OPEN));
    _ui->deletePushButton->setIcon(Resources::getIcon(ICON_TRASH));

    _graphicModel = new GraphicModel(this);
    _filterModel = new QSortFilterProxyModel(this);
    // New source rows are filtered as they arrive. No sort is asked of the proxy, so it keeps the
    // order of the source.
    _filterModel->setDynamicSortFilter(true);
    _filterModel->setFilterKeyColumn(0);
    _filterModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    _filterModel->setSourceModel(_graphicModel);
    _ui->listView->setModel(_filterModel);

    if (!key.isEmpty()) {
        // If the key is no longer in the model, the invalid index passes through the proxy and
        // leaves the view without a current row.
        _ui->listView->setCurrentIndex(_filterModel->mapFromSource(_graphicModel->indexFromKey(key)));
        _ui->widthSpinBox->setValue(_entry->customGraphicWidth());
        _ui->heightSpinBox->setValue(_entry->customGraphicHeight());
        // Called by hand, because the selection signal is connected further down and the change
        // just made would go unnoticed.
        _selectionChangedSlot();
    }
    _ui->listView->setFocus(Qt::OtherFocusReason);

    // Must come after setModel(), which gives the view a new selection model; a connection made
    // earlier would stay on the old one.
    connect(_ui->listView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &GraphicSelectorDialog::_selectionChangedSlot);
    // Both handles are kept so that each spin box slot can switch off the other one while it
    // writes the dependent side.
    _heightConnection = connect(_ui->heightSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
                                &GraphicSelectorDialog::heightSpinBox_valueChangedSlot);
    _widthConnection = connect(_ui->widthSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
                               &GraphicSelectorDialog::widthSpinBox_valueChangedSlot);
    // Listens to the proxy and not to the source model, so the row numbers received are already
    // those of the view.
    connect(_filterModel, &QAbstractItemModel::rowsInserted, this, &GraphicSelectorDialog::_graphicsInserted);
    connect(this, &GraphicSelectorDialog::uploadImageFiles, this, &GraphicSelectorDialog::_uploadFiles);
    // Every end of an upload or removal asked here that failed is told, with its cause,
    // also once its transfer had started.
    if (QsmClient::ResourceManager* resources = graphicSelectorResources()) {
        connect(resources, &QsmClient::ResourceManager::resourceUploadFinished, this,
                [this](const QString& key, bool ok, const QString& reason) {
                    // The key is removed first, whether the upload worked or not, so the set does
                    // not keep finished ones. remove() returns false for a key that was not in the
                    // set, which keeps the ends of uploads asked for elsewhere silent.
                    if (_uploads.remove(key) && !ok)
                        openPlainBox(QMessageBox::Critical, tr("Upload failed"),
                                     tr("The graphic %1 was not uploaded.\n%2").arg(key, reason), this);
                });
        connect(resources, &QsmClient::ResourceManager::resourceRemoveFinished, this,
                [this](const QString& key, bool ok, const QString& reason) {
                    if (_removals.remove(key) && !ok)
                        openPlainBox(QMessageBox::Critical, tr("Removal failed"),
                                     tr("The graphic %1 was not removed.\n%2").arg(key, reason), this);
                });
    }

    auto* deleteKey = new QShortcut(QKeySequence(Qt::Key_Delete), this, nullptr, nullptr,
                                    Qt::WidgetWithChildrenShortcut);
    // Goes through the button, so the key does nothing while the button is disabled.
    connect(deleteKey, &QShortcut::activated, this, [this] {
        if (_ui->deletePushButton->isEnabled()) {
            _ui->deletePushButton->click();
        }
    });
}

// Deleting _ui frees the struct of pointers and not the widgets, which the base class destroys
// later. The lock helper is therefore released while the buttons it was given still exist.
GraphicSelectorDialog::~GraphicSelectorDialog()
{
    delete _entry;
    delete _ui;
    _lockHelper.reset();
}

QString GraphicSelectorDialog::_currentKey() const
{
    const QModelIndex current = _ui->listView->currentIndex();
    if (!current.isValid()) {
        return QString();
    }
    // The current index belongs to the proxy; with a filter set, its row number differs from the
    // one in GraphicModel.
    return _filterModel->mapToSource(current).data(Qt::DisplayRole).toString();
}

// Used by both spin box slots, one dividing by it and the other multiplying, so it must stay above
// 0. With an original of 300 by 200 it is 1.5.
double GraphicSelectorDialog::_selectedRatio() const
{
    if (!_ui->listView->selectionModel()->hasSelection()) {
        return 1;
    }
    const QSize original = graphicSelectorOriginalSize(_currentKey());
    // An unreadable graphic reports 0 by 0: follow one to one rather than divide by 0.
    if (original.width() <= 0 || original.height() <= 0) {
        return 1;
    }
    return double(original.width()) / double(original.height());
}

// Brings the delete button and the two labels in line with the selection. The name is cut to 190
// pixels for display; the full key is read again from the model when it is needed.
void GraphicSelectorDialog::_selectionChangedSlot()
{
    const bool selected = _ui->listView->selectionModel()->hasSelection();
    _ui->deletePushButton->setEnabled(selected);
    if (selected) {
        const QString key = _currentKey();
        _ui->nameLabel->setText(_ui->nameLabel->fontMetrics().elidedText(key, Qt::ElideRight, 190));
        const QSize original = graphicSelectorOriginalSize(key);
        _ui->sizeLabel->setText(tr("Original size: %1 by %2 px").arg(original.width()).arg(original.height()));
    } else {
        _ui->nameLabel->setText(QString());
        _ui->sizeLabel->setText(tr("Original size:"));
    }
}

// The size fields can be edited only while the box is checked. Unchecked, Apply takes the
// graphic's original size and ignores them.
void GraphicSelectorDialog::on_checkBox_stateChanged(int state)
{
    _ui->widthSpinBox->setEnabled(state == Qt::Checked);
    _ui->heightSpinBox->setEnabled(state == Qt::Checked);
}

void GraphicSelectorDialog::widthSpinBox_valueChangedSlot(int width)
{
    if (!_ui->keepRatioCheckBox->isChecked()) {
        return;
    }
    // Without this, setting the height would call the height slot, which would overwrite the width
    // being typed. At a ratio of 1.5, a width of 100 gives a height of 66 after truncation, and 66
    // leads back to a width of 99.
    disconnect(_heightConnection);
    _ui->heightSpinBox->setValue(int(width / _selectedRatio()));
    // Reconnecting makes a new handle, which must be stored, or the next disconnect would work on
    // the dead one.
    _heightConnection = connect(_ui->heightSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
                                &GraphicSelectorDialog::heightSpinBox_valueChangedSlot);
}

// The mirror of the width slot. At a ratio of 1.5 a height of 67 gives a width of 100, and a live
// width slot would turn that into a height of 66.
void GraphicSelectorDialog::heightSpinBox_valueChangedSlot(int height)
{
    if (!_ui->keepRatioCheckBox->isChecked()) {
        return;
    }
    disconnect(_widthConnection);
    _ui->widthSpinBox->setValue(int(height * _selectedRatio()));
    _widthConnection = connect(_ui->widthSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
                               &GraphicSelectorDialog::widthSpinBox_valueChangedSlot);
}

// Hands out a duplicate made without a parent, so the dialog can go on editing its own entry after
// the receiver has taken the copy. Nothing is sent if the duplicate is not an entity entry.
void GraphicSelectorDialog::_emitCopy()
{
    auto* copy = qobject_cast<QsmClient::EntityEntry*>(_entry->duplicateCatalogItem(nullptr));
    if (copy) {
        Q_EMIT entryUpdated(copy);
    }
}

// Apply leaves the dialog open for further changes, while Reset goes back to the default graphic
// at 128 by 128 and closes it. Buttons with other roles are ignored here.
void GraphicSelectorDialog::on_buttonBox_clicked(QAbstractButton* button)
{
    const QString key = _currentKey();
    const QSize original = graphicSelectorOriginalSize(key);
    switch (_ui->buttonBox->buttonRole(button)) {
    case QDialogButtonBox::ApplyRole: {
        const QSize target = _ui->checkBox->isChecked() ? QSize(_ui->widthSpinBox->value(), _ui->heightSpinBox->value())
                                                        : original;
        // Nothing differs from the entry, so no copy is sent. Pressing Apply twice thus emits
        // entryUpdated once.
        if (_entry->customGraphic() == key && _entry->customGraphicWidth() == target.width()
            && _entry->customGraphicHeight() == target.height()) {
            return;
        }
        _entry->setCustomGraphic(key);
        _entry->setCustomGraphicHeight(target.height());
        _entry->setCustomGraphicWidth(target.width());
        _emitCopy();
        _refreshLabels();
        break;
    }
    case QDialogButtonBox::ResetRole: {
        _entry->setCustomGraphic(QString());
        _entry->setCustomGraphicHeight(128);
        _entry->setCustomGraphicWidth(128);
        _emitCopy();
        // accept() runs whatever is connected to the dialog's signals, which may delete it. The
        // labels and the entry are touched again only if it is still there.
        QPointer<GraphicSelectorDialog> self(this);
        accept();
        if (self) {
            _refreshLabels();
        }
        break;
    }
    default:
        break;
    }
}

// Reads the entry and not the selection, so the labels show what was last applied, even when
// another row is selected.
void GraphicSelectorDialog::_refreshLabels()
{
    const QString key = _entry->customGraphic();
    const QString shown = key.isEmpty() ? QStringLiteral("Default")
                                        : _ui->currentGraphicLabel->fontMetrics().elidedText(key, Qt::ElideRight, 128);
    _ui->currentGraphicLabel->setText(tr("Current graphic: %1").arg(shown));
    _ui->currentSizeLabel->setText(
        tr("Current size: %1 by %2 px").arg(_entry->customGraphicWidth()).arg(_entry->customGraphicHeight()));
}

void GraphicSelectorDialog::on_deletePushButton_clicked()
{
    const QString key = _currentKey();
    QsmClient::ResourceManager* resources = graphicSelectorResources();
    if (!resources) {
        return;
    }
    // Recorded before the request, so that an end signalled during the call already finds its key.
    // The row itself goes when the model hears that the resource was deleted.
    _removals.insert(key);
    resources->deleteResource(key, {});
}

void GraphicSelectorDialog::on_filterLineEdit_textChanged(QString currentText)
{
    // The text is matched literally anywhere in the key, so the dot in "a.png" stands for a dot
    // and not for any character.
    _filterModel->setFilterFixedString(currentText);
}

// Selects a freshly uploaded graphic once its row reaches the view. Rows that come back when the
// filter is loosened arrive here too, so a new graphic hidden by the filter is selected when it
// first shows.
void GraphicSelectorDialog::_graphicsInserted(QModelIndex, int first, int last)
{
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = _filterModel->index(row, 0);
        if (!_pendingKey.isEmpty() && _filterModel->mapToSource(index).data(Qt::DisplayRole).toString() == _pendingKey) {
            _ui->listView->setCurrentIndex(index);
            // Cleared once used, so later insertions do not move the user's selection.
            _pendingKey.clear();
        }
    }
}

void GraphicSelectorDialog::on_browsePushButton_clicked()
{
    const QStringList files = QFileDialog::getOpenFileNames(this, tr("Open File"), QString(),
                                                            QStringLiteral("Images (*.svg *.png *.jpg *.jpeg)"));
    if (!files.isEmpty()) {
        Q_EMIT uploadImageFiles(files);
    }
}

// Runs from cheap to costly: file size, then the dimensions declared in the file, then a real
// decode or render check. errorMsg is set on each path that returns false.
bool GraphicSelectorDialog::_fileIsValid(QString filePath, QString& errorMsg)
{
    if (filePath.isEmpty()) {
        errorMsg = tr("Empty filepath.");
        return false;
    }
    const QFileInfo info(filePath);
    // Sizes first, from the file and its header: the picture goes to every client.
    if (info.size() > maxGraphicFileBytes) {
        errorMsg = tr("The file is too large: %1 bytes, at most %2.").arg(info.size()).arg(maxGraphicFileBytes);
        return false;
    }
    QString format = info.suffix().toUpper();
    // Both spellings become one, so the format check at the end has a single name to compare for
    // JPEG.
    if (format == QLatin1String("JPEG")) {
        format = QStringLiteral("JPG");
    }
    // Returns true when the picture must be refused and fills in the message. A side of exactly
    // 4096 passes, 4097 does not, and one side over the limit is enough.
    const auto tooLarge = [&](const QSizeF& size) {
        if (size.width() <= maxGraphicSide && size.height() <= maxGraphicSide) {
            return false;
        }
        errorMsg = tr("The picture is too large: %1 by %2 pixels, at most %3 by %3.")
                       .arg(qRound64(size.width()))
                       .arg(qRound64(size.height()))
                       .arg(maxGraphicSide);
        return true;
    };
    if (format == QLatin1String("SVG")) {
        // Read as text, never rendered by Qt: librsvg, which draws it, judges it.
        const QSizeF declared = graphicSelectorSvgDeclaredSize(filePath);
        // isEmpty() is true when either side is 0 or less, which covers the invalid size given for
        // a file without a usable <svg> root.
        if (declared.isEmpty()) {
            errorMsg = tr("Invalid file can't be read as an image.");
            return false;
        }
        if (tooLarge(declared)) {
            return false;
        }
        QString renderError;
        if (!LibrSvgRenderer::isValid(filePath, renderError)) {
            errorMsg = tr("Invalid SVG file, render error:%1").arg(renderError);
            return false;
        }
        return true;
    }
    QFile file(filePath);
    // The reader opens the file itself, since it is handed over closed.
    QImageReader reader(&file, format.toLatin1());
    if (!reader.canRead()) {
        errorMsg = tr("Invalid file can't be read as an image.");
        return false;
    }
    // Asks for the size before the pixels are decoded, so an oversized picture is refused without
    // allocating its memory.
    const QSize declared = reader.size();
    if (declared.isValid() && tooLarge(declared)) {
        return false;
    }
    // A readable header does not prove that the pixel data can be decoded, so the picture is read
    // once in full and then dropped.
    const QImage image = reader.read();
    if (image.isNull()) {
        errorMsg = tr("Invalid data read, error=%1").arg(reader.errorString());
        return false;
    }
    // The reader reports the format name it was given, here the upper-case suffix, which is why
    // the comparison below uses upper case.
    const QString readFormat = QString::fromLatin1(reader.format());
    if (readFormat.isEmpty()) {
        errorMsg = tr("Can't define format, error=%1").arg(reader.errorString());
        return false;
    }
    if (readFormat != QLatin1String("PNG") && readFormat != QLatin1String("JPG")) {
        errorMsg = tr("Invalid file format:'%1'").arg(readFormat);
        return false;
    }
    return true;
}

// Handles the files one after another; a refused file is reported and the loop goes on with the
// next. The failure boxes can outlast the dialog, so it is checked after each of them before a
// member is used again.
void GraphicSelectorDialog::_uploadFiles(QStringList filesList)
{
    QsmClient::ResourceManager* resources = graphicSelectorResources();
    // A child of the dialog. If the dialog goes during a failure box, this box goes with it, so
    // the early returns below must not delete it.
    auto* progress = new QMessageBox(this);
    progress->setStandardButtons(QMessageBox::NoButton);
    progress->setWindowTitle(tr("File Validation Process"));
    progress->setStyleSheet(QStringLiteral("QLabel{color:white}"));
    progress->setTextFormat(Qt::PlainText);
    QPointer<GraphicSelectorDialog> self(this);
    const QStringList files = filesList;
    for (const QString& path : files) {
        progress->setText(tr("Checking if file '%1'\nis a valid image file for Corvanel").arg(path));
        progress->setWindowModality(Qt::ApplicationModal);
        progress->show();
        QString errorMsg;
        const bool valid = _fileIsValid(path, errorMsg);
        progress->hide();
        if (!valid) {
            execFailureBox(QMessageBox::Warning, tr("Invalid Image File"),
                           tr("Can't upload file '%1' : %2").arg(path, errorMsg), this);
            if (!self) {
                return;
            }
            continue;
        }
        if (!resources) {
            continue;
        }
        // The key is the bare file name, so "a/logo.svg" and "b/logo.svg" both ask for "logo.svg"
        // and the second is refused once the first is known to the manager.
        const QString key = QFileInfo(path).fileName();
        if (resources->getResourceKeys().contains(key)) {
            // Uploading would silently keep the old picture under this name.
            execFailureBox(QMessageBox::Warning, tr("Invalid Image File"),
                           tr("A graphic named %1 already exists.").arg(key), this);
            if (!self) {
                return;
            }
            continue;
        }
        // Set before the upload starts, so that an announcement or an end arriving during the call
        // finds them. With several files the last key replaces the earlier ones, and that is the
        // one left to be selected.
        _pendingKey = key;
        _uploads.insert(key);
        const QString uploaded = resources->uploadResource(path, {});
        // A null result means the upload was not taken on, which is told here at once; later ends
        // come through the connection made in the constructor.
        if (uploaded.isNull()) {
            execFailureBox(QMessageBox::Warning, tr("Invalid Image File"),
                           tr("%1 was not uploaded: its format is not recognized.").arg(key), this);
            if (!self) {
                return;
            }
        }
    }
    delete progress;
}

} // namespace Qsv
