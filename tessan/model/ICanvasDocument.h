#pragma once

#include <QVariantMap>

namespace ostrel::tessan {

// The page model the canvas bridge holds for the active project, as the
// clipboard and the undo commands need it.
class ICanvasDocument
{
public:
    virtual ~ICanvasDocument() = default;
    // The active project's page model: "screens" and the other sections.
    virtual QVariantMap latestProjectScreens() const = 0;
    // Replaces the project's own screen of that name; false when there is none or the screen is malformed.
    virtual bool upsertScreen(const QVariantMap &screen) = 0;
    // The same, appending the screen when the project has none of that name.
    virtual bool addScreen(const QVariantMap &screen) = 0;
    // The same without recording an undo snapshot.
    virtual bool upsertScreenWithoutUndo(const QVariantMap &screen) = 0;
    // Starts saving the active project to the gateway; the outcome is reported by the bridge.
    // False when the save was refused on the spot, its reason told already.
    virtual bool saveProjectScreens() = 0;
};

} // namespace ostrel::tessan
