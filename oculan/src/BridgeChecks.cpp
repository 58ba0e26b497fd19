/*
 * Turns untrusted text, links and file content from a page into either a checked value or a
 * message that can be shown. The checks that can fail return a struct whose ok or recognised flag
 * must be read first; the other functions return a usable string, empty only when originOf finds
 * no origin. Text quoted in messages goes through oneLineText, so it stays short and on one line.
 * Nothing here keeps state between calls, and prepareSaveFile writes no file, it only hands back a
 * name and bytes.
 */
#include "BridgeChecks.h"

#include "ostrel/net/GatewayAddress.h"
#include "ostrel/net/TextCut.h"

#include <QLocale>

namespace ostrel::oculan {

namespace {

// Covers the characters Windows forbids in file names, which include both path separators, and the
// control characters up to 0x1f. Callers replace each hit with an underscore, so no folder part of
// a name survives.
bool isUnsafeNameChar(QChar c, bool includeDelete)
{
    static const QString bad = QStringLiteral("\\/:*?\"<>|");
    return bad.contains(c) || c.unicode() <= 0x1f || (includeDelete && c.unicode() == 0x7f);
}

QString trimNameEnds(QString name)
{
    name = name.trimmed();
    // Dots and blanks are taken off the end together because they can alternate: "a. ." needs
    // several rounds to become "a". Windows drops such endings by itself, which would leave a file
    // under another name than the one reported.
    while (!name.isEmpty() && (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '))))
        name.chop(1);
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name.trimmed();
}

// Expects the part before the first dot. Windows reserves these names in any case and with any
// extension, so "con.txt" is caught too.
bool isReservedDeviceName(const QString &stem)
{
    const QString s = stem.toUpper();
    if (s == QLatin1String("CON") || s == QLatin1String("PRN") || s == QLatin1String("AUX") || s == QLatin1String("NUL"))
        return true;
    if (s.size() == 4 && (s.startsWith(QLatin1String("COM")) || s.startsWith(QLatin1String("LPT")))) {
        const QChar last = s.at(3);
        // Besides the plain digits, Windows takes the superscripts one, two and three as device
        // numbers.
        return (last >= QLatin1Char('0') && last <= QLatin1Char('9')) || last == QChar(0x00b9) ||
               last == QChar(0x00b2) || last == QChar(0x00b3);
    }
    return false;
}

} // namespace

QString oneLineText(const QString &text, int maxChars)
{
    QString out = text;
    for (QChar &c : out) {
        // The line and paragraph separators are not in the control category, so they are tested by
        // number. Each hit becomes one blank, which keeps neighbouring words apart.
        if (c.category() == QChar::Other_Control || c.unicode() == 0x2028 || c.unicode() == 0x2029)
            c = QLatin1Char(' ');
    }
    out = out.trimmed();
    if (out.isEmpty())
        return QStringLiteral("(none)");
    // A limit of zero or less means no cut.
    if (maxChars > 0 && out.size() > maxChars)
        out = tessan::cutWithEllipsis(out, maxChars);
    return out;
}

QString urlForLog(const QUrl &url, int maxChars)
{
    return oneLineText(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment), maxChars);
}

QString originOf(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    // Encoded to ASCII, so an international name shows its real spelling and not letters that
    // merely look alike. QUrl returns an IPv6 host without brackets; they are put back below, as
    // the port's colon would otherwise run into the address.
    QString host = url.host(QUrl::EncodeUnicode).toLower();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    QString out = scheme + QStringLiteral("://") + host;
    const int port = url.port();
    if (port >= 0) {
        const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
        if (port != defaultPort)
            out += QLatin1Char(':') + QString::number(port);
    }
    return out;
}

// Refuses everything but http and https before comparing. A blob: URL has no host of its own and
// fails here, so checkDownloadSource unpacks it first.
bool isGatewayOrigin(const QUrl &url, const QUrl &pinnedUrl)
{
    if (!url.isValid() || url.host().isEmpty() || !pinnedUrl.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    return tessan::sameOrigin(url, pinnedUrl);
}

UrlCheck checkExternalUrl(const QString &text)
{
    UrlCheck check;
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        check.message = QStringLiteral("The action has no web address.");
        return check;
    }
    if (t.size() > 2048) {
        check.message = QStringLiteral("The web address is longer than %1 characters.").arg(2048);
        return check;
    }
    // Looked at before parsing, so that the later messages and the opened link come from text
    // without blanks or line breaks inside.
    for (const QChar c : t) {
        if (c.isSpace() || c.category() == QChar::Other_Control) {
            check.message = QStringLiteral("The web address contains spaces or control characters.");
            return check;
        }
    }
    const QUrl url(t, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        check.message = QStringLiteral("\"%1\" is not a web address.").arg(oneLineText(t, 60));
        return check;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        check.message = QStringLiteral("Only http and https links can be opened, not %1: links.").arg(scheme);
        return check;
    }
    if (url.host().isEmpty()) {
        check.message = QStringLiteral("The web address has no host.");
        return check;
    }
    if (!url.userName().isEmpty() || !url.password().isEmpty()) {
        check.message = QStringLiteral("A web address carrying a user name or password is not opened.");
        return check;
    }
    check.ok = true;
    check.url = url;
    return check;
}

// Exact, case-sensitive match; empty text counts as toggle. Unknown text also carries Toggle as
// its mode, so only the recognised flag tells the two apart.
FullScreenModeParse parseFullScreenMode(const QString &text)
{
    if (text.isEmpty() || text == QLatin1String("toggle"))
        return {FullScreenMode::Toggle, true};
    if (text == QLatin1String("fullScreen"))
        return {FullScreenMode::FullScreen, true};
    if (text == QLatin1String("windowed"))
        return {FullScreenMode::Windowed, true};
    return {FullScreenMode::Toggle, false};
}

QString pdfFileName(const QString &name)
{
    QString n = name.trimmed();
    for (QChar &c : n) {
        if (isUnsafeNameChar(c, false))
            c = QLatin1Char('_');
    }
    while (n.startsWith(QLatin1Char('.')))
        n.remove(0, 1);
    // Taken off and added again at the end, so "Report.PDF" and "Report" both give "Report.pdf".
    // The 120 characters are counted without the extension.
    if (n.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        n.chop(4);
    n = n.trimmed().left(120);
    if (n.isEmpty())
        n = QStringLiteral("Screen");
    return n + QStringLiteral(".pdf");
}

// Makes one plain file name out of any text, in an order that matters: replace, collapse dots,
// trim, shorten, then repair what came out empty or reserved. The result is never empty.
QString safeFileName(const QString &name)
{
    QString n = name;
    for (QChar &c : n) {
        if (isUnsafeNameChar(c, true))
            c = QLatin1Char('_');
    }
    QString collapsed;
    collapsed.reserve(n.size());
    for (const QChar c : n) {
        if (c == QLatin1Char('.') && collapsed.endsWith(QLatin1Char('.')))
            continue;
        collapsed.append(c);
    }
    n = trimNameEnds(collapsed);
    if (n.size() > 120) {
        QString extension;
        const int dot = n.lastIndexOf(QLatin1Char('.'));
        // Keeps the extension through the cut when it has at most 16 characters with its dot: a
        // 200-character name ending in ".txt" keeps 116 characters plus those four. A longer
        // ending is treated as part of the name.
        if (dot > 0 && n.size() - dot <= 16)
            extension = n.mid(dot);
        n = trimNameEnds(n.left(120 - extension.size())) + extension;
    }
    // Trimming can uncover another leading dot: ". .a" comes out as ".a" and then becomes
    // "File.a".
    if (n.isEmpty() || n.startsWith(QLatin1Char('.')))
        n.prepend(QStringLiteral("File"));
    const QString stem = n.section(QLatin1Char('.'), 0, 0).trimmed();
    if (isReservedDeviceName(stem))
        n.prepend(QLatin1Char('_'));
    return n;
}

QString fileTooLargeMessage(qint64 size, qint64 maxBytes)
{
    // The C locale keeps the wording the same on every machine; units count in 1024, so 1536 bytes
    // read "1.5 kB".
    const QLocale c = QLocale::c();
    return QStringLiteral("The file is %1; a screen can save files up to %2.")
        .arg(c.formattedDataSize(size, 1, QLocale::DataSizeTraditionalFormat),
             c.formattedDataSize(maxBytes, 1, QLocale::DataSizeTraditionalFormat));
}

// Checks name, encoding and content in that order, and the first failure sets the message. Values
// of another type are refused, not converted, but an empty string is valid content and gives an
// empty file.
SaveFilePreparation prepareSaveFile(const QVariantMap &args, qint64 maxBytes)
{
    SaveFilePreparation out;
    const QVariant fileName = args.value(QStringLiteral("fileName"));
    if (fileName.typeId() != QMetaType::QString || fileName.toString().trimmed().isEmpty()) {
        out.message = QStringLiteral("The action has no file name.");
        return out;
    }
    const QVariant encoding = args.value(QStringLiteral("encoding"));
    const QString encodingText = encoding.typeId() == QMetaType::QString ? encoding.toString() : QString();
    if (encoding.typeId() != QMetaType::QString ||
        (encodingText != QLatin1String("text") && encodingText != QLatin1String("base64"))) {
        out.message = QStringLiteral("The file content must be declared as text or base64, not \"%1\".")
                          .arg(oneLineText(encoding.toString(), 20));
        return out;
    }
    const QVariant content = args.value(QStringLiteral("content"));
    if (content.typeId() != QMetaType::QString) {
        out.message = QStringLiteral("The action gave no file content.");
        return out;
    }
    const QString text = content.toString();
    QByteArray bytes;
    if (encodingText == QLatin1String("base64")) {
        const QString invalid = QStringLiteral("The file content is declared as base64 but is not valid base64.");
        const auto isBlank = [](char16_t u) { return u == '\t' || u == '\n' || u == '\r' || u == ' '; };
        // Checked and counted before anything is copied: a page's text far past the bound is
        // refused without a second copy of it.
        qsizetype kept = 0;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (isBlank(u))
                continue;
            const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' ||
                            u == '/' || u == '=';
            if (!ok) {
                out.message = invalid;
                return out;
            }
            ++kept;
        }
        // Four characters carry three bytes at most, and padding makes this up to two too high,
        // hence the slack of 3. For a limit of 10, ten bytes arrive as 16 characters, the estimate
        // is 12, and they pass on to the exact check at the end.
        const qint64 estimate = (qint64(kept) / 4) * 3;
        if (estimate > maxBytes + 3) {
            out.message = fileTooLargeMessage(estimate, maxBytes);
            return out;
        }
        QByteArray cleaned;
        cleaned.reserve(kept);
        for (const QChar c : text) {
            // Narrowing to char loses nothing, since the first pass let only ASCII through.
            if (!isBlank(c.unicode()))
                cleaned.append(char(c.unicode()));
        }
        auto decoded = QByteArray::fromBase64Encoding(cleaned, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            out.message = invalid;
            return out;
        }
        bytes = *decoded;
    } else {
        // UTF-8 needs at least one byte per UTF-16 unit, so text with more units than the limit
        // cannot fit and need not be converted.
        if (text.size() > maxBytes) {
            out.message = fileTooLargeMessage(text.size(), maxBytes);
            return out;
        }
        bytes = text.toUtf8();
    }
    // The exact check, needed because text can grow: with a limit of 1, a single "é" passes the
    // count above but takes two bytes.
    if (bytes.size() > maxBytes) {
        out.message = fileTooLargeMessage(bytes.size(), maxBytes);
        return out;
    }
    out.ok = true;
    out.fileName = safeFileName(fileName.toString());
    out.content = bytes;
    return out;
}

} // namespace ostrel::oculan
