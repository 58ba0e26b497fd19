// The format step's preset chips from the keys on a real screen: Tab from the pattern
// reaches them, Space on one puts its pattern in the field and the focus back there,
// and the dialog stays open.
#include "BindingTestSupport.h"
#include "TessanTestRegistry.h"

#include "inspector/RoadKeys.h"

#include <QApplication>
#include <QTest>

namespace bindingformatkeysroad {

using namespace bindingtest;
using inspectortest::xdo;

class TestBindingFormatKeysRoad : public QObject
{
    Q_OBJECT

private slots:
    void presetChipsFromTheKeys()
    {
        const QString preset = QStringLiteral("#,##0.00");
        auto dialog = openDialog(json(R"({"type":"tag","path":"[DEFAULT]A","transforms":[{"type":"format","pattern":"0"}]})"));
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get(), 30000));
        xdo({"windowactivate", "--sync", QString::number(dialog->winId())});
        QVERIFY(QTest::qWaitForWindowActive(dialog.get(), 30000));
        auto *pattern = child<QLineEdit>(dialog.get(), "formatPatternEdit");
        QVERIFY(pattern && pattern->isVisible());
        pattern->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(pattern->hasFocus(), 30000);
        const auto onPreset = [&preset] {
            auto *button = qobject_cast<QPushButton *>(QApplication::focusWidget());
            return button && button->text() == preset;
        };
        for (int i = 0; i < 16 && !onPreset(); ++i) {
            QWidget *was = QApplication::focusWidget();
            xdo({"key", "--delay", "40", "Tab"});
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() != was, 30000);
        }
        QVERIFY(onPreset());
        xdo({"key", "--delay", "40", "space"});
        QTRY_COMPARE_WITH_TIMEOUT(pattern->text(), preset, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(pattern->hasFocus(), 30000);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->binding().value("transforms").toList().value(0).toMap().value("pattern").toString(), preset);
    }
};

TESSAN_TEST(TestBindingFormatKeysRoad)

} // namespace bindingformatkeysroad
#include "TestBindingFormatKeysRoad.moc"
