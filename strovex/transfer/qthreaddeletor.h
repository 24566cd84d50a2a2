#pragma once
// Deleter for threads held by std::unique_ptr.

#include <QThread>

namespace Strovex {

// Quits a running thread and waits for it without limit, then deletes it unless a
// parent owns it.
struct QThreadDeletor
{
    void operator()(QThread* thread) const
    {
        if (!thread) {
            return;
        }
        if (thread->isRunning()) {
            thread->quit();
            thread->wait();
        }
        if (!thread->parent()) {
            delete thread;
        }
    }
};

} // namespace Strovex
