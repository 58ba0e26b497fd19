// The tag editor's reading of the gateway's answers and the rules of its rows:
// categories, edit states, value texts, alarms, quality checks, scaling, history.
#include "TessanTestRegistry.h"

#include "tags/TagSheetModel.h"

#include <QJsonDocument>
#include <QLineEdit>
#include <QTest>

namespace tagsheetmodel {

using namespace ostrel::tessan;

namespace {

// Turns a literal into an array or an object, whichever the text holds. Text that does not parse
// leaves a null document, which is not an array, so the result is an empty object and no error is
// raised. A bare number or null is no document either, which is why those are built as QJsonValue
// directly further down.
QJsonValue json(const char *text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

// The gateway's catalogue in its order, as far as the categories go.
QList<TagPropertyDescriptor> catalogue()
{
    // Twelve entries carry a name. The last three, one without a name, one with an empty name and
    // a bare number, must be skipped, so a list of 12 shows that the reader drops what it cannot
    // use without giving up on the rest. ScaleMode's third choice is a number for the same reason.
    return propertyDescriptorsFromJson(json(R"([
        {"name":"Name","category":"Basic","type":"String","write":"ReadOnly"},
        {"name":"Enabled","category":"Basic","type":"Bool","write":"KestorConfig","configKey":"enabled","enforced":true},
        {"name":"TagGroup","category":"Basic","type":"String","write":"DesignerAccess","configKey":"tagGroup"},
        {"name":"Documentation","category":"MetaData","type":"String","write":"DesignerAccess"},
        {"name":"value","category":"Value","type":"TagValue","write":"TagWritePolicy","live":true},
        {"name":"EngHigh","category":"Numeric","type":"Number","write":"DesignerAccess","configKey":"engHigh"},
        {"name":"RawLow","category":"Numeric","type":"Number","write":"DesignerAccess","configKey":"rawLow"},
        {"name":"ScaleMode","category":"Numeric","type":"String","write":"DesignerAccess","configKey":"scaleMode",
         "choices":["Off","Linear",3]},
        {"name":"CanRead","category":"Security","type":"Bool","write":"KestorConfig"},
        {"name":"HistoryEnabled","category":"History","type":"Bool","write":"DesignerAccess"},
        {"name":"Device","category":"Source","type":"String","write":"ReadOnly"},
        {"name":"Odd","category":"Security","type":"String","write":"Sometimes"},
        {"category":"Basic"}, {"name":""}, 7])").toArray());
}

// Builds the rights a user holds. With known set to false the set says that no rights were stated
// at all, which is a different case from an empty but stated set: the first gives
// PermissionsUnknown, the second NotPermitted.
CapabilitySet caps(std::initializer_list<const char *> names, bool known = true)
{
    CapabilitySet set;
    set.hasCapsClaim = known;
    for (const char *n : names)
        set.names.insert(QString::fromLatin1(n));
    return set;
}

} // namespace

// QTest runs the private slots in the order they are declared, and pairs a slot with the one named
// like it plus "_data" to get its rows. The tests share nothing but the helpers above, so each can
// run alone.
class TestTagSheetModel : public QObject
{
    Q_OBJECT
private slots:
    void readsTheCatalogueAndSplitsMembers()
    {
        const QList<TagPropertyDescriptor> d = catalogue();
        QCOMPARE(d.size(), 12);
        // The lookup ignores letter case. It returns a pointer that is dereferenced at once, so
        // the name asked for must be in the catalogue. The choice 3 is gone from the list, as it
        // is not a string.
        QCOMPARE(findPropertyDescriptor(d, QStringLiteral("scalemode"))->choices, (QStringList{"Off", "Linear"}));
        // "enghigh" meets EngHigh whatever its letter case and comes back under the catalogue's
        // spelling. "Site" meets no descriptor, so it counts as a custom property and keeps its
        // own spelling.
        const SplitMembers split = splitMembers(json(R"({"enghigh": 5, "Site": "North"})").toObject(), d);
        QCOMPARE(split.memberValues, json(R"({"EngHigh": 5})").toObject());
        QCOMPARE(split.customValues, json(R"({"Site": "North"})").toObject());

        // The first flag keeps Source in the rail, the second adds Expression. Alarms,
        // QualityChecks and Custom come from no catalogue entry: they are added after the
        // catalogue's own categories.
        QCOMPARE(sheetCategories(d, true, false),
                 (QStringList{"Basic", "MetaData", "Value", "Numeric", "Security", "History", "Source", "Alarms",
                              "QualityChecks", "Custom"}));
        // Expression goes in right after Basic, and not at the end with the other added pages.
        QCOMPARE(sheetCategories(d, false, true),
                 (QStringList{"Basic", "Expression", "MetaData", "Value", "Numeric", "Security", "History", "Alarms",
                              "QualityChecks", "Custom"}));
        // With no catalogue read there is no Basic to follow, so Expression opens the rail and the
        // added pages are still there.
        QCOMPARE(sheetCategories({}, false, true), (QStringList{"Expression", "Alarms", "QualityChecks", "Custom"}));
        QCOMPARE(categoryLabel(QStringLiteral("MetaData")), QStringLiteral("Meta Data"));
        QCOMPARE(categoryLabel(QStringLiteral("Expression")), QStringLiteral("Expression"));
    }

    // A catalogue of thousands of categories gives a bounded rail, the editor's own pages last,
    // and its properties grouped in catalogue order.
    void aLongCatalogueIsGroupedOnce()
    {
        QList<TagPropertyDescriptor> d;
        // Categories repeat every 1000 entries, so C0 to C999 get five properties each, spread
        // over the whole list rather than lying side by side.
        for (int i = 0; i < 5000; ++i)
            d << TagPropertyDescriptor{QStringLiteral("P%1").arg(i), QStringLiteral("C%1").arg(i % 1000), {}, {}, {}};
        const QStringList rail = sheetCategories(d, false, false);
        // The limit counts the catalogue's categories alone. The three added pages come on top of
        // it, so a long catalogue cannot push them out.
        QCOMPARE(rail.size(), kMaxSheetCategories + 3);
        QCOMPARE(rail.first(), QStringLiteral("C0"));
        QCOMPARE(rail.last(3), (QStringList{"Alarms", "QualityChecks", "Custom"}));
        const auto grouped = descriptorsByCategory(d);
        // Grouping has no such limit: all 1000 categories are kept, also those the rail leaves
        // out.
        QCOMPARE(grouped.size(), 1000);
        QStringList names;
        for (const TagPropertyDescriptor &p : grouped.value(QStringLiteral("C7")))
            names << p.name;
        // Every i with i % 1000 == 7 lands in C7, in rising order: 7, 1007, 2007, 3007, 4007.
        QCOMPARE(names, (QStringList{"P7", "P1007", "P2007", "P3007", "P4007"}));
        // The first of two names alike in letter case takes the member.
        d.prepend(TagPropertyDescriptor{QStringLiteral("p7"), QStringLiteral("C7"), {}, {}, {}});
        // Both p7 and P7 fit the member "P7". The prepended p7 wins, and the value is filed under
        // its spelling. "Other" fits none and so is not among the member values.
        QCOMPARE(splitMembers(json(R"({"P7": 1, "Other": 2})").toObject(), d).memberValues, json(R"({"p7": 1})").toObject());
    }

    void editStatesFollowThePolicyAndTheRights()
    {
        const QList<TagPropertyDescriptor> d = catalogue();
        // Dereferences the lookup's result unchecked, so the names passed below must be in the
        // catalogue.
        const auto state = [&d](const char *name, const CapabilitySet &c) {
            return editStateFor(*findPropertyDescriptor(d, QLatin1String(name)), c);
        };
        const CapabilitySet unknown = caps({}, false);
        // While the rights are unknown, a property that a right could open says so. Name and value
        // report their own reason instead, since no right would change it: one is read-only, the
        // other is written as a live value.
        QCOMPARE(state("TagGroup", unknown), PropertyEditState::PermissionsUnknown);
        QCOMPARE(state("Enabled", unknown), PropertyEditState::PermissionsUnknown);
        QCOMPARE(state("Name", unknown), PropertyEditState::DescribesTag);
        QCOMPARE(state("value", unknown), PropertyEditState::LiveValueOnly);
        // A property whose policy is KestorConfig opens for a user holding GatewayConfig, while
        // DesignerAccess is not enough for it.
        QCOMPARE(state("Enabled", caps({"GatewayConfig"})), PropertyEditState::Editable);
        QCOMPARE(state("Enabled", caps({"DesignerAccess"})), PropertyEditState::NotPermitted);
        // "Sometimes" is a policy the editor does not know. It stays closed even for a user
        // holding both rights, so a new policy word cannot open a field by accident.
        QCOMPARE(state("Odd", caps({"DesignerAccess", "KestorConfig"})), PropertyEditState::NotPermitted);
        // The same decision for settings known only by their config key: DesignerAccess opens
        // "alarms", but "maxWritesPerSec" asks for the stronger KestorConfig.
        QCOMPARE(editStateForConfigKey(QStringLiteral("alarms"), caps({"DesignerAccess"})), PropertyEditState::Editable);
        QCOMPARE(editStateForConfigKey(QStringLiteral("maxWritesPerSec"), caps({"DesignerAccess"})),
                 PropertyEditState::NotPermitted);
        QCOMPARE(editStateForConfigKey(QStringLiteral("maxWritesPerSec"), caps({"KestorConfig"})), PropertyEditState::Editable);

        QLineEdit editor;
        editor.setToolTip(QStringLiteral("kept"));
        // An editable setting that the runtime acts on has nothing to explain, so the tooltip the
        // editor already had must survive.
        applyEditState(&editor, PropertyEditState::Editable, true);
        QVERIFY(editor.isEnabled());
        QCOMPARE(editor.toolTip(), QStringLiteral("kept"));
        // Two reasons apply at once here, the missing right and a setting the runtime does not act
        // on, and the tooltip gives each a line of its own.
        applyEditState(&editor, PropertyEditState::NotPermitted, false);
        QVERIFY(!editor.isEnabled());
        QCOMPARE(editor.toolTip(),
                 QStringLiteral("Your role cannot change this setting.\nStored, but not acted on by the runtime yet."));
        // A null editor must be accepted. There is nothing to compare afterwards: the test passes
        // this line by not crashing.
        applyEditState(nullptr, PropertyEditState::Editable, true);

        // The custom Site comes last, after the catalogue's rows, so eleven of the 12 rows are
        // catalogue properties. No values are passed for those, which is why the first row shows a
        // dash and not an empty text.
        const QList<TagPropertyRow> rows = propertyRows(d, {}, json(R"({"Site": "North"})").toObject(), caps({}), false);
        QCOMPARE(rows.size(), 12);
        QCOMPARE(rows.last().key, QStringLiteral("Site"));
        QCOMPARE(rows.last().editState, PropertyEditState::NotPermitted);
        QCOMPARE(rows.first().valueText, QStringLiteral("—"));
    }

    void valueTexts_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 3.0 << "3";
        QTest::newRow("negative") << -40.0 << "-40";
        QTest::newRow("fraction") << 0.1 << "0.1";
        // The largest whole number below which a double still tells every integer from the next.
        // It must be written out in full, since an exponent form with fewer digits would lose the
        // last ones.
        QTest::newRow("2^53-1") << 9007199254740991.0 << "9007199254740991";
        QTest::newRow("1e21") << 1e21 << "1e+21";
    }
    void valueTexts()
    {
        QFETCH(double, x);
        QFETCH(QString, text);
        QCOMPARE(formatNumber(x), text);
    }

    // An editor's text as the value of a tag of the type; nothing where it does not read as the type.
    void valuesFromTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("type");
        // A value that was accepted always stands in brackets here, so the bare word "refused"
        // cannot be mistaken for one.
        QTest::addColumn<QString>("value"); // compact JSON of [value], or "refused"
        QTest::newRow("TRUE") << "TRUE" << "bool" << "[true]";
        QTest::newRow("1") << "1" << "bool" << "[true]";
        QTest::newRow("False") << "False" << "bool" << "[false]";
        // Only true, false and digits stand for a bool in these rows. Another word is refused
        // rather than taken as false.
        QTest::newRow("yes refused") << "yes" << "bool" << "refused";
        QTest::newRow("int with blanks") << " 42 " << "int32" << "[42]";
        // An integer may be typed in exponent form as long as the number is whole: 1e3 gives 1000,
        // while 1.5 is refused and not rounded.
        QTest::newRow("int from 1e3") << "1e3" << "int" << "[1000]";
        QTest::newRow("int fraction refused") << "1.5" << "int" << "refused";
        QTest::newRow("uint word refused") << "many" << "uint16" << "refused";
        QTest::newRow("float") << "2.5" << "float" << "[2.5]";
        QTest::newRow("float word refused") << "n/a" << "float" << "refused";
        QTest::newRow("string") << "n/a" << "string" << "[\"n/a\"]";
        // An empty text is an answer, null, and not a refusal: it clears the value.
        QTest::newRow("empty") << "" << "double" << "[null]";
    }
    void valuesFromTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, type);
        QFETCH(QString, value);
        const auto read = valueFromText(text, type);
        // A JSON document holds an array or an object, so the value is wrapped in an array to be
        // printed. This also keeps null, printed as [null], apart from no value at all.
        QCOMPARE(read ? QString::fromUtf8(QJsonDocument(QJsonArray{*read}).toJson(QJsonDocument::Compact))
                      : QStringLiteral("refused"),
                 value);
    }

    void alarmsReadWriteAndChange()
    {
        // Holds what the editor cannot show as it stands: a fractional delay, a priority and a
        // mode outside its lists, and a field, latch, that it does not know. The checks on changes
        // further down rely on these surviving.
        const QJsonObject loaded = json(R"({"hi": {"enabled": true, "setpoint": 75.5, "activeDelayMs": 1500.9,
            "priority": "urgent", "mode": "sideways", "latch": true}})").toObject();
        const AlarmSetting hi = alarmFromJson(loaded, QStringLiteral("hi"));
        QCOMPARE(hi.setpoint, QStringLiteral("75.5"));
        // The fraction is cut off, not rounded: 1500.9 is shown as 1500.
        QCOMPARE(hi.activeDelayMs, QStringLiteral("1500"));
        // An alarm that the block does not mention reads as the default setting.
        QCOMPARE(alarmFromJson(loaded, QStringLiteral("lo")), AlarmSetting{});

        QHash<QString, AlarmSetting> settings;
        AlarmSetting disabledEmpty;
        AlarmSetting disabledWithSetpoint;
        disabledWithSetpoint.setpoint = QStringLiteral("10");
        AlarmSetting lo;
        lo.enabled = true;
        lo.setpoint = QStringLiteral("5");
        lo.mode = QStringLiteral("aboveSetpoint");
        lo.deadband = QStringLiteral("-1");
        lo.activeDelayMs = QStringLiteral("0");
        // Copied from lo, so hi and lo carry the same mode, "aboveSetpoint". It is written for lo
        // and left out for hi, so a mode is stored only where it differs from what the alarm does
        // by itself.
        AlarmSetting hiAbove = lo;
        hiAbove.deadband = QStringLiteral("0.5");
        settings.insert(QStringLiteral("hiHi"), disabledEmpty);
        settings.insert(QStringLiteral("loLo"), disabledWithSetpoint);
        settings.insert(QStringLiteral("lo"), lo);
        settings.insert(QStringLiteral("hi"), hiAbove);
        // hiHi is off and has no setpoint, so it is left out. loLo is off too, but its setpoint of
        // 10 is worth keeping. The deadband of -1 and the delay of 0 are dropped, while the
        // deadband of 0.5 is written.
        QCOMPARE(alarmsToJson(settings), json(R"({
            "hi": {"enabled": true, "setpoint": 5, "deadband": 0.5, "priority": "low"},
            "lo": {"enabled": true, "setpoint": 5, "priority": "low", "mode": "aboveSetpoint"},
            "loLo": {"enabled": false, "setpoint": 10, "priority": "low"}})"));
        // With no alarm left to write the result is null, not an empty object.
        QCOMPARE(alarmsToJson({{QStringLiteral("hi"), disabledEmpty}}), QJsonValue(QJsonValue::Null));

        // A change writes only its field over the loaded block: the rest stays as stored.
        const QHash<QString, AlarmSetting> shown{{QStringLiteral("hi"), hi}, {QStringLiteral("lo"), AlarmSetting{}}};
        // The settings shown are compared with each other, not with the stored block. Written out
        // anew, hi would differ from what is stored, and opening the editor would then already
        // count as a change.
        QVERIFY(!alarmsChange(loaded, shown, shown));
        QHash<QString, AlarmSetting> edited = shown;
        edited[QStringLiteral("hi")].setpoint = QStringLiteral("80");
        // The delay remains 1500.9 although the editor shows 1500, because only the setpoint
        // differs between shown and edited.
        QCOMPARE(*alarmsChange(loaded, shown, edited), json(R"({"hi": {"enabled": true, "setpoint": 80,
            "activeDelayMs": 1500.9, "priority": "urgent", "mode": "sideways", "latch": true}})"));
        edited = shown;
        edited[QStringLiteral("hi")].enabled = false;
        edited[QStringLiteral("hi")].setpoint.clear();
        // hi is now off and without a setpoint, and lo was never set, so nothing is left to store.
        // The whole block goes, including latch.
        QCOMPARE(*alarmsChange(loaded, shown, edited), QJsonValue(QJsonValue::Null));
        edited = shown;
        edited[QStringLiteral("lo")].enabled = true;
        edited[QStringLiteral("lo")].setpoint = QStringLiteral("2");
        // The loaded block has no lo, so the new entry holds just the two fields that were edited.
        // No default priority is added, unlike in alarmsToJson.
        QCOMPARE(alarmsChange(loaded, shown, edited)->toObject().value(QStringLiteral("lo")),
                 json(R"({"enabled": true, "setpoint": 2})"));
    }

    void qualityChecksReadWriteAndValidate()
    {
        const QJsonValue block = json(R"({"min": 0, "max": 1000000, "alarm": {"enabled": true, "priority": "urgent"}})");
        const QualityChecks read = qualityChecksFromJson(block);
        QVERIFY(read.rangeEnabled);
        QCOMPARE(read.minimum, QStringLiteral("0"));
        // The text may take the exponent form. It has to read back as the same number, which the
        // comparison with 1000000 below shows.
        QCOMPARE(read.maximum, QStringLiteral("1e+06"));
        QVERIFY(read.alarmEnabled);
        QCOMPARE(read.alarmPriority, QStringLiteral("low"));
        QCOMPARE(qualityChecksToJson(read), json(R"({"min": 0, "max": 1000000, "alarm": {"enabled": true, "priority": "low"}})"));
        // Writing the checks back would turn the priority "urgent" into "low", yet this is no
        // change, as the user edited nothing.
        QVERIFY(!qualityChecksChange(block, read));
        QualityChecks alarmOnly;
        alarmOnly.alarmEnabled = true;
        QCOMPARE(qualityChecksToJson(alarmOnly), QJsonValue(QJsonValue::Null));
        // An alarm needs a check that can raise it. On its own it is written as null, and
        // validation reports it with a code of its own.
        QCOMPARE(validateQualityChecks(alarmOnly), 9);

        // Applies one edit to default checks and returns the code of the problem found, 0 for
        // none. Starting afresh each time keeps one case from hiding another.
        const auto problem = [](auto edit) {
            QualityChecks c;
            edit(c);
            return validateQualityChecks(c);
        };
        QCOMPARE(problem([](QualityChecks &c) { c.rangeEnabled = true; }), 1);
        QCOMPARE(problem([](QualityChecks &c) { c.rangeEnabled = true, c.minimum = QStringLiteral("x"); }), 2);
        // Equal bounds are allowed: a range from 3 to 3 passes, and only a minimum above the
        // maximum, as in the next case, is a problem.
        QCOMPARE(problem([](QualityChecks &c) { c.rangeEnabled = true, c.minimum = c.maximum = QStringLiteral("3"); }), 0);
        QCOMPARE(problem([](QualityChecks &c) {
                     c.rangeEnabled = true, c.minimum = QStringLiteral("4"), c.maximum = QStringLiteral("3");
                 }),
                 4);
        QCOMPARE(problem([](QualityChecks &c) { c.rateEnabled = true, c.maxRatePerSec = QStringLiteral("0"); }), 6);
        QCOMPARE(problem([](QualityChecks &c) { c.stuckEnabled = true, c.stuckAfterSec = QStringLiteral("2.5"); }), 7);
        // 3000000000 is more than a signed 32-bit integer holds (2147483647). It gets the same
        // code as the fraction 2.5, while 0, a whole number that is too small, gets the next one.
        QCOMPARE(problem([](QualityChecks &c) { c.stuckEnabled = true, c.stuckAfterSec = QStringLiteral("3000000000"); }), 7);
        QCOMPARE(problem([](QualityChecks &c) { c.stuckEnabled = true, c.stuckAfterSec = QStringLiteral("0"); }), 8);
        // The range check is off, so its unreadable minimum is not looked at and cannot block
        // saving.
        QCOMPARE(problem([](QualityChecks &c) { c.minimum = QStringLiteral("junk"); }), 0);

        // A known field with a value of the wrong kind, here min as a string, is listed like an
        // unknown one. Fields inside the alarm are named with their path.
        QCOMPARE(unrecognisedQualityFields(json(R"({"min": "1", "alarm": {"enabled": true, "sound": 1}, "zzz": 2})")),
                 (QStringList{"alarm.sound", "min", "zzz"}));
        // A block that is no object has no fields to name, so it is reported as a whole. A missing
        // block is no problem.
        QCOMPARE(unrecognisedQualityFields(QJsonValue(5)), QStringList{QStringLiteral("quality")});
        QVERIFY(unrecognisedQualityFields(QJsonValue()).isEmpty());
    }

    void scalingAndHistory()
    {
        QVERIFY(scalingFieldUse(QStringLiteral("linear")).usesRange);
        QVERIFY(scalingFieldUse(QStringLiteral("linear")).usesClampMode);
        QVERIFY(!scalingFieldUse(QStringLiteral("Log")).usesRange);
        QVERIFY(scalingFieldUse(QStringLiteral("ExponentialFilter")).usesScaleFactor);
        const QList<TagPropertyDescriptor> d = catalogue();
        const QHash<QString, QJsonValue> cleared{{QStringLiteral("RawLow"), QJsonValue::Null}};
        // The patch is keyed by the catalogue's config key, rawLow, not by the property's name.
        // Clearing a stored value sends null, while clearing one that was never stored, as in the
        // next check, sends nothing.
        QCOMPARE(scalingConfigPatch(json(R"({"RawLow": 4})").toObject(), cleared, d), json(R"({"rawLow": null})").toObject());
        QVERIFY(scalingConfigPatch({}, cleared, d).isEmpty());
        // EngHigh is left out of this patch even though the catalogue gives it a config key.
        QCOMPARE(scalingConfigPatch(json(R"({"RawLow": 4})").toObject(), {{QStringLiteral("RawLow"), 6}, {QStringLiteral("EngHigh"), 1}}, d),
                 json(R"({"rawLow": 6})").toObject());

        QCOMPARE(historyMaxIntervalText(json(R"({"historyMaxIntervalSec": 3600})").toObject()), QStringLiteral("3600"));
        // A stored interval that is fractional or too large is shown as empty, not rounded or cut
        // to the limit.
        QCOMPARE(historyMaxIntervalText(json(R"({"historyMaxIntervalSec": 3600.5})").toObject()), QString());
        QCOMPARE(historyMaxIntervalText(json(R"({"historyMaxIntervalSec": 700000})").toObject()), QString());
        QVERIFY(parseHistoryMaxInterval(QStringLiteral("0")).valid);
        // 0 is a valid entry that stands for no interval: it is sent as null. The valid flag has
        // to be checked first to tell this from a text that was refused.
        QVERIFY(parseHistoryMaxInterval(QStringLiteral("0")).value.isNull());
        QCOMPARE(parseHistoryMaxInterval(QStringLiteral(" 30 ")).value, QJsonValue(30));
        // In turn: over the limit, a sign, a fraction, and a blank between digits. Blanks around
        // the number are fine, as " 30 " shows.
        for (const char *bad : {"604801", "+5", "1.5", "3 0"})
            QVERIFY2(!parseHistoryMaxInterval(QLatin1String(bad)).valid, bad);
        // A tag with a history connection counts as recorded even where historyEnabled is not
        // stated.
        QVERIFY(historyEnabledFromConfig(json(R"({"historyConnection": "default"})").toObject()));
        QVERIFY(!historyEnabledChange(json(R"({"historyEnabled": true})").toObject(), true));
        QCOMPARE(historianChoices({QStringLiteral("a"), QString(), QStringLiteral("a"), QStringLiteral("b")}).size(), 3);
    }

    void savingHelpers()
    {
        // 1 and 1.0 are the same JSON number, so "a" is no change. "b" differs and "c" is new, and
        // both are listed.
        QCOMPARE(changedMembers(json(R"({"a": 1, "b": 2})").toObject(), json(R"({"a": 1.0, "b": 3, "c": true})").toObject()),
                 (QList<QPair<QString, QJsonValue>>{{"b", 3}, {"c", true}}));
        // Blanks around an expression do not count as a change, but once there is a change the
        // text is sent exactly as typed, as the next check shows.
        QVERIFY(!expressionChange(json(R"({"expression": "{a} * 2"})").toObject(), QStringLiteral("  {a} * 2 ")));
        QCOMPARE(*expressionChange({}, QStringLiteral(" x ")), QStringLiteral(" x "));
        QCOMPARE(engineeringRangeWriteOrder(QJsonValue(100), 100), (QStringList{"EngHigh", "EngLow"}));
        QCOMPARE(engineeringRangeWriteOrder(QJsonValue(100), 150), (QStringList{"EngLow", "EngHigh"}));
        QCOMPARE(engineeringRangeWriteOrder(QJsonValue(), 100), (QStringList{"EngHigh", "EngLow"}));

        const QList<TagPropertyDescriptor> d = catalogue();
        const QStringList custom{QStringLiteral("Site")};
        // The name is tested for being blank before it is tested for blanks inside it, so " "
        // gives 1 while " Site2" and "Si te" give 4. A blank at the edge is refused here, not
        // trimmed away.
        QCOMPARE(validateCustomPropertyName(QStringLiteral(" "), d, custom), 1);
        QCOMPARE(validateCustomPropertyName(QStringLiteral(" Site2"), d, custom), 4);
        QCOMPARE(validateCustomPropertyName(QStringLiteral("Si te"), d, custom), 4);
        QCOMPARE(validateCustomPropertyName(QStringLiteral("Site.x"), d, custom), 3);
        // Clashes ignore letter case, both with the catalogue (EngHigh, code 2) and with the tag's
        // other custom properties (Site, code 5).
        QCOMPARE(validateCustomPropertyName(QStringLiteral("engHIGH"), d, custom), 2);
        QCOMPARE(validateCustomPropertyName(QStringLiteral("SITE"), d, custom), 5);
        QCOMPARE(validateCustomPropertyName(QStringLiteral("Owner"), d, custom), 0);

        // "default" comes first wherever it stood in the list, and the empty name adds no entry,
        // since an empty group means the default one.
        QCOMPARE(tagGroupChoices({QStringLiteral("Fast"), QString(), QStringLiteral("default"), QStringLiteral("Fast")}),
                 (QStringList{"default", "Fast", "Fast"}));
        QVERIFY(isDefaultTagGroup(QString()));
    }
};

TESSAN_TEST(TestTagSheetModel)

} // namespace tagsheetmodel
#include "TestTagSheetModel.moc"
