#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// The actions an event or a message handler runs: the types the designer
// offers, what a new action of a type holds, and the choices its fields list.
namespace ostrel::tessan::inspector {

// The 22 type keys in the order of the type selector.
const QStringList &actionTypeKeys();
// The label of a key; any other key is its own label.
QString actionTypeLabel(const QString &key);
QVariantMap defaultActionForType(const QString &key);
// The note a host action shows, with the sentence about Oculan views; empty for other types.
QString hostActionNote(const QString &key);

struct ViewChoices {
    QStringList popupViews;
    QStringList otherViews;
    bool missing = false;
};

ViewChoices popupViewChoices(const QVariantList &projectScreens, const QString &viewName);
// The dock ids the project's pages show a view in, each once, then the stored id when no page uses it.
QStringList dockIdChoices(const QVariantList &projectPages, const QString &dockId);
// A copy of a save-file action with one member set or removed by that member's rule.
QVariantMap setSaveFileField(const QVariantMap &action, const QString &key, const QVariant &value);

} // namespace ostrel::tessan::inspector
