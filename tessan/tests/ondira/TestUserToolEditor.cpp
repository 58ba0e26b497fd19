// The MCP tool form against requests answered by hand: Delete asks without a loop of its own.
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

// Keeps each request until the test answers it.
class HeldApi : public AgentApi
{
public:
    void request(const QString &method, const QString &path, const QJsonObject &, std::function<void(AgentReply)> done) override
    {
        asked << method + QLatin1Char(' ') + path;
        waiting << std::move(done);
    }
    void answer(const QJsonObject &json)
    {
        AgentReply reply;
        reply.status = 200;
        reply.json = json;
        waiting.takeFirst()(reply);
    }
    QStringList asked;
    QList<std::function<void(AgentReply)>> waiting;
};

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
    // Delete asks over the form and returns at once; No sends nothing, Yes sends the delete.
    void deleteAsksWithoutWaiting()
    {
        HeldApi api;
        UserToolEditorDialog form(&api, storedTool(), false);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, 30000));
        bool pressing = false;
        bool waited = false;
        QTimer guard;
        connect(&guard, &QTimer::timeout, this, [&] {
            if (pressing && qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                waited = true;
                QApplication::activeModalWidget()->close();
            }
        });
        guard.start(20);
        const auto ask = [&]() -> QMessageBox * {
            pressing = true;
            form.findChild<QPushButton *>(QStringLiteral("userToolEd_delete"))->click();
            pressing = false;
            for (QMessageBox *box : form.findChildren<QMessageBox *>(QStringLiteral("deleteUserToolBox")))
                if (box->isVisible())
                    return box;
            return nullptr;
        };
        QMessageBox *box = ask();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Delete MCP tool"));
        box->button(QMessageBox::No)->click();
        QVERIFY(api.asked.isEmpty());
        box = ask();
        QVERIFY(box);
        box->button(QMessageBox::Yes)->click();
        QVERIFY(!waited);
        QCOMPARE(api.asked, QStringList{QStringLiteral("DELETE /api/ai/tools/user/tank_summary")});
    }
};

TESSAN_TEST(TestUserToolEditor)

} // namespace usertooleditor
#include "TestUserToolEditor.moc"
