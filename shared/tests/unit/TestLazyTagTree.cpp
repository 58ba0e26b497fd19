/*
 * Drives LazyTagTree through a fake tag source that holds every browse back until the test answers
 * it, so the order of requests and answers is in the test's hands. Expanding a node queues a
 * browse, and the event loop has to run before the request shows up in the fake's list. Answers
 * then fill the level, and the tests check the rows, the signals and the number of requests made.
 * Indexes into that list follow the order of the browses over the whole test, root and node
 * browses alike.
 */
#include "TestRegistry.h"

#include "ostrel/tags/LazyTagTree.h"

#include <QSignalSpy>
#include <QTest>

namespace lazytagtree {

using namespace ostrel::tessan;

namespace {

// Holds every browse until the test answers it.
class FakeTags : public TagBrowseSource
{
public:
    // One held request. The callback is what the tree gave with it and may be called long after
    // the tree has moved on, which is how late answers are made.
    struct Call {
        QString path;
        TagBrowseCallback callback;
    };
    // Answered calls stay in the list, so an index keeps its meaning for the whole test and the
    // size is the number of browses ever asked.
    QList<Call> calls;

    void browseTags(QObject *, const QString &path, TagBrowseCallback callback) override
    {
        calls.append({path, std::move(callback)});
    }

    // The index must be that of a browse already made. Events are processed after the callback, so
    // whatever the tree queues in response, such as the browse of a re-opened folder, has run when
    // this returns.
    void answer(int index, const QList<TagBrowseEntry> &entries)
    {
        calls[index].callback(true, entries, QString());
        QCoreApplication::processEvents();
    }

    // Same path as answer, but with the success flag off, no entries and the error text filled in.
    void fail(int index, const QString &error)
    {
        calls[index].callback(false, {}, error);
        QCoreApplication::processEvents();
    }
};

TagBrowseEntry folder(const QString &name, const QString &path) { return {name, path, QStringLiteral("folder"), {}, {}, {}}; }
// Tags carry a data type and a group; the tests find them again in the type column and under
// TagGroupRole. Folders and providers leave both empty.
TagBrowseEntry tag(const QString &name, const QString &path)
{
    return {name, path, QStringLiteral("tag"), QStringLiteral("Float8"), {}, QStringLiteral("fast")};
}
// A provider's path is its name in brackets, and the tree shows that bracketed form as the row's
// text.
TagBrowseEntry provider(const QString &name) { return {name, QStringLiteral("[%1]").arg(name), QStringLiteral("provider"), {}, {}, {}}; }

} // namespace

class TestLazyTagTree : public QObject
{
    Q_OBJECT

private slots:
    void withoutClientNothingHappens()
    {
        LazyTagTree tree;
        QSignalSpy started(&tree, &LazyTagTree::rootBrowseStarted);
        // With no client set, reload does nothing at all: it does not even announce a start, so a
        // listener is not left waiting for an end.
        tree.reload();
        QCOMPARE(started.count(), 0);
        QCOMPARE(tree.topLevelItemCount(), 0);
    }

    void levelsLoadOnExpand()
    {
        FakeTags tags;
        LazyTagTree tree;
        tree.setTagClient(&tags);
        QSignalSpy finished(&tree, &LazyTagTree::rootBrowseFinished);
        tree.reload();
        QCOMPARE(tags.calls.size(), 1);
        tags.answer(0, {provider(QStringLiteral("DEFAULT"))});
        QCOMPARE(finished.count(), 1);
        // The signal's arguments are success, the number of root entries and the error text; the
        // failing test reads the other two.
        QCOMPARE(finished.at(0).at(1).toInt(), 1);
        QTreeWidgetItem *prov = tree.topLevelItem(0);
        QCOMPARE(prov->text(0), QStringLiteral("[DEFAULT]"));
        // A container that was never opened says that it still needs its browse; this is what
        // makes the expansion below ask for one.
        QVERIFY(LazyTagTree::needsBrowse(prov));

        prov->setExpanded(true);
        QCOMPARE(tags.calls.size(), 1); // the browse runs from a queued call
        QCoreApplication::processEvents();
        QCOMPARE(tags.calls.size(), 2);
        QCOMPARE(tags.calls[1].path, QStringLiteral("[DEFAULT]"));
        // While the browse is out, a placeholder row stands in for the children. The answer
        // replaces it, so the two entries give two children and not three.
        QCOMPARE(prov->child(0)->text(0), QStringLiteral("Loading…"));
        tags.answer(1, {folder(QStringLiteral("Tanks"), QStringLiteral("[DEFAULT]Tanks")),
                        tag(QStringLiteral("Level"), QStringLiteral("[DEFAULT]Level"))});
        QCOMPARE(prov->childCount(), 2);
        QTreeWidgetItem *level = prov->child(1);
        QVERIFY(level->data(0, LazyTagTree::IsTagRole).toBool());
        QCOMPARE(level->data(0, LazyTagTree::TagGroupRole).toString(), QStringLiteral("fast"));
        // A tag gets no placeholder, so it offers nothing to expand.
        QCOMPARE(level->childCount(), 0);

        QSignalSpy activated(&tree, &LazyTagTree::tagActivated);
        // Double clicks on both a folder and a tag are sent, yet only the tag counts as activated.
        emit tree.itemDoubleClicked(prov->child(0), 0);
        emit tree.itemDoubleClicked(level, 0);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("[DEFAULT]Level"));

        // An empty container shows no children after its browse.
        prov->child(0)->setExpanded(true);
        QCoreApplication::processEvents();
        // Index 2 because the root was browse 0 and the provider browse 1. The placeholder must go
        // even though nothing takes its place.
        tags.answer(2, {});
        QCOMPARE(prov->child(0)->childCount(), 0);
    }

    // Each answer here arrives after the tree has dropped what it was asked for. Such an answer
    // must neither add rows nor touch the item it was meant for, since that item may be gone.
    void staleAnswersNeverLand()
    {
        FakeTags tags;
        LazyTagTree tree;
        tree.setTagClient(&tags);
        tree.reload();
        tags.answer(0, {folder(QStringLiteral("A"), QStringLiteral("[P]A"))});
        tree.topLevelItem(0)->setExpanded(true);
        QCoreApplication::processEvents();
        QCOMPARE(tags.calls.size(), 2);
        tree.reload(); // new generation while the node browse is out
        // Browse 1 was for the old folder A, and the reload has already made browse 2 for the
        // root. The tree stays empty until browse 2 is answered.
        tags.answer(1, {tag(QStringLiteral("Old"), QStringLiteral("[P]A/Old"))});
        QCOMPARE(tree.topLevelItemCount(), 0);
        tags.answer(2, {folder(QStringLiteral("A"), QStringLiteral("[P]A"))});
        QCOMPARE(tree.topLevelItemCount(), 1);
        QVERIFY(LazyTagTree::needsBrowse(tree.topLevelItem(0)));

        // A root answer overtaken by a newer root browse is dropped too.
        tree.reload();
        // The two reloads make browses 3 and 4. Only the newer one may fill the root, even though
        // the older is answered first.
        tree.reload();
        tags.answer(3, {folder(QStringLiteral("Stale"), QStringLiteral("[P]Stale"))});
        QCOMPARE(tree.topLevelItemCount(), 0);
        tags.answer(4, {folder(QStringLiteral("Fresh"), QStringLiteral("[P]Fresh"))});
        QCOMPARE(tree.topLevelItem(0)->text(0), QStringLiteral("Fresh"));

        tree.topLevelItem(0)->setExpanded(true);
        QCoreApplication::processEvents();
        // Clearing makes the open browse stale just as a reload does, but asks for nothing new.
        tree.clearTree();
        tags.answer(5, {tag(QStringLiteral("T"), QStringLiteral("[P]Fresh/T"))});
        QCOMPARE(tree.topLevelItemCount(), 0);
    }

    void failedBrowseShowsErrorAndRetries()
    {
        FakeTags tags;
        LazyTagTree tree;
        tree.setTagClient(&tags);
        QSignalSpy failed(&tree, &LazyTagTree::browseFailed);
        QSignalSpy finished(&tree, &LazyTagTree::rootBrowseFinished);
        tree.reload();
        tags.fail(0, QStringLiteral("HTTP 500"));
        QCOMPARE(finished.last().at(0).toBool(), false);
        QCOMPARE(finished.last().at(2).toString(), QStringLiteral("HTTP 500"));
        tree.reload();
        tags.answer(1, {folder(QStringLiteral("A"), QStringLiteral("[P]A"))});
        QTreeWidgetItem *a = tree.topLevelItem(0);
        a->setExpanded(true);
        QCoreApplication::processEvents();
        tags.fail(2, QStringLiteral("timed out"));
        // One failure came from the root and one from a node: both are reported through the same
        // signal.
        QCOMPARE(failed.count(), 2);
        // The error row takes the placeholder's place, and the folder stays open so that the
        // message can be seen.
        QCOMPARE(a->childCount(), 1);
        QCOMPARE(a->child(0)->text(0), QStringLiteral("Browse failed: timed out"));
        QVERIFY(a->isExpanded());
        // A failed level still counts as not browsed, so closing and opening it asks again. That
        // is the fourth browse, after the failed root, the good root and the failed folder.
        a->setExpanded(false);
        a->setExpanded(true);
        QCoreApplication::processEvents();
        QCOMPARE(tags.calls.size(), 4);
        tags.answer(3, {tag(QStringLiteral("T"), QStringLiteral("[P]A/T"))});
        QCOMPARE(a->child(0)->text(0), QStringLiteral("T"));
    }

    void pendingSelectionWalksDown()
    {
        FakeTags tags;
        LazyTagTree tree;
        tree.setTagClient(&tags);
        // The blanks around the path are dropped. The target is set before the first load and
        // followed as each level arrives.
        tree.setPendingSelection(QStringLiteral("  [P]A/B/T "));
        tree.reload();
        tags.answer(0, {provider(QStringLiteral("P")), provider(QStringLiteral("Q"))});
        // Nobody expands anything in this test: the tree opens [P] by itself and leaves [Q] alone,
        // so only one browse is added.
        QCoreApplication::processEvents();
        QCOMPARE(tags.calls.size(), 2);
        QCOMPARE(tags.calls[1].path, QStringLiteral("[P]"));
        // Under a provider the next name follows the bracket directly, and only deeper levels are
        // split by a slash. The walk has to take [P] and [P]A as ancestors of [P]A/B/T all the
        // same.
        tags.answer(1, {folder(QStringLiteral("AB"), QStringLiteral("[P]AB")), folder(QStringLiteral("A"), QStringLiteral("[P]A"))});
        QCoreApplication::processEvents();
        QCOMPARE(tags.calls.size(), 3); // [P]AB is not on the way
        QCOMPARE(tags.calls[2].path, QStringLiteral("[P]A"));
        tags.answer(2, {folder(QStringLiteral("B"), QStringLiteral("[P]A/B"))});
        QCoreApplication::processEvents();
        tags.answer(3, {tag(QStringLiteral("T"), QStringLiteral("[P]A/B/T"))});
        QCOMPARE(tree.currentItem()->data(0, LazyTagTree::TagPathRole).toString(), QStringLiteral("[P]A/B/T"));
        // Once the target is selected the wish is used up, so it no longer holds a path for later
        // loads to follow.
        QCOMPARE(tree.pendingSelection(), QString());
    }

    void revealKeepsExpansionReloadForgetsIt()
    {
        FakeTags tags;
        LazyTagTree tree;
        tree.setTagClient(&tags);
        tree.reload();
        tags.answer(0, {folder(QStringLiteral("A"), QStringLiteral("[P]A"))});
        tree.topLevelItem(0)->setExpanded(true);
        QCoreApplication::processEvents();
        tags.answer(1, {tag(QStringLiteral("T"), QStringLiteral("[P]A/T"))});
        // An empty path browses the root again but remembers which folders were open. That is
        // browse 2, and reopening A makes browse 3.
        tree.revealPath(QString());
        tags.answer(2, {folder(QStringLiteral("A"), QStringLiteral("[P]A"))});
        QCoreApplication::processEvents();
        QCOMPARE(tags.calls.size(), 4); // A re-opened by itself
        tree.reload();
        tags.answer(4, {folder(QStringLiteral("A"), QStringLiteral("[P]A"))});
        QCoreApplication::processEvents();
        // The plain reload was browse 4, and its answer brings no further one: A comes back
        // closed.
        QCOMPARE(tags.calls.size(), 5);
    }

    // A device folder of thousands of imported tags goes into the tree as one insert, each row
    // filled before it is there; a row changed after it was added would cost the view a signal
    // each, and the level seconds. Rows keep their roles, and containers stay expandable.
    void aBigLevelGoesInAtOnce()
    {
        constexpr int kChildren = 5000;
        FakeTags tags;
        LazyTagTree tree;
        // The type text only has a place to go when the tree shows a type column and has a second
        // column for it.
        tree.showTypeColumn = true;
        tree.setColumnCount(2);
        tree.setTagClient(&tags);
        tree.reload();
        tags.answer(0, {folder(QStringLiteral("Device"), QStringLiteral("[P]Device"))});
        QTreeWidgetItem *device = tree.topLevelItem(0);
        device->setExpanded(true);
        QCoreApplication::processEvents();
        QCOMPARE(tags.calls.size(), 2);
        QList<TagBrowseEntry> level;
        for (int i = 0; i < kChildren; ++i) {
            const QString name = QStringLiteral("N%1").arg(i);
            // Every hundredth entry is a folder, starting with N0, and the last, N4999, is a tag.
            // The checks below look at one row of each kind.
            level << (i % 100 == 0 ? folder(name, QStringLiteral("[P]Device/") + name)
                                   : tag(name, QStringLiteral("[P]Device/") + name));
        }
        // The spies start after the folder was opened, so they count only what the answer itself
        // does to the model.
        QSignalSpy inserted(tree.model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(tree.model(), &QAbstractItemModel::dataChanged);
        tags.answer(1, level);
        // The arguments are parent, first row and last row: one insert covers rows 0 to 4999.
        // Adding the rows one by one would give 5000 signals.
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), 0);
        QCOMPARE(inserted.at(0).at(2).toInt(), kChildren - 1);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(device->childCount(), kChildren);
        QTreeWidgetItem *sub = device->child(0);
        // The folder's state and icon were in place before the insert, since no dataChanged came
        // after it.
        QVERIFY(LazyTagTree::needsBrowse(sub));
        QVERIFY(!sub->icon(0).isNull());
        QTreeWidgetItem *last = device->child(kChildren - 1);
        QCOMPARE(last->text(0), QStringLiteral("N%1").arg(kChildren - 1));
        QCOMPARE(last->text(1), QStringLiteral("Float8"));
        QCOMPARE(last->data(0, LazyTagTree::TagPathRole).toString(), QStringLiteral("[P]Device/N%1").arg(kChildren - 1));
        QCOMPARE(last->data(0, LazyTagTree::TypeRole).toString(), QStringLiteral("Float8"));
        QCOMPARE(last->childCount(), 0);
        // Rows put in as a level still browse when opened, found by their path.
        sub->setExpanded(true);
        QCoreApplication::processEvents();
        QCOMPARE(tags.calls.size(), 3);
        QCOMPARE(tags.calls[2].path, QStringLiteral("[P]Device/N0"));
        tags.answer(2, {tag(QStringLiteral("Deep"), QStringLiteral("[P]Device/N0/Deep"))});
        QCOMPARE(sub->child(0)->text(0), QStringLiteral("Deep"));
    }

    // Revealing a collapsed folder drops its rows at once: whoever keeps them (the live
    // values) must hear it then, not only when the queued browse runs.
    void revealingACollapsedFolderTellsAtOnce()
    {
        FakeTags tags;
        LazyTagTree tree;
        tree.setTagClient(&tags);
        tree.reload();
        tags.answer(0, {folder(QStringLiteral("A"), QStringLiteral("[P]A"))});
        QTreeWidgetItem *a = tree.topLevelItem(0);
        a->setExpanded(true);
        QCoreApplication::processEvents();
        tags.answer(1, {tag(QStringLiteral("T"), QStringLiteral("[P]A/T"))});
        a->setExpanded(false);
        // Made after the folder was closed, so the one signal counted comes from the reveal alone.
        QSignalSpy changed(&tree, &LazyTagTree::treeContentChanged);
        tree.revealPath(QStringLiteral("[P]A"));
        QCOMPARE(changed.count(), 1);
        // The folder item itself is kept, so the pointer stays good; only its rows were dropped,
        // and it needs its browse again.
        QVERIFY(LazyTagTree::needsBrowse(a));
        QCoreApplication::processEvents();
        tags.answer(2, {tag(QStringLiteral("T"), QStringLiteral("[P]A/T"))});
        QCOMPARE(a->child(0)->text(0), QStringLiteral("T"));
    }
};

UIKIT_TEST(TestLazyTagTree)

} // namespace lazytagtree
#include "TestLazyTagTree.moc"
