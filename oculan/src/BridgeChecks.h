#pragma once
// Pure checks of what a page hands the kiosk: texts, origins, links, file names.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace ostrel::oculan {

struct UrlCheck {
    bool ok = false;
    QUrl url;
    QString message;
};

struct SaveFilePreparation {
    bool ok = false;
    QString fileName;
    QByteArray content;
    QString message;
};

enum class FullScreenMode : int { Toggle = 0, FullScreen = 1, Windowed = 2 };

struct FullScreenModeParse {
    FullScreenMode mode = FullScreenMode::Toggle;
    bool recognised = false;
};

QString oneLineText(const QString &text, int maxChars);
QString originOf(const QUrl &url);
bool isGatewayOrigin(const QUrl &url, const QUrl &pinnedUrl);
UrlCheck checkExternalUrl(const QString &text);
FullScreenModeParse parseFullScreenMode(const QString &text);
QString pdfFileName(const QString &name);
QString safeFileName(const QString &name);
SaveFilePreparation prepareSaveFile(const QVariantMap &args, qint64 maxBytes);
QString fileTooLargeMessage(qint64 size, qint64 maxBytes);

// A URL as text without what must not reach a log: user info, query, fragment.
QString urlForLog(const QUrl &url, int maxChars = 120);

} // namespace ostrel::oculan
