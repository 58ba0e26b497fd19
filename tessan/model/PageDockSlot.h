#pragma once

#include "model/JsonOverlay.h"

#include <QString>
#include <QVariantMap>

namespace ostrel::tessan {

// One dock slot of a page or of the shared page settings; the field names are
// the keys of the slot's JSON object. A slot read from JSON keeps that object,
// so members the designer does not know are written back unchanged.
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
    JsonSource source;

    // Absent keys keep the defaults; present ones go through the variant conversions.
    static PageDockSlot fromVariantMap(const QVariantMap &map);

    // The fields; where the slot was read from does not count.
    friend bool operator==(const PageDockSlot &a, const PageDockSlot &b);
};

// The slot's JSON object: autoBreakpoint only for "auto" content, handle, dockId
// and params only when set; members of the object it was read from that the
// slot does not know, or that the designer did not change, stay as they were.
QVariantMap dockSlotToJson(const PageDockSlot &slot);

} // namespace ostrel::tessan
