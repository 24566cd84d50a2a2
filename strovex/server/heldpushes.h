#pragma once

#include "strovex/strovex_export.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace Strovex {

// Pushes of a change that writes several rows go out once it is committed, so that a
// client told of a record finds it stored, and a change that rolls back is never told.
// Per thread: holds nest, the outermost one sends or drops. Each push names what it is
// about (a user's, group's or key's target; an access list's target and subject), so
// that the reread after a rollback says nothing of what the dropped pushes named.
class STROVEX_EXPORT HeldPushes
{
public:
    // Sends at once, or later with the thread's hold; dropped when a silence names it.
    static void push(const QStringList& about, std::function<void()> send);

    class STROVEX_EXPORT Hold
    {
    public:
        Hold();
        // Ends with drop() unless ended before.
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        // Each ends the hold. The outermost one sends what was gathered, in order; an
        // inner one leaves it to the outer.
        void send();
        // What the dropped pushes were about (the outermost hold; an inner one leaves
        // them to the outer and answers nothing).
        QSet<QString> drop();

    private:
        bool end();

        bool _outermost;
        bool _ended = false;
    };

    // While it lives, this thread's pushes about any of `about` are dropped.
    class STROVEX_EXPORT Silence
    {
    public:
        explicit Silence(QSet<QString> about);
        ~Silence();
        Silence(const Silence&) = delete;
        Silence& operator=(const Silence&) = delete;

    private:
        QSet<QString> _about;
        const QSet<QString>* _previous;
    };
};

} // namespace Strovex
