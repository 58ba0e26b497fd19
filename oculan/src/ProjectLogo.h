#pragma once
// A project's logo as the gateway or the logo cache hands it over. A megabyte of it can ask
// for gigabytes once decoded, so it is decoded only as far as a logo needs.
#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QSize>

#include <memory>

class QSvgRenderer;

namespace ostrel::oculan {

// Far above any slot a logo is drawn in, even on a high-density screen.
inline constexpr int kMaxLogoSide = 4096;

// The picture of PNG, JPEG, GIF or WebP bytes (the kinds a logo's name may have) no wider or
// higher than kMaxLogoSide; null for anything else.
QImage readLogoImage(const QByteArray &bytes);
// The drawing of SVG bytes as written; null when they are not a valid SVG document, are
// compressed (a compressed one unpacks to far more than its size), or draw anything from outside
// themselves or pictures past what one raster logo may be.
std::unique_ptr<QSvgRenderer> readLogoSvg(const QByteArray &bytes);

// A logo ready to be drawn in a slot: its SVG drawing or its picture (kept no larger than the
// slot needs on a dense screen), or neither when the bytes are no logo.
struct DecodedLogo
{
    std::shared_ptr<QSvgRenderer> svg;
    QImage image;
    bool isNull() const { return !svg && image.isNull(); }
};
// On any thread; a drawing made off the application's thread is handed to that thread.
DecodedLogo decodeLogo(const QByteArray &bytes, const QSize &slot);
// The same on a worker: a picture of up to 4096 by 4096 takes a while to decode, the screen
// goes on meanwhile.
QFuture<DecodedLogo> decodeLogoLater(const QByteArray &bytes, const QSize &slot);

} // namespace ostrel::oculan
