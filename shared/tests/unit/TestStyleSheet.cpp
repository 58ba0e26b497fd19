/*
 * Checks that the application style sheet installs without warnings, that its tokens resolve to
 * the right colours and sizes for each theme and module, and that buttons get the right variant
 * and sheet. The active module and theme are global state read while resolving, so a test sets
 * them first and cleanup() puts them back afterwards. Warnings are gathered in a shared list,
 * first while the style is installed and later while a widget is polished, and the install test
 * reads both in that order.
 */
#include "TestRegistry.h"

#include "ostrel/style/OstrelStyle.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

namespace stylesheet {

using namespace ostrel::tessan;

namespace {
// A Qt message handler is a plain function and cannot carry state, so the warnings go into this
// file-level list.
QStringList captured;
void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // While this handler is installed, messages of other types are dropped, not passed on.
    if (type == QtWarningMsg)
        captured << text;
}
} // namespace

class TestStyleSheet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        captured.clear();
        // The handler is swapped in around the install alone and the earlier one put back at once,
        // so that output from the tests is not swallowed.
        auto previous = qInstallMessageHandler(captureWarnings);
        OstrelStyle::install(*qApp, OstrelTheme::Daylight);
        qInstallMessageHandler(previous);
    }

    // Runs after every test function and every data row, so a row with module 3 or a test that
    // ended in the Night theme cannot colour the next one.
    void cleanup()
    {
        setActiveModule(0);
        setCurrentThemeState(OstrelTheme::Daylight);
    }

    void installParsesTheShippedSheet()
    {
        QVERIFY(!OstrelStyle::styleSheetTemplate().isEmpty());
        QVERIFY(qApp->findChild<OstrelStyle *>(QStringLiteral("OstrelStyle")));
        QCOMPARE(qApp->font().family(), QStringLiteral("Geist"));
        QCOMPARE(qApp->font().pixelSize(), 13);
        // The list still holds what initTestCase() caught, so this loop must come before the
        // clear() below. Only warnings that mention the style sheet fail the test here.
        for (const QString &w : std::as_const(captured))
            QVERIFY2(!w.contains(QLatin1String("style sheet"), Qt::CaseInsensitive), qPrintable(w));
        // Polishing a widget makes Qt parse the application sheet.
        captured.clear();
        auto previous = qInstallMessageHandler(captureWarnings);
        QPushButton probe(QStringLiteral("x"));
        probe.ensurePolished();
        qInstallMessageHandler(previous);
        // Here any warning at all is a failure, and its text becomes the failure message.
        QVERIFY2(captured.isEmpty(), qPrintable(captured.join(QLatin1Char('\n'))));
        QCOMPARE(qApp->palette().color(QPalette::Window).name(), QStringLiteral("#f4f5f7"));
        QCOMPARE(qApp->palette().color(QPalette::Disabled, QPalette::Text).name(), QStringLiteral("#848996"));
        QCOMPARE(qApp->palette().color(QPalette::Highlight).name(), QStringLiteral("#e7eeff"));
    }

    void templateHasNoColourLiteralsAndResolvesFully()
    {
        const QString raw = OstrelStyle::styleSheetTemplate();
        // Matches # with three to eight hex digits, and rgb( or rgba(. The template must name
        // colours by token, or they would not follow the theme.
        QVERIFY(!raw.contains(QRegularExpression(QStringLiteral("#[0-9a-fA-F]{3,8}\\b|rgba?\\("))));
        for (OstrelTheme theme : {OstrelTheme::Daylight, OstrelTheme::Night}) {
            // Resolving reads the current theme, so it is set before each pass. An @word left in
            // the result is a token that the theme could not supply.
            setCurrentThemeState(theme);
            const QString resolved = OstrelStyle::resolveStyleSheetTemplate(raw);
            const auto left = QRegularExpression(QStringLiteral("@[A-Za-z]+")).match(resolved);
            QVERIFY2(!left.hasMatch(), qPrintable(left.captured()));
        }
    }

    void resolve_data()
    {
        QTest::addColumn<int>("module");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Token names that begin alike: the longest must win. Read as @accent, the first would
        // give "#1f5fffFillHover".
        QTest::newRow("prefixes") << 0 << "@accentFillHover @accentFill @accent" << "#1a50db #1f5fff #1f5fff";
        QTest::newRow("text secondary") << 0 << "color: @textSecondary;" << "color: #4b5262;";
        // Unknown names stay as written, and names are case-sensitive, so @ACCENT is not @accent.
        QTest::newRow("unknown stays") << 0 << "@nonsense @ACCENT" << "@nonsense @ACCENT";
        QTest::newRow("sizes") << 0 << "@radiusPill @fontBase @radiusXs" << "14px 14px 4px";
        // Another module changes the accent and also the colours that follow it, here the
        // selection background.
        QTest::newRow("module accent") << 3 << "@accent @accentFill @selectionBg" << "#6d28d9 #6d28d9 #edeaf5";
        QTest::newRow("on accent") << 0 << "@textOnAccent" << "#ffffff";
        // A translucent token is written as rgba(), with its alpha as an integer after the three
        // channels.
        QTest::newRow("rgba token") << 0 << "@hover" << "rgba(12, 14, 19, 10)";
    }

    void resolve()
    {
        QFETCH(int, module);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        // Must come before resolving, as the module decides what the accent tokens mean.
        setActiveModule(module);
        QCOMPARE(OstrelStyle::resolveStyleSheetTemplate(input), expected);
    }

    void accentButtonSheets()
    {
        QPushButton primary;
        primary.setProperty("variant", QStringLiteral("primary"));
        refreshAccentButton(&primary);
        const QString sheet = primary.styleSheet();
        // A generated sheet starts with the marker, which sets it apart from a sheet written by
        // hand.
        QVERIFY(sheet.startsWith(QLatin1String(kAccentMarker)));
        QVERIFY(sheet.contains(QLatin1String("QPushButton:focus { border-color: #1f5fff; }")));
        QVERIFY(sheet.contains(QLatin1String("QPushButton { background: #1f5fff; border-color: #1f5fff; color: #ffffff; font-weight: 600; }")));
        QVERIFY(sheet.contains(QLatin1String("QPushButton:disabled { background: #eceef2; border-color: #eceef2; color: #848996; }")));
        // Counts the selectors, so a rule added or lost shows up even when the rules checked above
        // are intact.
        QCOMPARE(sheet.count(QLatin1String("QPushButton")), 5);

        QPushButton toggle;
        toggle.setProperty("variant", QStringLiteral("toggle"));
        refreshAccentButton(&toggle);
        QVERIFY(toggle.styleSheet().contains(QLatin1String("QPushButton:checked { background-color: #e7eeff; border-color: #1f5fff; color: #1f5fff; }")));

        // This button has a sheet of its own, without the marker, and no variant: refreshing must
        // leave it exactly as it was.
        QPushButton owned;
        owned.setStyleSheet(QStringLiteral("QPushButton { color: #123456; }"));
        refreshAccentButton(&owned);
        QCOMPARE(owned.styleSheet(), QStringLiteral("QPushButton { color: #123456; }"));
    }

    void destructiveWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("destructive");
        QTest::newRow("Delete") << "Delete" << true;
        // The & of a keyboard mnemonic is ignored, and so are blanks in front of the word.
        QTest::newRow("mnemonic") << "&Remove" << true;
        QTest::newRow("leading blanks") << "  overwrite file" << true;
        QTest::newRow("revoke") << "Revoke key" << true;
        // The word must match whole: "Undelete" contains "delete" and "Removed" begins with
        // "Remove", yet neither counts.
        QTest::newRow("Undelete") << "Undelete" << false;
        QTest::newRow("Removed") << "Removed" << false;
        QTest::newRow("Save") << "Save" << false;
    }

    void destructiveWords()
    {
        QFETCH(QString, text);
        QFETCH(bool, destructive);
        QCOMPARE(looksDestructive(text), destructive);
    }

    void dialogButtonVariants()
    {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Delete view?"), QStringLiteral("It goes."),
                        QMessageBox::Yes | QMessageBox::No);
        auto *bb = box.findChild<QDialogButtonBox *>();
        QVERIFY(bb);
        // The button says only Yes. The destructive word is in the title of the box, so the
        // variant has to come from the dialog around the button.
        QCOMPARE(dialogButtonVariant(bb, box.button(QMessageBox::Yes)), QStringLiteral("danger"));
        QCOMPARE(dialogButtonVariant(bb, box.button(QMessageBox::No)), QString());

        // Ok takes the primary role and Apply gets none; with no Ok in the box, as below, Apply
        // becomes primary.
        QDialogButtonBox okApply(QDialogButtonBox::Ok | QDialogButtonBox::Apply);
        QCOMPARE(dialogButtonVariant(&okApply, okApply.button(QDialogButtonBox::Ok)), QStringLiteral("primary"));
        QCOMPARE(dialogButtonVariant(&okApply, okApply.button(QDialogButtonBox::Apply)), QString());
        QDialogButtonBox applyOnly(QDialogButtonBox::Apply | QDialogButtonBox::Cancel);
        QCOMPARE(dialogButtonVariant(&applyOnly, applyOnly.button(QDialogButtonBox::Apply)), QStringLiteral("primary"));

        // Polish assigns the variant once; a variant set by the owner stays.
        QDialogButtonBox polished(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        // Set before polishing, since that is when variants are handed out. The value must survive
        // it.
        polished.button(QDialogButtonBox::Cancel)->setProperty("variant", QStringLiteral("icon"));
        polished.ensurePolished();
        for (QAbstractButton *b : polished.buttons())
            b->ensurePolished();
        QCOMPARE(polished.button(QDialogButtonBox::Ok)->property("variant").toString(), QStringLiteral("primary"));
        QCOMPARE(polished.button(QDialogButtonBox::Cancel)->property("variant").toString(), QStringLiteral("icon"));
    }
};

UIKIT_TEST(TestStyleSheet)

} // namespace stylesheet
#include "TestStyleSheet.moc"
