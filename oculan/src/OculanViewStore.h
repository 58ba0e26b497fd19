#pragma once
// The saved views of this station, kept in oculan_views.json.
#include "OculanView.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <memory>

class QThreadPool;

namespace ostrel::oculan {

class OculanViewStore
{
public:
    QString path;
    QList<OculanView> views;
    // Readers that only look (the settings watcher) leave an unreadable file where it is.
    bool moveAsideUnreadable = true;
    // Why the last save failed, for the person who asked for it.
    QString error;
    // A file of saved views that could not be read and was moved out of the way (or could not
    // be), for the person at the Hub: views they had are not shown.
    struct SetAside
    {
        QString from;
        QString to; // empty when it could not be moved
        QString reason;
        bool older = false; // the older workstation's file, not this kiosk's own
        bool leftInPlace = false; // not a file to move (a pipe, or one that would not open)
    };
    QList<SetAside> setAside;
    // What one read of the file found, for the store to take on the thread that owns it.
    struct Read
    {
        QList<OculanView> views;
        QList<SetAside> setAside;
        bool unreadInPlace = false;
        // Which read of its store this was, counted from 1.
        quint64 number = 0;
    };
    // Why a save was refused when another program (another Oculan of the station) wrote the
    // file since this store last read or wrote it: the views in memory would write over theirs.
    static QString changedElsewhere();
    // What a store last read from or wrote to the file, kept on the worker alone.
    struct OnDisk;

    // The one worker every store reads and writes the file on; the shell keeps its look on it too.
    static QThreadPool *worker();
    // Waits at most this long for every read and save asked for; false (and said in the log) when
    // they did not all end.
    static bool finishSaves(int timeoutMs);
    // Names the file; nothing is read or written here.
    void resolvePath();
    // Reads the file on the store's worker (adopting the older workstation's file first), after
    // every read and save of any store queued before it, so a read always sees the last save.
    QFuture<Read> readLater();
    void take(const Read &read);
    // The read the views in memory come from.
    quint64 readTaken() const { return m_readTaken; }
    // Writes the views as they are now on the same worker, in the order saves were asked for;
    // the answer is why it failed, empty once written.
    QFuture<QString> saveLater();
    // The same, waited for, for callers that may wait (never the GUI thread of the program).
    void load();
    bool save();
    void append(const OculanView &view);
    void remove(const QString &id);
    void replace(const OculanView &view);
    void setAutoLaunch(const QString &id);
    int firstAutoLaunch() const;
    // Gives a new id to every view without one or with the id of an earlier view (a hand-made
    // or older file); true when any changed. The ids follow from the file's content, so a reader
    // of the same file gives the same ones even when they could not be saved.
    bool giveEveryViewItsOwnId();

private:
    // The last load left a file it could not read where it was.
    bool m_unreadInPlace = false;
    std::shared_ptr<OnDisk> m_onDisk;
    quint64 m_readsAsked = 0;
    // The read the views in memory come from.
    quint64 m_readTaken = 0;
};

QString oculanDataFolder();
bool savedViewsExist();

} // namespace ostrel::oculan
