// The preview texts and the checks the binding editor makes by itself: value
// texts, the chain preview's lines, format patterns, braces and references in
// expressions, and why a history read failed.
#include "TessanTestRegistry.h"

#include "bindings/BindingTexts.h"

#include <QJsonDocument>
#include <QTest>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

// Compares the text functions of the binding editor with exact expected strings, calling them
// directly with literal input, so changing one character of a message breaks a test here. Slots
// whose name ends in _data fill a table, and Qt Test runs the slot of the same name once per row,
// fetching the columns by name. The remaining slots hold their cases inline. The slots share no
// state and can run in any order.
Q_DECLARE_METATYPE(QVariant)

namespace bindingtexts {

using namespace ostrel::tessan;

class TestBindingTexts : public QObject
{
    Q_OBJECT
private slots:
    void previewNumbers_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("integer") << 3.0 << "3";
        // The expected text drops the sign, which printf-style %g would keep as "-0".
        QTest::newRow("negative zero") << -0.0 << "0";
        // This row and the next sit on either side of the switch to exponent form: 1e15 needs
        // sixteen digits and gets an exponent, while 999999999999999 has fifteen and prints in
        // full.
        QTest::newRow("1e15 takes an exponent") << 1e15 << "1e+15";
        QTest::newRow("fifteen digits") << 999999999999999.0 << "999999999999999";
        QTest::newRow("quarter") << 0.25 << "0.25";
        QTest::newRow("NaN") << std::nan("") << "NaN";
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << "-Infinity";
        // Widened to double, 0.1f is about 0.10000000149, so fifteen digits would show the float's
        // rounding error. The expected "0.1" means such a value is shown in its short float form.
        QTest::newRow("a float as written") << double(0.1f) << "0.1";
        QTest::newRow("a double stays exact") << 0.1 << "0.1";
        QTest::newRow("small") << 1.5e-7 << "1.5e-07";
    }
    void previewNumbers()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(formatPreviewNumber(value), text);
    }

    // Runs one value through two formatters: the preview text meant for reading and the literal
    // that can stand in an expression. The rows with a quote, an array and an infinity are where
    // the two differ.
    void previewAndLiteralValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("literal");
        QTest::newRow("absent") << QVariant() << "null" << "null";
        // Qt turns a JSON null into a valid variant holding nullptr, unlike the invalid QVariant()
        // of the row before, so both kinds of null need a row.
        QTest::newRow("JSON null") << QJsonValue(QJsonValue::Null).toVariant() << "null" << "null";
        QTest::newRow("bool") << QVariant(true) << "true" << "true";
        // The preview puts quotes around the text and leaves the inner quote as it is; the literal
        // escapes it with a backslash so that the string does not end early.
        QTest::newRow("text with a quote") << QVariant(QStringLiteral("a\"b")) << "\"a\"b\"" << "\"a\\\"b\"";
        QTest::newRow("integer") << QVariant(qint64(42)) << "42" << "42";
        QTest::newRow("float 0.1 in a double") << QVariant(double(0.1f)) << "0.1" << "0.1";
        // A list has no text form here. The preview is empty, while the literal is a pair of
        // quotes, which still leaves an operand in the expression.
        QTest::newRow("array") << QVariant(QVariantList{1, 2}) << "" << "\"\"";
        QTest::newRow("infinity") << QVariant(-std::numeric_limits<double>::infinity()) << "-Infinity" << "-inf";
    }
    void previewAndLiteralValues()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, preview);
        QFETCH(QString, literal);
        QCOMPARE(formatPreviewValue(value), preview);
        QCOMPARE(formatTagValueText(value), literal);
    }

    void notANumberLiterals()
    {
        // Builds each NaN from its bits, because the spelling depends on the sign, the quiet bit
        // and the payload, which std::nan("") gives no control over.
        const auto nan = [](std::uint64_t bits) { return QVariant(std::bit_cast<double>(bits)); };
        QCOMPARE(formatTagValueText(nan(0x7ff8000000000000ull)), QStringLiteral("nan"));
        // With the sign set, a quiet NaN with no other payload bit reads "-nan(ind)"; the lowest
        // bit set as well, as in the next case, makes it plain "-nan".
        QCOMPARE(formatTagValueText(nan(0xfff8000000000000ull)), QStringLiteral("-nan(ind)"));
        QCOMPARE(formatTagValueText(nan(0xfff8000000000001ull)), QStringLiteral("-nan"));
        // The quiet bit is clear and the payload is not zero, which makes this a signalling NaN;
        // with a zero payload the same bits would be infinity.
        QCOMPARE(formatTagValueText(nan(0x7ff0000000000001ull)), QStringLiteral("nan(snan)"));
    }

    void chainPreviewLines()
    {
        // Input that does not parse gives a null document, whose object() is empty, so the
        // formatter still receives an object.
        const auto lines = [](const char *json) {
            return formatTransformPreview(QJsonDocument::fromJson(json).object());
        };
        QCOMPARE(lines(R"({"raw":42,"steps":[{"type":"map","value":"#ff0000","ok":true}],"final":"#ff0000"})"),
                 QStringLiteral("Raw: 42\nT1 (Map): \"#ff0000\"\nFinal: \"#ff0000\""));
        // The first step has no "ok" and is not marked as an error, so a missing flag does not
        // count as failure. Its array value leaves nothing after the colon. Because T2 failed, the
        // final line names that step instead of printing null.
        QCOMPARE(lines(R"({"raw":1,"steps":[{"type":"format","value":[1]},{"type":"expression","value":null,"ok":false,
                          "error":"bad"}],"final":null,"warning":"w"})"),
                 QStringLiteral("Raw: 1\nT1 (Format): \nT2 (Expression): null   [ERROR] bad\n"
                                "Final: (no value - step T2 failed)\nWarning: w"));
        // An answer that is no JSON reads as empty.
        QCOMPARE(lines("not json"), QStringLiteral("Raw: null\nFinal: null"));
        // Steps are numbered from one: the failing entry at index 1 is reported as T2.
        QCOMPARE(firstStepError(QJsonDocument::fromJson(R"({"steps":[{"ok":true},{"ok":false,"error":"x"}]})").object()),
                 QStringLiteral("Step T2: x"));
    }

    void formatPatterns_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("warning");
        const QString none;
        QTest::newRow("empty") << "" << none;
        QTest::newRow("number") << "#,##0.00" << none;
        QTest::newRow("kg") << "kg" << "No digit placeholder: use 0 or # for a number (#,##0.00) or date letters (yyyy-MM-dd).";
        // Letters that also occur in date patterns satisfy the check, so "am" passes where "kg"
        // does not.
        QTest::newRow("am are date letters") << "am" << none;
        QTest::newRow("two percent") << "0.00%%"
                                     << "Only one % is a format symbol (it multiplies by 100); the others print as plain text.";
        QTest::newRow("open quote") << "0'x" << "A ' quote is never closed. Text inside ' ' prints as written.";
        // The E here belongs to the number, so the zeros after it do not count as digits following
        // text.
        QTest::newRow("exponent") << "0.0E00" << none;
        QTest::newRow("number after text") << "0 kg 0" << "A 0 or # after text prints as text. Put every digit placeholder together.";
        // The semicolon starts a new section, so its 0 is not taken as a digit after the text "
        // kg"; compare the row before.
        QTest::newRow("new section") << "0 kg;0" << none;
        QTest::newRow("bracket") << "0[x]"
                                 << "'[' is not a format symbol and prints as plain text. Quote text with ' ' or remove it.";
        QTest::newRow("percent and per mille") << "0%‰" << "% and ‰ together: only one of them scales the value.";
    }
    void formatPatterns()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, warning);
        QCOMPARE(patternWarning(pattern), warning);
    }

    // Columns count from one, so in "a }" the brace at index 2 is reported at column 3.
    void braces_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("problem");
        QTest::newRow("open") << "{a" << "Missing closing } for the { at column 1.";
        QTest::newRow("unexpected") << "a }" << "Unexpected } at column 3: there is no { to close.";
        QTest::newRow("quoted") << "'}' + \"{\"" << "";
        // The expression under test is '\'}' + 1. The backslash keeps the second quote from ending
        // the string, so the brace is still quoted text.
        QTest::newRow("escaped quote") << "'\\'}' + 1" << "";
        // The column starts again after a line break, and the line number appears in the message
        // for this brace on line two but not for those on line one.
        QTest::newRow("second line") << "1 +\n} 2" << "Unexpected } at line 2, column 1: there is no { to close.";
        // The closing brace pairs with the inner {, which leaves the one at column 1 open.
        QTest::newRow("earliest open") << "{a {b}" << "Missing closing } for the { at column 1.";
    }
    void braces()
    {
        QFETCH(QString, expression);
        QFETCH(QString, problem);
        QCOMPARE(checkBraces(expression), problem);
    }

    void referencesAndSubstitution()
    {
        const QString expression = QStringLiteral("{[DEFAULT]Pump/Speed} * 60 + tag('[DEFAULT]Pump/Speed') + "
                                                  "tag( \"[DEFAULT]A\" ) + {Pump1.value} + {[x]} + {view.params.site}");
        // Pump/Speed occurs in braces and in a tag() call but is listed once. [x] comes before
        // [DEFAULT]A although it stands later in the text, so brace references are collected ahead
        // of calls.
        QCOMPARE(tagReferencesIn(expression),
                 (QStringList{QStringLiteral("[DEFAULT]Pump/Speed"), QStringLiteral("[x]"), QStringLiteral("[DEFAULT]A")}));
        // Braces whose content does not begin with a bracketed provider count as component
        // references.
        QCOMPARE(componentReferencesIn(expression), (QStringList{QStringLiteral("Pump1.value"), QStringLiteral("view.params.site")}));
        // Both spellings of one tag take the same literal; a call with blanks inside is read but left as written.
        QCOMPARE(substituteReferences(expression, {{QStringLiteral("[DEFAULT]Pump/Speed"), QStringLiteral("25")},
                                                   {QStringLiteral("[DEFAULT]A"), QStringLiteral("1")},
                                                   {QStringLiteral("Pump1.value"), QStringLiteral("2")}}),
                 QStringLiteral("25 * 60 + 25 + tag( \"[DEFAULT]A\" ) + 2 + {[x]} + {view.params.site}"));
    }

    // Covers three outcomes: unknown provider, known tag without history, and unknown tag.
    void historyDiagnosis()
    {
        const QStringList paths{QStringLiteral("[DEFAULT]Tank/Level"), QStringLiteral("[DEFAULT]Pump/Speed"),
                                QStringLiteral("[SYSTEM]Uptime")};
        // Tank/Level exists under DEFAULT, yet the unknown provider is what gets reported. The
        // provider list comes from the bracketed prefixes of the paths, with DEFAULT named once
        // although two paths carry it.
        QCOMPARE(diagnoseHistoryFailure(QStringLiteral("[PLC9]Tank/Level"), paths).text,
                 QStringLiteral("Unknown provider [PLC9]. This gateway has: DEFAULT, SYSTEM."));
        QCOMPARE(diagnoseHistoryFailure(QStringLiteral("[DEFAULT]Pump/Speed"), paths).kind, HistoryFailureKind::NotHistorized);
        QCOMPARE(diagnoseHistoryFailure(QStringLiteral("[DEFAULT]Pump/Speed"), paths).text,
                 QStringLiteral("[DEFAULT]Pump/Speed is not historized. Turn on history for this tag to query it."));
        QCOMPARE(diagnoseHistoryFailure(QStringLiteral("[DEFAULT]Nope"), paths).text,
                 QStringLiteral("Tag not found on the gateway: [DEFAULT]Nope"));
    }
};

TESSAN_TEST(TestBindingTexts)

} // namespace bindingtexts
#include "TestBindingTexts.moc"
