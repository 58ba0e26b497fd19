/*
 * Turns the JSON list of built-in functions into records, groups them by category, and offers them
 * as an insert menu or an HTML reference. expressionFunctionCatalog parses the resource once and
 * shares the result. The menu reads that shared catalog itself, while the reference is built from
 * the list its caller passes. Both go through groupFunctionsByCategory.
 */
#include "bindings/ExpressionFunctionCatalog.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>

namespace ostrel::tessan {

QList<ExpressionFunctionInfo> parseFunctionCatalog(const QByteArray &json)
{
    QList<ExpressionFunctionInfo> out;
    // Input that does not parse, or whose top level is not an array, gives an empty array here,
    // and so an empty list.
    for (const QJsonValue &entry : QJsonDocument::fromJson(json).array()) {
        const QJsonObject o = entry.toObject();
        ExpressionFunctionInfo info;
        info.name = o.value(QStringLiteral("name")).toString();
        // An entry that is not an object reads as an empty one, so it is dropped here too.
        if (info.name.isEmpty())
            continue;
        info.minArgs = o.value(QStringLiteral("minArgs")).toInt(0);
        info.maxArgs = o.value(QStringLiteral("maxArgs")).toInt(0);
        info.category = o.value(QStringLiteral("category")).toString();
        info.signature = o.value(QStringLiteral("signature")).toString();
        info.summary = o.value(QStringLiteral("summary")).toString();
        out << info;
    }
    return out;
}

const QList<ExpressionFunctionInfo> &expressionFunctionCatalog()
{
    // A failed open is kept as well: the list then stays empty until the process ends.
    static const QList<ExpressionFunctionInfo> catalog = [] {
        QFile file(QStringLiteral(":/tessan/transform-language/functions.json"));
        return file.open(QIODevice::ReadOnly) ? parseFunctionCatalog(file.readAll()) : QList<ExpressionFunctionInfo>();
    }();
    return catalog;
}

QList<ExpressionFunctionGroup> groupFunctionsByCategory(const QList<ExpressionFunctionInfo> &catalog)
{
    // Groups stand in the order their category first appears: A, B, A gives A with two functions,
    // then B with one.
    QList<ExpressionFunctionGroup> groups;
    for (const ExpressionFunctionInfo &info : catalog) {
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&info](const ExpressionFunctionGroup &g) { return g.category == info.category; });
        if (it == groups.end())
            groups << ExpressionFunctionGroup{info.category, {info}};
        else
            it->functions << info;
    }
    return groups;
}

QString functionReferenceHtml(const QList<ExpressionFunctionInfo> &catalog)
{
    QStringList lines;
    for (const ExpressionFunctionGroup &group : groupFunctionsByCategory(catalog)) {
        QStringList names;
        for (const ExpressionFunctionInfo &info : group.functions)
            names << info.name;
        lines << QStringLiteral("<b>%1:</b> %2").arg(group.category.toHtmlEscaped(), names.join(QStringLiteral(", ")));
    }
    return lines.join(QStringLiteral("<br>"));
}

QString functionCallTemplate(const ExpressionFunctionInfo &function)
{
    // With minArgs 3 this gives "name(, , )"; with 0 or 1 just "name()", qMax keeping the count
    // from going below zero.
    return function.name + QLatin1Char('(') + QStringLiteral(", ").repeated(qMax(0, function.minArgs - 1))
           + QLatin1Char(')');
}

void populateFunctionMenu(QMenu *menu, QWidget *parent, const std::function<void(const QString &)> &insert)
{
    Q_UNUSED(parent);
    for (const ExpressionFunctionGroup &group : groupFunctionsByCategory(expressionFunctionCatalog())) {
        QMenu *sub = menu->addMenu(group.category);
        sub->setToolTipsVisible(true);
        for (const ExpressionFunctionInfo &info : group.functions) {
            QAction *action = sub->addAction(info.summary.isEmpty() ? info.signature
                                                                    : QStringLiteral("%1 - %2").arg(info.signature, info.summary));
            if (!info.summary.isEmpty())
                action->setToolTip(info.summary);
            const QString text = functionCallTemplate(info);
            // The callback and the text are captured by value, as the action is triggered after
            // this function has returned.
            QObject::connect(action, &QAction::triggered, menu, [insert, text] {
                if (insert)
                    insert(text);
            });
        }
    }
}

} // namespace ostrel::tessan
