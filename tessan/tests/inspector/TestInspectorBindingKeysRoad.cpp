// Bindings from the keys on a real screen, through a modal binding editor: Ctrl+B in
// a row makes a binding and leaves the focus on the row's chip; Space on the chip and
// Escape keeps it there; Return on the chip and a cleared binding gives the focus
// back to the row's field.
#include "InspectorFixture.h"
#include "RoadKeys.h"
#include "TessanTestRegistry.h"

#include "ostrel/widgets/SegmentedControl.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QScopeGuard>
#include <QUndoStack>
#include <QVBoxLayout>

namespace inspectorbindingkeysroad {

using namespace inspectortest;
using ostrel::tessan::ui::BindingChip;

namespace {

// A real modal editor: a tag path field with OK and Cancel; an empty path removes the binding.
class ModalBindings : public QObject, public ostrel::tessan::IPropertyBindings
{
public:
    std::optional<QVariantMap> editBinding(const ostrel::tessan::PropertyBindingRequest &request, QWidget *parent) override
    {
        QDialog dialog(parent);
        dialog.setObjectName(QStringLiteral("fakeBindingEditor"));
        auto *layout = new QVBoxLayout(&dialog);
        auto *path = new QLineEdit(request.binding.value(QStringLiteral("path")).toString(), &dialog);
        path->setObjectName(QStringLiteral("fakeBindingPath"));
        layout->addWidget(path);
        auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(box);
        ++opened;
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        if (path->text().isEmpty())
            return QVariantMap();
        return QVariantMap{{QStringLiteral("type"), QStringLiteral("tag")}, {QStringLiteral("path"), path->text()}};
    }
    void installTagDropTarget(QWidget *, std::function<void(const QString &)>) override {}

    int opened = 0;
};

// Runs the keys in the editor once it is the active window.
void inEditor(const QStringList &keys, bool *done)
{
    whenModal([keys, done](QWidget *top) {
        QPointer<QDialog> dialog = qobject_cast<QDialog *>(top);
        QVERIFY(dialog && dialog->objectName() == QLatin1String("fakeBindingEditor"));
        const auto close = qScopeGuard([dialog] {
            if (dialog && dialog->isVisible())
                dialog->reject();
        });
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        auto *path = dialog->findChild<QLineEdit *>("fakeBindingPath");
        QTRY_VERIFY(path->hasFocus());
        for (const QString &key : keys)
            roadXdo(key.startsWith(QLatin1String("type:")) ? QStringList{"type", "--delay", "40", key.mid(5)}
                                                           : QStringList{"key", "--delay", "40", key});
        QTRY_VERIFY(!dialog->isVisible());
        *done = true;
    });
}

} // namespace

class TestInspectorBindingKeysRoad : public QObject
{
    Q_OBJECT

private slots:
    void focusStaysOnTheRowThroughItsBinding()
    {
        QUndoStack stack;
        ModalBindings bindings;
        PropertyEditor inspector(&stack);
        inspector.setBindings(&bindings);
        inspector.setComponentSchemas(schemaFixture());
        inspector.resize(380, 720);
        inspector.show();
        QVERIFY(QTest::qWaitForWindowExposed(&inspector));
        roadXdo({"windowactivate", "--sync", QString::number(inspector.winId())});
        QVERIFY(QTest::qWaitForWindowActive(&inspector));
        inspector.populateFromJson("c1", label("c1", "A"));
        settle();
        QWidget *text = editorFor(&inspector, "text");
        QVERIFY(text);
        clickInto(text);
        QTRY_VERIFY(text->hasFocus());

        // Ctrl+B, a path, Return: bound, and the focus on the chip that now stands for the field.
        bool done = false;
        inEditor({"type:[DEFAULT]Tank1/Level", "Return"}, &done);
        roadXdo({"key", "--delay", "40", "ctrl+b"});
        QTRY_VERIFY(done);
        QCOMPARE(stack.undoText(), QStringLiteral("Bind Text"));
        QPointer<BindingChip> chip;
        QTRY_VERIFY((chip = inspector.findChild<BindingChip *>("bindingChip:text")) && chip->isVisible());
        QTRY_VERIFY(chip->hasFocus());

        // Space on the chip, Escape in the editor: nothing changes and the focus stays.
        done = false;
        inEditor({"Escape"}, &done);
        roadXdo({"key", "--delay", "40", "space"});
        QTRY_VERIFY(done);
        QCOMPARE(bindings.opened, 2);
        QCOMPARE(stack.count(), 1);
        QTRY_VERIFY(chip && chip->hasFocus());

        // Return on the chip, the path cleared: unbound, and the focus on the field again.
        done = false;
        inEditor({"ctrl+a", "BackSpace", "Return"}, &done);
        roadXdo({"key", "--delay", "40", "Return"});
        QTRY_VERIFY(done);
        QCOMPARE(stack.undoText(), QStringLiteral("Clear binding of Text"));
        text = editorFor(&inspector, "text");
        QTRY_VERIFY(text && text->isVisible() && text->hasFocus());
    }
};

TESSAN_TEST(TestInspectorBindingKeysRoad)

} // namespace inspectorbindingkeysroad
#include "TestInspectorBindingKeysRoad.moc"
