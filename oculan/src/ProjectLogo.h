#pragma once
// A project's logo as the gateway or the logo cache hands it over. A megabyte of it can ask
// for gigabytes once decoded, so it is decoded only as far as a logo needs.
#include <QByteArray>
#include <QImage>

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

} // namespace ostrel::oculan
