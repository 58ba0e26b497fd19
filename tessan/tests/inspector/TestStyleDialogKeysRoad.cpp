// The style dialog from the keys on a real screen: opened from its link with Space,
// every field of the shown group and the dialog's own controls reached with Tab and
// nothing else, Escape after typing asks first and writes nothing once the change is
// discarded, Return with a value the runtime
// would drop is refused with the reason and keeps the dialog, and after OK the focus
// is back on the link the dialog was opened from, though the rows were rebuilt. A row's
// Bind and Reset buttons are Tab stops: Space binds a row and resets a colour row. A tab's
// "Remove group" from the keys leaves the focus on the rebuilt group's button.
#include "InspectorFixture.h"
#include "ModalBindings.h"
#include "RoadKeys.h"
#include "TessanTestRegistry.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QUndoStack>

namespace styledialogkeysroad {

using namespace inspectortest;

namespace {

// A dialog left open by a failed check is closed, so the test ends instead of waiting.
auto closer(QDialog *dialog)
{
    return qScopeGuard([guarded = QPointer<QDialog>(dialog)] {
        if (guarded && guarded->isVisible())
            guarded->done(QDialog::Rejected);
    });
}

// The widget that takes the focus for a row's editor: a colour row's button, else the editor.
QWidget *focusTarget(QWidget *editor)
{
    if (auto *button = qobject_cast<QPushButton *>(editor->property("colorButton").value<QObject *>()))
        return button;
    return editor;
}

// Tab until the widget has the focus, as a keyboard user gets there.
bool tabTo(QWidget *target)
{
    for (int i = 0; i < 60 && !target->hasFocus(); ++i) {
        QWidget *was = QApplication::focusWidget();
        // On a busy host the window manager can hand the X focus back late after a nested dialog
        // closed, and a Tab sent meanwhile goes nowhere; the window is made active and Tab sent again.
        bool moved = false;
        for (int press = 0; press < 3 && !moved; ++press) {
            if (press > 0) {
                target->window()->activateWindow();
                if (!QTest::qWaitForWindowActive(target->window(), 30000))
                    return false;
            }
            xdo({"key", "--delay", "40", "Tab"});
            moved = QTest::qWaitFor([was] { return QApplication::focusWidget() != was; }, 30000);
        }
        if (!moved)
            return false;
    }
    return target->hasFocus();
}

} // namespace

class TestStyleDialogKeysRoad : public QObject
{
    Q_OBJECT

    QUndoStack m_stack;
    std::unique_ptr<PropertyEditor> m_inspector;

    QWidget *focusedInInspector() const
    {
        QWidget *focus = QApplication::focusWidget();
        return focus && m_inspector->isAncestorOf(focus) ? focus : nullptr;
    }

private slots:
    void initTestCase()
    {
        m_inspector = std::make_unique<PropertyEditor>(&m_stack);
        m_inspector->setComponentSchemas(schemaFixture());
        m_inspector->resize(380, 720);
        m_inspector->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_inspector.get(), 30000));
        xdo({"windowactivate", "--sync", QString::number(m_inspector->winId())});
        QVERIFY(QTest::qWaitForWindowActive(m_inspector.get(), 30000));
    }
    void cleanupTestCase() { m_inspector.reset(); }

    void styleDialogFromTheKeys()
    {
        const QVariantMap style{{"fontSize", 16}, {"fontWeight", "BOLD"}};
        m_inspector->populateFromJson("l1", component("l1", "label", {{"text", "A"}}, {{"style", style}}));
        m_inspector->setInspectorCategory("style");
        settle();
        const auto openFromLink = [this] {
            auto *link = m_inspector->findChild<QPushButton *>("inspectorEditStyle");
            QVERIFY(link);
            link->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(link->hasFocus(), 30000);
            xdo({"key", "--delay", "40", "space"});
        };

        // Tab reaches every field of the shown group and the dialog's own controls; Escape asks
        // before it drops what was typed, and writes nothing.
        bool first = false;
        whenModal([&first](QWidget *top) {
            auto *dialog = qobject_cast<QDialog *>(top);
            const auto close = closer(dialog);
            QVERIFY(dialog);
            QVERIFY(QTest::qWaitForWindowActive(dialog, 30000));
            QSet<QWidget *> wanted{dialog->findChild<QWidget *>("styleEditorSearch"),
                                   dialog->findChild<QWidget *>("styleEditorGroups"),
                                   dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok),
                                   dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)};
            auto *section = dialog->findChild<QWidget *>("styleEditorSection_Text");
            QVERIFY(section && section->isVisible());
            // Each row's field and Bind button, and the Reset button of the two rows changed.
            for (QWidget *editor : section->findChildren<QWidget *>()) {
                const QString name = editor->objectName();
                if (name.startsWith(QLatin1String("styleEditorField_")))
                    wanted.insert(focusTarget(editor));
                else if (name.startsWith(QLatin1String("styleEditorBind_"))
                         || (name.startsWith(QLatin1String("styleEditorReset_")) && !editor->isHidden()))
                    wanted.insert(editor);
            }
            QCOMPARE(wanted.size(), 4 + 9 + 9 + 2);
            QSet<QWidget *> reached;
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() && dialog->isAncestorOf(QApplication::focusWidget()), 30000);
            QWidget *start = QApplication::focusWidget();
            for (int i = 0; i < 60; ++i) {
                QWidget *was = QApplication::focusWidget();
                reached.insert(was);
                xdo({"key", "--delay", "40", "Tab"});
                QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() != was, 30000);
                QTRY_VERIFY_WITH_TIMEOUT(!QApplication::focusWidget()->visibleRegion().isEmpty(), 30000);
                if (QApplication::focusWidget() == start)
                    break;
            }
            QCOMPARE(QApplication::focusWidget(), start);
            // Each of them once round, and no stop that shows nothing.
            QCOMPARE(reached, wanted);
            auto *spacing = dialog->findChild<QLineEdit *>("styleEditorField_letterSpacing");
            QVERIFY(tabTo(spacing));
            xdo({"type", "--delay", "40", "2px"});
            QTRY_COMPARE_WITH_TIMEOUT(spacing->text(), QStringLiteral("2px"), 30000);
            // Escape in the question keeps the dialog and the text; asked again, Discard drops it.
            // The question runs its own event loop: each answer waits on a timer inside it.
            const auto question = [](QWidget *top) { return qobject_cast<QMessageBox *>(top) && top->isActiveWindow(); };
            int asked = 0;
            whenModal([dialog, spacing, question, &asked](QWidget *box) {
                ++asked;
                QCOMPARE(box->windowTitle(), QStringLiteral("Discard changes?"));
                whenModal([spacing, question, &asked](QWidget *) {
                    QCOMPARE(spacing->text(), QStringLiteral("2px"));
                    whenModal([&asked](QWidget *box) {
                        ++asked;
                        QPushButton *discard = nullptr;
                        for (QPushButton *button : box->findChildren<QPushButton *>())
                            if (button->text() == QLatin1String("Discard"))
                                discard = button;
                        QVERIFY(discard && tabTo(discard));
                        xdo({"key", "--delay", "40", "space"});
                    }, question);
                    xdo({"key", "--delay", "40", "Escape"});
                }, [dialog](QWidget *top) { return top == dialog && dialog->isActiveWindow(); });
                xdo({"key", "--delay", "40", "Escape"});
            }, question);
            const QPointer<QDialog> shown(dialog);
            xdo({"key", "--delay", "40", "Escape"});
            // Deleted once closed.
            QTRY_VERIFY_WITH_TIMEOUT(!shown || !shown->isVisible(), 60000);
            QCOMPARE(asked, 2);
            first = true;
        });
        openFromLink();
        QTRY_VERIFY_WITH_TIMEOUT(first, 30000);
        // The question and the dialog closing one after the other leave openbox with no window
        // focused; the inspector is made the active window again, as a click on it would.
        xdo({"windowactivate", "--sync", QString::number(m_inspector->winId())});
        QTRY_VERIFY_WITH_TIMEOUT(m_inspector->isActiveWindow(), 30000);
        settle();
        QCOMPARE(m_stack.count(), 0);
        QCOMPARE(m_inspector->currentComponent().value("style").toMap(), style);

        // Return with a value the runtime would drop keeps the dialog and says why; mended, it writes.
        bool second = false;
        whenModal([&second](QWidget *top) {
            auto *dialog = qobject_cast<QDialog *>(top);
            const auto close = closer(dialog);
            QVERIFY(dialog);
            QVERIFY(QTest::qWaitForWindowActive(dialog, 30000));
            auto *spacing = dialog->findChild<QLineEdit *>("styleEditorField_letterSpacing");
            QVERIFY(tabTo(spacing));
            xdo({"type", "--delay", "40", "2px;"});
            QTRY_COMPARE_WITH_TIMEOUT(spacing->text(), QStringLiteral("2px;"), 30000);
            xdo({"key", "--delay", "40", "Return"});
            auto *problem = dialog->findChild<QLabel *>("styleEditorProblem");
            QTRY_VERIFY_WITH_TIMEOUT(problem->isVisible(), 30000);
            QVERIFY(problem->text().startsWith(QLatin1String("Letter Spacing: ")));
            QVERIFY(dialog->isVisible());
            // The refused text is selected, for typing over.
            QVERIFY(spacing->hasFocus());
            QCOMPARE(spacing->selectedText(), QStringLiteral("2px;"));
            xdo({"type", "--delay", "40", "2px"});
            QTRY_COMPARE_WITH_TIMEOUT(spacing->text(), QStringLiteral("2px"), 30000);
            const QPointer<QDialog> shown(dialog);
            xdo({"key", "--delay", "40", "Return"});
            QTRY_VERIFY_WITH_TIMEOUT(!shown || !shown->isVisible(), 30000);
            second = true;
        });
        openFromLink();
        QTRY_VERIFY_WITH_TIMEOUT(second, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_stack.count(), 1, 30000);
        QCOMPARE(m_inspector->currentComponent().value("style").toMap(),
                 (QVariantMap{{"fontSize", 16}, {"fontWeight", "BOLD"}, {"letterSpacing", "2px"}}));
        // The rows were rebuilt; the focus is on the link again, ready for the next Space.
        QTRY_VERIFY_WITH_TIMEOUT(focusedInInspector() && focusedInInspector()->property("focusKey") == QVariant("inspectorEditStyle"), 30000);
    }

    // Space on a colour row's Reset puts it back to its default and leaves the keys in its field;
    // Space on a row's Bind opens the binding editor, and the focus stays on the button after.
    void bindAndResetFromTheKeys()
    {
        ModalBindings bindings;
        m_inspector->setBindings(&bindings);
        const auto unset = qScopeGuard([this] { m_inspector->setBindings(nullptr); });
        m_stack.clear();
        m_inspector->populateFromJson("l2", component("l2", "label", {{"text", "B"}}, {{"style", QVariantMap{{"color", "#ff0000"}}}}));
        m_inspector->setInspectorCategory("style");
        settle();
        auto *link = m_inspector->findChild<QPushButton *>("inspectorEditStyle");
        QVERIFY(link);
        link->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(link->hasFocus(), 30000);

        bool done = false;
        whenModal([&done, &bindings](QWidget *top) {
            auto *dialog = qobject_cast<QDialog *>(top);
            const auto close = closer(dialog);
            QVERIFY(dialog);
            QVERIFY(QTest::qWaitForWindowActive(dialog, 30000));
            auto *reset = dialog->findChild<QPushButton *>("styleEditorReset_color");
            auto *colour = dialog->findChild<QPushButton *>("styleEditorColor_color");
            QVERIFY(reset && colour && !reset->isHidden());
            QVERIFY(tabTo(reset));
            xdo({"key", "--delay", "40", "space"});
            QTRY_VERIFY_WITH_TIMEOUT(reset->isHidden(), 30000);
            QCOMPARE(colour->property("styleValue").toString(), QString());
            QTRY_VERIFY_WITH_TIMEOUT(colour->hasFocus(), 30000);

            auto *bind = dialog->findChild<QPushButton *>("styleEditorBind_letterSpacing");
            auto *spacing = dialog->findChild<QLineEdit *>("styleEditorField_letterSpacing");
            QVERIFY(bind && spacing && spacing->isEnabled());
            QVERIFY(tabTo(bind));
            bool bound = false;
            inEditor({"type:[DEFAULT]Tank1/Gap", "Return"}, &bound);
            xdo({"key", "--delay", "40", "space"});
            QTRY_VERIFY_WITH_TIMEOUT(bound, 30000);
            QCOMPARE(bindings.opened, 1);
            QTRY_VERIFY_WITH_TIMEOUT(!spacing->isEnabled(), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(dialog->isActiveWindow() && bind->hasFocus(), 30000);
            QVERIFY(tabTo(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)));
            const QPointer<QDialog> shown(dialog);
            xdo({"key", "--delay", "40", "space"});
            QTRY_VERIFY_WITH_TIMEOUT(!shown || !shown->isVisible(), 30000);
            done = true;
        });
        xdo({"key", "--delay", "40", "space"});
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_inspector->currentComponent().value("style").toMap().contains("color"), 30000);
        QCOMPARE(m_inspector->currentComponent().value("bindings").toMap().value("style.letterSpacing").toMap().value("path"),
                 QVariant("[DEFAULT]Tank1/Gap"));
    }

    // Space on a tab's "Remove group" removes it, and the focus is on that group's button again
    // after the rows were rebuilt; it fell to the panel, so the next key went nowhere.
    void removeGroupFromTheKeys()
    {
        m_stack.clear();
        m_inspector->populateFromJson("t1", component("t1", "tab", {{"menuStyle", QVariantMap{{"color", "red"}}}}));
        m_inspector->setInspectorCategory("style");
        settle();
        // The rebuild deletes the old button: its address may come back for the new one.
        const QPointer<QPushButton> remove = m_inspector->findChild<QPushButton *>("inspectorRemoveStyleGroup_menuStyle");
        QVERIFY(remove);
        remove->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(remove->hasFocus(), 30000);
        xdo({"key", "--delay", "40", "space"});
        QTRY_COMPARE_WITH_TIMEOUT(m_stack.count(), 1, 30000);
        QVERIFY(!m_inspector->currentComponent().value("props").toMap().contains("menuStyle"));
        QTRY_VERIFY_WITH_TIMEOUT(focusedInInspector() && focusedInInspector()->property("focusKey") == QVariant("removeGroup:menuStyle")
                                     && !remove,
                                 30000);
    }
};

TESSAN_TEST(TestStyleDialogKeysRoad)

} // namespace styledialogkeysroad
#include "TestStyleDialogKeysRoad.moc"
