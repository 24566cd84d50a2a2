#pragma once
// Drives the modal dialogs and message boxes that blocking calls open: a driver runs on
// the next visible modal widget of a type, from the event loop that shows it.

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace Qsv::Test {

// Polls for the next visible modal T and runs the driver on it once. Dropped with the
// object (its pending polls go with it).
template<class T>
class ModalDriver
{
public:
    void arm(std::function<void(T*)> driver)
    {
        _driver = std::move(driver);
        seen = false;
        QTimer::singleShot(0, &_context, [this] { _poll(); });
    }
    bool seen = false;

private:
    void _poll()
    {
        auto* widget = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!widget || !widget->isVisible()) {
            QTimer::singleShot(20, &_context, [this] { _poll(); });
            return;
        }
        seen = true;
        _driver(widget);
    }
    QObject _context;
    std::function<void(T*)> _driver;
};

// Answers the next message box with `answer`, keeping its title, text and format.
struct BoxReply
{
    void arm(QMessageBox::StandardButton answer = QMessageBox::Ok)
    {
        text.clear();
        modal.arm([this, answer](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            format = box->textFormat();
            defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
            box->button(answer)->click();
        });
    }
    ModalDriver<QMessageBox> modal;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Answers the next message box (a question) with `answer`, then the box that may follow
// it with OK; keeps both as BoxReply does. It waits for that second box as long as it
// lives: where none is to come, answer the question with a BoxReply.
struct QuestionReply
{
    void arm(QMessageBox::StandardButton answer)
    {
        question.text.clear();
        after.text.clear();
        question.modal.arm([this, answer](QMessageBox* box) {
            question.title = box->windowTitle();
            question.text = box->text();
            question.format = box->textFormat();
            question.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton())
                                                          : QMessageBox::NoButton;
            after.arm();
            // A box that is no such question (an error where a question was due) is closed.
            if (QAbstractButton* button = box->button(answer))
                button->click();
            else
                box->done(QMessageBox::Cancel);
        });
    }
    BoxReply question;
    BoxReply after;
};

} // namespace Qsv::Test
