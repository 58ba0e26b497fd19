/*
 * Reads a dock slot from a variant map, writes it back and compares slots. Reading fills the
 * fields, then keeps in `source` both the map as read and what plainDockSlot makes of the fields.
 * Writing makes the plain form again and hands it to overlayJson with that source. Both ways must
 * use the same plainDockSlot, or an untouched slot would look edited.
 */
#include "model/PageDockSlot.h"

#include <QJsonObject>

#include <tuple>

namespace ostrel::tessan {

namespace {

// The designer's own form of the slot, before the overlay.
QVariantMap plainDockSlot(const PageDockSlot &slot)
{
    QVariantMap out{
        {QStringLiteral("view"), slot.view},
        {QStringLiteral("size"), slot.size},
        {QStringLiteral("useShared"), slot.useShared},
        {QStringLiteral("display"), slot.display},
        {QStringLiteral("content"), slot.content},
        {QStringLiteral("modal"), slot.modal},
    };
    if (slot.content == QLatin1String("auto"))
        out.insert(QStringLiteral("autoBreakpoint"), slot.autoBreakpoint);
    if (!slot.handle.isEmpty())
        out.insert(QStringLiteral("handle"), slot.handle);
    if (!slot.dockId.isEmpty())
        out.insert(QStringLiteral("dockId"), slot.dockId);
    if (!slot.params.isEmpty())
        out.insert(QStringLiteral("params"), slot.params);
    return out;
}

// Ties references, so the slot must outlive the result. A field missing here would not count in
// operator==.
auto slotFields(const PageDockSlot &s)
{
    return std::tie(s.view, s.size, s.useShared, s.display, s.content, s.autoBreakpoint, s.modal, s.handle, s.dockId,
                    s.params);
}

} // namespace

bool operator==(const PageDockSlot &a, const PageDockSlot &b)
{
    return slotFields(a) == slotFields(b);
}

PageDockSlot PageDockSlot::fromVariantMap(const QVariantMap &map)
{
    PageDockSlot slot;
    // An absent key leaves the default, but a present one overwrites it even when it does not
    // convert: "autoBreakpoint": "wide" gives 0, not 480.
    const auto read = [&map](const char *key, auto &field, auto convert) {
        const auto it = map.constFind(QLatin1String(key));
        if (it != map.constEnd())
            field = convert(*it);
    };
    const auto text = [](const QVariant &v) { return v.toString(); };
    const auto number = [](const QVariant &v) { return v.toInt(); };
    const auto flag = [](const QVariant &v) { return v.toBool(); };
    read("view", slot.view, text);
    read("size", slot.size, number);
    read("useShared", slot.useShared, flag);
    read("display", slot.display, text);
    read("content", slot.content, text);
    read("autoBreakpoint", slot.autoBreakpoint, number);
    read("modal", slot.modal, flag);
    read("handle", slot.handle, text);
    read("dockId", slot.dockId, text);
    read("params", slot.params, [](const QVariant &v) { return v.toMap(); });
    // Comes after the last read, since plainDockSlot works from the filled fields. A stored
    // "size": "40" reads as 40; with both forms kept, the writer can tell that the size was not
    // changed.
    if (!map.isEmpty())
        slot.source = {QJsonObject::fromVariantMap(map), QJsonObject::fromVariantMap(plainDockSlot(slot))};
    return slot;
}

QVariantMap dockSlotToJson(const PageDockSlot &slot)
{
    return overlayJson(slot.source, QJsonObject::fromVariantMap(plainDockSlot(slot))).toVariantMap();
}

} // namespace ostrel::tessan
