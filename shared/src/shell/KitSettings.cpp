#include "ostrel/shell/KitSettings.h"

#include "ostrel/shell/SharedFileSettings.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <memory>
#include <optional>
#include <vector>

namespace ostrel::shell::kitSettings {

namespace {

constexpr int kWritesAtEndMs = 5000;

enum class State { Direct, Read, Defaults };

// Tasks take numbers in the order they are asked; the worker runs them one at a time in that order.
struct Store
{
    QMutex mutex;
    QWaitCondition ended;
    State state = State::Direct;
    QMap<QString, QVariant> values;
    quint64 asked = 0;
    quint64 endedUpTo = 0;
    quint64 lastWrite = 0;
    // Bumped by each read asked: a late read of an earlier one is left unused.
    quint64 generation = 0;
    std::function<QSettings *()> testOpen;
    bool endRegistered = false;
    // Made on the thread of the first who asks to be told of refused changes; lives to the end.
    QObject *relay = nullptr;
};

Store &store()
{
    // Never destroyed, as its worker: a task stuck at the end must not hold the end.
    static Store *one = new Store;
    return *one;
}

QThreadPool *worker()
{
    static QThreadPool *pool = [] {
        auto *one = new QThreadPool;
        one->setMaxThreadCount(1);
        return one;
    }();
    return pool;
}

struct Listener
{
    QPointer<QObject> context;
    std::function<void()> told;
};

// Touched on the relay's thread only.
std::vector<Listener> &listeners()
{
    static auto *all = new std::vector<Listener>;
    return *all;
}

void tellListeners()
{
    std::erase_if(listeners(), [](const Listener &l) { return !l.context; });
    const std::vector<Listener> now = listeners();
    for (const Listener &l : now)
        if (l.context)
            l.told();
}

using Opener = std::function<QSettings *()>;

// Named on the caller's thread, where the start decided which file the store is.
Opener opener(const Store &s)
{
    if (s.testOpen)
        return s.testOpen;
    const QString path = tessan::settingsStorePath();
    return [path] { return tessan::settingsStoreAt(path); };
}

std::unique_ptr<QSettings> open(const Opener &how)
{
    return std::unique_ptr<QSettings>(how());
}

bool isUnder(const QString &key, const QString &group)
{
    return key == group || (key.startsWith(group) && key.size() > group.size() && key.at(group.size()) == QLatin1Char('/'));
}

void taskEnded(Store &s, quint64 ticket)
{
    s.endedUpTo = ticket;
    s.ended.wakeAll();
}

void finishWritesAtEnd()
{
    finishWrites(kWritesAtEndMs);
}

// Called with the mutex held.
void queueWrite(Store &s, std::function<void(QSettings &)> change)
{
    const quint64 ticket = ++s.asked;
    s.lastWrite = ticket;
    if (!s.endRegistered && QCoreApplication::instance()) {
        s.endRegistered = true;
        qAddPostRoutine(finishWritesAtEnd);
    }
    worker()->start([ticket, how = opener(s), change = std::move(change)] {
        bool written = false;
        try {
            const std::unique_ptr<QSettings> settings = open(how);
            change(*settings);
            // Under the lock every program writing the file takes.
            syncSharedSettings(*settings);
            written = settings->status() == QSettings::NoError;
        } catch (...) {
        }
        if (!written)
            qWarning().noquote() << "[Settings] Could not keep a change of the designer's settings; it holds in this run only.";
        Store &st = store();
        const QMutexLocker lock(&st.mutex);
        if (!written && st.relay && !QCoreApplication::closingDown())
            QMetaObject::invokeMethod(st.relay, tellListeners, Qt::QueuedConnection);
        taskEnded(st, ticket);
    });
}

} // namespace

bool loadWithin(int timeoutMs)
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    const quint64 ticket = ++s.asked;
    const quint64 generation = ++s.generation;
    auto read = std::make_shared<std::optional<QMap<QString, QVariant>>>();
    worker()->start([ticket, generation, read, how = opener(s)] {
        std::optional<QMap<QString, QVariant>> found;
        try {
            const std::unique_ptr<QSettings> settings = open(how);
            QMap<QString, QVariant> all;
            const QStringList keys = settings->allKeys();
            for (const QString &key : keys)
                all.insert(key, settings->value(key));
            if (settings->status() == QSettings::NoError)
                found = std::move(all);
        } catch (...) {
        }
        Store &st = store();
        const QMutexLocker done(&st.mutex);
        if (st.generation == generation)
            *read = std::move(found);
        taskEnded(st, ticket);
    });
    const QDeadlineTimer deadline(timeoutMs);
    while (s.endedUpTo < ticket) {
        if (!s.ended.wait(&s.mutex, deadline))
            break;
    }
    s.values.clear();
    if (s.endedUpTo >= ticket && read->has_value()) {
        s.values = std::move(**read);
        s.state = State::Read;
        return true;
    }
    s.state = State::Defaults;
    // Whatever the read brings later stays unused: the run goes by what it showed.
    ++s.generation;
    if (s.endedUpTo < ticket)
        qWarning().noquote() << QStringLiteral("[Settings] The designer's settings did not answer within %1 s; starting with "
                                               "default settings.")
                                    .arg(timeoutMs / 1000.0);
    else
        qWarning().noquote() << "[Settings] Could not read the designer's settings (the file is unreadable or damaged); "
                                "starting with default settings.";
    return false;
}

bool isRead()
{
    Store &s = store();
    const QMutexLocker lock(&s.mutex);
    return s.state != State::Defaults;
}

QVariant value(const QString &key, const QVariant &defaultValue)
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    if (s.state == State::Direct) {
        const Opener how = opener(s);
        lock.unlock();
        return open(how)->value(key, defaultValue);
    }
    return s.values.value(key, defaultValue);
}

bool contains(const QString &key)
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    if (s.state == State::Direct) {
        const Opener how = opener(s);
        lock.unlock();
        return open(how)->contains(key);
    }
    return s.values.contains(key);
}

bool isEmpty()
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    if (s.state == State::Direct) {
        const Opener how = opener(s);
        lock.unlock();
        return open(how)->allKeys().isEmpty();
    }
    return s.values.isEmpty();
}

void setValue(const QString &key, const QVariant &value)
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    if (s.state == State::Direct) {
        const Opener how = opener(s);
        lock.unlock();
        open(how)->setValue(key, value);
        return;
    }
    s.values.insert(key, value);
    // A store left unread keeps this run's changes in memory: a list or map built on the defaults
    // would be written over what the user has.
    if (s.state == State::Read)
        queueWrite(s, [key, value](QSettings &settings) { settings.setValue(key, value); });
}

void remove(const QString &key)
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    if (s.state == State::Direct) {
        const Opener how = opener(s);
        lock.unlock();
        open(how)->remove(key);
        return;
    }
    for (auto it = s.values.begin(); it != s.values.end();)
        it = isUnder(it.key(), key) ? s.values.erase(it) : std::next(it);
    if (s.state == State::Read)
        queueWrite(s, [key](QSettings &settings) { settings.remove(key); });
}

bool finishWrites(int timeoutMs)
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    const QDeadlineTimer deadline(timeoutMs);
    while (s.endedUpTo < s.lastWrite) {
        if (!s.ended.wait(&s.mutex, deadline) && s.endedUpTo < s.lastWrite) {
            qWarning().noquote() << "[Settings] Ending before the designer's settings were written; the last changes may be lost.";
            return false;
        }
    }
    return true;
}

void onChangeNotKept(QObject *context, std::function<void()> told)
{
    if (!told)
        return;
    // The list has no lock of its own and those told show widgets: both live on the GUI thread,
    // where the relay is made.
    if (!QThread::isMainThread()) {
        qWarning("[KitSettings] onChangeNotKept asked off the GUI thread; not told of refused changes");
        return;
    }
    Store &s = store();
    {
        const QMutexLocker lock(&s.mutex);
        if (!s.relay)
            s.relay = new QObject;
    }
    // A dialog asks on each opening; those gone leave room even if nothing is ever refused.
    std::erase_if(listeners(), [](const Listener &l) { return !l.context; });
    listeners().push_back({context, std::move(told)});
}

void setStoreForTest(std::function<QSettings *()> open)
{
    Store &s = store();
    const QMutexLocker lock(&s.mutex);
    s.testOpen = std::move(open);
    s.state = State::Direct;
    s.values.clear();
    ++s.generation;
}

} // namespace ostrel::shell::kitSettings
