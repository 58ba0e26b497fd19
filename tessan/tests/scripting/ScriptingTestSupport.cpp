/*
 * Gives tests control over timing that is otherwise left to chance: when an outside editor saves,
 * when an HTTP reply arrives, and what stands at a watched path when it is read. The editor is a
 * shell script that talks to the test through files in one temporary folder, while the server
 * keeps its sockets open until a test answers them. The two file helpers hook into a
 * QFileSystemWatcher's change notice and act from there. The server and both hooks need a running
 * event loop, since connections and notices arrive through it.
 */
#include "ScriptingTestSupport.h"

#include "editor/ExternalFileReadBack.h"
#include "model/OffThread.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QTest>
#include <QTextStream>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scriptingtest {

RenameSavingEditor::RenameSavingEditor(const QStringList &saves)
{
    if (!m_dir.isValid())
        return;
    const QString log = m_dir.path();
    // Started detached, it would hold the test's output open: a test that failed before letting a
    // save go would then wait out its time limit instead of reporting. It ends with its folder.
    QString script = QStringLiteral("#!/bin/sh\nexec </dev/null >/dev/null 2>&1\nf=\"$1\"\nd=$(dirname \"$f\")\n"
                                    "echo \"$f\" >> '%1/opened'\n")
                         .arg(log);
    // Saves run strictly in order, because each one's wait loop follows the previous one's rename.
    // With two saves, go(1) before go(0) changes nothing until go0 exists; then save0.txt and
    // save1.txt are put in place one after the other.
    for (int i = 0; i < saves.size(); ++i) {
        QFile text(QDir(log).filePath(QStringLiteral("save%1.txt").arg(i)));
        if (!text.open(QIODevice::WriteOnly))
            return;
        text.write(saves.at(i).toUtf8());
        text.close();
        // A stand-in for a person: it saves when the test lets it. Two started on files of one
        // folder save at once: each writes its own temporary name.
        script += QStringLiteral("while [ ! -e '%1/go%2' ]; do [ -d '%1' ] || exit 0; sleep 0.02; done\n"
                                 "cp '%1/save%2.txt' \"$d/.save%2.$$\" && mv \"$d/.save%2.$$\" \"$f\"\n")
                      .arg(log)
                      .arg(i);
    }
    const QString path = QDir(log).filePath(QStringLiteral("editor.sh"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(script.toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Set last, so the program path is filled in only once the script is written and executable.
    // Each early return above leaves it untouched.
    m_program = path;
}

// One entry per start of the script, so a file opened twice is listed twice. Before the first
// start there is no log, and the list is empty.
QStringList RenameSavingEditor::openedFiles() const
{
    QFile file(QDir(m_dir.path()).filePath(QStringLiteral("opened")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The script only tests that the marker exists, so an empty file is enough and a repeated call has
// no further effect.
void RenameSavingEditor::go(int save) const
{
    QFile marker(QDir(m_dir.path()).filePath(QStringLiteral("go%1").arg(save)));
    if (marker.open(QIODevice::WriteOnly))
        marker.close();
}

} // namespace scriptingtest

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace scriptingtest {

HeldReplyServer::HeldReplyServer()
{
    m_server = new QTcpServer(this);
    m_server->listen(QHostAddress::LocalHost);
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            m_held.append({socket, {}, {}});
            const qsizetype index = m_held.size() - 1;
            connect(socket, &QTcpSocket::readyRead, this, [this, index] {
                // Looked up by index on each read, because a later connection's append may move
                // the list's elements and leave a kept reference dangling.
                Held &held = m_held[index];
                held.head += held.socket->readAll();
                const qsizetype end = held.head.indexOf("\r\n\r\n");
                // A request counts once its blank line has arrived, even if the head came in
                // several pieces. "GET /a HTTP/1.1\r\nHost: x\r\n\r\n" gives the line "GET /a
                // HTTP/1.1".
                if (end >= 0 && held.line.isEmpty())
                    held.line = QString::fromLatin1(held.head.left(held.head.indexOf("\r\n")));
            });
        }
    });
}

QString HeldReplyServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort());
}

QStringList HeldReplyServer::requests() const
{
    QStringList lines;
    for (const Held &held : m_held)
        if (!held.line.isEmpty())
            lines << held.line;
    return lines;
}

// The index counts as requests() does, skipping connections whose head is incomplete: if the
// second of three is incomplete, index 1 answers the third. A negative announced length means the
// body's real size; a larger one makes the client see the reply end early.
void HeldReplyServer::answer(int index, int status, const QByteArray &body, qsizetype announced)
{
    int seen = -1;
    for (Held &held : m_held) {
        if (held.line.isEmpty() || ++seen != index)
            continue;
        held.socket->write(QStringLiteral("HTTP/1.1 %1 X\r\nContent-Type: application/json\r\nContent-Length: %2\r\n"
                                          "Connection: close\r\n\r\n")
                               .arg(status)
                               .arg(announced < 0 ? body.size() : announced)
                               .toLatin1() +
                           body);
        // Closes only after the pending bytes are written, so the reply is not cut off.
        held.socket->disconnectFromHost();
        return;
    }
}

} // namespace scriptingtest

namespace scriptingtest {

PipeAfterNotice::PipeAfterNotice(QFileSystemWatcher *watcher, std::function<void()> told)
{
    QObject::connect(watcher, &QFileSystemWatcher::fileChanged, &m_scope, [this, told = std::move(told)] {
        if (told)
            told();
        // Notices from before place() must not release the writer. The callback has already run
        // here, so its work precedes the writer's.
        if (m_placed)
            m_handled.release();
    });
}

PipeAfterNotice::~PipeAfterNotice()
{
    // Frees a writer still waiting, so the join need not sit out its 20 seconds. A std::thread
    // destroyed while joinable would end the program.
    m_handled.release();
    if (m_writer.joinable())
        m_writer.join();
}

bool PipeAfterNotice::place(const QString &path, const QByteArray &text)
{
    if (m_writer.joinable() || !QFile::remove(path) || ::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        return false;
    m_placed = true;
    m_writer = std::thread([this, name = QFile::encodeName(path), text] {
        m_inVain = !m_handled.tryAcquire(1, 20000);
        // Without O_NONBLOCK this open would block until someone reads the pipe. With it, the open
        // fails at once when there is no reader, and the thread can end.
        const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            [[maybe_unused]] const auto written = ::write(fd, text.constData(), size_t(text.size()));
            ::close(fd);
        }
        m_done = true;
    });
    return true;
}

bool PipeAfterNotice::writerCame()
{
    // The 30 seconds outlast the writer's own 20, so a missing notice shows up as m_inVain, which
    // is set before m_done.
    return QTest::qWaitFor([this] { return m_done.load(); }, 30000) && !m_inVain;
}

bool externalReadsPending(const QObject *owner)
{
    using ExternalRead = QFutureWatcher<ostrel::tessan::OffThreadOutcome<ostrel::tessan::editor::ExternalFileRead>>;
    // Each read is the owner's child until its end has been handled.
    for (QObject *child : owner->children())
        if (dynamic_cast<ExternalRead *>(child))
            return true;
    return false;
}

RemadeBeforeItsReadIsUsed::RemadeBeforeItsReadIsUsed(QFileSystemWatcher *watcher, const QString &path,
                                                     const QByteArray &text)
{
    using ExternalRead = QFutureWatcher<ostrel::tessan::OffThreadOutcome<ostrel::tessan::editor::ExternalFileRead>>;
    QObject::connect(watcher, &QFileSystemWatcher::fileChanged, &m_scope, [this, watcher, path, text] {
        // The deletion's notice: the watch has let the file go.
        if (m_remade || watcher->files().contains(path))
            return;
        // Set before the wait, so the file is remade at most once, and a timed-out attempt is not
        // repeated.
        m_remade = true;
        // The reads are the owner's children; their results wait for this thread, so no events are
        // handled while waiting: that would close the gap.
        const QDeadlineTimer deadline(20000);
        for (QObject *child : watcher->parent()->children())
            if (auto *read = dynamic_cast<ExternalRead *>(child))
                while (!read->future().isFinished()) {
                    if (deadline.hasExpired()) {
                        m_stuck = true;
                        return;
                    }
                    QThread::yieldCurrentThread();
                }
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            file.write(text);
    });
}

} // namespace scriptingtest
