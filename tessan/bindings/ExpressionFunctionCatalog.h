#pragma once
// The built-in functions of the expression language, as the editors offer
// them: a menu that inserts a call template and a one-line-per-category reference.
#include <QList>
#include <QString>

#include <functional>

class QByteArray;
class QMenu;
class QWidget;

namespace ostrel::tessan {

struct ExpressionFunctionInfo {
    QString name;
    int minArgs = 0;
    int maxArgs = 0; // -1: no upper limit
    QString category;
    QString signature;
    QString summary;
};

struct ExpressionFunctionGroup {
    QString category;
    QList<ExpressionFunctionInfo> functions;
};

QList<ExpressionFunctionInfo> parseFunctionCatalog(const QByteArray &json);
// The catalog of ":/tessan/transform-language/functions.json", read once.
const QList<ExpressionFunctionInfo> &expressionFunctionCatalog();
QList<ExpressionFunctionGroup> groupFunctionsByCategory(const QList<ExpressionFunctionInfo> &catalog);
// "<b>Category:</b> name, name, …" per group, joined by "<br>".
QString functionReferenceHtml(const QList<ExpressionFunctionInfo> &catalog);
// name( then ", " for each argument after the first that is required, then ).
QString functionCallTemplate(const ExpressionFunctionInfo &function);
// One submenu per category; choosing a function hands its call template to insert.
void populateFunctionMenu(QMenu *menu, QWidget *parent, const std::function<void(const QString &)> &insert);

} // namespace ostrel::tessan
