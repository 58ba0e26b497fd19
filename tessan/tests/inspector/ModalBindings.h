#pragma once
// A real modal binding editor for the classes that run on the test's X server, and the keys
// typed into it once it is the active window.
#include "InspectorFixture.h"
#include "RoadKeys.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QVBoxLayout>

namespace inspectortest {

// A real editor, opened without waiting as the binding manager is: a tag path field with OK and
// Cancel; an empty path removes the binding.
class ModalBindings : public QObject, public ostrel::tessan::IPropertyBindings
{
public:
    void editBinding(const ostrel::tessan::PropertyBindingRequest &request, QWidget *parent,
                     std::function<void(const std::optional<QVariantMap> &)> answered) override
    {
        auto *dialog = new QDialog(parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setObjectName(QStringLiteral("fakeBindingEditor"));
        auto *layout = new QVBoxLayout(dialog);
        auto *path = new QLineEdit(request.binding.value(QStringLiteral("path")).toString(), dialog);
        path->setObjectName(QStringLiteral("fakeBindingPath"));
        layout->addWidget(path);
        auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
        connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        layout->addWidget(box);
        connect(dialog, &QDialog::finished, parent, [path, answered](int result) {
            if (result != QDialog::Accepted)
                answered(std::nullopt);
            else if (path->text().isEmpty())
                answered(QVariantMap());
            else
                answered(QVariantMap{{QStringLiteral("type"), QStringLiteral("tag")}, {QStringLiteral("path"), path->text()}});
        });
        ++opened;
        dialog->open();
    }
    void installTagDropTarget(QWidget *, std::function<void(const QString &)>) override {}

    int opened = 0;
};

// Runs the keys in the editor once it is the active window.
inline void inEditor(const QStringList &keys, bool *done)
{
    whenModal([keys, done](QWidget *top) {
        QPointer<QDialog> dialog = qobject_cast<QDialog *>(top);
        QVERIFY(dialog && dialog->objectName() == QLatin1String("fakeBindingEditor"));
        const auto close = qScopeGuard([dialog] {
            if (dialog && dialog->isVisible())
                dialog->reject();
        });
        QVERIFY(QTest::qWaitForWindowActive(dialog, 30000));
        auto *path = dialog->findChild<QLineEdit *>("fakeBindingPath");
        QTRY_VERIFY_WITH_TIMEOUT(path->hasFocus(), 30000);
        for (const QString &key : keys)
            xdo(key.startsWith(QLatin1String("type:")) ? QStringList{"type", "--delay", "40", key.mid(5)}
                                                           : QStringList{"key", "--delay", "40", key});
        // Deleted once closed.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog || !dialog->isVisible(), 30000);
        *done = true;
    }, [](QWidget *top) { return top->objectName() == QLatin1String("fakeBindingEditor"); });
}

} // namespace inspectortest
