/*
 * Builds plain-text message boxes and closes a dialog once a source object it depends on is gone.
 * makeFailureBox prepares the box that execFailureBox runs in a nested loop and openPlainBox opens
 * without one. In QsvDialogHandler, a destroyed source leads to _sourceDestroyedSlot, which marks
 * the dialog through a property, warns if wanted and rejects it. A dialog that closes first leads
 * to _dialogClosed instead, and both slots schedule the handler's deletion.
 */
#include "gui/shared/widgets/common/qsvdialoghandler.h"

#include "rimefold/failuretext.h"

#include <QLabel>
#include <QMessageBox>
#include <QVariant>
#include <QtDebug>

namespace Qsv {

QMessageBox* makeFailureBox(QMessageBox::Icon icon, const QString& title, const QString& text, QWidget* parent,
                            QMessageBox::StandardButtons buttons, const QString& details)
{
    auto* box = new QMessageBox(icon, title, text, buttons, parent);
    box->setTextFormat(Qt::PlainText);
    const QString raw = details.isEmpty() ? Rimefold::detailsOfShownFailure(text) : details;
    // Setting a detailed text adds the details button, so a box without raw text goes without one.
    if (!raw.isEmpty())
        box->setDetailedText(raw);
    return box;
}

void setFailureOutcome(QMessageBox* box, const QString& outcome)
{
    box->setInformativeText(outcome);
    // The box's text format covers only its main text. This label is made by setInformativeText,
    // so it can be looked up only afterwards, by the name Qt gives it.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

void execFailureBox(QMessageBox::Icon icon, const QString& title, const QString& text, QWidget* parent,
                    const QString& details)
{
    QPointer<QMessageBox> box = makeFailureBox(icon, title, text, parent, QMessageBox::Ok, details);
    box->exec();
    // Null if the parent's destruction took the box with it during exec; deleting null does
    // nothing.
    delete box;
}

QMessageBox* openPlainBox(QMessageBox::Icon icon, const QString& title, const QString& text, QWidget* parent)
{
    QMessageBox* box = makeFailureBox(icon, title, text, parent);
    // The returned pointer dangles once the box is closed, so a caller must not keep it plainly.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setDefaultButton(QMessageBox::Ok);
    box->open();
    return box;
}

QString unloadStopsSentence(const QStringList& defined, const QString& failure)
{
    // A failure wins over whatever names were read. Without one, "pump" and "valve" end the
    // sentence as "pump; valve."
    if (!failure.isEmpty()) {
        return QsvDialogHandler::tr("Which of its entities are defined on a node could not be read (%1): unloading "
                                    "stops and undefines every one that is.")
            .arg(failure);
    }
    if (defined.isEmpty())
        return QString();
    return QsvDialogHandler::tr("Unloading stops and undefines the entities defined on a node: %1.")
        .arg(defined.join(QStringLiteral("; ")));
}

QsvDialogHandler::QsvDialogHandler(QObject* source, QDialog* dialog, QWidget* parent)
    : QObject(parent)
    , _dialog(dialog)
    , _message(tr("Source was deleted. Operation aborted."))
{
    if (source) {
        _watchQueued(source);
    }
    if (dialog) {
        connect(dialog, &QDialog::finished, this, &QsvDialogHandler::_dialogClosed);
        connect(dialog, &QObject::destroyed, this, &QsvDialogHandler::_dialogClosed);
    }
}

void QsvDialogHandler::_watchQueued(QObject* source)
{
    // Queued, so a warning's nested loop does not run within the source's destructor.
    connect(source, &QObject::destroyed, this, &QsvDialogHandler::_sourceDestroyedSlot, Qt::QueuedConnection);
}

void QsvDialogHandler::addSourceObject(QObject* source)
{
    if (source) {
        connect(source, &QObject::destroyed, this, &QsvDialogHandler::_sourceDestroyedSlot);
    }
}

void QsvDialogHandler::_sourceDestroyedSlot()
{
    if (_reacted) {
        return;
    }
    // Set before the box opens, since its loop can deliver the destruction of another source to
    // this same slot.
    _reacted = true;
    // Several handlers may watch one dialog: the first source gone closes it, once.
    static const char* const aborted = "qsvDialogHandlerAborted";
    if (_dialog && !_dialog->property(aborted).toBool()) {
        _dialog->setProperty(aborted, true);
        if (_showMessage) {
            // The one form of a failure box, its sentence a Logs line too: callers' messages
            // may carry names from the server.
            qWarning().noquote() << _message;
            execFailureBox(QMessageBox::Warning, tr("Warning"), _message, _dialog);
        }
        if (_dialog) {
            _dialog->reject();
        }
    }
    deleteLater();
}

void QsvDialogHandler::_dialogClosed()
{
    // A source's queued notice may still arrive before the deletion; with no dialog left it shows
    // no box.
    _dialog = nullptr;
    deleteLater();
}

} // namespace Qsv
