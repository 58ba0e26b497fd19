#pragma once
// The page model kept up to date through canvas edits: an edit that wrote the active
// project's views and nothing else gets the model's view members made anew and the rest
// of the model kept, instead of the whole model rebuilt from the document (which converts
// every style class, pipeline and report again on each nudge).
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

namespace ostrel::tessan {

// `model`, as buildScreensModel made it from `before` for `activeName`, brought to what it
// gives for `after`. Only when the two documents differ in the active project's "screens"
// alone; otherwise false, with `model` left as it was, and only a whole rebuild is right.
bool updateViewsInModel(QVariantMap &model, const QJsonObject &before, const QJsonObject &after,
                        const QString &activeName, const QString &baseUrl);

} // namespace ostrel::tessan
