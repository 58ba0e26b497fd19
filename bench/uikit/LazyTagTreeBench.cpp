// Expanding a folder of 50,000 tags in the lazy tag tree, from the browse answer in hand to
// the level painted in a shown tree, beside a bare QTreeWidget given the same 50,000 rows
// (text and path only) in one addChildren; plus the same level coming back on a reload
// that restores the folder's expansion.
// Targets: the expand within 3x the bare tree; the reveal (which also drops the old rows and
// reads the expansion) well under a second. Figures in docs/benchmarks.md.
// Run: build/bench/bench_uikit_tag_tree
#include "ostrel/tags/LazyTagTree.h"
#include "QtBenchRun.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

using namespace ostrel::tessan;

namespace {

constexpr int kChildren = 50000;

QList<TagBrowseEntry> bigFolder()
{
    QList<TagBrowseEntry> out;
    out.reserve(kChildren);
    for (int i = 0; i < kChildren; ++i) {
        const QString name = QStringLiteral("Tag%1").arg(i, 5, 10, QLatin1Char('0'));
        out.append({name, QStringLiteral("[DEFAULT]Device/") + name, QStringLiteral("tag"), QStringLiteral("Float8"), {},
                    QStringLiteral("default")});
    }
    return out;
}

// Answers the top level with one provider and one folder, the folder with the big level.
class CannedTags : public TagBrowseSource
{
public:
    void browseTags(QObject *, const QString &path, TagBrowseCallback callback) override
    {
        if (path.isEmpty())
            callback(true, {{QStringLiteral("DEFAULT"), QStringLiteral("[DEFAULT]"), QStringLiteral("provider"), {}, {}, {}}}, {});
        else if (path == QLatin1String("[DEFAULT]"))
            callback(true, {{QStringLiteral("Device"), QStringLiteral("[DEFAULT]Device"), QStringLiteral("folder"), {}, {}, {}}}, {});
        else
            callback(true, m_big, {});
    }

private:
    const QList<TagBrowseEntry> m_big = bigFolder();
};

bool deviceLevelShown(LazyTagTree &tree)
{
    QTreeWidgetItem *device = tree.findByNodePath(QStringLiteral("[DEFAULT]Device"));
    return device && device->childCount() == kChildren;
}

void untilShown(LazyTagTree &tree)
{
    const QDeadlineTimer deadline(60000);
    while (!deviceLevelShown(tree) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!deviceLevelShown(tree))
        qFatal("the big level never came");
    ostrel::bench::untilPaintedAndQuiet(tree.viewport(), 10000);
}

void openToDevice(LazyTagTree &tree)
{
    tree.reload();
    QCoreApplication::processEvents();
    tree.topLevelItem(0)->setExpanded(true);
    const QDeadlineTimer deadline(10000);
    while (!tree.findByNodePath(QStringLiteral("[DEFAULT]Device")) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The tree as the designer shows it, open down to the device whose folder is big.
void showAtDevice(LazyTagTree &tree, CannedTags &tags)
{
    tree.showTypeColumn = true;
    tree.setColumnCount(2);
    tree.resize(600, 800);
    tree.setTagClient(&tags);
    tree.show();
    openToDevice(tree);
}

void BM_BareTreeAddChildren(benchmark::State &state)
{
    const QList<TagBrowseEntry> entries = bigFolder();
    for (auto _ : state) {
        QTreeWidget tree;
        tree.resize(600, 800);
        auto *folder = new QTreeWidgetItem(&tree, {QStringLiteral("Device")});
        tree.show();
        ostrel::bench::untilPaintedAndQuiet(tree.viewport(), 10000);
        QElapsedTimer timer;
        timer.start();
        QList<QTreeWidgetItem *> rows;
        rows.reserve(entries.size());
        for (const TagBrowseEntry &e : entries) {
            auto *row = new QTreeWidgetItem({e.name});
            row->setData(0, Qt::UserRole, e.path);
            rows.append(row);
        }
        folder->addChildren(rows);
        folder->setExpanded(true);
        ostrel::bench::untilPaintedAndQuiet(tree.viewport(), 10000);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_BareTreeAddChildren)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LazyTreeExpandBigFolder(benchmark::State &state)
{
    CannedTags tags;
    for (auto _ : state) {
        LazyTagTree tree;
        showAtDevice(tree, tags);
        // Shown and painted already: only what is left queued.
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        tree.findByNodePath(QStringLiteral("[DEFAULT]Device"))->setExpanded(true);
        untilShown(tree);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_LazyTreeExpandBigFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A refresh of the whole tree that re-opens the big folder where it was.
void BM_LazyTreeRevealRestoresBigFolder(benchmark::State &state)
{
    CannedTags tags;
    LazyTagTree tree;
    showAtDevice(tree, tags);
    tree.findByNodePath(QStringLiteral("[DEFAULT]Device"))->setExpanded(true);
    untilShown(tree);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        tree.revealPath(QString());
        QCoreApplication::processEvents();
        untilShown(tree);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_LazyTreeRevealRestoresBigFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    ostrel::bench::OffscreenRun run;
    QApplication app(argc, argv);
    return ostrel::bench::runBenchmarks(argc, argv);
}
