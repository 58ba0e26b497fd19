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
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        xdo({"windowactivate", "--sync", QString::number(dialog->winId())});
        QVERIFY(QTest::qWaitForWindowActive(dialog.get(), 30000));
        auto *pattern = child<QLineEdit>(dialog.get(), "formatPatternEdit");
        QVERIFY(pattern && pattern->isVisible());
        pattern->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(pattern->hasFocus());
        const auto onPreset = [&preset] {
            auto *button = qobject_cast<QPushButton *>(QApplication::focusWidget());
            return button && button->text() == preset;
        };
        for (int i = 0; i < 16 && !onPreset(); ++i) {
            QWidget *was = QApplication::focusWidget();
            xdo({"key", "--delay", "40", "Tab"});
            QTRY_VERIFY(QApplication::focusWidget() != was);
        }
        QVERIFY(onPreset());
        xdo({"key", "--delay", "40", "space"});
        QTRY_COMPARE(pattern->text(), preset);
        QTRY_VERIFY(pattern->hasFocus());
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->binding().value("transforms").toList().value(0).toMap().value("pattern").toString(), preset);
    }
};

TESSAN_TEST(TestBindingFormatKeysRoad)

} // namespace bindingformatkeysroad
#include "TestBindingFormatKeysRoad.moc"
