#pragma once

#include <QByteArray>
#include <QImage>

namespace ostrel::tessan::palettetemplate {

// More than a picture of thumbnail size could take, even as a PNG that does not compress.
inline constexpr qsizetype kMaxPictureBytes = 4 * 1024 * 1024;
inline constexpr int kMaxPictureSide = 1024;

// A template's stored picture (from the gateway or the project, so from anyone): decoded as PNG
// only when the bytes and the picture are of thumbnail size, else null. Safe on a worker.
QImage decodeTemplatePicture(const QByteArray &bytes);

} // namespace ostrel::tessan::palettetemplate
