/*
 * Turns an equipment tag path into what a printed label needs: it checks the path, builds the deep
 * link or the URI from it, encodes a text as a QR matrix and works out where symbol, title and
 * subtitle go. The functions keep no state between calls. The link builders encode whatever they
 * are given, so a caller checks the path first, then encodes the link and passes the matrix's side
 * to layoutLabel.
 */
#include "tags/QrLabel.h"

#include "ostrel/net/TextCut.h"

#include <QCoreApplication>
#include <QUrl>

#include <qrcodegen/qrcodegen.hpp>

#include <algorithm>
#include <cmath>

namespace ostrel::tessan {

namespace {

constexpr int kMaxEquipmentPathChars = 256;
constexpr int kMaxProviderChars = 64;

QString percentEncoded(const QString &text)
{
    // Brackets and slashes are encoded too, so a whole tag path stays one query value or one URI
    // segment: [A]x/y becomes %5BA%5Dx%2Fy.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// By code point: a letter outside the first plane (a rarer CJK one of a plant's name, say) is two
// UTF-16 units, neither of them a letter.
bool isPathPartChar(char32_t c)
{
    return QChar::isLetterOrNumber(c) || c == U' ' || c == U'-' || c == U'.' || c == U'_';
}

bool isProviderChar(char32_t c)
{
    return QChar::isLetterOrNumber(c) || c == U'_';
}

template <typename Rule>
bool allCodePoints(const QString &text, Rule rule)
{
    const QList<uint> points = text.toUcs4();
    return std::all_of(points.cbegin(), points.cend(), [&rule](uint c) { return rule(char32_t(c)); });
}

} // namespace

bool QrMatrix::module(int x, int y) const
{
    // Outside the symbol everything reads as light. Without the test on x, x == side would give
    // the first module of the next row.
    if (x < 0 || y < 0 || x >= side || y >= side || modules.isEmpty())
        return false;
    return modules.testBit(y * side + x);
}

QrMatrix makeQrMatrix(const QString &text)
{
    QrMatrix m;
    if (text.isEmpty())
        return m;
    try {
        const QByteArray utf8 = text.toUtf8();
        const qrcodegen::QrCode qr = qrcodegen::QrCode::encodeText(utf8.constData(), qrcodegen::QrCode::Ecc::MEDIUM);
        const int side = qr.getSize();
        if (side < 1)
            return m;
        m.side = side;
        m.modules.resize(side * side);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                m.modules.setBit(y * side + x, qr.getModule(x, y));
        m.ok = true;
    } catch (const std::exception &) {
        // The text does not fit the largest version.
        return QrMatrix{};
    }
    return m;
}

LabelLayout layoutLabel(const QSizeF &size, int modules, double margin, bool title, bool subtitle)
{
    const double w = std::max(0.0, size.width());
    const double h = std::max(0.0, size.height());
    const double m = std::max(0.0, margin);
    const double titleBand = title ? 0.16 * h : 0.0;
    const double subtitleBand = subtitle ? 0.12 * h : 0.0;
    const double innerWidth = std::max(0.0, w - 2 * m);
    LabelLayout layout;
    if (title)
        layout.titleRect = QRectF(m, m, innerWidth, titleBand);
    if (subtitle)
        layout.subtitleRect = QRectF(m, std::max(0.0, h - m - subtitleBand), innerWidth, subtitleBand);
    const double freeHeight = std::max(0.0, h - m - subtitleBand - m - titleBand);
    const double s = std::max(0.0, std::min(innerWidth, freeHeight));
    layout.qrRect = QRectF((w - s) / 2, m + titleBand + (freeHeight - s) / 2, s, s);
    if (modules > 0) {
        // Rounding down keeps the symbol and four light modules on each side within the square. A
        // 260 by 260 label with margin 7.8 and both texts has bands of 41.6 and 31.2, which leaves
        // 171.6; for 37 modules, 171.6 / 45 is 3.8, so a module takes 3 pixels and the symbol 111.
        layout.moduleSide = int(std::floor(s / (modules + 2 * kQrQuietZoneModules)));
        const double symbol = double(layout.moduleSide) * modules;
        layout.symbolRect = QRectF(std::round(layout.qrRect.left() + (s - symbol) / 2),
                                   std::round(layout.qrRect.top() + (s - symbol) / 2), symbol, symbol);
    }
    return layout;
}

EquipmentPathCheck invalidEquipmentAddress(const QString &text)
{
    const QString shown = cutWithEllipsis(text, 80);
    return {false, QStringLiteral("\"%1\" is not a recognized equipment address — expected [Provider]Path/To/Tag.").arg(shown)};
}

EquipmentPathCheck validateEquipmentTagPath(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {false, QStringLiteral("No equipment tag path was provided.")};
    if (t.size() > kMaxEquipmentPathChars)
        return {false, QStringLiteral("Equipment tag path is too long (max %1 characters).").arg(kMaxEquipmentPathChars)};
    for (QChar c : t)
        if (c.unicode() < 32 || c.unicode() == 127)
            return {false, QStringLiteral("Equipment tag path contains control characters.")};
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    // With '[' in front, the first ']' is at index 1 or later, so the length close - 1 below
    // cannot be negative, which mid() would take as "to the end". "[]" gives an empty provider and
    // is refused there.
    if (!t.startsWith(QLatin1Char('[')) || close < 0)
        return invalidEquipmentAddress(t);
    const QString provider = t.mid(1, close - 1);
    if (provider.isEmpty() || provider.size() > kMaxProviderChars)
        return invalidEquipmentAddress(t);
    if (!allCodePoints(provider, isProviderChar))
        return invalidEquipmentAddress(t);
    const QString rest = t.mid(close + 1);
    // A provider alone, such as [DEFAULT], passes.
    if (rest.isEmpty())
        return {true, {}};
    if (rest.startsWith(QLatin1Char('/')))
        return invalidEquipmentAddress(t);
    // The split keeps empty parts, so a doubled or trailing slash is refused: x//y gives x, an
    // empty part and y.
    for (const QString &part : rest.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") || part.front().isSpace()
            || part.back().isSpace())
            return invalidEquipmentAddress(t);
        if (!allCodePoints(part, isPathPartChar))
            return invalidEquipmentAddress(t);
    }
    return {true, {}};
}

QString equipmentDeepLink(const QString &gatewayAddress, const QString &project, const QString &tagPath)
{
    QString base = gatewayAddress;
    // A trailing slash would otherwise double the one before "runtime".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QStringLiteral("%1/runtime/%2?equipment=%3").arg(base, percentEncoded(project), percentEncoded(tagPath));
}

QString equipmentUri(const QString &project, const QString &tagPath)
{
    return QStringLiteral("ostrel://equipment/%1/%2").arg(percentEncoded(project), percentEncoded(tagPath));
}

bool isAbsoluteGatewayAddress(const QString &gatewayAddress)
{
    const QUrl url(gatewayAddress.trimmed(), QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
           && !url.host().isEmpty();
}

QString labelFileBase(const QString &tagPath)
{
    QString out;
    for (const uint c : tagPath.toUcs4()) {
        if (c == U'[')
            continue;
        const char32_t kept = QChar::isLetterOrNumber(char32_t(c)) || c == U'_' || c == U'-' || c == U'.' ? char32_t(c) : U'_';
        out += QString::fromUcs4(&kept, 1);
    }
    // "[DEFAULT]Line1/Pump3" has become "DEFAULT_Line1_Pump3" by now. An empty result also passes
    // this test, since all_of holds for an empty range, so the file name has a base in that case
    // too.
    if (std::all_of(out.begin(), out.end(), [](QChar c) { return c == QLatin1Char('_'); }))
        return QStringLiteral("equipment");
    return out;
}

} // namespace ostrel::tessan
