#include "ostrel/trust/PinStore.h"

#include "ostrel/shell/SharedFileSettings.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QThreadPool>
#include <QWaitCondition>

#include <memory>
#include <optional>

namespace ostrel::tessan::KestorTlsTrust {

namespace {

constexpr int kPinWritesAtEndMs = 5000;
const QString kPinGroup = QStringLiteral("tlsTrust");

StoredPin pinOf(const QVariant &v)
{
    StoredPin out;
    out.present = true;
    if (v.canConvert<QString>() && v.typeId() != QMetaType::QStringList)
        out.value = v.toString();
    out.wellFormed = isWellFormedFingerprint(out.value);
    return out;
}

// Tasks take numbers in the order they are asked; the worker runs them one at a time in that order.
struct Pins
{
    QMutex mutex;
    QWaitCondition ended;
    quint64 asked = 0;
    quint64 endedUpTo = 0;
    // A read asked and not yet begun: one asking now shares it, its answer is as fresh.
    quint64 readNotBegun = 0;
    quint64 lastWrite = 0;
    // Someone's wait ran out on the task running now; until it ends, nobody waits.
    bool stuck = false;
    // The last read, of the store named by knownStore.
    std::optional<QHash<QString, StoredPin>> known;
    QString knownStore;
    // Written in this run and not yet ended: the value and the write's number.
    QHash<QString, std::pair<QString, quint64>> writing;
    std::function<QSettings *()> testOpen;
    int waitMs = kPinStoreWaitMs;
    quint64 testStore = 0;
    bool endRegistered = false;
};

Pins &pins()
{
    // Never destroyed, as its worker: a task stuck at the end must not hold the end.
    static Pins *all = new Pins;
    return *all;
}

QThreadPool *pinWorker()
{
    static QThreadPool *pool = [] {
        auto *one = new QThreadPool;
        one->setMaxThreadCount(1);
        return one;
    }();
    return pool;
}

// Which store a read or write reaches, decided by the one who asks.
struct Target
{
    QString name;
    QString path;
    std::function<QSettings *()> open;
};

Target target(const Pins &p)
{
    Target t;
    t.path = settingsStorePath();
    t.open = p.testOpen;
    t.name = t.path + QLatin1Char('\n') + QString::number(p.testStore);
    return t;
}

std::unique_ptr<QSettings> openStore(const Target &t)
{
    return std::unique_ptr<QSettings>(t.open ? t.open() : settingsStoreAt(t.path));
}

// Called with the mutex held; true when the task numbered ticket ended within the wait.
bool waitFor(Pins &p, quint64 ticket)
{
    if (p.stuck)
        return p.endedUpTo >= ticket;
    const QDeadlineTimer deadline(p.waitMs);
    while (p.endedUpTo < ticket) {
        if (p.stuck)
            return false;
        if (!p.ended.wait(&p.mutex, deadline)) {
            p.stuck = true;
            qWarning().noquote() << QStringLiteral("[KestorTlsTrust] The certificate pins did not come within %1 s; "
                                                   "deciding on the pins read before, trusting none not read.")
                                        .arg(p.waitMs / 1000.0);
            return false;
        }
    }
    return true;
}

void taskEnded(Pins &p, quint64 ticket)
{
    p.endedUpTo = ticket;
    p.stuck = false;
    p.ended.wakeAll();
}

void readTask(quint64 ticket, const Target &t)
{
    Pins &p = pins();
    {
        const QMutexLocker lock(&p.mutex);
        if (p.readNotBegun == ticket)
            p.readNotBegun = 0;
    }
    std::optional<QHash<QString, StoredPin>> read;
    try {
        const std::unique_ptr<QSettings> store = openStore(t);
        QHash<QString, StoredPin> found;
        store->beginGroup(kPinGroup);
        const QStringList keys = store->childKeys();
        for (const QString &key : keys)
            found.insert(kPinGroup + QLatin1Char('/') + key, pinOf(store->value(key)));
        // An unreadable or damaged file is no file without pins: what it holds stays unread.
        if (store->status() == QSettings::NoError)
            read = std::move(found);
        else
            qWarning().noquote() << "[KestorTlsTrust] Could not read the certificate pins (the settings file is "
                                    "unreadable or damaged); trusting none not read before.";
    } catch (...) {
        qWarning().noquote() << "[KestorTlsTrust] Could not read the certificate pins (unexpected failure).";
    }
    const QMutexLocker lock(&p.mutex);
    if (read) {
        p.known = std::move(read);
        p.knownStore = t.name;
    }
    taskEnded(p, ticket);
}

void writeTask(quint64 ticket, const Target &t, const QString &key, const QString &value)
{
    Pins &p = pins();
    bool written = false;
    try {
        const std::unique_ptr<QSettings> store = openStore(t);
        store->setValue(key, value);
        // Under the lock every program writing the file takes, as the store's own writes are.
        shell::syncSharedSettings(*store);
        written = store->status() == QSettings::NoError;
    } catch (...) {
    }
    if (!written)
        qWarning().noquote() << "[KestorTlsTrust] Could not keep the certificate pin" << key
                             << "in the settings; it holds in this run only.";
    const QMutexLocker lock(&p.mutex);
    const auto w = p.writing.constFind(key);
    if (w != p.writing.cend() && w->second == ticket) {
        // What a read after this one finds; a write that did not land stays in force for the run.
        if (written)
            p.writing.erase(w);
    }
    if (written && p.known && p.knownStore == t.name)
        p.known->insert(key, pinOf(value));
    taskEnded(p, ticket);
}

void finishPinWritesAtEnd()
{
    finishPinWrites(kPinWritesAtEndMs);
}

} // namespace

StoredPin readStoredPin(const QString &key)
{
    Pins &p = pins();
    QMutexLocker lock(&p.mutex);
    const Target t = target(p);
    if (!p.stuck) {
        quint64 ticket = p.readNotBegun;
        if (ticket == 0) {
            ticket = ++p.asked;
            p.readNotBegun = ticket;
            pinWorker()->start([ticket, t] { readTask(ticket, t); });
        }
        waitFor(p, ticket);
    }
    if (const auto w = p.writing.constFind(key); w != p.writing.cend())
        return pinOf(w->first);
    if (p.known && p.knownStore == t.name)
        return p.known->value(key);
    // Nothing read of this store: an entry that trusts nothing and asks as for a changed one.
    StoredPin unread;
    unread.present = true;
    return unread;
}

void writeStoredPin(const QString &key, const QString &value)
{
    Pins &p = pins();
    QMutexLocker lock(&p.mutex);
    const Target t = target(p);
    const quint64 ticket = ++p.asked;
    p.lastWrite = ticket;
    p.writing.insert(key, {value, ticket});
    if (!p.endRegistered && QCoreApplication::instance()) {
        p.endRegistered = true;
        qAddPostRoutine(finishPinWritesAtEnd);
    }
    // Not waited for: every read of this run finds it in `writing`, and the end waits for it.
    pinWorker()->start([ticket, t, key, value] { writeTask(ticket, t, key, value); });
}

bool finishPinWrites(int timeoutMs)
{
    Pins &p = pins();
    QMutexLocker lock(&p.mutex);
    const QDeadlineTimer deadline(timeoutMs);
    while (p.endedUpTo < p.lastWrite) {
        if (!p.ended.wait(&p.mutex, deadline)) {
            qWarning().noquote() << "[KestorTlsTrust] Ending before the certificate pins were written; a pin made now may be lost.";
            return false;
        }
    }
    return true;
}

void setPinStoreForTest(std::function<QSettings *()> open, int waitMs)
{
    Pins &p = pins();
    const QMutexLocker lock(&p.mutex);
    p.testOpen = std::move(open);
    p.waitMs = waitMs;
    ++p.testStore;
}

} // namespace ostrel::tessan::KestorTlsTrust
