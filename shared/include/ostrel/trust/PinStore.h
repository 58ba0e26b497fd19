#pragma once
// The certificate pins as the kit's settings store keeps them, read and written on a worker of
// their own: the store may be on a slow or stuck disk, and the ones who ask are on the GUI thread,
// deciding a handshake that cannot wait for long.
#include "ostrel/trust/KestorTlsTrust.h"

#include <QString>

#include <functional>

class QSettings;

namespace ostrel::tessan::KestorTlsTrust {

// How long one who asks waits for the store before answering without it.
inline constexpr int kPinStoreWaitMs = 3000;

// The entry under key as the store holds it now, read behind every write asked before. Past the
// wait, what the last read of this store in the run found, with the pins written since; with no
// read at all, an entry that is not a fingerprint, so nothing is trusted unread and nothing is
// taken for a first use. Once a wait ran out, nobody waits again until the store answers.
StoredPin readStoredPin(const QString &key);
// Writes value under key behind everything asked before, without waiting; reads of this run see
// it at once, and finishPinWrites waits for it.
void writeStoredPin(const QString &key, const QString &value);
// Waits at most timeoutMs for the writes asked so far; false (and said in the log) when they did
// not all end. The application's end waits for them this way.
bool finishPinWrites(int timeoutMs);

// For tests: what the worker opens the store with (none: the kit's store as settingsStorePath
// names it when asked) and how long callers wait. Pins read before count for the old store only.
void setPinStoreForTest(std::function<QSettings *()> open, int waitMs = kPinStoreWaitMs);

} // namespace ostrel::tessan::KestorTlsTrust
