// The style class editor under real keys: Return on a property's cell opens it for typing
// instead of pressing Save.
#include "TessanTestRegistry.h"

#include "dialogs/StyleClassEditorDialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTableWidget>
#include <QTest>

namespace styleclasseditorroad {

using namespace ostrel::tessan;

class TestStyleClassEditorRoad : public QObject
{
    Q_OBJECT
private slots:
    // Return on a clicked cell pressed Save: the dialog closed and the classes went to the project
    // while the engineer meant to type the value.
    void returnOnACellOpensItForTyping()
    {
        StyleClassEditorDialog dialog({{"a", QVariantMap{{"color", "red"}}}});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog, 30000));
        auto *table = dialog.findChild<QTableWidget *>("styleClassProperties");
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(0, 1)).center());
        QTRY_VERIFY_WITH_TIMEOUT(table->hasFocus(), 30000);
        for (const char *typed : {"blue", "green"}) {
            QTest::keyClick(table, Qt::Key_Return);
            const QPointer<QLineEdit> editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
            QVERIFY(editor && editor->parentWidget() == table->viewport());
            QVERIFY(dialog.isVisible());
            editor->selectAll();
            QTest::keyClicks(editor, QString::fromLatin1(typed));
            QTest::keyClick(editor, Qt::Key_Return);
            // The cell takes the text once the editor closes; the dialog stays up.
            QTRY_VERIFY_WITH_TIMEOUT(!editor && table->hasFocus(), 30000);
            QCOMPARE(table->item(0, 1)->text(), QString::fromLatin1(typed));
            QVERIFY(dialog.isVisible());
        }
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
};

TESSAN_TEST(TestStyleClassEditorRoad)

} // namespace styleclasseditorroad
#include "TestStyleClassEditorRoad.moc"
