// The tag browser against the real gateway (through a relay that counts the
// requests): lazy browsing, the server search, live values over /ws/tags, the
// drag payload and the drop targets, the UDT tree with a cycle, and its rules.
#include "DeliveredDrag.h"
#include "TessanTestRegistry.h"
#include "TreeRows.h"

#include "clients/CountingProxy.h"
#include "clients/GatewayFixture.h"
#include "clients/TagProject.h"
#include "clients/TagWebSocketClient.h"
#include "tags/LiveValueText.h"
#include "tags/TagBrowserPanel.h"
#include "tags/TagDropTarget.h"

#include "ostrel/tags/LazyTagTree.h"
#include "ostrel/tags/OstrelTreeWidget.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QScopeGuard>
#include <QSettings>
#include <QSpinBox>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QHeaderView>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace tagbrowserpanel {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

// The upper bound for one wait on the gateway. The waits end as soon as their condition holds, so
// a large value costs time only in a failing run.
constexpr int kGatewayWaitMs = 20000;

// Top-level rows only, first column, in the order shown. A comparison with this list therefore
// checks order and number as well as names.
QStringList rowTexts(QTreeWidget *tree)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        out << tree->topLevelItem(i)->text(0);
    return out;
}

// The payload the tree hands a drag of the row.
std::unique_ptr<QMimeData> payloadOf(QTreeWidget *tree, QTreeWidgetItem *item)
{
    // The index is rebuilt from the row's position, and its parent is looked up among the
    // top-level rows. So the row must be a top-level one or a direct child of one; a deeper row
    // would get a wrong index.
    QModelIndex index;
    if (QTreeWidgetItem *parent = item->parent())
        index = tree->model()->index(parent->indexOfChild(item), 0, tree->model()->index(tree->indexOfTopLevelItem(parent), 0));
    else
        index = tree->model()->index(tree->indexOfTopLevelItem(item), 0);
    // The model hands the new object to its caller, so it is owned here. A row that cannot be
    // dragged gives null, which callers must check before reading from it.
    return std::unique_ptr<QMimeData>(tree->model()->mimeData({index}));
}

// A drop is sent only after an accepted enter, as in a real drag, so false means that either of
// the two was refused. The events go straight to the target and skip the search for the child
// under the pointer; deliverDrag() is used where that search matters.
bool dropOn(QWidget *target, const QMimeData *mime)
{
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(2, 2), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// Counts how often the view asks for the size of the rows' type texts.
class CountingDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Counts calls, not distinct rows: a row asked for twice adds two. The answer is still the
        // base class's, so the column gets its normal width.
        ++asked;
        return QStyledItemDelegate::sizeHint(option, index);
    }
    // Mutable because sizeHint() is const.
    mutable int asked = 0;
};

} // namespace

// The gateway, the relay and the client are shared, while each test that shows a panel makes its
// own. Tag values and saved settings outlive a test: those that write "Tally" put it back to 7,
// since others expect to find 7, and the test that plants huge names clears the saved expansions.
// The client's requests go through the relay and are counted; the live connection goes straight to
// the gateway and is not.
class TestTagBrowserPanel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The 250 are the rows under "Bulk", 50 more than the 200 that may subscribe at once.
        m_gateway = std::make_unique<GatewayFixture>(plantTagProject(250));
        QVERIFY(m_gateway->start());
        // The relay needs the gateway's port, so it is made after start().
        m_proxy = std::make_unique<CountingProxy>(m_gateway->port());
        m_client = std::make_unique<KestorTagClient>(m_proxy->baseUrl(), m_gateway->token());
    }

    void cleanupTestCase()
    {
        // Taken down in the reverse order of their making, each before the one it talks to.
        m_client.reset();
        m_proxy.reset();
        m_gateway.reset();
    }

    // Follows one panel from browsing to searching and back. The relay's counters show that each
    // of these costs one request and that leaving the search costs no further search.
    void browsesLazilyAndSearchesOnce()
    {
        TagBrowserPanel panel;
        panel.resize(360, 600);
        panel.show();
        panel.setTagClient(m_client.get());
        panel.refresh();
        auto *tree = panel.findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree"));
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Area")), kGatewayWaitMs);
        QCOMPARE(panel.currentProvider(), QStringLiteral("DEFAULT"));
        // "Tally" comes after "Tank" although it sorts before it by letters: the folders stand
        // first, then the tag.
        QCOMPARE(rowTexts(tree), (QStringList{"Area", "Bulk", "Pump", "Tank", "Tally"}));

        // Zeroed after the first load, so the 1 expected below is the expansion of "Area" alone.
        m_proxy->reset();
        QTreeWidgetItem *area = rowNamed(tree, QStringLiteral("Area"));
        area->setExpanded(true);
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Flow"), area), kGatewayWaitMs);
        QCOMPARE(m_proxy->count(QStringLiteral("GET /api/tags/browse")), 1);
        // The expansion is remembered per provider.
        QSettings settings(QStringLiteral("Ostrel"), QStringLiteral("OstrelTessan"));
        QCOMPARE(settings.value(panel.expansionKey(QStringLiteral("Tags"))).toStringList(), QStringList{QStringLiteral("Area")});
        QCOMPARE(panel.expansionKey(QStringLiteral("Tags")), QStringLiteral("tagBrowser/expanded/Tags/DEFAULT"));

        auto *filter = panel.findChild<QLineEdit *>(QStringLiteral("tagBrowserFilter"));
        // Typed as two keys. The two counts below show that one search was sent in all, and that
        // it asked for "ta": the lone "t" sent none.
        QTest::keyClicks(filter, QStringLiteral("ta"));
        // Only this provider's matches, each with its full path.
        QTRY_COMPARE_WITH_TIMEOUT(rowTexts(tree), (QStringList{"[DEFAULT]Tank/Level", "[DEFAULT]Tally"}), kGatewayWaitMs);
        QVERIFY(panel.searchMode());
        QCOMPARE(m_proxy->count(QStringLiteral("GET /api/tags/search")), 1);
        QCOMPARE(m_proxy->count(QStringLiteral("GET /api/tags/search?q=ta")), 1);
        // Back under two characters: the browse tree again.
        QTest::keyClick(filter, Qt::Key_Backspace);
        // Checked without waiting: the panel must leave search mode while it handles the key, not
        // when an answer arrives.
        QVERIFY(!panel.searchMode());
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Area")), kGatewayWaitMs);
        QCOMPARE(m_proxy->count(QStringLiteral("GET /api/tags/search")), 1);
        // With the filter empty, a refresh expands what was expanded.
        filter->clear();
        panel.refresh();
        // The row is looked up again on every poll because a refresh makes new rows, and a pointer
        // from before may no longer be valid. The order of the tests matters too: "Flow" is sought
        // under "Area" only once "Area" exists.
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Area")) && rowNamed(tree, QStringLiteral("Area"))->isExpanded()
                                     && rowNamed(tree, QStringLiteral("Flow"), rowNamed(tree, QStringLiteral("Area"))),
                                 kGatewayWaitMs);
    }

    // Follows one row, "Speed", on the screen, pushed out by a long folder, back again, and
    // finally hidden with the panel.
    void showsLiveValuesOfTheRowsOnScreen()
    {
        TagBrowserPanel panel;
        auto *tree = showWithLiveValues(panel);
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Pump")), kGatewayWaitMs);
        QTreeWidgetItem *pump = rowNamed(tree, QStringLiteral("Pump"));
        pump->setExpanded(true);
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Speed"), pump), kGatewayWaitMs);
        QTreeWidgetItem *speed = rowNamed(tree, QStringLiteral("Speed"), pump);
        // The write below waits for the subscription, so the new value has to reach the row as a
        // live update.
        QTRY_VERIFY_WITH_TIMEOUT(panel.subscribedPaths().contains(QStringLiteral("[DEFAULT]Pump/Speed")), kGatewayWaitMs);
        // The tag path is percent-encoded, its slash too: "[DEFAULT]Pump/Speed" becomes
        // %5BDEFAULT%5DPump%2FSpeed and stays one segment of the URL.
        QVERIFY(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/tags/%5BDEFAULT%5DPump%2FSpeed"),
                                {{QStringLiteral("value"), 21}}).status < 300);
        // Written as 21 and shown as "21.0": a float tag's whole numbers keep a decimal.
        QTRY_COMPARE_WITH_TIMEOUT(speed->text(1), QStringLiteral("21.0"), kGatewayWaitMs);
        QVERIFY(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/tags/%5BDEFAULT%5DPump%2FSpeed"),
                                {{QStringLiteral("value"), 21.5}}).status < 300);
        QTRY_COMPARE_WITH_TIMEOUT(speed->text(1), QStringLiteral("21.5"), kGatewayWaitMs);

        // No more than 200 rows on screen subscribe; the rest show "…".
        panel.resize(360, 8000);
        // The panel is now 8000 pixels high, so the cap on subscriptions and not the height of the
        // window decides which rows go without a value.
        QTreeWidgetItem *bulk = rowNamed(tree, QStringLiteral("Bulk"));
        bulk->setExpanded(true);
        QTRY_VERIFY_WITH_TIMEOUT(bulk->childCount() == 250, kGatewayWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(bulk->child(249)->text(1), QStringLiteral("…"), kGatewayWaitMs);
        // The first 200 rows of "Bulk" take every place: R000 has one, the row at index 249 has
        // none, and "Speed", which comes after "Bulk", loses its own.
        QCOMPARE(panel.subscribedPaths().size(), 200);
        QVERIFY(panel.subscribedPaths().contains(QStringLiteral("[DEFAULT]Bulk/R000")));
        // Speed now stands below the 200 rows.
        QCOMPARE(speed->text(1), QStringLiteral("…"));
        QVERIFY(!panel.subscribedPaths().contains(QStringLiteral("[DEFAULT]Pump/Speed")));
        bulk->setExpanded(false);
        QTRY_VERIFY_WITH_TIMEOUT(panel.subscribedPaths().contains(QStringLiteral("[DEFAULT]Pump/Speed")), kGatewayWaitMs);
        // Nothing was written in the meantime, so 21.5 has to come back with the new subscription.
        QTRY_COMPARE_WITH_TIMEOUT(speed->text(1), QStringLiteral("21.5"), kGatewayWaitMs);
        QVERIFY(!panel.subscribedPaths().contains(QStringLiteral("[DEFAULT]Bulk/R000")));
        // Hiding the dock ends every subscription and blanks the values it showed.
        panel.hide();
        // Checked without waiting: hiding must end the subscriptions before hide() returns.
        // "Speed" goes blank, while the row beyond the cap had no value to lose and keeps its "…".
        QVERIFY(panel.subscribedPaths().isEmpty());
        QCOMPARE(speed->text(1), QString());
        QCOMPARE(bulk->child(249)->text(1), QStringLiteral("…"));
    }

    void keepsLiveValuesThroughARefresh()
    {
        // A tag whose value does not change gets no new update after a refresh: the new row
        // must show the value the old one had.
        TagBrowserPanel panel;
        auto *tree = showWithLiveValues(panel);
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Tally")), kGatewayWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Tally"))->text(1), QStringLiteral("7"), kGatewayWaitMs);
        // The old and the new row have the same name and value, so looking at the tree cannot tell
        // whether the refresh is over. Only this signal can.
        QSignalSpy reloaded(qobject_cast<LazyTagTree *>(tree), &LazyTagTree::rootBrowseFinished);
        // The second round starts from a row whose value was itself carried over by a refresh, so
        // it shows that a carried value can be carried again.
        for (int round = 1; round <= 2; ++round) {
            panel.refresh();
            QTRY_COMPARE_WITH_TIMEOUT(reloaded.count(), round, kGatewayWaitMs);
            QVERIFY(rowNamed(tree, QStringLiteral("Tally")));
            QTRY_COMPARE_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Tally"))->text(1), QStringLiteral("7"), kGatewayWaitMs);
        }
        // A later change still reaches the new row.
        QVERIFY(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/tags/%5BDEFAULT%5DTally"),
                                {{QStringLiteral("value"), 9}}).status < 300);
        QTRY_COMPARE_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Tally"))->text(1), QStringLiteral("9"), kGatewayWaitMs);
        // Back to 7 for the tests that follow, which share the gateway.
        QVERIFY(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/tags/%5BDEFAULT%5DTally"),
                                {{QStringLiteral("value"), 7}}).status < 300);
        QTRY_COMPARE_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Tally"))->text(1), QStringLiteral("7"), kGatewayWaitMs);
    }

    // A refreshed token signs the live connection in again: the connection stays, and so do the
    // values shown. A refused token is said (the window asks for a fresh one), and the fresh one
    // starts the same client again.
    void liveValuesKeepTheirConnectionThroughANewToken()
    {
        TagBrowserPanel panel;
        auto *tree = showWithLiveValues(panel);
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Tally")), kGatewayWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Tally"))->text(1), QStringLiteral("7"), kGatewayWaitMs);
        // A QPointer turns null when its object is deleted, so the later checks of it prove that
        // the panel kept this very client and did not make a new one.
        const QPointer<TagWebSocketClient> client = panel.findChild<TagWebSocketClient *>();
        QVERIFY(client && client->isAuthenticated());
        QSignalSpy lost(client, &TagWebSocketClient::disconnected);
        // The spy starts after the first sign-in, so the counts below are those of later ones: 1
        // for the refreshed token, 2 once a good token follows the refused one.
        QSignalSpy signedIn(client, &TagWebSocketClient::authSucceeded);
        QSignalSpy refused(&panel, &TagBrowserPanel::liveTokenRefused);
        const auto writeTally = [this](int value) {
            return m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/tags/%5BDEFAULT%5DTally"),
                                   {{QStringLiteral("value"), value}}).status;
        };

        // Each sign-in over the REST route gives another token, as a refresh does.
        PasswordSessionTokens session(m_gateway->baseUrl(), m_gateway->token());
        // The token is read on the next line without a wait, so it must be there when this call
        // returns. It must also differ from the fixture's, or the panel would be handed nothing
        // new.
        session.requestRefresh();
        QVERIFY(!session.accessToken().isEmpty() && session.accessToken() != m_gateway->token());
        panel.setLiveEndpoint(m_gateway->baseUrl(), session.accessToken());
        QVERIFY(client);
        QCOMPARE(panel.findChildren<TagWebSocketClient *>(), QList<TagWebSocketClient *>{client.data()});
        // Compared at once: even a short blank between the two sign-ins would be a failure here.
        QCOMPARE(rowNamed(tree, QStringLiteral("Tally"))->text(1), QStringLiteral("7"));
        QVERIFY(panel.subscribedPaths().contains(QStringLiteral("[DEFAULT]Tally")));
        QTRY_COMPARE_WITH_TIMEOUT(signedIn.count(), 1, kGatewayWaitMs);
        // A sign-in alone does not show that updates still arrive. A written value reaching the
        // row does.
        QVERIFY(writeTally(9) < 300);
        QTRY_COMPARE_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Tally"))->text(1), QStringLiteral("9"), kGatewayWaitMs);
        QCOMPARE(lost.count(), 0);

        // Here the connection is lost as well, unlike with the good token above: first the refusal
        // is reported, then the disconnect.
        panel.setLiveEndpoint(m_gateway->baseUrl(), QStringLiteral("not-a-token"));
        QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 1, kGatewayWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, kGatewayWaitMs);
        panel.setLiveEndpoint(m_gateway->baseUrl(), m_gateway->token());
        QVERIFY(client);
        QCOMPARE(panel.findChildren<TagWebSocketClient *>(), QList<TagWebSocketClient *>{client.data()});
        QTRY_COMPARE_WITH_TIMEOUT(signedIn.count(), 2, kGatewayWaitMs);
        QVERIFY(writeTally(7) < 300);
        QTRY_COMPARE_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Tally"))->text(1), QStringLiteral("7"), kGatewayWaitMs);
        // Still 1: the good token must not have been reported as refused.
        QCOMPARE(refused.count(), 1);
    }

    // First what the tree puts into a drag, then what a drop target takes out of it. The payloads
    // made in the first half are used in the second.
    void dragsTagsAndRefusesInstances()
    {
        TagBrowserPanel panel;
        panel.show();
        panel.setTagClient(m_client.get());
        panel.refresh();
        auto *tree = panel.findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree"));
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Area")), kGatewayWaitMs);
        QTreeWidgetItem *area = rowNamed(tree, QStringLiteral("Area"));
        area->setExpanded(true);
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Motor1"), area), kGatewayWaitMs);

        const auto tally = payloadOf(tree, rowNamed(tree, QStringLiteral("Tally")));
        QVERIFY(tally);
        // Compared byte for byte, so the order of the keys counts here. The instance's payload is
        // compared as a JSON object, where it does not.
        QCOMPARE(tally->data(QString::fromLatin1(kTagMimeType)), QByteArray(R"({"kind":"tag","tagPath":"[DEFAULT]Tally"})"));
        QCOMPARE(tally->text(), QStringLiteral(R"({"kind":"tag","tagPath":"[DEFAULT]Tally"})"));
        const auto motor = payloadOf(tree, rowNamed(tree, QStringLiteral("Motor1"), area));
        QCOMPARE(QJsonDocument::fromJson(motor->data(QString::fromLatin1(kTagMimeType))).object(),
                 QJsonDocument::fromJson(R"({"kind":"udtInstance","instancePath":"[DEFAULT]Area/Motor1","udtType":"Motor"})").object());
        QVERIFY(!payloadOf(tree, area)); // a folder starts no drag

        QWidget row;
        // A style that can be recognised later: after a drag has lit the row and gone, this rule
        // is no longer in its style sheet.
        row.setStyleSheet(QStringLiteral("QWidget { color: red; }"));
        QStringList dropped;
        installTagDropTarget(&row, QStringLiteral("props.text"),
                             [&dropped](const QString &key, const QString &path) { dropped << key + QLatin1Char('=') + path; });
        QVERIFY(row.acceptDrops());
        QVERIFY(dropOn(&row, tally.get()));
        // The handler may run after the drop event has returned, so its effect is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(dropped, QStringList{QStringLiteral("props.text=[DEFAULT]Tally")}, 30000);
        QVERIFY(!row.property("dropHighlight").toBool());
        QVERIFY(!row.styleSheet().contains(QLatin1String("red")));
        QVERIFY(!dropOn(&row, motor.get()));
        // The same JSON without the tag's own MIME type. It must be refused: the type decides, not
        // what the text looks like.
        QMimeData plain;
        plain.setText(QStringLiteral(R"({"kind":"tag","tagPath":"[DEFAULT]Tally"})"));
        QVERIFY(!dropOn(&row, &plain));
        // Lets a late call of the handler arrive, so that the count of 1 really rules out a second
        // binding.
        QCoreApplication::processEvents();
        QCOMPARE(dropped.size(), 1);
        // Installing on no widget does nothing.
        installTagDropTarget(nullptr, QString(), [](const QString &, const QString &) {});
    }


    // A tag let go over a row's value field binds the row, as over the rest of the row: the field
    // does not take the payload's JSON as its text. Other text still drops into the field. The drag
    // is delivered as the window delivers it, to the widget under the pointer.
    void aTagDroppedOnARowsFieldBindsTheRow()
    {
        // Uses deliverDrag() and not dropOn(), because the point is what happens when a child
        // widget lies under the pointer.
        QWidget row;
        auto *layout = new QHBoxLayout(&row);
        QStringList dropped;
        // Installed before the row's editors are made, as the inspector's rows do.
        installTagDropTarget(&row, QStringLiteral("props.text"),
                             [&dropped](const QString &key, const QString &path) { dropped << key + QLatin1Char('=') + path; });
        layout->addWidget(new QLabel(QStringLiteral("Text"), &row));
        auto *field = new QLineEdit(QStringLiteral("Hello"), &row);
        layout->addWidget(field);
        auto *spin = new QSpinBox(&row);
        layout->addWidget(spin);
        row.resize(400, 30);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        // The highlight is gone again after the drop, so it is read by a callback while the drag
        // is under way. True needs all three: entered, lit and dropped.
        const auto dropAt = [&row](QWidget *over, const QMimeData *mime) {
            bool highlighted = false;
            const DeliveredDrag drag =
                deliverDrag(over, mime, [&row, &highlighted] { highlighted = row.property("dropHighlight").toBool(); });
            return drag.entered && highlighted && drag.dropped;
        };
        // Built from a tag path, an instance path and a UDT type. A tag fills only the first, the
        // instance below only the other two.
        const std::unique_ptr<QMimeData> tally(tagMimeData(QStringLiteral("[DEFAULT]Tally"), QString(), QString()));
        // The spin box's line edit lies one level deeper than the plain field, so the drop has to
        // find its row through more than a direct parent. The list is cleared on each pass, so one
        // entry means one binding.
        for (QWidget *over : {static_cast<QWidget *>(field), static_cast<QWidget *>(spin->findChild<QLineEdit *>())}) {
            dropped.clear();
            QVERIFY2(dropAt(over, tally.get()), over->metaObject()->className());
            QTRY_COMPARE_WITH_TIMEOUT(dropped, QStringList{QStringLiteral("props.text=[DEFAULT]Tally")}, 30000);
            QVERIFY(!row.property("dropHighlight").toBool());
        }
        // A UDT instance binds no row, and its JSON is not the field's text either.
        const std::unique_ptr<QMimeData> motor(tagMimeData(QString(), QStringLiteral("[DEFAULT]Motor1"), QStringLiteral("Motor")));
        // Set only after the tag drags, since those replace the row's style sheet. If it is still
        // there at the end, the row was not lit by the two drags that follow.
        row.setStyleSheet(QStringLiteral("QWidget { color: red; }"));
        const DeliveredDrag instance = deliverDrag(field, motor.get());
        QVERIFY(!instance.entered);
        QVERIFY(!instance.dropped);
        // Neither editor took the JSON: the field keeps its text and the spin box its starting
        // value of 0.
        QCOMPARE(field->text(), QStringLiteral("Hello"));
        QCOMPARE(spin->value(), 0);
        // Plain text is the field's.
        QMimeData plain;
        plain.setText(QStringLiteral(" World"));
        field->setCursorPosition(field->text().size());
        QVERIFY(deliverDrag(field, &plain).dropped);
        QCOMPARE(field->text(), QStringLiteral("Hello World"));
        // Neither drag lit the row: its own style stays.
        QVERIFY(row.styleSheet().contains(QLatin1String("red")));
        QCoreApplication::processEvents();
        // The one entry is from the last pass of the loop above, over the spin box. The instance
        // and the plain text added none.
        QCOMPARE(dropped.size(), 1);
    }

    // The gateway bounds no name: a row laid out whole on every paint held the window for seconds
    // a frame. Rows show a name, a path or a type cut short; requests keep the whole path.
    void aHugeNameIsShownCut()
    {
        // A folder left open by an earlier test would be browsed again on the load, and that browse
        // could take the canned answer meant for the refresh below.
        const auto forget = [] {
            QSettings(QStringLiteral("Ostrel"), QStringLiteral("OstrelTessan")).remove(QStringLiteral("tagBrowser/expanded"));
        };
        forget();
        // Runs on every way out, also when a failed check returns early, so the huge folder's key
        // does not stay in the settings.
        const auto forgetAgain = qScopeGuard(forget);
        TagBrowserPanel panel;
        panel.resize(360, 600);
        panel.show();
        panel.setTagClient(m_client.get());
        auto *tree = panel.findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree"));
        panel.refresh();
        // The first load must be over before an answer is planted, or this load's own request
        // would take it.
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Area")), kGatewayWaitMs);
        const QByteArray huge(1024 * 1024, 'x');
        const QByteArray tag = "{\"name\":\"" + huge + "\",\"path\":\"[DEFAULT]" + huge + "\",\"kind\":\"tag\",\"dataType\":\"" + huge
                               + "\"}";
        const QByteArray folder = "{\"name\":\"F" + huge + "\",\"path\":\"[DEFAULT]F" + huge + "\",\"kind\":\"folder\"}";
        // Only the next browse gets this answer. One tag and one folder, told apart by the "F"
        // before the folder's name, give the two rows expected below.
        m_proxy->answerNextRequestTo(QStringLiteral("GET /api/tags/browse"), 200, "{\"children\":[" + tag + "," + folder + "]}");
        panel.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 2, kGatewayWaitMs);
        QTreeWidgetItem *row = tree->topLevelItem(0);
        // The 256 characters include the "…" at the end.
        QVERIFY2(row->text(0).size() <= 256, qPrintable(QString::number(row->text(0).size())));
        QVERIFY(row->text(0).endsWith(QStringLiteral("…")));
        QCOMPARE(row->data(0, LazyTagTree::TagPathRole).toString(), QStringLiteral("[DEFAULT]") + QString::fromLatin1(huge));
        // The drag carries the whole path: 1048576 characters of name plus the 9 of "[DEFAULT]"
        // make 1048585.
        QCOMPARE(QJsonDocument::fromJson(payloadOf(tree, row)->data(QString::fromLatin1(kTagMimeType)))
                     .object()
                     .value(QStringLiteral("tagPath"))
                     .toString()
                     .size(),
                 huge.size() + 9);
        // Expanding the folder keeps its key as short as its row.
        tree->topLevelItem(1)->setExpanded(true);
        QSettings settings(QStringLiteral("Ostrel"), QStringLiteral("OstrelTessan"));
        // The saved key is compared with the row's shortened text, not with the folder's full path
        // of more than a million characters.
        QCOMPARE(settings.value(panel.expansionKey(QStringLiteral("Tags"))).toStringList(), QStringList{tree->topLevelItem(1)->text(0)});
        QVERIFY(tree->topLevelItem(1)->text(0).size() <= 256);

        // The search's rows, which show whole paths, the same way.
        m_proxy->answerNextRequestTo(QStringLiteral("GET /api/tags/search"), 200, "{\"matches\":[" + tag + "]}");
        // Two characters are the least that start a search, so this is enough to fetch the planted
        // answer.
        panel.findChild<QLineEdit *>(QStringLiteral("tagBrowserFilter"))->setText(QStringLiteral("xx"));
        // Search mode alone does not show that the answer is in. One row instead of the two
        // browsed ones, carrying a long path, does.
        QTRY_VERIFY_WITH_TIMEOUT(panel.searchMode() && tree->topLevelItemCount() == 1
                                     && tree->topLevelItem(0)->data(0, LazyTagTree::TagPathRole).toString().size() > 1024,
                                 kGatewayWaitMs);
        QVERIFY(tree->topLevelItem(0)->text(0).size() <= 256);
    }

    // A holds Inner of type B, and B holds Outer of type A, so unfolding by type would never end.
    // The rows go A, Inner, Outer, and there a note takes the place of A's members.
    void udtTreeStaysBoundedThroughACycle()
    {
        TagBrowserPanel panel;
        panel.show();
        panel.setTagClient(m_client.get());
        panel.refresh();
        auto *tree = panel.findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
        QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 3, kGatewayWaitMs);
        QTreeWidgetItem *a = rowNamed(tree, QStringLiteral("A"));
        QVERIFY(a);
        QCOMPARE(a->text(1), QStringLiteral("UDT (2 members)"));
        QTreeWidgetItem *inner = rowNamed(tree, QStringLiteral("Inner"), a);
        QCOMPARE(inner->text(1), QStringLiteral("B"));
        QTreeWidgetItem *outer = rowNamed(tree, QStringLiteral("Outer"), inner);
        QCOMPARE(outer->childCount(), 1);
        QCOMPARE(outer->child(0)->text(0), QStringLiteral("(A holds itself: not expanded again)"));
        // The note has no children, so the branch ends here however often it is opened.
        QCOMPARE(outer->child(0)->childCount(), 0);
        QCOMPARE(rowNamed(tree, QStringLiteral("Speed"), rowNamed(tree, QStringLiteral("Motor")))->text(1), QStringLiteral("float"));
        // Matches whatever the case of the letters, and is checked without a wait: the filter must
        // have worked when setText() returns.
        panel.findChild<QLineEdit *>(QStringLiteral("udtBrowserFilter"))->setText(QStringLiteral("MOT"));
        QCOMPARE(rowTexts(tree), QStringList{QStringLiteral("Motor")});
    }

    // The type column is as wide as its texts, but in a narrow dock the names keep half the tree.
    void udtNamesKeepRoomBesideTheirTypes()
    {
        TagBrowserPanel panel;
        panel.resize(600, 400);
        panel.show();
        panel.setTagClient(m_client.get());
        panel.refresh();
        auto *tree = panel.findChild<OstrelTreeWidget *>(QStringLiteral("udtBrowserTree"));
        QVERIFY(tree);
        QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 3, kGatewayWaitMs);
        auto *tabs = panel.findChild<QTabWidget *>(QStringLiteral("tagBrowserTabs"));
        QVERIFY(tabs);
        // The tree's parent is its page in the tabs. The page must be the current one, or the tree
        // is not visible and its columns have no real widths to check.
        tabs->setCurrentWidget(tree->parentWidget());
        QTRY_VERIFY_WITH_TIMEOUT(tree->isVisible(), 30000);
        // Opened row by row, as a user opens them.
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            (*it)->setExpanded(true);
        // Counts the rows whose type does not fit its column: 0 means every type is shown whole.
        const auto typesCut = [tree] {
            int cut = 0;
            for (QTreeWidgetItemIterator it(tree); *it; ++it)
                cut += tree->isTextCut(tree->indexFromItem(*it, 1));
            return cut;
        };
        QTRY_COMPARE_WITH_TIMEOUT(typesCut(), 0, 30000);
        // Under half the width, so here the texts set the column's size and the limit does not.
        QVERIFY(tree->header()->sectionSize(1) < tree->viewport()->width() / 2);
        panel.resize(panel.minimumSizeHint().width(), 400);
        QTRY_VERIFY_WITH_TIMEOUT(typesCut() > 0, 30000);
        // At the smallest width the limit takes over. The halves are whole numbers: a viewport of
        // 301 gives the types 150 and leaves 151 for the names, hence the "at least" on the next
        // line.
        QCOMPARE(tree->header()->sectionSize(1), tree->viewport()->width() / 2);
        QVERIFY(tree->header()->sectionSize(0) >= tree->viewport()->width() / 2);
    }

    // A drag-resize of the dock measures the type texts of no row; showing other rows does.
    void udtTypesAreMeasuredWhenRowsChangeNotPerResizeStep()
    {
        TagBrowserPanel panel;
        panel.resize(600, 400);
        panel.show();
        panel.setTagClient(m_client.get());
        panel.refresh();
        auto *tree = panel.findChild<OstrelTreeWidget *>(QStringLiteral("udtBrowserTree"));
        QVERIFY(tree);
        CountingDelegate types;
        // The view does not take ownership of a delegate, and this one is a local that is
        // destroyed before the panel. It is therefore taken off the column again at the end.
        tree->setItemDelegateForColumn(1, &types);
        QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 3, kGatewayWaitMs);
        auto *tabs = panel.findChild<QTabWidget *>(QStringLiteral("tagBrowserTabs"));
        tabs->setCurrentWidget(tree->parentWidget());
        QTRY_VERIFY_WITH_TIMEOUT(tree->isVisible(), 30000);
        int rows = 0;
        // Opens each row on the way, so the walk goes on into its children, and counts them all.
        // The count is the yardstick for the two checks of the delegate's calls.
        for (QTreeWidgetItemIterator it(tree); *it; ++it, ++rows)
            (*it)->setExpanded(true);
        QTRY_VERIFY_WITH_TIMEOUT(types.asked >= rows, 30000);
        // The width the texts ask for. It stays the expected value for as long as half the
        // viewport is wider.
        const int measured = tree->header()->sectionSize(1);

        types.asked = 0;
        const int least = panel.minimumSizeHint().width();
        for (int step = 1; step <= 20; ++step) {
            // From 592 down to 440 pixels in steps of 8, but never under the panel's minimum,
            // where the width asked for would not be reached.
            const int width = std::max(least, 600 - 8 * step);
            panel.resize(width, 400);
            QTRY_COMPARE_WITH_TIMEOUT(panel.width(), width, 30000);
            // The column has to follow each step without measuring. With texts 120 wide, a
            // viewport of 300 gives min(120, 150) = 120, and one of 200 gives min(120, 100) = 100.
            QTRY_VERIFY_WITH_TIMEOUT(tree->header()->sectionSize(1) == std::min(measured, tree->viewport()->width() / 2), 30000);
        }
        // Measuring on each step would come to about 20 times the number of rows. Staying under a
        // single round shows that the steps did not measure the rows.
        QVERIFY2(types.asked < rows, qPrintable(QString::number(types.asked)));

        // Rows hidden and shown again are measured anew, once for the burst.
        types.asked = 0;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            tree->topLevelItem(i)->setExpanded(false);
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            tree->topLevelItem(i)->setExpanded(true);
        QTRY_VERIFY_WITH_TIMEOUT(types.asked > 0, 30000);
        // The same rows are shown again, so the new measuring must arrive at the same width.
        QTRY_COMPARE_WITH_TIMEOUT(tree->header()->sectionSize(1), std::min(measured, tree->viewport()->width() / 2), 30000);
        tree->setItemDelegateForColumn(1, nullptr);
    }

    // A tag gives the folder it lies in, a folder gives itself. "[DEFAULT]Area/Pump/Speed" loses
    // its provider, and as a tag its last part too, which leaves "Area/Pump". A path with no
    // provider in front gives an empty prefix.
    void folderPrefixes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("tag") << "[DEFAULT]Area/Pump/Speed" << false << "Area/Pump";
        QTest::newRow("folder") << "[DEFAULT]Area/Pump/Speed" << true << "Area/Pump/Speed";
        QTest::newRow("provider") << "[DEFAULT]" << true << "";
        QTest::newRow("top-level tag") << "[DEFAULT]Tally" << false << "";
        QTest::newRow("no provider") << "Area/Pump" << true << "";
    }
    void folderPrefixes()
    {
        QFETCH(QString, path);
        QFETCH(bool, folder);
        QFETCH(QString, prefix);
        QCOMPARE(folderPrefixOf(path, folder), prefix);
    }

    // The type decides the format as much as the value does: a number in a float or double tag
    // shows a decimal, the same number in an integer tag does not. The letter case of the type
    // makes no difference.
    void liveValueTexts_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");
        QTest::newRow("float 21") << QVariant(21.0) << "Float" << "21.0";
        QTest::newRow("float 21.5") << QVariant(21.5) << "float" << "21.5";
        // 0.1f widened to a double is about 0.10000000149. A float tag must show the short "0.1"
        // and not the digits that the widening brings in.
        QTest::newRow("float 0.1") << QVariant(double(0.1f)) << "Float" << "0.1";
        QTest::newRow("double 0.1") << QVariant(0.1) << "double" << "0.1";
        // An integer value in a double tag still reads "3.0", and the " / m" after the type's name
        // does not hide that it is a double.
        QTest::newRow("double 3") << QVariant(3) << "Double / m" << "3.0";
        // Already has an exponent, so no ".0" is added.
        QTest::newRow("exponent") << QVariant(1e20) << "double" << "1e+20";
        QTest::newRow("bool") << QVariant(true) << "Boolean" << "true";
        QTest::newRow("string") << QVariant(QStringLiteral("ok 1")) << "String" << "ok 1";
        // A value that is not a number is shown as it is, even in a float tag.
        QTest::newRow("text in a float tag") << QVariant(QStringLiteral("n/a")) << "Float" << "n/a";
        QTest::newRow("integer") << QVariant(7) << "Integer" << "7";
        // 5000 characters are cut to the first 200, with the "…" added after them.
        QTest::newRow("long text") << QVariant(QString(5000, QLatin1Char('x'))) << "String"
                                   << QString(200, QLatin1Char('x')) + QChar(0x2026);
        // Only the first line is shown. The "…" stands for the lines left out, although the text
        // is far shorter than 200 characters.
        QTest::newRow("lines") << QVariant(QStringLiteral("{\n  \"a\": 1\n}")) << "String" << QStringLiteral("{") + QChar(0x2026);
    }
    void liveValueTexts()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, type);
        QFETCH(QString, text);
        QCOMPARE(formatLiveValue(value, type), text);
    }

private:
    // The panel on screen, showing live values from the gateway; its tree.
    QTreeWidget *showWithLiveValues(TagBrowserPanel &panel)
    {
        // The client and the live endpoint are set before refresh(), so the first rows can
        // subscribe as they appear. The tree may still be empty on return, so callers wait for the
        // rows they need. It belongs to the panel and must not be used after it.
        panel.resize(360, 600);
        panel.show();
        panel.setTagClient(m_client.get());
        // The gateway's own address, not the relay's: live traffic does not pass through the
        // request counters.
        panel.setLiveEndpoint(m_gateway->baseUrl(), m_gateway->token());
        panel.refresh();
        return panel.findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree"));
    }

    std::unique_ptr<GatewayFixture> m_gateway;
    std::unique_ptr<CountingProxy> m_proxy;
    // Declared after the relay it sends through, which is declared after the gateway, so
    // destruction runs client, relay, gateway even without cleanupTestCase().
    std::unique_ptr<KestorTagClient> m_client;
};

TESSAN_TEST(TestTagBrowserPanel)

} // namespace tagbrowserpanel
#include "TestTagBrowserPanel.moc"
