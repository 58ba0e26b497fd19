/*
 * Decides which addresses a page may move to, finds a page bundle on disk and prepares outside
 * text for the log. navigationOriginFor reduces the loaded URL to a scheme and, for file and qrc,
 * a folder; acceptsNavigation then judges later targets against that record. Nothing is kept
 * between calls, so the caller holds the origin and replaces it when another page is loaded.
 */
#include "ui/canvas/CanvasNavigation.h"

#include "ostrel/net/GatewayAddress.h"

#include <QDir>
#include <QFileInfo>

namespace ostrel::tessan {

NavigationOrigin navigationOriginFor(const QUrl &url)
{
    NavigationOrigin origin;
    origin.url = url;
    origin.scheme = url.scheme().toLower();
    origin.dataAllowed = url.isEmpty() || origin.scheme == QLatin1String("qrc");
    if (origin.scheme == QLatin1String("file") || origin.scheme == QLatin1String("qrc")) {
        QString path = url.path(QUrl::FullyDecoded);
        // "/opt/dist/index.html" gains "/.." and is cleaned to "/opt/dist"; a path ending in "/"
        // already names its folder.
        if (!path.endsWith(QLatin1Char('/')))
            path += QStringLiteral("/..");
        const QString folder = QDir::cleanPath(path);
        // A root of "/" would match every path, so it is left out, and acceptsNavigation then
        // refuses all file and qrc targets.
        if (!folder.isEmpty() && folder != QLatin1String("/"))
            origin.rootFolder = folder;
    }
    return origin;
}

bool acceptsNavigation(const QUrl &target, bool isMainFrame, const NavigationOrigin &origin)
{
    const QString scheme = target.scheme().toLower();
    if (scheme == QLatin1String("about"))
        return target.path().compare(QLatin1String("blank"), Qt::CaseInsensitive) == 0;
    if (isMainFrame && origin.dataAllowed && (scheme.isEmpty() || scheme == QLatin1String("data")))
        return true;
    if (origin.url.isEmpty() || scheme.isEmpty() || scheme != origin.scheme)
        return false;
    if (scheme == QLatin1String("file") || scheme == QLatin1String("qrc")) {
        if (origin.rootFolder.isEmpty())
            return false;
        // Case matters: on a case-sensitive file system /Bundle is not /bundle.
        const QString path = QDir::cleanPath(target.path(QUrl::FullyDecoded));
        // The added "/" keeps "/opt/dist2" out of "/opt/dist". Cleaning comes first, so
        // "/opt/dist/../x" is compared as "/opt/x" and fails.
        return path == origin.rootFolder || path.startsWith(origin.rootFolder + QLatin1Char('/'));
    }
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !target.host().isEmpty() && sameOrigin(target, origin.url);
    return false;
}

bool isTrustedDesignerUrl(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file") || scheme == QLatin1String("qrc"))
        return true;
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1");
}

QString findDesignerBundle(const QString &startFolder)
{
    QDir dir(QDir(startFolder).absolutePath());
    // Level 0 is the start folder itself, so five parents mean up to six folders, nearest first.
    for (int level = 0; level <= kBundleSearchParents; ++level) {
        const QString candidate = QDir::cleanPath(dir.absolutePath() + kDesignerBundleFile);
        if (QFileInfo(candidate).isFile())
            return candidate;
        if (!dir.cdUp())
            break;
    }
    return {};
}

QString logSafeText(const QString &text, int maxChars)
{
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), maxChars) + 8);
    for (const QChar c : text) {
        if (out.size() >= maxChars) {
            // Half a surrogate pair is no character at all.
            if (c.isLowSurrogate() && !out.isEmpty() && out.back().isHighSurrogate())
                out.chop(1);
            out += QStringLiteral("…");
            break;
        }
        // Doubling the backslash keeps a literal "\x0a" in the text apart from an escaped line
        // feed.
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Format)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace ostrel::tessan
