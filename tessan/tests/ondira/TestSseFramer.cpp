// Server-sent event framing on bytes: fields, comments, terminators, events split at
// every byte, and the line limit.
#include "TessanTestRegistry.h"

#include "ondira/SseFramer.h"

#include <QTest>

namespace sseframer {

using ostrel::tessan::ondira::SseEvent;
using ostrel::tessan::ondira::SseFramer;

namespace {

// "name=data" per event, in order.
QStringList framedText(const QList<SseEvent> &events)
{
    QStringList out;
    for (const SseEvent &e : events)
        out << e.name + QLatin1Char('=') + QString::fromUtf8(e.data);
    return out;
}

// A recorded stream with every kind of terminator, a keep-alive comment and an id line.
const QByteArray kRecorded = "event: delta\r\ndata: {\"text\":\"Pump \"}\r\n\r\n"
                             ": ping\r\n\r\n"
                             "event: tool_call\rdata: {\"name\":\"read_tag\"}\r\r"
                             "id: 7\nevent: delta\ndata: {\"text\":\"runs \\u00e9\"}\n\n"
                             "event: delta\r\ndata:{\"text\":\"hot.\"}\r\n\r\n"
                             "event: done\ndata: {\"content\":\"Pump runs \\u00e9hot.\"}\n\n";

} // namespace

// A framer carries an unfinished line, the event name and the data gathered so far from one feed()
// to the next, so every case builds its own.
class TestSseFramer : public QObject
{
    Q_OBJECT

private slots:
    void fields_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("two data lines join with a line feed") << QByteArray("event: x\ndata: a\ndata: b\n\n")
                                                              << QStringList{"x=a\nb"};
        QTest::newRow("no space after the colon") << QByteArray("event:x\ndata:a\n\n") << QStringList{"x=a"};
        // One space after the colon belongs to the syntax and the second to the data. With no
        // event line the name is "message".
        QTest::newRow("only the first space goes") << QByteArray("data:  a\n\n") << QStringList{"message= a"};
        QTest::newRow("comment changes nothing") << QByteArray("event: x\n: keep\ndata: a\n\n") << QStringList{"x=a"};
        // The empty line ends an event that has no data: nothing is delivered, but the name "x" is
        // dropped, so the data after it goes out as "message".
        QTest::newRow("empty line forgets the event name")
            << QByteArray("event: x\n\ndata: a\n\n") << QStringList{"message=a"};
        // A field name alone counts as a field with an empty value. Data was given, so an event
        // goes out, though its data is empty.
        QTest::newRow("field without a colon") << QByteArray("data\n\n") << QStringList{"message="};
        QTest::newRow("unknown fields ignored") << QByteArray("retry: 5\nid: 3\nevent: y\ndata: z\n\n")
                                                << QStringList{"y=z"};
        // The CR LF after the long line must count as one line end. Taken as two, it would end the
        // event before "b" is read.
        QTest::newRow("lines longer than the look-ahead, CR and CR LF")
            << QByteArray("event: x\rdata: " + QByteArray(300, 'a') + "\r\ndata: b\n\r\n")
            << QStringList{"x=" + QString(300, 'a') + "\nb"};
        // The end of the bytes does not end an event: "y" waits for an empty line that may come
        // with a later feed().
        QTest::newRow("last event without an empty line is not delivered")
            << QByteArray("event: x\ndata: a\n\nevent: y\ndata: b\n") << QStringList{"x=a"};
    }

    void fields()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, events);
        SseFramer framer;
        QCOMPARE(framedText(framer.feed(bytes)), events);
    }

    void recordedStreamSplitAtEveryByte()
    {
        SseFramer whole;
        const QStringList expected = framedText(whole.feed(kRecorded));
        // Six blocks give five events, since the ping is a comment and the empty line after it has
        // nothing to deliver.
        QCOMPARE(expected.size(), 5);
        // Both ends are included, so an empty piece is fed too. A cut between CR and LF is the
        // hard one: if the LF then passed for an empty line, the event name before it would be
        // forgotten.
        for (qsizetype cut = 0; cut <= kRecorded.size(); ++cut) {
            SseFramer framer;
            QList<SseEvent> events = framer.feed(kRecorded.left(cut));
            events += framer.feed(kRecorded.mid(cut));
            QCOMPARE(framedText(events), expected);
        }
        SseFramer bytewise;
        QList<SseEvent> events;
        for (char c : kRecorded)
            events += bytewise.feed(QByteArray(1, c));
        QCOMPARE(framedText(events), expected);

        // A line past the framer's look-ahead, cut at every byte into three pieces.
        const QByteArray longer = "data: " + QByteArray(200, 'b') + "\r\r" + kRecorded.left(60);
        const QStringList longExpected = framedText(SseFramer().feed(longer));
        // The first 60 recorded bytes hold one whole event of 40, the ping of 10 and the start of
        // a third block, which stays undelivered. With the long line that makes two.
        QCOMPARE(longExpected.size(), 2);
        for (qsizetype cut = 0; cut <= longer.size(); ++cut) {
            SseFramer framer;
            QList<SseEvent> pieces = framer.feed(longer.left(cut));
            // The middle piece is 17 bytes long. Near the end it gets shorter and the last piece
            // is empty, which must change nothing.
            pieces += framer.feed(longer.mid(cut, 17));
            pieces += framer.feed(longer.mid(cut + 17));
            QCOMPARE(framedText(pieces), longExpected);
        }
    }

    void lineOverTheLimitSpoilsTheStream()
    {
        SseFramer framer;
        QCOMPARE(framer.feed("event: delta\ndata: {\"text\":\"a\"}\n\n").size(), 1);
        // A line that never ends is not kept growing.
        const QByteArray chunk(64 * 1024, 'x');
        QByteArray line = "data: ";
        // 17 chunks of 65536 bytes make 1114112 bytes without a line end. None may deliver
        // anything, and by the last one the limit must be passed.
        for (int i = 0; i < 17; ++i)
            QVERIFY(framer.feed(i == 0 ? line + chunk : chunk).isEmpty());
        QVERIFY(framer.overflowed());
        // The line ends at last and a well-formed event follows, yet nothing comes out: after an
        // overflow the framer stays silent.
        QVERIFY(framer.feed("\n\nevent: delta\ndata: {}\n\n").isEmpty());

        // Many short data lines of one event count together.
        SseFramer joined;
        QByteArray many;
        // Each line is just 1007 bytes long, but the data adds up to 1100000, so a limit checked
        // line by line would not notice it.
        for (int i = 0; i < 1100; ++i)
            many += "data: " + QByteArray(1000, 'y') + "\n";
        QVERIFY(joined.feed(many + "\n").isEmpty());
        QVERIFY(joined.overflowed());
    }
};

TESSAN_TEST(TestSseFramer)

} // namespace sseframer
#include "TestSseFramer.moc"
