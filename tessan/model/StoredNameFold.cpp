/*
 * Compares stored file names the way the gateway does, by folding case one UTF-16 unit at a time
 * and then checking folder segments for names that differ only in case.
 */
#include "model/StoredNameFold.h"

#include "model/PageModelEntries.h"

#include <QStringList>

#include <algorithm>

namespace ostrel::tessan {

namespace {

// The gateway's table, letter by letter; every letter it folds lies in one UTF-16 unit.
int foldedUnit(int c)
{
    if (c >= 0x41 && c <= 0x5A)
        return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 0x20;
    // This and the next two tests must precede the even/odd rules below, which would turn 0x130
    // into 0x131 and 0x178 into 0x179.
    if (c == 0x130)
        return 0x69;
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F)
        return c;
    if (c == 0x178)
        return 0xFF;
    // In these two runs the capitals are odd: 0x139 becomes 0x13A. In the rest of the block they
    // are even.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return c % 2 == 1 ? c + 1 : c;
    if (c >= 0x100 && c <= 0x17F)
        return c % 2 == 0 ? c + 1 : c;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2)
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    if (c >= 0x410 && c <= 0x42F)
        return c + 0x20;
    return c;
}

} // namespace

QString storedNameFold(const QString &name)
{
    QString out = name;
    for (QChar &c : out)
        c = QChar(foldedUnit(c.unicode()));
    return out;
}

bool sameStoredName(const QString &a, const QString &b)
{
    // Folding keeps the length, so unequal sizes settle it cheaply.
    return a.size() == b.size() && storedNameFold(a) == storedNameFold(b);
}

bool storedNamesClash(const QString &a, const QString &b)
{
    if (sameStoredName(a, b))
        return true;
    const QStringList as = a.split(QLatin1Char('/'));
    const QStringList bs = b.split(QLatin1Char('/'));
    // Only the folders both names lie in: the last segment is a file.
    const qsizetype shared = std::min(as.size(), bs.size()) - 1;
    // The first differing segment decides. "Area/Pump" and "Line/Pump" differ beyond case, so
    // nothing below them can clash.
    for (qsizetype i = 0; i < shared; ++i)
        if (as.at(i) != bs.at(i))
            return sameStoredName(as.at(i), bs.at(i));
    return false;
}

QString storedNameHolder(const QVariantList &entries, const QString &name, const QString &except)
{
    for (const QVariant &entry : entries) {
        const QString held = pageModelMember(entry, QStringLiteral("name")).toString();
        if ((except.isNull() || held != except) && storedNamesClash(held, name))
            return held;
    }
    return {};
}

} // namespace ostrel::tessan
