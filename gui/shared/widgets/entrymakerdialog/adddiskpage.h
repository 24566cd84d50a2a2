#pragma once
// The "Disks" step of a new domain: one tab per disk, each either created empty on the
// platform at a chosen size or uploaded from an image file the user picks. Moving forward
// checks the disks (an upload needs a file, names are unique and plain) and stores them in
// the domain entry; the page never calls the master and never moves a file.

#include "gui/shared/widgets/entryproperties/subpagecontainer.h"

#include <memory>

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace Qsv {

class CORVANELGUI_EXPORT AddDiskPage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/disk--32.svgh")

public:
    Q_INVOKABLE AddDiskPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                            bool isDefined, bool creating, QWidget* parent = nullptr);
    ~AddDiskPage() override;

    SubPageContainer* container() const { return _container; }
    QLabel* uploadMessage() const { return _uploadMessage; }
    QLabel* duplicateMessage() const { return _duplicateMessage; }

private:
    void _check();

    SubPageContainer* _container = nullptr;
    QLabel* _uploadMessage;
    QLabel* _duplicateMessage;
};

// One disk of a new domain. `size` is in gigabytes: chosen for a disk to create, the
// image's byte count rounded to GiB for an upload.
class CORVANELGUI_EXPORT AddDiskSubPage : public SubPage
{
    Q_OBJECT

public:
    using value_type = Qsm::Disk;

    AddDiskSubPage(const value_type& disk, QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties,
                   FieldFlags flags, bool isDefined, bool creating, QWidget* parent = nullptr);
    ~AddDiskSubPage() override;

    QString title(int index) const override;
    static QString emptyTitle();
    static QString emptyMessage();
    static value_type defaultValue(int index);
    value_type value() const;

    // The image file to upload, as the file dialog returned it; an empty path (a cancelled
    // dialog) keeps the image chosen before.
    void chooseImage(const QString& path);
    // The guest's device name the step gave a disk to create; an upload keeps its file.
    void nameDevice(const QString& name);
    // GiB in `bytes`, rounded to the nearest, halves up.
    static qint64 gibibytes(qint64 bytes);

    QRadioButton* createButton() const { return _createButton; }
    QRadioButton* uploadButton() const { return _uploadButton; }
    QLineEdit* sourceEdit() const { return _sourceEdit; }
    QLabel* sourceLabel() const { return _sourceLabel; }
    QComboBox* busBox() const { return _busBox; }
    QSlider* sizeSlider() const { return _sizeSlider; }
    QLineEdit* pathEdit() const { return _pathEdit; }
    QPushButton* browseButton() const { return _browseButton; }

private:
    void _setUploading(bool uploading);
    void _checkSource();

    std::unique_ptr<Qsm::Disk> _disk;
    QLabel* _sourceLabel = nullptr;
    QLineEdit* _sourceEdit = nullptr;
    QComboBox* _busBox = nullptr;
    QLabel* _sizeLabel = nullptr;
    QSlider* _sizeSlider = nullptr;
    QSpinBox* _sizeSpin = nullptr;
    QRadioButton* _createButton = nullptr;
    QRadioButton* _uploadButton = nullptr;
    QLineEdit* _pathEdit = nullptr;
    QPushButton* _browseButton = nullptr;
};

} // namespace Qsv
