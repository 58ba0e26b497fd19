/*
 * Keeps the table of action types and derives from it what an editor needs: the keys and labels of
 * a type selector, the starting members of a new action and the note of a host action. From the
 * project's screens and pages it gathers the names a view or dock field can offer, reporting or
 * keeping a stored name the project lacks. Actions travel as QVariantMap values whose "type"
 * member holds a key, and setSaveFileField() returns a changed copy, so storing it is left to the
 * caller. The key list and the notes are built on first use and then just read.
 */
#include "inspector/ActionCatalogue.h"

#include <QHash>

namespace ostrel::tessan::inspector {

namespace {

struct ActionType {
    const char *key;
    const char *label;
};

// The first entry matters beyond its place in the selector: the list editor shows it for an action
// of unknown type and writes it when the user picks it there. The keys are what stored actions
// hold, the labels are just shown.
constexpr ActionType kActionTypes[] = {
    {"navigate", "Navigate"},
    {"openPopup", "Open popup"},
    {"closePopup", "Close popup"},
    {"openDock", "Open dock"},
    {"closeDock", "Close dock"},
    {"toggleDock", "Toggle dock"},
    {"printScreen", "Print screen"},
    {"printToPdf", "Save screen as PDF"},
    {"toggleFullScreen", "Switch full screen"},
    {"exitOculan", "Exit Oculan"},
    {"openExternalUrl", "Open web link"},
    {"saveFile", "Save file"},
    {"writeTag", "Write tag"},
    {"runScript", "Run script (named)"},
    {"script", "Inline script (Python)"},
    {"sendMessage", "Send message"},
    {"ackAllAlarms", "Acknowledge all alarms"},
    {"signIn", "Sign in"},
    {"ondiraSummarizeScreen", "Summarize This Screen (Ondira)"},
    {"ondiraAskScreen", "Ask About This Screen (Ondira)"},
    {"signOut", "Sign out"},
    {"setSessionProperty", "Set session property"},
};

} // namespace

const QStringList &actionTypeKeys()
{
    static const QStringList keys = [] {
        QStringList out;
        for (const ActionType &type : kActionTypes)
            out << QString::fromLatin1(type.key);
        return out;
    }();
    return keys;
}

QString actionTypeLabel(const QString &key)
{
    for (const ActionType &type : kActionTypes)
        if (key == QLatin1String(type.key))
            return QString::fromLatin1(type.label);
    return key;
}

QVariantMap defaultActionForType(const QString &key)
{
    QVariantMap action{{QStringLiteral("type"), key}};
    // Text members start as empty strings rather than being absent; a type no branch names holds
    // just its key, so signOut gives {type: signOut}.
    const auto empty = [&action](std::initializer_list<const char *> members) {
        for (const char *member : members)
            action.insert(QString::fromLatin1(member), QString());
    };
    if (key == QLatin1String("navigate"))
        empty({"route"});
    else if (key == QLatin1String("openPopup"))
        empty({"viewName"});
    else if (key == QLatin1String("openDock") || key == QLatin1String("closeDock") || key == QLatin1String("toggleDock"))
        empty({"dockId"});
    else if (key == QLatin1String("openExternalUrl"))
        empty({"url"});
    else if (key == QLatin1String("saveFile"))
        empty({"fileName", "content"});
    else if (key == QLatin1String("writeTag"))
        empty({"tagPath", "writeValue", "releaseValue"});
    else if (key == QLatin1String("runScript"))
        empty({"scriptName"});
    else if (key == QLatin1String("script"))
        empty({"source"});
    else if (key == QLatin1String("sendMessage")) {
        empty({"messageType"});
        // Scope starts with a value, the same one the editor's combo shows when nothing else is
        // stored.
        action.insert(QStringLiteral("scope"), QStringLiteral("page"));
    } else if (key == QLatin1String("setSessionProperty"))
        empty({"propPath", "value"});
    return action;
}

QString hostActionNote(const QString &key)
{
    static const QHash<QString, QString> sentences{
        {QStringLiteral("printScreen"), QStringLiteral("Oculan opens the system print dialog. A browser opens its own print dialog.")},
        {QStringLiteral("printToPdf"),
         QStringLiteral("Oculan asks the operator where to save the PDF. A browser opens its print dialog, where Save as PDF "
                        "is a destination.")},
        {QStringLiteral("toggleFullScreen"),
         QStringLiteral("Switches Oculan between full screen and a window. A browser uses its own full screen mode.")},
        {QStringLiteral("exitOculan"),
         QStringLiteral("Closes Oculan. In a browser the operator is told it only works in Oculan. A component that is "
                        "read-only for the user cannot exit.")},
        {QStringLiteral("openExternalUrl"),
         QStringLiteral("Opens an http or https link in the system browser (a new tab in a browser). Any other kind of link "
                        "is refused.")},
        {QStringLiteral("saveFile"),
         QStringLiteral("Oculan asks the operator where to save the file; the name is only a suggestion. A browser downloads "
                        "it. Up to 10 MB.")},
    };
    const auto it = sentences.constFind(key);
    // The closing sentence goes on a found note alone, so an empty result still tells the caller
    // to show no note.
    return it == sentences.constEnd() ? QString() : it.value() + QStringLiteral(" Each Oculan view can turn this action off.");
}

ViewChoices popupViewChoices(const QVariantList &projectScreens, const QString &viewName)
{
    ViewChoices choices;
    bool found = false;
    for (const QVariant &entry : projectScreens) {
        const QVariantMap screen = entry.toMap();
        const QString name = screen.value(QStringLiteral("name")).toString();
        if (name.isEmpty())
            continue;
        // Noted before the split by kind, so a stored view counts as present in either group.
        found = found || name == viewName;
        if (screen.value(QStringLiteral("kind")).toString() == QLatin1String("popup"))
            choices.popupViews << name;
        else
            choices.otherViews << name;
    }
    // An empty name is a view not chosen yet, not a missing one; a stored Pump with just Main in
    // the project sets the flag.
    choices.missing = !viewName.isEmpty() && !found;
    return choices;
}

QStringList dockIdChoices(const QVariantList &projectPages, const QString &dockId)
{
    static const std::pair<const char *, const char *> dockSlots[] = {
        {"dockTop", "top"}, {"dockBottom", "bottom"}, {"dockLeft", "left"}, {"dockRight", "right"}};
    QStringList ids;
    for (const QVariant &entry : projectPages) {
        const QVariantMap page = entry.toMap();
        for (const auto &[slotKey, fallback] : dockSlots) {
            const QVariant slot = page.value(QString::fromLatin1(slotKey));
            // A side without a dock, or with something other than a map stored there, offers
            // nothing.
            if (slot.typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap dock = slot.toMap();
            if (dock.value(QStringLiteral("view")).toString().isEmpty())
                continue;
            // A dock without an id of its own goes by its side: a view in dockLeft with an empty
            // dockId is offered as left.
            QString id = dock.value(QStringLiteral("dockId")).toString();
            if (id.isEmpty())
                id = QString::fromLatin1(fallback);
            if (!ids.contains(id))
                ids << id;
        }
    }
    if (!dockId.isEmpty() && !ids.contains(dockId))
        ids << dockId;
    return ids;
}

QVariantMap setSaveFileField(const QVariantMap &action, const QString &key, const QVariant &value)
{
    QVariantMap out = action;
    if (key == QLatin1String("encoding")) {
        // Plain text is the default and is stored as no member, so anything but base64 clears an
        // earlier choice.
        if (value.toString() == QLatin1String("base64"))
            out.insert(key, QStringLiteral("base64"));
        else
            out.remove(key);
    } else if (key == QLatin1String("contentIsExpression")) {
        // The type is tested as well because toBool() also turns the text "true" into true; such a
        // text removes the member here.
        if (value.typeId() == QMetaType::Bool && value.toBool())
            out.insert(key, true);
        else
            out.remove(key);
    } else if (key == QLatin1String("mimeType")) {
        // Surrounding blanks are cut before the test, so a field of spaces removes the member.
        const QString text = value.toString().trimmed();
        if (text.isEmpty())
            out.remove(key);
        else
            out.insert(key, text);
    } else {
        out.insert(key, value);
    }
    return out;
}

} // namespace ostrel::tessan::inspector
