// The tag picker against the real gateway: browsing to the current path,
// the server-side search, Enter, the arrow keys and the way back to the tree.
#include "TessanTestRegistry.h"

#include "clients/GatewayFixture.h"
#include "clients/TagProject.h"
#include "ui/tags/TagBindingDialog.h"
#include "ui/views/ParamEditorDialog.h"
#include "ui/views/TagPathTemplateEdit.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/tags/LazyTagTree.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <memory>

namespace tagbindingdialog {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

// An upper bound and not a delay: the waits that take it return as soon as their condition holds,
// so a generous value costs time only when a test is about to fail.
constexpr int kGatewayWaitMs = 20000;

// Gives column 0 of the top-level rows in the order shown. Callers that don't depend on the
// gateway's ranking sort the result first.
QStringList searchRows(QTreeWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(0);
    return out;
}

// Deletes the client as opening a project does, and waits until it is gone.
bool deleteClient(std::unique_ptr<KestorTagClient> &client)
{
    // Releasing first leaves the caller's unique_ptr null, so the object is deleted once, by the
    // event loop. The QPointer turns null at that deletion, and the wait polls it.
    QPointer<KestorTagClient> gone(client.release());
    gone->deleteLater();
    // The wait runs the event loop, which the posted deletion needs. False means the client was
    // still alive at the timeout.
    return QTest::qWaitFor([&gone] { return gone.isNull(); }, kGatewayWaitMs);
}

// Types a search into the picker and lets its debounce fire: true when nothing was searched.
bool searchesNothing(TagBindingDialog *picker)
{
    // False covers two cases: the picker did show a search, or the check itself could not run
    // because a widget or the timer was missing or the timer never fired. A true result therefore
    // proves the debounce really elapsed.
    auto *filter = picker->findChild<QLineEdit *>(QStringLiteral("tagFilter"));
    auto *list = picker->findChild<QTreeWidget *>(QStringLiteral("tagSearchList"));
    // The debounce timer has no object name to look up, so it is recognised as a direct child that
    // is single-shot. If the picker had several such timers, the last one would be taken.
    QTimer *debounce = nullptr;
    for (QTimer *timer : picker->findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
        if (timer->isSingleShot())
            debounce = timer;
    if (!filter || !list || !debounce)
        return false;
    // The spy has to exist before the first key is typed, or a quick timeout could go unrecorded.
    // The four letters typed are above the two-character minimum, so the text itself is no reason
    // to skip the search.
    QSignalSpy fired(debounce, &QTimer::timeout);
    QTest::keyClicks(filter, QStringLiteral("Line"));
    if (!fired.wait(kGatewayWaitMs))
        return false;
    // A reply, were one asked for, comes in queued after its answer.
    QCoreApplication::processEvents();
    // Both halves matter: the list must not have been brought up, and no row, not even an error
    // row, may have been put in it.
    return list->isHidden() && list->topLevelItemCount() == 0;
}

// Answers each request on `server` with `status` and the body `bodyFor` gives for its head.
void answerEveryRequest(QTcpServer &server, const QByteArray &status, std::function<QByteArray(const QByteArray &)> bodyFor)
{
    // The lambda holds the server by reference, which is sound because the connection has the
    // server as its context and ends with it. Status and body function are copied, since this
    // function returns before the first request arrives.
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, status, bodyFor] {
        QTcpSocket *socket = server.nextPendingConnection();
        // A request head may arrive in several pieces, so it is gathered across readyRead signals.
        // The shared pointer lives in the lambda and gives each connection a buffer of its own.
        auto head = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, head, status, bodyFor] {
            head->append(socket->readAll());
            if (!head->contains("\r\n\r\n"))
                return;
            // Reached only after the blank line that ends the HTTP head. A request body is not
            // waited for, so bodyFor can rely on the request line and headers alone.
            const QByteArray body = bodyFor(*head);
            socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                          + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            // disconnectFromHost sends what is still buffered before it closes, so even a body of
            // several megabytes goes out whole. The client has to open a new connection, with a
            // new head buffer, for its next request.
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    });
}

// Runs once the tag picker is up as a modal dialog.
void whenPickerUp(std::function<void(TagBindingDialog *)> act)
{
    // Call this before the click that opens the picker. Polling from a timer works whether that
    // click returns at once or runs an event loop of its own.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        // The cast gives null both when no modal widget is up and when it is some other dialog; in
        // either case the next tick looks again.
        auto *picker = qobject_cast<TagBindingDialog *>(QApplication::activeModalWidget());
        if (!picker)
            return;
        // Stopped before act runs, because act may spin the event loop, as searchesNothing does,
        // and a further tick there would run it a second time. The timer is inside its own signal
        // here, hence deleteLater rather than delete.
        timer->stop();
        timer->deleteLater();
        act(picker);
    });
    timer->start();
}

} // namespace

// Qt Test runs the private slots in order, and a slot ending in _data supplies the rows for the
// slot it is named after. The tests share one gateway, one client and the path found at the start,
// so a test that deletes a client makes its own, and one that adds a tag removes it again.
class TestTagBindingDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The gateway must be running before the client is built from its URL and token. A failed
        // check here makes Qt Test skip the test functions.
        m_gateway = std::make_unique<GatewayFixture>(tagProject());
        QVERIFY(m_gateway->start());
        m_client = std::make_unique<KestorTagClient>(m_gateway->baseUrl(), m_gateway->token());
        // The path as the gateway spells it.
        const QJsonArray matches = m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/tags/search?q=Speed"))
                                       .json()
                                       .value(QStringLiteral("matches"))
                                       .toArray();
        QVERIFY(!matches.isEmpty());
        m_speed = matches.first().toObject().value(QStringLiteral("path")).toString();
        // Later expectations cut the last five characters off this path to name a sibling tag,
        // which works only if it ends in "Speed".
        QVERIFY(m_speed.endsWith(QLatin1String("Line/Speed")));
    }

    void cleanupTestCase()
    {
        // The client goes first, while the gateway it talks to still exists.
        m_client.reset();
        m_gateway.reset();
    }

    void browsesToTheCurrentPath()
    {
        TagBindingDialog dialog(m_client.get(), m_speed);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Bind tag"));
        // Checked before the event loop has run: the given path counts as the selection at once,
        // without waiting for the tree to load down to it.
        QCOMPARE(dialog.selectedPath(), m_speed);
        QVERIFY(dialog.findChild<QPushButton *>(QStringLiteral("tagBindOk"))->isEnabled());
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("tagSelection"))->text(), m_speed);
        auto *tree = dialog.findChild<LazyTagTree *>(QStringLiteral("tagBrowseTree"));
        // The tree fills level by level from gateway replies, so the row for the path becomes
        // current only after several round trips. Until then currentItem() may be null or another
        // row, hence the null check inside the condition.
        QTRY_VERIFY_WITH_TIMEOUT(tree->currentItem()
                                     && tree->currentItem()->data(0, LazyTagTree::TagPathRole).toString() == m_speed,
                                 kGatewayWaitMs);
        QVERIFY(tree->currentItem()->parent() && tree->currentItem()->parent()->isExpanded());

        // A folder row can never be chosen.
        tree->setCurrentItem(tree->currentItem()->parent());
        QVERIFY(dialog.selectedPath().isEmpty());
        QVERIFY(!dialog.findChild<QPushButton *>(QStringLiteral("tagBindOk"))->isEnabled());
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("tagSelection"))->text(), QStringLiteral("No tag selected"));
    }

    void searchesAndAcceptsWithEnter()
    {
        TagBindingDialog dialog(m_client.get(), QString());
        dialog.show();
        auto *filter = dialog.findChild<QLineEdit *>(QStringLiteral("tagFilter"));
        auto *list = dialog.findChild<QTreeWidget *>(QStringLiteral("tagSearchList"));
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("tagBrowseTree"));
        filter->setFocus();
        // One character: Enter does nothing.
        QTest::keyClicks(filter, QStringLiteral("L"));
        QTest::keyClick(filter, Qt::Key_Return);
        // A fixed wait, because the test shows that nothing happens and there is no signal to wait
        // for. It has to outlast the debounce to mean anything.
        QTest::qWait(500);
        QVERIFY(list->isHidden());
        // 0 is the result of a dialog that has not been accepted, so Enter did not close it with a
        // choice.
        QCOMPARE(dialog.result(), 0);

        // keyClicks appends to what is there: "L" becomes "Line/".
        QTest::keyClicks(filter, QStringLiteral("ine/"));
        QTRY_VERIFY_WITH_TIMEOUT(!list->isHidden() && list->topLevelItemCount() > 0, kGatewayWaitMs);
        QVERIFY(tree->isHidden());
        // Tags only: the folders "Line" and "Line 2" are not listed.
        QStringList rows = searchRows(list);
        std::sort(rows.begin(), rows.end());
        // Dropping "Speed" from the path leaves everything up to "Line/", and adding "Count" names
        // the sibling. "Count" sorts before "Speed", which fixes the order of the expected list.
        QCOMPARE(rows, (QStringList{m_speed.chopped(5) + QStringLiteral("Count"), m_speed}));
        // The first row is selected as soon as results arrive, so the OK button and Enter have a
        // target without any arrow key.
        QCOMPARE(dialog.selectedPath(), list->topLevelItem(0)->text(0));
        // The arrow keys move the list's selection while the focus stays in the field.
        QTest::keyClick(filter, Qt::Key_Down);
        QCOMPARE(dialog.selectedPath(), list->topLevelItem(1)->text(0));
        // A window that the platform never activates cannot give its field the focus, so focus is
        // required only when the dialog is active.
        QVERIFY(filter->hasFocus() || !dialog.isActiveWindow());

        // Back under two characters: the tree again.
        filter->setText(QStringLiteral("L"));
        // No waiting here: the switch back to the tree happens within setText, without a debounce
        // or a reply.
        QVERIFY(list->isHidden());
        QVERIFY(!tree->isHidden());

        // Enter at once: searches now and accepts the best match when it answers.
        filter->setText(QString());
        // Cleared first, because typing appends and the search would otherwise be for "Lspeed".
        // The lower-case text must still find the tag "Speed".
        QTest::keyClicks(filter, QStringLiteral("speed"));
        QTest::keyClick(filter, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), kGatewayWaitMs);
        QCOMPARE(dialog.selectedPath(), m_speed);
    }

    void noMatchKeepsTheDialogOpen()
    {
        TagBindingDialog dialog(m_client.get(), QString());
        dialog.show();
        auto *filter = dialog.findChild<QLineEdit *>(QStringLiteral("tagFilter"));
        auto *list = dialog.findChild<QTreeWidget *>(QStringLiteral("tagSearchList"));
        QTest::keyClicks(filter, QStringLiteral("zzzz-nothing"));
        QTest::keyClick(filter, Qt::Key_Return);
        // The list coming up is the sign that the answer has arrived; only then does a count of
        // zero mean "no match" rather than "not answered yet". The pending Enter then finds
        // nothing to accept.
        QTRY_VERIFY_WITH_TIMEOUT(!list->isHidden(), kGatewayWaitMs);
        QCOMPARE(list->topLevelItemCount(), 0);
        QCOMPARE(dialog.result(), 0);
        QVERIFY(dialog.isVisible());
    }

    // A search the gateway cannot answer says so, apart from one that finds nothing; the path
    // chosen shows as text whatever it holds.
    void aFailedSearchSaysSo()
    {
        QTcpServer failing;
        // Port 0 lets the system pick a free port, which the client then reads from serverPort().
        QVERIFY(failing.listen(QHostAddress::LocalHost, 0));
        answerEveryRequest(failing, "503 Busy", [](const QByteArray &) { return QByteArray(R"({"error":"index <b>rebuilding</b>"})"); });
        KestorTagClient client(QStringLiteral("http://127.0.0.1:%1").arg(failing.serverPort()), QStringLiteral("x"));
        // The angle brackets in the path would be taken as markup by a label that guesses its
        // format; Qt::PlainText makes them show literally.
        TagBindingDialog dialog(&client, QStringLiteral("[DEFAULT]<b>Line</b>/Speed"));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("tagSelection"))->textFormat(), Qt::PlainText);
        dialog.show();
        auto *filter = dialog.findChild<QLineEdit *>(QStringLiteral("tagFilter"));
        auto *list = dialog.findChild<QTreeWidget *>(QStringLiteral("tagSearchList"));
        QTest::keyClicks(filter, QStringLiteral("Line"));
        // One row is what separates a failure from an empty result, which shows the list with no
        // rows.
        QTRY_VERIFY_WITH_TIMEOUT(!list->isHidden() && list->topLevelItemCount() == 1, kGatewayWaitMs);
        QVERIFY2(list->topLevelItem(0)->text(0).startsWith(QLatin1String("Search failed")), qPrintable(list->topLevelItem(0)->text(0)));
        QVERIFY(!list->topLevelItem(0)->data(0, LazyTagTree::IsTagRole).toBool());
        // Without item flags the row can be neither selected nor enabled, so an error message
        // can't be picked as a tag.
        QCOMPARE(list->topLevelItem(0)->flags(), Qt::NoItemFlags);
    }

    // A search answer is not trusted for its length: a gateway (or something in front of it) that
    // lists 100,000 matches and does not say it cut them gets the gateway's own 500 rows and the
    // row that asks for a narrower filter.
    void aLongSearchAnswerIsCut()
    {
        constexpr int kMatches = 100000;
        constexpr int kGatewayCap = 500;
        QTcpServer flooding;
        QVERIFY(flooding.listen(QHostAddress::LocalHost, 0));
        answerEveryRequest(flooding, "200 OK", [](const QByteArray &head) {
            // The browse tree asks the same server for its folders. It gets an empty level, so the
            // long answer goes to the search alone.
            if (!head.startsWith("GET /api/tags/search"))
                return QByteArray(R"({"children":[]})");
            // Plain literals: moc reads raw strings with unmatched braces as code.
            QByteArray body = "{\"matches\":[";
            // Paths run from T0 to T99999, and the index makes each row's position checkable. The
            // comma is left out before the first entry.
            for (int i = 0; i < kMatches; ++i)
                body += (i ? "," : "") + QByteArray("{\"name\":\"T\",\"kind\":\"tag\",\"dataType\":\"Float8\",\"path\":\"[DEFAULT]Line/T")
                        + QByteArray::number(i) + "\"}";
            return body + "]}";
        });
        KestorTagClient client(QStringLiteral("http://127.0.0.1:%1").arg(flooding.serverPort()), QStringLiteral("x"));
        TagBindingDialog dialog(&client, QString());
        dialog.show();
        auto *filter = dialog.findChild<QLineEdit *>(QStringLiteral("tagFilter"));
        auto *list = dialog.findChild<QTreeWidget *>(QStringLiteral("tagSearchList"));
        QTest::keyClicks(filter, QStringLiteral("Line"));
        QTRY_VERIFY_WITH_TIMEOUT(!list->isHidden() && list->topLevelItemCount() > 0, kGatewayWaitMs);
        // 500 matches plus the notice make 501 rows.
        QCOMPARE(list->topLevelItemCount(), kGatewayCap + 1);
        // Row 499 must hold T499: the first 500 matches are kept, in the order they came, and the
        // notice follows at index 500.
        QCOMPARE(list->topLevelItem(kGatewayCap - 1)->text(0), QStringLiteral("[DEFAULT]Line/T%1").arg(kGatewayCap - 1));
        QTreeWidgetItem *more = list->topLevelItem(kGatewayCap);
        QVERIFY2(more->text(0).startsWith(QLatin1String("(truncated")), qPrintable(more->text(0)));
        QCOMPARE(more->flags(), Qt::NoItemFlags);
    }

    // A path longer than a row or the label can show is shown cut, in the search's rows and the
    // label alike, while OK hands back the whole path.
    void aHugePathIsShownCutAndChosenWhole()
    {
        // 5 + 2000 = 2005 characters, and the provider prefix adds 9 more, so the full path has
        // 2014, far beyond the 256 allowed on screen.
        const QString name = QStringLiteral("Qlong") + QString(2000, QLatin1Char('x'));
        QCOMPARE(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/tags"),
                                 QJsonObject{{QStringLiteral("provider"), QStringLiteral("DEFAULT")},
                                             {QStringLiteral("path"), name},
                                             {QStringLiteral("dataType"), QStringLiteral("Float")}})
                     .status,
                 200);
        const QString path = QStringLiteral("[DEFAULT]") + name;
        // The other tests share the gateway.
        const auto removeTag = qScopeGuard([&] {
            // Runs on every way out of the test, including the early return of a failed check. The
            // path it refers to was declared before the guard and so is still alive then.
            m_gateway->call(QStringLiteral("DELETE"), QStringLiteral("/api/tags/") + kestornet::encodeSegment(path));
        });
        // The ellipsis counts towards the 256. Asking for it as well as the length rules out a
        // text that is short for some other reason.
        const auto cut = [](const QString &shown) { return shown.size() <= 256 && shown.endsWith(QStringLiteral("…")); };
        TagBindingDialog dialog(m_client.get(), QString());
        dialog.show();
        auto *filter = dialog.findChild<QLineEdit *>(QStringLiteral("tagFilter"));
        auto *list = dialog.findChild<QTreeWidget *>(QStringLiteral("tagSearchList"));
        auto *label = dialog.findChild<QLabel *>(QStringLiteral("tagSelection"));
        QTest::keyClicks(filter, QStringLiteral("Qlong"));
        QTRY_VERIFY_WITH_TIMEOUT(!list->isHidden() && list->topLevelItemCount() == 1, kGatewayWaitMs);
        const QTreeWidgetItem *row = list->topLevelItem(0);
        // The row keeps the whole path in its data role and shows a shortened text, so the choice
        // must be read from the role and not from what is displayed.
        QCOMPARE(row->data(0, LazyTagTree::TagPathRole).toString(), path);
        QVERIFY2(cut(row->text(0)), qPrintable(QString::number(row->text(0).size())));
        QCOMPARE(dialog.selectedPath(), path);
        QVERIFY2(cut(label->text()), qPrintable(QString::number(label->text().size())));
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("tagBindOk")), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedPath(), path);
    }

    // Opening a project deletes the tag client: a picker up at that moment, or opened later
    // from a holder of the client, no longer uses it.
    void aDeletedClientIsNeverUsed_data()
    {
        // Each row names the way the picker is reached; the test body branches on that string.
        QTest::addColumn<QString>("opener");
        QTest::newRow("picker up when it goes") << QStringLiteral("picker");
        QTest::newRow("view params' browse") << QStringLiteral("params");
        QTest::newRow("tag path template's browse") << QStringLiteral("template");
    }
    void aDeletedClientIsNeverUsed()
    {
        QFETCH(QString, opener);
        // A client of its own, because this one is deleted during the test while the shared one
        // serves the other tests.
        auto client = std::make_unique<KestorTagClient>(m_gateway->baseUrl(), m_gateway->token());
        if (opener == QLatin1String("picker")) {
            TagBindingDialog dialog(client.get(), QString());
            dialog.show();
            auto *tree = dialog.findChild<LazyTagTree *>(QStringLiteral("tagBrowseTree"));
            // Waits for a folder whose children are not loaded yet. Expanding it would normally
            // send a browse, which is what makes the later expandItem a real check.
            QTRY_VERIFY_WITH_TIMEOUT(tree->topLevelItemCount() > 0 && LazyTagTree::needsBrowse(tree->topLevelItem(0)),
                                     kGatewayWaitMs);
            QVERIFY(deleteClient(client));
            QVERIFY(searchesNothing(&dialog));
            // Opening a folder asks nothing either.
            tree->expandItem(tree->topLevelItem(0));
            QCoreApplication::processEvents();
            QVERIFY(dialog.isVisible());
            return;
        }
        // Two flags, so that a picker that never came up is told apart from one that came up and
        // did search.
        bool searched = false;
        bool nothing = false;
        whenPickerUp([&](TagBindingDialog *picker) {
            // Setting this first is harmless: the callback runs inside the event loop of whoever
            // is waiting, so the wait can't look at the flag again until the callback has returned
            // and the other result is set.
            searched = true;
            nothing = searchesNothing(picker);
            picker->reject();
        });
        if (opener == QLatin1String("params")) {
            ParamEditorDialog params({{"tag", "[default]A/B"}}, {}, client.get());
            auto *table = params.findChild<QTableWidget *>(QStringLiteral("paramTable"));
            auto *types = qobject_cast<QComboBox *>(table->cellWidget(0, 1));
            // The row is switched to the tag path type before its browse button is used.
            types->setCurrentIndex(types->findData(QStringLiteral("tagPath")));
            // The dialog already holds the client here, so the picker is opened from a holder
            // whose client has gone in the meantime.
            QVERIFY(deleteClient(client));
            params.findChild<QPushButton *>(QStringLiteral("paramBrowseTag"))->click();
            QTRY_VERIFY_WITH_TIMEOUT(searched, kGatewayWaitMs);
        } else {
            TagPathTemplateEdit edit;
            edit.setTagClient(client.get());
            QVERIFY(deleteClient(client));
            edit.findChild<QToolButton *>(QStringLiteral("tagPathBrowse"))->click();
            QTRY_VERIFY_WITH_TIMEOUT(searched, kGatewayWaitMs);
        }
        QVERIFY(nothing);
    }

    // The browse returns with the picker up; its OK later writes the path into the field that
    // opened it, over what the field was given meanwhile.
    void aPickerOkLaterWritesItsField_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::newRow("view params' browse") << QStringLiteral("params");
        QTest::newRow("tag path template's browse") << QStringLiteral("template");
    }
    void aPickerOkLaterWritesItsField()
    {
        QFETCH(QString, opener);
        ParamEditorDialog params({{"tag", m_speed}}, {}, m_client.get());
        TagPathTemplateEdit edit;
        edit.setTagClient(m_client.get());
        edit.setText(m_speed);
        // Created after the initial setText, so it counts only what happens from here on.
        QSignalSpy edited(&edit, &TagPathTemplateEdit::edited);
        QLineEdit *field = edit.findChild<QLineEdit *>(QStringLiteral("tagPathTemplateText"));
        if (opener == QLatin1String("params")) {
            auto *table = params.findChild<QTableWidget *>(QStringLiteral("paramTable"));
            auto *types = qobject_cast<QComboBox *>(table->cellWidget(0, 1));
            types->setCurrentIndex(types->findData(QStringLiteral("tagPath")));
            field = table->cellWidget(0, 2)->findChild<QLineEdit *>();
            params.findChild<QPushButton *>(QStringLiteral("paramBrowseTag"))->click();
        } else {
            edit.findChild<QToolButton *>(QStringLiteral("tagPathBrowse"))->click();
        }
        QVERIFY(field);
        // Read straight after the click, with no wait, since the picker is already up when click()
        // returns. The QPointer later shows when it has been deleted.
        const QPointer<TagBindingDialog> picker = qobject_cast<TagBindingDialog *>(QApplication::activeModalWidget());
        QVERIFY(picker);
        QCOMPARE(picker->selectedPath(), m_speed);
        // A different text is put in first; otherwise the final comparison would hold even if OK
        // wrote nothing.
        field->setText(QStringLiteral("[default]Other"));
        picker->findChild<QPushButton *>(QStringLiteral("tagBindOk"))->click();
        // OK must not only close the picker but get it deleted, which the event loop may do a
        // little later.
        QTRY_VERIFY_WITH_TIMEOUT(!picker, kGatewayWaitMs);
        QCOMPARE(field->text(), m_speed);
        // The spy watches the template edit, so its row expects exactly one signal, from the
        // picker's OK and not from the setText above. In the other row that edit is not involved
        // and stays at 0.
        QCOMPARE(edited.size(), opener == QLatin1String("template") ? 1 : 0);
    }

    // The picker's owner deleted while the picker is up (its own dialog closed by a reload or the
    // window going): the picker goes with it, once, and nothing is read from either afterwards.
    void aDeletedOwnerTakesThePickerOnce_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::newRow("view params' browse") << QStringLiteral("params");
        QTest::newRow("tag path template's browse") << QStringLiteral("template");
    }
    void aDeletedOwnerTakesThePickerOnce()
    {
        QFETCH(QString, opener);
        // The owner is created with new and deleted inside the callback, so the pointer must
        // notice its destruction. An owner on the stack would be destroyed a second time at the
        // end of the test.
        QPointer<QWidget> owner;
        QPushButton *paramsBrowse = nullptr;
        QToolButton *templateBrowse = nullptr;
        if (opener == QLatin1String("params")) {
            // No client is needed: the picker opens without one, and this test is about lifetimes
            // only.
            auto *params = new ParamEditorDialog({{"tag", "[default]A/B"}}, {}, nullptr);
            auto *table = params->findChild<QTableWidget *>(QStringLiteral("paramTable"));
            auto *types = qobject_cast<QComboBox *>(table->cellWidget(0, 1));
            types->setCurrentIndex(types->findData(QStringLiteral("tagPath")));
            paramsBrowse = params->findChild<QPushButton *>(QStringLiteral("paramBrowseTag"));
            owner = params;
        } else {
            auto *edit = new TagPathTemplateEdit;
            templateBrowse = edit->findChild<QToolButton *>(QStringLiteral("tagPathBrowse"));
            owner = edit;
        }
        QVERIFY(paramsBrowse || templateBrowse);
        // Stays null in the params row, where the cast fails; the last check allows for that.
        std::unique_ptr<QSignalSpy> edited;
        if (auto *edit = qobject_cast<TagPathTemplateEdit *>(owner.data()))
            edited = std::make_unique<QSignalSpy>(edit, &TagPathTemplateEdit::edited);
        QPointer<TagBindingDialog> opened;
        whenPickerUp([&](TagBindingDialog *picker) {
            opened = picker;
            // A direct delete, not deleteLater, so the owner goes while the picker is still the
            // active modal dialog.
            delete owner.data();
        });
        if (paramsBrowse)
            paramsBrowse->click();
        else
            templateBrowse->click();
        QTRY_VERIFY_WITH_TIMEOUT(!owner, kGatewayWaitMs);
        // The owner can only have gone through the callback, which recorded the picker first, so
        // null here means the picker was destroyed and not that it never opened.
        QVERIFY(!opened);
        // Flushes deletions still queued, so a second delete of the picker would surface inside
        // this test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Going away with its owner must not count as a choice: no edited signal may have been
        // sent.
        QVERIFY(!edited || edited->isEmpty());
    }

private:
    // Declared before the client, so that by reverse destruction order the client would go first
    // even without cleanupTestCase.
    std::unique_ptr<GatewayFixture> m_gateway;
    std::unique_ptr<KestorTagClient> m_client;
    // Set once in initTestCase, in the gateway's own spelling, and only read afterwards.
    QString m_speed;
};

TESSAN_TEST(TestTagBindingDialog)

} // namespace tagbindingdialog
#include "TestTagBindingDialog.moc"
