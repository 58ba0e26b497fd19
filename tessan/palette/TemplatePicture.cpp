/*
 * Turns away byte arrays over the size limit with a null image before any decoding is attempted.
 */
#include "palette/TemplatePicture.h"

#include "ostrel/shell/BoundedImages.h"

namespace ostrel::tessan::palettetemplate {

QImage decodeTemplatePicture(const QByteArray &bytes)
{
    if (bytes.size() > kMaxPictureBytes)
        return {};
    return shell::decodeBoundedImage(bytes, kMaxPictureSide, "PNG");
}

} // namespace ostrel::tessan::palettetemplate
