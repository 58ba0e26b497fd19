#pragma once

#include <QString>
#include <QVariantMap>

namespace ostrel::tessan {

// One dock slot of a page or of the shared page settings; the field names are
// the keys of the slot's JSON object.
struct PageDockSlot {
    QString view;
    int size = 0;
    bool useShared = false;
    QString display = QStringLiteral("visible");
    QString content = QStringLiteral("push");
    int autoBreakpoint = 480;
    bool modal = false;
    QString handle;
    QString dockId;
    QVariantMap params;

    // Absent keys keep the defaults; present ones go through the variant conversions.
    static PageDockSlot fromVariantMap(const QVariantMap &map);

    friend bool operator==(const PageDockSlot &, const PageDockSlot &) = default;
};

// The slot's JSON object: autoBreakpoint only for "auto" content, handle, dockId
// and params only when set; keys the slot does not know are not written.
QVariantMap dockSlotToJson(const PageDockSlot &slot);

} // namespace ostrel::tessan
