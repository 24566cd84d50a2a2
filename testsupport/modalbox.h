#pragma once
// Answers the modal box or dialog that a test step opens: the step runs its own nested
// loop (exec()), so the answer comes from a timer that polls
// QApplication::activeModalWidget() meanwhile. GUI tests only.
//
//     TestSupport::ModalAnswer answer(QStringLiteral("Yes"));
//     page->deleteButton()->click();       // runs QMessageBox::question(...)
//     EXPECT_TRUE(answer.answered());
//
// The answer is armed once and polls every 10 ms; when no modal window that it accepts
// shows within its bound, the test fails with the answer's name and what was awaited.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace TestSupport {

// A button's text as read by a user: mnemonic marks removed.
inline QString buttonText(const QAbstractButton* button)
{
    QString text = button->text();
    text.remove(QLatin1Char('&'));
    return text;
}

// The visible button of `window` whose text (mnemonics removed) is `text`; null if none.
inline QAbstractButton* findButton(QWidget* window, const QString& text)
{
    if (!window)
        return nullptr;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->isVisible() && buttonText(button) == text)
            return button;
    }
    return nullptr;
}

class ModalAnswer
{
public:
    // Presses `button` on the first modal window that shows and that `accept` takes (any
    // when empty), after running `onShown` on it; an empty `button` presses nothing (the
    // callback then answers). `accept` may wait for the window to be ready (return false
    // until then).
    explicit ModalAnswer(QString button, std::function<bool(QWidget*)> accept = {},
                         std::function<void(QWidget*)> onShown = {}, int boundMs = 15000)
        : _state(std::make_shared<State>())
    {
        _state->button = std::move(button);
        _state->accept = std::move(accept);
        _state->onShown = std::move(onShown);
        _state->timer.setInterval(10);
        const std::weak_ptr<State> weak = _state;
        QObject::connect(&_state->timer, &QTimer::timeout, [weak, boundMs] {
            const auto state = weak.lock();
            if (!state)
                return;
            state->elapsed += 10;
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->isVisible() && (!state->accept || state->accept(modal))) {
                state->timer.stop();
                answer(*state, modal);
            } else if (state->elapsed > boundMs) {
                state->timer.stop();
                ADD_FAILURE() << "ModalAnswer \"" << state->button.toStdString() << "\": no modal window within "
                              << boundMs << " ms";
            }
        });
        _state->timer.start();
    }
    ~ModalAnswer() { _state->timer.stop(); }
    ModalAnswer(const ModalAnswer&) = delete;
    ModalAnswer& operator=(const ModalAnswer&) = delete;

    bool answered() const { return _state->answered; }
    // The answered window's title and, for a message box, its text.
    QString title() const { return _state->title; }
    QString text() const { return _state->text; }

private:
    struct State
    {
        QString button;
        std::function<bool(QWidget*)> accept;
        std::function<void(QWidget*)> onShown;
        QTimer timer;
        int elapsed = 0;
        bool answered = false;
        QString title;
        QString text;
    };

    static void answer(State& state, QWidget* modal)
    {
        QPointer<QWidget> window(modal);
        state.title = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            state.text = box->text();
        if (state.onShown)
            state.onShown(modal);
        state.answered = true;
        if (state.button.isEmpty() || !window)
            return;
        if (QAbstractButton* button = findButton(window, state.button)) {
            button->click();
        } else {
            ADD_FAILURE() << "ModalAnswer: \"" << state.title.toStdString() << "\" has no button \""
                          << state.button.toStdString() << "\"";
            if (auto* dialog = qobject_cast<QDialog*>(window.data()))
                dialog->reject();
        }
    }

    std::shared_ptr<State> _state;
};

} // namespace TestSupport
