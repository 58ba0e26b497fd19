// The style class editor on its own: the list and the table over a working
// copy, the checks of Add and Save, Copy JSON and Export in the export format,
// and Paste and Import with their refusals, collisions and summary.
#include "DialogsFixture.h"
#include "TessanTestRegistry.h"
#include "HeldThreadPool.h"

#include "dialogs/StyleClassEditorDialog.h"
#include "model/OffThread.h"
#include "model/ResourceImport.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>

namespace styleclasseditor {

using namespace ostrel::tessan;
using namespace dialogstest;

namespace {

QStringList classListTexts(StyleClassEditorDialog &dialog)
{
    QStringList out;
    auto *list = dialog.findChild<QListWidget *>("styleClassList");
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

QString messageOf(StyleClassEditorDialog &dialog)
{
    auto *label = dialog.findChild<QLabel *>("styleClassMessage");
    return label->isVisibleTo(&dialog) ? label->text() : QString();
}

void press(StyleClassEditorDialog &dialog, const char *name)
{
    dialog.findChild<QPushButton *>(QString::fromLatin1(name))->click();
}

// Add asks for the name without waiting: the prompt is answered where the test runs.
bool addClass(StyleClassEditorDialog &dialog, const QString &name)
{
    const auto met = whenDialog<QInputDialog>([name](QInputDialog *input) {
        input->setTextValue(name);
        input->accept();
    });
    press(dialog, "styleClassAdd");
    return metInTheTestsLoop(met);
}

std::shared_ptr<Met> chooseFile(const QString &path)
{
    return whenDialog<QFileDialog>([path](QFileDialog *files) {
        // Typed into the name field, as the engineer does; it may hold a suggested name.
        files->findChild<QLineEdit *>("fileNameEdit")->setText(path);
        static_cast<QDialog *>(files)->accept();
    });
}

// Answers the next message box with the button of that text and hands back its text.
std::shared_ptr<Met> answerBox(const QString &button, QString *text)
{
    return whenDialog<QMessageBox>([button, text](QMessageBox *box) {
        *text = box->text();
        for (QAbstractButton *candidate : box->buttons())
            if (candidate->text() == button) {
                candidate->click();
                return;
            }
        box->reject();
    });
}

void setCell(QTableWidget *table, int row, int column, const QString &text)
{
    if (!table->item(row, column))
        table->setItem(row, column, new QTableWidgetItem);
    table->item(row, column)->setText(text);
}

// Opens the first property's value cell for typing, as a double click does, and types text in
// it over what it held; false when no cell editor took the focus.
bool typeIntoValueCell(StyleClassEditorDialog &dialog, const QString &text)
{
    auto *table = dialog.findChild<QTableWidget *>("styleClassProperties");
    table->setFocus();
    table->setCurrentCell(0, 1);
    table->editItem(table->item(0, 1));
    auto *editor = qobject_cast<QLineEdit *>(dialog.focusWidget());
    if (!editor || editor->parentWidget() != table->viewport())
        return false;
    editor->selectAll();
    QTest::keyClicks(editor, text);
    return true;
}

} // namespace

class TestStyleClassEditor : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        // The file dialogs are Qt's own, so the test can answer them.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }

    void workingCopyListAndTable()
    {
        StyleClassEditorDialog empty({});
        QVERIFY(!empty.findChild<QTableWidget *>("styleClassProperties")->isEnabled());
        QVERIFY(!empty.findChild<QPushButton *>("styleClassRemove")->isEnabled());
        QVERIFY(!empty.findChild<QPushButton *>("styleClassAddProperty")->isEnabled());

        StyleClassEditorDialog dialog({{"b", QVariantMap{}}, {"B", QVariantMap{}}, {"a", QVariantMap{{"color", "red"}, {"n", 2}, {"on", true}}}});
        QCOMPARE(classListTexts(dialog), (QStringList{"a", "B", "b"}));
        QVERIFY(addClass(dialog, "9bad"));
        QVERIFY(messageOf(dialog).startsWith("Class name must start with a letter or underscore"));
        QVERIFY(addClass(dialog, "b"));
        QCOMPARE(messageOf(dialog), QStringLiteral("Class \"b\" already exists."));
        QVERIFY(addClass(dialog, "Equipment/Running"));
        QCOMPARE(messageOf(dialog), QString());
        QCOMPARE(dialog.findChild<QListWidget *>("styleClassList")->currentItem()->text(), QStringLiteral("Equipment/Running"));

        // Rows: an empty name is dropped, a repeated one keeps the lower value; typed values are texts.
        auto *table = dialog.findChild<QTableWidget *>("styleClassProperties");
        press(dialog, "styleClassAddProperty");
        press(dialog, "styleClassAddProperty");
        press(dialog, "styleClassAddProperty");
        setCell(table, 0, 0, " color ");
        setCell(table, 0, 1, "red");
        setCell(table, 1, 0, "color");
        setCell(table, 1, 1, " blue ");
        setCell(table, 2, 1, "orphan");
        // The table is written back when the selection moves on.
        auto *list = dialog.findChild<QListWidget *>("styleClassList");
        list->setCurrentRow(classListTexts(dialog).indexOf("a"));
        list->setCurrentRow(classListTexts(dialog).indexOf("Equipment/Running"));
        QCOMPARE(dialog.styleClasses().value("Equipment/Running").toMap(), (QVariantMap{{"color", "blue"}}));
        // A class only looked at keeps its numbers and true/false as they are.
        const QVariantMap a = dialog.styleClasses().value("a").toMap();
        QCOMPARE(a.value("n").typeId(), int(QMetaType::Int));
        QCOMPARE(a.value("on").typeId(), int(QMetaType::Bool));
        QCOMPARE(a, (QVariantMap{{"color", "red"}, {"n", 2}, {"on", true}}));
    }

    // Numbers and true/false are stored as JSON numbers and booleans: written back from the table on
    // a switch of class and on Save they keep their type, also when another of their kind is typed.
    void numbersAndTrueFalseKeepTheirType_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("typed"); // empty: left as shown
        QTest::addColumn<QVariant>("saved");
        QTest::newRow("whole number") << QVariant(12) << QString() << QVariant(12);
        QTest::newRow("number from a file") << QVariant(qlonglong(12)) << QString() << QVariant(qlonglong(12));
        QTest::newRow("decimal") << QVariant(0.5) << QString() << QVariant(0.5);
        QTest::newRow("true") << QVariant(true) << QString() << QVariant(true);
        QTest::newRow("false") << QVariant(false) << QString() << QVariant(false);
        QTest::newRow("number typed over") << QVariant(12) << " 14 " << QVariant(qlonglong(14));
        QTest::newRow("decimal typed over") << QVariant(12) << "1.25" << QVariant(1.25);
        QTest::newRow("false typed over true") << QVariant(true) << "false" << QVariant(false);
        QTest::newRow("text typed over a number") << QVariant(12) << "12px" << QVariant("12px");
        QTest::newRow("text typed over true") << QVariant(true) << "yes" << QVariant("yes");
        QTest::newRow("a number stays text") << QVariant("12") << QString() << QVariant("12");
    }
    void numbersAndTrueFalseKeepTheirType()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, typed);
        QFETCH(QVariant, saved);
        StyleClassEditorDialog dialog({{"a", QVariantMap{{"p", stored}}}, {"b", QVariantMap{{"q", 1}}}});
        auto *table = dialog.findChild<QTableWidget *>("styleClassProperties");
        QCOMPARE(table->item(0, 1)->text(), stored.toString());
        if (!typed.isEmpty())
            setCell(table, 0, 1, typed);
        // Written back on the way to the other class and again on Save.
        auto *list = dialog.findChild<QListWidget *>("styleClassList");
        list->setCurrentRow(1);
        list->setCurrentRow(0);
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const QJsonObject json = QJsonObject::fromVariantMap(dialog.styleClasses());
        QCOMPARE(json.value("a").toObject().value("p"), QJsonValue::fromVariant(saved));
        QCOMPARE(json.value("b").toObject().value("q"), QJsonValue(1));
    }

    // Cancel, Escape and closing ask before dropping an edit; a class only looked at is none.
    void leavingAsksOnlyAfterAnEdit_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("stillOpen");
        QTest::newRow("untouched") << "none" << "escape" << "Keep editing" << false << false;
        QTest::newRow("only looked at") << "look" << "cancel" << "Keep editing" << false << false;
        QTest::newRow("class added, kept") << "add" << "escape" << "Keep editing" << true << true;
        QTest::newRow("property typed, discarded") << "property" << "close" << "Discard" << true << false;
        QTest::newRow("class removed, kept") << "remove" << "cancel" << "Keep editing" << true << true;
        QTest::newRow("cell still being typed in, kept") << "typing" << "close" << "Keep editing" << true << true;
    }
    void leavingAsksOnlyAfterAnEdit()
    {
        QFETCH(QString, edit);
        QFETCH(QString, how);
        QFETCH(QString, answer);
        QFETCH(bool, asked);
        QFETCH(bool, stillOpen);
        const QVariantMap opened{{"a", QVariantMap{{"color", "red"}}}, {"b", QVariantMap{{"n", 2}, {"on", true}}}};
        StyleClassEditorDialog dialog(opened);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        auto *list = dialog.findChild<QListWidget *>("styleClassList");
        if (edit == "look") {
            list->setCurrentRow(classListTexts(dialog).indexOf("b"));
            list->setCurrentRow(classListTexts(dialog).indexOf("a"));
        } else if (edit == "add") {
            QVERIFY(addClass(dialog, "fresh"));
            QCOMPARE(classListTexts(dialog), (QStringList{"a", "b", "fresh"}));
        } else if (edit == "property") {
            setCell(dialog.findChild<QTableWidget *>("styleClassProperties"), 0, 1, "blue");
        } else if (edit == "remove") {
            press(dialog, "styleClassRemove");
        } else if (edit == "typing") {
            // The cell's editor takes the focus only in the active window.
            QVERIFY(QTest::qWaitForWindowActive(&dialog, 30000));
            QVERIFY(typeIntoValueCell(dialog, QStringLiteral("blue")));
        }
        const QStringList listed = classListTexts(dialog);
        DiscardAnswers answers(answer);
        leave(dialog, how);
        // Asked without waiting: answered once the question is up, where the test runs.
        if (asked)
            QTRY_COMPARE_WITH_TIMEOUT(answers.asked, 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!qobject_cast<QMessageBox *>(QApplication::activeModalWidget()), 30000);
        QCOMPARE(answers.asked, int(asked));
        QCOMPARE(answers.loopLevels, QList<int>(int(asked), QThread::currentThread()->loopLevel()));
        QCOMPARE(dialog.isVisible(), stillOpen);
        if (stillOpen)
            QCOMPARE(classListTexts(dialog), listed);
        else
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        if (edit == "typing")
            QCOMPARE(dialog.findChild<QTableWidget *>("styleClassProperties")->item(0, 1)->text(), QStringLiteral("blue"));
    }

    void saveChecksEveryClass()
    {
        StyleClassEditorDialog dialog({{"primary", QVariantMap{{"color", "red; x"}}}});
        auto *save = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save);
        save->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(messageOf(dialog),
                 QStringLiteral("Class \"primary\": property \"color\" contains '{', '}', ';', @import or url( — the runtime "
                                "refuses those values."));
        auto *table = dialog.findChild<QTableWidget *>("styleClassProperties");
        setCell(table, 0, 1, "red");
        save->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.styleClasses(), (QVariantMap{{"primary", QVariantMap{{"color", "red"}}}}));
    }

    // Class and property names come from the project: quoted whole, a long run of blanks in one kept
    // the wrapped message laying out for good. Shown cut, on one line.
    void saveQuotesTheProjectsNamesCut_data()
    {
        QTest::addColumn<QVariantMap>("classes");
        QTest::addColumn<QString>("starts");
        QTest::addColumn<QString>("ends");
        const QString blanks(70000, QLatin1Char(' '));
        const QString mustBe = QStringLiteral("\u2026\" must be a string, number or true/false.");
        QTest::newRow("class name") << QVariantMap{{"a" + blanks + "b", QVariantMap{}}} << "Invalid class name: a   "
                                    << QStringLiteral("   \u2026");
        QTest::newRow("property name") << QVariantMap{{"card", QVariantMap{{"p" + blanks + "q", QVariantList{}}}}}
                                       << "Class \"card\": property \"p   " << mustBe;
        QTest::newRow("long property name, refused value")
            << QVariantMap{{"card", QVariantMap{{QString(600, u'p'), "url(x)"}}}} << "Class \"card\": property \"ppp"
            << QStringLiteral("\u2026\" contains '{', '}', ';', @import or url( — the runtime refuses those values.");
        QTest::newRow("property name over lines")
            << QVariantMap{{"card", QVariantMap{{QStringLiteral("p\nq").repeated(30), QVariantList{}}}}}
            << "Class \"card\": property \"p" << mustBe;
    }
    void saveQuotesTheProjectsNamesCut()
    {
        QFETCH(QVariantMap, classes);
        QFETCH(QString, starts);
        QFETCH(QString, ends);
        StyleClassEditorDialog dialog(classes);
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        const QString shown = messageOf(dialog);
        QVERIFY2(shown.startsWith(starts), qPrintable(shown.left(80)));
        QVERIFY2(shown.endsWith(ends), qPrintable(shown.right(80)));
        QVERIFY(!shown.contains(QLatin1Char('\n')));
        QVERIFY2(shown.size() < 1200, qPrintable(QString::number(shown.size())));
        QVERIFY(shown.contains(QChar(0x2026)));
    }

    // A hand-edited or older project may hold an object, a list or null: written back from the table it is
    // not flattened to an empty text, and Save names it instead of storing a value the runtime refuses.
    void valuesTheTableCannotHoldAreKept()
    {
        const QVariantMap object{{"a", 1}};
        const QVariantList list{1, 2};
        StyleClassEditorDialog dialog(
            {{"x", QVariantMap{{"p", object}, {"q", "1"}, {"r", list}, {"s", QVariant::fromValue(nullptr)}}}});
        auto *table = dialog.findChild<QTableWidget *>("styleClassProperties");
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("{\"a\":1}"));
        QCOMPARE(table->item(2, 1)->text(), QStringLiteral("[1,2]"));
        QCOMPARE(table->item(3, 1)->text(), QStringLiteral("null"));
        setCell(table, 1, 1, "2");
        auto *save = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save);
        save->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(messageOf(dialog), QStringLiteral("Class \"x\": property \"p\" must be a string, number or true/false."));
        const QVariantMap kept = dialog.styleClasses().value("x").toMap();
        QCOMPARE(kept.value("p"), QVariant(object));
        QCOMPARE(kept.value("q"), QVariant("2"));
        QCOMPARE(kept.value("r"), QVariant(list));
        QCOMPARE(kept.value("s").typeId(), int(QMetaType::Nullptr));
        // A value typed over one replaces it.
        setCell(table, 0, 1, "solid");
        setCell(table, 2, 1, "auto");
        setCell(table, 3, 1, "none");
        save->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.styleClasses(),
                 (QVariantMap{{"x", QVariantMap{{"p", "solid"}, {"q", "2"}, {"r", "auto"}, {"s", "none"}}}}));
    }

    // A value longer than a line edit takes when its text is set (32767 characters), such as a
    // gradient of many stops, is edited whole in its cell: a character typed at its end keeps the rest.
    void aLongValueIsEditedWhole()
    {
        QStringList stops;
        for (int i = 0; i < 3000; ++i)
            stops << QStringLiteral("rgba(%1, 20, 30, 0.5) %2%").arg(i % 256).arg(i / 30.0);
        const QString gradient = QStringLiteral("linear-gradient(90deg, %1)").arg(stops.join(QStringLiteral(", ")));
        QVERIFY(gradient.size() > 40000);
        StyleClassEditorDialog dialog({{"a", QVariantMap{{"background", gradient}, {"color", "red"}}}});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        auto *table = dialog.findChild<QTableWidget *>("styleClassProperties");
        QCOMPARE(table->item(0, 1)->text(), gradient);
        table->setFocus();
        table->setCurrentCell(0, 1);
        table->editItem(table->item(0, 1));
        const QPointer<QLineEdit> editor = qobject_cast<QLineEdit *>(dialog.focusWidget());
        QVERIFY(editor && editor->parentWidget() == table->viewport());
        editor->end(false);
        QTest::keyClicks(editor, QStringLiteral(" "));
        QTest::keyClick(editor, Qt::Key_Return);
        // The cell takes the editor's text once it closes.
        QTRY_VERIFY_WITH_TIMEOUT(!editor, 30000);
        setCell(table, 1, 1, "blue");
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.styleClasses(), (QVariantMap{{"a", QVariantMap{{"background", gradient}, {"color", "blue"}}}}));
    }

    void exportAndImportTheExportFormat()
    {
        StyleClassEditorDialog dialog({{"primary", QVariantMap{{"color", "red"}}}, {"alarm", QVariantMap{{"weight", 2}}}});
        QCOMPARE(classListTexts(dialog), (QStringList{"alarm", "primary"}));
        // Copy writes the table back first; a number stays one.
        press(dialog, "styleClassCopyJson");
        QCOMPARE(QJsonDocument::fromJson(QApplication::clipboard()->text().toUtf8()).object(),
                 (QJsonObject{{"schemaVersion", 5}, {"styleClasses", QJsonObject{{"alarm", QJsonObject{{"weight", 2}}}}}}));

        const QString path = m_dir.filePath("classes");
        const auto exportAsked = chooseFile(path);
        press(dialog, "styleClassExportFile");
        QVERIFY(metInTheTestsLoop(exportAsked));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path + ".json"), 20000);
        QFile written(path + ".json");
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        QVERIFY(bytes.endsWith("}\n"));
        QVERIFY(bytes.contains("\n    \"schemaVersion\": 5"));
        // Read back by another program's JSON reader.
        QProcess python;
        python.start("python3", {"-c", "import json,sys; d=json.load(open(sys.argv[1])); print(d['schemaVersion'], sorted(d['styleClasses']))",
                                 path + ".json"});
        QVERIFY(python.waitForFinished(30000));
        QCOMPARE(python.readAllStandardOutput().trimmed(), QByteArray("5 ['alarm', 'primary']"));

        // Both classes collide; Skip existing changes nothing.
        QString question;
        const auto importAsked = chooseFile(path + ".json");
        const auto collisionAsked = answerBox("Skip existing", &question);
        press(dialog, "styleClassImportFile");
        QTRY_VERIFY_WITH_TIMEOUT(!question.isEmpty(), 20000);
        QVERIFY(metInTheTestsLoop(importAsked) && metInTheTestsLoop(collisionAsked));
        QVERIFY(question.startsWith("2 of the imported classes already exist:\n\nalarm\nprimary\n\n"));
        QCOMPARE(messageOf(dialog), QStringLiteral("Imported 0 style classes (2 skipped). Press Save to keep it."));
        QCOMPARE(dialog.styleClasses().value("alarm").toMap(), (QVariantMap{{"weight", 2}}));

        // Overwrite from the clipboard, plus one new class.
        QApplication::clipboard()->setText(
            R"j({"styleClasses": {"alarm": {"weight": 7}, "fresh": {"color": "blue"}}})j");
        answerBox("Overwrite", &question);
        press(dialog, "styleClassPasteJson");
        // Read and checked on a worker: the answer comes once that is done.
        QTRY_COMPARE_WITH_TIMEOUT(messageOf(dialog), QStringLiteral("Imported 2 style classes (1 overwritten). Press Save to keep it."),
                                  20000);
        QCOMPARE(dialog.styleClasses().value("alarm").toMap(), (QVariantMap{{"weight", 7}}));
        QCOMPARE(dialog.findChild<QListWidget *>("styleClassList")->currentItem()->text(), QStringLiteral("alarm"));
    }

    // Export writes on a worker: while the pool is held the dialog goes on, and a dialog closed
    // before the write ends still leaves the whole file.
    void exportOutlivesTheDialog()
    {
        const QString path = m_dir.filePath("held.json");
        auto dialog = std::make_unique<StyleClassEditorDialog>(
            QVariantMap{{"alarm", QVariantMap{{"weight", 2}}}, {"primary", QVariantMap{{"color", "red"}}}});
        PoolHold pool;
        const auto asked = whenDialog<QFileDialog>([&pool, path](QFileDialog *files) {
            pool.hold();
            files->findChild<QLineEdit *>("fileNameEdit")->setText(path);
            static_cast<QDialog *>(files)->accept();
        });
        press(*dialog, "styleClassExportFile");
        QVERIFY(metInTheTestsLoop(asked));
        bool ticked = false;
        QTimer::singleShot(0, [&ticked] { ticked = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ticked, 30000);
        QVERIFY(!QFile::exists(path));
        dialog.reset();
        pool.release();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 20000);
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QJsonObject classes = QJsonDocument::fromJson(written.readAll()).object().value("styleClasses").toObject();
        QCOMPARE(classes.keys(), (QStringList{"alarm", "primary"}));
    }

    // A pipe gives its bytes only once a writer comes, and the writer comes only after Import has
    // returned: the file is read on a worker, never on the GUI thread.
    void importReadsOffTheGuiThread()
    {
        const QString pipe = m_dir.filePath("pipe.json");
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QSemaphore returned;
        bool writerWaitedInVain = false;
        std::thread writer([&] {
            writerWaitedInVain = !returned.tryAcquire(1, 30000);
            QFile out(pipe);
            if (out.open(QIODevice::WriteOnly))
                out.write(R"j({"styleClasses": {"fresh": {"color": "blue"}}})j");
        });
        const auto joined = qScopeGuard([&] {
            returned.release();
            if (writer.joinable())
                writer.join();
        });
        StyleClassEditorDialog dialog({{"keep", QVariantMap{}}});
        const auto asked = chooseFile(pipe);
        press(dialog, "styleClassImportFile");
        QVERIFY(metInTheTestsLoop(asked));
        bool ticked = false;
        QTimer::singleShot(0, [&ticked] { ticked = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ticked, 30000);
        returned.release();
        QTRY_COMPARE_WITH_TIMEOUT(messageOf(dialog), QStringLiteral("Imported 1 style class. Press Save to keep it."), 20000);
        writer.join();
        QVERIFY(!writerWaitedInVain);
        QCOMPARE(classListTexts(dialog), (QStringList{"fresh", "keep"}));
    }

    // A paste is read on a worker: a value typed meanwhile, its cell still open when the classes
    // arrive and the table is filled anew, is kept in its class.
    void aCellTypedInWhileAPasteIsReadIsKept()
    {
        StyleClassEditorDialog dialog({{"keep", QVariantMap{{"color", "red"}}}});
        dialog.show();
        // The cell's editor takes the focus only in the active window.
        QVERIFY(QTest::qWaitForWindowActive(&dialog, 30000));
        QApplication::clipboard()->setText(R"j({"styleClasses": {"fresh": {"color": "green"}}})j");
        PoolHold pool;
        pool.hold();
        press(dialog, "styleClassPasteJson");
        QVERIFY(typeIntoValueCell(dialog, QStringLiteral("blue")));
        pool.release();
        QTRY_COMPARE_WITH_TIMEOUT(messageOf(dialog), QStringLiteral("Imported 1 style class. Press Save to keep it."), 20000);
        QCOMPARE(dialog.styleClasses(),
                 (QVariantMap{{"fresh", QVariantMap{{"color", "green"}}}, {"keep", QVariantMap{{"color", "blue"}}}}));
    }

    // Save while an import file is still being read would close the dialog without it: Save is
    // unavailable until the file has been read, and says why.
    void saveWaitsForAnImportBeingRead()
    {
        const QString path = m_dir.filePath("late.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"j({"styleClasses": {"fresh": {"color": "blue"}}})j");
        file.close();
        StyleClassEditorDialog dialog({{"keep", QVariantMap{}}});
        auto *save = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save);
        PoolHold pool;
        const auto asked = whenDialog<QFileDialog>([&pool, path](QFileDialog *files) {
            pool.hold();
            files->findChild<QLineEdit *>("fileNameEdit")->setText(path);
            static_cast<QDialog *>(files)->accept();
        });
        press(dialog, "styleClassImportFile");
        QVERIFY(metInTheTestsLoop(asked));
        QVERIFY(!save->isEnabled());
        QCOMPARE(save->toolTip(), QStringLiteral("Save is available once the import file has been read."));
        QCOMPARE(messageOf(dialog), QStringLiteral("Reading the import file… Save is available once it has been read."));
        save->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        pool.release();
        QTRY_COMPARE_WITH_TIMEOUT(messageOf(dialog), QStringLiteral("Imported 1 style class. Press Save to keep it."), 20000);
        QVERIFY(save->isEnabled());
        QCOMPARE(save->toolTip(), QString());
        save->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.styleClasses().keys(), (QStringList{"fresh", "keep"}));
    }

    // An import whose read fails on the worker is refused like one that cannot be read, and Save
    // is available again: nothing waits for a read that will never come.
    void aFailedImportReadLeavesNothingWaiting()
    {
        const QString path = m_dir.filePath("fails.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"j({"styleClasses": {"fresh": {"color": "blue"}}})j");
        file.close();
        setOffThreadFaultForTests([](const char *what) {
            if (qstrcmp(what, "reading style classes to import") == 0)
                throw std::runtime_error("the share went away");
        });
        const auto noFault = qScopeGuard([] { setOffThreadFaultForTests({}); });
        StyleClassEditorDialog dialog({{"keep", QVariantMap{}}});
        auto *save = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save);
        QString shown;
        chooseFile(path);
        answerBox("OK", &shown);
        press(dialog, "styleClassImportFile");
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 20000);
        QCOMPARE(shown, QStringLiteral("Nothing was imported — the fails.json could not be read: the share went away"));
        QVERIFY(save->isEnabled());
        QCOMPARE(save->toolTip(), QString());
        QCOMPARE(messageOf(dialog), QString());
        QCOMPARE(dialog.styleClasses().keys(), (QStringList{"keep"}));

        // The next import is read as ever.
        setOffThreadFaultForTests({});
        chooseFile(path);
        press(dialog, "styleClassImportFile");
        QTRY_COMPARE_WITH_TIMEOUT(messageOf(dialog), QStringLiteral("Imported 1 style class. Press Save to keep it."), 20000);
    }

    // The clipboard's text is measured and parsed on a worker, and a paste asked for after an
    // import file lands after it: here it overwrites the class the file brought.
    void pasteIsReadOffTheGuiThreadAfterTheFileAskedFirst()
    {
        const QString path = m_dir.filePath("first.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"j({"styleClasses": {"fresh": {"color": "red"}}})j");
        file.close();
        StyleClassEditorDialog dialog({{"keep", QVariantMap{}}});
        auto *save = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save);
        PoolHold pool;
        const auto asked = whenDialog<QFileDialog>([&pool, path](QFileDialog *files) {
            pool.hold();
            files->findChild<QLineEdit *>("fileNameEdit")->setText(path);
            static_cast<QDialog *>(files)->accept();
        });
        press(dialog, "styleClassImportFile");
        // The picker is up over the dialog until the file is chosen: Paste comes after.
        QVERIFY(metInTheTestsLoop(asked));
        QApplication::clipboard()->setText(R"j({"styleClasses": {"fresh": {"color": "blue"}}})j");
        press(dialog, "styleClassPasteJson");
        bool ticked = false;
        QTimer::singleShot(0, [&ticked] { ticked = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ticked, 30000);
        QCOMPARE(dialog.styleClasses().keys(), (QStringList{"keep"}));
        QVERIFY(!save->isEnabled());
        QString question;
        answerBox("Overwrite", &question);
        pool.release();
        QTRY_COMPARE_WITH_TIMEOUT(messageOf(dialog), QStringLiteral("Imported 1 style class (1 overwritten). Press Save to keep it."),
                                  20000);
        QVERIFY(question.startsWith("1 of the imported classes already exist:\n\nfresh\n\n"));
        QCOMPARE(dialog.styleClasses().value("fresh").toMap(), (QVariantMap{{"color", "blue"}}));
        QVERIFY(save->isEnabled());

        // A paste alone: Save waits for it too, and says what it waits for.
        pool.hold();
        QApplication::clipboard()->setText(R"j({"styleClasses": {"late": {"color": "green"}}})j");
        press(dialog, "styleClassPasteJson");
        QVERIFY(!save->isEnabled());
        QCOMPARE(save->toolTip(), QStringLiteral("Save is available once the pasted text has been read."));
        QCOMPARE(messageOf(dialog), QStringLiteral("Reading the pasted text… Save is available once it has been read."));
        pool.release();
        QTRY_COMPARE_WITH_TIMEOUT(messageOf(dialog), QStringLiteral("Imported 1 style class. Press Save to keep it."), 20000);
        save->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.styleClasses().keys(), (QStringList{"fresh", "keep", "late"}));
    }

    // Paste pressed again and again with a clipboard over the limit keeps no copy of it while the
    // workers are busy: the text is weighed first, and refused once.
    void pastesOverTheLimitAreNotQueued()
    {
        StyleClassEditorDialog dialog({{"keep", QVariantMap{}}});
        auto *save = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save);
        QStringList shown;
        QTimer answers;
        answers.setInterval(20);
        connect(&answers, &QTimer::timeout, this, [&shown] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box && box->isVisible()) {
                shown << box->text();
                box->accept();
            }
        });
        answers.start();
        const QString tooLarge = QString(resourceportability::kGatewaySaveByteLimit + 1, u'x');
        QApplication::clipboard()->setText(tooLarge);
        PoolHold pool;
        pool.hold();
        for (int i = 0; i < 5; ++i)
            press(dialog, "styleClassPasteJson");
        // With the clipboard's own copy gone, nothing else holds the text.
        QApplication::clipboard()->clear();
        QVERIFY(tooLarge.isDetached());
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(save->isEnabled(), 20000);
        QCOMPARE(shown, QStringList{QStringLiteral("The clipboard holds more than 20 MB of text — more than the gateway "
                                                   "saves in one project. Nothing was pasted.")});
        QCOMPARE(dialog.styleClasses(), (QVariantMap{{"keep", QVariantMap{}}}));
    }

    void importRefusals_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("screens") << R"j({"screens": []})j"
                                 << "The clipboard carries \"screens\" — that is not a style class export. Import it from the "
                                    "workspace or panel it belongs to.";
        QTest::newRow("newer") << R"j({"schemaVersion": 6, "styleClasses": {"a": {}}})j"
                               << "The clipboard was exported by a NEWER version of Ostrel (schema 6; this build understands up to 5). "
                                  "Importing it here would silently drop the fields this build does not know about. Upgrade "
                                  "Ostrel, or re-export from a build at or below schema 5.";
        QTest::newRow("no entries") << R"j({"styleClasses": {}})j"
                                    << "Nothing was imported — the clipboard failed validation:\n\nThere are no style classes in it.";
        // More than the gateway takes in one save, counted in UTF-8 bytes: it could never be saved.
        const QString tooLarge = QStringLiteral("The clipboard holds more than 20 MB of text — more than the gateway saves "
                                                "in one project. Nothing was pasted.");
        QTest::newRow("over the gateway's limit")
            << QStringLiteral(R"j({"styleClasses": {"a": {"content": "%1"}}})j").arg(QString(resourceportability::kGatewaySaveByteLimit, u'x'))
            << tooLarge;
        QTest::newRow("over it in three-byte signs")
            << QStringLiteral(R"j({"styleClasses": {"a": {"content": "%1"}}})j").arg(QString(resourceportability::kGatewaySaveByteLimit / 3, u'\u20ac'))
            << tooLarge;
        QTest::newRow("bad value") << R"j({"styleClasses": {"a": {"background": "url(x)"}}})j"
                                   << "Nothing was imported — the clipboard failed validation:\n\nEntry 1 (\"a\"): property "
                                      "\"background\" contains '{', '}', ';', @import or url( — the runtime refuses those values.";
        // The property name is the file's: shown cut, the reason after it is kept.
        QTest::newRow("bad value under a long property name")
            << QStringLiteral(R"j({"styleClasses": {"a": {"%1": "url(x)"}}})j").arg(QString(600, u'p'))
            << QStringLiteral("Nothing was imported — the clipboard failed validation:\n\nEntry 1 (\"a\"): property \"%1\u2026\" "
                              "contains '{', '}', ';', @import or url( — the runtime refuses those values.")
                   .arg(QString(200, u'p'));
    }
    void importRefusals()
    {
        QFETCH(QString, text);
        QFETCH(QString, refusal);
        StyleClassEditorDialog dialog({{"keep", QVariantMap{}}});
        QApplication::clipboard()->setText(text);
        QString shown;
        answerBox("OK", &shown);
        press(dialog, "styleClassPasteJson");
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 20000);
        QCOMPARE(shown, refusal);
        QCOMPARE(dialog.styleClasses(), (QVariantMap{{"keep", QVariantMap{}}}));
    }
};

TESSAN_TEST(TestStyleClassEditor)

} // namespace styleclasseditor
#include "TestStyleClassEditor.moc"
