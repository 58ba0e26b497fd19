#include "KioskDownload.h"

#include "DownloadHolding.h"
#include "OculanBridge.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QLocale>
#include <QSaveFile>
#include <QSet>
#include <QWebEngineDownloadRequest>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <optional>

namespace ostrel::oculan {

namespace {

// Copied whole into a save file beside the chosen one, so the chosen file is either left as it
// was or replaced by the complete download; the held file goes either way.
std::optional<QString> moveFile(const QString &from, const QString &to)
{
    const auto result = [&]() -> std::optional<QString> {
        QFile in(from);
        if (!in.open(QIODevice::ReadOnly))
            return in.errorString();
        QSaveFile out(to);
        if (!out.open(QIODevice::WriteOnly))
            return out.errorString();
        QByteArray buffer(256 * 1024, Qt::Uninitialized);
        for (;;) {
            const qint64 n = in.read(buffer.data(), buffer.size());
            if (n < 0)
                return in.errorString();
            if (n == 0)
                break;
            if (out.write(buffer.constData(), n) != n)
                return out.errorString();
        }
        if (!out.commit())
            return out.errorString();
        return std::nullopt;
    }();
    QFile::remove(from);
    return result;
}

qint64 &unansweredLimitSet()
{
    static qint64 limit = 0;
    return limit;
}

qint64 unansweredLimit()
{
    const qint64 set = unansweredLimitSet();
    return set > 0 ? set : KioskDownload::kUnansweredLimit;
}

// The name prefixes of the downloads still held, whose files the run's folder keeps.
QSet<QString> &heldPrefixes()
{
    static QSet<QString> held;
    return held;
}

// The engine may put a cancelled download's file in place after it said the download was over
// (its file thread, slow under load, was still renaming it): the files of downloads that are over
// are removed again whenever the run's folder changes. Lives with the application, on its thread.
class LateFiles : public QObject
{
public:
    static void watch(const QString &folder, const QString &prefix)
    {
        static QPointer<LateFiles> self;
        if (!self) {
            if (!QCoreApplication::instance())
                return;
            self = new LateFiles(QCoreApplication::instance());
        }
        self->add(folder, prefix);
    }

private:
    // Far more than a run ends while the engine still finishes the last few.
    static constexpr qsizetype kKept = 64;
    using QObject::QObject;

    void add(const QString &folder, const QString &prefix)
    {
        if (m_folder != folder) {
            if (!m_folder.isEmpty())
                m_watcher.removePath(m_folder);
            m_folder = folder;
            m_watcher.addPath(folder);
            if (!m_connected) {
                m_connected = true;
                connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &LateFiles::sweep);
            }
        }
        m_ended.removeAll(prefix);
        m_ended.append(prefix);
        while (m_ended.size() > kKept)
            m_ended.removeFirst();
    }

    // A prefix ends in "-", so that of one download never starts another's name.
    void sweep() { removeEndedDownloads(m_folder, m_ended); }

    QFileSystemWatcher m_watcher;
    QString m_folder;
    QStringList m_ended;
    bool m_connected = false;
};

} // namespace

void KioskDownload::setUnansweredLimit(qint64 bytes)
{
    unansweredLimitSet() = bytes;
}

KioskDownload *KioskDownload::take(QWebEngineDownloadRequest *download, const QString &safeName, OculanBridge *bridge,
                                   QString *error)
{
    QString why;
    const QString folder = downloadHoldingFolder(&why);
    if (folder.isEmpty()) {
        if (error)
            *error = why;
        download->cancel();
        return nullptr;
    }
    // Each under a name of its own, so the engine never renames one to keep it apart from another.
    // The engine's own files of it (the part it is writing) start with the same prefix.
    static quint64 taken = 0;
    const QString prefix = QStringLiteral("%1-").arg(++taken);
    const QString held = prefix + safeName;
    download->setDownloadDirectory(folder);
    download->setDownloadFileName(held);
    auto *self = new KioskDownload(download, prefix, QDir(folder).filePath(held), safeName, bridge);
    download->accept();
    return self;
}

KioskDownload::KioskDownload(QWebEngineDownloadRequest *download, const QString &prefix, const QString &heldFile,
                             const QString &safeName, OculanBridge *bridge)
    : QObject(download)
    , m_download(download)
    , m_prefix(prefix)
    , m_heldFile(heldFile)
    , m_safeName(safeName)
    , m_bridge(bridge)
{
    heldPrefixes().insert(m_prefix);
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, &KioskDownload::onFinished);
    connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, this, &KioskDownload::checkUnansweredSize);
}

KioskDownload::~KioskDownload()
{
    // The profile and its downloads went first (the window closed meanwhile). A file being
    // moved is removed by its worker, and its prefix stays held until the run ends.
    if (!m_moving) {
        clearHolding();
        end();
    }
}

void KioskDownload::answer(const QString &chosenPath)
{
    if (m_answer != Answer::Waiting)
        return;
    if (chosenPath.isEmpty()) {
        m_answer = Answer::Refused;
        report(m_safeName, false, true, QString());
        if (m_download->isFinished()) {
            clearHolding();
            end();
        } else {
            m_download->cancel();
        }
        return;
    }
    m_answer = Answer::Chosen;
    m_chosen = chosenPath;
    if (m_download->isFinished())
        deliver();
}

void KioskDownload::drop()
{
    if (m_answer != Answer::Waiting)
        return;
    m_answer = Answer::Dropped;
    m_bridge.clear();
    if (m_download->isFinished()) {
        clearHolding();
        end();
    } else {
        m_download->cancel();
    }
}

void KioskDownload::onFinished()
{
    if (!m_download->isFinished())
        return;
    switch (m_answer) {
    case Answer::Waiting:
        // Kept in the holding folder until the operator answers, unless it came in too large.
        checkUnansweredSize();
        return;
    case Answer::Chosen:
        deliver();
        return;
    case Answer::Refused:
    case Answer::Dropped:
    case Answer::TooLarge:
        clearHolding();
        end();
        return;
    }
}

void KioskDownload::checkUnansweredSize()
{
    if (m_answer == Answer::Waiting && m_download->receivedBytes() > unansweredLimit())
        giveUp();
}

void KioskDownload::giveUp()
{
    m_answer = Answer::TooLarge;
    const QString limit = QLocale::c().formattedDataSize(unansweredLimit(), 1, QLocale::DataSizeTraditionalFormat);
    const QString why =
        tr("it grew past %1 before a place to save it was chosen; start it again and choose the place sooner").arg(limit);
    report(m_safeName, false, false, tr("Could not save %1: %2.").arg(m_safeName, why));
    if (m_download->isFinished()) {
        clearHolding();
        end();
    } else {
        m_download->cancel();
    }
    emit abandoned();
}

void KioskDownload::deliver()
{
    const QFileInfo chosen(m_chosen);
    const QString fileName = chosen.fileName();
    const QString native = QDir::toNativeSeparators(chosen.absoluteFilePath());
    switch (m_download->state()) {
    case QWebEngineDownloadRequest::DownloadCompleted:
        moveIntoPlace(QDir(m_download->downloadDirectory()).filePath(m_download->downloadFileName()));
        return;
    case QWebEngineDownloadRequest::DownloadCancelled:
        clearHolding();
        end();
        report(fileName, false, true, QString());
        return;
    default:
        clearHolding();
        end();
        report(fileName, false, false, tr("Could not save %1: %2.").arg(native, m_download->interruptReasonString()));
        return;
    }
}

void KioskDownload::moveIntoPlace(const QString &from)
{
    // The chosen place may be slow to take the file: copied on a worker, whole even if the window
    // closes first.
    const QFileInfo chosen(m_chosen);
    const QString fileName = chosen.fileName();
    const QString native = QDir::toNativeSeparators(chosen.absoluteFilePath());
    m_moving = true;
    using Moved = QFutureWatcher<std::optional<QString>>;
    auto *watcher = new Moved(this);
    connect(watcher, &Moved::finished, this, [this, watcher, fileName, native] {
        watcher->deleteLater();
        m_moving = false;
        end();
        if (const std::optional<QString> error = watcher->result())
            report(fileName, false, false, tr("Could not save %1: %2.").arg(native, *error));
        else
            report(fileName, true, false, native);
    });
    watcher->setFuture(QtConcurrent::run(moveFile, from, chosen.absoluteFilePath()));
}

void KioskDownload::clearHolding()
{
    // The engine removes what it had not finished; what it finished is removed here.
    QFile::remove(m_heldFile);
}

void KioskDownload::end()
{
    if (m_ended)
        return;
    m_ended = true;
    heldPrefixes().remove(m_prefix);
    emptyDownloadHoldingFolder(heldPrefixes().values());
    LateFiles::watch(QFileInfo(m_heldFile).absolutePath(), m_prefix);
}

void KioskDownload::report(const QString &fileName, bool ok, bool canceled, const QString &message)
{
    if (m_bridge)
        m_bridge->downloadFinished(fileName, ok, canceled, message);
}

} // namespace ostrel::oculan
