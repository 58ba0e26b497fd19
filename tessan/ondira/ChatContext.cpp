/*
 * Builds the JSON context of a chat question and keeps it within a byte limit. The short fields
 * are cut to fixed UTF-8 budgets first, then the selection gets the room they leave, shrinking
 * until the serialized whole fits.
 */
#include "ondira/ChatContext.h"

#include <QJsonDocument>

#include <algorithm>

namespace ostrel::tessan {

QString truncateUtf8(const QString &text, qsizetype budget, bool *shortened)
{
    if (shortened)
        *shortened = false;
    if (budget <= 0) {
        if (shortened)
            *shortened = !text.isEmpty();
        return QString();
    }
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        qsizetype width = 0;
        qsizetype units = 1;
        // An unpaired surrogate falls through to the three-byte case.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            width = 4;
            units = 2;
        } else if (c < 0x80) {
            width = 1;
        } else if (c < 0x800) {
            width = 2;
        } else {
            width = 3;
        }
        // With budget 4, "aéé" stops at the second é (3 + 2 > 4) and gives "aé".
        if (bytes + width > budget) {
            if (shortened)
                *shortened = true;
            return text.left(i);
        }
        bytes += width;
        i += units - 1;
    }
    return text;
}

QJsonObject ondiraChatContext(const QString &workspace, const QString &resource, const QString &selection)
{
    constexpr qsizetype kMaxBytes = 16384;
    QJsonObject context{{QStringLiteral("surface"), QStringLiteral("tessan")}};
    if (!workspace.isEmpty())
        context.insert(QStringLiteral("workspace"), truncateUtf8(workspace, 256));
    if (!resource.isEmpty())
        context.insert(QStringLiteral("resource"), truncateUtf8(resource, 512));
    if (selection.isEmpty())
        return context;
    // The 16 bytes held back cover the selection's key, quotes, colon and comma, 15 in compact
    // form.
    qsizetype budget = std::min<qsizetype>(16368 - QJsonDocument(context).toJson(QJsonDocument::Compact).size(),
                                           kMaxBytes);
    for (int round = 0; round < 32 && budget > 0; ++round) {
        QJsonObject withSelection = context;
        withSelection.insert(QStringLiteral("selection"), truncateUtf8(selection, budget));
        if (QJsonDocument(withSelection).toJson(QJsonDocument::Compact).size() <= kMaxBytes)
            return withSelection;
        // Escaping lengthens quotes, newlines and control characters, so a cut that fits raw may
        // not fit as JSON: 16348 drops to 14305, then lower.
        budget -= std::max<qsizetype>(budget / 8, 64);
    }
    return context;
}

} // namespace ostrel::tessan
