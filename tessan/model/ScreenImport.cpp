/*
 * Decides whether a parsed JSON file can be imported as screens, and plans what happens to each
 * one. The steps build on each other: checkScreenImportFile names the file's shape,
 * screensInImport turns that shape into one array, checkScreenImportEntries looks for the first
 * bad entry, and planScreenImport pairs each entry with an action. Problems travel as text, with
 * an empty string meaning none. No function here changes the project; they work only on their
 * arguments and fixed constants.
 */
#include "model/ScreenImport.h"

#include "model/ComponentTree.h"

#include <cmath>
#include <limits>

namespace ostrel::tessan {

// Reads a version leniently: a missing, non-numeric, fractional or out-of-range value counts as 0,
// which passes the newer-version check. So 5 gives 5, while 2.5, "5" and -3 give 0.
int schemaVersionOf(const QJsonObject &object)
{
    const QJsonValue v = object.value(QStringLiteral("schemaVersion"));
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    // The range test has to come before the cast below, since converting a double that does not
    // fit an int is undefined behaviour.
    if (!std::isfinite(d) || std::floor(d) != d || d < std::numeric_limits<qint32>::min()
        || d > std::numeric_limits<qint32>::max())
        return 0;
    return d < 0 ? 0 : static_cast<int>(d);
}

// An empty result means the version is acceptable, so callers can use it as both test and message.
// With a limit of 5, version 5 gives nothing and version 6 gives the text.
QString newerSchemaMessage(int version, const QString &noun)
{
    if (version <= kExportSchemaVersion)
        return {};
    return QStringLiteral("The %1 was exported by a NEWER version of Ostrel (schema %2; this build understands up to %3). "
                          "Importing it here would silently drop the fields this build does not know about. "
                          "Upgrade Ostrel, or re-export from a build at or below schema %3.")
        .arg(noun)
        .arg(version)
        .arg(kExportSchemaVersion);
}

const QStringList &nonScreenExportKeys()
{
    static const QStringList keys{QStringLiteral("tags"), QStringLiteral("udtDefinitions"),
                                  QStringLiteral("udtInstances"), QStringLiteral("tagGroups")};
    return keys;
}

ScreenFileCheck checkScreenImportFile(const QJsonObject &top)
{
    // The version is tested first, so a newer file is reported as newer even if its layout would
    // also be refused.
    const int version = schemaVersionOf(top);
    if (version > kExportSchemaVersion)
        return {ScreenFileShape::Refused, newerSchemaMessage(version, QStringLiteral("file"))};
    // "screens" is looked for before the other export keys, so a file holding both "screens" and
    // "tags" is read for its screens. A "screens" key of the wrong type is refused and not tried
    // as a single screen.
    if (top.contains(QStringLiteral("screens"))) {
        if (top.value(QStringLiteral("screens")).isArray())
            return {ScreenFileShape::ScreensArray, {}};
        return {ScreenFileShape::Refused, QStringLiteral("The top-level \"screens\" key is not an array.")};
    }
    for (const QString &key : nonScreenExportKeys()) {
        if (top.contains(key))
            return {ScreenFileShape::Refused,
                    QStringLiteral("This file's top-level \"%1\" key is a %1 export, not a screen export. Import Screen "
                                   "from JSON only reads a single screen object or a {\"screens\": [...]} file.")
                        .arg(key)};
    }
    // Reached by any other object, even an empty one. Whether it really is a screen is left to
    // screenShapeProblem.
    return {ScreenFileShape::SingleScreen, {}};
}

// Gives later steps one form to loop over: a single screen becomes an array of one. Call it with
// the shape that checkScreenImportFile returned for the same object.
QJsonArray screensInImport(const QJsonObject &top, ScreenFileShape shape)
{
    switch (shape) {
    case ScreenFileShape::SingleScreen:
        return QJsonArray{top};
    case ScreenFileShape::ScreensArray:
        return top.value(QStringLiteral("screens")).toArray();
    case ScreenFileShape::Refused:
        break;
    }
    return {};
}

// Returns the first problem as a fragment without a closing full stop, because
// checkScreenImportEntries puts it inside a sentence and adds the stop itself.
QString screenShapeProblem(const QJsonObject &screen)
{
    const QJsonValue name = screen.value(QStringLiteral("name"));
    // Trimming serves this test only. The name keeps its outer spaces, and collisions are later
    // judged on the untrimmed text.
    if (!name.isString() || name.toString().trimmed().isEmpty())
        return QStringLiteral("missing a non-empty top-level \"name\" string — it doesn't look like a screen export");
    const QJsonValue root = screen.value(QStringLiteral("root"));
    if (!root.isObject())
        return QStringLiteral("missing a top-level \"root\" object — it doesn't look like a screen export");
    // "children" must be present but may be an empty array, so a blank screen passes.
    const QJsonObject rootObject = root.toObject();
    if (rootObject.isEmpty() || !rootObject.value(QStringLiteral("type")).isString()
        || !rootObject.value(QStringLiteral("children")).isArray())
        return QStringLiteral("\"root\" is not a recognized container — it needs a string \"type\" and an array "
                              "\"children\" (imported as-is, this screen would trip the Problems panel's \"no "
                              "recognized container\" check with nothing on it renderable, editable, or validatable)");
    // Nested past what the gateway saves, the view would hold back every later save of the project.
    // Before the walk below, which it bounds.
    if (jsonNestsDeeperThan(screen, kScreenDepthLimit))
        return QStringLiteral("it nests more than %1 levels deep, which a project cannot hold").arg(kScreenDepthLimit);
    // The same field check as Paste JSON: a text width draws invisibly and breaks the canvas's alignment.
    QString problem = componentJsonProblem(rootObject);
    if (problem.isEmpty())
        return {};
    // Keeps the final message from ending in two stops: "Bad x." becomes "in "root": Bad x", and
    // entry 2 then reads "Entry 2: in "root": Bad x.".
    if (problem.endsWith(QLatin1Char('.')))
        problem.chop(1);
    return QStringLiteral("in \"root\": %1").arg(problem);
}

// Stops at the first bad entry, so one problem is reported at a time and one bad entry fails the
// whole array. An empty array gives no problem.
QString checkScreenImportEntries(const QJsonArray &entries)
{
    for (int i = 0; i < entries.size(); ++i) {
        // Messages count from 1: index 0 is "Entry 1".
        const int number = i + 1;
        if (!entries.at(i).isObject())
            return QStringLiteral("Entry %1 is not a JSON object.").arg(number);
        const QJsonObject entry = entries.at(i).toObject();
        const QString problem = screenShapeProblem(entry);
        if (problem.isEmpty())
            continue;
        const QString name = entry.value(QStringLiteral("name")).toString();
        if (name.isEmpty())
            return QStringLiteral("Entry %1: %2.").arg(number).arg(problem);
        // Name and problem go in through one arg call, which fills both places in a single pass.
        // With chained calls, a screen named "%3" would have its name replaced by the problem
        // text.
        return QStringLiteral("Entry %1 (\"%2\"): %3.").arg(number).arg(name, problem);
    }
    return {};
}

// Lists each taken name once, in file order. The match is exact and case-sensitive, so "Main" and
// "main" do not collide.
QStringList collidingScreenNames(const QJsonArray &entries, const QStringList &projectScreenNames)
{
    QStringList out;
    for (const QJsonValue &entry : entries) {
        const QString name = entry.toObject().value(QStringLiteral("name")).toString();
        if (!name.isEmpty() && projectScreenNames.contains(name) && !out.contains(name))
            out << name;
    }
    return out;
}

// Keeps one plan item per entry, in file order, including skipped ones, so the caller can count
// them.
QList<PlannedScreen> planScreenImport(const QJsonArray &entries, const QStringList &projectScreenNames,
                                      CollisionChoice choice)
{
    QList<PlannedScreen> plan;
    if (choice == CollisionChoice::Cancel)
        return plan;
    for (const QJsonValue &entry : entries) {
        const QJsonObject screen = entry.toObject();
        PlannedScreen planned{screen, ScreenImportAction::Add};
        // Overwrite and Skip are given only to names the project already has. Any other choice
        // leaves a colliding screen at Add, so Add alone does not prove that the name is free.
        if (projectScreenNames.contains(screen.value(QStringLiteral("name")).toString())) {
            if (choice == CollisionChoice::Overwrite)
                planned.action = ScreenImportAction::Overwrite;
            else if (choice == CollisionChoice::Skip)
                planned.action = ScreenImportAction::Skip;
        }
        plan << planned;
    }
    return plan;
}

// The four counts must not overlap, as the total adds three of them and leaves out skipped. With 2
// added, 1 overwritten, 0 renamed and 3 skipped the text is "Imported 3 screens (1 overwritten, 3
// skipped)."
QString screenImportSummary(int added, int overwritten, int renamed, int skipped)
{
    QStringList parts;
    if (renamed >= 1)
        parts << QStringLiteral("%1 renamed").arg(renamed);
    if (overwritten > 0)
        parts << QStringLiteral("%1 overwritten").arg(overwritten);
    if (skipped >= 1)
        parts << QStringLiteral("%1 skipped").arg(skipped);
    const int total = added + overwritten + renamed;
    QString text = QStringLiteral("Imported %1 screen%2").arg(total).arg(total == 1 ? QString() : QStringLiteral("s"));
    if (!parts.isEmpty())
        text += QStringLiteral(" (%1)").arg(parts.join(QStringLiteral(", ")));
    return text + QLatin1Char('.');
}

} // namespace ostrel::tessan
