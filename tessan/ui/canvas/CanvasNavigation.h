#pragma once
// Where the canvas page may go: the origin the designer loaded it from, which
// configured page addresses are trusted, and where the page bundle lies on disk.
#include <QString>
#include <QUrl>

namespace ostrel::tessan {

// The trusted origin of the canvas page, made from the URL it was loaded from.
struct NavigationOrigin {
    QUrl url;
    QString scheme;     // lower case
    QString rootFolder; // file and qrc pages: the cleaned folder that holds the page
    bool dataAllowed = true;
};

NavigationOrigin navigationOriginFor(const QUrl &url);
// Whether the page may navigate to target: about:blank, data in the main frame of a
// bootstrap page, files under the page's own folder, or the page's own http(s) origin.
bool acceptsNavigation(const QUrl &target, bool isMainFrame, const NavigationOrigin &origin);
// file, qrc, or http(s) on a loopback host name.
bool isTrustedDesignerUrl(const QUrl &url);

inline constexpr int kBundleSearchParents = 5;
inline const QString kDesignerBundleFile = QStringLiteral("/web/designer/dist/index.html");
// The bundle's index under the folder or one of its nearest parents, else empty.
QString findDesignerBundle(const QString &startFolder);

// Page text (console lines, URLs) for a log line: control characters escaped, cut short.
QString logSafeText(const QString &text, int maxChars = 512);

} // namespace ostrel::tessan
