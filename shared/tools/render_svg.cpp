// Renders SVG files to PNG at a given pixel size: render_svg IN.svg OUT.png WIDTH HEIGHT [IN OUT W H ...].
// A developer tool behind tessan/resources/artwork/make_artwork.sh; not part of the programs.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 5 || (argc - 1) % 4 != 0) {
        std::fprintf(stderr, "usage: render_svg IN.svg OUT.png WIDTH HEIGHT [...]\n");
        return 2;
    }
    for (int i = 1; i + 3 < argc; i += 4) {
        QSvgRenderer svg(QString::fromLocal8Bit(argv[i]));
        if (!svg.isValid()) {
            std::fprintf(stderr, "not a usable SVG: %s\n", argv[i]);
            return 1;
        }
        QImage image(QString::fromLatin1(argv[i + 2]).toInt(), QString::fromLatin1(argv[i + 3]).toInt(),
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        svg.render(&p, QRectF(image.rect()));
        p.end();
        if (!image.save(QString::fromLocal8Bit(argv[i + 1]), "PNG")) {
            std::fprintf(stderr, "could not write %s\n", argv[i + 1]);
            return 1;
        }
    }
    return 0;
}
