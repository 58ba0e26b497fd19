// The project saved as a company template from the real window against the real gateway,
// with the gateway's answer held back in a relay: Escape while it saves leaves the dialog
// where the answer lands, and the answer closes it and says so.
#include "LaptopRoad.h"
#include "TessanTestRegistry.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "clients/CountingProxy.h"
#include "templates/SaveAsTemplateDialog.h"

#include <QAction>
#include <QEvent>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace templatesavekeysroad {

using namespace ostrel::tessan;
using namespace windowtest;

// Counts the Escape presses that reach a widget.
class EscapeCounter : public QObject
{
public:
    int seen = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
            ++seen;
        return QObject::eventFilter(watched, event);
    }
};

class TestTemplateSaveKeysRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    std::unique_ptr<ostrel::tessan::test::CountingProxy> proxy;
    std::unique_ptr<TessanMainWindow> window;

    bool templateOnGateway(const QString &id) const
    {
        const auto listed = gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/project-templates"));
        return listed.body.contains(QByteArray("\"") + id.toUtf8() + "\"");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(gw.start());
        proxy = std::make_unique<ostrel::tessan::test::CountingProxy>(gw.gateway.port());
        // Saving a company template needs the gateway's configuration right.
        window = openStandInWindow(gw, page, gw.adminToken(), proxy->baseUrl());
        QVERIFY(window);
        ostrel::test::activate(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    void escapeWhileSavingLeavesTheDialogForTheAnswer()
    {
        StatusRecorder recorder(window.get());
        proxy->holdNextReplyTo(QStringLiteral("POST /api/project-templates"));
        auto *command = window->findChild<QAction *>(QStringLiteral("saveAsTemplateAction"));
        QVERIFY(command);
        command->trigger();
        QPointer<SaveAsTemplateDialog> dialog;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = window->findChild<SaveAsTemplateDialog *>()) && dialog->isActiveWindow(), 30000);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("saveAsTemplateName"));
        name->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(name->hasFocus(), 30000);
        ostrel::test::pressKeys({QStringLiteral("ctrl+a")});
        ostrel::test::typeText(QStringLiteral("Held skid"));
        QTRY_COMPARE_WITH_TIMEOUT(name->text(), QStringLiteral("Held skid"), 30000);
        ostrel::test::pressKeys({QStringLiteral("Return")});
        auto *save = dialog->findChild<QPushButton *>(QStringLiteral("saveAsTemplateSave"));
        QTRY_COMPARE_WITH_TIMEOUT(save->text(), QStringLiteral("Saving…"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(proxy->count(QStringLiteral("POST /api/project-templates")), 1, 30000);

        EscapeCounter escapes;
        qApp->installEventFilter(&escapes);
        ostrel::test::pressKeys({QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(escapes.seen > 0, 30000);
        qApp->removeEventFilter(&escapes);
        QVERIFY2(dialog && dialog->isVisible(), "Escape closed the dialog while the gateway was saving");

        proxy->holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000);
        QVERIFY2(recorder.seen(QStringLiteral("Saved \"Held skid\" as a template under Your company.")),
                 qPrintable(recorder.messages.join(QLatin1Char('|'))));
        QVERIFY(templateOnGateway(QStringLiteral("held-skid")));
    }
};

TESSAN_TEST(TestTemplateSaveKeysRoad)

} // namespace templatesavekeysroad
#include "TestTemplateSaveKeysRoad.moc"
