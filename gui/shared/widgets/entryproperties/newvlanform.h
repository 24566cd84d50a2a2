#pragma once
// The "Add New VLAN" dialog: proposes the first free VLAN id and refuses Ok while the id
// is in use. Collects id, name and description only. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QList>
#include <QString>

class Ui_NewVlanForm;

class QLabel;

namespace Qsv {

class CORVANELGUI_EXPORT NewVlanForm : public QDialog
{
    Q_OBJECT

public:
    NewVlanForm(const QList<int>& usedIds, QWidget* parent);
    ~NewVlanForm() override;

    int getID() const { return _id; }
    QString getName() const { return _name; }
    QString getDescription() const { return _description; }

private Q_SLOTS:
    void on_leName_textChanged(const QString& text);
    void on_leDescription_textChanged(const QString& text);
    void on_sbID_valueChanged(int value);
    void on_buttonBox_accepted();

private:
    Ui_NewVlanForm* _ui;
    QLabel* _refusal = nullptr;
    QList<int> _usedIds;
    int _id = 0;
    QString _name;
    QString _description;

    friend class NewVlanFormTest;
};

} // namespace Qsv
