// Tag groups as the designer reads, checks, merges and writes them, the reader
// of pasted and imported JSON lists, and the top-level JSON difference.
#include "TessanTestRegistry.h"

#include "tags/TagGroupModel.h"

#include <QJsonDocument>
#include <QTest>

namespace taggroupmodel {

using namespace ostrel::tessan;

namespace {

// Feeds small literal inputs through the tag group functions and compares whole results: JSON to
// definition and back, validation alone and across a list, merging, then the list document reader
// and the merge patch. The class holds no fields, so no slot depends on another having run. The
// two slots with a _data partner run once per row the partner adds, and fetch their columns by
// name. groupObject turns malformed JSON into an empty object without a word, so a typo in a
// literal shows up as default values rather than as a parse failure.
QJsonObject groupObject(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Sets the name and the rate and leaves the rest at the definition's own defaults. Those defaults
// and the rate of 1000 pass validation, so an error found in such a group comes from its name or
// from a rate the caller gave.
TagGroupDefinition namedGroup(const QString &name, int rate = 1000)
{
    TagGroupDefinition g;
    g.name = name;
    g.rateMs = rate;
    return g;
}

} // namespace

class TestTagGroupModel : public QObject
{
    Q_OBJECT
private slots:
    // A member that is absent, of the wrong type or out of range falls back to its own default
    // without spoiling its neighbours. Reading does not fail, so a missing name surfaces later, as
    // the single error validateTagGroup reports for an empty object.
    void readsEachMemberOnItsOwn()
    {
        const TagGroupDefinition empty = tagGroupFromJson({});
        QCOMPARE(empty.name, QString());
        QCOMPARE(empty.mode, TagGroupMode::Direct);
        QVERIFY(empty.enabled);
        QCOMPARE(empty.rateMs, 1000);
        QCOMPARE(empty.slowRateMs, 60000);
        QCOMPARE(empty.staleMultiplier, 3);
        QCOMPARE(empty.writeConfirmation, WriteConfirmation::Optimistic);
        QCOMPARE(validateTagGroup(empty, {}), TagGroupErrors{TagGroupError::NameInvalid});

        // Mode names are matched with their case: "Leased" falls back to Direct while "driven"
        // below is recognised. A number is not taken as an index into the enum either.
        QCOMPARE(tagGroupFromJson(groupObject(R"({"mode":"Leased"})")).mode, TagGroupMode::Direct);
        QCOMPARE(tagGroupFromJson(groupObject(R"({"mode":2})")).mode, TagGroupMode::Direct);
        QCOMPARE(tagGroupFromJson(groupObject(R"({"mode":"driven"})")).mode, TagGroupMode::Driven);
        // A fraction is refused, not cut to 250, so the result is the default of 1000.
        QCOMPARE(tagGroupFromJson(groupObject(R"({"rateMs":250.5})")).rateMs, 1000);
        QCOMPARE(tagGroupFromJson(groupObject(R"({"staleMultiplier":"4"})")).staleMultiplier, 3);
        // 4294967296 is 2 to the power 32, one past what 32 bits hold. Cutting it to 32 bits would
        // give 0, a value validation accepts, so the reader has to check the range and return 3.
        QCOMPARE(tagGroupFromJson(groupObject(R"({"staleMultiplier":4294967296})")).staleMultiplier, 3);

        // Device confirmation is written back with read-after-write set.
        const TagGroupDefinition confirmed =
            tagGroupFromJson(groupObject(R"({"optimisticWrites":false,"readAfterWrite":false})"));
        // optimisticWrites false decides the result even though readAfterWrite is false too. In
        // the last case optimisticWrites is absent, which is not the same as false: readAfterWrite
        // alone gives ReadBack.
        QCOMPARE(confirmed.writeConfirmation, WriteConfirmation::DeviceConfirm);
        QCOMPARE(tagGroupToJson(confirmed).value(QStringLiteral("readAfterWrite")), QJsonValue(true));
        QCOMPARE(tagGroupFromJson(groupObject(R"({"readAfterWrite":true})")).writeConfirmation, WriteConfirmation::ReadBack);
    }

    void writesOnlyWhatTheModeUses()
    {
        TagGroupDefinition direct = namedGroup(QStringLiteral("d"));
        direct.slowRateMs = 5000;
        direct.drivingExpression = QStringLiteral("{x} > 0");
        const QJsonObject written = tagGroupToJson(direct);
        QVERIFY(!written.contains(QStringLiteral("slowRateMs")));
        QVERIFY(!written.contains(QStringLiteral("drivingExpression")));
        // Writing drops the slow rate of a Direct group, so the 5000 set above does not survive
        // the round trip and reads back as the default 60000.
        QCOMPARE(tagGroupFromJson(written).slowRateMs, 60000);
        // The definition itself still holds 5000 and the expression; changing the mode alone makes
        // them appear in the output. Leased brings the slow rate but not yet the driving
        // expression.
        direct.mode = TagGroupMode::Leased;
        QCOMPARE(tagGroupToJson(direct).value(QStringLiteral("slowRateMs")), QJsonValue(5000));
        QVERIFY(!tagGroupToJson(direct).contains(QStringLiteral("drivingExpression")));
        direct.mode = TagGroupMode::Driven;
        QCOMPARE(tagGroupToJson(direct).value(QStringLiteral("drivingExpression")), QJsonValue(QStringLiteral("{x} > 0")));
        // Over its stored object, a group keeps the members it does not hold, and the mode still
        // decides the two it uses.
        const QJsonObject stored{{QStringLiteral("name"), QStringLiteral("d")}, {QStringLiteral("note"), QStringLiteral("kept")},
                                 {QStringLiteral("slowRateMs"), 5000}, {QStringLiteral("drivingExpression"), QStringLiteral("{y}")}};
        // The expected object has neither slowRateMs nor drivingExpression, as shown for Direct
        // above. Equality therefore proves that the stored 5000 and "{y}" are removed, and not
        // carried along like the note.
        direct.mode = TagGroupMode::Direct;
        QJsonObject expected = tagGroupToJson(direct);
        expected.insert(QStringLiteral("note"), QStringLiteral("kept"));
        QCOMPARE(tagGroupOverStored(stored, direct), expected);
        // With Driven the group's own "{x} > 0" has to win over the stored "{y}".
        direct.mode = TagGroupMode::Driven;
        expected = tagGroupToJson(direct);
        expected.insert(QStringLiteral("note"), QStringLiteral("kept"));
        QCOMPARE(tagGroupOverStored(stored, direct), expected);
    }

    void validatesAgainstTheOtherNames()
    {
        TagGroupDefinition g = namedGroup(QStringLiteral("Fast"), 0);
        QCOMPARE(validateTagGroup(g, {}), TagGroupErrors{TagGroupError::RateNotPositive});
        // 1 is the smallest accepted rate. The slow rate and the stale multiplier may be 0, and
        // become errors from -1 down.
        g.rateMs = 1;
        g.slowRateMs = 0;
        g.staleMultiplier = 0;
        QVERIFY(validateTagGroup(g, {}).empty());
        g.slowRateMs = -1;
        g.staleMultiplier = -1;
        // Both faults are reported together, so validation does not stop at the first. The extra
        // parentheses keep the preprocessor from splitting the braced list at its comma into
        // another macro argument.
        QCOMPARE(validateTagGroup(g, {}),
                 (TagGroupErrors{TagGroupError::SlowRateNegative, TagGroupError::StaleMultiplierNegative}));
        g = namedGroup(QStringLiteral("Fast"));
        // Names are compared exactly: another case or a trailing blank makes another name. A name
        // of blanks alone is still refused, with the same error as a duplicate.
        QVERIFY(validateTagGroup(g, {QStringLiteral("fast"), QStringLiteral("Fast ")}).empty());
        QCOMPARE(validateTagGroup(g, {QStringLiteral("Fast")}), TagGroupErrors{TagGroupError::NameInvalid});
        QCOMPARE(validateTagGroup(namedGroup(QStringLiteral("   ")), {}), TagGroupErrors{TagGroupError::NameInvalid});
        TagGroupDefinition driven = namedGroup(QStringLiteral("d"));
        // The driving expression stays at its default here, and validation raises no error for it.
        driven.mode = TagGroupMode::Driven;
        QVERIFY(validateTagGroup(driven, {}).empty());

        const auto invalid = findInvalidTagGroup({namedGroup("ok"), namedGroup("twice"), namedGroup("twice")});
        QVERIFY(invalid);
        // The duplicate is reported at its first holder, index 1, not at index 2 where the
        // repetition becomes visible.
        QCOMPARE(invalid->index, 1);
        QCOMPARE(invalid->name, QStringLiteral("twice"));
        QVERIFY(!findInvalidTagGroup({namedGroup("a"), namedGroup("b")}));
    }

    // zeroRateAt is a position in the assembled list, head then filler then tail, and -1 leaves
    // the rates alone. An index of -1 means that no group is expected to be invalid.
    void findsTheFirstInvalidGroup_data()
    {
        QTest::addColumn<QStringList>("head");
        QTest::addColumn<int>("filler"); // groups "f0".. between head and tail
        QTest::addColumn<QStringList>("tail");
        QTest::addColumn<int>("zeroRateAt");
        QTest::addColumn<int>("index");
        QTest::addColumn<TagGroupErrors>("errors");
        const TagGroupErrors name{TagGroupError::NameInvalid};
        QTest::newRow("all distinct") << QStringList{"a", "b"} << 0 << QStringList{} << -1 << -1 << TagGroupErrors{};
        QTest::newRow("case and spaces count") << QStringList{"Fast", "fast", "Fast "} << 0 << QStringList{} << -1 << -1
                                               << TagGroupErrors{};
        QTest::newRow("the first of a pair") << QStringList{"ok", "twice", "twice"} << 0 << QStringList{} << -1 << 1 << name;
        QTest::newRow("blank") << QStringList{"ok", "  "} << 0 << QStringList{} << -1 << 1 << name;
        // The zero rate sits at index 1, but "a" at index 0 shares its name with index 2. The
        // answer is 0, so a search has to know the later names before it can pass over the first
        // group.
        QTest::newRow("a rate before a pair") << QStringList{"a", "b", "a"} << 0 << QStringList{} << 1 << 0 << name;
        // Here the zero rate falls on the first "a" itself, and the one group reports both errors,
        // the name first.
        QTest::newRow("a pair with a rate") << QStringList{"a", "b", "a"} << 0 << QStringList{} << 0 << 0
                                            << TagGroupErrors{TagGroupError::NameInvalid, TagGroupError::RateNotPositive};
        QTest::newRow("three of a name") << QStringList{"x", "y"} << 0 << QStringList{"y", "y"} << -1 << 1 << name;
        // Each name is counted once: a long list is checked at once, not a name list per group.
        QTest::newRow("many, a pair far apart") << QStringList{"head"} << 200000 << QStringList{"f199999", "last"} << -1
                                                << 200000 << name;
        // With nothing to find, the search cannot stop early and has to go through the full list.
        QTest::newRow("many, all distinct") << QStringList{} << 200000 << QStringList{"last"} << -1 << -1 << TagGroupErrors{};
    }

    void findsTheFirstInvalidGroup()
    {
        QFETCH(QStringList, head);
        QFETCH(int, filler);
        QFETCH(QStringList, tail);
        QFETCH(int, zeroRateAt);
        QFETCH(int, index);
        QFETCH(TagGroupErrors, errors);
        QList<TagGroupDefinition> groups;
        for (const QString &n : head)
            groups << namedGroup(n);
        for (int i = 0; i < filler; ++i)
            groups << namedGroup(QStringLiteral("f%1").arg(i));
        for (const QString &n : tail)
            groups << namedGroup(n);
        // Applied after the list is complete, because the position counts across head, filler and
        // tail.
        if (zeroRateAt >= 0)
            groups[zeroRateAt].rateMs = 0;
        const auto invalid = findInvalidTagGroup(groups);
        QCOMPARE(invalid.has_value(), index >= 0);
        // Rows without an invalid group end here; reading through the empty optional below would
        // be undefined.
        if (!invalid)
            return;
        QCOMPARE(invalid->index, index);
        QCOMPARE(invalid->name, groups.at(index).name);
        QCOMPARE(invalid->errors, errors);
    }

    // The flag decides who wins on a shared name: true keeps the existing group, false puts the
    // incoming one in its place at the same position. The collision is reported either way, and
    // "b" is appended in both cases.
    void mergesWithAndWithoutSkipping()
    {
        const QList<TagGroupDefinition> existing{namedGroup("a", 1000)};
        const QList<TagGroupDefinition> incoming{namedGroup("a", 500), namedGroup("b")};
        const TagGroupMerge skipped = mergeTagGroups(existing, incoming, true);
        QCOMPARE(skipped.groups.size(), 2);
        QCOMPARE(skipped.groups.at(0).rateMs, 1000);
        QCOMPARE(skipped.collisions, QStringList{QStringLiteral("a")});
        const TagGroupMerge overwritten = mergeTagGroups(existing, incoming, false);
        QCOMPARE(overwritten.groups.at(0).rateMs, 500);
        QCOMPARE(overwritten.groups.at(1).name, QStringLiteral("b"));
        QCOMPARE(overwritten.collisions, QStringList{QStringLiteral("a")});
        // Twice the same new name: the second matches the first one appended.
        const QList<TagGroupDefinition> twice{namedGroup("n", 1), namedGroup("n", 2)};
        // With overwriting, the second "n" replaces the first and leaves rate 2; with skipping,
        // the first stays with rate 1. Neither counts as a collision, since those are measured
        // against the list as it was before the merge.
        QCOMPARE(mergeTagGroups({}, twice, false).groups.size(), 1);
        QCOMPARE(mergeTagGroups({}, twice, false).groups.at(0).rateMs, 2);
        QCOMPARE(mergeTagGroups({}, twice, true).groups.at(0).rateMs, 1);
        QVERIFY(mergeTagGroups({}, twice, true).collisions.isEmpty());
    }

    // Many groups into many, with a name the list already holds twice: the first of it is the one
    // replaced, a new name given twice is added once, and each collision is named once, in order.
    void mergesALongListIntoALongList()
    {
        // "g0" to "g2999" sit at the index their name gives, and the second "g5" follows at 3000.
        QList<TagGroupDefinition> existing;
        for (int i = 0; i < 3000; ++i)
            existing << namedGroup(QStringLiteral("g%1").arg(i), 1000);
        existing << namedGroup("g5", 4000);
        QList<TagGroupDefinition> incoming;
        // Runs for 2999, 1999 and 999, then stops at -1. The names arrive in descending order, so
        // the expected collisions show the incoming order and not that of the existing list.
        for (int i = 2999; i >= 0; i -= 1000)
            incoming << namedGroup(QStringLiteral("g%1").arg(i), 7);
        incoming << namedGroup("x", 1) << namedGroup("g5", 9) << namedGroup("x", 3) << namedGroup("g2999", 8);
        const QStringList collisions{QStringLiteral("g2999"), QStringLiteral("g1999"), QStringLiteral("g999"),
                                     QStringLiteral("g5")};
        QCOMPARE(tagGroupCollisions(existing, incoming), collisions);

        const TagGroupMerge replaced = mergeTagGroups(existing, incoming, false);
        QCOMPARE(replaced.collisions, collisions);
        // 3001 existing groups plus one "x". "g2999" came with 7 and later with 8, so the later
        // rate stands.
        QCOMPARE(replaced.groups.size(), 3002);
        QCOMPARE(replaced.groups.at(2999).rateMs, 8);
        QCOMPARE(replaced.groups.at(1999).rateMs, 7);
        QCOMPARE(replaced.groups.at(999).rateMs, 7);
        QCOMPARE(replaced.groups.at(998).rateMs, 1000);
        QCOMPARE(replaced.groups.at(5).rateMs, 9);
        QCOMPARE(replaced.groups.at(3000).name, QStringLiteral("g5"));
        QCOMPARE(replaced.groups.at(3000).rateMs, 4000);
        QCOMPARE(replaced.groups.at(3001).name, QStringLiteral("x"));
        QCOMPARE(replaced.groups.at(3001).rateMs, 3);

        const TagGroupMerge skipped = mergeTagGroups(existing, incoming, true);
        QCOMPARE(skipped.collisions, collisions);
        QCOMPARE(skipped.groups.size(), 3002);
        // Skipping must leave the whole existing list untouched, including both "g5" entries, and
        // the first "x" with rate 1 is the one that stays.
        for (qsizetype i = 0; i < existing.size(); ++i)
            QCOMPARE(skipped.groups.at(i).rateMs, existing.at(i).rateMs);
        QCOMPARE(skipped.groups.at(3001).rateMs, 1);
    }

    // The shape travels as an int, and readsListDocuments casts the parsed shape the same way
    // before comparing. For refused documents the item count is 0.
    void readsListDocuments_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("shape");
        QTest::addColumn<int>("items");
        QTest::addColumn<QString>("message");
        const int invalid = int(ListDocumentShape::Invalid);
        QTest::newRow("blank") << "  \n" << invalid << 0 << "The clipboard is empty.";
        // An empty list is a valid document with nothing in it, unlike blank text.
        QTest::newRow("bare list") << "[]" << int(ListDocumentShape::BareArray) << 0 << "";
        QTest::newRow("newer schema")
            << R"({"schemaVersion": 6, "tagGroups": []})" << invalid << 0
            << "The clipboard was exported by a NEWER version of Ostrel (schema 6; this build understands up to 5). "
               "Importing it here would silently drop the fields this build does not know about. Upgrade Ostrel, or "
               "re-export from a build at or below schema 5.";
        // A version given as text is not read as a number, so "9" does not trigger the refusal
        // that 6 does above. The empty object in the list still counts as an item; the reader does
        // not look into it.
        QTest::newRow("text schema") << R"({"schemaVersion": "9", "tagGroups": [{}]})" << int(ListDocumentShape::WrappedList)
                                     << 1 << "";
        QTest::newRow("negative schema") << R"({"schemaVersion": -3, "tagGroups": []})"
                                         << int(ListDocumentShape::WrappedList) << 0 << "";
        // Once the list key is present its type is settled there, with a message of its own
        // instead of the one about missing keys.
        QTest::newRow("list not an array") << R"({"tagGroups": {}})" << invalid << 0
                                           << "The clipboard's 'tagGroups' key is not an array.";
        // A blank name does not make the object a single entry, although the key is still listed
        // among those found.
        QTest::newRow("blank name") << R"({"name": "  "})" << invalid << 0
                                    << "The clipboard's JSON object has no 'name' field and no 'tagGroups' array — found "
                                       "key(s): name";
        // The keys are listed by character code, which puts capital "B" before "a".
        QTest::newRow("keys sorted") << R"({"b": 1, "B": 2, "a": 3})" << invalid << 0
                                     << "The clipboard's JSON object has no 'name' field and no 'tagGroups' array — found "
                                        "key(s): B, a, b";
        QTest::newRow("no keys") << "{}" << invalid << 0
                                 << "The clipboard's JSON object has no 'name' field and no 'tagGroups' array — found "
                                    "key(s): (none)";
        // 42 is well-formed JSON, so it gets its own message rather than the parser's error.
        QTest::newRow("bare value") << "42" << invalid << 0
                                    << "The clipboard's JSON is a bare value, not an object or array — expected a 'name' "
                                       "entry or a 'tagGroups' list.";
        QTest::newRow("single entry") << R"({"name": "Fast", "rateMs": 250})" << int(ListDocumentShape::SingleObject) << 1
                                      << "";
    }
    void readsListDocuments()
    {
        QFETCH(QString, text);
        QFETCH(int, shape);
        QFETCH(int, items);
        QFETCH(QString, message);
        // The arguments are the key of the list, the key that marks a single entry, and the
        // source's name as the messages print it.
        const ListDocument document =
            parseListDocument(text, QStringLiteral("tagGroups"), QStringLiteral("name"), QStringLiteral("clipboard"));
        QCOMPARE(int(document.shape), shape);
        QCOMPARE(document.items.size(), items);
        QCOMPARE(document.message, message);
    }

    void badJsonNamesTheParserError()
    {
        const ListDocument document = parseListDocument(QStringLiteral("{\"tags\": ["), QStringLiteral("tags"),
                                                        QStringLiteral("path"), QStringLiteral("export.json"));
        QCOMPARE(document.shape, ListDocumentShape::Invalid);
        // Only the beginning is compared, because the rest is the parser's own wording; on failure
        // the full message is printed.
        QVERIFY2(document.message.startsWith(QStringLiteral("The export.json does not contain valid JSON: ")),
                 qPrintable(document.message));
    }

    void mergePatchSendsWholeMembers()
    {
        const QJsonObject before = groupObject(R"({"a": 1, "b": {"x": 1, "y": 2}, "same": [1, 2]})");
        const QJsonObject after = groupObject(R"({"b": {"x": 1}, "c": true, "same": [1, 2]})");
        // "a" is gone and becomes null, the merge patch sign for removal. "b" is sent as it now
        // stands, without a null for "y", and the equal "same" is left out.
        QCOMPARE(jsonMergePatch(before, after), groupObject(R"({"a": null, "b": {"x": 1}, "c": true})"));
        QVERIFY(jsonMergePatch(after, after).isEmpty());
    }
};

// The moc include below belongs to this too: a Q_OBJECT class declared in a .cpp file needs its
// generated code included after the class.
TESSAN_TEST(TestTagGroupModel)

} // namespace taggroupmodel
#include "TestTagGroupModel.moc"
