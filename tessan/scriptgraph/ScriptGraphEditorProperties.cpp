// The property column of the node-graph editor: the selected node's settings, each
// keystroke one undo step that merges with the next ones in the same field.
#include "scriptgraph/ScriptGraphEditorWidget.h"

#include "editor/CodeEditorPanel.h"
#include "model/ScriptGraph.h"
#include "scriptgraph/ScriptGraphItems.h"
#include "scriptgraph/ScriptGraphScene.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WheelGuard.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {

// Wraps long text so that a hint does not force the column wider.
QLabel *infoText(const QString &text, QWidget *page)
{
    auto *label = new QLabel(text, page);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color:%1;").arg(QLatin1String(ThemeColors::muted)));
    return label;
}

} // namespace

// Adds a labelled line edit for one property of m_selected, which must be set beforehand, as both
// the pin and the value are read from it. A value input driven by a wire gets a disabled
// placeholder and no textChanged connection, so the placeholder text cannot end up in the node's
// properties.
void ScriptGraphEditorWidget::addField(QWidget *page, QFormLayout *form, const QString &label, const QString &key,
                                       const QSet<QString> &wired)
{
    auto *edit = new QLineEdit(page);
    edit->setObjectName(QStringLiteral("scriptGraphProp_%1").arg(key));
    // Not every setting has an input pin. Only a pin that bears the key's own name counts, and it
    // must be a value input, since `wired` holds the target ports of all links into the node,
    // whatever their kind.
    const ScriptGraphPin pin = m_selected->pin(key);
    if (pin.name == key && pin.isInput && pin.pinKind == ScriptGraphPinKind::Value && wired.contains(key)) {
        edit->setText(tr("(wired)"));
        edit->setReadOnly(true);
        edit->setEnabled(false);
        edit->setToolTip(tr("Driven by a connected node — disconnect the wire to type a value."));
    } else {
        // A setting is free text: cut at the field's default length, the next keystroke would
        // write the cut text back.
        ui::takeTextsWhole(edit);
        const QJsonValue value = m_selected->props().value(key);
        // Filled before the connection is made, so showing a value records no edit. A stored value
        // that is not a string shows as empty and stays in the node until something is typed.
        edit->setText(value.isString() ? value.toString() : QString());
        connect(edit, &QLineEdit::textChanged, this,
                [this, key](const QString &text) { setNodeProperty(key, QJsonValue(text)); });
    }
    form->addRow(label, edit);
}

// Replaces the whole page with one built for `node`, or with a hint when it is null. The node must
// already be m_selected, because addField and the change handlers work on that member and not on
// the argument.
void ScriptGraphEditorWidget::rebuildPropertyPanel(ScriptGraphNodeItem *node)
{
    if (m_page) {
        m_columnLayout->removeWidget(m_page);
        m_page->hide();
        // Unparenting takes the old page out of the column at once, so a search by object name
        // finds the new fields only. The deletion waits for the event loop, which lets a handler
        // still running on one of the old widgets finish.
        m_page->setParent(nullptr);
        m_page->deleteLater();
    }
    m_page = new QWidget(m_column);
    m_page->setObjectName(QStringLiteral("scriptGraphPropertyPage"));
    auto *layout = new QVBoxLayout(m_page);
    layout->setContentsMargins(0, 0, 0, 0);
    m_columnLayout->insertWidget(0, m_page);
    // Reset before the early return below, as the old label dies with the old page.
    m_issueLabel = nullptr;
    if (!node) {
        layout->addWidget(infoText(tr("Select a node to edit its properties."), m_page));
        return;
    }

    // A snapshot for building the page. Handlers that run later read the properties from the node
    // again, because each edit changes them.
    const ScriptGraphNode data = node->nodeData();
    auto *title = new QLabel(scriptGraphNodeTypeLabel(data.type), m_page);
    title->setObjectName(QStringLiteral("scriptGraphPropertyTitle"));
    QFont font = title->font();
    font.setWeight(QFont::Bold);
    title->setFont(font);
    layout->addWidget(title);
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    layout->addLayout(form);

    // The ports of this node that a link ends on, gathered once per build: a field shows its wired
    // state as of the last rebuild.
    QSet<QString> wired;
    for (const ScriptGraphLink &link : m_scene->graph().edges)
        if (link.toNode == data.id)
            wired.insert(link.toPort);

    const auto field = [&](const QString &label, const char *key) {
        addField(m_page, form, label, QString::fromLatin1(key), wired);
    };
    switch (data.type) {
    case scriptnode::Start: layout->addWidget(infoText(tr("Graph entry point."), m_page)); break;
    case scriptnode::End: layout->addWidget(infoText(tr("Terminates this path."), m_page)); break;
    case scriptnode::ReadTag:
        field(tr("Tag path"), "path");
        field(tr("Variable"), "variable");
        break;
    case scriptnode::WriteTag:
        field(tr("Tag path"), "path");
        field(tr("Value (expr)"), "value");
        break;
    case scriptnode::SetVariable:
        field(tr("Variable"), "variable");
        field(tr("Expression"), "expression");
        break;
    case scriptnode::If: field(tr("Condition"), "condition"); break;
    case scriptnode::Log: {
        auto *level = new QComboBox(m_page);
        level->setObjectName(QStringLiteral("scriptGraphProp_level"));
        level->addItems({QStringLiteral("info"), QStringLiteral("warning"), QStringLiteral("error")});
        const QJsonValue stored = data.props.value(QStringLiteral("level"));
        // Matched without regard to case: a stored "ERROR" picks index 2, while "debug" or a value
        // that is not a string falls back to index 0, "info".
        const QString wanted = stored.isString() ? stored.toString() : QStringLiteral("info");
        int current = 0;
        for (int i = 0; i < level->count(); ++i)
            if (level->itemText(i).compare(wanted, Qt::CaseInsensitive) == 0) {
                current = i;
                break;
            }
        // Chosen before the connection, so the node keeps its stored spelling until the user picks
        // another level.
        level->setCurrentIndex(current);
        ui::wheelOnlyWithFocus(level);
        connect(level, &QComboBox::currentTextChanged, this,
                [this](const QString &text) { setNodeProperty(QStringLiteral("level"), QJsonValue(text)); });
        form->addRow(tr("Level"), level);
        field(tr("Message"), "message");
        break;
    }
    case scriptnode::Delay: field(tr("Seconds"), "seconds"); break;
    case scriptnode::CallScript:
        field(tr("Script"), "script");
        field(tr("Function"), "function");
        field(tr("Args"), "args");
        break;
    case scriptnode::Script: {
        auto *code = new QPlainTextEdit(m_page);
        code->setObjectName(QStringLiteral("scriptGraphProp_code"));
        const QJsonValue stored = data.props.value(QStringLiteral("code"));
        code->setPlainText(stored.isString() ? stored.toString() : QString());
        code->setMinimumHeight(140);
        // The highlighter's passes tell of a change too: code that reads as the node holds it (its
        // line ends aside) is no edit, or showing code with Windows line ends would rewrite it.
        // A pass may still come once the field's page is on its way out, another node selected: it is
        // no edit of that one.
        connect(code, &QPlainTextEdit::textChanged, this, [this, code, page = m_page] {
            // `page` is the page this field was built on and m_page the one shown now; they differ
            // once the column was rebuilt.
            if (page != m_page)
                return;
            const QString text = ui::wholePlainText(code);
            const QJsonValue held = m_selected ? m_selected->props().value(QStringLiteral("code")) : QJsonValue();
            // Code held as "a\r\nb" reads as "a\nb" in the field. The two count as equal, so the
            // node keeps its line ends until the text itself changes.
            if (held.isString() && ui::plainTextAsHeld(held.toString()) == text)
                return;
            setNodeProperty(QStringLiteral("code"), QJsonValue(text));
        });
        layout->addWidget(editor::wrapCodeEditor(code, editor::CodeLanguage::Python, tr("Python"), m_page));
        // The page goes with the next selection: what the external editor saves later still
        // reaches the node it was opened on. A page on its way out shows no node.
        editor::setCodeFieldOwner(code, {[this, page = m_page, id = data.id] {
                                             // The key is the document id, a null character and
                                             // the node id, which takeCodeFromOutside takes apart
                                             // again. The node id is captured by value, so a later
                                             // selection does not redirect the save.
                                             return page == m_page ? m_documentId + QChar(0) + id : QString();
                                         },
                                         [this](const QString &openedFor, const QString &text) {
                                             takeCodeFromOutside(openedFor, text);
                                         },
                                         this});
        break;
    }
    case scriptnode::Return: field(tr("Value (expr)"), "value"); break;
    case 11:
        layout->addWidget(infoText(tr("Emits the binding's incoming value. Wire its output into a node."), m_page));
        break;
    case 12: field(tr("Value"), "value"); break;
    case scriptnode::TagValue: field(tr("Tag path"), "path"); break;
    case 14:
        field(tr("Min"), "min");
        field(tr("Max"), "max");
        break;
    case scriptnode::Variable: field(tr("Name"), "name"); break;
    default:
        // Types without a case of their own have no setting to edit here, so they get a hint
        // instead of fields.
        layout->addWidget(infoText(tr("Wire inputs on the left; the result flows from the output."), m_page));
        break;
    }

    auto *issues = new QLabel(m_page);
    issues->setObjectName(QStringLiteral("scriptGraphIssues"));
    // Findings quote what was typed (a variable name, a tag path): text, never markup.
    issues->setTextFormat(Qt::PlainText);
    issues->setWordWrap(true);
    ui::setRole(issues, "hint");
    ui::setState(issues, "error");
    layout->addWidget(issues);
    // Set before the refresh, so that the findings have the new page's label to go to.
    m_issueLabel = issues;
    refreshSelectedIssues();
    // Takes up the spare height, which keeps the fields together at the top.
    layout->addStretch(1);
}

// Applies a save from the external editor to the node it was opened on, selected or not. Document,
// node and node type are checked against what is shown now, and a mismatch leaves the graph
// untouched and says so in the status.
void ScriptGraphEditorWidget::takeCodeFromOutside(const QString &openedFor, const QString &text)
{
    // Splits at the first null character. A key without one, such as the empty key of an outdated
    // page, gives -1 and is turned down.
    const qsizetype cut = openedFor.indexOf(QChar(0));
    if (cut < 0 || openedFor.left(cut) != m_documentId) {
        setStatus(tr("The Script node the external editor was opened on belongs to a script no longer shown — the "
                     "external save was not applied."));
        return;
    }
    const QString nodeId = openedFor.mid(cut + 1);
    ScriptGraphNodeItem *node = m_scene->nodeItem(nodeId);
    if (!node || node->nodeData().type != scriptnode::Script) {
        setStatus(tr("The Script node the external editor was opened on is no longer in the graph shown — the "
                     "external save was not applied."));
        return;
    }
    const QJsonValue stored = node->props().value(QStringLiteral("code"));
    // Compared as the field would show them: other line ends alone are no edit.
    if (stored.isString() && ui::plainTextAsHeld(stored.toString()) == ui::plainTextAsHeld(text))
        return;
    QJsonObject props = node->props();
    props.insert(QStringLiteral("code"), text);
    node->setProps(props);
    // Without a merge key, this save stays an undo step of its own instead of joining the typing
    // before it. It has to be cleared before onGraphChanged reports the change.
    m_mergeKey.clear();
    m_touched.insert(nodeId);
    onGraphChanged();
    // Shown again since, its field takes the text too.
    if (node == m_selected)
        rebuildPropertyPanel(node);
    setStatus(tr("Script node saved from external editor."));
}

// Writes one property of the selected node and reports the change. Without a selection, or while
// m_applying is set, it does nothing, so field signals arriving then are not taken for edits.
void ScriptGraphEditorWidget::setNodeProperty(const QString &key, const QJsonValue &value)
{
    if (!m_selected || m_applying)
        return;
    QJsonObject props = m_selected->props();
    props.insert(key, value);
    m_selected->setProps(props);
    // Typing in the "path" field of node "n1" gives "prop:n1:path" each time, so the keystrokes
    // merge into one undo step; another field or node gives another key and starts a new step.
    m_mergeKey = QStringLiteral("prop:%1:%2").arg(m_selected->nodeId(), key);
    m_touched.insert(m_selected->nodeId());
    onGraphChanged();
}

} // namespace ostrel::tessan
