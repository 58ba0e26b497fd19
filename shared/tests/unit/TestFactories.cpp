/*
 * Builds widgets through the ui factories and reads back their texts, sizes, properties, layouts
 * and style sheets, then drives runOnEnter with real key events. Qt Test runs initTestCase first,
 * so the slots after it see the application with the Daylight theme installed. Each slot owns its
 * widgets on the stack, and children made by a factory die with the parent they were given. The
 * state shared between slots is that application style and the active module, which
 * styledTreeFollowsTheAccent leaves at 0. The last slot also needs a window that can become
 * active, since keyboard focus depends on it.
 */
#include "TestRegistry.h"

#include "ostrel/style/OstrelStyle.h"
#include "ostrel/widgets/EnterActivates.h"
#include "ostrel/widgets/UiFactories.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

namespace factories {

using namespace ostrel::tessan;

class TestFactories : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { OstrelStyle::install(*qApp, OstrelTheme::Daylight); }

    void factoriesTagTheirWidgets()
    {
        QWidget parent;
        QLabel *header = ui::sectionHeader(QStringLiteral("Tag Groups"), &parent);
        QCOMPARE(header->text(), QStringLiteral("TAG GROUPS"));
        QCOMPARE(header->property("role").toString(), QStringLiteral("sectionHeader"));
        QCOMPARE(ui::hairline(&parent)->height(), 1);
        QVERIFY(ui::hint(QStringLiteral("h"), &parent)->wordWrap());
        QVERIFY(ui::primaryButton(QStringLiteral("OK"), &parent)->isDefault());
        QCOMPARE(ui::dangerButton(QStringLiteral("Delete"), &parent)->property("variant").toString(),
                 QStringLiteral("danger"));

        // A width of 0 leaves the button free to grow sideways while its height stays fixed at 24,
        // and QWIDGETSIZE_MAX is Qt's value for no maximum. With 60 both sides are fixed, giving
        // 60 x 24.
        QPushButton *free = ui::compactButton(QStringLiteral("A"), QStringLiteral("tip"), &parent, 0);
        QCOMPARE(free->minimumHeight(), 24);
        QCOMPARE(free->maximumHeight(), 24);
        QCOMPARE(free->maximumWidth(), QWIDGETSIZE_MAX);
        QCOMPARE(ui::compactButton(QStringLiteral("A"), QString(), &parent, 60)->size(), QSize(60, 24));

        // Here 0 selects a 24 x 24 square instead of a free width, unlike compactButton. A width
        // of 32 changes only the width, giving 32 x 24.
        QPushButton *icon = ui::iconButton(QStringLiteral("add"), QStringLiteral("Add tag"), &parent, 0);
        QCOMPARE(icon->size(), QSize(24, 24));
        QCOMPARE(icon->iconSize(), QSize(16, 16));
        QCOMPARE(icon->accessibleName(), QStringLiteral("Add tag"));
        QCOMPARE(ui::iconButton(QStringLiteral("add"), QString(), &parent, 32)->size(), QSize(32, 24));
    }

    void stateSetterClearsWithNull()
    {
        QLabel label;
        ui::setState(&label, "error");
        QCOMPARE(label.property("state").toString(), QStringLiteral("error"));
        ui::setState(&label, nullptr);
        // The property must be gone, not just empty: an empty string would still be a valid
        // QVariant and fail here.
        QVERIFY(!label.property("state").isValid());
    }

    void emptyState()
    {
        QWidget parent;
        QWidget *empty = ui::emptyState(QStringLiteral("No tags"), QString(), &parent);
        auto *detail = empty->findChild<QLabel *>(QStringLiteral("ostrelEmptyStateDetail"));
        QVERIFY(detail);
        // The parent is never shown, so isVisible() would be false in both cases. isHidden() tells
        // whether the label itself is hidden.
        QVERIFY(detail->isHidden());
        ui::setEmptyState(empty, QStringLiteral("Nothing"), QStringLiteral("Connect first"));
        QVERIFY(!detail->isHidden());
        QCOMPARE(empty->findChild<QLabel *>(QStringLiteral("ostrelEmptyStateTitle"))->text(), QStringLiteral("Nothing"));
        ui::setEmptyState(empty, QStringLiteral("Nothing"), QString());
        QVERIFY(detail->isHidden());
        // Nothing is compared here: the call passes by returning, which shows that a null widget
        // is accepted.
        ui::setEmptyState(nullptr, QString(), QString());
    }

    // The lines carry reasons from outside: markup in them is shown as it came, made or set.
    void emptyStateShowsTextAsWritten()
    {
        QWidget parent;
        const QString title = QStringLiteral("<b>Off</b>");
        const QString detail = QStringLiteral("<img src=x> <a href=y>why</a>");
        QWidget *empty = ui::emptyState(title, detail, &parent);
        auto *titleLabel = empty->findChild<QLabel *>(QStringLiteral("ostrelEmptyStateTitle"));
        auto *detailLabel = empty->findChild<QLabel *>(QStringLiteral("ostrelEmptyStateDetail"));
        // Sets the same texts a second time, so the format check below covers the update path as
        // well as creation.
        ui::setEmptyState(empty, title, detail);
        for (QLabel *label : {titleLabel, detailLabel}) {
            // Proves the samples are texts that a label left on automatic detection would render
            // as markup. Without it the format check could pass on harmless text.
            QVERIFY(Qt::mightBeRichText(label->text()));
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
    }

    void disclosureIcon()
    {
        QPushButton b(QStringLiteral("text"));
        // A size of 0 gives the default of 12 x 12, and the button's former text is removed.
        ui::setDisclosureIcon(&b, true, 0);
        QCOMPARE(b.text(), QString());
        QCOMPARE(b.iconSize(), QSize(12, 12));
    }

    void buttonRowLayout()
    {
        QWidget dialog;
        QVBoxLayout *layout = ui::dialogLayout(&dialog);
        QCOMPARE(layout->contentsMargins(), QMargins(16, 16, 16, 16));
        QCOMPARE(layout->spacing(), 12);
        // The buttons start without a parent. A layout that belongs to a widget makes that widget
        // the owner of what is put in it.
        QList<QPushButton *> buttons{new QPushButton(QStringLiteral("a")), new QPushButton(QStringLiteral("b")),
                                     new QPushButton(QStringLiteral("c"))};
        QHBoxLayout *row = ui::dialogButtonRow(layout, buttons);
        // Three items are expected in order: a spacer 4 high, the hairline frame, and one more
        // after them.
        QCOMPARE(layout->count(), 3);
        QCOMPARE(layout->itemAt(0)->spacerItem()->sizeHint().height(), 4);
        auto *line = qobject_cast<QFrame *>(layout->itemAt(1)->widget());
        QVERIFY(line);
        QCOMPARE(line->property("role").toString(), QStringLiteral("hairline"));
        QCOMPARE(row->spacing(), 8);
        QCOMPARE(row->count(), 4);
        QVERIFY(row->itemAt(0)->spacerItem());
        // Item 0 of the row is a spacer, so button i sits at i + 1: "a" at 1 and "c" at 3, which
        // makes the count of 4.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(row->itemAt(i + 1)->widget(), buttons[i]);
    }

    void styledTreeFollowsTheAccent()
    {
        QTreeWidget tree;
        setActiveModule(3);
        ui::styleTreeWidget(&tree, true);
        QVERIFY(tree.styleSheet().startsWith(QLatin1String(kAccentMarker)));
        // The match is exact, including the double spaces, so a change in how the sheet is laid
        // out breaks it as surely as a changed colour.
        QVERIFY(tree.styleSheet().contains(QLatin1String("QTreeWidget::item:selected {  background-color: #6d28d9;  color: #ffffff;}")));
        setActiveModule(0);
        ui::styleTreeWidget(&tree, false);
        QVERIFY(tree.styleSheet().contains(QLatin1String("background-color: #e7eeff;  color: #0c0e13;")));
        QCOMPARE(tree.palette().color(QPalette::Base).name(), QStringLiteral("#f4f5f7"));
    }

    void enterRunsOnTheCurrentRowButNotInItsEditor()
    {
        QListWidget list;
        list.addItems({QStringLiteral("a"), QStringLiteral("b")});
        // List items are not editable by default, and editItem() below opens no editor without
        // this flag.
        list.item(1)->setFlags(list.item(1)->flags() | Qt::ItemIsEditable);
        QStringList ran;
        runOnEnter(&list, [&ran](const QModelIndex &index) { ran << index.data().toString(); });
        list.show();
        list.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&list, 30000));
        list.setFocus();
        list.setCurrentRow(0);
        QTest::keyClick(&list, Qt::Key_Return);
        // Return with Control must not run the action: after both key presses the list still holds
        // a single "a".
        QTest::keyClick(&list, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(ran, QStringList{QStringLiteral("a")});
        // Return in the row's editor commits the text and runs nothing.
        list.setCurrentRow(1);
        list.editItem(list.item(1));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QLineEdit *>(QApplication::focusWidget()), 30000);
        // The editor opens with its text selected, so typing "2" replaces "b" instead of extending
        // it.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("2"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The delegate commits after the key press has been handled, so the new text is waited for
        // rather than read at once.
        QTRY_COMPARE_WITH_TIMEOUT(list.item(1)->text(), QStringLiteral("2"), 30000);
        QCOMPARE(ran, QStringList{QStringLiteral("a")});
        QTest::keyClick(&list, Qt::Key_Enter, Qt::KeypadModifier);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(ran, (QStringList{QStringLiteral("a"), QStringLiteral("2")}));
    }
};

UIKIT_TEST(TestFactories)

} // namespace factories
#include "TestFactories.moc"
