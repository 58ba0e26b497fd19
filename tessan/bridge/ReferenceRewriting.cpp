/*
 * Rewrites the names of views and the paths of tags where a project's JSON mentions them, and
 * reports how many references changed. View renames look at fixed places: embedded components,
 * page views, dock slots and library items. Tag paths may sit inside any string value, so
 * rewriteTagPathsInValue walks the whole value and leaves the matching to replaceTagPathInText.
 * collectTagBindings makes the same walk read-only and asks the same matcher, so its list names
 * the strings a rewrite with equal arguments would touch. Since Qt's JSON getters return copies, a
 * changed part is put back level by level.
 */
#include "bridge/ReferenceRewriting.h"

#include <QVariantMap>

namespace ostrel::tessan {

namespace {

const QString kViewName = QStringLiteral("viewName");
const QString kView = QStringLiteral("view");

// Tag names may hold letters, digits, blanks, "-", ".", "/" and "_". By code point: a letter outside
// the first plane is two UTF-16 units, neither of them a letter.
bool isTagNameChar(char32_t c)
{
    return QChar::isLetterOrNumber(c) || c == U' ' || c == U'-' || c == U'.' || c == U'/' || c == U'_';
}

// `at` must be at least 1, as the unit before it is read; the caller tests for the start of the
// text first. A lone surrogate comes back as its own unit value.
char32_t codePointBefore(const QString &text, qsizetype at)
{
    const QChar low = text.at(at - 1);
    if (low.isLowSurrogate() && at >= 2 && text.at(at - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(at - 2), low);
    return low.unicode();
}

// `at` must lie inside the text. A high surrogate without its partner is returned as it is.
char32_t codePointAt(const QString &text, qsizetype at)
{
    const QChar high = text.at(at);
    if (high.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(high, text.at(at + 1));
    return high.unicode();
}

// The length of the "[provider]" head of a path, 0 when it has none.
qsizetype providerHeadLength(const QString &path)
{
    if (!path.startsWith(QLatin1Char('[')))
        return 0;
    const qsizetype close = path.indexOf(QLatin1Char(']'));
    // For "[default]Pump" this is 9. An unclosed bracket gives 0, and the path is then compared
    // exactly throughout.
    return close > 0 ? close + 1 : 0;
}

QChar asciiUpper(QChar c)
{
    return c >= QLatin1Char('a') && c <= QLatin1Char('z') ? QChar(c.unicode() - ('a' - 'A')) : c;
}

// As the gateway compares paths: the provider without ASCII letter case, the rest exactly.
bool pathMatchesAt(const QString &text, qsizetype at, const QString &path, qsizetype head)
{
    if (at + path.size() > text.size())
        return false;
    // With a head of 9, "[DEFAULT]Pump" matches "[default]Pump" while "[default]pump" does not.
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar a = text.at(at + i), b = path.at(i);
        if (i < head ? asciiUpper(a) != asciiUpper(b) : a != b)
            return false;
    }
    return true;
}

// Both members must be strings; collectTagBindings takes such an object as the owner of the
// bindings found below it.
bool isComponent(const QJsonObject &object)
{
    return object.value(QStringLiteral("id")).isString() && object.value(QStringLiteral("type")).isString();
}

bool isEmbed(const QJsonObject &object)
{
    return object.value(QStringLiteral("type")).toString() == QLatin1String("embedded-view");
}

} // namespace

const QStringList &dockSlotKeys()
{
    static const QStringList keys{QStringLiteral("dockTop"), QStringLiteral("dockBottom"), QStringLiteral("dockLeft"),
                                  QStringLiteral("dockRight")};
    return keys;
}

// Renames in this component and, by recursion, in its descendants, whatever their type. The
// children array is put back only if a descendant changed, so an untouched branch stays as it was.
int renameEmbeddedViews(QJsonObject &component, const QString &oldName, const QString &newName)
{
    int count = 0;
    if (isEmbed(component)) {
        QJsonObject props = component.value(QStringLiteral("props")).toObject();
        if (props.value(kViewName).isString() && props.value(kViewName).toString() == oldName) {
            props.insert(kViewName, newName);
            component.insert(QStringLiteral("props"), props);
            ++count;
        }
    }
    const QJsonValue childrenValue = component.value(QStringLiteral("children"));
    if (!childrenValue.isArray())
        return count;
    QJsonArray children = childrenValue.toArray();
    int inChildren = 0;
    for (qsizetype i = 0; i < children.size(); ++i) {
        if (!children.at(i).isObject())
            continue;
        QJsonObject child = children.at(i).toObject();
        if (const int n = renameEmbeddedViews(child, oldName, newName); n > 0) {
            children.replace(i, child);
            inChildren += n;
        }
    }
    if (inChildren > 0)
        component.insert(QStringLiteral("children"), children);
    return count + inChildren;
}

int renameEmbeddedViewsInScreens(QJsonArray &screens, const QString &oldName, const QString &newName)
{
    int count = 0;
    for (qsizetype i = 0; i < screens.size(); ++i) {
        QJsonObject screen = screens.at(i).toObject();
        if (!screen.value(QStringLiteral("root")).isObject())
            continue;
        QJsonObject root = screen.value(QStringLiteral("root")).toObject();
        if (const int n = renameEmbeddedViews(root, oldName, newName); n > 0) {
            screen.insert(QStringLiteral("root"), root);
            screens.replace(i, screen);
            count += n;
        }
    }
    return count;
}

int replaceSlotView(QJsonObject &object, const QString &slotKey, const QString &oldName, const QString &newName)
{
    // A missing slot reads as an empty object, whose view is no string, so the page gains no empty
    // slot.
    QJsonObject slot = object.value(slotKey).toObject();
    if (!slot.value(kView).isString() || slot.value(kView).toString() != oldName)
        return 0;
    slot.insert(kView, newName);
    object.insert(slotKey, slot);
    return 1;
}

// Counts references, not pages: a page naming the view as primary and in two docks adds 3. It is
// written back once, after its last slot.
int renamePageViewRefs(QJsonArray &pages, const QString &oldName, const QString &newName)
{
    int count = 0;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        QJsonObject page = pages.at(i).toObject();
        int matched = 0;
        const QJsonValue primary = page.value(QStringLiteral("primaryView"));
        if (primary.isString() && primary.toString() == oldName) {
            page.insert(QStringLiteral("primaryView"), newName);
            ++matched;
        }
        for (const QString &key : dockSlotKeys())
            matched += replaceSlotView(page, key, oldName, newName);
        if (matched > 0) {
            pages.replace(i, page);
            count += matched;
        }
    }
    return count;
}

int renameLibraryViewItems(QJsonArray &items, const QString &oldName, const QString &newName)
{
    int count = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        QJsonObject item = items.at(i).toObject();
        // Items of another kind are passed over even if they carry the same viewName.
        if (item.value(QStringLiteral("kind")).toString() != QLatin1String("view") || !item.value(kViewName).isString()
            || item.value(kViewName).toString() != oldName)
            continue;
        item.insert(kViewName, newName);
        items.replace(i, item);
        ++count;
    }
    return count;
}

// Replaces the path where it stands on its own, not as part of a longer tag name. `text` is
// assigned only on a match, and the count also covers replacing a path by itself, which
// collectTagBindings relies on to search.
int replaceTagPathInText(QString &text, const QString &oldPath, const QString &newPath, bool prefixMode)
{
    // An empty path would be found at every position.
    if (oldPath.isEmpty())
        return 0;
    const qsizetype head = providerHeadLength(oldPath);
    if (text.size() == oldPath.size() && pathMatchesAt(text, 0, oldPath, head)) {
        text = newPath;
        return 1;
    }
    // The rewritten text is built in one pass: replaced in place, each occurrence moved the rest of
    // the text, and a text holding the path a hundred thousand times took seconds.
    int count = 0;
    QString out;
    qsizetype copied = 0; // text before this is in out, rewritten
    qsizetype from = 0;
    while (true) {
        // With a provider head the search ignores case over the whole path, which finds too much;
        // pathMatchesAt then settles each candidate.
        const qsizetype p = text.indexOf(oldPath, from, head > 0 ? Qt::CaseInsensitive : Qt::CaseSensitive);
        if (p < 0)
            break;
        if (!pathMatchesAt(text, p, oldPath, head)) {
            from = p + 1;
            continue;
        }
        const qsizetype e = p + oldPath.size();
        // Right behind a replaced occurrence, what stands before this one is the new path.
        const bool leftFree = count > 0 && p == copied ? out.isEmpty() || !isTagNameChar(codePointBefore(out, out.size()))
                                                       : p == 0 || !isTagNameChar(codePointBefore(text, p));
        // The end of the text is tested first, so text.at(e) stays in range. Blanks and slashes
        // belong to names: "[default]Pump" is left alone in "[default]Pump 2", and "[default]Area"
        // matches in "[default]Area/Pump" only with prefixMode.
        const bool rightFree = e == text.size() || !isTagNameChar(codePointAt(text, e))
                               || (prefixMode && text.at(e) == QLatin1Char('/'));
        if (leftFree && rightFree) {
            if (count == 0)
                out.reserve(text.size());
            // Copies the untouched stretch since the last replacement, rejected candidates
            // included, then the new path.
            out.append(QStringView(text).sliced(copied, p - copied));
            out.append(newPath);
            copied = e;
            ++count;
            from = e;
        } else {
            // One step on, not past the candidate, since another occurrence may begin inside it.
            from = p + 1;
        }
    }
    if (count > 0) {
        out.append(QStringView(text).sliced(copied));
        text = out;
    }
    return count;
}

// `counter` adds up over the whole walk, so it may already be above zero on entry; comparing it
// before and after a call tells whether that part changed. Member names are not rewritten, and
// numbers, booleans and null come back as given.
QJsonValue rewriteTagPathsInValue(const QJsonValue &value, const QString &oldPath, const QString &newPath,
                                  bool prefixMode, int &counter, bool leaveEmbeddedViews)
{
    if (value.isString()) {
        QString text = value.toString();
        const int n = replaceTagPathInText(text, oldPath, newPath, prefixMode);
        if (n == 0)
            return value;
        counter += n;
        return text;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        bool changed = false;
        for (qsizetype i = 0; i < array.size(); ++i) {
            const int before = counter;
            const QJsonValue rewritten =
                rewriteTagPathsInValue(array.at(i), oldPath, newPath, prefixMode, counter, leaveEmbeddedViews);
            if (counter != before) {
                array.replace(i, rewritten);
                changed = true;
            }
        }
        return changed ? QJsonValue(array) : value;
    }
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        const bool embed = leaveEmbeddedViews && isEmbed(object);
        bool changed = false;
        for (auto it = object.begin(); it != object.end(); ++it) {
            const int before = counter;
            QJsonValue rewritten;
            if (embed && it.key() == QLatin1String("props") && it.value().isObject()) {
                QJsonObject props = it.value().toObject();
                // An embedded view's viewName names a view, not a tag, though it may read like a
                // path. It is taken out for the walk and put back afterwards.
                const QJsonValue viewName = props.take(kViewName);
                props = rewriteTagPathsInValue(props, oldPath, newPath, prefixMode, counter, true).toObject();
                if (!viewName.isUndefined())
                    props.insert(kViewName, viewName);
                rewritten = props;
            } else {
                rewritten =
                    rewriteTagPathsInValue(it.value(), oldPath, newPath, prefixMode, counter, leaveEmbeddedViews);
            }
            if (counter != before) {
                // Assigning through the iterator changes no member name, so the loop can go on.
                it.value() = rewritten;
                changed = true;
            }
        }
        return changed ? QJsonValue(object) : value;
    }
    return value;
}

// Adds one entry per matching string, however many times the path occurs in it, with the whole
// string as currentPath. `propertyPath` grows on the way down: from an empty start, a hit in the
// second child's props may read "children[1].props.text".
void collectTagBindings(const QJsonValue &value, const QString &tagPath, bool prefixMode, const QString &componentId,
                        const QString &componentType, const QString &propertyPath, QVariantList &results,
                        bool leaveEmbeddedViews)
{
    if (value.isString()) {
        QString copy = value.toString();
        if (replaceTagPathInText(copy, tagPath, tagPath, prefixMode) > 0)
            results.append(QVariantMap{{QStringLiteral("componentId"), componentId},
                                       {QStringLiteral("componentType"), componentType},
                                       {QStringLiteral("property"), propertyPath},
                                       {QStringLiteral("currentPath"), value.toString()}});
        return;
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            collectTagBindings(array.at(i), tagPath, prefixMode, componentId, componentType,
                               propertyPath + QStringLiteral("[%1]").arg(i), results, leaveEmbeddedViews);
        return;
    }
    if (!value.isObject())
        return;
    const QJsonObject object = value.toObject();
    QString id = componentId;
    QString type = componentType;
    // The nearest enclosing component is reported; plain objects such as props pass on the id and
    // type they were given.
    if (isComponent(object)) {
        id = object.value(QStringLiteral("id")).toString();
        type = object.value(QStringLiteral("type")).toString();
    }
    const bool embed = leaveEmbeddedViews && isEmbed(object);
    // QJsonObject keeps its members in ascending order of their names.
    for (auto it = object.begin(); it != object.end(); ++it) {
        QJsonValue member = it.value();
        if (embed && it.key() == QLatin1String("props") && member.isObject()) {
            QJsonObject props = member.toObject();
            props.remove(kViewName);
            member = props;
        }
        collectTagBindings(member, tagPath, prefixMode, id, type,
                           propertyPath.isEmpty() ? it.key() : propertyPath + QLatin1Char('.') + it.key(), results,
                           leaveEmbeddedViews);
    }
}

} // namespace ostrel::tessan
