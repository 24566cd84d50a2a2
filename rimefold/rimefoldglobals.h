#pragma once
// Process-wide state of the Ice-to-Qt binding.

#include "rimefold/rimefold_export.h"

#include <memory>
#include <QLoggingCategory>

namespace Ice {
class Communicator;
}

// Generated encoders and decoders log their failures here, at critical level, and the
// binding its own refusals and failures, as warnings (bindingerrors_p.h). Declared as
// Q_DECLARE_LOGGING_CATEGORY does, exported: Qt 5 has no exported form of it.
RIMEFOLD_EXPORT const QLoggingCategory& rimefoldLogCat();

namespace Rimefold {

// The communicator that servant-side objects encode signal arguments with; null until
// set. Thread-safe: any number of readers, one writer.
RIMEFOLD_EXPORT std::shared_ptr<Ice::Communicator> iceCommunicator();

// Replaces the process-wide communicator; copies handed out earlier stay valid.
RIMEFOLD_EXPORT void setIceCommunicator(const std::shared_ptr<Ice::Communicator>& communicator);

// Registers the Ice types that Qt carries through queued signals. The library holds one
// static instance, so the types are known before any binding object exists.
class RegisterMetaTypes
{
public:
    RegisterMetaTypes();
};

extern RegisterMetaTypes _register;

} // namespace Rimefold
