#pragma once
// Pictures from a gateway, a project or a file: a few compressed bytes can claim a picture of
// gigabytes, so the size the header gives is checked before a pixel is decoded.
#include <QByteArray>
#include <QImage>
#include <QSize>

class QImageReader;

namespace ostrel::shell {

inline constexpr int kMaxImageSide = 4096;

// What a decode of a picture of maxSide × maxSide may allocate, in MiB, at up to 8 bytes a pixel.
int imageAllocationLimitMiB(int maxSide);
// The picture when its header gives a size and neither side is over maxSide; null otherwise.
// The reader's allocation limit is set to what such a picture needs, so a size the header hides
// is refused as the decode starts. A scaled size set on the reader is what is checked when the
// format decodes scaled.
QImage readBoundedImage(QImageReader &reader, int maxSide = kMaxImageSide);
// As above, from bytes; an empty format lets the content tell it.
QImage decodeBoundedImage(const QByteArray &bytes, int maxSide = kMaxImageSide, const QByteArray &format = {});
// The middle of picture at shape's proportions (at least one pixel), as a card or row shows it:
// cut before any scaling, so a thin strip is never blown up to many megapixels first.
QImage middleAtShape(const QImage &picture, const QSize &shape);

} // namespace ostrel::shell
