#pragma once
// The network settings of a switch: port count, hub mode, spanning tree, implementation
// and mirror port. STP and the mirror port apply to implementation 1 only, and never to
// a hub.

#include "gui/shared/widgets/entryproperties/page.h"

namespace Qsv {

class CORVANELGUI_EXPORT SwitchPage : public Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/earth--32.svgh")

public:
    Q_INVOKABLE SwitchPage(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                           bool isDefined, bool creating, QWidget* parent = nullptr);
    ~SwitchPage() override;

private Q_SLOTS:
    void _implementationChanged(const QString& newImpl);
    void _hubChanged(bool isHub);
    void portsNbChanged(int newPorts);

private:
    void _fillMirrorPortsCb(bool enabled, int count);
    // The type named `name`, or -1 when no type has that name.
    int _typeOf(const QString& name) const;
    bool _managed(const QString& name) const;

    QComboBox* _mirrorPortsCb = nullptr;
    QComboBox* _implementationCb = nullptr;
    QSpinBox* _portsSpinBox = nullptr;
    QCheckBox* _hubCheckBox = nullptr;
    QCheckBox* _stpCheckBox = nullptr;
    QStringList _mirrorPorts;
    // Implementation names by type value, in ascending type order.
    QList<QPair<int, QString>> _implementations;

    friend class SwitchPageTest;
};

} // namespace Qsv
