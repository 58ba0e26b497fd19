// The MCP tool form against requests answered by hand: a test run's result from the gateway is
// shown as the form shows the gateway's words, and Delete asks without a loop of its own.
#include "HeldAgentApi.h"
#include "ShownBoxes.h"
#include "ShownCut.h"
#include "TessanTestRegistry.h"

#include "ondira/UserToolEditorDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonObject>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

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

} // namespace

class TestUserToolEditor : public QObject
{
    Q_OBJECT

private slots:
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
