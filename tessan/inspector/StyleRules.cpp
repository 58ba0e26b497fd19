/*
 * Turns failing input into message text: an empty result means there is nothing to report. The
 * names found by undefinedStyleClasses are what styleClassWarning puts into words, while the name
 * check and the value check don't call each other, so a caller that wants both has to run both. No
 * state is kept between calls apart from the two compiled name patterns.
 */
#include "inspector/StyleRules.h"

#include "model/ResourceImport.h"

#include <QRegularExpression>
#include <QSet>

namespace ostrel::tessan::inspector {

QStringList undefinedStyleClasses(const QString &text, const QStringList &projectClasses)
{
    const QSet<QString> known(projectClasses.cbegin(), projectClasses.cend());
    QStringList undefined;
    // Each name once, looked up rather than searched for: a stored text may hold thousands.
    QSet<QString> listed;
    // The split is on spaces alone, so a part can still carry a tab or line break at its ends, or
    // be nothing else; hence the trim and the second empty test. With "big" known, "card big card"
    // gives just "card".
    for (const QString &part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        if (name.isEmpty() || known.contains(name) || listed.contains(name))
            continue;
        listed.insert(name);
        undefined << name;
    }
    return undefined;
}

QString styleClassWarning(const QStringList &names)
{
    if (names.isEmpty())
        return {};
    if (names.size() == 1)
        return QStringLiteral("Warning: no style class named '%1' in this project").arg(names.first());
    // The count fills %1 first and the joined names go in last, so a '%' inside a name is never
    // taken for a marker.
    return QStringLiteral("Warning: %1 style classes are not defined in this project: %2")
        .arg(names.size())
        .arg(names.join(QStringLiteral(", ")));
}

QString stylePropertyNameProblem(const QString &name)
{
    // A hyphen fails here, so "border-color" is refused while "borderColor" passes.
    static const QRegularExpression camel(QStringLiteral("^[a-z][A-Za-z0-9]*$"));
    static const QRegularExpression custom(QStringLiteral("^--ostrel-c-[a-z0-9-]+$"));
    if (camel.match(name).hasMatch() || custom.match(name).hasMatch())
        return {};
    return QStringLiteral("\"%1\" is not a style property name: write it in camelCase (borderColor), or as a "
                          "custom property \"--ostrel-c-\" followed by lower-case letters, digits and '-'.")
        .arg(name);
}

QString styleValueProblem(const QString &value)
{
    if (!resourceportability::isStyleValueRefused(value))
        return {};
    return QStringLiteral("The value contains '{', '}', ';', @import or url( — the runtime refuses those values.");
}

} // namespace ostrel::tessan::inspector
