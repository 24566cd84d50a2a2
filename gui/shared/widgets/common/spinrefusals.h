#pragma once
// Refusals of the user's own input said in words under a form: a line that says why OK was
// refused, and what a number field cannot take. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QList>
#include <QStringList>

#include <functional>

class QAbstractSpinBox;
class QLabel;
class QWidget;

namespace Qsv {

// Watches `spin` (the watcher is its child): a key its validator would drop (the third
// digit of 150 in a field of at most 100, a minus sign in one from 0, a third decimal),
// and a value it would put back at the end of the editing, are said on the label `line`
// gives, with the field's range ("150 was refused: the value must be between 0 and 100
// %."); an editing that ends with nothing refused hides it.
CORVANELGUI_EXPORT void watchSpinRefusals(QAbstractSpinBox* spin, std::function<QLabel*()> line);
// The same for the number fields `spins` of `form`, on a refusal label (makeRefusalLabel)
// placed in the form's own layout, above its button box when that is in it; returns it.
CORVANELGUI_EXPORT QLabel* watchSpinRefusals(QWidget* form, const QList<QAbstractSpinBox*>& spins);

// The line under a form that says, in words, why OK was refused: a child of `parent`
// named "labelRefusal", plain text, hidden until showRefusal() gives it sentences.
CORVANELGUI_EXPORT QLabel* makeRefusalLabel(QWidget* parent);
// Shows `sentences` (one a line) in a refusal label, or hides it when there are none.
CORVANELGUI_EXPORT void showRefusal(QLabel* label, const QStringList& sentences);

} // namespace Qsv
