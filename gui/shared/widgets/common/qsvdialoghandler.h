#pragma once
// Closes a dialog when an object it works on (a source) is destroyed: a warning box
// (unless switched off), then reject(); the handler then deletes itself. It never
// deletes the dialog or a source. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVector>

namespace Qsv {

// The one form of a box that tells a failure: `text` as plain text (it may carry the
// platform's words), wrapped, and under Details the raw text of the failure whose sentence
// it shows (Rimefold::detailsOfShownFailure; none when it shows none, or `details` when
// given). Not opened: the caller opens or runs it.
CORVANELGUI_EXPORT QMessageBox* makeFailureBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                                               QWidget* parent, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                               const QString& details = QString());

// Says under a failure box's text what was and was not done, as plain text (it may name
// what other users named).
CORVANELGUI_EXPORT void setFailureOutcome(QMessageBox* box, const QString& outcome);

// Runs a failure box (makeFailureBox) in its own loop and deletes it, also when `parent`
// went meanwhile.
CORVANELGUI_EXPORT void execFailureBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                                       QWidget* parent, const QString& details = QString());

// Tells `text` in a failure box (makeFailureBox), window-modal, opened without a nested
// loop: a reply or push that opens it returns at once. The box deletes itself when closed.
CORVANELGUI_EXPORT QMessageBox* openPlainBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                                             QWidget* parent);

// What an unload's question says of the entities it stops and undefines: `defined` as
// Topology::readDefinedEntities gives them (or "topology: names" lines for several), or why
// they could not be read. Empty when there are none.
CORVANELGUI_EXPORT QString unloadStopsSentence(const QStringList& defined, const QString& failure);

class CORVANELGUI_EXPORT QsvDialogHandler : public QObject
{
    Q_OBJECT
public:
    // Sources given here are watched queued: the reaction runs from the event loop after
    // the destruction completed.
    QsvDialogHandler(QObject* source, QDialog* dialog, QWidget* parent);
    template<class T>
    QsvDialogHandler(QVector<T> sources, QDialog* dialog, QWidget* parent)
        : QsvDialogHandler(static_cast<QObject*>(nullptr), dialog, parent)
    {
        for (T source : sources) {
            if (source) {
                _watchQueued(source);
            }
        }
    }

    void setSourceDestroyedMessage(QString message) { _message = std::move(message); }
    void displayMessageOnDestroy(bool display) { _showMessage = display; }
    // Watched directly: the reaction runs inside the source's destruction.
    void addSourceObject(QObject* source);

protected Q_SLOTS:
    void _sourceDestroyedSlot();
    void _dialogClosed();

private:
    void _watchQueued(QObject* source);

    QPointer<QDialog> _dialog;
    bool _showMessage = true;
    QString _message;
    bool _reacted = false;
};

} // namespace Qsv
