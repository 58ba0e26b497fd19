#pragma once

#include "model/ICanvasDocument.h"

#include <QVariantList>

namespace ostrel::tessan::test {

// The page model of one project, recording what the model asks of the bridge.
class FakeCanvasDocument : public ICanvasDocument
{
public:
    QVariantMap model;
    int saves = 0;
    // Saves are refused on the spot, as the bridge refuses one over a change on the gateway.
    bool refusesSaves = false;
    int undoFreeUpserts = 0;
    // The bridge turning every edit away (a view it no longer holds as the project's own).
    bool refuseEdits = false;

    QVariantMap latestProjectScreens() const override { return model; }
    // As the bridge: an edit replaces a view, only addScreen makes one.
    bool upsertScreen(const QVariantMap &screen) override { return store(screen, false); }
    bool addScreen(const QVariantMap &screen) override { return store(screen, true); }
    bool store(const QVariantMap &screen, bool mayAdd)
    {
        const QString name = screen.value(QStringLiteral("name")).toString().trimmed();
        if (name.isEmpty() || refuseEdits)
            return false;
        QVariantList screens = model.value(QStringLiteral("screens")).toList();
        bool replaced = false;
        for (QVariant &s : screens) {
            if (s.toMap().value(QStringLiteral("name")).toString() == name) {
                s = screen;
                replaced = true;
                break;
            }
        }
        if (!replaced && !mayAdd)
            return false;
        if (!replaced)
            screens << screen;
        model.insert(QStringLiteral("screens"), screens);
        return true;
    }
    bool upsertScreenWithoutUndo(const QVariantMap &screen) override
    {
        ++undoFreeUpserts;
        return upsertScreen(screen);
    }
    bool saveProjectScreens() override
    {
        ++saves;
        return !refusesSaves;
    }

    QVariantMap screen(const QString &name) const
    {
        for (const QVariant &s : model.value(QStringLiteral("screens")).toList())
            if (s.toMap().value(QStringLiteral("name")).toString() == name)
                return s.toMap();
        return {};
    }
    QVariantList children(const QString &screenName) const
    {
        return screen(screenName).value(QStringLiteral("root")).toMap().value(QStringLiteral("children")).toList();
    }
};

} // namespace ostrel::tessan::test
