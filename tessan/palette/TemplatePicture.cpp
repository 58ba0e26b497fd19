#include "palette/TemplatePicture.h"

#include <QBuffer>
#include <QImageReader>

namespace ostrel::tessan::palettetemplate {

QImage decodeTemplatePicture(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > kMaxPictureBytes)
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "PNG");
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxPictureSide || size.height() > kMaxPictureSide)
        return {};
    return reader.read();
}

} // namespace ostrel::tessan::palettetemplate
