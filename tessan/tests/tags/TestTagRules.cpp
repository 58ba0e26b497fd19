// The tag editors' text rules: device addresses and data types, equipment paths
// and links with the QR label's geometry, UDT member values and overrides, and
// the names and paths the browser's prompts accept.
#include "TessanTestRegistry.h"

#include "tags/DeviceAddressRules.h"
#include "tags/ExpressionTagDialog.h"
#include "tags/FolderToUdtDialog.h"
#include "tags/QrLabel.h"
#include "tags/TagBrowserPanel.h"
#include "tags/TagPaths.h"
#include "tags/UdtInstanceDialogs.h"
#include "tags/UdtMembers.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QTableWidget>
#include <QThread>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace tagrules {

using namespace ostrel::tessan;

namespace {

// Checks the rules behind the tag editors by calling them directly with short texts and comparing
// the exact result or message, so rewording a message means changing it here as well. The slots
// share no state; those with a _data partner run once per row. Most need no window, but
// nestedDefinitionsStayBounded builds a dialog and a tree widget and so needs a running
// QApplication. rulesObject returns an empty object for malformed JSON, which would make a
// mistyped literal look like a definition without a name.
QJsonObject rulesObject(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

class TestTagRules : public QObject
{
    Q_OBJECT
private slots:
    // The third column has two meanings: the tag type an accepted address fixes, empty when it
    // fixes none, or the full reason for a refusal.
    void typedAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("type"); // the fixed type, or the refusal
        QTest::newRow("hr float32") << "HR100:float32" << true << "float";
        // Outer blanks and letter case do not matter, and the width of the register type is not
        // kept: int16 gives the tag type "int".
        QTest::newRow("lower case, blanks") << "  hr7:INT16  " << true << "int";
        QTest::newRow("float64") << "IR30:float64" << true << "double";
        // The colon alone announces a type, so an empty suffix is refused, while an address
        // without a colon is accepted.
        QTest::newRow("empty suffix") << "HR1:" << false
                                      << "unknown type '' (use int16, uint16, int32, uint32, int64, uint64, float32, float64, "
                                         "or bool on C/DI)";
        // Trimming stops at the ends of the address. The blank after the colon belongs to the
        // suffix, which is why the message quotes ' float32' with it.
        QTest::newRow("blank in suffix") << "HR1: float32" << false
                                         << "unknown type ' float32' (use int16, uint16, int32, uint32, int64, uint64, "
                                            "float32, float64, or bool on C/DI)";
        QTest::newRow("coil typed float") << "C5:float32" << false
                                          << "coils and discrete inputs are bool; 'float32' is not allowed";
        QTest::newRow("discrete bool") << "DI2:bool" << true << "bool";
        QTest::newRow("register bool") << "HR100:bool" << false << "bool is only valid on C and DI addresses";
        QTest::newRow("coil alone") << "C5" << true << "";
        QTest::newRow("not modbus") << "Program:Main.X" << true << "";
        // "C" must be followed by digits to be a coil. "CO5" is therefore no Modbus address, and
        // its suffix is not judged the way "C5:float32" is.
        QTest::newRow("CO5 not modbus") << "CO5:float32" << true << "";
    }
    void typedAddresses()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QString, type);
        const TypedAddressCheck check = validateTypedAddress(text);
        QCOMPARE(check.accepted, accepted);
        QCOMPARE(accepted ? check.fixedType.value_or(QString()) : check.reason, type);
    }

    // The base address keeps the case it was typed in, while the suffix comes back in lower case,
    // ready for comparison.
    void modbusParts()
    {
        const ModbusAddressParts p = parseModbusAddress(QStringLiteral("hr100:Float32"));
        QVERIFY(p.isModbus);
        QCOMPARE(p.baseAddress, QStringLiteral("hr100"));
        QCOMPARE(p.typeSuffix, QStringLiteral("float32"));
        QVERIFY(parseModbusAddress(QStringLiteral("DI2")).isBit);
        // "HR" lacks a number, and "N7:0" shows that a colon after a letter and digits is not
        // enough.
        for (const char *text : {"HR", "CO5", "N7:0", "Program:Main.X"})
            QVERIFY2(!parseModbusAddress(QLatin1String(text)).isModbus, text);
    }

    // value_or turns a missing type into an empty text, so that an unmapped type fails as a
    // comparison instead of reading an empty optional. Array wrappers are peeled off layer by
    // layer: Array<Array<REAL>> ends at REAL, which gives "float".
    void deviceTypesAndPaths()
    {
        QCOMPARE(tagDataTypeForDeviceType(QStringLiteral("Array<Array<REAL>>")).value_or(QString()), QStringLiteral("float"));
        QCOMPARE(tagDataTypeForDeviceType(QStringLiteral("BOOL")).value_or(QString()), QStringLiteral("bool"));
        QCOMPARE(tagDataTypeForDeviceType(QStringLiteral(" udint ")).value_or(QString()), QStringLiteral("int"));
        // No type is guessed for a structure, whether bare or as an array element, nor for a type
        // the mapping does not know.
        for (const char *none : {"Array<UDT_Motor>", "udt_Motor", "", "BYTE"})
            QVERIFY2(!tagDataTypeForDeviceType(QLatin1String(none)), none);
        // A Modbus type suffix and a program scope with something after it are dropped; dots
        // become folders and "[3]" becomes "_3". "Program:Main" has nothing after its scope, so
        // the scope itself is kept with the colon replaced. Empty folders vanish, which turns
        // "/a//b/" into "a/b".
        const std::pair<const char *, const char *> paths[] = {
            {"HR100:float32", "HR100"},         {"Program:MainProgram.Motor.Speed", "Motor/Speed"},
            {"Tanks[3].Level", "Tanks_3/Level"}, {"N7:0", "N7_0"},
            {"Program:Main", "Program_Main"},   {"ns=2;s=Line1.Pump", "ns=2;s=Line1/Pump"},
            {"  hr7:INT16  ", "hr7"},           {"/a//b/", "a/b"}};
        for (const auto &[address, path] : paths)
            QCOMPARE(tagPathFromAddress(QLatin1String(address)), QLatin1String(path));
    }

    // An empty error column marks an accepted path. The text in unrecognised has a %1 for the path
    // as the message quotes it, which is shortened when the path is long.
    void equipmentPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        const QString unrecognised = QStringLiteral("\"%1\" is not a recognized equipment address — expected [Provider]Path/To/Tag.");
        // The provider alone is enough; the part behind the bracket may be empty.
        QTest::newRow("provider only") << "[DEFAULT]" << "";
        QTest::newRow("pump") << " [DEFAULT]Line1/Pump 3 " << "";
        // Letters and digits past the first plane are letters and digits too; an emoji is neither.
        QTest::newRow("letter past the first plane") << QStringLiteral("[Plant\U00020BB7]\U00020BB7\u91CE/Pump\U0001D7D0") << "";
        QTest::newRow("emoji") << QStringLiteral("[DEFAULT]Pump\U0001F600")
                               << unrecognised.arg(QStringLiteral("[DEFAULT]Pump\U0001F600"));
        // One message covers empty, dotted and blank-led segments as well as a faulty provider.
        // The path doubles as the row's name.
        for (const char *bad : {"[DEFAULT]/Pump", "[DEFAULT]Line1//Pump", "[DEFAULT]Line1/../Pump", "[DEFAULT]Line1/ Pump",
                                "[My-Provider]Pump", "DEFAULT]Pump", "[]Pump"})
            QTest::newRow(bad) << bad << unrecognised.arg(QLatin1String(bad));
        QTest::newRow("empty") << "" << "No equipment tag path was provided.";
        QTest::newRow("tab") << "[DEFAULT]A\tB" << "Equipment tag path contains control characters.";
        // "[DEFAULT]" has 9 characters, and 9 + 248 = 257, one over the limit.
        QTest::newRow("257") << "[DEFAULT]" + QString(248, QLatin1Char('a'))
                             << "Equipment tag path is too long (max 256 characters).";
        // 9 + 245 + 2 = 256 passes the length check, and the "." segment causes the refusal. The
        // message quotes the first 80 characters, 9 + 71, and then an ellipsis.
        QTest::newRow("256 goes on") << "[DEFAULT]" + QString(245, QLatin1Char('a')) + "/."
                                     << unrecognised.arg("[DEFAULT]" + QString(71, QLatin1Char('a')) + QChar(0x2026));
        // The emoji takes the 80th and 81st QChar, so a cut at 80 would leave half a pair. The
        // quote stops at 79 instead.
        QTest::newRow("pair at the cut") << "[DEFAULT]" + QString(70, QLatin1Char('a')) + QStringLiteral("\U0001F600/.")
                                         << unrecognised.arg("[DEFAULT]" + QString(70, QLatin1Char('a')) + QChar(0x2026));
    }
    void equipmentPaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        const EquipmentPathCheck check = validateEquipmentTagPath(path);
        QCOMPARE(check.ok, error.isEmpty());
        QCOMPARE(check.error, error);
    }

    void equipmentLinksAndLabel()
    {
        // Both trailing slashes of the gateway address go. The tag path is a single query value,
        // so its own brackets and slash are percent-encoded.
        QCOMPARE(equipmentDeepLink(QStringLiteral("https://gw1:8443//"), QStringLiteral("PlantFloor"),
                                   QStringLiteral("[DEFAULT]Line1/Pump3")),
                 QStringLiteral("https://gw1:8443/runtime/PlantFloor?equipment=%5BDEFAULT%5DLine1%2FPump3"));
        // Without a gateway address the link starts at the root, and the blank in the project
        // becomes %20.
        QCOMPARE(equipmentDeepLink(QString(), QStringLiteral("A B"), QStringLiteral("[P]x")),
                 QStringLiteral("/runtime/A%20B?equipment=%5BP%5Dx"));
        QCOMPARE(equipmentUri(QStringLiteral("Plant~1"), QStringLiteral("[P]a/b")),
                 QStringLiteral("ostrel://equipment/Plant~1/%5BP%5Da%2Fb"));
        // The opening bracket leaves no underscore at the front, while "]" and "/" become one
        // each. When nothing usable remains, as in "[_]", the name falls back to "equipment".
        QCOMPARE(labelFileBase(QStringLiteral("[DEFAULT]Line1/Pump3")), QStringLiteral("DEFAULT_Line1_Pump3"));
        QCOMPARE(labelFileBase(QStringLiteral("[_]")), QStringLiteral("equipment"));
        // The emoji is replaced as one character, with one underscore although it takes two
        // QChars.
        QCOMPARE(labelFileBase(QStringLiteral("[DEFAULT]\U00020BB7\u91CE/P\U0001F600")), QStringLiteral("DEFAULT_\U00020BB7\u91CE_P_"));
        QVERIFY(isAbsoluteGatewayAddress(QStringLiteral("https://gw1:8443")));
        // A scheme of http or https and a host are both required. "gw1:8443" looks complete, but a
        // URL parser can take "gw1" for its scheme.
        for (const char *relative : {"", "gw1:8443", "/runtime", "ftp://gw1", "https://"})
            QVERIFY2(!isAbsoluteGatewayAddress(QLatin1String(relative)), relative);

        const QrMatrix matrix = makeQrMatrix(QStringLiteral("https://gw1:8443/runtime/PlantFloor?equipment=%5BDEFAULT%5D"));
        QVERIFY(matrix.ok);
        // The modules lie in one flat list of side times side entries.
        QCOMPARE(matrix.modules.size(), matrix.side * matrix.side);
        QVERIFY(matrix.module(0, 0)); // a finder pattern's corner
        // Coordinates outside the symbol read as light instead of reaching past the list.
        QVERIFY(!matrix.module(-1, 0));
        QVERIFY(!matrix.module(matrix.side, 0));
        QVERIFY(!makeQrMatrix(QString()).ok);
        // The largest QR symbol holds 2953 bytes, so 5000 letters cannot fit and must be reported
        // as a failure.
        QVERIFY(!makeQrMatrix(QString(5000, QLatin1Char('x'))).ok);

        // 900 x 900 with both texts: margin 27, bands 144 and 108, a square of 594 at (153, 171),
        // holding the symbol on whole pixels with at least four light modules around it.
        const LabelLayout layout = layoutLabel(QSizeF(900, 900), 33, 27, true, true);
        // Between the title's lower edge at 171 and the subtitle's top at 765 lie 594 pixels, and
        // (900 - 594) / 2 = 153 centres the square.
        QCOMPARE(layout.qrRect, QRectF(153, 171, 594, 594));
        QCOMPARE(layout.titleRect, QRectF(27, 27, 846, 144));
        QCOMPARE(layout.subtitleRect, QRectF(27, 765, 846, 108));
        // 33 modules plus 4 light ones on both sides make 41, and 594 / 41 = 14.48 rounds down to
        // 14. The symbol is then 462 wide, which leaves 66 on either side, above the 56 that four
        // modules need.
        QCOMPARE(layout.moduleSide, 14);
        QCOMPARE(layout.symbolRect.width(), 33.0 * 14);
        QVERIFY(layout.symbolRect.left() - layout.qrRect.left() >= 4 * 14);
        // The left edge must fall on a whole pixel, or the module edges would blur when drawn.
        QCOMPARE(layout.symbolRect.left(), std::round(layout.symbolRect.left()));
        const LabelLayout noSubtitle = layoutLabel(QSizeF(900, 900), 33, 27, true, false);
        // Without a subtitle the square reaches down to the margin: 873 - 171 = 702, centred at
        // (900 - 702) / 2 = 99.
        QCOMPARE(noSubtitle.qrRect, QRectF(99, 171, 702, 702));
        QVERIFY(!noSubtitle.subtitleRect.isValid());
    }

    void memberDefaults_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("error");
        // A number in exponent form is accepted if its value is whole. The result is a qint64 for
        // int32 as well, and the member's type only narrows the range.
        QTest::newRow("int32 1e3") << "int32" << "1e3" << QVariant(qint64(1000)) << "";
        QTest::newRow("int32 fraction") << "int32" << "2.5" << QVariant() << "'2.5' is not a whole number.";
        // The upper limit of int32 is 2147483647; the same text passes as int64 in the next row.
        QTest::newRow("int32 too big") << "int32" << "3000000000" << QVariant() << "'3000000000' is out of range for int32.";
        QTest::newRow("int64 big") << "int64" << "3000000000" << QVariant(qint64(3000000000)) << "";
        QTest::newRow("bool TRUE") << "bool" << " TRUE " << QVariant(true) << "";
        QTest::newRow("bool 1") << "bool" << " 1 " << QVariant(true) << "";
        QTest::newRow("bool Yes") << "bool" << "Yes" << QVariant() << "'Yes' is not a bool (use true or false).";
        // An empty text stands for the type's zero value here. Overrides treat it differently: in
        // mergeOverrides it clears the entry.
        QTest::newRow("bool empty") << "bool" << "" << QVariant(false) << "";
        QTest::newRow("int empty") << "int64" << "" << QVariant(qint64(0)) << "";
        QTest::newRow("float comma") << "float" << "1,5" << QVariant() << "'1,5' is not a number.";
        QTest::newRow("double empty") << "double" << "" << QVariant(0.0) << "";
        // Blanks are content in a string and stay, while a bool is trimmed before it is read.
        QTest::newRow("string kept") << "string" << " a " << QVariant(QStringLiteral(" a ")) << "";
        QTest::newRow("udt") << "udt" << "x" << QVariant() << "Type 'udt' has no default value.";
    }
    void memberDefaults()
    {
        QFETCH(QString, type);
        QFETCH(QString, text);
        QFETCH(QVariant, value);
        QFETCH(QString, error);
        QVariant parsed;
        QString problem;
        QCOMPARE(parseMemberDefault(type, text, parsed, problem), error.isEmpty());
        QCOMPARE(problem, error);
        if (error.isEmpty()) {
            QCOMPARE(parsed, value);
            // QVariant finds equal numbers of different types equal, so the type needs a check of
            // its own: an int 1000 would pass the comparison above.
            QCOMPARE(parsed.typeId(), value.typeId());
        }
    }

    void importedDefinitionsAndOverrides()
    {
        UdtDefinition d;
        QString error;
        QVERIFY(!udtDefinitionFromJson(rulesObject(R"({"name": " "})"), d, error));
        QCOMPARE(error, QStringLiteral("The UDT definition has no name."));
        // Type names are matched with their case, so "Bool" is refused, and the message gives the
        // path of the member and the names it accepts.
        QVERIFY(!udtDefinitionFromJson(rulesObject(R"({"name": "M", "members": [{"name": "a", "type": "Bool"}]})"), d, error));
        QCOMPARE(error, QStringLiteral("Member 'M.a' has an unrecognized type 'Bool' — expected one of: bool, int32, int64, "
                                       "float, double, string, expression, udt."));
        QVERIFY(!udtDefinitionFromJson(rulesObject(R"({"name": "M", "members": [{"name": "n", "type": "udt"}]})"), d, error));
        QCOMPARE(error, QStringLiteral("Member 'M.n' is type 'udt' but names no udtRef."));
        // The name is trimmed on reading. The reference to "X" only has to be present, since the
        // reader is given this one definition and has nothing to look it up in.
        QVERIFY(udtDefinitionFromJson(rulesObject(R"({"name": " M ", "members": [{"name": "n", "type": "udt", "udtRef": "X"}]})"),
                                      d, error));
        QCOMPARE(d.name, QStringLiteral("M"));
        // A list or a text damaged into another shape is refused, not read as none: an overwrite
        // with it would empty the stored definition.
        QVERIFY(!udtDefinitionFromJson(rulesObject(R"({"name": "M", "members": {"a": {"type": "bool"}}})"), d, error));
        QCOMPARE(error, QStringLiteral("The members of 'M' are not a JSON array."));
        QVERIFY(!udtDefinitionFromJson(rulesObject(R"({"name": "M", "members": [], "description": {"text": "x"}})"), d, error));
        QCOMPARE(error, QStringLiteral("The description of 'M' is not text."));
        // Null counts as absent and is accepted, unlike the wrong shapes above.
        QVERIFY(udtDefinitionFromJson(rulesObject(R"({"name": "M", "members": null, "description": null})"), d, error));
        QVERIFY(d.members.isEmpty());

        // Clearing an override takes only its "default"; the entry goes once nothing is left in it.
        const QJsonObject current = rulesObject(R"({"Speed": {"default": 10, "note": "kept"}, "Rpm": {"default": 5},
                                                    "Gone": {"default": 1}})");
        QJsonObject merged;
        // "Speed" loses its default and keeps the note; "Rpm" had nothing else, so a blank text
        // removes the entry. "Run" is new and becomes a JSON true, not a text. "Gone" is not among
        // the rows and is carried over as it was.
        QVERIFY(mergeOverrides(current,
                               {{"Speed", "int32", ""}, {"Rpm", "int32", " "}, {"Run", "bool", "true"}}, merged, error));
        QCOMPARE(merged, rulesObject(R"({"Speed": {"note": "kept"}, "Run": {"default": true}, "Gone": {"default": 1}})"));
        // A single bad value makes the merge fail, and the message is led by the member's path so
        // that the row can be found.
        QVERIFY(!mergeOverrides(current, {{"Motor/Rpm", "int32", "2.5"}}, merged, error));
        QCOMPARE(error, QStringLiteral("Motor/Rpm: '2.5' is not a whole number."));
    }

    // Overrides applied as the dialog shows them go back as stored, whatever form the gateway
    // holds them in; a text edited is parsed for the member's type.
    void untouchedOverridesStayAsStored_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        QTest::newRow("whole number for a float") << R"({"default": 5})" << "float" << "5" << R"({"default": 5})";
        QTest::newRow("text for an int32") << R"({"default": "12"})" << "int32" << "12" << R"({"default": "12"})";
        // Parsing 2.5 as int64 would fail, so this row passes only if an unchanged text is
        // recognised before it is parsed.
        QTest::newRow("fraction for an int64") << R"({"default": 2.5})" << "int64" << "2.5" << R"({"default": 2.5})";
        QTest::newRow("number for a bool") << R"({"default": 1, "note": "n"})" << "bool" << "1" << R"({"default": 1, "note": "n"})";
        // The edit changes the form as well as the value: the stored text "12" gives way to the
        // number 13.
        QTest::newRow("edited") << R"({"default": "12"})" << "int32" << "13" << R"({"default": 13})";
        QTest::newRow("no default yet") << R"({"note": "n"})" << "float" << "5" << R"({"default": 5.0, "note": "n"})";
    }
    void untouchedOverridesStayAsStored()
    {
        QFETCH(QString, stored);
        QFETCH(QString, type);
        QFETCH(QString, text);
        QFETCH(QString, written);
        // The column holds the inside of one entry; here it is placed under the member's path, the
        // key by which mergeOverrides finds it.
        const QJsonObject current{{"Pump/Speed", rulesObject(stored.toUtf8().constData())}};
        QJsonObject merged;
        QString error;
        QVERIFY2(mergeOverrides(current, {{"Pump/Speed", type, text}}, merged, error), qPrintable(error));
        QCOMPARE(merged, (QJsonObject{{"Pump/Speed", rulesObject(written.toUtf8().constData())}}));
    }

    // The tags an instance holds, for its template on the canvas: nested members followed, a
    // definition that holds itself (directly or through another) followed once, the count bounded.
    void memberTagsOfAnInstance()
    {
        // Units are given to float members alone, so the expected texts show that they reach the
        // right tag and stay empty elsewhere.
        const auto member = [](const char *name, const char *type, const char *ref = "") {
            UdtMemberDef m;
            m.name = QString::fromLatin1(name);
            m.type = QString::fromLatin1(type);
            m.udtRef = QString::fromLatin1(ref);
            if (m.type == QLatin1String("float"))
                m.units = QStringLiteral("rpm");
            return m;
        };
        // "Motor" and "Fan" hold each other, "Self" holds itself, and the member "Gone" refers to
        // a definition that is not in the list.
        const QList<UdtDefinition> known{
            UdtDefinition{QStringLiteral("Motor"), {}, {member("Speed", "float"), member("Running", "bool"), member("Fan", "udt", "Fan")}, 0, {}},
            UdtDefinition{QStringLiteral("Fan"), {}, {member("On", "bool"), member("Back", "udt", "Motor"), member("Gone", "udt", "Nowhere")}, 0, {}},
            UdtDefinition{QStringLiteral("Self"), {}, {member("Me", "udt", "Self"), member("Note", "string")}, 0, {}}};
        const auto paths = [&](const QString &type, int limit) {
            QStringList out;
            for (const UdtMemberTag &t : udtMemberTags(known, type, limit))
                out << t.path + QLatin1Char(':') + t.type + QLatin1Char(':') + t.units;
            return out;
        };
        // "Fan/Back" would lead to Motor again and is not followed, and "Fan/Gone" finds no
        // definition. Neither leaves an entry, because a nested member is not a tag itself.
        QCOMPARE(paths(QStringLiteral("Motor"), 200),
                 (QStringList{"Speed:float:rpm", "Running:bool:", "Fan/On:bool:"}));
        // Starting from "Fan", Motor is entered once through "Back", and its own "Fan" member ends
        // the path.
        QCOMPARE(paths(QStringLiteral("Fan"), 200),
                 (QStringList{"On:bool:", "Back/Speed:float:rpm", "Back/Running:bool:"}));
        QCOMPARE(paths(QStringLiteral("Self"), 200), (QStringList{"Note:string:"}));
        // The limit counts tags and keeps the first ones in member order, so "Fan/On" is the one
        // cut off.
        QCOMPARE(paths(QStringLiteral("Motor"), 2), (QStringList{"Speed:float:rpm", "Running:bool:"}));
        QVERIFY(paths(QStringLiteral("Nowhere"), 200).isEmpty());
    }

    // The gateway keeps any shape of nested definitions: a long chain (Next is of the next
    // definition) or a diamond (A and B both of the next, 2^30 paths, and nothing at the bottom).
    // Every walker through them (the template's tags, the override table, the UDT tree) stops at
    // its bounds instead of recursing 2,000 deep or visiting every path.
    void nestedDefinitionsStayBounded()
    {
        const auto member = [](const QString &name, const char *type, const QString &ref = QString()) {
            UdtMemberDef m;
            m.name = name;
            m.type = QString::fromLatin1(type);
            m.udtRef = ref;
            return m;
        };
        QList<UdtDefinition> chain, diamond;
        constexpr int kChain = 2000, kDiamond = 30;
        // The last definition refers to "C2000", which does not exist. "V" puts one plain tag on
        // each level, so the longest path tells how deep a walker went.
        for (int i = 0; i < kChain; ++i)
            chain << UdtDefinition{QStringLiteral("C%1").arg(i), {},
                                   {member(QStringLiteral("Next"), "udt", QStringLiteral("C%1").arg(i + 1)),
                                    member(QStringLiteral("V"), "bool")}, 0, {}};
        // No definition here has a plain member, so a limit on the number of tags would not be
        // reached. A walker needs another bound to avoid about a billion visits.
        for (int i = 0; i < kDiamond; ++i)
            diamond << UdtDefinition{QStringLiteral("D%1").arg(i), {},
                                     {member(QStringLiteral("A"), "udt", QStringLiteral("D%1").arg(i + 1)),
                                      member(QStringLiteral("B"), "udt", QStringLiteral("D%1").arg(i + 1))}, 0, {}};
        diamond << UdtDefinition{QStringLiteral("D%1").arg(kDiamond), {}, {}, 0, {}};
        // Counts path segments, one more than the slashes.
        const auto deepest = [](const QStringList &paths) {
            qsizetype most = 0;
            for (const QString &path : paths)
                most = std::max(most, path.count(QLatin1Char('/')) + 1);
            return most;
        };

        QList<UdtMemberTag> chainTags, diamondTags;
        // The walk runs on a thread of its own so that one that never ends fails the test after 60
        // seconds instead of hanging it. The lambda writes to the two lists by reference, so they
        // may be read only after the wait has succeeded.
        std::unique_ptr<QThread> walk(QThread::create([&] {
            chainTags = udtMemberTags(chain, QStringLiteral("C0"), 1000000);
            diamondTags = udtMemberTags(diamond, QStringLiteral("D0"), 1000000);
        }));
        walk->start();
        QVERIFY(walk->wait(QDeadlineTimer(60000)));
        QStringList paths;
        for (const UdtMemberTag &t : std::as_const(chainTags))
            paths << t.path;
        QVERIFY(!paths.isEmpty());
        // As many "Next" steps as the nesting limit allows, plus the closing "V".
        QCOMPARE(deepest(paths), kMaxUdtNesting + 1);
        QVERIFY(diamondTags.isEmpty());

        // Widgets have to be created on the GUI thread, so this part is not moved to the worker.
        // The table is found by its object name and holds the member path in column 0; renaming it
        // would leave a null pointer here.
        UdtInstanceOverridesDialog overrides(QStringLiteral("[P]M"), QStringLiteral("C0"), {}, chain, nullptr);
        auto *table = overrides.findChild<QTableWidget *>(QStringLiteral("udtOverridesTable"));
        paths.clear();
        for (int row = 0; row < table->rowCount(); ++row)
            paths << table->item(row, 0)->text();
        QCOMPARE(deepest(paths), kMaxUdtNesting + 1);
        UdtInstanceOverridesDialog wide(QStringLiteral("[P]M"), QStringLiteral("D0"), {}, diamond, nullptr);
        // The diamond has no plain member, so there is nothing to override and the table stays
        // empty.
        QCOMPARE(wide.findChild<QTableWidget *>(QStringLiteral("udtOverridesTable"))->rowCount(), 0);

        QTreeWidget tree;
        buildUdtDefinitionTree(&tree, chain, QStringLiteral("C0"));
        int depth = 0;
        bool told = false;
        // Goes down one row at a time into a child that has children itself, and looks for the
        // notice about the limit among the children on the way. An empty tree skips the loop and
        // then fails on the missing notice.
        for (QTreeWidgetItem *row = tree.topLevelItem(0); row; ++depth) {
            QTreeWidgetItem *next = nullptr;
            for (int i = 0; i < row->childCount(); ++i) {
                told = told || row->child(i)->text(0).startsWith(QLatin1String("(nested more than"));
                if (row->child(i)->childCount() > 0)
                    next = row->child(i);
            }
            row = next;
        }
        QVERIFY(told);
        // The four extra rows leave room around the nested levels. What counts is that the depth
        // follows the limit and not the 2,000 definitions.
        QVERIFY2(depth <= kMaxUdtNesting + 4, qPrintable(QString::number(depth)));
    }

    void namesAndPaths()
    {
        // The provider is compared without regard to case, and the slashes after it go as well. A
        // path of another provider stays whole, prefix included.
        QCOMPARE(stripProviderPrefix(QStringLiteral("[p]//Level"), QStringLiteral("P")), QStringLiteral("Level"));
        QCOMPARE(stripProviderPrefix(QStringLiteral("[Q]Level"), QStringLiteral("P")), QStringLiteral("[Q]Level"));
        QCOMPARE(parentTagPath(QStringLiteral("[DEFAULT]Tank1/Level")), QStringLiteral("[DEFAULT]Tank1"));
        // The parent of a tag at the top is the provider alone, without a slash.
        QCOMPARE(parentTagPath(QStringLiteral("[DEFAULT]Pump")), QStringLiteral("[DEFAULT]"));
        QCOMPARE(providerOfPath(QStringLiteral("[P]A/")), QStringLiteral("P"));
        // An empty result means that the name is accepted. Folders may be part of it, and the
        // outer blanks do no harm.
        QCOMPARE(validateExpressionTagName(QStringLiteral(" Pumps/P1 ")), QString());
        QCOMPARE(validateExpressionTagName(QStringLiteral("Level.Hi")),
                 QStringLiteral("A tag name may not contain '.', which addresses a property (for example Tank1/Level.EngHigh)."));
        QCOMPARE(validateExpressionTagName(QStringLiteral("[Q]Level")),
                 QStringLiteral("A tag name may not contain '[' or ']'. Those mark the provider."));
        // The slash at the end, the doubled one and the one at the start share a message, since
        // they all leave a folder or the name empty.
        for (const char *empty : {"Level/", "A//B", "/A"})
            QCOMPARE(validateExpressionTagName(QLatin1String(empty)),
                     QStringLiteral("A tag name may not start or end with '/' or contain an empty folder ('//')."));
        QCOMPARE(validateExpressionTagName(QStringLiteral("  ")), QStringLiteral("Enter a tag name."));
        // A slash is added only where the folder lacks one. An empty folder or a bare provider
        // takes none, so "[DEFAULT]" and "Pump3" give "[DEFAULT]Pump3".
        QCOMPARE(udtInstancePath(QStringLiteral("Line1/"), QStringLiteral("Pump3")), QStringLiteral("Line1/Pump3"));
        QCOMPARE(udtInstancePath(QStringLiteral("Line1"), QStringLiteral("Pump3")), QStringLiteral("Line1/Pump3"));
        QCOMPARE(udtInstancePath(QString(), QStringLiteral("Pump3")), QStringLiteral("Pump3"));
        QCOMPARE(udtInstancePath(QStringLiteral("[DEFAULT]"), QStringLiteral("Pump3")), QStringLiteral("[DEFAULT]Pump3"));
        QCOMPARE(proposedUdtName(QStringLiteral("[DEFAULT]Plant/Area1")), QStringLiteral("Area1"));
        QCOMPARE(proposedUdtName(QStringLiteral("[DEFAULT]Pump")), QStringLiteral("Pump"));
        // The text after the last slash is the proposal. Here it is empty, and the folder before
        // the slash is not used in its place.
        QCOMPARE(proposedUdtName(QStringLiteral("[DEFAULT]Plant/")), QString());
    }
};

TESSAN_TEST(TestTagRules)

} // namespace tagrules
#include "TestTagRules.moc"
