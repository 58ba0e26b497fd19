#include "ProjectLogo.h"

#include <QBuffer>
#include <QImageReader>
#include <QSvgRenderer>

namespace ostrel::oculan {

QImage readLogoImage(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    // Read by what the bytes are, not what they are called, and only by the decoders a logo's
    // name allows: the others (a TIFF, a PDF page) have no business behind the boot screen.
    const QByteArray format = QImageReader::imageFormat(&buffer).toLower();
    if (format != "png" && format != "jpeg" && format != "gif" && format != "webp")
        return {};
    QImageReader reader(&buffer, format);
    reader.setAutoTransform(true);
    // The header's size is checked before a pixel is decoded.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxLogoSide || size.height() > kMaxLogoSide)
        return {};
    return reader.read();
}

std::unique_ptr<QSvgRenderer> readLogoSvg(const QByteArray &bytes)
{
    if (bytes.startsWith("\x1f\x8b"))
        return {};
    auto svg = std::make_unique<QSvgRenderer>(bytes);
    if (!svg->isValid())
        return {};
    return svg;
}

} // namespace ostrel::oculan
