// The MCP tool form against requests answered by hand: a test run's result from the gateway is
// shown as the form shows the gateway's words, and Delete asks without a loop of its own.
#include "HeldAgentApi.h"
#include "ShownBoxes.h"
#include "ShownCut.h"
#include "TessanTestRegistry.h"

#include "editor/CodeEditorPanel.h"
#include "ondira/UserToolEditorDialog.h"
#include "scripting/CodeCompleter.h"
#include "scripting/CompletionSources.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QJsonObject>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>

namespace usertooleditor {

using namespace ostrel::tessan::ondira;

namespace {

using ondiratest::HeldApi;

usertools::UserToolDef storedTool()
{
    return usertools::UserToolDef::fromJson({{"name", "tank_summary"}, {"class", "read"}, {"description", "Tank level."},
                                             {"source", "def handle(args, ostrel):\n    return {}\n"}});
}

// What the popup offers after `word` in a field with this completer.
QStringList offered(const ostrel::tessan::CodeCompleter *completer, const QString &word)
{
    using namespace ostrel::tessan::completion;
    QStringList names;
    for (const Candidate &candidate : buildCandidates(word, Context::Code, completer->apiEntries(),
                                                      completer->projectScriptNames(), {}))
        names << candidate.name;
    return names;
}

ostrel::tessan::CodeCompleter *completerOf(QWidget *field)
{
    return field ? field->findChild<ostrel::tessan::CodeCompleter *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

} // namespace

class TestUserToolEditor : public QObject
{
    Q_OBJECT

private slots:
    // The handler's ostrel is the gateway's facade, not the scripting module: the handler field
    // (and its full-size window) completes the facade's methods of the tool's class, and no
    // module function such as read_tag, which fails in the handler.
    void handlerCompletesTheFacadeOfItsClass()
    {
        using namespace ostrel::tessan;
        completion::Sources &sources = completion::Sources::instance();
        const QList<completion::ApiEntry> kept = sources.apiEntries();
        const QStringList keptScripts = sources.projectScriptNames();
        sources.setApiEntries({{QStringLiteral("ostrel.read_tag"), QStringLiteral("function"),
                                QStringLiteral("read_tag(path: str) -> object"), QString()},
                               {QStringLiteral("ostrel.write_tag"), QStringLiteral("function"),
                                QStringLiteral("write_tag(path: str, value: object) -> bool"), QString()}});
        sources.setProjectScriptNames({QStringLiteral("helpers")});
        const auto restore = qScopeGuard([&] {
            sources.setApiEntries(kept);
            sources.setProjectScriptNames(keptScripts);
        });

        HeldApi api;
        UserToolEditorDialog form(&api, storedTool(), false);
        form.show();
        CodeCompleter *completer = completerOf(form.findChild<QPlainTextEdit *>(QStringLiteral("userToolEd_source")));
        QVERIFY(completer);
        QCOMPARE(offered(completer, QStringLiteral("ostrel.read_t")), QStringList{QStringLiteral("read_tags")});
        QCOMPARE(offered(completer, QStringLiteral("ostrel.write")), QStringList());
        QCOMPARE(offered(completer, QStringLiteral("ostrel.propose")), QStringList());
        QCOMPARE(offered(completer, QStringLiteral("ostrel.custom.")), QStringList());
        QCOMPARE(offered(completer, QStringLiteral("ostrel.")).size(), 7);

        auto *toolClass = form.findChild<QComboBox *>(QStringLiteral("userToolEd_class"));
        toolClass->setCurrentIndex(toolClass->findData(QStringLiteral("propose")));
        const QStringList propose{QStringLiteral("propose_resource_change"), QStringLiteral("propose_tag_write")};
        QCOMPARE(offered(completer, QStringLiteral("ostrel.propose")), propose);

        QToolButton *expand = nullptr;
        for (auto *button : form.findChildren<QToolButton *>(QStringLiteral("codeFieldExpand")))
            if (button->parentWidget()->isAncestorOf(completer->completer()->widget()))
                expand = button;
        QVERIFY(expand);
        expand->click();
        auto *window = form.findChild<editor::CodeEditorDialog *>();
        QVERIFY(window);
        CodeCompleter *windowCompleter = completerOf(window->editor());
        QVERIFY(windowCompleter);
        QCOMPARE(offered(windowCompleter, QStringLiteral("ostrel.propose")), propose);
        QCOMPARE(offered(windowCompleter, QStringLiteral("ostrel.read_t")), QStringList{QStringLiteral("read_tags")});
        window->reject();
    }

    // A run's text (up to the reply's 64 MB) goes into the result box cut as a status line
    // shows the gateway's words, its start kept under the outcome line.
    void aTestRunsTextIsShownCut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("one endless line") << QString(2000000, u't');
        QTest::newRow("many lines") << QStringLiteral("row\n").repeated(200000);
    }
    void aTestRunsTextIsShownCut()
    {
        QFETCH(QString, text);
        HeldApi api;
        UserToolEditorDialog form(&api, storedTool(), false);
        form.setReadOnly(true, QStringLiteral("Looking only."));
        form.show();
        form.test();
        QCOMPARE(api.asked, QStringList{QStringLiteral("POST /api/ai/tools/tank_summary/test")});
        api.answer({{"ok", true}, {"durationMs", 12}, {"bytes", 9}, {"text", text}});
        const QString shown = form.findChild<QPlainTextEdit *>(QStringLiteral("userToolEd_result"))->toPlainText();
        QVERIFY2(shown.startsWith(QStringLiteral("OK (12 ms, 9 bytes)\n") + text.left(3)), qPrintable(shown.left(80)));
        VERIFY_SHOWN_CUT(shown, 22, 501);
    }

    // Save on a stored tool reads the gateway's copy first; one changed there since stops the
    // save with a word why, the typing kept, whatever the answer's callers asked to hear.
    void aSaveOverAChangedToolSaysWhy()
    {
        HeldApi api;
        UserToolEditorDialog form(&api, storedTool(), false);
        form.show();
        auto *description = form.findChild<QLineEdit *>(QStringLiteral("userToolEd_description"));
        QVERIFY(description);
        description->setText(QStringLiteral("Tank level, litres."));
        form.findChild<QPushButton *>(QStringLiteral("userToolEd_save"))->click();
        QCOMPARE(api.asked.last(), QStringLiteral("GET /api/ai/tools/user/tank_summary"));
        const qsizetype asked = api.asked.size();
        api.answer({{"name", "tank_summary"}, {"class", "read"}, {"description", "Theirs."},
                    {"source", "def handle(args, ostrel):\n    return {}\n"}});
        QCOMPARE(api.asked.size(), asked);
        const QString errors = form.findChild<QLabel *>(QStringLiteral("userToolEd_errors"))->text();
        QVERIFY2(errors.startsWith(QStringLiteral("The tool on the gateway has changed")), qPrintable(errors));
        QCOMPARE(description->text(), QStringLiteral("Tank level, litres."));
    }

    // The handler goes out as it stands: a no-break space or a line separator in its strings is
    // no space or line feed.
    void theHandlerGoesOutWhole()
    {
        const QString source = QStringLiteral("def handle(args, ostrel):\n    return {'unit': '\u00a0kW', 'sep': '\u2028'}\n");
        const QJsonObject tool{{"name", "tank_summary"}, {"class", "read"}, {"description", "Tank level."}, {"source", source}};
        HeldApi api;
        UserToolEditorDialog form(&api, usertools::UserToolDef::fromJson(tool), false);
        form.show();
        auto *description = form.findChild<QLineEdit *>(QStringLiteral("userToolEd_description"));
        QVERIFY(description);
        description->setText(QStringLiteral("Tank level, litres."));
        form.findChild<QPushButton *>(QStringLiteral("userToolEd_save"))->click();
        QCOMPARE(api.asked.last(), QStringLiteral("GET /api/ai/tools/user/tank_summary"));
        const qsizetype asked = api.asked.size();
        api.answer(tool);
        QCOMPARE(api.asked.size(), asked + 1);
        QCOMPARE(api.bodies.last().value(QStringLiteral("source")).toString(), source);
    }

    // Delete asks over the form and returns at once; No sends nothing, Yes sends the delete.
    void deleteAsksWithoutWaiting()
    {
        HeldApi api;
        UserToolEditorDialog form(&api, storedTool(), false);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, 30000));
        tessantest::BoxInOwnLoopGuard guard;
        const auto ask = [&]() -> QMessageBox * {
            guard.press([&] { form.findChild<QPushButton *>(QStringLiteral("userToolEd_delete"))->click(); });
            return tessantest::shownBox(&form, QStringLiteral("deleteUserToolBox"));
        };
        QMessageBox *box = ask();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Delete MCP tool"));
        box->button(QMessageBox::No)->click();
        QVERIFY(api.asked.isEmpty());
        box = ask();
        QVERIFY(box);
        box->button(QMessageBox::Yes)->click();
        QVERIFY(!guard.waited);
        QCOMPARE(api.asked, QStringList{QStringLiteral("DELETE /api/ai/tools/user/tank_summary")});
    }
};

TESSAN_TEST(TestUserToolEditor)

} // namespace usertooleditor
#include "TestUserToolEditor.moc"
