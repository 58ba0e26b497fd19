#include "KioskDownload.h"

#include "OculanBridge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebEngineDownloadRequest>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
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

// One folder for the run, made on first use and gone at its end. It stays while the program
// runs: the engine makes a download's folder again when it is missing, even for a download
// cancelled meanwhile, so one per download would be left behind empty.
QString holdingFolder(QString *error)
{
    static std::unique_ptr<QTemporaryDir> folder;
    if (folder && folder->isValid() && QFileInfo(folder->path()).isDir())
        return folder->path();
    const QString base = QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                             .filePath(QStringLiteral("downloads"));
    if (!QDir().mkpath(base)) {
        *error = QStringLiteral("the folder %1 could not be made").arg(QDir::toNativeSeparators(base));
        return {};
    }
    folder = std::make_unique<QTemporaryDir>(QDir(base).filePath(QStringLiteral("XXXXXX")));
    if (!folder->isValid()) {
        *error = folder->errorString();
        return {};
    }
    return folder->path();
}

} // namespace

KioskDownload *KioskDownload::take(QWebEngineDownloadRequest *download, const QString &safeName, OculanBridge *bridge,
                                   QString *error)
{
    QString why;
    const QString folder = holdingFolder(&why);
    if (folder.isEmpty()) {
        if (error)
            *error = why;
        download->cancel();
        return nullptr;
    }
    // Each under a name of its own, so the engine never renames one to keep it apart from another.
    static quint64 taken = 0;
    const QString held = QStringLiteral("%1-%2").arg(++taken).arg(safeName);
    download->setDownloadDirectory(folder);
    download->setDownloadFileName(held);
    auto *self = new KioskDownload(download, QDir(folder).filePath(held), safeName, bridge);
    download->accept();
    return self;
}

KioskDownload::KioskDownload(QWebEngineDownloadRequest *download, const QString &heldFile, const QString &safeName,
                             OculanBridge *bridge)
    : QObject(download)
    , m_download(download)
    , m_heldFile(heldFile)
    , m_safeName(safeName)
    , m_bridge(bridge)
{
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, &KioskDownload::onFinished);
}

KioskDownload::~KioskDownload()
{
    // The profile and its downloads went first (the window closed meanwhile).
    if (!m_moving)
        clearHolding();
}

void KioskDownload::answer(const QString &chosenPath)
{
    if (m_answer != Answer::Waiting)
        return;
    if (chosenPath.isEmpty()) {
        m_answer = Answer::Refused;
        report(m_safeName, false, true, QString());
        if (m_download->isFinished())
            clearHolding();
        else
            m_download->cancel();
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
    if (m_download->isFinished())
        clearHolding();
    else
        m_download->cancel();
}

void KioskDownload::onFinished()
{
    if (!m_download->isFinished())
        return;
    switch (m_answer) {
    case Answer::Waiting:
        // Kept in the holding folder until the operator answers.
        return;
    case Answer::Chosen:
        deliver();
        return;
    case Answer::Refused:
    case Answer::Dropped:
        clearHolding();
        return;
    }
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
        report(fileName, false, true, QString());
        return;
    default:
        clearHolding();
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

void KioskDownload::report(const QString &fileName, bool ok, bool canceled, const QString &message)
{
    if (m_bridge)
        m_bridge->downloadFinished(fileName, ok, canceled, message);
}

} // namespace ostrel::oculan
