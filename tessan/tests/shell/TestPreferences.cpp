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
#include <QPushButton>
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
