#pragma once
// The drawing size and background of a topology: in creation mode also its name and
// catalog storage; in layout-properties mode its background image. The dialog never talks
// to the master: the caller presets it, runs it, and applies what it reads back.

#include "corvanelgui/corvanelgui_export.h"

#include <QColor>
#include <QDialog>
#include <QMap>
#include <QString>

class Ui_TopologySizeDialog;

namespace Qsv {

class CORVANELGUI_EXPORT TopologySizeDialog : public QDialog
{
    Q_OBJECT
public:
    struct formatTemplate
    {
        QString name;
        int width;
        int height;
    };
    // Keyed by the width as text, so the list runs 1000 ... 3000, then 500.
    static const QMap<QString, formatTemplate> formatTemplates;

    TopologySizeDialog(bool creationMode, QWidget* parent);
    ~TopologySizeDialog() override;

    int getWidth() const;
    int getHeight() const;
    QColor getColor() const { return _color; }
    void setColor(const QColor& color);
    QString getName() const;
    // The chosen storage's display name; empty without storages.
    QString getCatalog() const;

    // Raises the minimums (never lowers them below what they are).
    void setMinimalSize(int width, int height);
    void setSpinboxSize(int width, int height);

    // Loads and previews an image file; a file that does not decode is refused with a box.
    void setBackgroundImageName(const QString& fileName);
    QString getBackgroundImageName() const { return _backgroundImageName; }
    void setBackgroundImageSet(bool set, const QString& fileName);
    bool isBackgroundImageSet() const { return _backgroundImageSet; }
    void setNewBackgroundImageSet(bool set) { _newBackgroundImageSet = set; }
    bool isNewBackgroundImageSet() const { return _newBackgroundImageSet; }

private Q_SLOTS:
    void on_cbFormat_currentIndexChanged(int index);
    void on_tbColor_clicked();
    void on_tbImage_clicked();
    void on_pbClear_clicked();
    void on_buttonBox_accepted();

private:
    void _setColorPreview(const QString& colorName);
    void _updateCbFormat();
    void _updateOkButton();

    Ui_TopologySizeDialog* ui;
    bool _creationMode;
    // Set once the format list is complete and follows the spin boxes.
    bool _constructed = false;
    QColor _color;
    bool _backgroundImageSet = false;
    bool _newBackgroundImageSet = false;
    QString _backgroundImageName;
};

} // namespace Qsv
