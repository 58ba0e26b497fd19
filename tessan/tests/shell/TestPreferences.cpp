// The preferences dialog stores each change at once and reads stored values anew.
#include "ShellTests.h"
#include "ShownAsText.h"

#include "app/DesignerSettings.h"
#include "app/TessanPreferencesDialog.h"
#include "ostrel/shell/KitSettings.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/SegmentedControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace preferences {

using namespace ostrel::tessan;

class TestPreferences : public QObject
{
    Q_OBJECT
private slots:
    void scriptEditorTab()
    {
        setUseExternalEditor(false);
        setExternalEditorPath(QStringLiteral("/opt/editor"));
        TessanPreferencesDialog dialog;
        auto *use = dialog.findChild<QCheckBox *>(QStringLiteral("useExternalEditor"));
        auto *path = dialog.findChild<QLineEdit *>(QStringLiteral("editorExecutable"));
        QCOMPARE(path->text(), QStringLiteral("/opt/editor"));
        for (const char *name : {"autoDetect", "testEditor"})
            QVERIFY(!dialog.findChild<QPushButton *>(QLatin1String(name))->isEnabled());
        QVERIFY(!path->isEnabled());
        use->setChecked(true);
        QVERIFY(useExternalEditor());
        QVERIFY(path->isEnabled() && dialog.findChild<QPushButton *>(QStringLiteral("testEditor"))->isEnabled());

        path->clear();
        QCOMPARE(externalEditorPath(), QString());
        QTest::keyClicks(path, QStringLiteral("/x"));
        QCOMPARE(externalEditorPath(), QStringLiteral("/x"));
        QCOMPARE(path->toolTip(), QStringLiteral("/x"));

        // Browse offers any file (the executable bit decides, not a name ending: the platform has no ".exe"),
        // asked without waiting: the picker is up once the click returns.
        const QString before = path->text();
        auto *browse = dialog.findChild<QPushButton *>(QStringLiteral("browseEditor"));
        browse->click();
        auto *files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY(files);
        const QStringList filters = files->nameFilters();
        files->reject();
        QCOMPARE(filters.size(), 1);
        QVERIFY2(filters.first().endsWith(QLatin1String("(*)")) && !filters.first().contains(QLatin1String(".exe")),
                 qPrintable(filters.first()));
        QCOMPARE(path->text(), before);

        // A file that cannot be run is refused, and the picker comes back once the refusal is
        // closed; a program is taken.
        QTemporaryDir scratch;
        const QString notes = scratch.filePath(QStringLiteral("notes.txt"));
        const QString program = scratch.filePath(QStringLiteral("editor"));
        for (const QString &file : {notes, program}) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("#!/bin/sh\n");
        }
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const auto pick = [](const QString &file) {
            auto *picker = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!picker)
                return false;
            picker->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(file);
            static_cast<QDialog *>(picker)->accept();
            return true;
        };
        browse->click();
        QVERIFY(pick(notes));
        auto *refusal = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(refusal && refusal->objectName() == QLatin1String("notExecutableBox"));
        QVERIFY2(refusal->text().startsWith(notes + QStringLiteral(" is not a program that can be run.")), qPrintable(refusal->text()));
        QCOMPARE(path->text(), before);
        refusal->accept();
        QVERIFY(pick(program));
        QTRY_COMPARE_WITH_TIMEOUT(path->text(), program, 30000);
        QCOMPARE(externalEditorPath(), program);
    }

    // Auto-detect finding no editor says so in a box that waits for nothing: the click returns
    // with it up over the dialog.
    void autoDetectWithoutAnEditorSaysSoWithoutWaiting()
    {
        setUseExternalEditor(true);
        setExternalEditorPath(QString());
        const QByteArray path = qgetenv("PATH");
        const auto restore = qScopeGuard([path] {
            qputenv("PATH", path);
            setUseExternalEditor(false);
        });
        QTemporaryDir empty;
        qputenv("PATH", empty.path().toLocal8Bit());
        TessanPreferencesDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        // A box run in a loop of its own is met while the click is still going: closed, so the
        // test fails instead of hanging.
        bool clicking = false;
        bool waited = false;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box && clicking) {
                waited = true;
                box->reject();
            }
        });
        closer.start(20);
        clicking = true;
        dialog.findChild<QPushButton *>(QStringLiteral("autoDetect"))->click();
        clicking = false;
        QVERIFY(!waited);
        auto *box = dialog.findChild<QMessageBox *>(QStringLiteral("editorNotFoundBox"));
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->windowTitle(), QStringLiteral("Auto-detect"));
        box->reject();
    }

    void reportingTab()
    {
        // A folder may be named like markup: the field's tip shows the path as written.
        const QString marked = QStringLiteral("/srv/<b>assets</b>");
        setReportAssetsRoot(marked);
        {
            TessanPreferencesDialog dialog;
            auto *dir = dialog.findChild<QLineEdit *>(QStringLiteral("assetsRoot"));
            QCOMPARE(dir->text(), marked);
            QCOMPARE(ostrel::tessan::test::shownText(dir->toolTip()), marked);
            dir->setText(marked + QLatin1Char('2'));
            QCOMPARE(ostrel::tessan::test::shownText(dir->toolTip()), marked + QLatin1Char('2'));
            dir->clear();
        }
        TessanPreferencesDialog reopened;
        QCOMPARE(reopened.findChild<QLineEdit *>(QStringLiteral("assetsRoot"))->text(),
                 QDir::homePath() + QStringLiteral("/Documents/Ostrel"));
        // Browse asks for a folder without waiting: the picker is up once the click returns.
        QTemporaryDir folder;
        reopened.findChild<QPushButton *>(QStringLiteral("browseAssetsRoot"))->click();
        auto *picker = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY(picker && picker->fileMode() == QFileDialog::Directory);
        picker->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(folder.path());
        static_cast<QDialog *>(picker)->accept();
        QTRY_COMPARE_WITH_TIMEOUT(reopened.findChild<QLineEdit *>(QStringLiteral("assetsRoot"))->text(), folder.path(), 30000);
        QCOMPARE(reportAssetsRoot(), folder.path());
        setReportAssetsRoot(QString());
    }

    // Each change is stored as it is made, with nothing to press that could fail instead: one the
    // settings file refuses (here its folder cannot be made) is said in the dialog, not only in the
    // log, and holds for this run.
    void aChangeTheStoreRefusesIsSaid()
    {
        namespace kit = ostrel::shell::kitSettings;
        QTemporaryDir scratch;
        const QString blocker = scratch.filePath(QStringLiteral("not-a-folder"));
        {
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QString path = blocker + QStringLiteral("/OstrelTessan.conf");
        kit::setStoreForTest([path] { return new QSettings(path, QSettings::IniFormat); });
        const auto back = qScopeGuard([] {
            kit::finishWrites(60000);
            kit::setStoreForTest({});
        });
        QVERIFY(kit::loadWithin(60000));
        TessanPreferencesDialog dialog;
        dialog.show();
        auto *notKept = dialog.findChild<QLabel *>(QStringLiteral("preferencesNotKept"));
        QVERIFY(notKept);
        QVERIFY(!notKept->isVisible());
        QTest::ignoreMessage(QtWarningMsg,
                             "[Settings] Could not keep a change of the designer's settings; it holds in this run only.");
        auto *use = dialog.findChild<QCheckBox *>(QStringLiteral("useExternalEditor"));
        const bool was = use->isChecked();
        use->click();
        QTRY_VERIFY_WITH_TIMEOUT(notKept->isVisible(), 30000);
        QVERIFY(notKept->text().startsWith(QStringLiteral("Tessan could not save a change to its settings file")));
        QCOMPARE(useExternalEditor(), !was);
        QVERIFY(!QFile::exists(path));
    }

    void appearanceFollowsTheme()
    {
        TessanPreferencesDialog dialog;
        auto *theme = dialog.findChild<ui::SegmentedControl *>(QStringLiteral("themeSegmented"));
        setTheme(OstrelTheme::Night);
        QCOMPARE(theme->currentIndex(), 1);
        setTheme(OstrelTheme::Daylight);
        QCOMPARE(theme->currentIndex(), 0);
        QCOMPARE(storedTheme(), OstrelTheme::Daylight);
    }
};

SHELL_TEST(TestPreferences)

} // namespace preferences
#include "TestPreferences.moc"
