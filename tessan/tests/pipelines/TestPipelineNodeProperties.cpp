// The node property form: what each kind's page reads from the props, what an
// edit writes back (and what it leaves alone), the duration check when typing
// ends, and the profile field with and without the gateway's policies.
#include "TessanTestRegistry.h"

#include "pipelines/PipelineNodePropertyWidget.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>

namespace pipelinenodeproperties {

using namespace ostrel::tessan;

using Choices = PipelineNodePropertyWidget::Choices;

namespace {

// Each test node carries the same id, "node-1", which is the id problemsShowOnlyForTheShownNode
// has to name to get its list displayed. A second setNode in one test therefore changes kind and
// props under an unchanged id.
PipelineNodeData formNode(PipelineNodeType kind, const QJsonObject &props)
{
    PipelineNodeData data;
    data.id = QStringLiteral("node-1");
    data.type = kind;
    data.props = props;
    return data;
}

// Looks the widget up by type and object name together, at any depth under the form. findChild
// gives null when either differs, and callers use the result unchecked, so a name changed in the
// form must be changed here too.
template <typename T>
T *part(QWidget &form, const char *name)
{
    return form.findChild<T *>(QString::fromLatin1(name));
}

// Reads the node out of the first argument of the newest recorded signal. The spy must already
// hold an emission, since last() needs a non-empty list; call it after an edit that is expected to
// write.
QJsonObject lastProps(const QSignalSpy &spy)
{
    return spy.last().first().value<PipelineNodeData>().props;
}

} // namespace

// Drives the form as a user would and reads the outcome from two places: the child widgets, found
// by object name, and the nodePropsChanged signal, whose node carries the props an edit would
// store.
class TestPipelineNodeProperties : public QObject
{
    Q_OBJECT

    std::unique_ptr<PipelineNodePropertyWidget> form;

private slots:
    // QTest runs this before each test function and again before each data row, so no row sees
    // text, profiles or pipelines left by another. The form has to be shown because isVisible() on
    // a child label is false while its window is hidden.
    void init()
    {
        form = std::make_unique<PipelineNodePropertyWidget>();
        form->resize(340, 600);
        form->show();
    }

    // The form shows the delay Kestor runs, and says so where the field cannot hold it.
    void delayShowsWhatKestorRuns_data()
    {
        QTest::addColumn<QJsonObject>("props");
        QTest::addColumn<double>("shown");
        QTest::addColumn<QString>("note");
        const QString atOnce = QStringLiteral("No usable duration is stored, so Kestor passes this node at once. Set one here.");
        // 1500 ms divided by 1000 gives the 1.5 s in the field. An empty note means that the error
        // label must stay hidden.
        QTest::newRow("delayMs") << QJsonObject{{"delayMs", 1500}} << 1.5 << "";
        QTest::newRow("duration only") << QJsonObject{{"duration", 2}} << 2.0 << "";
        // Both keys are usable here, and the seconds key wins over "duration": 60 is shown, not 2.
        QTest::newRow("seconds key") << QJsonObject{{"delaySec", 60}, {"duration", 2}} << 60.0 << "";
        // A delayMs that is not a whole number is passed over, not rounded, so the field shows 3
        // from "duration" instead of 2.5.
        QTest::newRow("fractional delayMs skipped") << QJsonObject{{"delayMs", 2500.5}, {"duration", 3}} << 3.0 << "";
        // With nothing stored the field rests at its minimum, 0.1, which would read as a real
        // delay if the note did not say otherwise.
        QTest::newRow("neither") << QJsonObject{} << 0.1 << atOnce;
        // Unlike the fractional value above, a zero delayMs ends the search: the 4 in "duration"
        // is not used, and the node counts as having no usable delay.
        QTest::newRow("zero") << QJsonObject{{"delayMs", 0}, {"duration", 4}} << 0.1 << atOnce;
        // 604800 is above the field's maximum, so the box stops at 86400 and the note has to carry
        // the stored figure.
        QTest::newRow("a week") << QJsonObject{{"seconds", 604800}} << 86400.0
                                << "Kestor waits 604800.0 s here, longer than this field can show; a value set here replaces it.";
    }

    void delayShowsWhatKestorRuns()
    {
        QFETCH(QJsonObject, props);
        QFETCH(QString, note);
        // Attached before setNode, so the zero count at the end shows that loading a node, even
        // one whose delay the field cannot hold, writes nothing back.
        QSignalSpy edits(form.get(), &PipelineNodePropertyWidget::nodePropsChanged);
        form->setNode(formNode(PipelineNodeType::Delay, props));
        // QTEST compares with the "shown" column of the current row, which is why that column is
        // not fetched above.
        QTEST(part<QDoubleSpinBox>(*form, "pipelineDelayDuration")->value(), "shown");
        auto *error = part<QLabel>(*form, "pipelineDelayError");
        // A hidden label counts as no note, whatever text it may still hold.
        QCOMPARE(error->isVisible() ? error->text() : QString(), note);
        QCOMPARE(edits.count(), 0);
    }

    void delayEditWritesMillisecondsAndDropsSeconds()
    {
        // "duration" is a key the form reads but does not write, and "note" is one it does not
        // know. The edit must remove the first, or two delays would be stored side by side, and
        // must carry the second through.
        form->setNode(formNode(PipelineNodeType::Delay, {{"duration", 2}, {"note", "kept"}}));
        QSignalSpy edits(form.get(), &PipelineNodePropertyWidget::nodePropsChanged);
        auto *box = part<QDoubleSpinBox>(*form, "pipelineDelayDuration");
        box->setFocus();
        // Selects the old number so that the typed 3 replaces it; otherwise the digit would be
        // added to the text already there.
        box->selectAll();
        QTest::keyClicks(box, QStringLiteral("3"));
        QTest::keyClick(box, Qt::Key_Return);
        // Typing the digit and pressing Return together make one edit, not one for the key and
        // another for the end of typing.
        QCOMPARE(edits.count(), 1);
        QCOMPARE(lastProps(edits), (QJsonObject{{"delayMs", 3000}, {"note", "kept"}}));
    }

    void durationOutOfRangeIsKeptAndSaid_data()
    {
        // The second column is what the line holds after the keys, which can differ from what was
        // typed because the box refuses some characters at once.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("lineAfterTyping");
        // Above the maximum of 86400, yet the line accepts all six digits, so the range can be
        // judged only when typing ends.
        QTest::newRow("too long") << "100000" << "100000";
        // The line lets this through as the start of a number such as 1e3, but at Return it is not
        // a number.
        QTest::newRow("exponent without digits") << "1e" << "1e";
        // The x is refused on its own and the digits around it stay, so this row ends in a valid
        // 12 and takes the early return in the test.
        QTest::newRow("letters refused as typed") << "1x2" << "12";
    }

    void durationOutOfRangeIsKeptAndSaid()
    {
        QFETCH(QString, typed);
        QFETCH(QString, lineAfterTyping);
        // 5000 ms is the value to fall back on; it comes back as the "kept 5.0 s" in the message
        // and as the box's value.
        form->setNode(formNode(PipelineNodeType::Delay, {{"delayMs", 5000}}));
        QSignalSpy edits(form.get(), &PipelineNodePropertyWidget::nodePropsChanged);
        auto *box = part<QDoubleSpinBox>(*form, "pipelineDelayDuration");
        auto *error = part<QLabel>(*form, "pipelineDelayError");
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, typed);
        // Reads the spin box's inner line edit, because value() would give a number and hide what
        // is really in the line. The " s" suffix is part of that text and is taken off before
        // comparing.
        QCOMPARE(box->findChild<QLineEdit *>()->text().remove(QStringLiteral(" s")), lineAfterTyping);
        QTest::keyClick(box, Qt::Key_Return);
        if (lineAfterTyping == QLatin1String("12")) {
            // What could be typed was a valid duration.
            QVERIFY(error->isHidden());
            QCOMPARE(lastProps(edits).value("delayMs").toInt(), 12000);
            return;
        }
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), QStringLiteral("Duration must be a number from 0.1 to 86400 s; kept 5.0 s."));
        // The refused text is replaced by the earlier duration and no edit is sent, so the stored
        // props stay as they were.
        QCOMPARE(box->value(), 5.0);
        QCOMPARE(edits.count(), 0);
    }

    // The page accepts the path under "target" but writes it under "tag". Editing just the value
    // is enough to move it, because an edit writes the page's fields together, and the old key
    // goes so that the path is not stored twice.
    void setPropertyReadsTargetWritesTag()
    {
        form->setNode(formNode(PipelineNodeType::SetProperty, {{"target", "[DEFAULT]A/B"}, {"value", "1"}}));
        auto *target = part<QLineEdit>(*form, "pipelineSetTarget");
        QCOMPARE(target->text(), QStringLiteral("[DEFAULT]A/B"));
        QSignalSpy edits(form.get(), &PipelineNodePropertyWidget::nodePropsChanged);
        // The key lands after the existing text, so "1" becomes "10".
        QTest::keyClicks(part<QLineEdit>(*form, "pipelineSetValue"), QStringLiteral("0"));
        QCOMPARE(lastProps(edits), (QJsonObject{{"tag", "[DEFAULT]A/B"}, {"value", "10"}}));
    }

    // Every edit on a page writes all of its fields: a stored text past a line edit's default
    // limit (32767 characters) went back cut when another field of the page was edited.
    void aLongTextGoesBackWholeWhenAnotherFieldIsEdited_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("shownIn");
        QTest::addColumn<QString>("edited");
        // shownIn is the object name of the line edit that holds the long text, and edited is
        // another field on the same page. They must differ, or the test would change the very text
        // it expects back whole.
        const auto row = [](const char *name, PipelineNodeType kind, const char *key, const char *shownIn, const char *edited) {
            QTest::newRow(name) << int(kind) << QString::fromLatin1(key) << QString::fromLatin1(shownIn)
                                << QString::fromLatin1(edited);
        };
        row("log message", PipelineNodeType::Log, "message", "pipelineLogMessage", "pipelineLogLevel");
        // The profile is edited through its text field here, which is the one in use because the
        // test reports the profiles as not loaded.
        row("notification message", PipelineNodeType::Notification, "message", "pipelineNotificationMessage",
            "pipelineProfileText");
        row("set-property value", PipelineNodeType::SetProperty, "value", "pipelineSetValue", "pipelineSetTarget");
        row("webhook url", PipelineNodeType::Webhook, "url", "webhookUrl", "webhookMethod");
    }

    void aLongTextGoesBackWholeWhenAnotherFieldIsEdited()
    {
        QFETCH(int, kind);
        QFETCH(QString, key);
        QFETCH(QString, shownIn);
        QFETCH(QString, edited);
        // 9 characters plus 40000 make 40009, well past 32767. The http prefix lets one text serve
        // the webhook URL row as well as the plain message rows.
        const QString longText = QStringLiteral("http://h/") + QString(40000, QLatin1Char('m'));
        form->setProfiles({}, false);
        form->setNode(formNode(PipelineNodeType(kind), {{key, longText}}));
        // Checks the load on its own first: a text cut while being shown could not go back whole
        // later.
        QCOMPARE(form->findChild<QLineEdit *>(shownIn)->text().size(), longText.size());
        QSignalSpy edits(form.get(), &PipelineNodePropertyWidget::nodePropsChanged);
        // The lookup by type gives null when the named field is a line edit, and that picks the
        // branch. Index 1 has to differ from the combo's starting index, since choosing the
        // current entry again sends no signal.
        if (auto *combo = form->findChild<QComboBox *>(edited))
            combo->setCurrentIndex(1);
        else
            QTest::keyClicks(form->findChild<QLineEdit *>(edited), QStringLiteral("x"));
        QCOMPARE(edits.count(), 1);
        QCOMPARE(lastProps(edits).value(key).toString().size(), longText.size());
    }

    void webhookHeadersAndMethods()
    {
        // Three stored forms that the page has to normalise: a lower-case method, headers as an
        // object instead of text, and a body type it does not offer.
        form->setNode(formNode(PipelineNodeType::Webhook,
                               {{"method", "patch"}, {"headers", QJsonObject{{"A", "1"}, {"B", 2}}}, {"bodyType", "xml"}}));
        QCOMPARE(part<QComboBox>(*form, "webhookMethod")->currentText(), QStringLiteral("PATCH"));
        QCOMPARE(part<QComboBox>(*form, "webhookBodyType")->currentData().toString(), QStringLiteral("json"));
        auto *headers = part<QTextEdit>(*form, "webhookHeaders");
        // An object becomes one "name: value" line per entry. The 2 under B is a number, not a
        // string, so its value comes out empty.
        QCOMPARE(headers->toPlainText(), QStringLiteral("A: 1\nB: "));
        QSignalSpy edits(form.get(), &PipelineNodePropertyWidget::nodePropsChanged);
        QTest::keyClicks(part<QLineEdit>(*form, "webhookUrl"), QStringLiteral("h"));
        const QJsonObject written = lastProps(edits);
        // After an edit of the URL alone the headers go back as the text shown, no longer as an
        // object.
        QCOMPARE(written.value("headers").toString(), QStringLiteral("A: 1\nB: "));
        QCOMPARE(written.value("method").toString(), QStringLiteral("PATCH"));
        QCOMPARE(written.value("bodyType").toString(), QStringLiteral("json"));

        form->setNode(formNode(PipelineNodeType::Webhook, {{"method", "TRACE"}}));
        // A method missing from the list falls back to POST, and the PATCH of the node shown
        // before does not linger.
        QCOMPARE(part<QComboBox>(*form, "webhookMethod")->currentText(), QStringLiteral("POST"));
    }

    // The body and header fields give a text back with their own line ends and spaces: a
    // non-breaking space in a JSON body came back as a plain one, CR LF and a line separator as
    // LF, when only the URL or the method was edited.
    void webhookTextsLeftAsShownGoBackAsStored()
    {
        // Holds three things a text edit does not return as given: a non-breaking space, a CR LF
        // pair and a line separator (U+2028). toPlainText() would turn them into a plain space and
        // line feeds.
        const QString body = QStringLiteral("{\"site\": \"North\u00a0Hall\"}\r\n\u2028end");
        const QString headers = QStringLiteral("X-Site: A\r\nX-Line: B");
        form->setNode(formNode(PipelineNodeType::Webhook, {{"url", "http://h/"}, {"headers", headers}, {"body", body}}));
        QSignalSpy edits(form.get(), &PipelineNodePropertyWidget::nodePropsChanged);
        QTest::keyClicks(part<QLineEdit>(*form, "webhookUrl"), QStringLiteral("a"));
        part<QComboBox>(*form, "webhookMethod")->setCurrentIndex(2);
        // One edit from the key and one from the combo. Both texts are checked after the second,
        // so two writes in a row must not wear them down.
        QCOMPARE(edits.count(), 2);
        QCOMPARE(lastProps(edits).value("body").toString(), body);
        QCOMPARE(lastProps(edits).value("headers").toString(), headers);
        // Typed into, the field's text is written; typed back to what it showed, the stored one again.
        auto *bodyField = part<QTextEdit>(*form, "webhookBody");
        bodyField->setFocus();
        bodyField->moveCursor(QTextCursor::End);
        QTest::keyClicks(bodyField, QStringLiteral("!"));
        // Once typed into, the field's own text counts, with the plain space and line feeds it
        // shows; the stored characters are given up.
        QCOMPARE(lastProps(edits).value("body").toString(), bodyField->toPlainText());
        QVERIFY(bodyField->toPlainText().endsWith(QStringLiteral("end!")));
        QTest::keyClick(bodyField, Qt::Key_Backspace);
        // Backspace brings back the text first shown, so the comparison is with what the field
        // showed on loading, not with whether it was ever touched.
        QCOMPARE(lastProps(edits).value("body").toString(), body);
        QCOMPARE(lastProps(edits).value("headers").toString(), headers);
    }

    void profileField_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<Choices>("profiles");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("warning");
        // A choice is an id followed by a name. The stored id "esc" is shown under its name,
        // Escalate; the second entry has an empty name.
        QTest::newRow("known") << true << Choices{{"esc", "Escalate"}, {"day", ""}} << "Escalate" << "";
        // The stored id is missing from the list, so it gets an entry of its own, marked as not
        // found, instead of the combo falling to Day.
        QTest::newRow("unknown stays selectable")
            << true << Choices{{"day", "Day"}} << "esc (not found)" << "";
        QTest::newRow("gateway has none")
            << true << Choices{} << "esc (not found)"
            << "Kestor has no notification profiles yet. Create one in the Twilio workspace, on the Escalation Policies tab.";
        // Without a list the id is shown bare in the text field: "not found" would claim a check
        // that could not be made.
        QTest::newRow("could not load") << false << Choices{} << "esc"
                                        << "Couldn't load profiles from Kestor, so the name can't be checked. Type the "
                                           "profile id exactly.";
    }

    void profileField()
    {
        QFETCH(bool, loaded);
        QFETCH(Choices, profiles);
        QFETCH(QString, shown);
        QFETCH(QString, warning);
        form->setProfiles(profiles, loaded);
        QSignalSpy edits(form.get(), &PipelineNodePropertyWidget::nodePropsChanged);
        form->setNode(formNode(PipelineNodeType::Notification, {{"profile", "esc"}}));
        auto *stack = part<QStackedWidget>(*form, "pipelineProfileStack");
        auto *combo = part<QComboBox>(*form, "pipelineProfileChoice");
        auto *text = part<QLineEdit>(*form, "pipelineProfileText");
        // The combo is the current page exactly when the profiles loaded, even if the list is
        // empty; otherwise the text field is.
        QCOMPARE(stack->currentWidget() == combo, loaded);
        QCOMPARE(loaded ? combo->currentText() : text->text(), shown);
        auto *note = part<QLabel>(*form, "pipelineProfileWarning");
        QCOMPARE(note->isVisible() ? note->text() : QString(), warning);
        QCOMPARE(edits.count(), 0);
        if (loaded && !profiles.isEmpty()) {
            // An unknown id goes back as it is unless another is picked.
            QTest::keyClicks(part<QLineEdit>(*form, "pipelineNotificationMessage"), QStringLiteral("m"));
            // The id goes back, not the label "esc (not found)" that the combo displays.
            QCOMPARE(lastProps(edits).value("profile").toString(), QStringLiteral("esc"));
        }
    }

    // Kestor reads "policy", then "policyId", then "profile": the form shows that one, and a
    // choice made here replaces the other keys so that it is the one Kestor uses.
    void profileFromTheKeyKestorReads()
    {
        form->setProfiles({{"a", "Alpha"}, {"b", "Beta"}}, true);
        QSignalSpy edits(form.get(), &PipelineNodePropertyWidget::nodePropsChanged);
        form->setNode(formNode(PipelineNodeType::Notification, {{"policy", "a"}, {"profile", "b"}, {"note", "kept"}}));
        auto *combo = part<QComboBox>(*form, "pipelineProfileChoice");
        // "policy" holds a and "profile" holds b; a is read first, hence Alpha.
        QCOMPARE(combo->currentText(), QStringLiteral("Alpha"));
        QCOMPARE(edits.count(), 0);
        combo->setCurrentIndex(combo->findData(QStringLiteral("b")));
        // "policy" has to go, or it would still be read before the new "profile". The empty
        // message appears because the edit writes the page's other field too, and "note" passes
        // through.
        QCOMPARE(lastProps(edits), (QJsonObject{{"profile", "b"}, {"message", ""}, {"note", "kept"}}));
        form->setProfiles({}, false);
        // An empty "policy" does not count as a choice, so reading moves on to "policyId".
        form->setNode(formNode(PipelineNodeType::Notification, {{"policy", ""}, {"policyId", "x"}}));
        QCOMPARE(part<QLineEdit>(*form, "pipelineProfileText")->text(), QStringLiteral("x"));
    }

    void problemsShowOnlyForTheShownNode()
    {
        form->setNode(formNode(PipelineNodeType::Log, {}));
        auto *problems = part<QLabel>(*form, "pipelineNodeProblems");
        form->showProblems(QStringLiteral("node-1"), {QStringLiteral("a"), QStringLiteral("b")});
        QVERIFY(problems->isVisible());
        QCOMPARE(problems->text(), QStringLiteral("a\nb"));
        // Problems for another node hide the label instead of leaving the earlier two lines, which
        // would no longer apply.
        form->showProblems(QStringLiteral("other"), {QStringLiteral("a")});
        QVERIFY(problems->isHidden());
        form->showProblems(QStringLiteral("node-1"), {});
        QVERIFY(problems->isHidden());
    }

    // The stored target may be an id or a name. "p2" matches an id; "Main" matches no id, so it is
    // found by name and the combo then holds the id p1.
    void jumpTargetByIdThenByNameThenNone()
    {
        form->setPipelines({{"p1", "Main"}, {"p2", "Plant/Area"}});
        auto *jump = part<QComboBox>(*form, "pipelineJumpTarget");
        form->setNode(formNode(PipelineNodeType::Jump, {{"pipeline", "p2"}}));
        QCOMPARE(jump->currentText(), QStringLiteral("Plant/Area"));
        form->setNode(formNode(PipelineNodeType::Jump, {{"pipeline", "Main"}}));
        QCOMPARE(jump->currentData().toString(), QStringLiteral("p1"));
        form->setNode(formNode(PipelineNodeType::Jump, {{"pipeline", "gone"}}));
        // An unknown target leaves nothing selected, so neither the previous node's p1 nor the
        // first entry passes for the stored one.
        QCOMPARE(jump->currentIndex(), -1);
    }
};

TESSAN_TEST(TestPipelineNodeProperties)

} // namespace pipelinenodeproperties
#include "TestPipelineNodeProperties.moc"
