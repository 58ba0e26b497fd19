// One refresh of the assistant chat's answer as it streams in, in a script written without
// spaces (Thai, Japanese), at 12,000 and 262,000 characters: a small chunk arrives and the card
// shows it, laid out and painted. Beside it, the same text laid out once by a bare
// QTextDocument at the card's width, same run.
#include "QtBenchRun.h"
#include "HeldChat.h"

#include "ondira/OndiraClient.h"
#include "ondira/OndiraDockPanel.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

using namespace ostrel::tessan;

constexpr int kPanelWidth = 420;
// Small against the answer, so the text hardly grows over the timed refreshes.
constexpr qsizetype kChunk = 8;

QString script(int which)
{
    return which == 0 ? QStringLiteral("ภาษาไทยเขียนติดกันโดยไม่เว้นวรรคระหว่างคำสถานีสูบน้ำหมายเลขสามทำงานปกติ")
                      : QStringLiteral("日本語の文章は単語の間に空白を置かずに書かれます第三ポンプ場は正常に運転しています");
}

QString textOf(int which, qsizetype size)
{
    const QString unit = script(which);
    QString text;
    text.reserve(size);
    while (text.size() < size)
        text += unit;
    text.truncate(size);
    return text;
}

// What the answer's card shows, however it shows it.
qsizetype shownChars(const OndiraDockPanel &panel)
{
    if (const auto labels = panel.findChildren<QLabel *>(QStringLiteral("ondiraReplyMessage")); !labels.isEmpty())
        return labels.last()->text().size();
    if (const auto views = panel.findChildren<QPlainTextEdit *>(QStringLiteral("ondiraReplyMessage")); !views.isEmpty())
        return views.last()->document()->characterCount() - 1;
    return -1;
}

// The layouts the change asked for, the scroll to the end, and the panel painted as it then stands.
void settle(QWidget &panel)
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    panel.repaint();
}

void BM_ChatAnswerRefresh(benchmark::State &state)
{
    const int which = int(state.range(0));
    const qsizetype size = state.range(1);
    ondiratest::HeldChat chat;
    OndiraDockPanel panel;
    panel.setClient(&chat);
    panel.setAvailable(true);
    panel.resize(kPanelWidth, 700);
    panel.show();
    auto *input = panel.findChild<QPlainTextEdit *>(QStringLiteral("ondiraInput"));
    if (!input) {
        state.SkipWithError("no input");
        return;
    }
    input->setPlainText(QStringLiteral("How are the pumps?"));
    panel.findChild<QPushButton *>(QStringLiteral("ondiraSendButton"))->click();
    ostrel::bench::waitFor([&] { return bool(chat.handlers.onDelta); }, "the chat to start");
    // The refresh's wait for more chunks is no work: it runs as soon as a chunk came.
    panel.findChild<QTimer *>(QStringLiteral("ondiraReplyRefresh"))->setInterval(0);
    const QString chunk = textOf(which, kChunk);
    qsizetype expected = size;
    chat.handlers.onDelta(textOf(which, size));
    ostrel::bench::waitFor([&] { return shownChars(panel) == expected; }, "the answer to show");
    settle(panel);
    for (auto _ : state) {
        chat.handlers.onDelta(chunk);
        expected += kChunk;
        ostrel::bench::waitFor([&] { return shownChars(panel) >= expected; }, "the chunk to show");
        settle(panel);
    }
    state.counters["chars"] = double(expected);
}

void BM_BareDocumentLayout(benchmark::State &state)
{
    const int which = int(state.range(0));
    const QString text = textOf(which, state.range(1));
    for (auto _ : state) {
        QTextDocument document;
        document.setPlainText(text);
        document.setTextWidth(kPanelWidth - 40);
        benchmark::DoNotOptimize(document.size());
    }
}

// 262,000 stays under the card's cap with every timed chunk added.
void sizes(benchmark::internal::Benchmark *b)
{
    for (int which : {0, 1})
        for (int size : {12000, 262000})
            b->Args({which, size});
    b->ArgNames({"script", "chars"});
}

BENCHMARK(BM_BareDocumentLayout)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ChatAnswerRefresh)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    ostrel::bench::OffscreenRun run;
    QApplication app(argc, argv);
    return ostrel::bench::runBenchmarks(argc, argv);
}
