#include "TestRegistry.h"

#include "ostrel/shell/BoundedImages.h"

#include <QBuffer>
#include <QImageReader>
#include <QTest>
#include <QtEndian>

namespace boundedimages {

using namespace ostrel::shell;

namespace {

quint32 crc32Of(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngOf(const QSize &size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A one-pixel PNG whose header claims the given size: a few dozen bytes that a decode without a
// check would allocate width × height pixels for.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray bytes = pngOf(QSize(1, 1), Qt::red);
    // Signature (8), chunk length (4), "IHDR" (4), then width and height, then the chunk's CRC.
    const qsizetype ihdr = 12;
    qToBigEndian(width, bytes.data() + ihdr + 4);
    qToBigEndian(height, bytes.data() + ihdr + 8);
    qToBigEndian(crc32Of(bytes.mid(ihdr, 4 + 13)), bytes.data() + ihdr + 4 + 13);
    return bytes;
}

} // namespace

class TestBoundedImages : public QObject
{
    Q_OBJECT
private slots:
    void onlyPicturesOfABoundedSizeAreDecoded_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("maxSide");
        QTest::addColumn<QSize>("decoded");
        QTest::newRow("small") << pngOf(QSize(40, 20), Qt::red) << 64 << QSize(40, 20);
        QTest::newRow("at the bound") << pngOf(QSize(64, 3), Qt::red) << 64 << QSize(64, 3);
        QTest::newRow("wider than the bound") << pngOf(QSize(65, 3), Qt::red) << 64 << QSize();
        QTest::newRow("taller than the bound") << pngOf(QSize(3, 65), Qt::red) << 64 << QSize();
        QTest::newRow("a small file of many pixels") << pngOf(QSize(5000, 4), Qt::red) << kMaxImageSide << QSize();
        QTest::newRow("a header claiming gigapixels") << pngClaiming(100000, 100000) << kMaxImageSide << QSize();
        QTest::newRow("a header larger than its data") << pngClaiming(4096, 4096) << kMaxImageSide << QSize();
        QTest::newRow("not a picture") << QByteArray("not a picture") << kMaxImageSide << QSize();
        QTest::newRow("nothing") << QByteArray() << kMaxImageSide << QSize();
    }
    void onlyPicturesOfABoundedSizeAreDecoded()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, maxSide);
        QFETCH(QSize, decoded);
        const QImage image = decodeBoundedImage(bytes, maxSide);
        QCOMPARE(image.isNull() ? QSize() : image.size(), decoded);
        if (!image.isNull())
            QCOMPARE(image.pixelColor(0, 0), QColor(Qt::red));
    }

    // A format that decodes scaled is checked at the size it decodes to; one that cannot is
    // checked at the size it states, as it decodes that whole first.
    void aScaledReadIsCheckedAtWhatItDecodes()
    {
        QImage big(300, 200, QImage::Format_RGB32);
        big.fill(Qt::blue);
        for (const char *format : {"JPEG", "PNG"}) {
            QByteArray bytes;
            QBuffer out(&bytes);
            out.open(QIODevice::WriteOnly);
            QVERIFY(big.save(&out, format));
            QBuffer in(&bytes);
            in.open(QIODevice::ReadOnly);
            QImageReader reader(&in, format);
            reader.setScaledSize(QSize(30, 20));
            const QImage image = readBoundedImage(reader, 100);
            QCOMPARE(image.isNull(), !reader.supportsOption(QImageIOHandler::ScaledSize));
            if (!image.isNull())
                QCOMPARE(image.size(), QSize(30, 20));
        }
    }
};

UIKIT_TEST(TestBoundedImages)

} // namespace boundedimages

#include "TestBoundedImages.moc"
