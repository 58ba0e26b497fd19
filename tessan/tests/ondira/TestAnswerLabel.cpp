// The label an answer streams into is measured as a plain wrapped label is, whatever changed
// since a width was last asked for: a height kept from before would cut the answer or leave a gap.
#include "TessanTestRegistry.h"

#include "ondira/AnswerLabel.h"

#include <QFont>
#include <QLabel>
#include <QTest>

#include <algorithm>

namespace answerlabel {

using namespace ostrel::tessan::ondira;

QString repeated(const QString &unit, qsizetype size)
{
    QString text;
    while (text.size() < size)
        text += unit;
    text.truncate(size);
    return text;
}

class TestAnswerLabel : public QObject
{
    Q_OBJECT

private slots:
    void measuresAsAPlainLabel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("more");
        QTest::addColumn<Qt::TextFormat>("format");
        QTest::addColumn<Qt::Alignment>("alignment");
        const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
        QTest::newRow("Thai") << repeated(QStringLiteral("สถานีสูบน้ำหมายเลขสามทำงานปกติ"), 3000) << QStringLiteral("ระหว่างคำ")
                              << Qt::PlainText << left;
        QTest::newRow("Japanese") << repeated(QStringLiteral("第三ポンプ場は正常に運転しています。"), 3000) << QStringLiteral("空白")
                                  << Qt::PlainText << left;
        QTest::newRow("a long word at the end") << repeated(QStringLiteral("Pump three runs. "), 2000) + QString(300, u'w')
                                                << QStringLiteral("wwww and more") << Qt::PlainText << left;
        QTest::newRow("words and paragraphs") << repeated(QStringLiteral("Pump three runs.\n\nLevel is fine. "), 3000)
                                              << QStringLiteral("\nOne more line") << Qt::PlainText << left;
        QTest::newRow("centred") << repeated(QStringLiteral("Pump three runs.\nLevel is fine. "), 3000)
                                 << QStringLiteral(" One more line") << Qt::PlainText << Qt::Alignment(Qt::AlignCenter);
        // Markup cut between two chunks would show as text.
        QTest::newRow("rich text") << repeated(QStringLiteral("Level <span style=\"font-size:30pt\">fine</span> again. "), 3000)
                                   << QStringLiteral(" <b>More</b>") << Qt::RichText << left;
    }
    void measuresAsAPlainLabel()
    {
        QFETCH(QString, text);
        QFETCH(QString, more);
        QFETCH(Qt::TextFormat, format);
        QFETCH(Qt::Alignment, alignment);
        AnswerLabel answer;
        QLabel plain;
        for (QLabel *label : {static_cast<QLabel *>(&answer), &plain}) {
            label->setTextFormat(format);
            label->setWordWrap(true);
            label->setAlignment(alignment);
            // As in the chat: a selectable label lays out through its document.
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        }
        const auto sameAtEveryWidth = [&](const char *step) {
            // Asked again for a width it measured before, as the layouts above it do.
            for (int width : {120, 380, 381, 120, 380}) {
                const int expected = plain.heightForWidth(width);
                if (answer.heightForWidth(width) != expected) {
                    qWarning("%s, width %d: %d, a plain label %d", step, width, answer.heightForWidth(width), expected);
                    return false;
                }
            }
            return true;
        };
        // Streamed in chunks: the narrowest it can be wrapped to, its widest word, follows the
        // words the chunks complete, as a plain label's does.
        for (qsizetype end = 0; end < text.size();) {
            end = std::min(text.size(), end + (end < 1000 ? 37 : 401));
            for (QLabel *label : {static_cast<QLabel *>(&answer), &plain})
                label->setText(text.left(end));
            QCOMPARE(answer.minimumSizeHint().width(), plain.minimumSizeHint().width());
        }
        QVERIFY(sameAtEveryWidth("first text"));
        // A streamed chunk more.
        for (QLabel *label : {static_cast<QLabel *>(&answer), &plain})
            label->setText(text + more);
        QVERIFY(sameAtEveryWidth("a chunk more"));
        // Another text of the same length.
        for (QLabel *label : {static_cast<QLabel *>(&answer), &plain})
            label->setText(more + text);
        QVERIFY(sameAtEveryWidth("another text"));
        QCOMPARE(answer.minimumSizeHint().width(), plain.minimumSizeHint().width());
        // The same text in a larger font, and with margins.
        QFont larger = answer.font();
        larger.setPointSizeF(larger.pointSizeF() * 1.5);
        for (QLabel *label : {static_cast<QLabel *>(&answer), &plain})
            label->setFont(larger);
        QVERIFY(sameAtEveryWidth("larger font"));
        QCOMPARE(answer.minimumSizeHint().width(), plain.minimumSizeHint().width());
        for (QLabel *label : {static_cast<QLabel *>(&answer), &plain})
            label->setContentsMargins(10, 4, 10, 4);
        QVERIFY(sameAtEveryWidth("margins"));
        QCOMPARE(answer.minimumSizeHint().width(), plain.minimumSizeHint().width());
        // The same text, indented.
        for (QLabel *label : {static_cast<QLabel *>(&answer), &plain})
            label->setIndent(40);
        QVERIFY(sameAtEveryWidth("indent"));
        QCOMPARE(answer.minimumSizeHint().width(), plain.minimumSizeHint().width());
    }
};

TESSAN_TEST(TestAnswerLabel)

} // namespace answerlabel
#include "TestAnswerLabel.moc"
