#pragma once
// The kit's settings store as the designer reads it: read whole on a worker at the start and kept
// in memory, written on that worker in the order asked. The store may be on a slow or stuck disk,
// and whoever asks is on the GUI thread. Until a read was asked (the kiosk, most tests), each call
// reaches the store itself, as before.
#include <QString>
#include <QVariant>

#include <functional>

class QObject;
class QSettings;

namespace ostrel::shell::kitSettings {

// Reads the store on the worker, waited for at most timeoutMs. Past that, this run goes by the
// defaults (said in the log) and a read that comes later is left unused. True when read.
bool loadWithin(int timeoutMs);
// True once the store was read for this run; false while it goes by the defaults.
bool isRead();

QVariant value(const QString &key, const QVariant &defaultValue = {});
bool contains(const QString &key);
// No key at all, as a store no designer wrote yet.
bool isEmpty();
// Seen at once by the calls above, written behind everything asked before.
void setValue(const QString &key, const QVariant &value);
// The key and every key beneath it.
void remove(const QString &key);
// Waits at most timeoutMs for the writes asked so far; false (and said in the log) when they did
// not all end. The application's end waits for them this way.
bool finishWrites(int timeoutMs);

// `told` runs on the thread that asked (the GUI one) after each change the store refused to take (a
// read-only file, a full disk): that change holds in this run only. Until `context` goes. Asked on
// the GUI thread only.
void onChangeNotKept(QObject *context, std::function<void()> told);

// For tests: what the worker opens the store with (none: the kit's store), and back to reaching
// the store itself until the next read.
void setStoreForTest(std::function<QSettings *()> open);

} // namespace ostrel::shell::kitSettings
