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

// Watches `spin` (the watcher is its child): a key or a paste its validator would drop (the
// third digit of 150 in a field of at most 100, a minus sign in one from 0, a letter) is not
// taken, the field keeping its text, cursor and selection as they were (15 for 150, never
// selected for the next key to replace); that refusal, naming all that was typed since the
// field last took a key ("150", "abc"), and a value the end of the editing puts back, are
// said on the label `line` gives, with the field's range ("150 was refused: the value must
// be between 0 and 100 %."). The label says the refusal of every field that shares it, each
// until the user edits that field again.
CORVANELGUI_EXPORT void watchSpinRefusals(QAbstractSpinBox* spin, std::function<QLabel*()> line);
// The same for the number fields `spins` of `form`, on a refusal label (makeRefusalLabel)
// placed in the form's own layout, above its button box when that is in it; returns it.
CORVANELGUI_EXPORT QLabel* watchSpinRefusals(QWidget* form, const QList<QAbstractSpinBox*>& spins);

// A refusal label (makeRefusalLabel) placed in `form`'s own layout, above its button box
// when that is in it, else last.
CORVANELGUI_EXPORT QLabel* placeRefusalLabel(QWidget* form);

// The line under a form that says, in words, why OK was refused: a child of `parent`
// named "labelRefusal", plain text, hidden until showRefusal() gives it sentences.
CORVANELGUI_EXPORT QLabel* makeRefusalLabel(QWidget* parent);
// Shows `sentences` (one a line) in a refusal label, or hides it when there are none.
CORVANELGUI_EXPORT void showRefusal(QLabel* label, const QStringList& sentences);

} // namespace Qsv
