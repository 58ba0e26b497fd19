/*
 * Walks a project held as nested variant maps and lists each place where the typed text occurs,
 * ignoring case. searchProject trims the text, then goes through screens, named queries and
 * project scripts in that order. Each screen's component tree goes to searchComponentText, which
 * recurses into children and hands property values and event actions to helpers of their own. The
 * helpers append to one list passed by reference, and addSearchHit alone decides what counts as a
 * match, so hits come out in walking order.
 */
#include "model/ProjectSearch.h"

#include "model/ComponentTree.h"
#include "model/PageModelEntries.h"

namespace ostrel::tessan {

namespace {
// A value of 80 characters is shown whole; one of 81 is cut to 77 and gets three dots, which makes
// 80 again. Change the two numbers together.
constexpr qsizetype kLabelMax = 80;
constexpr qsizetype kLabelCut = 77;

// Only these keys of an action are searched, and their order here is the order of the hits within
// one action. The list is built once, on first use.
const QStringList &actionFields()
{
    static const QStringList fields{QStringLiteral("tagPath"),  QStringLiteral("writeValue"),
                                    QStringLiteral("viewName"), QStringLiteral("route"),
                                    QStringLiteral("scriptName"), QStringLiteral("messageType"),
                                    QStringLiteral("dockId"),   QStringLiteral("popupId")};
    return fields;
}
} // namespace

// Falls back from the name to the type and then to the id, so the result is empty only when all
// three are.
QString componentDisplayName(const QVariantMap &component)
{
    QString name = componentName(component);
    if (name.isEmpty())
        name = component.value(QStringLiteral("type")).toString();
    if (name.isEmpty())
        name = component.value(QStringLiteral("id")).toString();
    return name;
}

// The test runs on the full value before it is shortened, so a match at character 90 gives a hit
// whose label does not show the matched text. An empty value never hits, while an empty needle
// would match every other value; searchProject keeps such needles out.
void addSearchHit(QList<SearchHit> &hits, const QString &value, const QString &needle, const QString &kind,
                  const QString &screenName, const QString &componentId, const QString &name,
                  const QString &location)
{
    if (value.isEmpty() || !value.contains(needle, Qt::CaseInsensitive))
        return;
    const QString shown = value.size() > kLabelMax ? value.left(kLabelCut) + QStringLiteral("...") : value;
    hits << SearchHit{kind, screenName, componentId, name, location + QStringLiteral(": ") + shown};
}

// Descends through maps and lists and tests only the strings at the ends; numbers, booleans and
// other types are passed over. The path grows on the way: props of {"style": {"items": ["abc"]}}
// searched for "ab" give the label "props.style.items[0]: abc".
void searchPropValues(const QVariant &value, const QString &path, const QString &needle, const QString &screenName,
                      const QString &componentId, const QString &displayName, QList<SearchHit> &hits)
{
    const auto type = value.typeId();
    if (type == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            searchPropValues(it.value(), path.isEmpty() ? it.key() : path + QLatin1Char('.') + it.key(), needle,
                             screenName, componentId, displayName, hits);
    } else if (type == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        // Both parts go in through a single arg call, so a key that happens to contain "%2" is not
        // taken for a placeholder.
        for (int i = 0; i < list.size(); ++i)
            searchPropValues(list.at(i), QStringLiteral("%1[%2]").arg(path, QString::number(i)), needle, screenName, componentId,
                             displayName, hits);
    } else if (type == QMetaType::QString) {
        addSearchHit(hits, value.toString(), needle, QStringLiteral("component"), screenName, componentId, displayName,
                     QStringLiteral("props.") + path);
    }
}

// The label is made from the prefix, the position and the field: a route in the second action of
// "events.click" is found at "events.click[1].route". An entry that is not a map becomes an empty
// one and gives no hits, but it still counts in the numbering.
void searchActionText(const QVariantList &actions, const QString &prefix, const QString &needle,
                      const QString &screenName, const QString &componentId, const QString &displayName,
                      QList<SearchHit> &hits)
{
    for (int i = 0; i < actions.size(); ++i) {
        const QVariantMap action = actions.at(i).toMap();
        for (const QString &field : actionFields()) {
            if (action.contains(field))
                addSearchHit(hits, action.value(field).toString(), needle, QStringLiteral("action"), screenName,
                             componentId, displayName, QStringLiteral("%1[%2].%3").arg(prefix, QString::number(i), field));
        }
    }
}

// Visits a component before its children, so a parent's hits come ahead of those below it. A
// missing id gives no hit of its own, and the rest of the component and its children are still
// searched.
void searchComponentText(const QVariantMap &component, const QString &screenName, const QString &needle,
                         QList<SearchHit> &hits)
{
    const QString id = component.value(QStringLiteral("id")).toString();
    const QString display = componentDisplayName(component);
    const QString kind = QStringLiteral("component");
    addSearchHit(hits, id, needle, kind, screenName, id, display, QStringLiteral("id"));
    addSearchHit(hits, component.value(QStringLiteral("type")).toString(), needle, kind, screenName, id, display,
                 QStringLiteral("type"));
    searchPropValues(component.value(QStringLiteral("props")), QString(), needle, screenName, id, display, hits);

    const QVariantMap bindings = component.value(QStringLiteral("bindings")).toMap();
    for (auto it = bindings.begin(); it != bindings.end(); ++it) {
        // A binding stored as anything but a map has no fields to look up.
        if (it.value().typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap binding = it.value().toMap();
        for (const QString &field : {QStringLiteral("path"), QStringLiteral("expression"), QStringLiteral("queryName")}) {
            if (binding.contains(field))
                addSearchHit(hits, binding.value(field).toString(), needle, QStringLiteral("binding"), screenName, id,
                             display, QStringLiteral("bindings.%1.%2").arg(it.key(), field));
        }
    }
    const QVariantMap events = component.value(QStringLiteral("events")).toMap();
    for (auto it = events.begin(); it != events.end(); ++it)
        searchActionText(it.value().toList(), QStringLiteral("events.%1").arg(it.key()), needle, screenName, id,
                         display, hits);
    // Handlers are told apart by position, as in "messageHandlers[0].actions[2].route".
    const QVariantList handlers = component.value(QStringLiteral("messageHandlers")).toList();
    for (int i = 0; i < handlers.size(); ++i)
        searchActionText(handlers.at(i).toMap().value(QStringLiteral("actions")).toList(),
                         QStringLiteral("messageHandlers[%1].actions").arg(i), needle, screenName, id, display, hits);
    for (const QVariant &child : component.value(QStringLiteral("children")).toList())
        searchComponentText(child.toMap(), screenName, needle, hits);
}

QList<SearchHit> searchProject(const QVariantMap &project, const QString &text)
{
    const QString needle = text.trimmed();
    QList<SearchHit> hits;
    // The length is checked after trimming, so " a " counts as one character and returns no hits.
    if (needle.size() < 2)
        return hits;
    for (const QVariant &value : project.value(QStringLiteral("screens")).toList()) {
        const QVariantMap screen = value.toMap();
        const QString name = screen.value(QStringLiteral("name")).toString();
        addSearchHit(hits, name, needle, QStringLiteral("screen"), {}, {}, name, QStringLiteral("screen"));
        const QVariantMap root = screen.value(QStringLiteral("root")).toMap();
        // A root component takes precedence: the widgets list is read only when root is missing or
        // empty, so a screen that has both is searched through its root alone.
        if (!root.isEmpty()) {
            searchComponentText(root, name, needle, hits);
        } else {
            for (const QVariant &widget : screen.value(QStringLiteral("widgets")).toList())
                searchComponentText(widget.toMap(), name, needle, hits);
        }
    }
    // Queries and scripts are matched by name only, not by their content. They belong to no screen
    // or component, so those two fields stay empty.
    for (const QVariant &query : project.value(QStringLiteral("namedQueries")).toList()) {
        const QString name = pageModelMember(query, QStringLiteral("name")).toString();
        addSearchHit(hits, name, needle, QStringLiteral("query"), {}, {}, name, QStringLiteral("query"));
    }
    for (const QVariant &script : project.value(QStringLiteral("projectScripts")).toList()) {
        const QString name = pageModelMember(script, QStringLiteral("name")).toString();
        addSearchHit(hits, name, needle, QStringLiteral("script"), {}, {}, name, QStringLiteral("script"));
    }
    return hits;
}

} // namespace ostrel::tessan
