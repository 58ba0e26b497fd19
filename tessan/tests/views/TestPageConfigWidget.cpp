// The page configuration editor, offscreen: its lists and forms, what each
// edit reports, the dock sides and the strip of recently modified views.
#include "ShownAsText.h"
#include "TessanTestRegistry.h"
#include "WorkerStepHold.h"
#include "TestSupport.h"

#include "ui/views/PageConfigWidget.h"

#include "model/ThumbnailNames.h"
#include "ostrel/widgets/SegmentedControl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QScopeGuard>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pageconfigwidget {

using namespace ostrel::tessan;

namespace {

template <typename T>
T *named(QWidget *parent, const char *name)
{
    T *widget = parent->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no %s", name);
    return widget;
}

// Handles the next modal dialog with the given name, once.
class ModalHandler : public QObject
{
public:
    ModalHandler(const char *name, std::function<void(QDialog *)> handle)
        : m_name(QLatin1String(name))
        , m_handle(std::move(handle))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != m_name || handled)
                return;
            handled = true;
            m_handle(dialog);
        });
        m_timer.start(20);
    }
    bool handled = false;

private:
    QString m_name;
    std::function<void(QDialog *)> m_handle;
    QTimer m_timer;
};

QFrame *side(PageConfigWidget &widget, const char *sideName, bool shared)
{
    for (QFrame *frame : widget.findChildren<QFrame *>(QStringLiteral("dockSlot")))
        if (frame->property("side").toString() == QLatin1String(sideName) && frame->property("sharedForm").toBool() == shared)
            return frame;
    qFatal("no dock side %s", sideName);
}

QPushButton *liveButton(QFrame *frame, const char *name)
{
    for (QPushButton *button : frame->findChildren<QPushButton *>(QLatin1String(name)))
        if (button->parent() == frame)
            return button;
    return nullptr;
}

QVariantList viewList(std::initializer_list<QVariantMap> views)
{
    return QVariantList(views.begin(), views.end());
}

QVariantMap jsonMap(const char *json)
{
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

void selectRoute(PageConfigWidget &widget, const QString &route)
{
    auto *list = named<QListWidget>(&widget, "pageList");
    for (int row = 2; row < list->count(); ++row)
        if (list->item(row)->data(Qt::UserRole).toString() == route)
            list->setCurrentRow(row);
}

void finishEditing(QLineEdit *line, const QString &text)
{
    line->setText(text);
    emit line->editingFinished();
}

} // namespace

class TestPageConfigWidget : public QObject
{
    Q_OBJECT
private slots:
    // A page's URL and title are stored text of any length: an edit of another field of the page
    // writes them back as stored, not cut where a line field stops (which moved the page to a
    // shorter URL); one typed longer is taken whole.
    void aLongUrlAndTitleAreWrittenBackWhole()
    {
        const QString route = QStringLiteral("/") + QString(40000, QLatin1Char('r'));
        const QString title = QString(40000, QLatin1Char('t'));
        PageConfigWidget widget;
        widget.setViews(viewList({{{"name", "Main"}}}));
        widget.setPages({QVariantMap{{"route", route}, {"pageTitle", title}, {"primaryView", "Main"}}});
        selectRoute(widget, route);
        QCOMPARE(widget.currentRoute(), route);
        QSignalSpy changed(&widget, &PageConfigWidget::pageChanged);
        auto *corner = named<ui::SegmentedControl>(&widget, "pageCorner");
        corner->setCurrentIndex(0);
        emit corner->segmentActivated(0);
        QCOMPARE(changed.size(), 1);
        QVariantMap page = changed.takeFirst().first().toMap();
        QCOMPARE(page.value("route").toString(), route);
        QCOMPARE(page.value("pageTitle").toString(), title);
        QCOMPARE(page.value("cornerPriority").toString(), QStringLiteral("left-right"));

        finishEditing(named<QLineEdit>(&widget, "pageTitle"), title + title);
        QCOMPARE(changed.size(), 1);
        page = changed.takeFirst().first().toMap();
        QCOMPARE(page.value("pageTitle").toString(), title + title);
        QCOMPARE(page.value("route").toString(), route);
    }

    // A reload (another designer saved) while a page's URL or title is being typed: the form shows
    // the reloaded page without reporting its own older state over it, the typing stays in its
    // field, and leaving the field reports it over the reloaded page.
    void aReloadWhileAFieldIsTypedKeepsTheTypingAndTheirChange_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("title");
        QTest::newRow("title") << "pageTitle" << " typed" << "/p" << "Old typed";
        QTest::newRow("URL") << "pageUrl" << "-2" << "/p-2" << "Old";
    }
    void aReloadWhileAFieldIsTypedKeepsTheTypingAndTheirChange()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, route);
        QFETCH(QString, title);
        PageConfigWidget widget;
        const QVariantList views = viewList({{{"name", "Main"}}, {{"name", "Other"}}});
        widget.setViews(views);
        widget.setPages({jsonMap(R"({"route":"/p","primaryView":"Main","pageTitle":"Old"})")});
        widget.show();
        widget.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&widget));
        selectRoute(widget, QStringLiteral("/p"));
        QSignalSpy changed(&widget, &PageConfigWidget::pageChanged);
        auto *line = widget.findChild<QLineEdit *>(field);
        QVERIFY(line);
        line->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(line->hasFocus(), 30000);
        line->end(false);
        QTest::keyClicks(line, typed);
        const QString shown = line->text();

        // Another designer gave the page another primary view and a security rule.
        widget.setViews(views);
        widget.setPages({jsonMap(
            R"({"route":"/p","primaryView":"Other","pageTitle":"Old","security":{"capability":"TagWrite"}})")});
        QCOMPARE(changed.size(), 0);
        QCOMPARE(line->text(), shown);
        QCOMPARE(named<QComboBox>(&widget, "pagePrimaryView")->currentText(), QStringLiteral("Other"));
        QCOMPARE(named<QComboBox>(&widget, "pageCapability")->currentData().toString(), QStringLiteral("TagWrite"));

        QTest::keyClick(line, Qt::Key_Return);
        QCOMPARE(changed.size(), 1);
        const QVariantMap page = changed.first().first().toMap();
        QCOMPARE(changed.first().at(1).toString(), QStringLiteral("/p"));
        QCOMPARE(page.value("route").toString(), route);
        QCOMPARE(page.value("pageTitle").toString(), title);
        QCOMPARE(page.value("primaryView").toString(), QStringLiteral("Other"));
        QCOMPARE(page.value("security").toMap().value("capability").toString(), QStringLiteral("TagWrite"));
    }

    // A title typed and reported with Return is no longer being typed, even while its field keeps the
    // focus: a reload shows another designer's title there, and a later edit of another control writes
    // theirs, not the one reported before.
    void aReportedTitleTakesTheReloadedTitle()
    {
        PageConfigWidget widget;
        widget.setViews(viewList({{{"name", "Main"}}}));
        widget.setPages({jsonMap(R"({"route":"/p","primaryView":"Main","pageTitle":"Old"})")});
        widget.show();
        widget.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&widget));
        selectRoute(widget, QStringLiteral("/p"));
        QSignalSpy changed(&widget, &PageConfigWidget::pageChanged);
        auto *line = named<QLineEdit>(&widget, "pageTitle");
        line->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(line->hasFocus(), 30000);
        line->end(false);
        QTest::keyClicks(line, QStringLiteral(" ours"));
        QTest::keyClick(line, Qt::Key_Return);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.takeFirst().first().toMap().value("pageTitle").toString(), QStringLiteral("Old ours"));
        QVERIFY(line->hasFocus());

        widget.setPages({jsonMap(R"({"route":"/p","primaryView":"Main","pageTitle":"Theirs"})")});
        QCOMPARE(changed.size(), 0);
        QCOMPARE(line->text(), QStringLiteral("Theirs"));
        auto *corner = named<ui::SegmentedControl>(&widget, "pageCorner");
        corner->setCurrentIndex(0);
        emit corner->segmentActivated(0);
        QCOMPARE(changed.size(), 1);
        const QVariantMap page = changed.first().first().toMap();
        QCOMPARE(page.value("pageTitle").toString(), QStringLiteral("Theirs"));
        QCOMPARE(page.value("cornerPriority").toString(), QStringLiteral("left-right"));
    }

    void withoutPages()
    {
        PageConfigWidget widget;
        auto *stack = named<QStackedWidget>(&widget, "pageStack");
        QCOMPARE(stack->currentIndex(), 0);
        widget.setPages({});
        auto *list = named<QListWidget>(&widget, "pageList");
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(1)->flags(), Qt::NoItemFlags);
        QCOMPARE(stack->currentIndex(), 1);
        QVERIFY(!named<QPushButton>(&widget, "pageDelBtn")->isEnabled());
        QSignalSpy requested(&widget, &PageConfigWidget::newPageRequested);
        named<QPushButton>(&widget, "pageAddBtn")->click();
        QCOMPARE(requested.size(), 1);
    }

    void editsKeepWhatTheEditorDoesNotShow()
    {
        PageConfigWidget widget;
        widget.setViews(viewList({{{"name", "Main"}}, {{"name", "Nav"}, {"kind", "docked"}}}));
        widget.setPages({jsonMap(R"({"route":"/a","primaryView":"Main","legacyKey":true,"cornerPriority":"diagonal",
            "dockLeft":{"view":"Nav","size":220,"extra":"kept"}})")});
        QSignalSpy changed(&widget, &PageConfigWidget::pageChanged);
        selectRoute(widget, QStringLiteral("/a"));
        QCOMPARE(named<QStackedWidget>(&widget, "pageStack")->currentIndex(), 2);
        QVERIFY(named<QPushButton>(&widget, "pageDelBtn")->isEnabled());
        QCOMPARE(named<QComboBox>(&widget, "pagePrimaryView")->currentText(), QStringLiteral("Main"));
        QCOMPARE(named<ui::SegmentedControl>(&widget, "pageCorner")->currentIndex(), -1);
        QCOMPARE(changed.size(), 0);

        finishEditing(named<QLineEdit>(&widget, "pageTitle"), QStringLiteral("Home"));
        QCOMPARE(changed.size(), 1);
        const QVariantMap page = changed[0][0].toMap();
        QCOMPARE(changed[0][1].toString(), QStringLiteral("/a"));
        QCOMPARE(page.value("pageTitle").toString(), QStringLiteral("Home"));
        QCOMPARE(page.value("legacyKey").toBool(), true);
        QCOMPARE(page.value("cornerPriority").toString(), QStringLiteral("diagonal"));
        QCOMPARE(page.value("dockLeft").toMap().value("extra").toString(), QStringLiteral("kept"));
        QCOMPARE(page.value("primaryView").toString(), QStringLiteral("Main"));

        // A new URL: the page goes out under it with the route it had, and stays selected when fed back.
        finishEditing(named<QLineEdit>(&widget, "pageUrl"), QStringLiteral(" /b "));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed[1][0].toMap().value("route").toString(), QStringLiteral("/b"));
        QCOMPARE(changed[1][1].toString(), QStringLiteral("/a"));
        QCOMPARE(widget.currentRoute(), QStringLiteral("/b"));
        widget.setPages({changed[1][0].toMap()});
        QCOMPARE(named<QListWidget>(&widget, "pageList")->count(), 3);
        QCOMPARE(named<QListWidget>(&widget, "pageList")->currentRow(), 2);
        QCOMPARE(widget.currentRoute(), QStringLiteral("/b"));
        // Cleared: emitted with an empty route, the current route stays and the field shows it again.
        finishEditing(named<QLineEdit>(&widget, "pageUrl"), QString());
        QCOMPARE(changed.last()[0].toMap().value("route").toString(), QString());
        QCOMPARE(changed.last()[1].toString(), QStringLiteral("/b"));
        QCOMPARE(widget.currentRoute(), QStringLiteral("/b"));
        QCOMPARE(named<QLineEdit>(&widget, "pageUrl")->text(), QStringLiteral("/b"));
        const auto before = changed.size();
        finishEditing(named<QLineEdit>(&widget, "pageUrl"), QStringLiteral("/b"));
        QCOMPARE(changed.size(), before);
        finishEditing(named<QLineEdit>(&widget, "pageTitle"), QStringLiteral("Start"));
        QCOMPARE(changed.last()[0].toMap().value("route").toString(), QStringLiteral("/b"));
    }

    // Two pages on one route: the browser shows one of them, and every later edit or deletion finds
    // only the first. The URL stays in the field, to be corrected.
    void aUrlAnotherPageHoldsIsRefused()
    {
        PageConfigWidget widget;
        const QVariantMap pageA = jsonMap(R"({"route":"/a","pageTitle":"A"})");
        widget.setPages({pageA, jsonMap(R"({"route":"/b","pageTitle":"B"})")});
        QSignalSpy changed(&widget, &PageConfigWidget::pageChanged);
        selectRoute(widget, QStringLiteral("/b"));
        auto *url = named<QLineEdit>(&widget, "pageUrl");
        auto *refusal = named<QLabel>(&widget, "pageUrlRefusal");
        QVERIFY(refusal->isHidden());
        finishEditing(url, QStringLiteral(" /a "));
        QCOMPARE(changed.size(), 0);
        QCOMPARE(widget.currentRoute(), QStringLiteral("/b"));
        QCOMPARE(url->text(), QStringLiteral(" /a "));
        QVERIFY(!refusal->isHidden());
        QCOMPARE(refusal->text(), QStringLiteral("A page with route \"/a\" already exists. Nothing was created. Pick a "
                                                 "different one, or open the existing item to edit it."));

        // Another field goes out under the page's own route; fed back, the refused text is still there.
        finishEditing(named<QLineEdit>(&widget, "pageTitle"), QStringLiteral("Bee"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toMap().value("route").toString(), QStringLiteral("/b"));
        QCOMPARE(changed[0][1].toString(), QStringLiteral("/b"));
        QCOMPARE(changed[0][0].toMap().value("pageTitle").toString(), QStringLiteral("Bee"));
        widget.setPages({pageA, changed[0][0].toMap()});
        QCOMPARE(widget.currentRoute(), QStringLiteral("/b"));
        QCOMPARE(url->text(), QStringLiteral(" /a "));
        QVERIFY(!refusal->isHidden());

        // Corrected: the page moves.
        finishEditing(url, QStringLiteral("/c"));
        QVERIFY(refusal->isHidden());
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed[1][0].toMap().value("route").toString(), QStringLiteral("/c"));
        QCOMPARE(changed[1][1].toString(), QStringLiteral("/b"));
        widget.setPages({pageA, changed[1][0].toMap()});

        // Leaving the page drops what was refused: it shows its own URL when it comes back.
        finishEditing(url, QStringLiteral("/a"));
        QVERIFY(!refusal->isHidden());
        named<QListWidget>(&widget, "pageList")->setCurrentRow(0);
        selectRoute(widget, QStringLiteral("/c"));
        QCOMPARE(url->text(), QStringLiteral("/c"));
        QVERIFY(refusal->isHidden());
        QCOMPARE(changed.size(), 2);
    }

    // A capability and a route come from the project file: a line break in them would forge a line of the log.
    void projectTextGoesIntoTheLogEscaped()
    {
        PageConfigWidget widget;
        QVariantMap page{{"route", "/x\r"},
                         {"security", QVariantMap{{"capability", "X\n[TessanBridge] Successfully saved \"p\""}}}};
        widget.setPages({page});
        QTest::ignoreMessage(QtWarningMsg, "[PageConfigWidget] Unrecognized capability \"X\\n[TessanBridge] Successfully "
                                           "saved \\\"p\\\"\" in security for page \"/x\\r\" — check for a typo. "
                                           "The page stays gated as authored until fixed.");
        selectRoute(widget, QStringLiteral("/x\r"));
        QCOMPARE(widget.currentRoute(), QStringLiteral("/x\r"));
    }

    void primaryViewsAndSecurity()
    {
        PageConfigWidget widget;
        widget.setViews(viewList({{{"name", "Main"}}}));
        widget.setPages({jsonMap(R"({"route":"/x","primaryView":"Gone","security":{"capability":"TagWritr"}})")});
        QSignalSpy changed(&widget, &PageConfigWidget::pageChanged);
        QTest::ignoreMessage(QtWarningMsg, "[PageConfigWidget] Unrecognized capability \"TagWritr\" in security for page "
                                           "\"/x\" — check for a typo. The page stays gated as authored until fixed.");
        selectRoute(widget, QStringLiteral("/x"));
        auto *primary = named<QComboBox>(&widget, "pagePrimaryView");
        QCOMPARE(primary->currentText(), QStringLiteral("Gone (missing)"));
        auto *capability = named<QComboBox>(&widget, "pageCapability");
        QCOMPARE(capability->currentText(), QStringLiteral("TagWritr (unrecognized)"));
        finishEditing(named<QLineEdit>(&widget, "pageTitle"), QStringLiteral("T"));
        QCOMPARE(changed.last()[0].toMap().value("primaryView").toString(), QStringLiteral("Gone"));
        QCOMPARE(changed.last()[0].toMap().value("security").toMap().value("capability").toString(),
                 QStringLiteral("TagWritr"));
        // Shown again: found, not logged again; a view list change keeps what is shown and emits nothing.
        named<QListWidget>(&widget, "pageList")->setCurrentRow(0);
        selectRoute(widget, QStringLiteral("/x"));
        const qsizetype before = changed.size();
        widget.setViews(viewList({{{"name", "Main"}}, {{"name", "Other"}}}));
        QCOMPARE(primary->currentText(), QStringLiteral("Gone (missing)"));
        QCOMPARE(changed.size(), before);

        capability->setCurrentIndex(0);
        QVERIFY(!changed.last()[0].toMap().contains(QStringLiteral("security")));
        named<QSpinBox>(&widget, "pageTimeout")->setValue(30);
        capability->setCurrentIndex(capability->findData(QStringLiteral("TagWrite")));
        QCOMPARE(changed.last()[0].toMap().value("security").toMap(),
                 (QVariantMap{{"capability", "TagWrite"}, {"effect", "login"}, {"timeoutMinutes", 30}}));
        primary->setCurrentIndex(primary->findText(QStringLiteral("Main")));
        QCOMPARE(changed.last()[0].toMap().value("primaryView").toString(), QStringLiteral("Main"));
    }

    // A number typed into the page's time-out or a dock's size is one change, reported when the
    // typing is done: each change is an undo step and a save, and the digits on the way (1 and 12
    // of 120) are no values of the page.
    void aTypedNumberIsOneChange_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("member");
        QTest::newRow("idle timeout") << "pageTimeout" << "120" << "security";
        QTest::newRow("dock size") << "dockSize" << "300" << "dockLeft";
    }
    void aTypedNumberIsOneChange()
    {
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(QString, member);
        PageConfigWidget widget;
        widget.setViews(viewList({{{"name", "Main"}}, {{"name", "Nav"}, {"kind", "docked"}}}));
        widget.setPages({jsonMap(R"({"route":"/a","security":{"capability":"TagWrite","effect":"login","timeoutMinutes":15},
                                     "dockLeft":{"view":"Nav","size":220}})")});
        selectRoute(widget, QStringLiteral("/a"));
        QSpinBox *spin = box == QLatin1String("dockSize") ? side(widget, "left", false)->findChild<QSpinBox *>(box)
                                                          : named<QSpinBox>(&widget, "pageTimeout");
        QVERIFY(spin);
        QSignalSpy changed(&widget, &PageConfigWidget::pageChanged);
        QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(spin, typed);
        QCOMPARE(changed.size(), 0);
        QTest::keyClick(spin, Qt::Key_Return);
        QCOMPARE(changed.size(), 1);
        const QVariantMap written = changed.last()[0].toMap().value(member).toMap();
        QCOMPARE(written.value(box == QLatin1String("dockSize") ? "size" : "timeoutMinutes").toInt(), typed.toInt());
        // A step of the arrows is a change of its own.
        QTest::keyClick(spin, Qt::Key_Up);
        QCOMPARE(changed.size(), 2);
    }

    void dockSides()
    {
        PageConfigWidget widget;
        widget.setViews(viewList({{{"name", "Main"}}, {{"name", "Nav"}, {"kind", "docked"}, {"params", QVariantMap{
                                                                   {"speed", QVariantMap{{"defaultValue", 5}}}}}}}));
        widget.setPages({jsonMap(R"({"route":"/a"})")});
        selectRoute(widget, QStringLiteral("/a"));
        QSignalSpy changed(&widget, &PageConfigWidget::pageChanged);
        QSignalSpy shared(&widget, &PageConfigWidget::sharedSettingsChanged);

        ModalHandler pickNav("selectDockViewDialog", [](QDialog *dialog) {
            auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("dockViewCombo"));
            QCOMPARE(combo->itemText(1), QStringLiteral("Nav"));
            combo->setCurrentIndex(1);
            dialog->accept();
        });
        QFrame *left = side(widget, "left", false);
        liveButton(left, "dockAddBtn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(pickNav.handled, 30000);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toMap().value("dockLeft").toMap(),
                 (QVariantMap{{"view", "Nav"}, {"size", 220}, {"useShared", false}, {"display", "visible"},
                              {"content", "push"}, {"modal", false}}));
        QCOMPARE(shared.size(), 0);
        QCOMPARE(left->findChild<QLabel *>(QStringLiteral("dockViewLabel"))->text(), QStringLiteral("Nav"));

        // Advanced: auto with a breakpoint, then push drops it; a blank dock id and the default handle are left out.
        ModalHandler advanced("dockSlotDialog", [](QDialog *dialog) {
            auto *content = dialog->findChild<QComboBox *>(QStringLiteral("dockContent"));
            content->setCurrentIndex(content->findData(QStringLiteral("auto")));
            QVERIFY(dialog->findChild<QSpinBox *>(QStringLiteral("dockBreakpoint"))->isEnabled());
            dialog->findChild<QSpinBox *>(QStringLiteral("dockBreakpoint"))->setValue(900);
            dialog->findChild<QLineEdit *>(QStringLiteral("dockIdEdit"))->setText(QStringLiteral("   "));
            dialog->accept();
        });
        liveButton(left, "dockAdvanced")->click();
        QTRY_VERIFY_WITH_TIMEOUT(advanced.handled, 30000);
        QVariantMap slot = changed.last()[0].toMap().value("dockLeft").toMap();
        QCOMPARE(slot.value("content").toString(), QStringLiteral("auto"));
        QCOMPARE(slot.value("autoBreakpoint").toInt(), 900);
        QVERIFY(!slot.contains("dockId") && !slot.contains("handle"));
        ModalHandler push("dockSlotDialog", [](QDialog *dialog) {
            auto *content = dialog->findChild<QComboBox *>(QStringLiteral("dockContent"));
            content->setCurrentIndex(content->findData(QStringLiteral("push")));
            QVERIFY(!dialog->findChild<QSpinBox *>(QStringLiteral("dockBreakpoint"))->isEnabled());
            dialog->accept();
        });
        liveButton(left, "dockAdvanced")->click();
        QTRY_VERIFY_WITH_TIMEOUT(push.handled, 30000);
        QVERIFY(!changed.last()[0].toMap().value("dockLeft").toMap().contains(QStringLiteral("autoBreakpoint")));

        // Cancelled: nothing.
        const qsizetype before = changed.size();
        ModalHandler cancel("dockSlotDialog", [](QDialog *dialog) { dialog->reject(); });
        liveButton(left, "dockAdvanced")->click();
        QTRY_VERIFY_WITH_TIMEOUT(cancel.handled, 30000);
        QCOMPARE(changed.size(), before);

        // "×": an empty default slot.
        liveButton(left, "dockRemoveBtn")->click();
        QCOMPARE(changed.last()[0].toMap().value("dockLeft").toMap().value("view").toString(), QString());
        QVERIFY(liveButton(left, "dockAddBtn"));

        // A shared side edits only the shared settings; a top side starts at 48.
        named<QListWidget>(&widget, "pageList")->setCurrentRow(0);
        ModalHandler pickTop("selectDockViewDialog", [](QDialog *dialog) {
            dialog->findChild<QComboBox *>(QStringLiteral("dockViewCombo"))->setCurrentIndex(2);
            dialog->accept();
        });
        const qsizetype pageChanges = changed.size();
        liveButton(side(widget, "top", true), "dockAddBtn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(pickTop.handled, 30000);
        QCOMPARE(changed.size(), pageChanges);
        QCOMPARE(shared.size(), 1);
        QCOMPARE(shared[0][0].toMap().value("dockTop").toMap().value("view").toString(), QStringLiteral("Main"));
        QCOMPARE(shared[0][0].toMap().value("dockTop").toMap().value("size").toInt(), 48);
        QCOMPARE(widget.declaredParamDefaults(QStringLiteral("Nav")), (QVariantMap{{"speed", 5}}));
    }

    // A reload while a dock side's dialog is up refills the side: OK lays only what the dialog
    // changed over the slot there is now, and writes nothing, saying so, once the side holds
    // another view than the one the dialog was opened on.
    void aDockSideDialogUpDuringAReload_data()
    {
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("reloaded");
        QTest::addColumn<QVariantMap>("written");
        QTest::newRow("advanced, same view") << R"({"view":"Nav","size":200})" << "dockAdvanced"
                                             << R"({"view":"Nav","size":300,"params":{"speed":9}})"
                                             << QVariantMap{{"view", "Nav"}, {"size", 300}, {"display", "onDemand"},
                                                            {"params", QVariantMap{{"speed", 9}}}};
        QTest::newRow("advanced, another view") << R"({"view":"Nav","size":200})" << "dockAdvanced"
                                                << R"({"view":"Main","size":300})" << QVariantMap();
        QTest::newRow("add, filled meanwhile") << "{}" << "dockAddBtn" << R"({"view":"Main","size":300})" << QVariantMap();
    }
    void aDockSideDialogUpDuringAReload()
    {
        QFETCH(QString, opened);
        QFETCH(QString, button);
        QFETCH(QString, reloaded);
        QFETCH(QVariantMap, written);
        const auto page = [](const QString &slot) {
            return QVariantList{jsonMap(QStringLiteral(R"({"route":"/a","dockLeft":%1})").arg(slot).toUtf8().constData())};
        };
        PageConfigWidget widget;
        widget.setViews(viewList({{{"name", "Main"}}, {{"name", "Nav"}, {"kind", "docked"}}}));
        widget.setPages(page(opened));
        selectRoute(widget, QStringLiteral("/a"));
        QSignalSpy changed(&widget, &PageConfigWidget::pageChanged);
        const bool advanced = button == QLatin1String("dockAdvanced");
        ModalHandler handler(advanced ? "dockSlotDialog" : "selectDockViewDialog", [&](QDialog *dialog) {
            widget.setPages(page(reloaded));
            if (advanced) {
                auto *display = dialog->findChild<QComboBox *>(QStringLiteral("dockDisplay"));
                display->setCurrentIndex(display->findData(QStringLiteral("onDemand")));
            } else {
                auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("dockViewCombo"));
                combo->setCurrentIndex(combo->findText(QStringLiteral("Nav")));
            }
            dialog->accept();
        });
        QFrame *left = side(widget, "left", false);
        liveButton(left, button.toLatin1().constData())->click();
        QTRY_VERIFY_WITH_TIMEOUT(handler.handled, 30000);
        QCOMPARE(changed.size(), written.isEmpty() ? 0 : 1);
        const QVariantMap shown = left->property("assignedSlot").toMap();
        const QVariantMap reloadedSlot = jsonMap(reloaded.toUtf8().constData());
        if (written.isEmpty()) {
            QCOMPARE(shown.value("view"), reloadedSlot.value("view"));
            QVERIFY(widget.findChild<QMessageBox *>(QStringLiteral("dockSlotChangedBox")));
            return;
        }
        const QVariantMap slot = changed[0][0].toMap().value("dockLeft").toMap();
        for (auto it = written.cbegin(); it != written.cend(); ++it)
            QVERIFY2(slot.value(it.key()) == it.value(), qPrintable(it.key()));
        QVERIFY(!widget.findChild<QMessageBox *>(QStringLiteral("dockSlotChangedBox")));
    }

    // A field a reload changed too, each its own way: OK asks (Replace or Keep editing) before the
    // dialog's value takes the reloaded one's place; a field changed alike on both sides asks nothing.
    void aFieldChangedOnBothSidesAsks_data()
    {
        QTest::addColumn<QString>("reloaded"); // the content a reload gives the slot while the dialog is up
        QTest::addColumn<QString>("answer");   // to the question, when it is asked
        QTest::addColumn<QString>("written");  // the content written, empty for nothing
        QTest::newRow("changed both ways, Replace") << "cover" << "Replace" << "auto";
        QTest::newRow("changed both ways, Keep editing") << "cover" << "Keep editing" << "";
        // Nothing asked, and nothing written: the page holds that content already.
        QTest::newRow("changed alike") << "auto" << "" << "";
    }
    void aFieldChangedOnBothSidesAsks()
    {
        QFETCH(QString, reloaded);
        QFETCH(QString, answer);
        QFETCH(QString, written);
        const auto page = [](const QString &content) {
            return QVariantList{QVariantMap{
                {"route", "/a"}, {"dockLeft", QVariantMap{{"view", "Nav"}, {"size", 200}, {"content", content}}}}};
        };
        PageConfigWidget widget;
        widget.setViews(viewList({{{"name", "Main"}}, {{"name", "Nav"}, {"kind", "docked"}}}));
        widget.setPages(page(QStringLiteral("push")));
        selectRoute(widget, QStringLiteral("/a"));
        QSignalSpy changed(&widget, &PageConfigWidget::pageChanged);
        liveButton(side(widget, "left", false), "dockAdvanced")->click();
        const QPointer<QDialog> dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog && dialog->objectName() == QLatin1String("dockSlotDialog"));
        const auto close = qScopeGuard([dialog] {
            if (dialog && dialog->isVisible())
                dialog->done(QDialog::Rejected);
        });
        widget.setPages(page(reloaded));
        auto *content = dialog->findChild<QComboBox *>(QStringLiteral("dockContent"));
        content->setCurrentIndex(content->findData(QStringLiteral("auto")));
        // A question waiting in a loop of its own would be answered from inside it, here.
        bool waited = false;
        ModalHandler nested("changedMeanwhileBox", [&](QDialog *box) {
            waited = true;
            box->reject();
        });
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(!waited);
        const QPointer<QMessageBox> box = dialog->findChild<QMessageBox *>(QStringLiteral("changedMeanwhileBox"));
        QCOMPARE(bool(box), !answer.isEmpty());
        if (box) {
            // Up over the dialog, which waits for the answer with nothing written yet.
            QVERIFY(box->isVisible() && dialog->isVisible());
            QCOMPARE(changed.size(), 0);
            QVERIFY2(box->text().contains(QStringLiteral("\n\nContent\n\n")), qPrintable(box->text()));
            for (QAbstractButton *button : box->buttons())
                if (button->text() == answer)
                    button->click();
        }
        // Kept editing: still up with the engineer's value, which Cancel then leaves unwritten.
        const bool keptOpen = dialog && dialog->isVisible();
        QCOMPARE(keptOpen, answer == QLatin1String("Keep editing"));
        if (keptOpen) {
            QCOMPARE(content->currentData().toString(), QStringLiteral("auto"));
            dialog->reject();
        }
        QCOMPARE(changed.size(), written.isEmpty() ? 0 : 1);
        if (!written.isEmpty())
            QCOMPARE(changed[0][0].toMap().value("dockLeft").toMap().value("content").toString(), written);
    }

    // The dock params open over the slot dialog without waiting; their OK is kept for the slot
    // dialog's OK, and a Cancel there writes none of it.
    void dockParamsGoWithTheSlotDialogsAnswer_data()
    {
        QTest::addColumn<bool>("slotOk");
        QTest::newRow("slot OK") << true;
        QTest::newRow("slot Cancel") << false;
    }
    void dockParamsGoWithTheSlotDialogsAnswer()
    {
        QFETCH(bool, slotOk);
        PageConfigWidget widget;
        widget.setViews(viewList({{{"name", "Main"}}, {{"name", "Nav"}, {"kind", "docked"}}}));
        widget.setPages({jsonMap(R"({"route":"/a","dockLeft":{"view":"Nav","params":{"speed":"1"}}})")});
        selectRoute(widget, QStringLiteral("/a"));
        QSignalSpy changed(&widget, &PageConfigWidget::pageChanged);
        liveButton(side(widget, "left", false), "dockAdvanced")->click();
        const QPointer<QDialog> slotDialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(slotDialog && slotDialog->objectName() == QLatin1String("dockSlotDialog"));
        slotDialog->findChild<QPushButton *>(QStringLiteral("dockParams"))->click();
        const QPointer<QDialog> params = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(params && params->objectName() == QLatin1String("paramEditorDialog"));
        auto *table = params->findChild<QTableWidget *>(QStringLiteral("paramTable"));
        QVERIFY(table && table->rowCount() == 1);
        qobject_cast<QLineEdit *>(table->cellWidget(0, 2))->setText(QStringLiteral("7"));
        params->accept();
        QTRY_VERIFY_WITH_TIMEOUT(!params, 30000);
        QCOMPARE(changed.size(), 0);
        if (slotOk)
            slotDialog->accept();
        else
            slotDialog->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!slotDialog, 30000);
        QCOMPARE(changed.size(), slotOk ? 1 : 0);
        if (slotOk)
            QCOMPARE(changed[0][0].toMap().value("dockLeft").toMap().value("params").toMap(), (QVariantMap{{"speed", "7"}}));
    }

    // The widget deleted while one of its dialogs is up (its window closed): the dialog goes with
    // it, once, and nothing is written.
    void aDialogUpWhileTheWidgetIsDeletedGoesOnce_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("dialogName");
        QTest::newRow("view picker") << "{}" << "dockAddBtn" << "selectDockViewDialog";
        QTest::newRow("slot") << R"({"view":"Nav"})" << "dockAdvanced" << "dockSlotDialog";
        QTest::newRow("slot params") << R"({"view":"Nav"})" << "dockAdvanced" << "paramEditorDialog";
    }
    void aDialogUpWhileTheWidgetIsDeletedGoesOnce()
    {
        QFETCH(QString, slot);
        QFETCH(QString, button);
        QFETCH(QString, dialogName);
        const QPointer<PageConfigWidget> widget = new PageConfigWidget;
        widget->setViews(viewList({{{"name", "Main"}}, {{"name", "Nav"}, {"kind", "docked"}}}));
        widget->setPages({jsonMap(QStringLiteral(R"({"route":"/a","dockLeft":%1})").arg(slot).toUtf8().constData())});
        selectRoute(*widget, QStringLiteral("/a"));
        QSignalSpy changed(widget.data(), &PageConfigWidget::pageChanged);
        QPointer<QDialog> opened;
        ModalHandler openParams("dockSlotDialog", [dialogName](QDialog *dialog) {
            if (dialogName == QLatin1String("paramEditorDialog"))
                dialog->findChild<QPushButton *>(QStringLiteral("dockParams"))->click();
        });
        ModalHandler handler(dialogName.toLatin1().constData(), [&](QDialog *dialog) {
            opened = dialog;
            delete widget.data();
        });
        liveButton(side(*widget, "left", false), button.toLatin1().constData())->click();
        QTRY_VERIFY_WITH_TIMEOUT(handler.handled, 30000);
        QVERIFY(!widget);
        QVERIFY(!opened);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(changed.size(), 0);
    }

    void aFormTooWideForItsPlaceScrollsSideways()
    {
        // A large scale on a small screen leaves less room than the forms need at their narrowest.
        PageConfigWidget widget;
        widget.setPages({jsonMap(R"({"route":"/a"})")});
        widget.resize(460, 520);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget, 30000));
        for (const char *form : {"sharedFormScroll", "pageFormScroll"}) {
            if (QLatin1String(form) == QLatin1String("pageFormScroll"))
                selectRoute(widget, QStringLiteral("/a"));
            else
                named<QListWidget>(&widget, "pageList")->setCurrentRow(0);
            auto *scroll = named<QScrollArea>(&widget, form);
            QTRY_VERIFY_WITH_TIMEOUT(scroll->isVisible(), 30000);
            QVERIFY2(scroll->widget()->minimumSizeHint().width() > scroll->viewport()->width(), form);
            // The right dock side lies beyond the edge, so a scroll bar leads to it.
            QTRY_VERIFY2_WITH_TIMEOUT(scroll->horizontalScrollBar()->isVisible(), form, 30000);
            QFrame *right = side(widget, "right", QLatin1String(form) == QLatin1String("sharedFormScroll"));
            scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
            const QRect shown(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size());
            QVERIFY2(shown.contains(QRect(right->mapToGlobal(QPoint(0, 0)), right->size()).center()), form);
        }
    }

    // Leaving a field as it was, clicking the segment already chosen or giving a dock side what it
    // had is no edit: nothing is reported (each report is stored, saved and said), and what the
    // form cannot show (a primary view that is gone) is not written over. A change still is.
    void whatIsLeftAsItWasIsNotReported_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("shared");
        QTest::newRow("page URL left") << "url" << false;
        QTest::newRow("page URL left, blanks around") << "url blanks" << false;
        QTest::newRow("page title left") << "title" << false;
        QTest::newRow("page corner clicked again") << "corner" << false;
        QTest::newRow("page dock side, Advanced OK") << "dock" << false;
        QTest::newRow("shared corner clicked again") << "corner" << true;
        QTest::newRow("shared dock side, Advanced OK") << "dock" << true;
    }
    void whatIsLeftAsItWasIsNotReported()
    {
        QFETCH(QString, action);
        QFETCH(bool, shared);
        PageConfigWidget widget;
        widget.resize(1200, 800);
        widget.setViews(viewList({{{"name", "Main"}}, {{"name", "Nav"}, {"kind", "docked"}}}));
        widget.setPages({jsonMap(R"({"route":"/a","primaryView":"Gone","pageTitle":"Home","cornerPriority":"top-bottom",
            "dockLeft":{"view":"Nav","size":220}})")});
        widget.setSharedSettings(sharedSettingsFromJson(jsonMap(R"({"cornerPriority":"left-right",
            "dockLeft":{"view":"Nav","size":200}})")));
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        if (shared)
            named<QListWidget>(&widget, "pageList")->setCurrentRow(0);
        else
            selectRoute(widget, QStringLiteral("/a"));
        QSignalSpy changed(&widget, &PageConfigWidget::pageChanged);
        QSignalSpy sharedChanged(&widget, &PageConfigWidget::sharedSettingsChanged);
        auto *corner = named<ui::SegmentedControl>(&widget, shared ? "sharedCorner" : "pageCorner");
        const auto clickCorner = [corner](int index) {
            QTest::mouseClick(corner, Qt::LeftButton, Qt::NoModifier, corner->segmentRect(index).center());
        };
        QCOMPARE(corner->currentIndex(), shared ? 0 : 1);
        if (action == QLatin1String("url")) {
            finishEditing(named<QLineEdit>(&widget, "pageUrl"), QStringLiteral("/a"));
        } else if (action == QLatin1String("url blanks")) {
            finishEditing(named<QLineEdit>(&widget, "pageUrl"), QStringLiteral("  /a "));
        } else if (action == QLatin1String("title")) {
            finishEditing(named<QLineEdit>(&widget, "pageTitle"), QStringLiteral("Home"));
        } else if (action == QLatin1String("corner")) {
            clickCorner(corner->currentIndex());
        } else {
            ModalHandler ok("dockSlotDialog", [](QDialog *dialog) { dialog->accept(); });
            liveButton(side(widget, "left", shared), "dockAdvanced")->click();
            QTRY_VERIFY_WITH_TIMEOUT(ok.handled, 30000);
        }
        QCOMPARE(changed.size(), 0);
        QCOMPARE(sharedChanged.size(), 0);

        // A change is reported, with what the form did not touch as it was stored.
        clickCorner(shared ? 1 : 0);
        QCOMPARE(shared ? sharedChanged.size() : changed.size(), 1);
        if (!shared) {
            QCOMPARE(changed[0][0].toMap().value("cornerPriority").toString(), QStringLiteral("left-right"));
            QCOMPARE(changed[0][0].toMap().value("primaryView").toString(), QStringLiteral("Gone"));
            QCOMPARE(changed[0][0].toMap().value("pageTitle").toString(), QStringLiteral("Home"));
        } else {
            QCOMPARE(sharedChanged[0][0].toMap().value("cornerPriority").toString(), QStringLiteral("top-bottom"));
        }
        // Clicked again, it is what was just reported: nothing more.
        clickCorner(shared ? 1 : 0);
        QCOMPARE(changed.size() + sharedChanged.size(), 1);
    }

    void sharedSettingsKeepTheirOwnMembers()
    {
        PageConfigWidget widget;
        widget.setPages({});
        SharedPageSettings settings = sharedSettingsFromJson(jsonMap(R"({"mine":{"x":1},"cornerPriority":"left-right",
            "updateMode":"notify","dockLeft":{"view":"Nav","own":true}})"));
        widget.setSharedSettings(settings);
        QCOMPARE(named<ui::SegmentedControl>(&widget, "sharedCorner")->currentIndex(), 0);
        QCOMPARE(named<QComboBox>(&widget, "sharedUpdateMode")->currentData().toString(), QStringLiteral("notify"));
        QSignalSpy shared(&widget, &PageConfigWidget::sharedSettingsChanged);
        named<QCheckBox>(&widget, "sharedAlarmAck")->setChecked(false);
        QCOMPARE(shared.size(), 1);
        const QVariantMap out = shared[0][0].toMap();
        QCOMPARE(out.value("mine").toMap(), (QVariantMap{{"x", 1}}));
        QCOMPARE(out.value("allowAnonymousAlarmAck").toBool(), false);
        // The project never allowed anonymous script runs: the edit of the other switch leaves that so.
        QVERIFY(!out.contains("allowAnonymousScriptRun"));
        QCOMPARE(out.value("dockLeft").toMap().value("own").toBool(), true);
        QCOMPARE(out.value("updateMode").toString(), QStringLiteral("notify"));
        // Turned off and on again, the switch is stored on.
        auto *scriptRun = named<QCheckBox>(&widget, "sharedScriptRun");
        scriptRun->setChecked(false);
        scriptRun->setChecked(true);
        QCOMPARE(shared.size(), 3);
        QCOMPARE(shared[1][0].toMap().value("allowAnonymousScriptRun"), QVariant(false));
        QCOMPARE(shared[2][0].toMap().value("allowAnonymousScriptRun"), QVariant(true));
    }

    void deletingAndOpening()
    {
        PageConfigWidget widget;
        widget.setPages({jsonMap(R"({"route":"/a","primaryView":"Main"})"), jsonMap(R"({"route":"/b"})")});
        auto *list = named<QListWidget>(&widget, "pageList");
        QCOMPARE(list->item(2)->text(), QStringLiteral("/a  →  Main"));
        QSignalSpy deleted(&widget, &PageConfigWidget::deletePageRequested);
        QSignalSpy opened(&widget, &PageConfigWidget::openViewRequested);
        selectRoute(widget, QStringLiteral("/a"));
        // Asked without waiting, and answered where the test runs.
        const int level = QThread::currentThread()->loopLevel();
        {
            DialogAnswerer no({QStringLiteral("&No")});
            named<QPushButton>(&widget, "pageDelBtn")->click();
            QTRY_COMPARE_WITH_TIMEOUT(no.seen.size(), 1, 30000);
            QCOMPARE(no.seen[0].loopLevel, level);
            QCOMPARE(no.seen[0].title, QStringLiteral("Delete page"));
            QCOMPARE(no.seen[0].text, QStringLiteral("Delete page \"/a\"?\nIt is deleted on the gateway at once; Edit ▸ Undo brings it back."));
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 30000);
        }
        QCOMPARE(deleted.size(), 0);
        {
            DialogAnswerer yes({QStringLiteral("&Yes")});
            named<QPushButton>(&widget, "pageDelBtn")->click();
            QTRY_COMPARE_WITH_TIMEOUT(deleted.size(), 1, 30000);
            QCOMPARE(yes.seen.value(0).loopLevel, level);
        }
        QCOMPARE(deleted.size(), 1);
        QCOMPARE(deleted[0][0].toString(), QStringLiteral("/a"));
        // A page the owner took away while the question was up is not asked for.
        named<QPushButton>(&widget, "pageDelBtn")->click();
        QPointer<QMessageBox> question = widget.findChild<QMessageBox *>(QStringLiteral("deletePageQuestion"));
        QVERIFY(question && question->isVisible());
        widget.setPages({jsonMap(R"({"route":"/b"})")});
        question->button(QMessageBox::Yes)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!question, 30000);
        QCOMPARE(deleted.size(), 1);
        widget.setPages({jsonMap(R"({"route":"/a","primaryView":"Main"})"), jsonMap(R"({"route":"/b"})")});
        selectRoute(widget, QStringLiteral("/a"));
        emit list->itemDoubleClicked(list->item(0));
        emit list->itemDoubleClicked(list->item(3));
        QCOMPARE(opened.size(), 0);
        emit list->itemDoubleClicked(list->item(2));
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0][0].toString(), QStringLiteral("Main"));
        // Enter on the page's row opens the same view; on the shared settings it opens nothing.
        widget.show();
        widget.activateWindow();
        list->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(list->hasFocus(), 30000);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened[1][0].toString(), QStringLiteral("Main"));
        list->setCurrentRow(0);
        QTest::keyClick(list, Qt::Key_Enter);
        QCOMPARE(opened.size(), 2);

        // The owner removed /a: the shared settings are shown.
        widget.setPages({jsonMap(R"({"route":"/b"})")});
        QCOMPARE(widget.currentRoute(), QString());
        QCOMPARE(named<QStackedWidget>(&widget, "pageStack")->currentIndex(), 1);
    }

    void recentlyModifiedViews()
    {
        QTemporaryDir thumbnails;
        QImage picture(400, 300, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(thumbnails.filePath(fileNameForThumbnail(QStringLiteral("View 14")))));
        PageConfigWidget widget;
        widget.setThumbnailsDir(thumbnails.path());
        QVariantList views;
        for (int i = 0; i < 15; ++i)
            views << QVariantMap{{"name", QStringLiteral("View %1").arg(i)},
                                 {"lastModifiedAt", QStringLiteral("2025-01-%1T00:00:00Z").arg(i + 10)}};
        views << QVariantMap{{"name", ".."}} << QVariantMap{{"name", ""}, {"lastModifiedAt", "2099-01-01T00:00:00Z"}};
        widget.setViews(views);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget, 30000));
        QList<QFrame *> cards = widget.findChildren<QFrame *>(QStringLiteral("recentViewCard"));
        QCOMPARE(cards.size(), 12);
        std::sort(cards.begin(), cards.end(), [](QFrame *a, QFrame *b) { return a->x() < b->x(); });
        QStringList names;
        for (QFrame *card : cards)
            names << card->property("viewName").toString();
        QCOMPARE(names.first(), QStringLiteral("View 14"));
        QCOMPARE(names.last(), QStringLiteral("View 3"));
        auto *picture14 = cards.first()->findChild<QLabel *>(QStringLiteral("recentViewThumbnail"));
        QTRY_VERIFY_WITH_TIMEOUT(!picture14->pixmap().isNull(), 30000);
        QVERIFY(picture14->toolTip().isEmpty());
        auto *picture13 = cards.at(1)->findChild<QLabel *>(QStringLiteral("recentViewThumbnail"));
        QTRY_VERIFY_WITH_TIMEOUT(picture13->toolTip().startsWith(QStringLiteral("No preview yet")), 30000);

        QSignalSpy opened(&widget, &PageConfigWidget::openViewRequested);
        QTest::mousePress(cards.at(2), Qt::LeftButton);
        QCOMPARE(opened.size(), 0);
        QTest::mouseRelease(cards.at(2), Qt::LeftButton);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0][0].toString(), names.at(2));
        // Only a click of the main button opens: not a right-click, not a press dragged off the card.
        QTest::mousePress(cards.at(2), Qt::RightButton);
        QTest::mouseRelease(cards.at(2), Qt::RightButton);
        QTest::mousePress(cards.at(2), Qt::LeftButton);
        QTest::mouseRelease(cards.at(2), Qt::LeftButton, {}, QPoint(-20, 70));
        QCOMPARE(opened.size(), 1);
        // From the keyboard: the cards are Tab stops, and Enter or Space opens one.
        QVERIFY(cards.at(3)->focusPolicy() & Qt::TabFocus);
        QTest::keyClick(cards.at(3), Qt::Key_A);
        QCOMPARE(opened.size(), 1);
        QTest::keyClick(cards.at(3), Qt::Key_Return);
        QTest::keyClick(cards.at(4), Qt::Key_Space);
        QCOMPARE(opened.size(), 3);
        QCOMPARE(opened[1][0].toString(), names.at(3));
        QCOMPARE(opened[2][0].toString(), names.at(4));

        // A view without a stamp comes last; no named views: the empty state.
        widget.setViews(viewList({{{"name", ".."}}, {{"name", "A"}, {"lastModifiedAt", "2020-01-01T00:00:00Z"}}}));
        QTRY_COMPARE_WITH_TIMEOUT(widget.findChildren<QFrame *>(QStringLiteral("recentViewCard")).size(), 2, 30000);
        widget.setViews(viewList({{{"name", ""}}}));
        QTRY_COMPARE_WITH_TIMEOUT(widget.findChildren<QFrame *>(QStringLiteral("recentViewCard")).size(), 0, 30000);
        QVERIFY(widget.findChild<QWidget *>(QStringLiteral("recentViewsEmpty")));
    }

    // The strip is rebuilt on every edit of the project: its pictures are read on a worker, and a
    // rebuilt strip shows the ones it had at once, until they are read again.
    void picturesAreReadOffTheGuiThread()
    {
        QTemporaryDir thumbnails;
        const QString file = thumbnails.filePath(fileNameForThumbnail(QStringLiteral("Pump")));
        const auto paint = [&file](const QColor &colour) {
            QImage picture(400, 300, QImage::Format_ARGB32);
            picture.fill(colour);
            return picture.save(file);
        };
        QVERIFY(paint(Qt::red));
        WorkerStepHold hold("reading the views' thumbnails", false);
        PageConfigWidget widget;
        widget.setThumbnailsDir(thumbnails.path());
        const QVariantList views{QVariantMap{{"name", "Pump"}, {"lastModifiedAt", "2025-01-02T00:00:00Z"}},
                                 QVariantMap{{"name", "Tank"}, {"lastModifiedAt", "2025-01-01T00:00:00Z"}}};
        const auto picture = [&widget](const QString &view) -> QLabel * {
            for (QFrame *card : widget.findChildren<QFrame *>(QStringLiteral("recentViewCard")))
                if (card->property("viewName").toString() == view && !card->property("gone").toBool())
                    return card->findChild<QLabel *>(QStringLiteral("recentViewThumbnail"));
            return nullptr;
        };
        const auto centre = [](QLabel *label) {
            const QImage shown = label->pixmap().toImage();
            return shown.pixelColor(shown.width() / 2, shown.height() / 2);
        };
        const auto rebuild = [&] {
            for (QFrame *card : widget.findChildren<QFrame *>(QStringLiteral("recentViewCard")))
                card->setProperty("gone", true);
            widget.setViews(views);
        };

        hold.setHolding(true);
        rebuild();
        QVERIFY(picture(QStringLiteral("Pump")) && picture(QStringLiteral("Tank")));
        QVERIFY(picture(QStringLiteral("Pump"))->pixmap().isNull());
        QVERIFY(picture(QStringLiteral("Tank"))->toolTip().isEmpty());
        hold.letGo();
        QTRY_VERIFY_WITH_TIMEOUT(!picture(QStringLiteral("Pump"))->pixmap().isNull(), 30000);
        QCOMPARE(centre(picture(QStringLiteral("Pump"))), QColor(Qt::red));
        QTRY_VERIFY_WITH_TIMEOUT(picture(QStringLiteral("Tank"))->toolTip().startsWith(QStringLiteral("No preview yet")), 30000);

        // Saved again meanwhile: the new strip shows the picture it had, then the one on disk.
        QVERIFY(paint(Qt::blue));
        rebuild();
        QCOMPARE(centre(picture(QStringLiteral("Pump"))), QColor(Qt::red));
        QVERIFY(picture(QStringLiteral("Tank"))->toolTip().startsWith(QStringLiteral("No preview yet")));
        hold.letGo();
        QTRY_COMPARE_WITH_TIMEOUT(centre(picture(QStringLiteral("Pump"))), QColor(Qt::blue), 30000);
    }

    // Anything can lie in the pictures' folder: what is not a view's picture of a sane size shows
    // nothing, and holds up none of the pictures read after it.
    void picturesOutOfBoundsAreNotRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("over 16 MB") << QStringLiteral("huge file");
        QTest::newRow("over 4096 pixels a side") << QStringLiteral("huge picture");
        QTest::newRow("a pipe") << QStringLiteral("pipe");
    }

    void picturesOutOfBoundsAreNotRead()
    {
        QFETCH(QString, kind);
        QTemporaryDir thumbnails;
        const QString bad = thumbnails.filePath(fileNameForThumbnail(QStringLiteral("Pump")));
        QImage good(400, 300, QImage::Format_ARGB32);
        good.fill(Qt::red);
        QVERIFY(good.save(thumbnails.filePath(fileNameForThumbnail(QStringLiteral("Tank")))));
        if (kind == QLatin1String("huge file")) {
            // A picture the reader would take, with more after it than any view's picture holds.
            QVERIFY(good.save(bad));
            QFile file(bad);
            QVERIFY(file.resize(16 * 1024 * 1024 + 1));
        } else if (kind == QLatin1String("huge picture")) {
            QImage tall(8, 5000, QImage::Format_ARGB32);
            tall.fill(Qt::red);
            QVERIFY(tall.save(bad));
            QVERIFY(QFileInfo(bad).size() < 1024 * 1024);
        } else {
            QVERIFY(::mkfifo(QFile::encodeName(bad).constData(), 0600) == 0);
        }
        // Opened for writing without waiting: lets go of a reader held in the pipe, if any.
        const auto release = qScopeGuard([&] {
            if (kind == QLatin1String("pipe")) {
                const int fd = ::open(QFile::encodeName(bad).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        });
        PageConfigWidget widget;
        widget.setThumbnailsDir(thumbnails.path());
        widget.setViews(viewList({{{"name", "Pump"}, {"lastModifiedAt", "2025-01-02T00:00:00Z"}},
                                  {{"name", "Tank"}, {"lastModifiedAt", "2025-01-01T00:00:00Z"}}}));
        const auto picture = [&widget](const QString &view) -> QLabel * {
            for (QFrame *card : widget.findChildren<QFrame *>(QStringLiteral("recentViewCard")))
                if (card->property("viewName").toString() == view)
                    return card->findChild<QLabel *>(QStringLiteral("recentViewThumbnail"));
            return nullptr;
        };
        QVERIFY(picture(QStringLiteral("Pump")) && picture(QStringLiteral("Tank")));
        // Pump's file is read first: Tank's picture shows only once it is done with.
        QTRY_VERIFY_WITH_TIMEOUT(!picture(QStringLiteral("Tank"))->pixmap().isNull(), 30000);
        QVERIFY(picture(QStringLiteral("Pump"))->pixmap().isNull());
        QVERIFY(picture(QStringLiteral("Pump"))->toolTip().isEmpty());
    }

    // A card shows the middle of its picture: one far taller or wider than the card is cut to the
    // card, not scaled to many megapixels of which the card shows a sliver.
    void stripPicturesShowTheirMiddleAtCardSize_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("tall strip") << QSize(10, 4000);
        QTest::newRow("wide strip") << QSize(4000, 10);
        QTest::newRow("card shape") << QSize(400, 230);
    }
    void stripPicturesShowTheirMiddleAtCardSize()
    {
        QFETCH(QSize, size);
        QTemporaryDir thumbnails;
        QImage strip(size, QImage::Format_ARGB32);
        strip.fill(Qt::blue);
        QPainter(&strip).fillRect(QRect(QPoint(size.width() / 4, size.height() / 4), size / 2), Qt::red);
        QVERIFY(strip.save(thumbnails.filePath(fileNameForThumbnail(QStringLiteral("Pump")))));
        PageConfigWidget widget;
        widget.setThumbnailsDir(thumbnails.path());
        widget.setViews(viewList({{{"name", "Pump"}}}));
        auto *label = widget.findChild<QFrame *>(QStringLiteral("recentViewCard"))->findChild<QLabel *>(QStringLiteral("recentViewThumbnail"));
        QTRY_VERIFY_WITH_TIMEOUT(!label->pixmap().isNull(), 30000);
        const QImage shown = label->pixmap().toImage();
        QCOMPARE(shown.size(), QSize(200, label->height()));
        QCOMPARE(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::red));
    }

    void viewNamesShowAsWritten()
    {
        const QString marked = QStringLiteral("<b>Tank</b> & <img src=x>");
        const QString longName = QStringLiteral("Pump station north with a name far longer than any card is wide");
        const QString longMarked = QStringLiteral("<h1>Pump</h1> station south, <img src=\"/no/such.png\"> and far too long");
        PageConfigWidget widget;
        widget.setViews(viewList({{{"name", marked}}, {{"name", longName}}, {{"name", longMarked}}}));
        widget.setPages({jsonMap(R"({"route":"/a","dockLeft":{"view":"<b>Tank</b> & <img src=x>"}})")});
        selectRoute(widget, QStringLiteral("/a"));
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget, 30000));
        QHash<QString, QLabel *> names;
        for (QFrame *card : widget.findChildren<QFrame *>(QStringLiteral("recentViewCard")))
            names.insert(card->property("viewName").toString(), card->findChild<QLabel *>(QStringLiteral("recentViewName")));
        QCOMPARE(names.size(), 3);
        // Markup in a name is text: the label shows the tags, it does not render them.
        QLabel *markedLabel = names.value(marked);
        QCOMPARE(markedLabel->textFormat(), Qt::PlainText);
        QCOMPARE(markedLabel->text(), marked);
        QLabel *dock = side(widget, "left", false)->findChild<QLabel *>(QStringLiteral("dockViewLabel"));
        QCOMPARE(dock->textFormat(), Qt::PlainText);
        QCOMPARE(dock->text(), marked);
        // A long name fits its card with an ellipsis and shows whole in the tool tip.
        QLabel *longLabel = names.value(longName);
        QVERIFY(longLabel->text().endsWith(QChar(0x2026)));
        QVERIFY(longLabel->fontMetrics().horizontalAdvance(longLabel->text()) <= longLabel->contentsRect().width());
        QCOMPARE(longLabel->toolTip(), longName);
        // Its tip shows the whole name as written too; Qt reads a tip as markup when it looks like it.
        QVERIFY(names.value(longMarked)->text().endsWith(QChar(0x2026)));
        QCOMPARE(test::shownText(names.value(longMarked)->toolTip()), longMarked);
    }

    // A route or a view name of any length, as a project file can hold: what Qt lays out at each
    // paint (the list row, the combo items, the dock side, the card) shows it cut with its tool tip
    // saying more, and every edit, pick and emission still carries it whole.
    void aNameOfAnyLengthShowsCutAndIsWrittenWhole()
    {
        const QString route = QStringLiteral("/") + QString(200000, QLatin1Char('r'));
        const QString view = QString(200000, QLatin1Char('v'));
        const QString docked = QString(200000, QLatin1Char('d'));
        const QString capability = QString(200000, QLatin1Char('c'));
        PageConfigWidget widget;
        widget.setViews(viewList({{{"name", view}}, {{"name", docked}, {"kind", "docked"}}}));
        QVariantMap page{{"route", route},
                         {"primaryView", view},
                         {"dockTop", QVariantMap{{"view", docked}}},
                         {"security", QVariantMap{{"capability", capability}}}};
        widget.setPages({page, QVariantMap{{"route", "/short"}, {"primaryView", view}}});
        selectRoute(widget, route);
        QCOMPARE(widget.currentRoute(), route);
        constexpr qsizetype shown = 301;
        auto *list = named<QListWidget>(&widget, "pageList");
        QVERIFY(list->item(2)->text().size() <= 2 * shown + 5);
        QVERIFY(list->item(2)->toolTip().size() < 3000);
        auto *primary = named<QComboBox>(&widget, "pagePrimaryView");
        QCOMPARE(primary->currentData().toString(), view);
        for (int i = 0; i < primary->count(); ++i)
            QVERIFY(primary->itemText(i).size() <= shown);
        QLabel *dock = side(widget, "top", false)->findChild<QLabel *>(QStringLiteral("dockViewLabel"));
        QVERIFY(dock->text().size() <= shown && dock->text().endsWith(QChar(0x2026)));
        QVERIFY(!dock->toolTip().isEmpty() && dock->toolTip().size() < 3000);
        for (QLabel *card : widget.findChildren<QLabel *>(QStringLiteral("recentViewName")))
            QVERIFY(card->text().size() <= shown && card->toolTip().size() < 3000);
        // A row whose primary view alone shows cut says both names in its tool tip.
        QCOMPARE(list->item(3)->data(Qt::UserRole).toString(), QStringLiteral("/short"));
        const QString rowTip = test::shownText(list->item(3)->toolTip());
        QVERIFY(rowTip.startsWith(QStringLiteral("/short  →  vvv")) && rowTip.size() < 3000);
        // A capability the list does not know shows its stored text cut and keeps it whole.
        auto *security = named<QComboBox>(&widget, "pageCapability");
        QCOMPARE(security->currentData().toString(), capability);
        QVERIFY(security->currentText().size() <= shown + 20);

        // An edit writes the page back whole.
        QSignalSpy changed(&widget, &PageConfigWidget::pageChanged);
        finishEditing(named<QLineEdit>(&widget, "pageTitle"), QStringLiteral("Long"));
        QCOMPARE(changed.size(), 1);
        QVariantMap emitted = changed.takeFirst().first().toMap();
        QCOMPARE(emitted.value("route").toString(), route);
        QCOMPARE(emitted.value("primaryView").toString(), view);
        QCOMPARE(emitted.value("dockTop").toMap().value("view").toString(), docked);
        QCOMPARE(emitted.value("security").toMap().value("capability").toString(), capability);

        // The view picked for a side is the whole name.
        ModalHandler pick("selectDockViewDialog", [&](QDialog *dialog) {
            auto *combo = named<QComboBox>(dialog, "dockViewCombo");
            for (int i = 0; i < combo->count(); ++i)
                QVERIFY(combo->itemText(i).size() <= shown);
            combo->setCurrentIndex(combo->findData(docked));
            QVERIFY(combo->currentIndex() > 0);
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        });
        liveButton(side(widget, "left", false), "dockAddBtn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(pick.handled, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 30000);
        emitted = changed.takeFirst().first().toMap();
        QCOMPARE(emitted.value("dockLeft").toMap().value("view").toString(), docked);

        // The slot dialog names the view cut in its title.
        ModalHandler advanced("dockSlotDialog", [&](QDialog *dialog) {
            QVERIFY(dialog->windowTitle().size() <= shown + 20);
            dialog->reject();
        });
        liveButton(side(widget, "top", false), "dockAdvanced")->click();
        QTRY_VERIFY_WITH_TIMEOUT(advanced.handled, 30000);

        // The delete question names the page cut; the page deleted is the whole route.
        QCOMPARE(widget.currentRoute(), route);
        QSignalSpy deleted(&widget, &PageConfigWidget::deletePageRequested);
        DialogAnswerer yes({QStringLiteral("&Yes")});
        named<QPushButton>(&widget, "pageDelBtn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(deleted.size(), 1, 30000);
        QVERIFY(yes.seen.value(0).text.startsWith(QStringLiteral("Delete page \"/rrr")));
        QVERIFY(yes.seen.value(0).text.size() <= shown + 100);
        QCOMPARE(deleted.first().first().toString(), route);
    }
};

TESSAN_TEST(TestPageConfigWidget)

} // namespace pageconfigwidget
#include "TestPageConfigWidget.moc"
