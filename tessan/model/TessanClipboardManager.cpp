/*
 * Copies components and views within a project and places pasted or library components on a
 * screen. Each insertion works on copies: it checks the screen and embedding loops, renews ids,
 * group ids and names, appends to the root's children, and hands the changed screen to the
 * document before asking it to save. The document holds the screens; this class keeps only the
 * last copied component. Storing and saving are separate steps, so a component can be in the
 * document although its save was refused.
 */
#include "model/TessanClipboardManager.h"

#include "model/ComponentTree.h"
#include "model/EmbedLoops.h"
#include "model/ICanvasDocument.h"
#include "model/InheritedViewNames.h"
#include "model/JsonOverlay.h"
#include "model/PageModelEntries.h"
#include "ostrel/net/GatewayReplies.h"

#include <QHash>
#include <algorithm>

namespace ostrel::tessan {

namespace {
constexpr int kPasteOffset = 20;
constexpr int kGrid = 20;
constexpr int kMargin = 20;

// Grouping is between siblings: a copy placed beside its source gets a group of its own, and
// components copied together stay together under one new id.
void renewGroupId(QVariantMap &component, QHash<QString, QString> &newGroupIds)
{
    QVariantMap props = component.value(QStringLiteral("props")).toMap();
    QVariantMap meta = props.value(QStringLiteral("meta")).toMap();
    const QString groupId = meta.value(QStringLiteral("groupId")).toString();
    // Ungrouped components stay ungrouped.
    if (groupId.isEmpty())
        return;
    // The map runs from old to new id and belongs to the caller. Two components with group "g1"
    // passed with the same map get one new id, while a separate map gives a separate group.
    auto it = newGroupIds.find(groupId);
    if (it == newGroupIds.end())
        it = newGroupIds.insert(groupId, freshUuid());
    meta.insert(QStringLiteral("groupId"), *it);
    props.insert(QStringLiteral("meta"), meta);
    component.insert(QStringLiteral("props"), props);
}
} // namespace

QRect componentsBoundingRect(const QVariantList &components)
{
    QRect bounds;
    for (const QVariant &value : components) {
        const QVariantMap c = value.toMap();
        // Sizes are raised to at least 1, so a component without a size still counts with its
        // position. An empty list gives a null rectangle.
        const QRect r(c.value(QStringLiteral("x")).toInt(), c.value(QStringLiteral("y")).toInt(),
                      std::max(1, c.value(QStringLiteral("width")).toInt()),
                      std::max(1, c.value(QStringLiteral("height")).toInt()));
        bounds = bounds.isNull() ? r : bounds.united(r);
    }
    return bounds;
}

QList<QRect> occupiedRects(const QVariantList &components)
{
    QList<QRect> out;
    for (const QVariant &value : components) {
        const QVariantMap c = value.toMap();
        const int w = c.value(QStringLiteral("width")).toInt();
        const int h = c.value(QStringLiteral("height")).toInt();
        // Unlike the bounding rectangle, components without a positive size are dropped here: they
        // block no space.
        if (w > 0 && h > 0)
            out << QRect(c.value(QStringLiteral("x")).toInt(), c.value(QStringLiteral("y")).toInt(), w, h);
    }
    return out;
}

// Scans rows from the top, each from left to right, in steps of kGrid. With a 100x50 block on an
// 800x600 screen and one 100x50 component at (20,20), the columns 20 to 100 overlap it, so the
// result is (120,20).
QPoint findFreeSpot(const QRect &block, const QSize &screen, const QList<QRect> &occupied)
{
    const int w = block.width(), h = block.height(), W = screen.width(), H = screen.height();
    const auto isFree = [&](const QRect &candidate) {
        return std::none_of(occupied.begin(), occupied.end(), [&](const QRect &r) { return r.intersects(candidate); });
    };
    // A block larger than the screen in either direction cannot fit, so it goes to the corner.
    if (w > W || h > H)
        return {0, 0};
    if (W >= w + 2 * kMargin) {
        for (int y = kMargin; y + h < H; y += kGrid)
            for (int x = kMargin; x + w < W; x += kGrid)
                if (isFree(QRect(x, y, w, h)))
                    return {x, y};
        // With no free place the block overlaps others near the top left. The row is pulled up if
        // the block is tall: for height 590 on a 600 screen, y is 9 instead of 20.
        return {kMargin, std::max(0, std::min(kMargin, H - h - 1))};
    }
    // Too wide for a margin on both sides, the block starts at the left edge and only the rows are
    // tried, here up to an exact fit at the bottom.
    for (int y = 0; y + h <= H; y += kGrid)
        if (isFree(QRect(0, y, w, h)))
            return {0, y};
    return {0, 0};
}

// The document must not be null and must outlive this object, as the methods use the pointer
// without checking it.
TessanClipboardManager::TessanClipboardManager(ICanvasDocument *document, QObject *parent)
    : QObject(parent)
    , m_document(document)
{
}

bool TessanClipboardManager::isFilled() const
{
    return !m_clipboard.isEmpty();
}

// Returns a copy of the first screen with that name, or an empty map. Changes to the copy reach
// the project only through the document's upsertScreen or addScreen.
QVariantMap TessanClipboardManager::findScreen(const QString &name) const
{
    const QVariantList screens = m_document->latestProjectScreens().value(QStringLiteral("screens")).toList();
    for (const QVariant &screen : screens)
        if (pageModelMember(screen, QStringLiteral("name")).toString() == name)
            return screen.toMap();
    return {};
}

bool TessanClipboardManager::screenExists(const QString &name) const
{
    const QVariantList screens = m_document->latestProjectScreens().value(QStringLiteral("screens")).toList();
    return std::any_of(screens.begin(), screens.end(), [&](const QVariant &screen) {
        return pageModelMember(screen, QStringLiteral("name")).toString() == name;
    });
}

void TessanClipboardManager::copyComponent(const QString &componentId, const QString &screenName)
{
    const QVariantMap screen = findScreen(screenName);
    if (screen.isEmpty())
        return;
    QVariantMap component = findComponentById(screen.value(QStringLiteral("root")).toMap(), componentId);
    if (component.isEmpty())
        return;
    // The component may be pasted into another screen, so the name of the one it came from is not
    // carried along.
    component.remove(QStringLiteral("screenName"));
    // The clipboard holds a copy taken now; a failed copy returns earlier and leaves the previous
    // content in place.
    m_clipboard = component;
    emit filledChanged(true);
    emit statusRequested(QStringLiteral("Component copied."));
}

void TessanClipboardManager::paste(const QString &screenName)
{
    // The clipboard stays filled and unchanged, so a component copied at (100,60) lands at
    // (120,80) on each paste.
    if (!m_clipboard.isEmpty() && !screenName.isEmpty())
        pasteInto(screenName, m_clipboard, QStringLiteral("Component pasted."));
}

void TessanClipboardManager::pasteJson(const QString &screenName, const QJsonObject &component)
{
    // Goes straight to pasteInto, so the clipboard keeps what was copied before.
    if (!component.isEmpty() && !screenName.isEmpty())
        pasteInto(screenName, component.toVariantMap(), QStringLiteral("Component JSON pasted."));
}

void TessanClipboardManager::pasteInto(const QString &screenName, QVariantMap component, const QString &status)
{
    if (component.isEmpty() || screenName.isEmpty() || !screenExists(screenName))
        return;
    // Checked before anything is changed, so a refused paste leaves the document untouched.
    if (refusedAsLoop({component}, screenName))
        return;
    QVariantMap screen = findScreen(screenName);
    // The copy often lands beside its source, where shared ids would make the two
    // indistinguishable to an id lookup such as copyComponent's.
    assignFreshIds(component);
    QHash<QString, QString> newGroupIds;
    renewGroupId(component, newGroupIds);
    component.insert(QStringLiteral("x"), component.value(QStringLiteral("x")).toInt() + kPasteOffset);
    component.insert(QStringLiteral("y"), component.value(QStringLiteral("y")).toInt() + kPasteOffset);
    QVariantMap root = screen.value(QStringLiteral("root")).toMap();
    // Names are collected from the screen before the copy joins it; otherwise the copy's own names
    // would count as taken.
    QSet<QString> names;
    collectComponentNames(root, names);
    ensureUniqueComponentNames(component, names);
    QVariantList children = root.value(QStringLiteral("children")).toList();
    children << component;
    root.insert(QStringLiteral("children"), children);
    screen.insert(QStringLiteral("root"), root);
    // A view the bridge does not store got no copy: nothing to save, nothing to tell as pasted.
    if (!m_document->upsertScreen(screen))
        return;
    // A save refused on the spot has told why; "pasted" after it would read as saved.
    if (m_document->saveProjectScreens())
        emit statusRequested(status);
    // Emitted even when the save was refused, because the document already holds the component.
    // The id is the fresh one, not that of the source.
    emit pasted(screenName, component.value(QStringLiteral("id")).toString());
}

bool TessanClipboardManager::insertLibraryItem(const QVariantList &components, const QString &screenName, bool *saveRefused)
{
    if (components.isEmpty() || screenName.isEmpty() || !screenExists(screenName) || refusedAsLoop(components, screenName))
        return false;
    QVariantMap screen = findScreen(screenName);
    QVariantMap root = screen.value(QStringLiteral("root")).toMap();
    QSet<QString> names;
    collectComponentNames(root, names);
    QVariantList children = root.value(QStringLiteral("children")).toList();

    QPoint offset(0, 0);
    const QString rootType = root.value(QStringLiteral("type")).toString();
    // Under a flex root no free spot is sought and the offset stays zero, so the components keep
    // their stored coordinates.
    if (rootType != QLatin1String("flex-row") && rootType != QLatin1String("flex-column")) {
        const QSize size(root.value(QStringLiteral("width")).toInt(), root.value(QStringLiteral("height")).toInt());
        if (size.width() < 1 || size.height() < 1) {
            // Without a usable root size there is nothing to search, so the components are just
            // shifted by the margin from their stored positions.
            offset = QPoint(kMargin, kMargin);
        } else {
            const QRect block = componentsBoundingRect(components);
            // The whole block moves by one offset, which keeps the layout inside it. A block at
            // (300,200) with a free spot at (20,20) gives (-280,-180), so its component at
            // (350,200) lands at (70,20).
            offset = findFreeSpot(block, size, occupiedRects(children)) - block.topLeft();
        }
    }

    // These maps and `names` live outside the loop: members of one group must get the same new id,
    // and names are made unique against the same set for the whole item.
    QHash<QString, QString> newGroupIds;
    QHash<QString, int> nextSuffix;
    QStringList ids;
    for (const QVariant &value : components) {
        QVariantMap component = value.toMap();
        assignFreshIds(component);
        component.insert(QStringLiteral("x"), component.value(QStringLiteral("x")).toInt() + offset.x());
        component.insert(QStringLiteral("y"), component.value(QStringLiteral("y")).toInt() + offset.y());
        renewGroupId(component, newGroupIds);
        ensureUniqueComponentNames(component, names, &nextSuffix);
        ids << component.value(QStringLiteral("id")).toString();
        children << component;
    }
    root.insert(QStringLiteral("children"), children);
    screen.insert(QStringLiteral("root"), root);
    if (!m_document->upsertScreen(screen))
        return false;
    const bool sent = m_document->saveProjectScreens();
    // Written only once the document has taken the screen. On an earlier false return the caller's
    // variable keeps its old value.
    if (saveRefused)
        *saveRefused = !sent;
    if (sent)
        emit statusRequested(QStringLiteral("Library item inserted."));
    emit inserted(screenName, ids);
    // True means the components are in the document, whether or not the save went out.
    return true;
}

bool TessanClipboardManager::refusedAsLoop(const QVariantList &components, const QString &screenName)
{
    // The components are tested against the target screen before they are added to it. An empty
    // list means no loop; otherwise the user is told here and the caller only has to stop.
    const QStringList loop = embedLoopOf(m_document->latestProjectScreens(), components, screenName);
    if (loop.isEmpty())
        return false;
    emit statusRequested(embedLoopMessage(loop));
    return true;
}

bool TessanClipboardManager::duplicateView(const QString &viewName, const QString &newName)
{
    QVariantMap copy = findScreen(viewName);
    if (copy.isEmpty())
        return false;
    // Duplicating onto an existing view would silently replace it, and onto one that differs only in
    // case would make every save fail: the gateway stores both as one file. An inherited view of
    // that name would give way to the copy.
    if (const QString held = viewNameHolder(m_document->latestProjectScreens(), newName); !held.isNull()) {
        emit statusRequested(QStringLiteral("A view named \"%1\" already exists.").arg(kestornet::shownTypedValue(held)));
        return false;
    }
    copy.insert(QStringLiteral("name"), newName);
    // The route stays with the source view; a copy that kept it would claim the same one.
    copy.remove(QStringLiteral("route"));
    QVariantMap root = copy.value(QStringLiteral("root")).toMap();
    // The renewal starts at the root, so the copied tree does not share its ids with the original.
    assignFreshIds(root);
    makeChildNamesUnique(root);
    copy.insert(QStringLiteral("root"), root);
    m_document->addScreen(copy);
    // Sent before the save is asked for, so that a refusal reported by the save comes after this
    // message and is not covered by it.
    emit statusRequested(QStringLiteral("Saving duplicate view \"%1\"…").arg(kestornet::shownTypedValue(newName)));
    m_document->saveProjectScreens();
    // The save's outcome is not part of the result: true says that the copy was handed to the
    // document.
    return true;
}

} // namespace ostrel::tessan
