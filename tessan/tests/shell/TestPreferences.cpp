// The preferences dialog stores each change at once and reads stored values anew.
#include "ShellTests.h"

#include "app/DesignerSettings.h"
#include "app/TessanPreferencesDialog.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/SegmentedControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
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

        // Browse offers any file (the executable bit decides, not a name ending: the platform has no ".exe").
        QStringList filters;
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            if (auto *files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                filters = files->nameFilters();
                files->reject();
            }
        });
        answer.start(20);
        const QString before = path->text();
        dialog.findChild<QPushButton *>(QStringLiteral("browseEditor"))->click();
        answer.stop();
        QCOMPARE(filters.size(), 1);
        QVERIFY2(filters.first().endsWith(QLatin1String("(*)")) && !filters.first().contains(QLatin1String(".exe")),
                 qPrintable(filters.first()));
        QCOMPARE(path->text(), before);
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
        setReportAssetsRoot(QStringLiteral("/srv/assets"));
        {
            TessanPreferencesDialog dialog;
            auto *dir = dialog.findChild<QLineEdit *>(QStringLiteral("assetsRoot"));
            QCOMPARE(dir->text(), QStringLiteral("/srv/assets"));
            dir->clear();
        }
        TessanPreferencesDialog reopened;
        QCOMPARE(reopened.findChild<QLineEdit *>(QStringLiteral("assetsRoot"))->text(),
                 QDir::homePath() + QStringLiteral("/Documents/Ostrel"));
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
