// The editor of one list of actions and the fields of each action type. Every
// write starts from the list as stored now: a field changes one member of its
// action, the list's own buttons add, remove or retype an action. Typed fields
// are written once the typing stops, not on every keystroke.
#include "editor/CodeEditorPanel.h"
#include "inspector/ActionCatalogue.h"
#include "inspector/EventEditing.h"
#include "inspector/InspectorStyle.h"
#include "inspector/InspectorValues.h"
#include "ondira/WrappedText.h"
#include "ostrel/widgets/WheelGuard.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/SpinEdits.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"
#include "ui/views/ParamEditorDialog.h"
#include "ui/views/TagPathTemplateEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace ostrel::tessan::inspector {

// Parented to the field, so it is deleted with it and flushPendingFieldEdits() finds it among a
// widget's descendants. touch() notes an edit and starts the wait; the timer, the loss of focus or
// an outside call ends it through flush(), which does the one write.
DeferredFieldCommit::DeferredFieldCommit(QWidget *field, int idleMs, std::function<void()> write)
    : QObject(field)
    , m_write(std::move(write))
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    // A negative idle time counts as 0, which writes as soon as control returns to the event loop.
    m_timer->setInterval(std::max(0, idleMs));
    connect(m_timer, &QTimer::timeout, this, &DeferredFieldCommit::flush);
    field->installEventFilter(this);
}

void DeferredFieldCommit::touch()
{
    m_pending = true;
    // Starting a running timer restarts it, so the wait counts from the last edit: with 400 ms,
    // edits at 0, 300 and 600 ms lead to one write at about 1000 ms.
    m_timer->start();
}

void DeferredFieldCommit::flush()
{
    m_timer->stop();
    if (!m_pending)
        return;
    // Cleared before the write, so a flush() reached from inside m_write() finds nothing waiting
    // and does not write twice.
    m_pending = false;
    m_write();
}

bool DeferredFieldCommit::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut)
        flush();
    return QObject::eventFilter(watched, event);
}

void flushPendingFieldEdits(QWidget *root)
{
    if (!root)
        return;
    // findChildren() searches the whole tree below the root, so a window, one list or a single
    // editor can be given. A commit with nothing waiting returns from flush() without writing.
    for (DeferredFieldCommit *commit : root->findChildren<DeferredFieldCommit *>())
        commit->flush();
}

namespace {

using Mutation = std::function<QVariantMap(QVariantMap)>;

// Adds a line that can be read but not picked, by taking the selectable and enabled flags from the
// entry just added. This relies on the combo's model being a QStandardItemModel, as QComboBox has
// by default; with another model the text stays an ordinary entry.
void addComboHeading(QComboBox *combo, const QString &text)
{
    combo->addItem(text);
    if (auto *model = qobject_cast<QStandardItemModel *>(combo->model()))
        if (QStandardItem *item = model->item(combo->count() - 1))
            item->setFlags(item->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
}

// Data not among the entries shows the first one, which the callers use for their default. They
// call it before connecting the combo's signal, so showing a stored value writes nothing.
void presetByData(QComboBox *combo, const QVariant &data)
{
    const int index = combo->findData(data);
    combo->setCurrentIndex(index < 0 ? 0 : index);
}

QString indentedObject(const QVariant &value)
{
    // A missing value comes out as an empty map and so as empty text, which lets the field's
    // placeholder show instead of a bare pair of braces. trimmed() below takes off the newline
    // that ends indented JSON.
    const QVariantMap map = value.toMap();
    if (map.isEmpty())
        return {};
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Indented)).trimmed();
}

// Where an inline script's external editor session knows its action by: component, list, place.
QString inlineScriptRecord(const QString &componentId, const ActionListHooks &hooks, int index)
{
    // The zero characters keep the parts apart: handler 1 with action 12 and handler 11 with
    // action 2 would otherwise both end in 112. A handler below 0 marks an event's own list.
    return componentId + QChar(0) + hooks.event + QChar(0) + QString::number(hooks.handler) + QChar(0)
           + QString::number(index);
}

// A save of the external editor for an inline script whose field is gone (the page made anew, the
// dialog closed): it goes into the action it was opened on while that still holds the script the
// session knew, as one step; else nothing changes and the status line says so.
void takeInlineScriptFromOutside(const EventEditingContext &context, const QString &componentId, const QString &event,
                                 int handlerIndex, int index, QString &known, const QString &text)
{
    const QString source = QStringLiteral("source");
    const QVariantMap component = context.component ? context.component() : QVariantMap();
    QVariantMap events = component.value(QStringLiteral("events")).toMap();
    QVariantList handlers = listMember(component, QStringLiteral("messageHandlers"));
    QVariantMap handler = handlers.value(handlerIndex).toMap();
    // A negative handler index picks the list of the named event, otherwise the list inside that
    // message handler. value() gives an empty result for a place that no longer exists, so a
    // removed handler or action ends up in the refusal below rather than reading past a list.
    QVariantList actions = handlerIndex < 0 ? listMember(events, event) : listMember(handler, QStringLiteral("actions"));
    QVariantMap action = actions.value(index).toMap();
    // All four must hold, since a place alone does not prove it is the same script. If the session
    // knew x = 1 and the action now holds x = 2, the save is refused and the newer text stays.
    const bool same = component.value(QStringLiteral("id")).toString() == componentId && index < actions.size()
                      && action.value(QStringLiteral("type")).toString() == QLatin1String("script")
                      && action.value(source).toString() == known;
    const auto say = [&context](const QString &message) {
        if (context.status)
            context.status(message);
    };
    if (!same) {
        say(QObject::tr("The inline script the external editor was opened on is no longer there or was changed "
                        "since — the external save was not applied."));
        return;
    }
    // Saving the text already stored adds no undo step.
    if (known == text)
        return;
    // The maps and lists are copies, so the changed action has to be put back level by level: into
    // its list, the list into the event or handler, and the handler into its list. The events and
    // the handlers are then committed together, though just one of them changed.
    action.insert(source, text);
    actions[index] = action;
    QString undoText;
    if (handlerIndex < 0) {
        events.insert(event, actions);
        undoText = QObject::tr("Edit %1 actions").arg(event);
    } else {
        handler.insert(QStringLiteral("actions"), actions);
        handlers[handlerIndex] = handler;
        undoText = QObject::tr("Edit message handler actions");
    }
    context.commit(events, handlers, undoText);
    // A component no longer shown takes nothing, and the commit said so.
    const QVariantMap stored = context.component();
    const QVariantList now
        = handlerIndex < 0 ? listMember(stored.value(QStringLiteral("events")).toMap(), event)
                           : listMember(listMember(stored, QStringLiteral("messageHandlers")).value(handlerIndex).toMap(),
                                        QStringLiteral("actions"));
    // Success is judged by the text now found at the same place, not by the commit itself.
    if (now.value(index).toMap().value(source).toString() != text)
        return;
    // Moves on with the stored text, so a second save from the same session matches it again; left
    // behind after a save that was not stored, it can still match what the action holds.
    known = text;
    say(QObject::tr("Inline script saved from external editor."));
}

// Builds the field rows of one action into its area; lives as long as the area, which its handlers use.
class ActionFieldBuilder : public QObject
{
public:
    // The fields are filled from m_action, a copy as of the build that later writes do not update.
    // Writes go through the given function, which is handed a mutation and applies it to the
    // stored action, so a field must not rebuild the action from m_action.
    ActionFieldBuilder(QWidget *area, QVBoxLayout *layout, QVariantMap action, std::function<void(const Mutation &)> write,
                       EventEditingContext context)
        : QObject(area), m_area(area), m_layout(layout), m_action(std::move(action)), m_write(std::move(write)),
          m_context(std::move(context))
    {
    }

    void build();
    // The list and place of the action, for what its inline script's external editor saves later.
    void setPlace(const ActionListHooks &hooks, int index)
    {
        // Has to be called before build(): sourceField() copies the hooks and the index into the
        // external editor's callbacks while the rows are made, and a later call would not reach
        // those copies.
        m_hooks = hooks;
        m_index = index;
    }

private:
    QString text(const char *key) const { return m_action.value(QLatin1String(key)).toString(); }
    void setMember(const QString &key, const QVariant &value)
    {
        // The mutation holds its own key and value, and an empty value is stored as such. Where
        // absence means a default, the forms call removeMember() instead.
        m_write([key, value](QVariantMap a) {
            a.insert(key, value);
            return a;
        });
    }
    void removeMember(const QString &key)
    {
        m_write([key](QVariantMap a) {
            a.remove(key);
            return a;
        });
    }

    // Returns the row's layout for the caller to put its control in; adding a control there makes
    // the row its parent, though it was created on m_area. rowOut is for the forms that hide a
    // whole row, label included, such as X / Y and Panel side.
    QHBoxLayout *addRow(const QString &label, QWidget **rowOut = nullptr)
    {
        auto *row = new QWidget(m_area);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(36, 2, 6, 2);
        layout->setSpacing(6);
        auto *text = new QLabel(label, row);
        text->setFixedWidth(90);
        text->setStyleSheet(QStringLiteral("color: %1;").arg(tokenHex(ColorToken::muted)));
        layout->addWidget(text);
        applyInspectorRowStyle(row);
        m_layout->addWidget(row);
        if (rowOut)
            *rowOut = row;
        return layout;
    }
    QString fieldName(const QString &key) const { return QStringLiteral("actionField_") + key; }

    void note(const QString &text)
    {
        auto *row = new QWidget(m_area);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(36, 2, 6, 2);
        auto *label = new QLabel(text, row);
        label->setObjectName(QStringLiteral("actionNote"));
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("color: %1; font-style: italic; %2").arg(tokenHex(ColorToken::muted), fontSizeStyle(0)));
        layout->addWidget(label, 1);
        applyInspectorRowStyle(row);
        m_layout->addWidget(row);
    }

    QLineEdit *lineField(const QString &label, const QString &key, const QString &placeholder, bool optional)
    {
        QHBoxLayout *row = addRow(label);
        auto *edit = new QLineEdit(m_action.value(key).toString(), m_area);
        edit->setObjectName(fieldName(key));
        // A value of any length, typed or pasted, is written whole.
        ui::takeTextsWhole(edit);
        if (!placeholder.isEmpty())
            edit->setPlaceholderText(placeholder);
        row->addWidget(edit, 1);
        // editingFinished comes on Enter and on the loss of focus, whether or not the text was
        // changed. The modified flag tells typing from a mere visit, and clearing it before the
        // write keeps Enter followed by leaving the field from writing twice.
        QObject::connect(edit, &QLineEdit::editingFinished, edit, [this, edit, key, optional] {
            if (!edit->isModified())
                return;
            edit->setModified(false);
            const QString typed = edit->text();
            // A field that is not optional stores its text as typed, blanks and empty text
            // included. An optional one is trimmed, and two spaces in Popup ID remove popupId, so
            // its default applies again.
            if (!optional) {
                setMember(key, typed);
            } else if (typed.trimmed().isEmpty()) {
                removeMember(key);
            } else {
                setMember(key, typed.trimmed());
            }
        });
        return edit;
    }

    // Makes the multi-line field shared by JSON objects, file content and scripts; the caller puts
    // it in a row. mutationOf turns the held text into the change to store, so the waiting and the
    // comparison with the last written text are the same for the three.
    QPlainTextEdit *codeEdit(const QString &key, const QString &shown, int height, const QString &placeholder,
                             std::function<Mutation(QString)> mutationOf)
    {
        auto *edit = new QPlainTextEdit(m_area);
        edit->setObjectName(fieldName(key));
        edit->setFixedHeight(height);
        ui::setRole(edit, "code");
        edit->setPlaceholderText(placeholder);
        // A long run with no place to break (Base64 content, a pasted blob) wraps anywhere: at word
        // boundaries its layout took time growing with its length squared, over a minute for 1 MB.
        // A line holding 65 536 blanks never finishes wrapping at all: a long blank run does not wrap.
        ondira::followLongRuns(edit);
        // Set before textChanged is connected below, so filling the field is not an edit.
        edit->setPlainText(shown);
        // The field's own write does not rebuild it, so "changed" is measured against the last text
        // written: typing back to the first text after a write must be written too.
        // Measured as the field holds it: a stored "\r\n" is no change of its own.
        auto written = std::make_shared<QString>(ui::plainTextAsHeld(shown));
        // The baseline is renewed before m_write(), so a textChanged raised by the write itself
        // compares equal and starts no new wait. Both handlers share it through the pointer, as it
        // has to outlive this call.
        auto *commit = new DeferredFieldCommit(edit, m_context.idleCommitMs, [this, edit, mutationOf, written] {
            *written = ui::wholePlainText(edit);
            m_write(mutationOf(*written));
        });
        // A highlighter's colouring says "changed" too: only a changed text waits to be written, else
        // a field shown a moment ago would write its old text over a change from elsewhere.
        QObject::connect(edit, &QPlainTextEdit::textChanged, commit, [edit, commit, written] {
            // While an edit is waiting, a further change restarts the wait even if it leads back
            // to the written text: from ab to abc and back, ab is written again after the pause.
            if (commit->pending() || ui::wholePlainText(edit) != *written)
                commit->touch();
        });
        return edit;
    }

    void jsonObjectField(const QString &label, const QString &key, bool withParamsEditor)
    {
        QHBoxLayout *row = addRow(label);
        QPlainTextEdit *edit = codeEdit(key, indentedObject(m_action.value(key)), 56, QStringLiteral("{ \"key\": \"value\" } (optional)"),
                                        [key](const QString &typed) -> Mutation {
                                            // Runs at write time on the stored action. Empty text
                                            // removes the member; text that does not parse, or
                                            // parses to something other than an object, leaves the
                                            // stored one as it was. A half-typed {"a": 1 therefore
                                            // keeps the last complete object, and so does [1].
                                            return [key, typed](QVariantMap a) {
                                                const QString trimmed = typed.trimmed();
                                                if (trimmed.isEmpty()) {
                                                    a.remove(key);
                                                    return a;
                                                }
                                                QJsonParseError error;
                                                const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
                                                if (error.error == QJsonParseError::NoError && doc.isObject())
                                                    a.insert(key, doc.object().toVariantMap());
                                                return a;
                                            };
                                        });
        row->addWidget(edit, 1);
        if (!withParamsEditor)
            return;
        auto *button = new QPushButton(QObject::tr("Edit…"), m_area);
        button->setObjectName(QStringLiteral("actionEditPopupParams"));
        button->setFixedWidth(56);
        row->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, edit, [this, edit] { editPopupParams(edit); });
    }

    void editPopupParams(QPlainTextEdit *edit)
    {
        // Read from the field rather than the stored action, so typing not yet written is
        // included. Text that is not a JSON object opens the dialog with no current params.
        const QJsonDocument doc = QJsonDocument::fromJson(edit->toPlainText().trimmed().toUtf8());
        const QVariantMap current = doc.isObject() ? doc.object().toVariantMap() : QVariantMap();
        // The view shown in the combo decides which declared params are offered; m_action still
        // holds the view from when the rows were built.
        const QString view = m_viewCombo ? m_viewCombo->currentData().toString() : text("viewName");
        const QVariantMap declared = m_context.paramDefaults ? m_context.paramDefaults(view) : QVariantMap();
        // Not waited for: the events dialog deleted meanwhile takes this one with it as its child;
        // the field rebuilt meanwhile (a reload) drops the answer with the old field.
        const QPointer<ActionFieldBuilder> self(this);
        auto *dialog = new ParamEditorDialog(current, declared, m_context.tagClient, edit->window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(QObject::tr("Popup params"));
        const QPointer<ParamEditorDialog> guard(dialog);
        QObject::connect(dialog, &QDialog::accepted, edit, [self, guard, edit] {
            if (!self || !guard)
                return;
            edit->setPlainText(indentedObject(guard->params()));
            // Setting the text has just marked the edit as waiting, and the flush writes it at
            // once instead of after the idle time. A text equal to the last one written marks
            // nothing new.
            flushPendingFieldEdits(edit);
        });
        dialog->open();
    }

    // Builds the row without choosing an entry for the stored value. The callers set the index
    // first and connect afterwards; the other way round, showing an action would already write to
    // it.
    QComboBox *choiceRow(const QString &label, std::initializer_list<std::pair<QString, QVariant>> items, const QString &name,
                         QWidget **rowOut = nullptr)
    {
        QHBoxLayout *row = addRow(label, rowOut);
        auto *combo = new QComboBox(m_area);
        combo->setObjectName(name);
        compactCombo(combo);
        for (const auto &[itemText, data] : items)
            combo->addItem(itemText, data);
        row->addWidget(combo, 1);
        return combo;
    }

    void viewCombo();
    void positionForm();
    void modalForm();
    void presentationForm();
    void dockIdForm();
    void fullScreenForm();
    void delayForm();
    void saveFileFields();
    void tagPathField();
    void sourceField();

    QWidget *m_area;
    QVBoxLayout *m_layout;
    QVariantMap m_action;
    ActionListHooks m_hooks;
    int m_index = -1;
    std::function<void(const Mutation &)> m_write;
    EventEditingContext m_context;
    // Set by viewCombo() for openPopup alone and null for other types, so editPopupParams() tests
    // it before use.
    QComboBox *m_viewCombo = nullptr;
};

void ActionFieldBuilder::build()
{
    // A type without a branch gets no field rows: signIn and an unknown type show nothing here,
    // printScreen and exitOculan just their note. The rows appear in the order of the calls.
    const QString type = text("type");
    const QString hostNote = hostActionNote(type);
    if (!hostNote.isEmpty())
        note(hostNote);
    if (type == QLatin1String("navigate")) {
        lineField(QObject::tr("Route"), QStringLiteral("route"), QStringLiteral("/screen-name"), false);
        jsonObjectField(QObject::tr("Params"), QStringLiteral("params"), false);
    } else if (type == QLatin1String("openPopup")) {
        viewCombo();
        jsonObjectField(QObject::tr("Params"), QStringLiteral("params"), true);
        lineField(QObject::tr("Popup ID"), QStringLiteral("popupId"), QObject::tr("(defaults to view name)"), true);
        lineField(QObject::tr("Title"), QStringLiteral("title"), QObject::tr("(defaults to screen's popup title, then view name)"), true);
        positionForm();
        modalForm();
        presentationForm();
    } else if (type == QLatin1String("closePopup")) {
        lineField(QObject::tr("Popup ID"), QStringLiteral("popupId"), QObject::tr("(top-most popup)"), true);
    } else if (type == QLatin1String("openDock") || type == QLatin1String("closeDock") || type == QLatin1String("toggleDock")) {
        dockIdForm();
    } else if (type == QLatin1String("printToPdf")) {
        lineField(QObject::tr("File name"), QStringLiteral("fileName"), QObject::tr("(optional; Screen.pdf)"), true);
    } else if (type == QLatin1String("toggleFullScreen")) {
        fullScreenForm();
    } else if (type == QLatin1String("openExternalUrl")) {
        lineField(QObject::tr("Web address"), QStringLiteral("url"), QObject::tr("https://… (may use {view.params.X})"), false);
    } else if (type == QLatin1String("saveFile")) {
        saveFileFields();
    } else if (type == QLatin1String("writeTag")) {
        tagPathField();
        lineField(QObject::tr("Write Value"), QStringLiteral("writeValue"), QString(), false);
        lineField(QObject::tr("Release Value"), QStringLiteral("releaseValue"), QString(), false);
    } else if (type == QLatin1String("runScript")) {
        lineField(QObject::tr("Script name"), QStringLiteral("scriptName"), QString(), false);
    } else if (type == QLatin1String("script")) {
        note(QObject::tr("Inline Python — saved to the project, executed server-side by Kestor (ADR-083)."));
        sourceField();
    } else if (type == QLatin1String("sendMessage")) {
        lineField(QObject::tr("Message type"), QStringLiteral("messageType"), QString(), false);
        QComboBox *scope = choiceRow(QObject::tr("Scope"), {{QObject::tr("Page"), QStringLiteral("page")},
                                                             {QObject::tr("Session"), QStringLiteral("session")}},
                                     fieldName(QStringLiteral("scope")));
        scope->setCurrentIndex(text("scope") == QLatin1String("session") ? 1 : 0);
        QObject::connect(scope, &QComboBox::currentIndexChanged, scope,
                         [this, scope] { setMember(QStringLiteral("scope"), scope->currentData().toString()); });
        jsonObjectField(QObject::tr("Payload"), QStringLiteral("payload"), false);
    } else if (type == QLatin1String("ackAllAlarms")) {
        lineField(QObject::tr("Source"), QStringLiteral("source"), QObject::tr("(optional folder; empty = every alarm)"), true);
        delayForm();
    } else if (type == QLatin1String("signOut")) {
        lineField(QObject::tr("Redirect to"), QStringLiteral("redirectTo"), QObject::tr("(optional route)"), false);
    } else if (type == QLatin1String("setSessionProperty")) {
        lineField(QObject::tr("Property"), QStringLiteral("propPath"), QObject::tr("session.custom.<this> — e.g. selectedLine"), false);
        lineField(QObject::tr("Value"), QStringLiteral("value"), QObject::tr("literal, or {view.params.X}"), false);
    }
}

void ActionFieldBuilder::viewCombo()
{
    QHBoxLayout *row = addRow(QObject::tr("View"));
    auto *combo = new QComboBox(m_area);
    combo->setObjectName(fieldName(QStringLiteral("viewName")));
    compactCombo(combo);
    const QString viewName = text("viewName");
    const ViewChoices choices = popupViewChoices(m_context.projectScreens, viewName);
    // Headings are added when both groups have entries; a single group is listed without one.
    const bool both = !choices.popupViews.isEmpty() && !choices.otherViews.isEmpty();
    if (!choices.popupViews.isEmpty()) {
        if (both)
            addComboHeading(combo, QObject::tr("Popup views"));
        for (const QString &name : choices.popupViews)
            combo->addItem(name, name);
    }
    if (!choices.otherViews.isEmpty()) {
        if (both)
            addComboHeading(combo, QObject::tr("Other views"));
        for (const QString &name : choices.otherViews)
            combo->addItem(name, name);
    }
    // A stored view the project lacks stays in the list with its own name as data, so Pump shows
    // as Pump (missing) and is kept until another view is picked.
    if (choices.missing)
        combo->addItem(viewName + QObject::tr(" (missing)"), viewName);
    // An action without a view yet finds no entry, and index -1 leaves the combo blank instead of
    // seeming to have chosen the first view.
    combo->setCurrentIndex(combo->findData(viewName));
    row->addWidget(combo, 1);
    m_viewCombo = combo;
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [this, combo](int index) {
        if (index >= 0)
            setMember(QStringLiteral("viewName"), combo->currentData().toString());
    });
}

void ActionFieldBuilder::positionForm()
{
    const QVariantMap position = m_action.value(QStringLiteral("position")).toMap();
    QComboBox *mode = choiceRow(QObject::tr("Position"),
                                {{QObject::tr("Center (default)"), QStringLiteral("center")},
                                 {QObject::tr("At event"), QStringLiteral("at-event")},
                                 {QObject::tr("Absolute"), QStringLiteral("absolute")}},
                                fieldName(QStringLiteral("positionMode")));
    presetByData(mode, position.contains(QStringLiteral("mode")) ? position.value(QStringLiteral("mode")).toString()
                                                                  : QStringLiteral("center"));
    QWidget *xyRow = nullptr;
    QHBoxLayout *xy = addRow(QObject::tr("X / Y"), &xyRow);
    const auto spin = [this, xy](const char *key, const QVariantMap &stored) {
        auto *box = new QSpinBox(m_area);
        ui::wheelOnlyWithFocus(box);
        box->setObjectName(fieldName(QStringLiteral("position") + QString::fromLatin1(key).toUpper()));
        box->setRange(-100000, 100000);
        box->setValue(stored.value(QLatin1String(key)).toInt());
        xy->addWidget(box, 1);
        return box;
    };
    QSpinBox *x = spin("x", position);
    QSpinBox *y = spin("y", position);
    xyRow->setVisible(mode->currentData().toString() == QLatin1String("absolute"));
    // Reads the three controls together when it runs, since position is stored as one map. A
    // change of mode thus also takes in a number typed a moment before and still waiting.
    const auto write = [this, mode, x, y] {
        const QString chosen = mode->currentData().toString();
        const int xValue = x->value();
        const int yValue = y->value();
        m_write([chosen, xValue, yValue](QVariantMap a) {
            // Center with both numbers at 0 is the default and is stored as no position at all. x
            // and y go in for Absolute alone: 40 and 20 give {mode: absolute, x: 40, y: 20}, while
            // At event gives just its mode.
            if (chosen == QLatin1String("center") && xValue == 0 && yValue == 0) {
                a.remove(QStringLiteral("position"));
                return a;
            }
            QVariantMap stored{{QStringLiteral("mode"), chosen}};
            if (chosen == QLatin1String("absolute")) {
                stored.insert(QStringLiteral("x"), xValue);
                stored.insert(QStringLiteral("y"), yValue);
            }
            a.insert(QStringLiteral("position"), stored);
            return a;
        });
    };
    QObject::connect(mode, &QComboBox::currentIndexChanged, mode, [mode, xyRow, write] {
        xyRow->setVisible(mode->currentData().toString() == QLatin1String("absolute"));
        write();
    });
    for (QSpinBox *box : {x, y}) {
        // Each box has its own wait for typing and arrow clicks, ended early by Enter or by
        // leaving it. editingFinished without a change finds nothing pending and writes nothing.
        auto *commit = new DeferredFieldCommit(box, m_context.idleCommitMs, write);
        QObject::connect(box, &QSpinBox::valueChanged, commit, &DeferredFieldCommit::touch);
        QObject::connect(box, &QSpinBox::editingFinished, commit, &DeferredFieldCommit::flush);
    }
}

void ActionFieldBuilder::modalForm()
{
    QComboBox *modal = choiceRow(QObject::tr("Modal"),
                                 {{QObject::tr("Inherit (default)"), QVariant()},
                                  {QObject::tr("Modal"), true},
                                  {QObject::tr("Non-modal"), false}},
                                 fieldName(QStringLiteral("modal")));
    const QVariant stored = m_action.value(QStringLiteral("modal"));
    // The member has three states, true, false and absent, so its type is tested first: a missing
    // value would read as false and show Non-modal instead of Inherit.
    modal->setCurrentIndex(stored.typeId() != QMetaType::Bool ? 0 : (stored.toBool() ? 1 : 2));
    QObject::connect(modal, &QComboBox::currentIndexChanged, modal, [this](int index) {
        if (index <= 0)
            removeMember(QStringLiteral("modal"));
        else
            setMember(QStringLiteral("modal"), index == 1);
    });
}

void ActionFieldBuilder::presentationForm()
{
    QComboBox *presentation = choiceRow(QObject::tr("Presentation"),
                                        {{QObject::tr("Inherit (default)"), QString()},
                                         {QObject::tr("Dialog"), QStringLiteral("dialog")},
                                         {QObject::tr("Bottom sheet"), QStringLiteral("sheet")},
                                         {QObject::tr("Side panel"), QStringLiteral("panel")}},
                                        fieldName(QStringLiteral("presentation")));
    presetByData(presentation, text("presentation"));
    QWidget *sideRow = nullptr;
    QComboBox *side = choiceRow(QObject::tr("Panel side"),
                                {{QObject::tr("Right (default)"), QString()}, {QObject::tr("Left"), QStringLiteral("left")}},
                                fieldName(QStringLiteral("side")), &sideRow);
    presetByData(side, text("side"));
    sideRow->setVisible(presentation->currentData().toString() == QLatin1String("panel"));
    const auto write = [this, presentation, side] {
        const QString shown = presentation->currentData().toString();
        const QString chosenSide = side->currentData().toString();
        m_write([shown, chosenSide](QVariantMap a) {
            if (shown.isEmpty())
                a.remove(QStringLiteral("presentation"));
            else
                a.insert(QStringLiteral("presentation"), shown);
            // A side is kept for a panel on the left alone and goes in the same write as the
            // presentation. Switching from a left panel to Dialog removes side, but the hidden
            // combo still shows Left, so switching back stores it again.
            if (shown == QLatin1String("panel") && !chosenSide.isEmpty())
                a.insert(QStringLiteral("side"), chosenSide);
            else
                a.remove(QStringLiteral("side"));
            return a;
        });
    };
    QObject::connect(presentation, &QComboBox::currentIndexChanged, presentation, [presentation, sideRow, write] {
        sideRow->setVisible(presentation->currentData().toString() == QLatin1String("panel"));
        write();
    });
    QObject::connect(side, &QComboBox::currentIndexChanged, side, write);
}

void ActionFieldBuilder::dockIdForm()
{
    QHBoxLayout *row = addRow(QObject::tr("Dock ID"));
    auto *combo = new QComboBox(m_area);
    combo->setObjectName(fieldName(QStringLiteral("dockId")));
    compactCombo(combo);
    combo->setEditable(true);
    const QString dockId = text("dockId");
    combo->addItems(dockIdChoices(m_context.projectPages, dockId));
    // Filling an empty combo makes its first entry current and shows it; this puts back the stored
    // id, or the empty text of an action without one.
    combo->setEditText(dockId);
    row->addWidget(combo, 1);
    QObject::connect(combo, &QComboBox::activated, combo, [this, combo] { setMember(QStringLiteral("dockId"), combo->currentText()); });
    // A pick from the list arrives through activated, typed text through here. Leaving the box
    // also ends the editing, so an unmodified text is not written.
    QObject::connect(combo->lineEdit(), &QLineEdit::editingFinished, combo, [this, combo] {
        if (!combo->lineEdit()->isModified())
            return;
        combo->lineEdit()->setModified(false);
        setMember(QStringLiteral("dockId"), combo->currentText());
    });
}

void ActionFieldBuilder::fullScreenForm()
{
    QComboBox *mode = choiceRow(QObject::tr("Mode"),
                                {{QObject::tr("Toggle (default)"), QString()},
                                 {QObject::tr("Full screen"), QStringLiteral("fullScreen")},
                                 {QObject::tr("Windowed"), QStringLiteral("windowed")}},
                                fieldName(QStringLiteral("mode")));
    presetByData(mode, text("mode"));
    QObject::connect(mode, &QComboBox::currentIndexChanged, mode, [this, mode] {
        const QString chosen = mode->currentData().toString();
        // Toggle carries empty data and is stored as no mode.
        if (chosen.isEmpty())
            removeMember(QStringLiteral("mode"));
        else
            setMember(QStringLiteral("mode"), chosen);
    });
}

void ActionFieldBuilder::delayForm()
{
    QHBoxLayout *row = addRow(QObject::tr("Delay (ms)"));
    auto *delay = new QSpinBox(m_area);
    ui::wheelOnlyWithFocus(delay);
    delay->setObjectName(fieldName(QStringLiteral("delayMs")));
    // A stored value outside the range is shown at its limit: 90000 appears as 60000, and the
    // action keeps 90000 until the user edits the box.
    delay->setRange(0, 60000);
    delay->setSingleStep(100);
    delay->setValue(m_action.value(QStringLiteral("delayMs")).toInt());
    row->addWidget(delay, 1);
    // Leaving the box unchanged writes nothing: a delay it cannot show would become the one it shows.
    followUserChanges(delay, delay, {}, [delay] { delay->setProperty("userEdited", true); });
    QObject::connect(delay, &QSpinBox::editingFinished, delay, [this, delay] {
        // The mark is taken back before the write, so a second editingFinished without a new edit
        // stores nothing.
        if (!delay->property("userEdited").toBool())
            return;
        delay->setProperty("userEdited", false);
        const int value = delay->value();
        if (value > 0)
            setMember(QStringLiteral("delayMs"), value);
        else
            removeMember(QStringLiteral("delayMs"));
    });
}

void ActionFieldBuilder::saveFileFields()
{
    lineField(QObject::tr("File name"), QStringLiteral("fileName"), QObject::tr("shift-report.csv (may use {view.params.X})"), false);
    QHBoxLayout *contentRow = addRow(QObject::tr("Content"));
    QPlainTextEdit *content = codeEdit(QStringLiteral("content"), text("content"), 72,
                                       QObject::tr("Text to save, {view.params.X} allowed; or an expression"),
                                       [](const QString &typed) -> Mutation {
                                           // The member rules of a save-file action live in
                                           // setSaveFileField(), which the checkbox and the
                                           // encoding below use too. Content is stored as typed,
                                           // empty text included.
                                           return [typed](const QVariantMap &a) {
                                               return setSaveFileField(a, QStringLiteral("content"), typed);
                                           };
                                       });
    contentRow->addWidget(content, 1);
    QHBoxLayout *checkRow = addRow(QString());
    auto *expression = new QCheckBox(QObject::tr("Content is an expression (a tag, concat(...))"), m_area);
    expression->setObjectName(fieldName(QStringLiteral("contentIsExpression")));
    expression->setChecked(m_action.value(QStringLiteral("contentIsExpression")).toBool());
    checkRow->addWidget(expression, 1);
    QObject::connect(expression, &QCheckBox::toggled, expression, [this](bool checked) {
        m_write([checked](const QVariantMap &a) { return setSaveFileField(a, QStringLiteral("contentIsExpression"), checked); });
    });
    QComboBox *encoding = choiceRow(QObject::tr("Encoding"),
                                    {{QObject::tr("Text, saved as UTF-8 (default)"), QString()},
                                     {QObject::tr("Base64 (binary content)"), QStringLiteral("base64")}},
                                    fieldName(QStringLiteral("encoding")));
    encoding->setCurrentIndex(text("encoding") == QLatin1String("base64") ? 1 : 0);
    QObject::connect(encoding, &QComboBox::currentIndexChanged, encoding, [this, encoding] {
        const QString chosen = encoding->currentData().toString();
        m_write([chosen](const QVariantMap &a) { return setSaveFileField(a, QStringLiteral("encoding"), chosen); });
    });
    // Goes through lineField(), whose optional form trims and removes a blank value just as
    // setSaveFileField() does for this member.
    lineField(QObject::tr("File type"), QStringLiteral("mimeType"), QObject::tr("(optional, for a browser; e.g. text/csv)"), true);
}

void ActionFieldBuilder::tagPathField()
{
    QHBoxLayout *row = addRow(QObject::tr("Tag Path"));
    auto *edit = new TagPathTemplateEdit(m_area);
    edit->setObjectName(fieldName(QStringLiteral("tagPath")));
    edit->setTagClient(m_context.tagClient);
    edit->setViewParams(m_context.viewParams);
    edit->setText(text("tagPath"));
    row->addWidget(edit, 1);
    // Connected after setText(), so filling the editor writes nothing.
    QObject::connect(edit, &TagPathTemplateEdit::edited, edit,
                     [this](const QString &typed) { setMember(QStringLiteral("tagPath"), typed); });
}

void ActionFieldBuilder::sourceField()
{
    QHBoxLayout *row = addRow(QObject::tr("Source"));
    // The script as stored, as far as this field knows: what its external editor's later saves
    // must still find there.
    auto known = std::make_shared<QString>(text("source"));
    QPlainTextEdit *source = codeEdit(QStringLiteral("source"), text("source"), 100,
                                      QObject::tr("# Python — self/event injected by Kestor at run time"),
                                      [known](const QString &typed) -> Mutation {
                                          // known moves on inside the mutation, so it changes when
                                          // the mutation is really applied to an action; if the
                                          // action's place is gone, the write returns before
                                          // running it and known stays with the last stored
                                          // script.
                                          return [typed, known](QVariantMap a) {
                                              a.insert(QStringLiteral("source"), typed);
                                              *known = typed;
                                              return a;
                                          };
                                      });
    // Tab has to reach the text, as Python code is indented with it, instead of moving the focus.
    source->setTabChangesFocus(false);
    // The panel takes the field as its child; the field keeps its own signals.
    QWidget *panel = editor::wrapCodeEditor(source, editor::CodeLanguage::Python, QObject::tr("Inline script"), m_area);
    row->addWidget(panel ? panel : source, 1);
    // Without a keeper or a way to read the component, no owner is registered: a later save could
    // not find its action.
    if (!m_context.keeper || !m_context.component)
        return;
    // The field goes with the page: what the external editor saves later reaches its action.
    const QString componentId = m_context.component().value(QStringLiteral("id")).toString();
    const QString record = inlineScriptRecord(componentId, m_hooks, m_index);
    // The record names the script while the field is visible; a hidden field gives an empty one.
    // The save callback holds copies of the context and the place and shares known, but neither
    // the field nor this builder, so it can still run after both are deleted.
    editor::setCodeFieldOwner(source, {[source, record] { return source->isVisible() ? record : QString(); },
                                       [context = m_context, componentId, event = m_hooks.event,
                                        handler = m_hooks.handler, index = m_index, known](const QString &, const QString &typed) {
                                           takeInlineScriptFromOutside(context, componentId, event, handler, index, *known, typed);
                                       },
                                       m_context.keeper});
}

} // namespace

// Builds one row and one field area for each shown action, then the add button. Handlers keep an
// action's index from the time of building and read the list anew through hooks.current(), so they
// check that index before using it. hooks.changed() gets true when an action was added, removed or
// retyped and false when a field wrote inside one.
QWidget *buildActionsListEditor(const QVariantList &actions, const ActionListHooks &hooks, const EventEditingContext &context,
                                QWidget *parent, int maxShown)
{
    auto *container = new QWidget(parent);
    container->setObjectName(QStringLiteral("actionsListEditor"));
    auto *layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Every structural edit first writes what is still being typed, so it starts from the whole truth.
    const auto structural = [container, hooks](const std::function<void(QVariantList &)> &change) {
        // The flush covers the whole window, so waiting edits of other lists are written too. It
        // has to come before hooks.current(): a list read earlier would lack the typed text, and
        // storing it would undo that write.
        flushPendingFieldEdits(container->window());
        QVariantList list = hooks.current();
        change(list);
        hooks.changed(list, true);
    };
    // Negative limits count as 0 and large ones as the length of the list. With 5 actions and a
    // limit of 3, rows 0 to 2 are made, then the summary and row 4; action 3 has no row but stays
    // in the list.
    const qsizetype shown = std::clamp<qsizetype>(maxShown, 0, actions.size());
    const auto addActionRow = [&](int i) {
        const QVariantMap action = actions.at(i).toMap();
        const QString type = action.value(QStringLiteral("type")).toString();
        auto *row = new QWidget(container);
        row->setObjectName(QStringLiteral("actionRow_%1").arg(i));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(18, 2, 6, 2);
        rowLayout->setSpacing(6);
        auto *types = new QComboBox(row);
        types->setObjectName(QStringLiteral("actionType_%1").arg(i));
        compactCombo(types);
        for (const QString &key : actionTypeKeys())
            types->addItem(actionTypeLabel(key), key);
        const int current = types->findData(type);
        // An unknown type shows the first entry, while the stored action keeps its type until the
        // user picks one; the signal is connected further down, so this call changes nothing.
        types->setCurrentIndex(current < 0 ? 0 : current);
        rowLayout->addWidget(types, 1);
        auto *remove = new QPushButton(row);
        remove->setObjectName(QStringLiteral("actionRemove_%1").arg(i));
        remove->setFixedSize(20, 20);
        remove->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none; %3 padding: 0; }"
                                             "QPushButton:hover { color: %2; }")
                                  .arg(tokenHex(ColorToken::border), tokenHex(ColorToken::error), fontSizeStyle(3)));
        // QIcon takes ownership of the engine.
        remove->setIcon(QIcon(new ThemedGlyphIconEngine(QStringLiteral("close"), 2)));
        remove->setIconSize(QSize(14, 14));
        remove->setToolTip(QObject::tr("Remove action"));
        remove->setAccessibleName(QObject::tr("Remove action"));
        rowLayout->addWidget(remove);
        applyInspectorRowStyle(row);
        layout->addWidget(row);

        auto *area = new QWidget(container);
        area->setObjectName(QStringLiteral("actionFields_%1").arg(i));
        auto *areaLayout = new QVBoxLayout(area);
        areaLayout->setContentsMargins(0, 0, 0, 0);
        areaLayout->setSpacing(0);
        // The path of a field's write: it fetches the stored list, changes the action at this
        // index and hands the list back. If the list has become too short for the index, the edit
        // is dropped and the mutation does not run.
        const auto write = [hooks, i](const Mutation &mutate) {
            QVariantList list = hooks.current();
            if (i >= list.size())
                return;
            list[i] = mutate(list.at(i).toMap());
            hooks.changed(list, false);
        };
        auto *builder = new ActionFieldBuilder(area, areaLayout, action, write, context);
        builder->setPlace(hooks, i);
        builder->build();
        // Last among the area's children, so it goes after the fields whose handlers use it.
        builder->setParent(nullptr);
        builder->setParent(area);
        layout->addWidget(area);

        QObject::connect(types, &QComboBox::currentIndexChanged, types, [types, structural, i] {
            const QString chosen = types->currentData().toString();
            structural([&](QVariantList &list) {
                // The new type's default replaces the whole action, so no other member of the old
                // type is left: an openPopup with a title turned into signOut holds its type
                // alone.
                if (i < list.size())
                    list[i] = defaultActionForType(chosen);
            });
        });
        if (current < 0) {
            // An unknown type shows the first one: choosing that one is a choice too, though the index stays.
            QObject::connect(types, &QComboBox::activated, types, [structural, i](int index) {
                // currentIndexChanged already handles a pick of another entry; this is for picking
                // the first one while it is already shown, when the index does not change.
                if (index != 0)
                    return;
                structural([&](QVariantList &list) {
                    if (i < list.size())
                        list[i] = defaultActionForType(actionTypeKeys().value(0));
                });
            });
        }
        QObject::connect(remove, &QPushButton::clicked, remove, [structural, i] {
            structural([i](QVariantList &list) {
                if (i < list.size())
                    list.removeAt(i);
            });
        });
    };
    for (int i = 0; i < shown; ++i)
        addActionRow(i);
    // shown is below the length here, so the last action cannot be among the rows already made.
    // With 4 actions and a limit of 3 the last row directly continues them.
    if (shown < actions.size()) {
        layout->addWidget(listSummaryLabel(QObject::tr("%1 actions, the first %2 and the last shown").arg(actions.size()).arg(shown),
                                           QStringLiteral("actionsSummary"), QMargins(18, 2, 6, 2), container));
        // "+ Add Action" appends: the action it adds gets a row.
        addActionRow(int(actions.size() - 1));
    }
    auto *addRow = new QWidget(container);
    auto *addLayout = new QHBoxLayout(addRow);
    addLayout->setContentsMargins(18, 2, 6, 2);
    QPushButton *add = makeLinkButton(QObject::tr("+ Add Action"), addRow);
    add->setObjectName(QStringLiteral("actionAdd"));
    // The new action is appended as {type: navigate, route: ""}; its type can then be changed in
    // its row.
    QObject::connect(add, &QPushButton::clicked, add,
                     [structural] { structural([](QVariantList &list) { list << defaultActionForType(QStringLiteral("navigate")); }); });
    addLayout->addWidget(add);
    addLayout->addStretch(1);
    applyInspectorRowStyle(addRow);
    layout->addWidget(addRow);
    return container;
}

} // namespace ostrel::tessan::inspector
