// The tag dialogs' status and error labels show a gateway's or a device's reason, and the tag editor a
// path of device names; any may hold "<b>" or "<img …>" (an echoed expression, a proxy's error page):
// as text, never as markup.
#include "TessanTestRegistry.h"
#include "TagEditorsFixture.h"

#include "tags/DeviceTagImportDialog.h"
#include "tags/ExpressionTagDialog.h"
#include "tags/FolderToUdtDialog.h"
#include "tags/QrLabelExportDialog.h"
#include "tags/TagEditorDialog.h"
#include "tags/TagGroupEditorDialog.h"
#include "tags/UdtEditorDialog.h"
#include "tags/UdtInstanceDialogs.h"

#include "ostrel/widgets/UiFactories.h"

#include <QLabel>
#include <QTest>

#include <functional>
#include <memory>

namespace tagdialoglabels {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace tageditorstest;

class TestTagDialogLabels : public QObject
{
    Q_OBJECT
private slots:
    void reasonsAreShownAsText()
    {
        // Nothing answers here: the dialogs are only built, their labels looked at.
        KestorTagClient gone(QStringLiteral("http://127.0.0.1:%1").arg(freePort()), QStringLiteral("x"));
        struct Row {
            const char *name;
            std::function<QWidget *()> make;
            const char *label;
        };
        const QList<Row> rows{
            {"tag editor path",
             [&] { return new TagEditorDialog(&gone, QStringLiteral("[DEFAULT]Tank/<b>Level</b>"), CapabilitySet{}); },
             "tagEditorPath"},
            {"tag editor status",
             [&] { return new TagEditorDialog(&gone, QStringLiteral("[DEFAULT]Tank/Level"), CapabilitySet{}); },
             "tagEditorStatus"},
            {"expression tag status",
             [&] { return new ExpressionTagDialog(&gone, QStringLiteral("DEFAULT"), QString(), {}); }, "exprTagStatus"},
            {"tag group errors", [&] { return new TagGroupEditorDialog(&gone, true); }, "tagGroupError"},
            {"device import status", [&] { return new DeviceTagImportDialog({QStringLiteral("default")}, &gone); },
             "deviceImportStatus"},
            {"folder to UDT status", [&] { return new FolderToUdtDialog(QStringLiteral("Plant"), &gone); },
             "folderToUdtStatus"},
            {"folder to UDT folder", [&] { return new FolderToUdtDialog(QStringLiteral("Plant"), &gone); },
             "folderToUdtPromoting"},
            {"UDT overrides instance",
             [&] { return new UdtInstanceOverridesDialog(QStringLiteral("Pump1"), QStringLiteral("Motor"), {}, {}, &gone); },
             "udtOverridesInstance"},
            {"UDT instance error", [&] { return new UdtInstancePickerDialog({}, QString(), &gone); }, "udtInstanceError"},
            {"UDT editor error", [] { return new UdtEditorDialog({}, UdtDefinition{}); }, "udtEditorError"},
            {"QR label error",
             [] { return new QrLabelExportDialog(QStringLiteral("plant"), QStringLiteral("http://gw:8080")); },
             "qrLabelError"},
            {"kit hint",
             [] {
                 auto *host = new QWidget;
                 ui::hint(QString(), host)->setObjectName(QStringLiteral("kitHint"));
                 return host;
             },
             "kitHint"},
        };
        for (const Row &row : rows) {
            const std::unique_ptr<QWidget> dialog(row.make());
            auto *label = dialog->findChild<QLabel *>(QLatin1String(row.label));
            QVERIFY2(label, row.name);
            QVERIFY2(label->textFormat() == Qt::PlainText, row.name);
        }
    }
};

TESSAN_TEST(TestTagDialogLabels)

} // namespace tagdialoglabels
#include "TestTagDialogLabels.moc"
