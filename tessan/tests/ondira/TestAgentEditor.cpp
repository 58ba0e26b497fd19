// The agent form against requests answered by hand: what the gateway lists for it to offer
// (tools, providers, rosters) and the problems it names are laid out only so far.
#include "HeldAgentApi.h"
#include "ScriptedPrompts.h"
#include "ShownAsText.h"
#include "ShownBoxes.h"
#include "ShownCut.h"
#include "TessanTestRegistry.h"

#include "ondira/AgentEditorDialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace agenteditor {

using namespace ostrel::tessan::ondira;

namespace {

using ondiratest::HeldApi;

QListWidgetItem *itemFor(QListWidget *list, const QString &toolName)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(Qt::UserRole).toString() == toolName)
            return list->item(i);
    return nullptr;
}

agents::AgentDef newAgent()
{
    return agents::AgentDef::fromJson({{"name", "watch"}, {"instructions", "Look."}, {"outputs", QJsonArray{"report"}}});
}

// A stored agent's save first reads it: answered with the copy the form opened, it goes on.
void answerLook(HeldApi &api)
{
    QCOMPARE(api.asked.last(), QStringLiteral("GET /api/ai/agents/watch"));
    api.answer({{"name", "watch"}, {"instructions", "Look."}, {"outputs", QJsonArray{"report"}}});
}

// The lists a form asks for as it opens, answered empty.
void answerCatalogs(HeldApi &api)
{
    api.answer({{"tools", QJsonArray{}}});
    api.answer({{"providers", QJsonArray{}}});
    api.answer({{"notification", QJsonObject{}}});
}

} // namespace

class TestAgentEditor : public QObject
{
    Q_OBJECT

private slots:
    // The provider an agent names, listed past those offered, is shown by its name, not as missing.
    void aProviderPastThoseOfferedIsNotMissing()
    {
        constexpr qsizetype max = AgentEditorDialog::kMaxChoices;
        HeldApi api;
        const QString far = QStringLiteral("p-%1").arg(2 * max);
        AgentEditorDialog form(&api, agents::AgentDef::fromJson({{"name", "watch"}, {"provider", far}}), false);
        QJsonArray providers;
        for (qsizetype i = 0; i < 3 * max; ++i)
            providers.append(QJsonObject{{"id", QStringLiteral("p-%1").arg(i)}, {"name", QStringLiteral("Model %1").arg(i)}});
        api.answer({{"tools", QJsonArray{}}});
        api.answer({{"providers", providers}});
        auto *provider = form.findChild<QComboBox *>(QStringLiteral("agentEd_provider"));
        QCOMPARE(provider->currentData().toString(), far);
        QCOMPARE(provider->currentText(), QStringLiteral("Model %1").arg(2 * max));
    }

    // Past those the box offers, a provider is picked by typing its name or id, completed from the
    // whole list; a typed one the gateway does not list is refused before anything is sent.
    void aProviderPastThoseOfferedIsTyped_data()
    {
        constexpr qsizetype max = AgentEditorDialog::kMaxChoices;
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved"); // empty: refused
        QTest::newRow("offered") << QStringLiteral("Model 3") << QStringLiteral("p-3");
        QTest::newRow("default") << QStringLiteral("Default provider") << QString();
        QTest::newRow("name past them") << QStringLiteral(" Model %1 ").arg(3 * max - 1) << QStringLiteral("p-%1").arg(3 * max - 1);
        QTest::newRow("id past them") << QStringLiteral("p-%1").arg(2 * max) << QStringLiteral("p-%1").arg(2 * max);
        QTest::newRow("switched off") << QStringLiteral("Model %1 (off)").arg(2 * max + 1) << QStringLiteral("p-%1").arg(2 * max + 1);
        QTest::newRow("not listed") << QStringLiteral("Model %1").arg(3 * max) << QString();
    }

    void aProviderPastThoseOfferedIsTyped()
    {
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        constexpr qsizetype max = AgentEditorDialog::kMaxChoices;
        HeldApi api;
        AgentEditorDialog form(
            &api,
            agents::AgentDef::fromJson({{"name", "watch"}, {"instructions", "Look."}, {"outputs", QJsonArray{"report"}}}),
            false);
        QJsonArray providers;
        for (qsizetype i = 0; i < 3 * max; ++i)
            providers.append(QJsonObject{{"id", QStringLiteral("p-%1").arg(i)},
                                         {"name", QStringLiteral("Model %1").arg(i)},
                                         {"enabled", i != 2 * max + 1}});
        api.answer({{"tools", QJsonArray{}}});
        api.answer({{"providers", providers}});
        api.answer({{"notification", QJsonObject{}}});
        auto *provider = form.findChild<QComboBox *>(QStringLiteral("agentEd_provider"));
        QCOMPARE(provider->count(), 1 + max);
        QVERIFY(provider->isEditable());
        QVERIFY(provider->completer());
        QCOMPARE(provider->completer()->model()->rowCount(), 1 + 3 * max);
        provider->setEditText(typed);
        const int sent = int(api.asked.size());
        bool done = false;
        bool ok = false;
        form.save([&](bool stored) {
            done = true;
            ok = stored;
        });
        if (saved.isEmpty() && typed != QLatin1String("Default provider")) {
            QVERIFY(done && !ok);
            QCOMPARE(api.asked.size(), sent);
            QVERIFY(form.findChild<QLabel *>(QStringLiteral("agentEd_errors"))->text().contains(QStringLiteral("No provider of this gateway is named")));
            return;
        }
        QCOMPARE(api.asked.size(), sent + 1);
        answerLook(api);
        QCOMPARE(api.asked.size(), sent + 2);
        QCOMPARE(api.asked.last(), QStringLiteral("PUT /api/ai/agents/watch"));
        QCOMPARE(api.bodies.last().value(QStringLiteral("provider")).toString(), saved);
    }

    // A condition value the box cannot show as stored (too fine, too large) is saved as stored
    // when another field is edited; one typed in the box is saved as typed.
    void aConditionValueIsSavedAsStored_data()
    {
        QTest::addColumn<double>("storedValue");
        QTest::addColumn<std::optional<double>>("typed");
        QTest::addColumn<double>("sent");
        // Typed in a second save, after the first one was stored.
        QTest::addColumn<std::optional<double>>("typedThen");
        QTest::addColumn<double>("sentThen");
        const std::optional<double> none;
        QTest::newRow("finer than the box") << 1e-7 << none << 1e-7 << none << 0.0;
        QTest::newRow("many decimals") << 1.23456789 << none << 1.23456789 << none << 0.0;
        QTest::newRow("past the box") << 5e13 << none << 5e13 << none << 0.0;
        QTest::newRow("typed") << 1e-7 << std::optional<double>(2.5) << 2.5 << none << 0.0;
        // Once 2.5 is stored, the box's 0 typed back is a value of its own, not the one opened on.
        QTest::newRow("typed back after a save") << 1e-7 << std::optional<double>(2.5) << 2.5
                                                 << std::optional<double>(0) << 0.0;
    }

    void aConditionValueIsSavedAsStored()
    {
        QFETCH(double, storedValue);
        QFETCH(std::optional<double>, typed);
        QFETCH(double, sent);
        HeldApi api;
        const QJsonObject stored{{"name", "watch"},
                                 {"instructions", "Look."},
                                 {"outputs", QJsonArray{"report"}},
                                 {"trigger", QJsonObject{{"kind", "tagCondition"},
                                                         {"tag", "[default]Line/Flow"},
                                                         {"op", "gt"},
                                                         {"value", storedValue},
                                                         {"holdOffSec", 60}}}};
        AgentEditorDialog form(&api, agents::AgentDef::fromJson(stored), false);
        answerCatalogs(api);
        form.findChild<QPlainTextEdit *>(QStringLiteral("agentEd_instructions"))->setPlainText(QStringLiteral("Look again."));
        if (typed)
            form.findChild<QDoubleSpinBox *>(QStringLiteral("agentEd_value"))->setValue(*typed);
        form.save({});
        QCOMPARE(api.asked.last(), QStringLiteral("GET /api/ai/agents/watch"));
        api.answer(stored);
        QCOMPARE(api.asked.last(), QStringLiteral("PUT /api/ai/agents/watch"));
        const QJsonObject trigger = api.bodies.last().value(QStringLiteral("trigger")).toObject();
        QCOMPARE(trigger.value(QStringLiteral("value")).toDouble(), sent);
        QCOMPARE(api.bodies.last().value(QStringLiteral("instructions")).toString(), QStringLiteral("Look again."));
        QFETCH(std::optional<double>, typedThen);
        if (!typedThen)
            return;
        QFETCH(double, sentThen);
        const QJsonObject first = api.bodies.last();
        api.answer(first);
        form.findChild<QDoubleSpinBox *>(QStringLiteral("agentEd_value"))->setValue(*typedThen);
        form.save({});
        QCOMPARE(api.asked.last(), QStringLiteral("GET /api/ai/agents/watch"));
        api.answer(first);
        QCOMPARE(api.asked.last(), QStringLiteral("PUT /api/ai/agents/watch"));
        QCOMPARE(api.bodies.last().value(QStringLiteral("trigger")).toObject().value(QStringLiteral("value")).toDouble(),
                 sentThen);
    }

    // A 403 to a save locks the form only when it is the session's right that is missing. One that
    // lists what the definition holds wrong (a tool beyond the author's rights) is put right on
    // the form: made read-only, its edits could never be saved, and closing dropped them unasked.
    // A refused token (401) locks it whatever the answer lists.
    void aSaveRefusedForWhatItHoldsStaysEditable_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("refusal");
        QTest::addColumn<bool>("editable");
        QTest::addColumn<QString>("shown");
        const QJsonArray problems{"agent.tools: 'propose_tag_write' needs the TagWrite capability, which the role 'Ops' "
                                  "does not hold"};
        QTest::newRow("a tool beyond the author's rights")
            << 403
            << QJsonObject{{"error", "FORBIDDEN"},
                           {"message", "An agent cannot be given a tool beyond the capabilities of the person who saves it."},
                           {"problems", problems}}
            << true << QStringLiteral("agent.tools: 'propose_tag_write' needs the TagWrite capability");
        QTest::newRow("the session's right")
            << 403 << QJsonObject{{"error", "FORBIDDEN"}, {"message", "Insufficient capability"}} << false
            << QStringLiteral("Insufficient capability");
        QTest::newRow("a refused token listing problems")
            << 401 << QJsonObject{{"error", "UNAUTHORIZED"}, {"message", "Token expired"}, {"problems", problems}} << false
            << QStringLiteral("agent.tools: 'propose_tag_write' needs the TagWrite capability");
    }

    void aSaveRefusedForWhatItHoldsStaysEditable()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, refusal);
        QFETCH(bool, editable);
        QFETCH(QString, shown);
        HeldApi api;
        AgentEditorDialog form(
            &api,
            agents::AgentDef::fromJson({{"name", "watch"}, {"instructions", "Look."}, {"outputs", QJsonArray{"report"}}}),
            false);
        api.answer({{"tools", QJsonArray{}}});
        api.answer({{"providers", QJsonArray{}}});
        api.answer({{"notification", QJsonObject{}}});
        std::optional<bool> stored;
        form.save([&](bool ok) { stored = ok; });
        answerLook(api);
        QCOMPARE(api.asked.last(), QStringLiteral("PUT /api/ai/agents/watch"));
        HeldApi::AgentReply reply;
        reply.status = status;
        reply.json = refusal;
        reply.message = refusal.value(QStringLiteral("message")).toString();
        api.waiting.takeFirst()(reply);
        QCOMPARE(stored, std::optional<bool>(false));
        QVERIFY2(form.findChild<QLabel *>(QStringLiteral("agentEd_errors"))->text().contains(shown),
                 qPrintable(form.findChild<QLabel *>(QStringLiteral("agentEd_errors"))->text()));
        auto *save = form.findChild<QPushButton *>(QStringLiteral("agentEd_save"));
        QCOMPARE(save->isVisibleTo(&form), editable);
        QCOMPARE(save->isEnabled(), editable);
        QCOMPARE(form.findChild<QPlainTextEdit *>(QStringLiteral("agentEd_instructions"))->isEnabled(), editable);
        QCOMPARE(form.findChild<QLabel *>(QStringLiteral("agentEd_banner"))->isVisibleTo(&form), !editable);
    }

    // A new agent's name check refused for the session (401, 403) sends no save with that session:
    // the form locks and shows the gateway's reason.
    void aNameCheckRefusedForTheSessionSendsNoSave_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("a refused token") << 401 << QStringLiteral("Token expired");
        QTest::newRow("a missing right") << 403 << QStringLiteral("Insufficient capability");
    }

    void aNameCheckRefusedForTheSessionSendsNoSave()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        HeldApi api;
        AgentEditorDialog form(&api, newAgent(), true);
        answerCatalogs(api);
        std::optional<bool> stored;
        form.save([&](bool ok) { stored = ok; });
        QCOMPARE(api.asked.last(), QStringLiteral("GET /api/ai/agents/watch"));
        api.fail(status, message);
        QCOMPARE(stored, std::optional<bool>(false));
        QVERIFY2(!api.asked.contains(QStringLiteral("PUT /api/ai/agents/watch")), qPrintable(api.asked.join(u',')));
        QCOMPARE(form.findChild<QLabel *>(QStringLiteral("agentEd_errors"))->text(), message);
        QVERIFY(!form.findChild<QPushButton *>(QStringLiteral("agentEd_save"))->isEnabled());
        QVERIFY(form.findChild<QLabel *>(QStringLiteral("agentEd_banner"))->isVisibleTo(&form));
    }

    // A form locked by an ended sign-in (401) holds edits a sign-in anew saves: closing it asks
    // first, as an open form does. One locked for a missing right (403) can never save them.
    void editsLockedByAnEndedSignInAreAskedAbout_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("asked");
        QTest::newRow("a refused token") << 401 << QStringList{"Discard changes?"};
        QTest::newRow("a missing right") << 403 << QStringList{};
    }

    void editsLockedByAnEndedSignInAreAskedAbout()
    {
        QFETCH(int, status);
        QFETCH(QStringList, asked);
        HeldApi api;
        AgentEditorDialog form(&api, newAgent(), true);
        answerCatalogs(api);
        form.show();
        form.findChild<QPlainTextEdit *>(QStringLiteral("agentEd_instructions"))->setPlainText(QStringLiteral("Look twice."));
        form.save({});
        QCOMPARE(api.asked.last(), QStringLiteral("GET /api/ai/agents/watch"));
        api.fail(status, QStringLiteral("Refused"));
        QVERIFY(form.findChild<QLabel *>(QStringLiteral("agentEd_banner"))->isVisibleTo(&form));
        tessantest::ScriptedPrompts prompts;
        form.reject();
        QCOMPARE(prompts.messageTitles(), asked);
        QCOMPARE(form.isVisible(), !asked.isEmpty());
    }

    // Every close waiting on one "Discard changes?" goes on with its Discard, those asked while it
    // was up too. Kept editing, none of them runs, neither then nor on a later Discard.
    void closesWaitingOnOneQuestionGoOnTogether_data()
    {
        QTest::addColumn<bool>("keptEditing");
        QTest::newRow("let go") << false;
        QTest::newRow("kept editing, then closed") << true;
    }

    void closesWaitingOnOneQuestionGoOnTogether()
    {
        QFETCH(bool, keptEditing);
        HeldApi api;
        AgentEditorDialog form(&api, newAgent(), true);
        answerCatalogs(api);
        form.show();
        form.findChild<QPlainTextEdit *>(QStringLiteral("agentEd_instructions"))->setPlainText(QStringLiteral("Look twice."));
        // One question at a time: a second box over the first counts as none.
        const auto question = [&form]() -> QMessageBox * {
            qsizetype shown = 0;
            for (QMessageBox *box : form.findChildren<QMessageBox *>(QStringLiteral("discardChangesBox")))
                shown += box->isVisible();
            return shown == 1 ? tessantest::shownBox(&form, QStringLiteral("discardChangesBox")) : nullptr;
        };
        int first = 0;
        int second = 0;
        form.askToDropEditsThen([&first] { ++first; });
        form.askToDropEditsThen([&second] { ++second; });
        QVERIFY(question());
        if (keptEditing) {
            tessantest::pressButton(question(), QStringLiteral("Keep editing"));
            QVERIFY(!question());
            QVERIFY(form.isVisible());
            form.reject();
            QVERIFY(question());
        }
        tessantest::pressButton(question(), QStringLiteral("Discard"));
        QVERIFY(!form.isVisible());
        QCOMPARE(first, keptEditing ? 0 : 1);
        QCOMPARE(second, keptEditing ? 0 : 1);
    }

    // What waits for a save on its way hears what came of it, once, also when the form is gone by then.
    void aSaveOnItsWayTellsItsEnd_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("formClosed");
        QTest::newRow("stored") << 200 << false;
        QTest::newRow("refused") << 400 << false;
        QTest::newRow("stored once the form was closed") << 200 << true;
    }

    void aSaveOnItsWayTellsItsEnd()
    {
        QFETCH(int, status);
        QFETCH(bool, formClosed);
        HeldApi api;
        auto form = std::make_unique<AgentEditorDialog>(&api, newAgent(), true);
        answerCatalogs(api);
        form->show();
        form->findChild<QPlainTextEdit *>(QStringLiteral("agentEd_instructions"))->setPlainText(QStringLiteral("Look twice."));
        QList<bool> heard;
        form->whenSaveEnds([&heard](bool stored) { heard << stored; });
        QVERIFY(!form->savesEdits());
        form->save({});
        QVERIFY(form->savesEdits());
        form->whenSaveEnds([&heard](bool stored) { heard << stored; });
        api.fail(404);
        QCOMPARE(api.asked.last(), QStringLiteral("PUT /api/ai/agents/watch"));
        QVERIFY(heard.isEmpty());
        if (formClosed)
            form.reset();
        if (status == 200)
            api.answer({{"name", "watch"}, {"instructions", "Look twice."}, {"outputs", QJsonArray{"report"}}});
        else
            api.fail(status, QStringLiteral("Refused"));
        QCOMPARE(heard, QList<bool>{status == 200});
        QVERIFY(!form || !form->savesEdits());
    }

    // The read before a save checked nothing unless it was answered: a stored agent gone (404) is
    // written again, but no answer, a busy gateway or a server fault sends nothing, and says so.
    void aSaveWhoseCheckFailedSendsNothing_data()
    {
        QTest::addColumn<bool>("isNew");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sent");
        QTest::newRow("stored, gone") << false << 404 << true;
        QTest::newRow("stored, no answer") << false << 0 << false;
        QTest::newRow("stored, busy") << false << 503 << false;
        QTest::newRow("stored, server fault") << false << 500 << false;
        QTest::newRow("new, name free") << true << 404 << true;
        QTest::newRow("new, busy") << true << 503 << false;
    }

    void aSaveWhoseCheckFailedSendsNothing()
    {
        QFETCH(bool, isNew);
        QFETCH(int, status);
        QFETCH(bool, sent);
        HeldApi api;
        AgentEditorDialog form(&api, newAgent(), isNew);
        answerCatalogs(api);
        form.findChild<QPlainTextEdit *>(QStringLiteral("agentEd_instructions"))->setPlainText(QStringLiteral("Look again."));
        std::optional<bool> stored;
        form.save([&](bool ok) { stored = ok; });
        QCOMPARE(api.asked.last(), QStringLiteral("GET /api/ai/agents/watch"));
        const qsizetype asked = api.asked.size();
        api.fail(status, QStringLiteral("BUSY"));
        if (sent) {
            QCOMPARE(api.asked.size(), asked + 1);
            QCOMPARE(api.asked.last(), QStringLiteral("PUT /api/ai/agents/watch"));
            return;
        }
        QCOMPARE(api.asked.size(), asked);
        QCOMPARE(stored, std::optional<bool>(false));
        const QString errors = form.findChild<QLabel *>(QStringLiteral("agentEd_errors"))->text();
        QVERIFY2(errors.startsWith(QStringLiteral("Could not check the gateway's copy before saving (BUSY). Nothing was saved")),
                 qPrintable(errors));
        QVERIFY(form.findChild<QPushButton *>(QStringLiteral("agentEd_save"))->isEnabled());
        QVERIFY(!form.findChild<QLabel *>(QStringLiteral("agentEd_banner"))->isVisibleTo(&form));
        QCOMPARE(form.findChild<QPlainTextEdit *>(QStringLiteral("agentEd_instructions"))->toPlainText(),
                 QStringLiteral("Look again."));
    }

    // A save that got no answer may have landed: the next save's read finding what it sent goes
    // on, stored or new, while a copy of anyone else's still stops it. Of two such saves in a row
    // either may be the one that landed.
    void aSaveWithoutAnswerMayHaveLanded_data()
    {
        QTest::addColumn<bool>("isNew");
        QTest::addColumn<bool>("landed");
        QTest::addColumn<bool>("twice");
        QTest::newRow("stored, landed") << false << true << false;
        QTest::newRow("stored, changed since") << false << false << false;
        QTest::newRow("new, landed") << true << true << false;
        QTest::newRow("new, taken since") << true << false << false;
        QTest::newRow("stored, the first of two landed") << false << true << true;
    }

    void aSaveWithoutAnswerMayHaveLanded()
    {
        QFETCH(bool, isNew);
        QFETCH(bool, landed);
        QFETCH(bool, twice);
        HeldApi api;
        AgentEditorDialog form(&api, newAgent(), isNew);
        answerCatalogs(api);
        auto *instructions = form.findChild<QPlainTextEdit *>(QStringLiteral("agentEd_instructions"));
        instructions->setPlainText(QStringLiteral("Look again."));
        std::optional<bool> stored;
        form.save([&](bool ok) { stored = ok; });
        if (isNew)
            api.fail(404, QStringLiteral("Not found"));
        else
            answerLook(api);
        QCOMPARE(api.asked.last(), QStringLiteral("PUT /api/ai/agents/watch"));
        const QJsonObject unanswered = api.bodies.last();
        api.fail(0);
        QCOMPARE(stored, std::optional<bool>(false));
        if (twice) {
            instructions->setPlainText(QStringLiteral("Look twice."));
            form.save([&](bool ok) { stored = ok; });
            api.answer(unanswered);
            QCOMPARE(api.asked.last(), QStringLiteral("PUT /api/ai/agents/watch"));
            api.fail(0);
        }

        instructions->setPlainText(QStringLiteral("Look once more."));
        stored.reset();
        form.save([&](bool ok) { stored = ok; });
        QCOMPARE(api.asked.last(), QStringLiteral("GET /api/ai/agents/watch"));
        QJsonObject copy = unanswered;
        // What the gateway adds to a copy it holds does not count.
        copy.insert(QStringLiteral("author"), QStringLiteral("engineer"));
        if (!landed)
            copy.insert(QStringLiteral("instructions"), QStringLiteral("Theirs."));
        const qsizetype asked = api.asked.size();
        api.answer(copy);
        if (!landed) {
            QCOMPARE(api.asked.size(), asked);
            QCOMPARE(stored, std::optional<bool>(false));
            return;
        }
        QCOMPARE(api.asked.last(), QStringLiteral("PUT /api/ai/agents/watch"));
        QCOMPARE(api.bodies.last().value(QStringLiteral("instructions")).toString(), QStringLiteral("Look once more."));
        api.answer(api.bodies.last());
        QCOMPARE(stored, std::optional<bool>(true));
    }

    // Two new agents of one name: while the first one's save is on its way (its PUT held behind a
    // project save), the name check cannot see it, so the second is refused here; once the first
    // one's save has ended, the second asks the gateway again.
    void aSecondNewAgentOfANameWaitsForTheFirst()
    {
        HeldApi api;
        AgentEditorDialog first(&api, newAgent(), true);
        answerCatalogs(api);
        AgentEditorDialog second(&api, newAgent(), true);
        answerCatalogs(api);
        std::optional<bool> firstStored;
        first.save([&](bool ok) { firstStored = ok; });
        api.fail(404, QStringLiteral("Not found"));
        QCOMPARE(api.asked.last(), QStringLiteral("PUT /api/ai/agents/watch"));
        const qsizetype asked = api.asked.size();

        std::optional<bool> secondStored;
        second.save([&](bool ok) { secondStored = ok; });
        QCOMPARE(secondStored, std::optional<bool>(false));
        QCOMPARE(api.asked.size(), asked);
        const QString errors = second.findChild<QLabel *>(QStringLiteral("agentEd_errors"))->text();
        QVERIFY2(errors.startsWith(QStringLiteral("An agent named \"watch\" already exists. Nothing was saved.")),
                 qPrintable(errors));
        QVERIFY(second.findChild<QPushButton *>(QStringLiteral("agentEd_save"))->isEnabled());

        api.fail(500, QStringLiteral("Disk full"));
        QCOMPARE(firstStored, std::optional<bool>(false));
        secondStored.reset();
        second.save([&](bool ok) { secondStored = ok; });
        QCOMPARE(api.asked.last(), QStringLiteral("GET /api/ai/agents/watch"));
        api.fail(404, QStringLiteral("Not found"));
        QCOMPARE(api.asked.last(), QStringLiteral("PUT /api/ai/agents/watch"));
        api.answer({{"name", "watch"}, {"instructions", "Look."}, {"outputs", QJsonArray{"report"}}});
        QCOMPARE(secondStored, std::optional<bool>(true));
    }

    // A gateway that lists tools, providers and rosters without end has the form offer the first
    // so many, no name longer than any it uses, and each text cut as a line or a box shows it;
    // the tools list says how many it leaves out, and a ticked tool left out stays ticked.
    void theGatewaysListsAreOfferedOnlySoFar()
    {
        constexpr qsizetype max = AgentEditorDialog::kMaxChoices;
        HeldApi api;
        const agents::AgentDef def = agents::AgentDef::fromJson(
            {{"name", "watch"}, {"tools", QJsonArray{QStringLiteral("d_%1").arg(2 * max), "act_one", "gone"}}});
        AgentEditorDialog form(&api, def, false);
        QCOMPARE(api.asked, (QStringList{"GET /api/ai/tools", "GET /api/ai/providers", "GET /api/config/notifications"}));

        const QString endless = QString(100000, u'w') + QStringLiteral("\nmore").repeated(5000);
        QJsonArray catalog{QJsonObject{{"name", QString(AgentEditorDialog::kMaxChoiceNameChars + 1, u'n')}},
                           QJsonObject{{"name", "wordy"}, {"title", endless}, {"description", endless}},
                           QJsonObject{{"name", "act_one"}, {"class", "act"}}};
        QJsonArray providers{QJsonObject{{"id", "talky"}, {"name", endless}, {"model", endless}, {"isDefault", true}}};
        QJsonArray rosters{QJsonObject{{"id", QString(AgentEditorDialog::kMaxChoiceNameChars + 1, u'r')}}};
        for (qsizetype i = 0; i < 3 * max; ++i) {
            catalog.append(QJsonObject{{"name", QStringLiteral("d_%1").arg(i)}, {"class", "read"}});
            providers.append(QJsonObject{{"id", QStringLiteral("p-%1").arg(i)}});
            rosters.append(QJsonObject{{"id", QStringLiteral("r-%1").arg(i)}});
        }
        api.answer({{"tools", catalog}});
        api.answer({{"providers", providers}});
        api.answer({{"notification", QJsonObject{{"rosters", rosters}}}});

        auto *tools = form.findChild<QListWidget *>(QStringLiteral("agentEd_tools"));
        // The offered tools, the note, then the definition's own that were not offered.
        QCOMPARE(tools->count(), max + 1 + 3);
        QCOMPARE(tools->item(max - 1)->data(Qt::UserRole).toString(), QStringLiteral("d_%1").arg(max - 2));
        QListWidgetItem *note = tools->item(max);
        QCOMPARE(note->text(), QStringLiteral("…and %1 more not shown").arg(2 * max + 2));
        QCOMPARE(note->flags(), Qt::NoItemFlags);
        QListWidgetItem *far = itemFor(tools, QStringLiteral("d_%1").arg(2 * max));
        QCOMPARE(far->text(), QStringLiteral("d_%1").arg(2 * max));
        QCOMPARE(far->checkState(), Qt::Checked);
        QCOMPARE(itemFor(tools, "act_one")->text(), QStringLiteral("act_one (not in this gateway's catalog)"));
        QCOMPARE(itemFor(tools, "gone")->text(), QStringLiteral("gone (not in this gateway's catalog)"));
        QListWidgetItem *wordy = itemFor(tools, "wordy");
        QVERIFY(wordy->text().endsWith(QStringLiteral(" (wordy)")));
        VERIFY_SHOWN_CUT(wordy->text(), 1, 300);
        QVERIFY(wordy->toolTip().contains(QStringLiteral("\nmore\nmore")));
        VERIFY_SHOWN_CUT(wordy->toolTip(), 21, 501);

        // The tools past the rows are found by name over the whole catalogue and can be ticked;
        // what is ticked stays ticked, with a row, whatever the filter finds.
        auto *filter = form.findChild<QLineEdit *>(QStringLiteral("agentEd_toolFilter"));
        QVERIFY(filter && !filter->isHidden());
        const QString last = QStringLiteral("d_%1").arg(3 * max - 1);
        filter->setText(QStringLiteral(" D_%1 ").arg(3 * max - 1));
        QListWidgetItem *found = itemFor(tools, last);
        QVERIFY(found);
        QCOMPARE(found->text(), last);
        QCOMPARE(found->checkState(), Qt::Unchecked);
        found->setCheckState(Qt::Checked);
        QVERIFY(itemFor(tools, QStringLiteral("d_%1").arg(2 * max)));
        filter->setText(QStringLiteral("d_1"));
        QCOMPARE(tools->item(max)->text(), QStringLiteral("…and %1 more not shown").arg(1 + 10 + 100 + 500 - max));
        filter->clear();
        QCOMPARE(tools->item(max - 1)->data(Qt::UserRole).toString(), QStringLiteral("d_%1").arg(max - 2));
        for (const QString &ticked : {last, QStringLiteral("d_%1").arg(2 * max)})
            QCOMPARE(itemFor(tools, ticked)->checkState(), Qt::Checked);
        QCOMPARE(itemFor(tools, "d_0")->checkState(), Qt::Unchecked);

        auto *provider = form.findChild<QComboBox *>(QStringLiteral("agentEd_provider"));
        QCOMPARE(provider->count(), 1 + max);
        QCOMPARE(provider->itemData(max).toString(), QStringLiteral("p-%1").arg(max - 2));
        VERIFY_SHOWN_CUT(provider->itemText(1), 1, 300);
        VERIFY_SHOWN_CUT(form.findChild<QLineEdit *>(QStringLiteral("agentEd_model"))->placeholderText(), 1, 300);

        auto *roster = form.findChild<QComboBox *>(QStringLiteral("agentEd_roster"));
        QCOMPARE(roster->count(), 1 + max);
        QCOMPARE(roster->itemText(1), QStringLiteral("r-0"));
        QCOMPARE(roster->itemText(max), QStringLiteral("r-%1").arg(max - 1));
    }

    // The definition's own tools past the catalogue get rows only so far, each name cut as a row
    // shows it: a list of thousands held the form for seconds, longer with every row. Those
    // without a row stay ticked and are saved whole, in order, with what is unticked left out.
    void aDefinitionsOwnToolsAreListedOnlySoFar()
    {
        constexpr qsizetype max = AgentEditorDialog::kMaxChoices;
        const QString longName = QString(100000, u'n');
        QJsonArray own{longName};
        for (qsizetype i = 0; i < 2 * max; ++i)
            own.append(QStringLiteral("own_%1").arg(i));
        const QJsonObject stored{{"name", "watch"}, {"instructions", "Look."}, {"outputs", QJsonArray{"report"}}, {"tools", own}};
        HeldApi api;
        AgentEditorDialog form(&api, agents::AgentDef::fromJson(stored), false);
        answerCatalogs(api);
        auto *tools = form.findChild<QListWidget *>(QStringLiteral("agentEd_tools"));
        QCOMPARE(tools->count(), max + 1);
        QCOMPARE(tools->item(max)->text(), QStringLiteral("…and %1 more not shown").arg(max + 1));
        QCOMPARE(tools->item(0)->data(Qt::UserRole).toString(), longName);
        VERIFY_SHOWN_CUT(tools->item(0)->text(), 1, 300);
        itemFor(tools, QStringLiteral("own_0"))->setCheckState(Qt::Unchecked);
        form.save({});
        QCOMPARE(api.asked.last(), QStringLiteral("GET /api/ai/agents/watch"));
        api.answer(stored);
        QCOMPARE(api.asked.last(), QStringLiteral("PUT /api/ai/agents/watch"));
        QJsonArray kept = own;
        kept.removeAt(1);
        QCOMPARE(api.bodies.last().value(QStringLiteral("tools")).toArray(), kept);
    }

    // The problem the gateway found in a stored definition goes into the form's error line cut
    // as a box shows the gateway's words.
    // A tool's description is the gateway's, or the words of whoever wrote the tool: its tip shows them as written.
    void aToolsDescriptionIsTippedAsWritten()
    {
        HeldApi api;
        AgentEditorDialog form(&api, agents::AgentDef::fromJson({{"name", "watch"}}), false);
        const QString description = QStringLiteral("<img src=\"/no/such.png\"> <b>Reads</b> the tank levels");
        api.answer({{"tools", QJsonArray{QJsonObject{{"name", "levels"}, {"class", "read"}, {"description", description}}}}});
        auto *tools = form.findChild<QListWidget *>(QStringLiteral("agentEd_tools"));
        QTRY_VERIFY_WITH_TIMEOUT(itemFor(tools, "levels"), 20000);
        QCOMPARE(ostrel::tessan::test::shownText(itemFor(tools, "levels")->toolTip()), description);
    }

    void aStoredProblemIsShownCut()
    {
        HeldApi api;
        const QString problem = QString(100000, u'p') + QStringLiteral("\nwhy").repeated(5000);
        const agents::AgentDef def =
            agents::AgentDef::fromJson({{"name", "watch"}, {"valid", false}, {"problem", problem}});
        AgentEditorDialog form(&api, def, false);
        const QString shown = form.findChild<QLabel *>(QStringLiteral("agentEd_errors"))->text();
        QVERIFY2(shown.contains(QStringLiteral("ppp")) && shown.contains(QStringLiteral("\nwhy\nwhy")),
                 qPrintable(shown.left(200)));
        VERIFY_SHOWN_CUT(shown, 21, 501);
    }

    // "Run now" opens the run the gateway names; an answer that names none opens no window on
    // "run #0" but says so on the form.
    void runNowOpensTheRunTheGatewayNames_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("opened");
        QTest::newRow("named") << QJsonObject{{"runId", 7}} << true;
        QTest::newRow("missing") << QJsonObject{} << false;
        QTest::newRow("text") << QJsonObject{{"runId", "7"}} << false;
        QTest::newRow("zero") << QJsonObject{{"runId", 0}} << false;
    }

    void runNowOpensTheRunTheGatewayNames()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(bool, opened);
        QWidget window;
        HeldApi api;
        auto *form = new AgentEditorDialog(
            &api,
            agents::AgentDef::fromJson({{"name", "watch"}, {"instructions", "Look."}, {"outputs", QJsonArray{"report"}}}),
            false, &window);
        api.answer({{"tools", QJsonArray{}}});
        api.answer({{"providers", QJsonArray{}}});
        api.answer({{"notification", QJsonObject{}}});
        form->runNow();
        answerLook(api);
        QTRY_VERIFY_WITH_TIMEOUT(api.asked.contains(QStringLiteral("PUT /api/ai/agents/watch")), 30000);
        api.answer({{"name", "watch"}, {"instructions", "Look."}, {"outputs", QJsonArray{"report"}}});
        QTRY_COMPARE_WITH_TIMEOUT(api.asked.last(), QStringLiteral("POST /api/ai/agents/watch/run"), 30000);
        api.answer(answer);
        auto *errors = form->findChild<QLabel *>(QStringLiteral("agentEd_errors"));
        if (opened) {
            QDialog *run = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((run = window.findChild<QDialog *>(QStringLiteral("agentRunDialog"))), 30000);
            QCOMPARE(run->windowTitle(), QStringLiteral("Agent run #7"));
            QVERIFY(!errors->isVisibleTo(form));
            return;
        }
        QCOMPARE(errors->text(), QStringLiteral("The gateway answered, but named no run it started: there is no run to follow."));
        QVERIFY(errors->isVisibleTo(form));
        QVERIFY(!window.findChild<QDialog *>(QStringLiteral("agentRunDialog")));
    }

    // Closing the form while "Run now" saves calls the run off: the save still reaches the owner's
    // list, but no run is asked for and no run window opens.
    void runNowIsCalledOffWhenTheFormCloses()
    {
        QWidget window;
        HeldApi api;
        auto *form = new AgentEditorDialog(
            &api,
            agents::AgentDef::fromJson({{"name", "watch"}, {"instructions", "Look."}, {"outputs", QJsonArray{"report"}}}),
            false, &window);
        QStringList listed;
        form->onSaved = [&](const agents::AgentDef &def) { listed << def.name; };
        api.answer({{"tools", QJsonArray{}}});
        api.answer({{"providers", QJsonArray{}}});
        api.answer({{"notification", QJsonObject{}}});
        form->runNow();
        answerLook(api);
        QTRY_VERIFY_WITH_TIMEOUT(api.asked.contains(QStringLiteral("PUT /api/ai/agents/watch")), 30000);
        delete form;
        api.answer({{"name", "watch"}, {"instructions", "Look."}, {"outputs", QJsonArray{"report"}}});
        QCOMPARE(listed, QStringList{QStringLiteral("watch")});
        QVERIFY2(!api.asked.contains(QStringLiteral("POST /api/ai/agents/watch/run")), qPrintable(api.asked.join(u'|')));
        QVERIFY(api.waiting.isEmpty());
        QVERIFY(!window.findChild<QDialog *>(QStringLiteral("agentRunDialog")));
    }
};

TESSAN_TEST(TestAgentEditor)

} // namespace agenteditor
#include "TestAgentEditor.moc"
