// The binding manager without a gateway: the record each page reads and writes,
// page switching with its discard question, Apply's questions, Clear binding and
// the keys, and the transform chain's cards.
#include "TessanTestRegistry.h"

#include "BindingTestSupport.h"
#include "NestedLoopGuard.h"
#include "TestSupport.h"
#include "inspector/IPropertyBindings.h"
#include "ostrel/widgets/UiFactories.h"
#include "scriptgraph/ScriptGraphEditorDialog.h"
#include "scriptgraph/ScriptGraphEditorWidget.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

namespace bindingrecords {

using namespace ostrel::tessan;
using namespace bindingtest;

namespace {

// Matches 32 lower-case hex digits grouped 8-4-4-4-12 and nothing around them. The anchors matter:
// the form QUuid::toString gives by default, with braces, does not match.
const QRegularExpression kLowerUuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

// Gives the keys in a fixed order, so a test can compare them with a written list. The comparison
// then also fails on a member too many, which looking up single keys would miss.
QStringList sortedKeys(const QVariantMap &map)
{
    QStringList keys = map.keys();
    keys.sort();
    return keys;
}

// Finds cards at whatever depth below the page and takes hidden ones too, so the result says which
// cards exist and not which are on screen. Given one page, it leaves the chains of the other pages
// out.
QList<QWidget *> cards(QWidget *page)
{
    return page->findChildren<QWidget *>(QStringLiteral("xformCard"));
}

// Orders is a select query with two parameters: site has no type, and limit is an int whose
// default is the text 10. Purge is an update query, which a property binding may not use, so the
// tests can check that it is not offered.
QVariantList namedQueries()
{
    return jsonList(R"([{"name":"Orders","queryType":"select","parameters":[{"name":"site","defaultValue":"North"},{"name":"limit","type":"int","defaultValue":"10"}]},{"name":"Purge","queryType":"update"}])");
}

} // namespace

// Each test opens dialogs of its own, and no member is shared between them. Apply closes the
// dialog within the click when there is nothing to ask, so those tests read the result directly.
// Where a question comes up, the click returns with the dialog still open and the result has to be
// polled.
class TestBindingRecords : public QObject
{
    Q_OBJECT
private slots:
    // The manager opens over its parent without waiting and answers once it closes: its OK with
    // the binding, Cancel with none. Over a parent deleted while it is up (the inspector going
    // with its window) it goes with the parent, once, and answers nothing.
    void theManagerAnswersWhenItClosesAndGoesWithItsParent()
    {
        PropertyBindingRequest request;
        request.binding = QVariantMap{{"type", "tag"}, {"path", "[DEFAULT]A"}};
        QWidget owner;
        owner.show();
        // The two kinds of empty answer differ. No value means that the binding is to be left
        // alone, as after Cancel; a value holding an empty map means that it was cleared.
        QList<std::optional<QVariantMap>> answers;
        const auto record = [&answers](const std::optional<QVariantMap> &binding) { answers << binding; };
        // The QPointer becomes null when the dialog is deleted, by whatever route. The part with
        // the deleted parent relies on this, since a plain pointer could not be looked at any
        // more.
        QPointer<BindingManagerDialog> shown = BindingManagerDialog::openFor(request, &owner, record);
        QVERIFY(shown && shown->isVisible());
        QVERIFY(answers.isEmpty());
        applyButton(shown.data())->click();
        QCOMPARE(answers.size(), 1);
        // An answer without a binding gives an empty path here and fails the comparison, instead
        // of throwing out of the test.
        QCOMPARE(answers.first().value_or(QVariantMap()).value("path").toString(), QStringLiteral("[DEFAULT]A"));
        shown = BindingManagerDialog::openFor(request, &owner, record);
        QVERIFY(shown);
        shown->done(QDialog::Rejected);
        QCOMPARE(answers.size(), 2);
        QVERIFY(!answers.last());

        // Made with new, unlike the owner above, because it is deleted while the dialog is open.
        auto *parent = new QWidget;
        parent->show();
        shown = BindingManagerDialog::openFor(request, parent, record);
        QVERIFY(shown && shown->isVisible());
        QCOMPARE(shown->parentWidget(), parent);
        delete parent;
        QVERIFY(shown.isNull());
        // Still two: the third dialog went away without calling back. A caller that is itself
        // being torn down is not handed an answer.
        QCOMPARE(answers.size(), 2);
    }

    // The binding changed in the project while the manager was up (a reload of another designer's
    // save): an OK that edited nothing leaves the newer binding, one that edited answers as always.
    void anUneditedOkLeavesABindingChangedMeanwhile()
    {
        PropertyBindingRequest request;
        request.binding = QVariantMap{{"type", "tag"}, {"id", "b1"}, {"path", "[DEFAULT]A"}};
        // Captured by reference, so setting it later changes what the callback in the same request
        // reports. The dialogs below can then be opened both before and after the change made
        // elsewhere.
        bool changed = false;
        request.changedElsewhere = [&changed] { return changed; };
        QWidget owner;
        owner.show();
        QList<std::optional<QVariantMap>> answers;
        const auto record = [&answers](const std::optional<QVariantMap> &binding) { answers << binding; };
        // Unchanged elsewhere: the OK answers the binding.
        QPointer<BindingManagerDialog> shown = BindingManagerDialog::openFor(request, &owner, record);
        applyButton(shown.data())->click();
        QCOMPARE(answers.size(), 1);
        // The whole map is compared, so the stored id b1 has to come back too and no new one may
        // be made.
        QCOMPARE(answers.last().value_or(QVariantMap()), request.binding);

        changed = true;
        shown = BindingManagerDialog::openFor(request, &owner, record);
        applyButton(shown.data())->click();
        QCOMPARE(answers.size(), 2);
        // No value, although the button pressed was OK: the caller keeps the newer binding it
        // already has.
        QVERIFY(!answers.last());
        // Edited, or moved to another page: the engineer's binding goes in.
        shown = BindingManagerDialog::openFor(request, &owner, record);
        tagPathLine(shown.data())->setText(QStringLiteral("[DEFAULT]B"));
        applyButton(shown.data())->click();
        QCOMPARE(answers.size(), 3);
        QCOMPARE(answers.last().value_or(QVariantMap()).value("path").toString(), QStringLiteral("[DEFAULT]B"));
        // The query page needs a query to choose. Its first select query, Orders, is selected by
        // itself, so going to the page is enough to describe a new binding.
        request.namedQueries = namedQueries();
        shown = BindingManagerDialog::openFor(request, &owner, record);
        navigate(shown.data(), "namedQuery");
        applyButton(shown.data())->click();
        // The box is a child of the dialog and is found by its object name. The click on Apply has
        // returned by then, so the test can press the button itself without a helper that answers.
        QTRY_VERIFY_WITH_TIMEOUT(shown->findChild<QMessageBox *>(QStringLiteral("replaceBindingBox")), 30000);
        shown->findChild<QMessageBox *>(QStringLiteral("replaceBindingBox"))->button(QMessageBox::Yes)->click();
        QCOMPARE(answers.size(), 4);
        QCOMPARE(answers.last().value_or(QVariantMap()).value("queryName").toString(), QStringLiteral("Orders"));
        // Cleared: the binding goes.
        shown = BindingManagerDialog::openFor(request, &owner, record);
        child<QPushButton>(shown.data(), "clearBindingBtn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(shown->findChild<QMessageBox *>(QStringLiteral("clearBindingBox")), 30000);
        shown->findChild<QMessageBox *>(QStringLiteral("clearBindingBox"))->button(QMessageBox::Yes)->click();
        QCOMPARE(answers.size(), 5);
        // Compared with an optional that holds an empty map. An optional without a value would not
        // be equal to it, and would tell the caller to keep the binding that was to be removed.
        QCOMPARE(answers.last(), std::optional<QVariantMap>(QVariantMap()));
    }

    void oldRecordOpensAsATagBinding()
    {
        // The record has neither a type nor an id, and a member the tag page does not know. The
        // page writes the missing two and drops the unknown one.
        auto dialog = openDialog(json(R"({"path":"[DEFAULT]Pump/Speed","extra":"kept by nobody"})"));
        QCOMPARE(dialog->currentPage(), int(BindingManagerDialog::TagPage));
        QVERIFY(applyButton(dialog.get())->isEnabled());
        // No "Replace binding" question: the old record has no type.
        applyButton(dialog.get())->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        const QVariantMap record = dialog->binding();
        // Exactly three keys: enabled, mode and the other settings at their defaults are not
        // written.
        QCOMPARE(sortedKeys(record), (QStringList{"id", "path", "type"}));
        QCOMPARE(record.value("type").toString(), QStringLiteral("tag"));
        QCOMPARE(record.value("path").toString(), QStringLiteral("[DEFAULT]Pump/Speed"));
        QVERIFY(kLowerUuid.match(record.value("id").toString()).hasMatch());
    }

    void defaultsAndEmptyReferencesAreNotWritten()
    {
        // Nearly all of this record is a default or empty. The spaces around the path are trimmed,
        // a step without members is no step, and indirect mode without a single reference is not
        // written, although the page still shows that mode.
        auto dialog = openDialog(json(R"({"type":"tag","id":"abc","path":" [DEFAULT]A/{1} ","mode":"indirect","indirectParams":[],"enabled":true,"bidirectional":false,"transforms":[{}]})"));
        QCOMPARE(child<QComboBox>(dialog.get(), "bindingTagModeCombo")->currentData().toString(), QStringLiteral("indirect"));
        QVERIFY(child<QLabel>(dialog.get(), "indirectHint")->isVisible());
        QCOMPARE(tagPathLine(dialog.get())->placeholderText(),
                 QStringLiteral("[DEFAULT]Area/{1}/Level  ({1} = first reference below)"));
        // The path holds {1}, no row does: the table says so.
        QCOMPARE(child<QLabel>(dialog.get(), "indirectWarning")->text(),
                 QStringLiteral("⚠ path references {1} with no matching row"));
        // The stored id abc is kept, and of the rest just the trimmed path and the type remain.
        QCOMPARE(dialog->bindingForPage(0), json(R"({"type":"tag","id":"abc","path":"[DEFAULT]A/{1}"})"));
        // Both boxes now stand on the value that is not their default, so both members appear:
        // enabled as false and bidirectional as true.
        child<QCheckBox>(dialog.get(), "tagEnabledCheck")->setChecked(false);
        child<QCheckBox>(dialog.get(), "tagBidirectionalCheck")->setChecked(true);
        QCOMPARE(dialog->bindingForPage(0),
                 json(R"({"type":"tag","id":"abc","path":"[DEFAULT]A/{1}","enabled":false,"bidirectional":true})"));
        // Every other page starts empty.
        for (int page = 1; page < 6; ++page)
            QVERIFY(dialog->bindingForPage(page).isEmpty());
    }

    void historyRecords_data()
    {
        // The column stored is what the page loads and written is what it must give back without
        // an edit. The id is part of both, so no new one may be made.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("written");
        // The hold time belongs to the modes that weigh values by time, so it is dropped for avg
        // and kept for integral below. A record without a range gets last24Hours written into it.
        QTest::newRow("avg drops the hold") << R"({"type":"tagHistory","id":"h","path":"[D]T","aggregate":{"mode":"avg","maxHoldSeconds":600}})"
                                            << R"({"type":"tagHistory","id":"h","path":"[D]T","range":{"mode":"last24Hours"},"aggregate":{"mode":"avg"}})";
        QTest::newRow("integral keeps it") << R"({"type":"tagHistory","id":"h","path":"[D]T","aggregate":{"mode":"integral","maxHoldSeconds":600}})"
                                           << R"({"type":"tagHistory","id":"h","path":"[D]T","range":{"mode":"last24Hours"},"aggregate":{"mode":"integral","maxHoldSeconds":600}})";
        // A negative hold is brought up to 0, which stands for no limit, and is still written for
        // this mode.
        QTest::newRow("unlimited hold") << R"({"type":"tagHistory","id":"h","path":"[D]T","aggregate":{"mode":"timeWeightedAvg","maxHoldSeconds":-5}})"
                                        << R"({"type":"tagHistory","id":"h","path":"[D]T","range":{"mode":"last24Hours"},"aggregate":{"mode":"timeWeightedAvg","maxHoldSeconds":0}})";
        // The number n belongs to ranges that count something. It is dropped for today, where 48
        // has no meaning, and kept for lastNDays in the next row.
        QTest::newRow("today has no n") << R"({"type":"tagHistory","id":"h","path":"[D]T","range":{"mode":"today","n":48}})"
                                        << R"({"type":"tagHistory","id":"h","path":"[D]T","range":{"mode":"today"}})";
        // One bucket and a poll rate of 0 are the defaults, so neither is written. The aggregate
        // keeps its mode alone.
        QTest::newRow("one bucket, no poll") << R"({"type":"tagHistory","id":"h","path":"[D]T","range":{"mode":"lastNDays","n":3},"pollRate":0,"aggregate":{"mode":"max","buckets":1}})"
                                             << R"({"type":"tagHistory","id":"h","path":"[D]T","range":{"mode":"lastNDays","n":3},"aggregate":{"mode":"max"}})";
        // Neither mode is known. The range falls back to last24Hours, which takes no n, and the
        // aggregate is left out together with its buckets.
        QTest::newRow("unknown range keeps n") << R"({"type":"tagHistory","id":"h","path":"[D]T","range":{"mode":"decade","n":7},"aggregate":{"mode":"sum","buckets":12}})"
                                               << R"({"type":"tagHistory","id":"h","path":"[D]T","range":{"mode":"last24Hours"}})";
    }
    void historyRecords()
    {
        QFETCH(QString, stored);
        QFETCH(QString, written);
        auto dialog = openDialog(json(stored.toUtf8().constData()));
        QCOMPARE(dialog->currentPage(), int(BindingManagerDialog::HistoryPage));
        QCOMPARE(dialog->bindingForPage(BindingManagerDialog::HistoryPage), json(written.toUtf8().constData()));
    }

    void historyRowsFollowRangeAndAggregate()
    {
        auto dialog = openDialog(json(R"({"type":"tagHistory","path":"[D]T","range":{"mode":"today"},"aggregate":{"mode":"integral"}})"));
        auto *range = child<QComboBox>(dialog.get(), "bindingHistoryRangeCombo");
        auto *aggregate = child<QComboBox>(dialog.get(), "bindingHistoryAggregateCombo");
        auto *buckets = child<QSpinBox>(dialog.get(), "bindingHistoryBucketsSpin");
        auto *hold = child<QSpinBox>(dialog.get(), "bindingHistoryMaxHoldSpin");
        // The integral mode uses all three of these rows. The row for n is hidden, as the range is
        // today.
        QVERIFY(aggregate->isVisible() && buckets->isVisible() && hold->isVisible());
        QVERIFY(!child<QSpinBox>(dialog.get(), "bindingHistoryNSpin")->isVisible());
        aggregate->setCurrentIndex(aggregate->findData(QStringLiteral("avg")));
        QVERIFY(buckets->isVisible() && !hold->isVisible());
        // The first entry of the box stands for no aggregate, so the rows that refine one have
        // nothing to apply to.
        aggregate->setCurrentIndex(0);
        QVERIFY(!buckets->isVisible() && !hold->isVisible());
        // An aggregate picked, then Last N Points: the points are bound, so no aggregate is stored.
        aggregate->setCurrentIndex(aggregate->findData(QStringLiteral("avg")));
        QVERIFY(dialog->bindingForPage(BindingManagerDialog::HistoryPage).contains("aggregate"));
        range->setCurrentIndex(range->findData(QStringLiteral("lastNPoints")));
        QVERIFY(!aggregate->isVisible() && child<QSpinBox>(dialog.get(), "bindingHistoryNSpin")->isVisible());
        // The aggregate box still holds avg, but it is hidden now. What is written follows from
        // the range, so a hidden choice does not get into the record.
        QVERIFY(!dialog->bindingForPage(BindingManagerDialog::HistoryPage).contains("aggregate"));
        // A new history binding has an id of its own.
        QVERIFY(kLowerUuid.match(dialog->bindingForPage(BindingManagerDialog::HistoryPage).value("id").toString()).hasMatch());
    }

    void unknownTypeAndTheQueryPage()
    {
        DialogContext context;
        context.namedQueries = namedQueries();
        // The type is unknown, so the dialog opens on its first page without taking over the path,
        // and Apply stays disabled.
        auto dialog = openDialog(json(R"({"type":"somethingNew","id":"keep-me","path":"x"})"), context);
        QCOMPARE(dialog->currentPage(), int(BindingManagerDialog::TagPage));
        QVERIFY(!applyButton(dialog.get())->isEnabled());
        // Page 4, the query page, is left out: it already describes a record with the first query
        // and its defaults. The other five have nothing to write.
        for (int page : {0, 1, 2, 3, 5})
            QVERIFY2(dialog->bindingForPage(page).isEmpty(), qPrintable(QString::number(page)));
        // Only select queries are offered; the first describes a record without typing.
        auto *combo = child<QComboBox>(dialog.get(), "bindingQueryCombo");
        // Of the two queries in the context Purge is an update and is not in the list.
        QCOMPARE(combo->count(), 1);
        navigate(dialog.get(), "namedQuery");
        QVERIFY(applyButton(dialog.get())->isEnabled());
        auto *site = child<QLineEdit>(dialog.get(), "bindingQueryParam_site");
        QCOMPARE(site->text(), QStringLiteral("North"));
        // The spaces are put there on purpose. A parameter's text is passed on as typed, while a
        // tag path would be trimmed.
        site->setText(QStringLiteral("  South "));
        const QVariantMap record = dialog->bindingForPage(BindingManagerDialog::QueryPage);
        QCOMPARE(record.value("queryName").toString(), QStringLiteral("Orders"));
        QCOMPARE(record.value("parameters").toMap(),
                 (QVariantMap{{"site", QStringLiteral("  South ")}, {"limit", QStringLiteral("10")}}));
        // The tag page keeps the stored id whatever the stored type; the query page makes its own.
        QCOMPARE(record.value("id").toString() == QLatin1String("keep-me"), false);
    }

    void keptQueriesAndSavedParameters()
    {
        DialogContext context;
        context.namedQueries = namedQueries();
        // The stored query is not among the project's queries. The page adds an entry for it, so
        // that opening and applying the binding does not quietly exchange it for another query.
        auto dialog = openDialog(json(R"({"type":"namedQuery","id":"q1","queryName":"Gone","pollRate":5})"), context);
        auto *combo = child<QComboBox>(dialog.get(), "bindingQueryCombo");
        QCOMPARE(combo->currentText(), QStringLiteral("Gone (not found in this project)"));
        QVERIFY(child<QLabel>(dialog.get(), "bindingQueryWarning")->isVisible());
        // There are no parameter fields for an unknown query, and so no parameters member is
        // added. The poll rate of 5 is kept.
        QCOMPARE(dialog->bindingForPage(BindingManagerDialog::QueryPage),
                 json(R"({"type":"namedQuery","id":"q1","queryName":"Gone","pollRate":5})"));
        // The first entry is one of the project's own queries, and so the warning goes.
        combo->setCurrentIndex(0);
        QVERIFY(!child<QLabel>(dialog.get(), "bindingQueryWarning")->isVisible());

        // A stored update query is kept in the same way and shown with the reason why it cannot
        // run, although the list would not offer it otherwise.
        auto update = openDialog(json(R"({"type":"namedQuery","queryName":"Purge"})"), context);
        QCOMPARE(child<QComboBox>(update.get(), "bindingQueryCombo")->currentText(),
                 QStringLiteral("Purge (update query: not allowed in a property binding)"));

        // A saved value wins over the default, also when it is empty.
        auto saved = openDialog(json(R"({"type":"namedQuery","queryName":"Orders","parameters":{"site":""}})"), context);
        QCOMPARE(child<QLineEdit>(saved.get(), "bindingQueryParam_site")->text(), QString());
        QCOMPARE(child<QLineEdit>(saved.get(), "bindingQueryParam_limit")->text(), QStringLiteral("10"));
    }

    // The gateway reads a saved parameter by its JSON type: null runs the query with the
    // parameter's default, a number or boolean is taken as it is. An Apply that leaves the
    // field as loaded writes the stored value back; an edited field writes its text.
    void savedParametersKeepTheirStoredType_data()
    {
        // The column typed has two kinds of empty. A null QString leaves the field as loaded,
        // while an empty text that is not null clears it, as in the last row.
        QTest::addColumn<QByteArray>("saved");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("null") << QByteArray("null") << QString() << QString() << QByteArray("null");
        QTest::newRow("number") << QByteArray("25") << QStringLiteral("25") << QString() << QByteArray("25");
        QTest::newRow("fraction") << QByteArray("2.5") << QStringLiteral("2.5") << QString() << QByteArray("2.5");
        QTest::newRow("bool") << QByteArray("true") << QStringLiteral("true") << QString() << QByteArray("true");
        QTest::newRow("list") << QByteArray("[1,2]") << QStringLiteral("[1,2]") << QString() << QByteArray("[1,2]");
        QTest::newRow("object") << QByteArray(R"({"a":1})") << QStringLiteral(R"({"a":1})") << QString()
                                << QByteArray(R"({"a":1})");
        // The text 25 and the number 25 look the same in the field but are written differently.
        // The type therefore has to come from the stored value and cannot be worked out from what
        // the field shows.
        QTest::newRow("text") << QByteArray(R"("25")") << QStringLiteral("25") << QString() << QByteArray(R"("25")");
        QTest::newRow("null typed") << QByteArray("null") << QString() << QStringLiteral("30") << QByteArray(R"("30")");
        QTest::newRow("number typed") << QByteArray("25") << QStringLiteral("25") << QStringLiteral("26")
                                      << QByteArray(R"("26")");
        // Emptying the field writes an empty text. It neither restores the stored number nor
        // writes null, which would mean the query's default.
        QTest::newRow("number emptied") << QByteArray("25") << QStringLiteral("25") << QStringLiteral("")
                                        << QByteArray(R"("")");
    }

    void savedParametersKeepTheirStoredType()
    {
        QFETCH(QByteArray, saved);
        QFETCH(QString, shown);
        QFETCH(QString, typed);
        QFETCH(QByteArray, written);
        DialogContext context;
        context.namedQueries = namedQueries();
        // The value is spliced in as raw JSON, and site stands before limit. The expected text at
        // the end has them the other way round, because QJsonObject writes its keys sorted.
        const QByteArray record = R"({"type":"namedQuery","id":"q1","queryName":"Orders","parameters":{"site":"South","limit":)"
                                  + saved + "}}";
        auto dialog = openDialog(json(record.constData()), context);
        auto *limit = child<QLineEdit>(dialog.get(), "bindingQueryParam_limit");
        QCOMPARE(limit->text(), shown);
        // Tests for null and not for empty, so that the row with the emptied field does set its
        // text.
        if (!typed.isNull())
            limit->setText(typed);
        applyButton(dialog.get())->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        const QVariantMap parameters = dialog->binding().value("parameters").toMap();
        QCOMPARE(QJsonDocument(QJsonObject::fromVariantMap(parameters)).toJson(QJsonDocument::Compact),
                 R"({"limit":)" + written + R"(,"site":"South"})");
    }

    // A parameter's name and type come from the project: its label shows them as written, never
    // as markup, and a name of thousands of characters does not widen the page past the screen.
    void parameterLabelsShowTheProjectsTextAsWritten()
    {
        const QString longName = QStringLiteral("n").repeated(5000);
        DialogContext context;
        // The first parameter carries tags in both its name and its type. The second has a name of
        // 5000 characters and no type.
        context.namedQueries = QVariantList{QVariantMap{
            {"name", "Orders"},
            {"queryType", "select"},
            {"parameters", QVariantList{QVariantMap{{"name", "<b>site</b>"}, {"type", "<i>string</i>"}},
                                        QVariantMap{{"name", longName}}}}}};
        auto dialog = openDialog(json(R"({"type":"namedQuery","queryName":"Orders"})"), context);
        auto *form = child<QWidget>(dialog.get(), "bindingQueryPage")->findChild<QFormLayout *>(QStringLiteral("bindingQueryParamsForm"));
        QVERIFY(form);
        // Goes from the parameter's name to its field by object name, and from the field to the
        // label the form pairs it with. A missing field or a label of another kind gives null,
        // which the callers check.
        const auto labelOf = [&dialog, form](const QString &name) {
            QWidget *field = child<QWidget>(dialog.get(), "bindingQueryPage")->findChild<QLineEdit *>(QStringLiteral("bindingQueryParam_") + name);
            return field ? qobject_cast<QLabel *>(form->labelForField(field)) : nullptr;
        };
        QLabel *marked = labelOf(QStringLiteral("<b>site</b>"));
        QVERIFY(marked);
        QCOMPARE(marked->text(), QStringLiteral("<b>site</b> (<i>string</i>):"));
        // A QLabel left at its automatic format would take this text for rich text and show bold
        // and italic words, so the format has to be set as well as the text.
        QCOMPARE(marked->textFormat(), Qt::PlainText);
        QLabel *wide = labelOf(longName);
        QVERIFY(wide);
        // 5000 letters in one line would be far wider than 1000 pixels, so the label has to
        // shorten the name it shows.
        QVERIFY2(wide->sizeHint().width() < 1000, qPrintable(QString::number(wide->sizeHint().width())));
        // The tooltip has the name in full. With no type stored for the parameter, string is what
        // it says.
        QCOMPARE(wide->toolTip(), ui::plainToolTip(longName + QStringLiteral(" (string)")));
    }

    // A damaged or hostile project's binding: thousands of steps, map rows, references and query
    // parameters. The pages lay out the first so many with a note; the record written keeps all of them.
    void aHugeStoredBindingIsLaidOutSoFar()
    {
        // Far above the four limits checked below: 50 steps, 500 map rows, 100 references and 100
        // parameter fields.
        constexpr int count = 20000;
        QVariantList entries;
        for (int i = 0; i < count; ++i)
            entries << QVariantMap{{"from", QStringLiteral("value == %1").arg(i)}, {"to", QStringLiteral("out%1").arg(i)}};
        // The first step is a map with 20000 rows, and the loop adds 19999 expression steps after
        // it. One binding thus goes over the limit of steps and the limit of rows at the same
        // time.
        QVariantList steps{QVariantMap{{"type", "map"}, {"outputType", "value"}, {"entries", entries}}};
        for (int i = 1; i < count; ++i)
            steps << QVariantMap{{"type", "expression"}, {"expression", QStringLiteral("value + %1").arg(i)}};
        // References are numbered from 1, as in the path, where {1} is the first one.
        QJsonArray references;
        for (int i = 1; i <= count; ++i)
            references.append(QJsonObject{{"index", i}, {"source", QJsonObject{{"kind", "viewParam"}, {"name", QStringLiteral("p%1").arg(i)}}}});
        const QVariantMap stored{{"type", "tag"},          {"path", "Line/{1}"},
                                 {"mode", "indirect"},     {"indirectParams", references.toVariantList()},
                                 {"transforms", steps}};
        auto dialog = openDialog(stored);
        QWidget *tagPage = page(dialog.get(), "bindingTagPage");
        QCOMPARE(cards(tagPage).size(), 50);
        // Of the cards shown the first alone is a map, so these 500 rows are its share of 20000
        // and its note speaks of 19500 more.
        QCOMPARE(tagPage->findChildren<QLineEdit *>(QStringLiteral("mapConditionEdit")).size(), 500);
        auto *grid = tagPage->findChild<QTableWidget *>(QStringLiteral("indirectReferencesGrid"));
        QCOMPARE(grid->rowCount(), 100);
        QCOMPARE(child<QLabel>(tagPage, "xformStepsNotShown")->text(),
                 QStringLiteral("19950 more step(s) of this binding are not shown here. They are kept as stored, after the "
                                "steps above."));
        QVERIFY(child<QLabel>(tagPage, "xformStepsNotShown")->isVisibleTo(tagPage));
        QVERIFY(child<QLabel>(tagPage, "mapRowsNotShown")->text().startsWith(QStringLiteral("19500 more row(s)")));
        QVERIFY(child<QLabel>(tagPage, "indirectNotShown")->text().startsWith(QStringLiteral("19900 more reference(s)")));
        QVERIFY(!child<QPushButton>(tagPage, "indirectAddRow")->isEnabled());
        // Removing a shown reference would renumber the hidden ones the path names.
        QVERIFY(!grid->cellWidget(0, 3)->isEnabled());

        const QVariantMap written = dialog->bindingForPage(BindingManagerDialog::TagPage);
        // Compares the complete lists by value, so a step lost, changed or moved among the hidden
        // ones would show.
        QVERIFY(written.value("transforms") == QVariant(steps));
        QCOMPARE(QJsonArray::fromVariantList(written.value("indirectParams").toList()), references);
        // Edits of what is shown go in before the steps kept.
        qobject_cast<QPushButton *>(cards(tagPage).first()->findChild<QPushButton *>(QStringLiteral("xformRemove")))->click();
        const QVariantList after = dialog->bindingForPage(BindingManagerDialog::TagPage).value("transforms").toList();
        QCOMPARE(after.size(), count - 1);
        QCOMPARE(after.first(), steps.at(1));
        QCOMPARE(after.last(), steps.last());
        // Put back to the stored binding, it is laid out so far again.
        dialog->discardDrafts();
        // Polled, because the cards of the edited chain may still be on their way out while the
        // stored ones are laid out again.
        QTRY_COMPARE_WITH_TIMEOUT(cards(tagPage).size(), 50, 30000);
        QVERIFY(dialog->bindingForPage(BindingManagerDialog::TagPage).value("transforms") == QVariant(steps));

        // A query of thousands of parameters: its first fields, its saved values all written back.
        QVariantList parameters;
        QVariantMap saved;
        for (int i = 0; i < count; ++i) {
            parameters << QVariantMap{{"name", QStringLiteral("p%1").arg(i)}, {"defaultValue", "d"}};
            // Odd numbers get a saved value and even ones are left to the default. This lets the
            // checks below tell the two sources apart.
            if (i % 2)
                saved.insert(QStringLiteral("p%1").arg(i), QStringLiteral("s%1").arg(i));
        }
        DialogContext context;
        context.namedQueries = QVariantList{QVariantMap{{"name", "Wide"}, {"queryType", "select"}, {"parameters", parameters}}};
        auto query = openDialog(QVariantMap{{"type", "namedQuery"}, {"queryName", "Wide"}, {"parameters", saved}}, context);
        // The underscore in the pattern ties it to the parameter fields, one for each parameter
        // shown.
        QCOMPARE(page(query.get(), "bindingQueryPage")->findChildren<QLineEdit *>(QRegularExpression("^bindingQueryParam_")).size(), 100);
        QVERIFY(child<QLabel>(query.get(), "bindingQueryParamsNotShown")->text().startsWith(QStringLiteral("19900 more parameter(s)")));
        const QVariantMap sent = query->bindingForPage(BindingManagerDialog::QueryPage).value("parameters").toMap();
        // Each of the 20000 parameters is in the record. p19999 and p19998 have no field on the
        // page, yet one comes with its saved value and the other with the default.
        QCOMPARE(sent.size(), count);
        QCOMPARE(sent.value("p19999").toString(), QStringLiteral("s19999"));
        QCOMPARE(sent.value("p19998").toString(), QStringLiteral("d"));
    }

    void clearBinding()
    {
        auto dialog = openDialog(json(R"({"type":"expression","expression":"1 + 1"})"));
        // The question names the property after the words in the window title. The second dialog
        // below has no such title, and its question speaks of this property instead.
        dialog->setWindowTitle(QStringLiteral("Binding: text"));
        // Asked without waiting in a loop of its own.
        const int level = QThread::currentThread()->loopLevel();
        DialogAnswerer answers({QStringLiteral("&Yes")});
        child<QPushButton>(dialog.get(), "clearBindingBtn")->click();
        // The click has returned and nothing has been decided yet. The answer comes on a later
        // turn of the event loop, which the polling below provides.
        QVERIFY(dialog->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(answers.seen.size(), 1, 30000);
        QCOMPARE(answers.seen.first().text, QStringLiteral("Remove the binding from text?"));
        QCOMPARE(answers.seen.first().loopLevel, level);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        // An accepted dialog with an empty binding is how clearing is reported.
        QVERIFY(dialog->binding().isEmpty());

        auto plain = openDialog({});
        DialogAnswerer no({QStringLiteral("&No")});
        child<QPushButton>(plain.get(), "clearBindingBtn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(no.seen.size(), 1, 30000);
        QCOMPARE(no.seen.first().text, QStringLiteral("Remove the binding from this property?"));
        QVERIFY(plain->isVisible());
    }

    // The functions menu pops up without waiting; a pick goes into the field it was opened for.
    void theFunctionMenuWaitsForNothing()
    {
        auto dialog = openDialog({});
        navigate(dialog.get(), "expression");
        auto *expression = child<QPlainTextEdit>(dialog.get(), "bindingExpressionEdit");
        // Created after the page is set up and before the click, so what it counts is caused by
        // opening the menu.
        tessantest::NestedLoopGuard guard;
        child<QPushButton>(dialog.get(), "bindingInsertFunction")->click();
        // The menu has to be up when the click returns. Were it run in a loop of its own, the
        // click would not come back until the menu had closed.
        const QPointer<QMenu> menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu && guard.nested == 0);
        QCOMPARE(menu->objectName(), QStringLiteral("bindingFunctionMenu"));
        QAction *first = nullptr;
        // The menu is made of groups with submenus. The loop takes the first function of the first
        // group that has one, so the test depends on no function's name.
        for (QAction *group : menu->actions())
            if (!first && group->menu() && !group->menu()->actions().isEmpty())
                first = group->menu()->actions().first();
        QVERIFY(first);
        // Triggering the action does what picking it would, without moving the mouse through a
        // submenu. The menu is not closed by this and is closed separately.
        first->trigger();
        menu->close();
        // A function is inserted with its parenthesis, so this holds for whichever one came first.
        QVERIFY(expression->toPlainText().contains(QLatin1Char('(')));
    }

    void switchingPagesAsksBeforeDiscarding()
    {
        auto dialog = openDialog({});
        // Nothing changed: no question.
        navigate(dialog.get(), "expression");
        QCOMPARE(dialog->currentPage(), int(BindingManagerDialog::ExpressionPage));
        child<QPlainTextEdit>(dialog.get(), "bindingExpressionEdit")->setPlainText(QStringLiteral("1 + 2"));
        // Asked without waiting: the page stays as it is while the question is up.
        const int level = QThread::currentThread()->loopLevel();
        {
            // The block ends the answerer before the next question. Otherwise the answer to keep
            // editing could still be around for the one that is to be discarded.
            DialogAnswerer keep({QStringLiteral("Keep editing")});
            navigate(dialog.get(), "script");
            QCOMPARE(dialog->currentPage(), int(BindingManagerDialog::ExpressionPage));
            QTRY_COMPARE_WITH_TIMEOUT(keep.seen.size(), 1, 30000);
            QCOMPARE(keep.seen.first().title, QStringLiteral("Discard changes?"));
            QCOMPARE(keep.seen.first().loopLevel, level);
            // Waits for the box to close, not just for its button to be pressed. While it is up it
            // is modal, and the next click on a page button would not get through.
            QTRY_VERIFY_WITH_TIMEOUT(!qobject_cast<QMessageBox *>(QApplication::activeModalWidget()), 30000);
        }
        QCOMPARE(dialog->currentPage(), int(BindingManagerDialog::ExpressionPage));
        // Clicking a page button that can be checked also moves its mark. When the question is
        // answered with keep editing, the mark has to go back to the page that is still shown.
        QVERIFY(child<QAbstractButton>(dialog.get(), "bindingNav_expression")->isChecked());
        QVERIFY(!child<QAbstractButton>(dialog.get(), "bindingNav_script")->isChecked());
        {
            DialogAnswerer discard({QStringLiteral("Discard")});
            navigate(dialog.get(), "script");
            QTRY_COMPARE_WITH_TIMEOUT(dialog->currentPage(), int(BindingManagerDialog::ScriptPage), 30000);
            QCOMPARE(discard.seen.value(0).loopLevel, level);
        }
        QCOMPARE(dialog->currentPage(), int(BindingManagerDialog::ScriptPage));
        // Leaving a page by discarding also empties its field, so the old draft is not there on
        // the way back.
        QVERIFY(child<QPlainTextEdit>(dialog.get(), "bindingExpressionEdit")->toPlainText().isEmpty());

        // A poll rate alone changes no record; a mode change does.
        child<QSpinBox>(dialog.get(), "bindingScriptPollSpin")->setValue(9);
        dialog->reject();
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        auto mode = openDialog({});
        // Switching to indirect mode counts as a change although no path is typed yet and there is
        // nothing to apply. The question therefore depends on what was touched and not on a
        // finished record.
        child<QComboBox>(mode.get(), "bindingTagModeCombo")->setCurrentIndex(1);
        DialogAnswerer keep({QStringLiteral("Keep editing")});
        mode->reject();
        QTRY_COMPARE_WITH_TIMEOUT(keep.seen.size(), 1, 30000);
        QCOMPARE(keep.seen.first().loopLevel, level);
        QTRY_VERIFY_WITH_TIMEOUT(!qobject_cast<QMessageBox *>(QApplication::activeModalWidget()), 30000);
        QVERIFY(mode->isVisible());
        DialogAnswerer discard({QStringLiteral("Discard")});
        mode->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!mode->isVisible(), 30000);
        QCOMPARE(mode->result(), int(QDialog::Rejected));
    }

    // An expression or script goes into the binding as written, its no-break spaces and line
    // separators kept: a tag named with one is another tag.
    void theTextGoesIntoTheBindingWhole_data()
    {
        // The column key is the member the text ends up in: an expression is stored as expression
        // and a script as source.
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        // QPlainTextEdit::toPlainText turns a no-break space into a plain one and a line separator
        // into a newline. A binding built from it would name another tag or hold another script,
        // so the comparison at the end would fail.
        QTest::newRow("expression") << "expression" << "bindingExpressionEdit" << "expression"
                                    << QStringLiteral("{[DEFAULT]Line\u00A01/Flow} * 2");
        QTest::newRow("script") << "script" << "bindingScriptEdit" << "source"
                                << QStringLiteral("return 'a\u2028b\u00A0c'");
    }

    void theTextGoesIntoTheBindingWhole()
    {
        QFETCH(QString, page);
        QFETCH(QString, field);
        QFETCH(QString, key);
        QFETCH(QString, text);
        auto dialog = openDialog({});
        // The fetched variable page hides the helper of the same name here. The temporary byte
        // arrays live to the end of their statement, which is as long as the calls need their
        // characters.
        navigate(dialog.get(), page.toLatin1().constData());
        child<QPlainTextEdit>(dialog.get(), field.toLatin1().constData())->setPlainText(text);
        applyButton(dialog.get())->click();
        QTRY_COMPARE_WITH_TIMEOUT(dialog->result(), int(QDialog::Accepted), 30000);
        QCOMPARE(dialog->binding().value(key).toString(), text);
    }

    void applyAsksAboutATypeChange()
    {
        auto dialog = openDialog(json(R"({"type":"tag","path":"[DEFAULT]A"})"));
        {
            DialogAnswerer discard({QStringLiteral("Discard")});
            navigate(dialog.get(), "script");
            QTRY_COMPARE_WITH_TIMEOUT(dialog->currentPage(), int(BindingManagerDialog::ScriptPage), 30000);
        }
        child<QPlainTextEdit>(dialog.get(), "bindingScriptEdit")->setPlainText(QStringLiteral("return 1"));
        const int level = QThread::currentThread()->loopLevel();
        // The two answers are used in order: No for the first click on Apply and Yes for the
        // second. Both clicks ask, since the refusal changes nothing about the stored type.
        DialogAnswerer answers({QStringLiteral("&No"), QStringLiteral("&Yes")});
        applyButton(dialog.get())->click();
        QTRY_COMPARE_WITH_TIMEOUT(answers.seen.size(), 1, 30000);
        QCOMPARE(answers.seen.first().loopLevel, level);
        QCOMPARE(answers.seen.first().title, QStringLiteral("Replace binding"));
        QCOMPARE(answers.seen.first().text, QStringLiteral("Replace a Tag binding with a Script binding?"));
        // Return answers No, and No is the button the box draws as the one Return presses.
        QCOMPARE(answers.seen.first().defaultButton, QStringLiteral("&No"));
        QCOMPARE(answers.seen.first().primaryButton, QStringLiteral("&No"));
        QVERIFY(dialog->isVisible());
        // The script typed before is still on the page after No, so Apply can be pressed again
        // without entering it anew.
        applyButton(dialog.get())->click();
        QTRY_COMPARE_WITH_TIMEOUT(dialog->result(), int(QDialog::Accepted), 30000);
        // A new script record has no id, unlike a new tag or history record. The id of the tag
        // binding it replaces is not carried over either.
        QCOMPARE(dialog->binding(), json(R"({"type":"script","source":"return 1"})"));
    }

    void returnAndCtrlEnter()
    {
        auto dialog = openDialog({});
        QLineEdit *path = tagPathLine(dialog.get());
        path->setFocus();
        // Return in the path field means Apply, and with an empty path it does nothing. The same
        // key accepts the dialog once a path is there.
        QTest::keyClick(path, Qt::Key_Return);
        QVERIFY(dialog->isVisible()); // Apply is disabled without a path
        QTest::keyClicks(path, QStringLiteral("[DEFAULT]Pump/Speed"));
        QTest::keyClick(path, Qt::Key_Return);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));

        auto script = openDialog(json(R"({"type":"script","source":"return 2"})"));
        auto *poll = child<QSpinBox>(script.get(), "bindingScriptPollSpin");
        poll->setFocus();
        // In a spin box Return alone ends the entry and must not apply the binding. With Ctrl it
        // does, wherever the focus is on that page.
        QTest::keyClick(poll, Qt::Key_Return);
        QVERIFY(script->isVisible());
        QTest::keyClick(poll, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(script->result(), int(QDialog::Accepted));
    }

    // The dialog opens on the field of the page it shows, not on "Clear binding" (first in the chain).
    void opensOnThePagesField_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("field");
        QTest::newRow("no binding") << QString() << QStringLiteral("bindingTagPathEdit");
        QTest::newRow("tag") << QString::fromUtf8(R"({"type":"tag","path":"[DEFAULT]A"})") << QStringLiteral("bindingTagPathEdit");
        QTest::newRow("property") << QString::fromUtf8(R"({"type":"property","path":"root.label-1.props.text"})")
                                  << QStringLiteral("bindingPropertyPathEdit");
        QTest::newRow("expression") << QString::fromUtf8(R"({"type":"expression","expression":"1 + 2"})")
                                    << QStringLiteral("bindingExpressionEdit");
    }
    void opensOnThePagesField()
    {
        QFETCH(QString, stored);
        QFETCH(QString, field);
        // An empty column stands for no binding at all. An empty text is not a JSON record, so the
        // map is built directly.
        auto dialog = openDialog(stored.isEmpty() ? QVariantMap() : json(stored.toUtf8().constData()));
        dialog->activateWindow();
        // QApplication::focusWidget reports a widget of the active window, so the check means
        // nothing before the window is active.
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        auto *expected = child<QWidget>(dialog.get(), field.toLatin1().constData());
        QVERIFY(expected);
        // A field made of several widgets can hand the focus on to one of its parts. The proxy is
        // then the widget that really has it.
        if (auto *proxy = expected->focusProxy())
            expected = proxy;
        QTRY_COMPARE(QApplication::focusWidget(), expected);
    }

    // The page buttons and "+ Add Row" take no focus: a click on them puts it on the field typed in next.
    void clicksLeaveTheFocusOnTheNextField()
    {
        auto dialog = openDialog({});
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get(), 30000));
        // Follows a focus proxy in the same way, so that a composite field counts as focused when
        // its inner part is.
        const auto focused = [](QWidget *expected) {
            if (QWidget *proxy = expected->focusProxy())
                expected = proxy;
            return QApplication::focusWidget() == expected;
        };
        // Sends a real mouse press and release. A call of click would skip the focus handling that
        // a press goes through, and that is what this test is about. A failed check in here leaves
        // the lambda alone and not the test method.
        const auto clickOn = [](QWidget *button) {
            QVERIFY(button);
            QTRY_VERIFY2(button->isVisible(), qPrintable(button->objectName()));
            QTest::mouseClick(button, Qt::LeftButton);
        };
        // The dialog opens on the tag page, so the tour starts with two other pages and comes back
        // to the tag page last, which the steps below work on.
        for (const auto &[nav, field] : {std::pair{"bindingNav_expression", "bindingExpressionEdit"},
                                         std::pair{"bindingNav_property", "bindingPropertyPathEdit"},
                                         std::pair{"bindingNav_tag", "bindingTagPathEdit"}}) {
            clickOn(child<QWidget>(dialog.get(), nav));
            QTRY_VERIFY2(focused(child<QWidget>(dialog.get(), field)), field);
        }
        QWidget *tagPage = page(dialog.get(), "bindingTagPage");
        clickOn(tagPage->findChild<QPushButton *>(QStringLiteral("xformAddBtn")));
        QWidget *card = cards(tagPage).first();
        // The second round shows that the focus goes to the row just added and not to the first
        // one.
        for (int rows = 1; rows <= 2; ++rows) {
            clickOn(card->findChild<QPushButton *>(QStringLiteral("mapAddRow")));
            const QList<QLineEdit *> conditions = card->findChildren<QLineEdit *>(QStringLiteral("mapConditionEdit"));
            QCOMPARE(conditions.size(), rows);
            QTRY_VERIFY(focused(conditions.last()));
        }
    }

    void ctrlTabWalksThePages()
    {
        auto dialog = openDialog({});
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get(), 30000));
        // A closed question box may leave the dialog inactive on this platform: activate it again first.
        const auto press = [&dialog](QKeySequence::StandardKey key) {
            dialog->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(dialog.get(), 30000));
            const QKeyCombination keys = QKeySequence(key)[0];
            QTest::keyClick(dialog->focusWidget(), keys.key(), keys.keyboardModifiers());
        };
        tagPathLine(dialog.get())->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(dialog->focusWidget(), tagPathLine(dialog.get()), 30000);
        press(QKeySequence::NextChild);
        QCOMPARE(dialog->currentPage(), int(BindingManagerDialog::PropertyPage));
        QVERIFY(child<QAbstractButton>(dialog.get(), "bindingNav_property")->isChecked());
        QCOMPARE(dialog->focusWidget(), child<QWidget>(dialog.get(), "bindingPropertyPathEdit"));
        press(QKeySequence::NextChild);
        QCOMPARE(dialog->currentPage(), int(BindingManagerDialog::ExpressionPage));
        auto *expression = child<QPlainTextEdit>(dialog.get(), "bindingExpressionEdit");
        QCOMPARE(dialog->focusWidget(), expression);
        // Creates a draft, so the next page change has something to ask about. The two changes
        // before it asked nothing.
        QTest::keyClicks(expression, QStringLiteral("1 + 2"));
        {
            DialogAnswerer keep({QStringLiteral("Keep editing")});
            press(QKeySequence::NextChild);
            QTRY_COMPARE_WITH_TIMEOUT(keep.seen.size(), 1, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(!qobject_cast<QMessageBox *>(QApplication::activeModalWidget()), 30000);
        }
        QCOMPARE(dialog->currentPage(), int(BindingManagerDialog::ExpressionPage));
        QCOMPARE(expression->toPlainText(), QStringLiteral("1 + 2"));
        // The focus has to return to the field the keys were pressed in, so that typing can go on
        // after the question.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->focusWidget(), expression, 30000);
        {
            DialogAnswerer discard({QStringLiteral("Discard")});
            press(QKeySequence::PreviousChild);
            QTRY_COMPARE_WITH_TIMEOUT(dialog->currentPage(), int(BindingManagerDialog::PropertyPage), 30000);
        }
        QCOMPARE(dialog->currentPage(), int(BindingManagerDialog::PropertyPage));
        QTRY_COMPARE_WITH_TIMEOUT(dialog->focusWidget(), child<QWidget>(dialog.get(), "bindingPropertyPathEdit"), 30000);
        // From the property page one step back leads to the tag page and the next one over the
        // start to the history page. Neither page holds a draft, so nothing is asked on the way.
        press(QKeySequence::PreviousChild);
        press(QKeySequence::PreviousChild);
        // Backwards from the first page wraps to the last.
        QCOMPARE(dialog->currentPage(), int(BindingManagerDialog::HistoryPage));
        QCOMPARE(dialog->focusWidget(), child<QWidget>(dialog.get(), "bindingHistoryPathEdit"));
    }

    // "+ Add", "+ Add Row" and a row's remove button take no focus: Ctrl+T adds a step to the shown
    // page's chain, Insert adds a map row or a reference, Ctrl+Shift+Delete removes the row being edited.
    void transformsAndRowsByKeyboard_data()
    {
        // These are the three pages with a transform chain. pageName finds the widgets of the page
        // and pageIndex its record.
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QByteArray>("pageName");
        QTest::addColumn<int>("pageIndex");
        QTest::newRow("tag") << QByteArray(R"({"type":"tag","path":"[DEFAULT]A"})") << QByteArray("bindingTagPage")
                             << int(BindingManagerDialog::TagPage);
        QTest::newRow("property") << QByteArray(R"({"type":"property","path":"view.c1.props.text"})")
                                  << QByteArray("bindingPropertyPage") << int(BindingManagerDialog::PropertyPage);
        QTest::newRow("history") << QByteArray(R"({"type":"tagHistory","path":"[DEFAULT]A"})")
                                 << QByteArray("bindingHistoryPage") << int(BindingManagerDialog::HistoryPage);
    }
    void transformsAndRowsByKeyboard()
    {
        QFETCH(QByteArray, record);
        QFETCH(QByteArray, pageName);
        QFETCH(int, pageIndex);
        auto dialog = openDialog(json(record.constData()));
        QCOMPARE(dialog->currentPage(), pageIndex);
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get(), 30000));
        // Each key goes to the widget that has the focus then. The test thereby relies on the
        // dialog moving the focus as it claims; a wrong move would send the next key elsewhere.
        const auto press = [&dialog](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QTest::keyClick(dialog->focusWidget(), Qt::Key(key), modifiers);
        };
        // Only the shown page's chain grows.
        QWidget *shown = page(dialog.get(), pageName.constData());
        // Counts the cards of the whole dialog. Together with the count for the shown page this
        // proves that the hidden pages got none.
        const auto allCards = [&dialog] { return dialog->findChildren<QWidget *>(QStringLiteral("xformCard")).size(); };
        press(Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(cards(shown).size(), 1);
        QCOMPARE(allCards(), 1);
        QWidget *card = cards(shown).first();
        QCOMPARE(dialog->focusWidget(), card->findChild<QComboBox *>(QStringLiteral("xformTypeCombo")));
        // A card or row laid into the shown page appears on the next turn of the event loop, as between two keys.
        QTRY_VERIFY_WITH_TIMEOUT(card->isVisible(), 30000);

        // The focus is still on the type box of the new card, so Insert works from there and not
        // just from within a row.
        press(Qt::Key_Insert);
        QList<QLineEdit *> conditions = card->findChildren<QLineEdit *>(QStringLiteral("mapConditionEdit"));
        QCOMPARE(conditions.size(), 1);
        QCOMPARE(dialog->focusWidget(), conditions[0]);
        QTRY_VERIFY_WITH_TIMEOUT(conditions[0]->isVisible(), 30000);
        QTest::keyClicks(conditions[0], QStringLiteral("value > 30"));
        QTest::keyClicks(card->findChild<QLineEdit *>(QStringLiteral("mapOutputEdit")), QStringLiteral("hot"));
        press(Qt::Key_Insert);
        // The list is fetched again, as the earlier one does not know the row just added.
        conditions = card->findChildren<QLineEdit *>(QStringLiteral("mapConditionEdit"));
        QCOMPARE(conditions.size(), 2);
        QCOMPARE(dialog->focusWidget(), conditions[1]);
        QTRY_VERIFY_WITH_TIMEOUT(conditions[1]->isVisible(), 30000);
        QTest::keyClicks(conditions[1], QStringLiteral("value > 10"));
        // The last row goes; the cursor goes to the row before it.
        press(Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier);
        // The first row's field is the same widget as before the removal, so the pointer taken
        // earlier can still be used.
        QCOMPARE(dialog->focusWidget(), conditions[0]);
        // The removed condition is gone from the record, and the row that stays has both of its
        // texts.
        QCOMPARE(dialog->bindingForPage(pageIndex).value("transforms").toList(),
                 jsonList(R"([{"type":"map","outputType":"value","entries":[{"from":"value > 30","to":"hot"}],"fallback":""}])"));
        press(Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier);
        // With no row left to go to, the focus moves up to the card's type box, from where Insert
        // would add a row again.
        QCOMPARE(dialog->focusWidget(), card->findChild<QComboBox *>(QStringLiteral("xformTypeCombo")));
        QCOMPARE(dialog->bindingForPage(pageIndex).value("transforms").toList(),
                 jsonList(R"([{"type":"map","outputType":"value","entries":[],"fallback":""}])"));
        // Insert adds rows only to a map step.
        QTRY_COMPARE_WITH_TIMEOUT(card->findChildren<QLineEdit *>(QStringLiteral("mapConditionEdit")).size(), 0, 30000);
        auto *kind = card->findChild<QComboBox *>(QStringLiteral("xformTypeCombo"));
        // Entry 1 makes the step a Format. Insert then has no rows to add to and must do nothing.
        kind->setCurrentIndex(1);
        press(Qt::Key_Insert);
        QCOMPARE(card->findChildren<QLineEdit *>(QStringLiteral("mapConditionEdit")).size(), 0);
        // A second Ctrl+T appends after the first step.
        press(Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(cards(shown).size(), 2);
        QCOMPARE(dialog->bindingForPage(pageIndex).value("transforms").toList().size(), 2);
    }

    // The insert and "Browse…" buttons take no focus: keys in the field they serve press them.
    void pickersByKeyboard_data()
    {
        // The column opens holds the class name of the window the key has to bring up, with its
        // namespace, as the meta object reports it.
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<int>("key");
        QTest::addColumn<QByteArray>("opens");
        // The same two pickers and the menu are tried from the expression page and from an
        // expression step in a chain, since both have an editor with these keys.
        const QByteArray expression(R"({"type":"expression","expression":"1"})");
        const QByteArray step(R"({"type":"tag","path":"[DEFAULT]A","transforms":[{"type":"expression","expression":"value"}]})");
        QTest::newRow("expression tag") << expression << QByteArray("bindingExpressionEdit") << int(Qt::Key_T)
                                        << QByteArray("ostrel::tessan::TagBindingDialog");
        QTest::newRow("expression property") << expression << QByteArray("bindingExpressionEdit") << int(Qt::Key_P)
                                             << QByteArray("ostrel::tessan::ComponentPropertyPickerDialog");
        QTest::newRow("expression functions") << expression << QByteArray("bindingExpressionEdit") << int(Qt::Key_F)
                                              << QByteArray("QMenu");
        QTest::newRow("step tag") << step << QByteArray("xformExpressionEdit") << int(Qt::Key_T)
                                  << QByteArray("ostrel::tessan::TagBindingDialog");
        QTest::newRow("step property") << step << QByteArray("xformExpressionEdit") << int(Qt::Key_P)
                                       << QByteArray("ostrel::tessan::ComponentPropertyPickerDialog");
        QTest::newRow("step functions") << step << QByteArray("xformExpressionEdit") << int(Qt::Key_F) << QByteArray("QMenu");
        QTest::newRow("property browse") << QByteArray(R"({"type":"property","path":"view.c1.props.text"})")
                                         << QByteArray("bindingPropertyPathEdit") << int(Qt::Key_B)
                                         << QByteArray("ostrel::tessan::PropertyPickerDialog");
        QTest::newRow("history browse") << QByteArray(R"({"type":"tagHistory","path":"[DEFAULT]A"})")
                                        << QByteArray("bindingHistoryPathEdit") << int(Qt::Key_B)
                                        << QByteArray("ostrel::tessan::TagBindingDialog");
    }
    void pickersByKeyboard()
    {
        QFETCH(QByteArray, record);
        QFETCH(QByteArray, field);
        QFETCH(int, key);
        QFETCH(QByteArray, opens);
        // One label with a text and a name, so that the component picker has a property to insert.
        const QVariantList components = jsonList(R"([{"id":"c1","type":"label","props":{"text":"Hi","meta":{"name":"Pump1"}}}])");
        auto dialog = openDialog(json(record.constData()), DialogContext{.components = components});
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get(), 30000));
        auto *target = child<QWidget>(dialog.get(), field.constData());
        QVERIFY(target && target->isVisible());
        target->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->focusWidget(), target, 30000);
        // Whatever opens over the dialog is named and closed; the component picker inserts its first property.
        QByteArray opened;
        QString reference;
        // The pickers wait in no loop of its own; the functions menu is a popup menu, which does.
        const int level = QThread::currentThread()->loopLevel();
        int openedAt = -1;
        QTimer watch;
        // Runs on each turn of the event loop until something lies over the dialog. Popups are
        // looked for first, because a menu is not modal; the dialog itself can be the active modal
        // widget and does not count.
        connect(&watch, &QTimer::timeout, &watch, [&] {
            QWidget *over = QApplication::activePopupWidget();
            if (!over && QApplication::activeModalWidget() != dialog.get())
                over = QApplication::activeModalWidget();
            if (!over)
                return;
            // Stopped before the window is touched, since inserting or closing may turn the event
            // loop and would let the timer fire again on the same window.
            watch.stop();
            openedAt = QThread::currentThread()->loopLevel();
            opened = over->metaObject()->className();
            auto *tree = over->findChild<QTreeWidget *>(QStringLiteral("componentPropertyTree"));
            if (tree && tree->topLevelItemCount() > 0 && tree->topLevelItem(0)->childCount() > 0) {
                tree->setCurrentItem(tree->topLevelItem(0)->child(0));
                // Read before the insert button is pressed, because the picker and its tree may be
                // gone afterwards.
                reference = tree->currentItem()->data(0, Qt::UserRole + 1).toString();
                over->findChild<QPushButton *>(QStringLiteral("componentPropertyInsert"))->click();
            } else {
                over->close();
            }
        });
        // Started before the key is sent, so it can also act while something that waits is holding
        // up the key press.
        watch.start(0);
        // Browse is Ctrl+B; the three insert keys T, P and F also need Shift.
        const Qt::KeyboardModifiers modifiers =
            key == Qt::Key_B ? Qt::KeyboardModifiers(Qt::ControlModifier) : Qt::ControlModifier | Qt::ShiftModifier;
        QTest::keyClick(target, Qt::Key(key), modifiers);
        QTRY_COMPARE_WITH_TIMEOUT(opened, opens, 30000);
        if (opens != "QMenu")
            QCOMPARE(openedAt, level);
        if (opens.endsWith("ComponentPropertyPickerDialog")) {
            auto *editor = qobject_cast<QPlainTextEdit *>(target);
            // The picker writes the component's id, c1, and not its name Pump1. The inserted text
            // is looked for anywhere in the editor, as the expression had content before.
            QVERIFY(reference.startsWith(QLatin1String("{c1.")));
            QTRY_VERIFY_WITH_TIMEOUT(editor->toPlainText().contains(reference), 30000);
            QCOMPARE(dialog->focusWidget(), target);
        }
    }

    // A picker up over the manager goes with the manager deleted under it (its inspector going
    // with the window): once, with nothing deleted a second time on the way out.
    void aPickerGoesWithTheManagerDeletedUnderIt_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QByteArray>("field");
        // The number also says how the picker is opened. A positive one is a key pressed in the
        // field, 0 is a click on the button with that object name, and -1 is a click on the button
        // with that text.
        QTest::addColumn<int>("key");
        const QByteArray expression(R"({"type":"expression","expression":"1"})");
        const QByteArray step(R"({"type":"tag","path":"[DEFAULT]A","transforms":[{"type":"expression","expression":"value"}]})");
        QTest::newRow("expression tag") << expression << QByteArray("bindingExpressionEdit") << int(Qt::Key_T);
        QTest::newRow("expression property") << expression << QByteArray("bindingExpressionEdit") << int(Qt::Key_P);
        QTest::newRow("step tag") << step << QByteArray("xformExpressionEdit") << int(Qt::Key_T);
        QTest::newRow("property browse") << QByteArray(R"({"type":"property","path":"view.c1.props.text"})")
                                         << QByteArray("bindingPropertyPathEdit") << int(Qt::Key_B);
        QTest::newRow("history browse") << QByteArray(R"({"type":"tagHistory","path":"[DEFAULT]A"})")
                                        << QByteArray("bindingHistoryPathEdit") << int(Qt::Key_B);
        QTest::newRow("node graph")
            << QByteArray(R"({"type":"tag","path":"[DEFAULT]A","transforms":[{"type":"node","graph":{"nodes":[],"edges":[]}}]})")
            << QByteArray("xformEditGraph") << 0;
        // A row's own button, found by its text.
        QTest::newRow("indirect reference")
            << QByteArray(R"({"type":"tag","path":"[DEFAULT]A/{1}","mode":"indirect","indirectParams":[{"index":1,"source":{"kind":"componentProp"}}]})")
            << QByteArray("Pick property…") << -1;
    }
    void aPickerGoesWithTheManagerDeletedUnderIt()
    {
        QFETCH(QByteArray, record);
        QFETCH(QByteArray, field);
        QFETCH(int, key);
        const QVariantList components = jsonList(R"([{"id":"c1","type":"label","props":{"text":"Hi","meta":{"name":"Pump1"}}}])");
        auto dialog = openDialog(json(record.constData()), DialogContext{.components = components});
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get(), 30000));
        QWidget *target = nullptr;
        if (key < 0) {
            for (QPushButton *button : dialog->findChildren<QPushButton *>())
                if (button->text() == QString::fromUtf8(field))
                    target = button;
        } else {
            target = child<QWidget>(dialog.get(), field.constData());
        }
        QVERIFY(target && target->isVisible());
        // Becomes null when the picker is destroyed, which is what the last check asks for.
        QPointer<QWidget> picker;
        QTimer watch;
        // Acts once a modal window other than the manager is up. The timer stops first and the
        // picker is noted before the manager is deleted, because the deletion takes the picker
        // along. A second deletion of either would show as a crash of the test.
        connect(&watch, &QTimer::timeout, &watch, [&] {
            QWidget *over = QApplication::activeModalWidget();
            if (!over || over == dialog.get())
                return;
            watch.stop();
            picker = over;
            dialog.reset();
        });
        watch.start(20);
        if (key <= 0) {
            qobject_cast<QPushButton *>(target)->click();
        } else {
            target->setFocus(Qt::TabFocusReason);
            QTRY_COMPARE_WITH_TIMEOUT(dialog->focusWidget(), target, 30000);
            // The same split as for opening the pickers: Ctrl for Browse, Ctrl and Shift for the
            // insert keys.
            const Qt::KeyboardModifiers modifiers =
                key == Qt::Key_B ? Qt::KeyboardModifiers(Qt::ControlModifier) : Qt::ControlModifier | Qt::ShiftModifier;
            // A press alone: the field is gone with the manager before a release could reach it.
            QTest::keyPress(target, Qt::Key(key), modifiers);
        }
        // The manager goes first, by the timer, and the picker has to be gone by then without
        // further waiting.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000);
        QVERIFY(!picker);
    }

    void indirectReferencesByKeyboard()
    {
        // The path names two references and the table has no row yet. The area parameter of the
        // screen gives a new row something to refer to.
        auto dialog = openDialog(json(R"({"type":"tag","path":"[DEFAULT]A/{1}/{2}","mode":"indirect"})"),
                                 DialogContext{.screenParams = QVariantMap{{"area", "North"}}});
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get(), 30000));
        auto *table = child<QWidget>(dialog.get(), "indirectReferencesTable");
        auto *grid = child<QTableWidget>(dialog.get(), "indirectReferencesGrid");
        QVERIFY(table && grid && table->isVisible());
        grid->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->focusWidget(), grid, 30000);
        // The first Insert is pressed on the grid itself and the second from inside the new row.
        // Both add at the end and put the focus into column 1 of the row added.
        for (int rows = 1; rows <= 2; ++rows) {
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Insert);
            QCOMPARE(grid->rowCount(), rows);
            QCOMPARE(dialog->focusWidget(), grid->cellWidget(rows - 1, 1));
        }
        // Two rows now stand against {1} and {2}, so there is nothing left to warn about.
        QVERIFY(!child<QLabel>(dialog.get(), "indirectWarning")->isVisible());
        // The focused first row goes; the second takes its place and the cursor.
        QWidget *second = grid->cellWidget(1, 1);
        grid->cellWidget(0, 1)->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->focusWidget(), grid->cellWidget(0, 1), 30000);
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(grid->rowCount(), 1);
        QCOMPARE(grid->cellWidget(0, 1), second);
        QCOMPARE(dialog->focusWidget(), second);
        // A row's number is its position. The former second reference is now {1}, and the path's
        // {2} is without a row.
        QCOMPARE(grid->item(0, 0)->text(), QStringLiteral("1"));
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(grid->rowCount(), 0);
        // With the last row gone the focus stays in the table, so Insert works again at once.
        QCOMPARE(dialog->focusWidget(), grid);
        // The path's references have no rows again.
        QCOMPARE(child<QLabel>(dialog.get(), "indirectWarning")->text(), QStringLiteral("⚠ path references {1}, {2} with no matching row"));
    }

    void mapStepsAndTheReadOnlyLock()
    {
        auto dialog = openDialog(json(R"({"type":"tag","path":"[DEFAULT]A","bidirectional":true})"));
        QWidget *tagPage = page(dialog.get(), "bindingTagPage");
        auto *bidirectional = child<QCheckBox>(dialog.get(), "tagBidirectionalCheck");
        QVERIFY(bidirectional->isChecked() && bidirectional->isEnabled());
        tagPage->findChild<QPushButton *>(QStringLiteral("xformAddBtn"))->click();
        QCOMPARE(cards(tagPage).size(), 1);
        // The first step in the chain both clears the box and locks it. The binding loaded as
        // bidirectional is read-only from here on.
        QVERIFY(!bidirectional->isChecked() && !bidirectional->isEnabled());
        QVERIFY(child<QLabel>(dialog.get(), "tagBidirectionalNote")->isVisible());
        QVERIFY(!tagPage->findChild<QLabel *>(QStringLiteral("xformEmptyHint"))->isVisible());
        // A new map step as it stands.
        QCOMPARE(dialog->bindingForPage(0).value("transforms").toList(),
                 jsonList(R"([{"type":"map","outputType":"value","entries":[],"fallback":""}])"));
        // A blank condition is left out; conditions and outputs trimmed, the fallback as typed.
        QWidget *card = cards(tagPage).first();
        // Two rows, to be filled differently: the first gets a condition and an output, the second
        // an output alone, so that it can be seen which of them is written.
        card->findChild<QPushButton *>(QStringLiteral("mapAddRow"))->click();
        card->findChild<QPushButton *>(QStringLiteral("mapAddRow"))->click();
        QList<QLineEdit *> conditions = card->findChildren<QLineEdit *>(QStringLiteral("mapConditionEdit"));
        QList<QLineEdit *> outputs = card->findChildren<QLineEdit *>(QStringLiteral("mapOutputEdit"));
        conditions[0]->setText(QStringLiteral(" value > 30 "));
        outputs[0]->setText(QStringLiteral(" #ff0000 "));
        outputs[1]->setText(QStringLiteral("orphan"));
        card->findChild<QLineEdit *>(QStringLiteral("mapFallbackEdit"))->setText(QStringLiteral(" ok "));
        // One entry is left. The row whose condition stayed blank is not written although it has
        // an output, and the spaces around the fallback are kept because it is a value of its own.
        QCOMPARE(dialog->bindingForPage(0).value("transforms").toList(),
                 jsonList(R"([{"type":"map","outputType":"value","entries":[{"from":"value > 30","to":"\u0023ff0000"}],"fallback":" ok "}])"));
        // Removing the last step unlocks the box, unchecked.
        card->findChild<QPushButton *>(QStringLiteral("xformRemove"))->click();
        // The lock goes with the last step, but the tick taken away by the first one does not come
        // back by itself.
        QVERIFY(bidirectional->isEnabled() && !bidirectional->isChecked());
        QVERIFY(!child<QLabel>(dialog.get(), "tagBidirectionalNote")->isVisible());
        QVERIFY(tagPage->findChild<QLabel *>(QStringLiteral("xformEmptyHint"))->isVisible());
        // An empty chain leaves no transforms member behind.
        QVERIFY(!dialog->bindingForPage(0).contains("transforms"));
    }

    void storedStepsLoadAndMove()
    {
        // Four entries, of which the last is a plain text and gets no card. The map has no output
        // type and a null fallback, and the second step is of an unknown kind.
        auto dialog = openDialog(json(R"({"type":"property","path":"view.c1.props.text","transforms":[{"type":"map","fallback":null,"entries":[{"from":"1","to":"on"}]},{"type":"weird","entries":[{"from":"2","to":"two"}]},{"type":"format","pattern":"dd/MM/yyyy"},"not a step"]})"));
        QWidget *propertyPage = page(dialog.get(), "bindingPropertyPage");
        const QList<QWidget *> loaded = cards(propertyPage);
        QCOMPARE(loaded.size(), 3);
        // The map gets the default output type written in and keeps its null. The unknown step
        // comes back untouched, and the text that was no step is gone.
        QCOMPARE(dialog->bindingForPage(1).value("transforms").toList(),
                 jsonList(R"([{"type":"map","outputType":"value","entries":[{"from":"1","to":"on"}],"fallback":null},{"type":"weird","entries":[{"from":"2","to":"two"}]},{"type":"format","pattern":"dd/MM/yyyy"}])"));
        QCOMPARE(loaded[2]->findChildren<QComboBox *>().at(0)->currentText(), QStringLiteral("Format"));
        // The ends of the chain have one way blocked: the first card cannot go up and the last
        // cannot go down.
        QVERIFY(!loaded[0]->findChild<QPushButton *>(QStringLiteral("xformMoveUp"))->isEnabled());
        QVERIFY(!loaded[2]->findChild<QPushButton *>(QStringLiteral("xformMoveDown"))->isEnabled());
        // The cards are moved and not rebuilt, so the pointers in loaded stay usable and loaded[2]
        // is the middle card from here on. That is why its button for moving down is enabled
        // below.
        loaded[2]->findChild<QPushButton *>(QStringLiteral("xformMoveUp"))->click();
        QCOMPARE(dialog->bindingForPage(1).value("transforms").toList().at(1).toMap().value("type").toString(),
                 QStringLiteral("format"));
        QVERIFY(loaded[2]->findChild<QPushButton *>(QStringLiteral("xformMoveDown"))->isEnabled());
        // A chain of one card cannot move at all.
        auto single = openDialog(json(R"({"type":"tag","path":"[A]b","transforms":[{"type":"script","source":"return value"}]})"));
        QWidget *one = cards(page(single.get(), "bindingTagPage")).first();
        QVERIFY(!one->findChild<QPushButton *>(QStringLiteral("xformMoveUp"))->isEnabled());
        QVERIFY(!one->findChild<QPushButton *>(QStringLiteral("xformMoveDown"))->isEnabled());
    }

    // A step of a kind this designer does not know (a newer designer's, or typed by hand) shows as
    // a Map card that says so and goes back as stored while the card is left as loaded; the
    // gateway then still reports it as unknown. Edited, it is written as the Map step shown.
    void aStepOfAnUnknownKindIsKeptUntilEdited()
    {
        // 600 rows are more than the 500 a card lays out, so this step also has hidden rows that
        // must survive the edit.
        QVariantList rows;
        for (int i = 0; i < 600; ++i)
            rows << QVariantMap{{"from", QStringLiteral("value == %1").arg(i)}, {"to", QStringLiteral("o%1").arg(i)}};
        const QVariantMap lookup{{"type", "lookup"}, {"table", "Grades"}, {"entries", rows}, {"outputType", "grade"}};
        // The type is written with a capital M. Kinds are compared exactly, so this is as unknown
        // as lookup, although a Map card is what shows it.
        const QVariantMap later{{"type", "Map"}, {"entries", QVariantList{QVariantMap{{"from", "1"}, {"to", "on"}}}}};
        const QVariantList stored{lookup, QVariantMap{{"type", "format"}, {"pattern", "0.0"}}, later};
        auto dialog = openDialog(QVariantMap{{"type", "tag"}, {"path", "[DEFAULT]A"}, {"transforms", stored}});
        QWidget *tagPage = page(dialog.get(), "bindingTagPage");
        const QList<QWidget *> loaded = cards(tagPage);
        QCOMPARE(loaded.size(), 3);
        auto *note = loaded[0]->findChild<QLabel *>(QStringLiteral("xformUnknownKind"));
        QVERIFY(note && note->isVisibleTo(loaded[0]));
        QVERIFY(note->text().contains(QStringLiteral("\"lookup\"")));
        QVERIFY(!loaded[1]->findChild<QLabel *>(QStringLiteral("xformUnknownKind")));
        QVERIFY(dialog->bindingForPage(BindingManagerDialog::TagPage).value("transforms") == QVariant(stored));
        // Moved, it is still as stored.
        loaded[0]->findChild<QPushButton *>(QStringLiteral("xformMoveDown"))->click();
        // After the move lookup is the second step. The checks below therefore look for it at
        // position 1, although its card is still loaded[0].
        QVERIFY(dialog->bindingForPage(BindingManagerDialog::TagPage).value("transforms")
                == QVariant(QVariantList{stored.at(1), lookup, later}));
        // An edit of its card makes it the Map step shown, its rows all kept.
        loaded[0]->findChildren<QLineEdit *>(QStringLiteral("mapOutputEdit")).first()->setText(QStringLiteral("first"));
        QVariantMap edited = dialog->bindingForPage(BindingManagerDialog::TagPage).value("transforms").toList().at(1).toMap();
        // The edit turns the step into a real map. Its output type grade is not one the card has
        // and becomes value, while the member table, which no field shows, stays.
        QCOMPARE(edited.value("type").toString(), QStringLiteral("map"));
        QCOMPARE(edited.value("outputType").toString(), QStringLiteral("value"));
        QCOMPARE(edited.value("table").toString(), QStringLiteral("Grades"));
        QCOMPARE(edited.value("entries").toList().size(), 600);
        QCOMPARE(edited.value("entries").toList().first().toMap().value("to").toString(), QStringLiteral("first"));
        // Back as it was loaded: as stored again. Its kind changed: the kind chosen.
        loaded[0]->findChildren<QLineEdit *>(QStringLiteral("mapOutputEdit")).first()->setText(QStringLiteral("o0"));
        // Typing the loaded text back brings the stored step back, type lookup included. Whether a
        // card was edited is thus judged by what it holds now and not by whether it was ever
        // touched.
        QVERIFY(dialog->bindingForPage(BindingManagerDialog::TagPage).value("transforms").toList().at(1) == QVariant(lookup));
        loaded[2]->findChild<QComboBox *>(QStringLiteral("xformTypeCombo"))->setCurrentIndex(2);
        QCOMPARE(dialog->bindingForPage(BindingManagerDialog::TagPage).value("transforms").toList().at(2).toMap().value("type").toString(),
                 QStringLiteral("expression"));
    }

    // The gateway reads a map's stored JSON types: a null fallback passes the input through and a
    // row whose input or output is not text is skipped. An Apply that edits nothing keeps them; a
    // skipped row stays as stored even when its fields are set.
    void mapValuesKeepTheirStoredTypeThroughApply_data()
    {
        // In the two edit columns a null QString means that the field is not touched.
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("editOutput");
        QTest::addColumn<QString>("editFallback");
        QTest::addColumn<QByteArray>("written");
        // Neither row has text on both sides: the first has two numbers, the second a text
        // condition with a number as output. Both are therefore rows the gateway skips.
        const QByteArray number(R"({"type":"map","outputType":"value","entries":[{"from":1,"to":5},{"from":"value > 2","to":1.5}],"fallback":0})");
        const QByteArray text(R"({"type":"map","outputType":"value","entries":[{"from":"1","to":"5"}],"fallback":"0"})");
        const QByteArray boolean(R"({"type":"map","outputType":"value","entries":[{"from":true,"to":false}],"fallback":true})");
        const QByteArray null(R"({"type":"map","outputType":"value","entries":[{"from":"x","to":null}],"fallback":null})");
        QTest::newRow("number") << number << QString() << QString() << number;
        QTest::newRow("text") << text << QString() << QString() << text;
        QTest::newRow("bool") << boolean << QString() << QString() << boolean;
        QTest::newRow("null") << null << QString() << QString() << null;
        // Nothing changes here. The output 6 goes into a skipped row, which is kept as stored, and
        // the fallback 0 is the text the field shows for the stored number anyway, so the number
        // is written back.
        QTest::newRow("number edited") << number << QStringLiteral("6") << QStringLiteral("0") << number;
        // The skipped row keeps its null, but the fallback is no part of a row: the text n/a
        // differs from what was loaded and replaces the null.
        QTest::newRow("null edited") << null << QStringLiteral("off") << QStringLiteral("n/a")
                                     << QByteArray(R"({"type":"map","outputType":"value","entries":[{"from":"x","to":null}],"fallback":"n/a"})");
        QTest::newRow("text edited") << text << QStringLiteral("6") << QStringLiteral("zero")
                                     << QByteArray(R"({"type":"map","outputType":"value","entries":[{"from":"1","to":"6"}],"fallback":"zero"})");
        // Members of a row the editor does not show go back with its edited texts.
        QTest::newRow("row members kept")
            << QByteArray(R"({"type":"map","outputType":"value","entries":[{"from":"1","id":"r1","note":{"by":"ops"},"to":"5"}],"fallback":"0"})")
            << QStringLiteral("6") << QString()
            << QByteArray(R"({"type":"map","outputType":"value","entries":[{"from":"1","id":"r1","note":{"by":"ops"},"to":"6"}],"fallback":"0"})");
        // Entries it cannot read as rows stay as stored while the rest of the step is edited.
        for (const char *entries : {R"({"1":"one"})", R"("1=one")", "null"})
            QTest::newRow(entries) << QByteArray(R"({"type":"map","outputType":"value","entries":)" + QByteArray(entries)
                                                 + R"(,"fallback":"0"})")
                                   << QString() << QStringLiteral("zero")
                                   << QByteArray(R"({"type":"map","outputType":"value","entries":)" + QByteArray(entries)
                                                 + R"(,"fallback":"zero"})");
    }

    void mapValuesKeepTheirStoredTypeThroughApply()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, editOutput);
        QFETCH(QString, editFallback);
        QFETCH(QByteArray, written);
        const QByteArray record = R"({"type":"tag","path":"[DEFAULT]A","transforms":[)" + stored + "]}";
        auto dialog = openDialog(json(record.constData()));
        QWidget *card = cards(page(dialog.get(), "bindingTagPage")).first();
        // Calling setText changes a line edit even when it is read-only. Keeping a skipped row
        // must therefore not rest on the field refusing keys; the text set here has to be ignored
        // when the step is written.
        if (!editOutput.isNull())
            card->findChildren<QLineEdit *>(QStringLiteral("mapOutputEdit")).first()->setText(editOutput);
        if (!editFallback.isNull())
            card->findChild<QLineEdit *>(QStringLiteral("mapFallbackEdit"))->setText(editFallback);
        // Rows typed over entries that are not a list would replace them: none can be added.
        if (!QJsonDocument::fromJson(stored).object().value("entries").isArray()) {
            card->findChild<QPushButton *>(QStringLiteral("mapAddRow"))->click();
            QVERIFY(card->findChildren<QLineEdit *>(QStringLiteral("mapConditionEdit")).isEmpty());
        }
        applyButton(dialog.get())->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        // As text, so that a number that became a string would show; the order of members does not
        // matter, since both sides are sorted.
        const auto compact = [](const QJsonArray &steps) { return QJsonDocument(steps).toJson(QJsonDocument::Compact); };
        QCOMPARE(compact(QJsonArray::fromVariantList(dialog->binding().value("transforms").toList())),
                 compact(QJsonDocument::fromJson("[" + written + "]").array()));
    }

    // Members of a step that no field of its card edits (written by a newer designer, a script or
    // by hand) go back with the edited step, also when its kind changes; the members of the kind
    // it left do not.
    void stepMembersTheCardDoesNotEditAreKept_data()
    {
        // A kind of -1 leaves the type box alone; the other numbers are the entry to choose in it.
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("written");
        // Members that belong to no kind of step, one of them nested. They are put before the
        // closing brace of each record.
        const QByteArray extra(R"("id":"s1","label":"Alarm colour","meta":{"by":"ops","v":[1,2]})");
        QTest::newRow("map") << QByteArray(R"({"type":"map","outputType":"color","entries":[{"from":"1","to":"red"}],"fallback":"grey",)" + extra + "}")
                             << -1
                             << QByteArray(R"({"type":"map","outputType":"color","entries":[{"from":"1","to":"red"}],"fallback":"grey",)" + extra + "}");
        QTest::newRow("format") << QByteArray(R"({"type":"format","pattern":"0.0",)" + extra + "}") << -1
                                << QByteArray(R"({"type":"format","pattern":"0.0",)" + extra + "}");
        QTest::newRow("expression") << QByteArray(R"({"type":"expression","expression":"value * 2",)" + extra + "}") << -1
                                    << QByteArray(R"({"type":"expression","expression":"value * 2",)" + extra + "}");
        QTest::newRow("script") << QByteArray(R"({"type":"script","source":"return value",)" + extra + "}") << -1
                                << QByteArray(R"({"type":"script","source":"return value",)" + extra + "}");
        // The graph has a node in it, so Apply does not ask about an empty graph here and the
        // dialog closes at once.
        QTest::newRow("node") << QByteArray(R"({"type":"node","graph":{"nodes":[{"id":"n"}]},)" + extra + "}") << -1
                              << QByteArray(R"({"type":"node","graph":{"nodes":[{"id":"n"}]},)" + extra + "}");
        // The members outputType, entries and fallback belong to the map and go with it. The
        // format step starts with an empty pattern, and the extra members come along.
        QTest::newRow("map made a format") << QByteArray(R"({"type":"map","outputType":"color","entries":[],"fallback":"grey",)" + extra + "}")
                                           << 1 << QByteArray(R"({"type":"format","pattern":"",)" + extra + "}");
        // The source belongs to the script and is dropped. A new expression starts as value, which
        // passes the input through.
        QTest::newRow("script made an expression") << QByteArray(R"({"type":"script","source":"return 1",)" + extra + "}") << 2
                                                   << QByteArray(R"({"type":"expression","expression":"value",)" + extra + "}");
    }

    void stepMembersTheCardDoesNotEditAreKept()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, kind);
        QFETCH(QByteArray, written);
        const QByteArray record = R"({"type":"tag","path":"[DEFAULT]A","transforms":[)" + stored + "]}";
        auto dialog = openDialog(json(record.constData()));
        QWidget *card = cards(page(dialog.get(), "bindingTagPage")).first();
        if (kind >= 0)
            card->findChild<QComboBox *>(QStringLiteral("xformTypeCombo"))->setCurrentIndex(kind);
        applyButton(dialog.get())->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        const auto compact = [](const QJsonArray &steps) { return QJsonDocument(steps).toJson(QJsonDocument::Compact); };
        QCOMPARE(compact(QJsonArray::fromVariantList(dialog->binding().value("transforms").toList())),
                 compact(QJsonDocument::fromJson("[" + written + "]").array()));
    }

    void applyWarnsAboutAnEmptyNodeGraph()
    {
        // The empty graph is in the second step, and steps are numbered from 1, so the question
        // has to speak of T2.
        auto dialog = openDialog(json(R"({"type":"tag","path":"[DEFAULT]A","transforms":[{"type":"format","pattern":"0"},{"type":"node","graph":{"nodes":[]}}]})"));
        const int level = QThread::currentThread()->loopLevel();
        DialogAnswerer answers({QStringLiteral("Cancel"), QStringLiteral("Apply anyway")});
        applyButton(dialog.get())->click();
        QTRY_COMPARE_WITH_TIMEOUT(answers.seen.size(), 1, 30000);
        QCOMPARE(answers.seen.first().loopLevel, level);
        QCOMPARE(answers.seen.first().title, QStringLiteral("Apply with an error?"));
        QCOMPARE(answers.seen.first().text, QStringLiteral("Step T2 is a Node transform with an empty graph, so it produces no "
                                                           "value.\n\nApply this binding anyway?"));
        QVERIFY(dialog->isVisible());
        applyButton(dialog.get())->click();
        QTRY_COMPARE_WITH_TIMEOUT(dialog->result(), int(QDialog::Accepted), 30000);
        // Applying anyway writes the empty graph as it was stored; no edges member is added to it.
        QCOMPARE(dialog->binding().value("transforms").toList().at(1).toMap(), json(R"({"type":"node","graph":{"nodes":[]}})"));
    }

    // "Edit graph…" opens the graph editor in binding mode on the step's graph: Cancel keeps the
    // step as it was, OK takes the edited graph and its node count.
    void editGraphEditsTheNodeStep()
    {
        auto dialog = openDialog(json(R"({"type":"tag","path":"[DEFAULT]A","transforms":[{"type":"node","graph":{"nodes":[{"id":"s","type":"start","x":0,"y":0,"props":{}}],"edges":[]}}]})"));
        QWidget *card = cards(page(dialog.get(), "bindingTagPage")).first();
        auto *edit = card->findChild<QPushButton *>(QStringLiteral("xformEditGraph"));
        QVERIFY(edit->isEnabled());
        // Looks through the texts of the card's labels, as the node count is checked by what it
        // says.
        const auto graphLabel = [card](const QString &text) {
            for (QLabel *label : card->findChildren<QLabel *>())
                if (label->text() == text)
                    return true;
            return false;
        };
        QVERIFY(graphLabel(QStringLiteral("1 node(s)")));
        // The page's record before the editor is opened, for comparison after Cancel.
        const QVariantMap stored = dialog->bindingForPage(BindingManagerDialog::TagPage);

        QString title;
        bool bindingMode = false;
        bool answered = false;
        // The graph editor is up once the click returns: it waits in no loop of its own.
        const auto answerGraph = [&](bool ok) {
            edit->click();
            ScriptGraphEditorDialog *graph = nullptr;
            for (ScriptGraphEditorDialog *each : dialog->findChildren<ScriptGraphEditorDialog *>())
                if (each->isVisible())
                    graph = each;
            if (!graph)
                return;
            answered = true;
            title = graph->windowTitle();
            bindingMode = graph->editor()->bindingMode();
            // The added node makes Cancel ask whether to discard. Without a change there would be
            // nothing to ask about.
            QVERIFY(graph->editor()->addNodeOfKind(QStringLiteral("log")));
            if (ok)
                graph->accept();
            else
                graph->reject();
        };
        {
            DialogAnswerer discard({QStringLiteral("Discard")});
            answerGraph(false);
            QVERIFY(answered);
            // The graph editor's question is asked without waiting too.
            QTRY_COMPARE_WITH_TIMEOUT(discard.seen.size(), 1, 30000);
            QCOMPARE(discard.seen.first().loopLevel, QThread::currentThread()->loopLevel());
            QTRY_VERIFY_WITH_TIMEOUT(!qobject_cast<QMessageBox *>(QApplication::activeModalWidget()), 30000);
        }
        QCOMPARE(title, QStringLiteral("Node Binding — graph compiled to Python by Kestor"));
        QVERIFY(bindingMode);
        QCOMPARE(dialog->bindingForPage(BindingManagerDialog::TagPage), stored);

        // Set back so that the second round cannot pass on the first one's answer.
        answered = false;
        answerGraph(true);
        QVERIFY(answered);
        // One node stored and one added now. The node of the canceled round is not among them, or
        // the count would be 3.
        QVERIFY(graphLabel(QStringLiteral("2 node(s)")));
        const QVariantMap step = dialog->bindingForPage(BindingManagerDialog::TagPage).value("transforms").toList().first().toMap();
        QStringList types;
        for (const QVariant &node : step.value("graph").toMap().value("nodes").toList())
            types << node.toMap().value("type").toString();
        QCOMPARE(types, (QStringList{"start", "log"}));
    }

    void propertyPathsInNameAndIdForm()
    {
        DialogContext context;
        // The label sits inside a coordinate container, so finding it by name means looking below
        // the top level.
        context.components = jsonList(R"([{"id":"c0","type":"coordinate","props":{},"children":[{"id":"c1","type":"label","props":{"meta":{"name":"Pump1"},"text":"On"}}]}])");
        auto dialog = openDialog(json(R"({"type":"property","path":"view.c1.props.text"})"), context);
        auto *path = child<QLineEdit>(dialog.get(), "bindingPropertyPathEdit");
        // The path is stored with the component's id and shown with its name.
        QCOMPARE(path->text(), QStringLiteral("view.Pump1.props.text"));
        path->setText(QStringLiteral("view.Root.props.style"));
        // Root stands for the outermost component of the view and is written with its id, c0.
        QCOMPARE(dialog->bindingForPage(1).value("path").toString(), QStringLiteral("view.c0.props.style"));
        path->setText(QStringLiteral("view.pump1.props.text"));
        // Names are matched with their case: pump1 is not Pump1, so no id is found and the path is
        // written as typed.
        QCOMPARE(dialog->bindingForPage(1).value("path").toString(), QStringLiteral("view.pump1.props.text"));
        // Without a gateway the live output says so, and it does not count as an error of the binding.
        path->setText(QStringLiteral("view.Pump1.props.text"));
        auto *output = child<QPlainTextEdit>(dialog.get(), "bindingPropertyOutput");
        QTRY_COMPARE_WITH_TIMEOUT(output->toPlainText(), QStringLiteral("Preview requires a Kestor connection."), 30000);
        path->setText(QStringLiteral("page.custom.missing"));
        // Compared without polling, since this answer needs the screen's own data and no gateway.
        QCOMPARE(output->toPlainText(), QStringLiteral("Path not found in current screen data."));
    }
};

TESSAN_TEST(TestBindingRecords)

} // namespace bindingrecords
#include "TestBindingRecords.moc"
