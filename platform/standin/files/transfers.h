#pragma once
// File transfers handed out by the stand-in's services.

#include "strovex/transfer/filetransferi.h"

#include <QString>

#include <Ice/Current.h>

#include <functional>
#include <memory>

namespace Standin {

// Idle time after which a handed-out transfer pushes timeout() and is taken off.
constexpr int transferIdleTimeoutMs = 60000;

// Serves the file at `path` (already confined under storageRoot()) through a new
// Strovex::FileTransferI, published like every other stand-in object, and returns the
// client's proxy. The servant is taken off when its transfer ends or idles out;
// `finished(success)` then runs in the main thread (not after an idle timeout), and
// `settled(success)` before that, in the thread of the call that ends the transfer, before
// its answer: what the client's next call must find (a key listed, room taken) goes there,
// under the state lock. An upload past `maxUploadBytes` (0: no bound) fails and keeps
// nothing. The transfer is the session of `current`'s alone (the call that hands it out);
// Strovex::TransferRefused when that session holds its most open transfers, which the
// caller passes on as its own error.
std::shared_ptr<Strovex::FileTransferPrx> handOutTransfer(const Ice::Current& current, const QString& path,
                                                          Strovex::FileTransferI::Capabilities capabilities,
                                                          std::function<void(bool)> finished = {},
                                                          qint64 maxUploadBytes = 0,
                                                          std::function<void(bool)> settled = {});

// Takes a transfer handed out by handOutTransfer off again, unused (the call that handed it
// out failed after all); its `finished` never runs.
void withdrawTransfer(const std::shared_ptr<Strovex::FileTransferPrx>& transfer);

// Number of handed-out transfers still published.
int liveTransfers();

// Lets go of every handed-out transfer (the master stops); see releaseAll().
void releaseTransfers();

} // namespace Standin
