// The external editor setup dialog and the keyboard shortcuts list.
#include "ShellTests.h"

#include "app/DesignerSettings.h"
#include "editor/ExternalEditorSetupDialog.h"
#include "app/KeyboardShortcutsDialog.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

namespace editordialogs {

using namespace ostrel::tessan;

// Three independent tests. The setup dialog is driven through its child widgets and judged by the
// path stored afterwards, the label cleaning runs from a table, and the shortcuts dialog is
// compared row by row with a menu bar built in the test.
class TestEditorDialogs : public QObject
{
    Q_OBJECT
private slots:
    void editorChoice()
    {
        // An empty directory as the whole PATH makes the result independent of the editors
        // installed on the machine.
        QTemporaryDir bin;
        // The environment belongs to the whole process, so the old value is kept and put back at
        // the end.
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit());
        setExternalEditorPath(QString());
        {
            ExternalEditorSetupDialog dialog;
            // Widgets are looked up by object name; a name changed in the dialog would give a null
            // pointer here.
            auto *path = dialog.findChild<QLineEdit *>(QStringLiteral("editorPath"));
            auto *error = dialog.findChild<QLabel *>(QStringLiteral("editorError"));
            QPushButton *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
            QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("detectedEditor"))->isHidden());
            // Nothing typed and nothing found: no way forward, but nothing wrong either.
            QVERIFY(!ok->isEnabled());
            QVERIFY(error->isHidden());

            // The directory exists but is not a file, so existence alone must not enable OK.
            // Clearing the field returns to the neutral state without an error.
            path->setText(bin.path());
            QVERIFY(!ok->isEnabled());
            QVERIFY(!error->isHidden());
            QCOMPARE(error->text(), QStringLiteral("That path is not an existing file."));
            path->clear();
            QVERIFY(error->isHidden());

            // Two blanks before and one after: the path is accepted, and the stored value read
            // below is the bare "/bin/sh".
            path->setText(QStringLiteral("  /bin/sh "));
            QVERIFY(ok->isEnabled());
            ok->click();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QCOMPARE(externalEditorPath(), QStringLiteral("/bin/sh"));
        {
            // A cancelled dialog stores nothing.
            ExternalEditorSetupDialog dialog;
            // A different existing file, so a value stored by mistake would show in the comparison
            // below.
            dialog.findChild<QLineEdit *>(QStringLiteral("editorPath"))->setText(QStringLiteral("/bin/true"));
            dialog.reject();
        }
        QCOMPARE(externalEditorPath(), QStringLiteral("/bin/sh"));
        qputenv("PATH", oldPath);
    }

    void cleanText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("clean");
        QTest::newRow("mnemonic") << "&Save" << "Save";
        QTest::newRow("dots") << " Save &As..." << "Save As";
        // The dots go only when they end the raw text. Here a blank ends it, so they stay and only
        // the blank is trimmed.
        QTest::newRow("dots before a blank stay") << "Go... " << "Go...";
        QTest::newRow("ellipsis") << QStringLiteral("Open…") << "Open";
        // Two ellipsis characters go in and one comes out, so the removal happens once and does
        // not repeat.
        QTest::newRow("one ellipsis only") << QStringLiteral("Wait……") << QStringLiteral("Wait…");
    }
    void cleanText()
    {
        // The fetched names and types must match the columns declared in the data function.
        QFETCH(QString, text);
        QFETCH(QString, clean);
        QCOMPARE(cleanActionText(text), clean);
    }

    void shortcutList()
    {
        QMenuBar bar;
        QMenu *file = bar.addMenu(QStringLiteral("&File"));
        file->addAction(QStringLiteral("&Open…"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
        file->addSeparator();
        // An action without a shortcut must not appear in the list.
        file->addAction(QStringLiteral("No key"));
        QMenu *recent = file->addMenu(QStringLiteral("Recent"));
        QAction *named = recent->addAction(QStringLiteral("Reopen"));
        named->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+T")));
        // This property replaces the action's own text, so the row reads "Reopen last project" and
        // not "Reopen".
        named->setProperty("shortcutLabel", QStringLiteral("Reopen last project"));
        // A menu in which no action has a shortcut gets no group at all.
        bar.addMenu(QStringLiteral("&Empty"))->addAction(QStringLiteral("Nothing"));

        KeyboardShortcutsDialog dialog(&bar);
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("shortcutTree"));
        // Flattens the tree into one list: group titles as they are, children indented by two
        // blanks as "name=keys".
        QStringList rows;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem *group = tree->topLevelItem(i);
            rows << group->text(0);
            for (int j = 0; j < group->childCount(); ++j)
                rows << QStringLiteral("  ") + group->child(j)->text(0) + QLatin1Char('=') + group->child(j)->text(1);
        }
        // The submenu's action is listed directly under File, with no group for Recent. The Canvas
        // and Report layout groups do not come from the menu bar; the dialog adds them itself. The
        // order of the rows counts too.
        QCOMPARE(rows, QStringList({QStringLiteral("File"), QStringLiteral("  Open=Ctrl+O"),
                                    QStringLiteral("  Reopen last project=Ctrl+Shift+T"), QStringLiteral("Canvas"),
                                    QStringLiteral("  Delete selected component(s)=Delete / Backspace"),
                                    QStringLiteral("  Finish drawing pipe=Enter"),
                                    QStringLiteral("  Cancel pipe draw / editing=Escape"),
                                    QStringLiteral("  Remove pipe vertex=Delete / Backspace (while editing a pipe)"),
                                    QStringLiteral("Report layout"),
                                    QStringLiteral("  Resize the selected shape by a grid step=Ctrl+Shift+Arrow keys")}));
    }
};

SHELL_TEST(TestEditorDialogs)

} // namespace editordialogs
#include "TestEditorDialogs.moc"
