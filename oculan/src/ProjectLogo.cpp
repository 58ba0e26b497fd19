#include "ProjectLogo.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QImageReader>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QSvgRenderer>
#include <QUrl>
#include <QXmlStreamReader>

#include <optional>

namespace ostrel::oculan {

namespace {

constexpr qint64 kMaxLogoPixels = qint64(kMaxLogoSide) * kMaxLogoSide;

// What the bytes are, by their content, when it is one of the kinds a logo's name may have.
QByteArray logoFormat(QBuffer &buffer)
{
    const QByteArray format = QImageReader::imageFormat(&buffer).toLower();
    if (format == "png" || format == "jpeg" || format == "gif" || format == "webp")
        return format;
    return {};
}

// The size the picture's header gives, checked before a pixel is decoded; invalid when it is
// none of a logo's kinds or larger than any slot.
QSize boundedSize(QImageReader &reader)
{
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxLogoSide || size.height() > kMaxLogoSide)
        return {};
    return size;
}

// The bytes of a data: URL as the SVG renderer decodes them; nothing for any other address.
std::optional<QByteArray> dataUrlBytes(const QString &href)
{
    const QUrl url(href.trimmed());
    if (url.scheme() != QLatin1String("data") || !url.host().isEmpty())
        return std::nullopt;
    QByteArray data = QByteArray::fromPercentEncoding(url.url(QUrl::FullyEncoded | QUrl::RemoveScheme).toLatin1());
    const qsizetype comma = data.indexOf(',');
    if (comma < 0)
        return std::nullopt;
    const QByteArray header = data.left(comma).trimmed();
    data.remove(0, comma + 1);
    if (header.toLower().endsWith(";base64"))
        return QByteArray::fromBase64(data);
    return data;
}

// Every address the SVG names points into itself or holds its picture: the renderer reads any
// other as a file of this machine (a pipe there holds the GUI thread for good). The pictures it
// holds are of a logo's kinds and together no larger than one logo.
bool svgIsSelfContained(const QByteArray &bytes)
{
    QXmlStreamReader xml(bytes);
    qint64 pixels = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        for (const QXmlStreamAttribute &attribute : xml.attributes()) {
            if (attribute.name() != QLatin1String("href"))
                continue;
            const QString href = attribute.value().trimmed().toString();
            if (href.startsWith(QLatin1Char('#')))
                continue;
            const std::optional<QByteArray> picture = dataUrlBytes(href);
            if (!picture)
                return false;
            QBuffer buffer;
            buffer.setData(*picture);
            buffer.open(QIODevice::ReadOnly);
            const QByteArray format = logoFormat(buffer);
            if (format.isEmpty())
                return false;
            QImageReader reader(&buffer, format);
            const QSize size = boundedSize(reader);
            if (!size.isValid())
                return false;
            pixels += qint64(size.width()) * size.height();
            if (pixels > kMaxLogoPixels)
                return false;
        }
    }
    return !xml.hasError();
}

} // namespace

QImage readLogoImage(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    // Read by what the bytes are, not what they are called, and only by the decoders a logo's
    // name allows: the others (a TIFF, a PDF page) have no business behind the boot screen.
    const QByteArray format = logoFormat(buffer);
    if (format.isEmpty())
        return {};
    QImageReader reader(&buffer, format);
    reader.setAutoTransform(true);
    if (!boundedSize(reader).isValid())
        return {};
    return reader.read();
}

std::unique_ptr<QSvgRenderer> readLogoSvg(const QByteArray &bytes)
{
    if (bytes.startsWith("\x1f\x8b") || !svgIsSelfContained(bytes))
        return {};
    auto svg = std::make_unique<QSvgRenderer>(bytes);
    if (!svg->isValid())
        return {};
    return svg;
}

DecodedLogo decodeLogo(const QByteArray &bytes, const QSize &slot)
{
    DecodedLogo logo;
    if (std::unique_ptr<QSvgRenderer> svg = readLogoSvg(bytes)) {
        // Drawn and let go on the application's thread, wherever it was made.
        if (QCoreApplication *app = QCoreApplication::instance(); app && svg->thread() != app->thread())
            svg->moveToThread(app->thread());
        logo.svg = std::shared_ptr<QSvgRenderer>(svg.release(), [](QSvgRenderer *renderer) {
            if (renderer->thread() == QThread::currentThread())
                delete renderer;
            else
                renderer->deleteLater();
        });
        return logo;
    }
    QImage image = readLogoImage(bytes);
    // Kept at most as large as the slot needs on a dense screen: drawn on every repaint.
    const QSize most = slot * 3;
    if (!image.isNull() && (image.width() > most.width() || image.height() > most.height()))
        image = image.scaled(most, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    logo.image = image;
    return logo;
}

QFuture<DecodedLogo> decodeLogoLater(const QByteArray &bytes, const QSize &slot)
{
    auto promise = std::make_shared<QPromise<DecodedLogo>>();
    promise->start();
    QFuture<DecodedLogo> future = promise->future();
    // The application waits for this pool at its end, and a decode is bounded by the logo's size.
    QThreadPool::globalInstance()->start([promise, bytes, slot] {
        DecodedLogo logo;
        try {
            logo = decodeLogo(bytes, slot);
        } catch (...) {
            qWarning().noquote() << "[Oculan] Could not decode the project logo (unexpected failure); showing the product's.";
        }
        promise->addResult(logo);
        promise->finish();
    });
    return future;
}

} // namespace ostrel::oculan
