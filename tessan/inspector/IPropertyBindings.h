#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

class QWidget;

namespace ostrel::tessan {

class KestorTagClient;

// What the binding editor of one property is opened with: the binding and the
// inspector's context, as last set on it.
struct PropertyBindingRequest {
    QString propertyPath;
    QString windowTitle; // empty: the editor's own
    QVariantMap binding;
    KestorTagClient *tagClient = nullptr;
    QString baseUrl;
    QString token;
    QString projectName;
    QVariantMap sessionCustom;
    QVariantMap screenCustom;
    QVariantMap screenParams;
    QVariantList screenComponents;
    QVariantList namedQueries;
    QVariantMap componentSchemas;
    // True once the property's binding in the project is no longer `binding` (a reload while the
    // editor is up): an OK that edited nothing then leaves the newer one. Unset: never.
    std::function<bool()> changedElsewhere;
};

// The binding manager's side of the inspector: its binding editor and the tag
// drop targets of the rows.
class IPropertyBindings
{
public:
    virtual ~IPropertyBindings() = default;
    // Opens the editor over `parent` without waiting. Once it closes, `answered` gets the new
    // binding, an empty map when the user removed it, nothing when cancelled; never once
    // `parent` has gone.
    virtual void editBinding(const PropertyBindingRequest &request, QWidget *parent,
                             std::function<void(const std::optional<QVariantMap> &binding)> answered) = 0;
    // Makes the widget accept tags dragged from the tag browser; the handler gets the tag path.
    virtual void installTagDropTarget(QWidget *widget, std::function<void(const QString &tagPath)> onDrop) = 0;
};

} // namespace ostrel::tessan
