#pragma once
// What the script editor tests share: a stand-in external editor (a shell script)
// that reports the file it was given and saves by writing a new file and renaming it
// over the old one, each save held back until the test lets it go.
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace scriptingtest {

class RenameSavingEditor
{
public:
    // `saves` are written in order; save i waits for the test's go(i).
    explicit RenameSavingEditor(const QStringList &saves = {});
    bool isValid() const { return m_dir.isValid() && !m_program.isEmpty(); }
    QString program() const { return m_program; }
    // Every file the editor was started on, in order.
    QStringList openedFiles() const;
    void go(int save) const;

private:
    QTemporaryDir m_dir;
    QString m_program;
};

// True when neither the group nor others may read, write or enter it.
inline bool ownerOnly(const QString &path)
{
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    return (QFileInfo(path).permissions() & others) == 0;
}

inline QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace scriptingtest

#include <QList>
#include <QObject>

class QTcpServer;
class QTcpSocket;

namespace scriptingtest {

// An HTTP peer on loopback that holds every answer until the test sends it, so a
// test decides in which order replies arrive.
class HeldReplyServer : public QObject
{
public:
    HeldReplyServer();
    QString baseUrl() const;
    // Request lines ("POST /path HTTP/1.1") of the requests whose head has arrived, in order.
    QStringList requests() const;
    // `announced`: the length the head gives, when it is to promise more than the body holds
    // (the connection closes after the body all the same).
    void answer(int index, int status, const QByteArray &body, qsizetype announced = -1);

private:
    struct Held {
        QTcpSocket *socket = nullptr;
        QByteArray head;
        QString line;
    };
    QTcpServer *m_server = nullptr;
    QList<Held> m_held;
};

} // namespace scriptingtest

#include <QSemaphore>

#include <atomic>
#include <functional>
#include <thread>

class QFileSystemWatcher;

namespace scriptingtest {

// Puts a pipe in a watched file's place and writes into it only once the notice of that change
// has been handled: were the GUI thread to wait in the pipe, the writer would never come.
class PipeAfterNotice
{
public:
    // `told` runs on each notice of `watcher`, right after the owner's own handler of it.
    PipeAfterNotice(QFileSystemWatcher *watcher, std::function<void()> told);
    ~PipeAfterNotice();
    // The file at `path` goes and a pipe takes its place; `text` is written into it once told.
    bool place(const QString &path, const QByteArray &text);
    // Whether the writer was let in by a handled notice (waits for it, with a deadline).
    bool writerCame();

private:
    QObject m_scope; // goes before what `told` touches, and takes a late notice's handler with it
    QSemaphore m_handled;
    bool m_placed = false;
    std::atomic<bool> m_inVain = false;
    std::atomic<bool> m_done = false;
    std::thread m_writer;
};

// Whether a read of an external editor's file that `owner` asked for has yet to be handled.
bool externalReadsPending(const QObject *owner);

// An editor saving by rename in the gap between the worker's look at a deleted file and the use of
// what it saw: once the notice of the deletion has been handled and the reads it asked for have
// ended, still inside that notice, the file is made again with `text`.
class RemadeBeforeItsReadIsUsed
{
public:
    RemadeBeforeItsReadIsUsed(QFileSystemWatcher *watcher, const QString &path, const QByteArray &text);
    // Made again, once the reads ended within their deadline.
    bool remade() const { return m_remade && !m_stuck; }

private:
    QObject m_scope;
    bool m_remade = false;
    bool m_stuck = false;
};

} // namespace scriptingtest

#include "ondira/AssistController.h"
#include "ondira/OndiraApi.h"
#include "ondira/OndiraContext.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include <utility>

namespace scriptingtest {

// The designer's assistant while it lives: it keeps each assist request's answer for the
// test to give as a suggestion for the whole text, accepted at review.
class HeldAssist : public ostrel::tessan::ondira::OndiraApi
{
public:
    HeldAssist() { ostrel::tessan::ondira::ondiraContext() = {this, true}; }
    ~HeldAssist() override { ostrel::tessan::ondira::ondiraContext() = {}; }
    qint64 chatStream(const QJsonArray &, const QJsonObject &, ostrel::tessan::ondira::ChatHandlers) override { return 1; }
    void cancel(qint64) override {}
    void assist(const ostrel::tessan::ondira::AssistRequest &request,
                std::function<void(ostrel::tessan::ondira::AssistResult)> done) override
    {
        asked = request;
        answer = std::move(done);
    }
    void summary(const ostrel::tessan::ondira::SummaryRequest &,
                 std::function<void(ostrel::tessan::ondira::SummaryResult)>) override
    {
    }

    // The editor's assist, its notices recorded and every review accepted.
    ostrel::tessan::ondira::AssistController *controllerOf(QPlainTextEdit *editor)
    {
        for (QObject *child : editor->children())
            if (auto *assist = dynamic_cast<ostrel::tessan::ondira::AssistController *>(child)) {
                assist->showNotice = [this](const QString &text) { notices << text; };
                assist->reviewSuggestion = [](const ostrel::tessan::ondira::AssistReview &, std::function<void(bool)> decided) {
                    decided(true);
                };
                controller = assist;
                return assist;
            }
        return nullptr;
    }
    void suggest(const QString &text)
    {
        ostrel::tessan::ondira::AssistResult result;
        result.kind = ostrel::tessan::ondira::AssistResult::Suggestion;
        result.httpStatus = 200;
        result.suggestion = text;
        result.scope = QStringLiteral("text");
        if (answer)
            std::exchange(answer, {})(result);
        // The controller handles the answer once the reply's handler has returned.
        QVERIFY2(QTest::qWaitFor([this] { return !controller || !controller->isBusy(); }, 30000),
                 "the assistant's answer was still being handled after 30 s");
    }
    static QString droppedNotice()
    {
        return QStringLiteral("Another script or query is open now, so Ondira's suggestion was dropped. Run it again.");
    }

    std::function<void(ostrel::tessan::ondira::AssistResult)> answer;
    ostrel::tessan::ondira::AssistRequest asked;
    QPointer<ostrel::tessan::ondira::AssistController> controller;
    QStringList notices;
};

} // namespace scriptingtest
