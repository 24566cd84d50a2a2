#pragma once
// The first account of a new master database.

#include <QString>
#include <QStringList>

namespace Strovex {
class MasterI;
}

namespace Platform {

struct InitialAccount
{
    enum Outcome {
        Existing,                 // the database holds users already: nothing was done
        CreatedWithGivenPassword, // created with the password the caller passed
        CreatedWithNewPassword,   // created with a random password, in `password`
        Failed,
    };
    Outcome outcome = Failed;
    // Only for CreatedWithNewPassword: the caller shows it once and forgets it.
    QString password;
};

// When the started master's user store holds no user, creates the administrator `name`
// with `password` (a random one when empty) and gives it every right on every target.
// A database that has users is left alone. Main thread, after MasterI::start().
InitialAccount ensureInitialAccount(Strovex::MasterI& master, const QString& name, const QString& password,
                                    QString* error);

// Creates the account `name` with `password` (a random one when empty) and the named
// rights on every target, unless an account of that name exists (Existing).
InitialAccount addAccount(Strovex::MasterI& master, const QString& name, const QString& password,
                          const QStringList& rightNames, QString* error);

} // namespace Platform
