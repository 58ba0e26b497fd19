// Outside text cut short for a label or a box: never inside a character.
#include "TestRegistry.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/LogText.h"
#include "ostrel/net/TextCut.h"

#include <QTest>

namespace textcut {

using namespace ostrel::tessan;

// The limit counts UTF-16 units of kept text, and the ellipsis comes on top: "abcdef" at 4 gives
// five units, "abcd" and the mark. A cut that would fall inside a character moves back to where
// that character starts.
class TestTextCut : public QObject
{
    Q_OBJECT

private slots:
    void cutsOnACharacterBoundary_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxChars");
        QTest::addColumn<QString>("shown");
        const QString ellipsis(QChar(0x2026));
        // U+1F600, two UTF-16 units.
        const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
        // One character to a reader but two units, a plain e and the combining acute accent
        // U+0301, so checking surrogates alone would not protect it.
        const QString acute = QStringLiteral("e\u0301");
        // Two regional indicators make one flag.
        const QString flag = QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
        QTest::newRow("fits") << QStringLiteral("abc") << 3 << QStringLiteral("abc");
        QTest::newRow("plain letters") << QStringLiteral("abcdef") << 4 << QStringLiteral("abcd") + ellipsis;
        // Six units: the face takes indexes 3 and 4, so a cut at 4 would split it. It moves back
        // to 3 and the whole face goes.
        QTest::newRow("surrogate pair across the cut") << QStringLiteral("abc") + face + QStringLiteral("z") << 4
                                                       << QStringLiteral("abc") + ellipsis;
        // Here the face ends exactly at unit 4, so it stays: the cut must not step back when it
        // already stands on a boundary.
        QTest::newRow("surrogate pair just before the cut") << QStringLiteral("ab") + face + QStringLiteral("yz") << 4
                                                            << QStringLiteral("ab") + face + ellipsis;
        QTest::newRow("combining mark after the cut") << QStringLiteral("abc") + acute + QStringLiteral("z") << 4
                                                      << QStringLiteral("abc") + ellipsis;
        // The flag is two surrogate pairs at units 2 to 5. Backing up one unit from 5 would leave
        // a lone regional indicator, so the cut goes back to 2.
        QTest::newRow("flag across the cut") << QStringLiteral("ab") + flag << 5 << QStringLiteral("ab") + ellipsis;
        // One character of 51 units, with its start at 0: nothing fits in 10, and only the
        // ellipsis is left.
        QTest::newRow("one character longer than the room") << QStringLiteral("e") + QString(50, QChar(0x0301)) << 10
                                                            << ellipsis;
        QTest::newRow("no room") << QStringLiteral("abc") << 0 << ellipsis;
    }
    void cutsOnACharacterBoundary()
    {
        QFETCH(QString, text);
        QFETCH(int, maxChars);
        QFETCH(QString, shown);
        QCOMPARE(cutWithEllipsis(text, maxChars), shown);
    }

    // The gateway's and the user's text as boxes and sentences show them, and log lines.
    void everyCutKeepsWholeCharacters()
    {
        const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
        // Checks surrogate pairing only, in both directions. It does not notice a combining mark
        // parted from its letter, which is why the exact comparisons stand beside it.
        const auto whole = [](const QString &text) {
            for (qsizetype i = 0; i < text.size(); ++i) {
                if (text.at(i).isHighSurrogate() && (i + 1 == text.size() || !text.at(i + 1).isLowSurrogate()))
                    return false;
                if (text.at(i).isLowSurrogate() && (i == 0 || !text.at(i - 1).isHighSurrogate()))
                    return false;
            }
            return true;
        };
        // The face takes units 499 and 500, across the limit of 500, so 499 letters remain.
        const QString reply = kestornet::shownReplyText(QString(499, u'a') + face + QStringLiteral("rest"));
        QCOMPARE(reply, QString(499, u'a') + QChar(0x2026));
        const QString typed = kestornet::shownTypedValue(QString(199, u'a') + QStringLiteral("e\u0301") + QStringLiteral("rest"));
        QCOMPARE(typed, QString(199, u'a') + QChar(0x2026));
        const QString logged = logText(QString(199, u'a') + face + QStringLiteral("rest"), 200);
        QVERIFY(whole(logged));
        QCOMPARE(logged, QString(199, u'a') + QChar(0x2026));
        // 198 letters and the two units of the face make exactly 200, so the face is kept.
        QCOMPARE(logText(QString(198, u'a') + face + QStringLiteral("rest"), 200), QString(198, u'a') + face + QChar(0x2026));
    }

    // A typed value is quoted by its first line, whatever ends it, and by 200 characters of it at most.
    void aTypedValueShowsItsFirstLine_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        const QString ellipsis(QChar(0x2026));
        QTest::newRow("one line") << QStringLiteral("Plant A") << QStringLiteral("Plant A");
        // Nothing is left out of an empty value, so no ellipsis is added.
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("line feed") << QStringLiteral("Plant A\nB") << QStringLiteral("Plant A") + ellipsis;
        // The cut comes before the carriage return, so the pair of line ends yields one ellipsis
        // and no stray control character.
        QTest::newRow("carriage return") << QStringLiteral("Plant A\r\nB") << QStringLiteral("Plant A") + ellipsis;
        QTest::newRow("line separator") << QStringLiteral("Plant A\u2028B") << QStringLiteral("Plant A") + ellipsis;
        QTest::newRow("paragraph separator") << QStringLiteral("Plant A\u2029B") << QStringLiteral("Plant A") + ellipsis;
        QTest::newRow("separator first") << QStringLiteral("\u2028B") << ellipsis;
        // Both cuts apply here, the line end at 250 and the limit at 200, yet one ellipsis is
        // shown.
        QTest::newRow("long first line") << QString(250, u'a') + QStringLiteral("\u2029B") << QString(200, u'a') + ellipsis;
    }
    void aTypedValueShowsItsFirstLine()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QCOMPARE(kestornet::shownTypedValue(typed), shown);
    }
};

UIKIT_TEST(TestTextCut)

} // namespace textcut
#include "TestTextCut.moc"
