/*
 * Decodes images only when their decoded sides fit a given maximum, and crops pictures to a shape.
 * The size is taken from the reader before any pixels are decoded, and an allocation limit backs
 * up that check. Refusals come back as null images.
 */
#include "ostrel/shell/BoundedImages.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>

namespace ostrel::shell {

int imageAllocationLimitMiB(int maxSide)
{
    const qint64 side = std::clamp(maxSide, 1, 1 << 15);
    const qint64 bytes = side * side * 8;
    // Rounds up to whole MiB at 8 bytes a pixel: a side of 1000 needs 8,000,000 bytes, so 8 MiB.
    // The clamp to 32768 keeps the result at 8192 at most.
    return int((bytes + (1 << 20) - 1) >> 20);
}

QImage readBoundedImage(QImageReader &reader, int maxSide)
{
    const QSize stated = reader.size();
    if (!stated.isValid() || stated.isEmpty())
        return {};
    // A format that cannot decode scaled decodes the whole picture first.
    const bool scaledDecode = reader.scaledSize().isValid() && reader.supportsOption(QImageIOHandler::ScaledSize);
    const QSize decoded = scaledDecode ? reader.scaledSize() : stated;
    if (decoded.width() > maxSide || decoded.height() > maxSide)
        return {};
    reader.setAllocationLimit(imageAllocationLimitMiB(maxSide));
    return reader.read();
}

QImage decodeBoundedImage(const QByteArray &bytes, int maxSide, const QByteArray &format)
{
    if (bytes.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, format);
    return readBoundedImage(reader, maxSide);
}

QImage middleAtShape(const QImage &picture, const QSize &shape)
{
    // The largest area of the wanted shape that fits: a square shape on a 200x100 picture gives
    // 100x100, starting at x = 50. The 1x1 minimum keeps very thin shapes from becoming empty.
    QRect shown(QPoint(), shape.scaled(picture.size(), Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    shown.moveCenter(picture.rect().center());
    return picture.copy(shown);
}

} // namespace ostrel::shell
