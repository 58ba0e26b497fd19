#include "scripting/ScriptEditorWidget.h"

#include "ondira/AssistController.h"

#include "bridge/TessanBridge.h"
#include "editor/CodeEditorPanel.h"
#include "model/ResourceExchange.h"
#include "ostrel/net/GatewayReplies.h"
#include "scriptgraph/NodeScriptPanel.h"
#include "scripting/CodeCompleter.h"
#include "scripting/PythonHighlighter.h"
#include "scripting/ScriptRecords.h"

#include "ostrel/icons/TessanIcons.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace ostrel::tessan {

namespace {

constexpr int kEmptyIconSize = 72;

QString capitalised(const QString &text)
{
    return text.isEmpty() ? text : text.left(1).toUpper() + text.mid(1);
}

// Raises the loading flag for a fill of the editor's own widgets and puts it back as it was.
class LoadingGuard
{
public:
    explicit LoadingGuard(bool &flag)
        : m_flag(flag)
        , m_before(flag)
    {
        m_flag = true;
    }
    ~LoadingGuard() { m_flag = m_before; }

private:
    bool &m_flag;
    bool m_before;
};

} // namespace

QString scriptKindLabel(ScriptEditorWidget::Kind kind)
{
    return kind == ScriptEditorWidget::Kind::ProjectScript ? QStringLiteral("project script") : QStringLiteral("script");
}

ScriptEditorWidget::ScriptEditorWidget(QWidget *parent)
    : QWidget(parent)
{
    qRegisterMetaType<ScriptEditorWidget::Kind>("ostrel::tessan::ScriptEditorWidget::Kind");
    setObjectName(QStringLiteral("scriptEditor"));
    buildUI();
}

ScriptEditorWidget::~ScriptEditorWidget() = default;

void ScriptEditorWidget::buildUI()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("scriptEditorHeader"));
    // Scoped to the bar itself: a bare rule would reach the button and drop the kit's button look.
    m_header->setStyleSheet(QStringLiteral("#scriptEditorHeader { background: transparent; }"));
    auto *headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    m_title = new QLabel(m_header);
    m_title->setObjectName(QStringLiteral("scriptEditorTitle"));
    // The script's name comes with the project: text, never markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(QStringLiteral("font-size: 8pt; color: %1; background: transparent;")
                               .arg(QLatin1String(ThemeColors::textSecondary)));
    headerRow->addWidget(m_title);
    headerRow->addStretch(1);
    m_external = ui::secondaryButton(tr("Open in External Editor"), m_header);
    m_external->setObjectName(QStringLiteral("scriptEditorOpenExternal"));
    m_external->setToolTip(tr("Opens this script in your own editor. Tessan saves your changes back whenever that editor "
                              "writes the file.\nThis does not change where scripts open by default — see Preferences ▸ "
                              "Script Editor."));
    m_external->setEnabled(false);
    headerRow->addWidget(m_external);
    connect(m_external, &QPushButton::clicked, this, &ScriptEditorWidget::openShownExternally);

    m_empty = new QWidget(this);
    m_empty->setObjectName(QStringLiteral("scriptEditorEmpty"));
    auto *emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->setSpacing(12);
    emptyLayout->setAlignment(Qt::AlignCenter);
    m_emptyIcon = new QLabel(m_empty);
    m_emptyIcon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(m_emptyIcon, 0, Qt::AlignCenter);
    auto *emptyTitle = new QLabel(tr("No script open"), m_empty);
    emptyTitle->setFont(uiFont(TextStyle::Xl));
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyTitle, 0, Qt::AlignCenter);
    QLabel *emptyHint = ui::hint(tr("Pick a script from the Scripts panel, or create one with New Script.\nScripts are "
                                    "authored here and run by the gateway."),
                                 m_empty);
    emptyHint->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyHint, 0, Qt::AlignCenter);
    drawEmptyIcon();
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this,
            &ScriptEditorWidget::drawEmptyIcon);

    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("scriptEditorText"));
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setTabChangesFocus(false);
    editor::applyCodeFont(m_text);
    m_text->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: none; selection-background-color: %3; }")
            .arg(QLatin1String(ThemeColors::inputBg), QLatin1String(ThemeColors::text), selectionBgColor().name()));
    m_highlighter = new PythonHighlighter(m_text->document());
    // A highlighter is its document's child; it outlives the documents it moves between.
    m_highlighter->setParent(this);
    m_blank = documentFor(Kind::Script, QString());
    showDocument(m_blank);
    ondira::AssistEditorInfo assist;
    assist.kind = ondira::AssistEditorKind::Script;
    assist.resource = [this] {
        return m_name.isEmpty() ? QString() : QStringLiteral("%1 \"%2\"").arg(scriptKindLabel(m_kind), m_name);
    };
    assist.project = [this] { return m_bridge ? m_bridge->activeProjectName() : QString(); };
    ondira::attachAssist(m_text, std::move(assist));

    m_trigger = new ScriptTriggerPanel(this);
    m_trigger->hide();
    connect(m_trigger, &ScriptTriggerPanel::edited, this, [this] {
        if (!m_loading)
            commitTrigger();
    });

    m_nodePanel = new NodeScriptPanel(this);
    m_nodePanel->hide();
    connect(m_nodePanel, &NodeScriptPanel::commitRequested, this, &ScriptEditorWidget::commitNodeGraph);
    connect(m_nodePanel, &NodeScriptPanel::statusRequested, this, &ScriptEditorWidget::statusRequested);

    root->addWidget(m_empty, 1);
    root->addWidget(m_trigger, 0);
    root->addWidget(m_text, 1);
    root->addWidget(m_nodePanel, 1);

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("scriptEditorCommitTimer"));
    m_timer->setSingleShot(true);
    m_timer->setInterval(kCommitDelayMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Another save on the gateway waits for the engineer's answer: asking at every pause in the
        // typing would put the question in the middle of it. The edit stays in the project; the next
        // save asks once.
        if (!writeText() || m_bridge->projectChangedOnGateway())
            return;
        saveAndSay(tr("Saved %1 \"%2\".").arg(scriptKindLabel(m_kind), kestornet::shownTypedValue(m_name)));
    });

    ui::endLinesWithReturn(m_text);
    m_completer = new CodeCompleter(m_text, this);
    connect(m_completer, &CodeCompleter::tagPathsRequested, this, &ScriptEditorWidget::tagPathsRequested);
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_loading && !m_name.isEmpty() && !m_node)
            m_timer->start();
    });
    updateChrome(false);
}

void ScriptEditorWidget::drawEmptyIcon()
{
    const qreal ratio = screen() ? screen()->devicePixelRatio() : qApp->devicePixelRatio();
    QPixmap pixmap = themedSvgIcon(QStringLiteral(":/icons/script-01-brackets.svg"))
                         .pixmap(QSize(kEmptyIconSize, kEmptyIconSize), ratio);
    m_emptyIcon->setPixmap(pixmap);
}

void ScriptEditorWidget::setBridge(TessanBridge *bridge)
{
    if (!m_bridge)
        m_bridge = bridge;
}

QVariantMap ScriptEditorWidget::findRecord(Kind kind, const QString &name) const
{
    return findScriptRecord(m_bridge->latestProjectScreens(), kind == Kind::ProjectScript, name);
}

void ScriptEditorWidget::updateChrome(bool hasScript)
{
    const bool text = hasScript && !m_node;
    m_empty->setVisible(!hasScript);
    m_text->setVisible(text);
    m_nodePanel->setVisible(hasScript && m_node);
    m_trigger->setVisible(hasScript && m_trigger->hasTrigger());
    m_external->setEnabled(text);
    emit externalEditingAvailable(text);
    if (!hasScript)
        m_title->clear();
    else if (m_node)
        m_title->setText(tr("Node script: %1").arg(kestornet::shownTypedValue(m_name)));
    else
        m_title->setText(tr("%1: %2").arg(capitalised(scriptKindLabel(m_kind)), kestornet::shownTypedValue(m_name)));
}

void ScriptEditorWidget::openShownExternally()
{
    if (m_name.isEmpty() || m_node)
        return;
    commitText();
    if (!m_name.isEmpty())
        emit openExternallyRequested(m_kind, m_name);
}

void ScriptEditorWidget::loadScript(Kind kind, const QString &name)
{
    showScript(kind, name, true);
}

void ScriptEditorWidget::showScript(Kind kind, const QString &name, bool takeFocus)
{
    if (!m_bridge || name.isEmpty())
        return;
    flushPendingCommit();
    const QVariantMap record = findRecord(kind, name);
    if (record.isEmpty()) {
        clearEditor();
        emit statusRequested(tr("Could not find %1 \"%2\".").arg(scriptKindLabel(kind), kestornet::shownTypedValue(name)));
        return;
    }
    m_kind = kind;
    m_name = name;
    m_node = kind == Kind::Script && isNodeScriptRecord(record);
    if (m_node) {
        {
            LoadingGuard guard(m_loading);
            m_trigger->load(record);
            m_nodePanel->loadScript(name, QJsonObject::fromVariantMap(record.value(QStringLiteral("graph")).toMap()));
        }
        updateChrome(true);
        emit statusRequested(tr("Editing node script \"%1\".").arg(kestornet::shownTypedValue(name)));
        return;
    }
    m_nodePanel->clear();
    {
        LoadingGuard guard(m_loading);
        const QString body = record.value(QStringLiteral("body")).toString();
        showDocument(documentFor(kind, name));
        // Its typing still undoes while it holds what the project holds; else it starts afresh.
        if (ui::wholePlainText(m_text) != ui::plainTextAsHeld(body))
            m_text->setPlainText(body);
        m_trigger->load(kind == Kind::Script ? record : QVariantMap());
    }
    updateChrome(true);
    if (takeFocus)
        m_text->setFocus(Qt::OtherFocusReason);
    emit statusRequested(tr("Editing %1 \"%2\".").arg(scriptKindLabel(kind), kestornet::shownTypedValue(name)));
}

void ScriptEditorWidget::commitText()
{
    if (!writeText())
        return;
    saveAndSay(tr("Saved %1 \"%2\".").arg(scriptKindLabel(m_kind), kestornet::shownTypedValue(m_name)));
}

void ScriptEditorWidget::saveAndSay(const QString &saved)
{
    // A save the bridge refuses on the spot says why first; "Saved" after it would say the opposite.
    if (m_bridge->saveProjectScreens())
        emit statusRequested(saved);
}

bool ScriptEditorWidget::writeText()
{
    m_timer->stop();
    if (!m_bridge || m_name.isEmpty() || m_node)
        return false;
    QVariantMap record = findRecord(m_kind, m_name);
    if (record.isEmpty()) {
        emit statusRequested(tr("%1 \"%2\" no longer exists — edits were not saved.")
                                 .arg(capitalised(scriptKindLabel(m_kind)), kestornet::shownTypedValue(m_name)));
        clearEditor();
        return false;
    }
    const QString text = ui::wholePlainText(m_text);
    // Line ends of another system read as plain ones in the editor: alone they are no edit.
    if (ui::plainTextAsHeld(record.value(QStringLiteral("body")).toString()) == text)
        return false;
    record.insert(QStringLiteral("body"), text);
    if (m_kind == Kind::ProjectScript)
        m_bridge->upsertProjectScript(record);
    else
        m_bridge->upsertScript(record);
    emit textWritten(m_kind, m_name);
    return true;
}

void ScriptEditorWidget::commitNodeGraph(const QString &name, const QJsonObject &graph)
{
    if (!m_bridge || name.isEmpty())
        return;
    QVariantMap record = findScriptRecord(m_bridge->latestProjectScreens(), false, name);
    if (record.isEmpty()) {
        emit statusRequested(tr("Script \"%1\" no longer exists - edits were not saved.")
                                 .arg(kestornet::shownTypedValue(name)));
        return;
    }
    record.insert(QStringLiteral("kind"), QStringLiteral("node"));
    record.insert(QStringLiteral("graph"), graph.toVariantMap());
    m_bridge->upsertScript(record);
    // As for typed text: while another save waits for the engineer's answer, the pause after an
    // edit leaves it in the project and the next save asks once.
    if (!m_saveCommits || (m_nodePanel->committingOnPause() && m_bridge->projectChangedOnGateway()))
        return;
    saveAndSay(tr("Saved node script \"%1\".").arg(kestornet::shownTypedValue(name)));
}

void ScriptEditorWidget::commitTrigger()
{
    if (!m_bridge || m_name.isEmpty() || m_kind == Kind::ProjectScript || !m_trigger->hasTrigger())
        return;
    const QString problem = m_trigger->validationError();
    if (!problem.isEmpty()) {
        emit statusRequested(tr("Script \"%1\": %2").arg(kestornet::shownTypedValue(m_name), problem));
        return;
    }
    if (m_triggerWriter) {
        if (m_triggerWriter(m_name, m_trigger->triggerTag().trimmed(), m_trigger->intervalSeconds()))
            sayTriggerOnceSaved(m_name);
        return;
    }
    const auto result = resourceportability::setScriptTriggerByName(
        m_bridge->listScripts(), m_name, m_trigger->triggerTag().trimmed(), m_trigger->intervalSeconds(),
        [this](const QVariantMap &record) { m_bridge->upsertScript(record); });
    if (result != resourceportability::TriggerUpdate::Changed || !m_saveCommits || m_bridge->projectChangedOnGateway())
        return;
    if (m_bridge->saveProjectScreens())
        sayTriggerOnceSaved(m_name);
}

void ScriptEditorWidget::sayTriggerOnceSaved(const QString &name)
{
    const QString shown = kestornet::shownTypedValue(name);
    const QString saved = tr("Saved script \"%1\" trigger.").arg(shown);
    // A save sent is not a save made: the gateway may refuse it or never answer. The first answer
    // that settles the save carrying this edit decides; one for a save sent before it does not.
    auto *watch = new QObject(this);
    auto settled = std::make_shared<bool>(false);
    const QString project = m_bridge->activeProjectName();
    const auto settle = [this, watch, settled, project](const QString &message) {
        if (std::exchange(*settled, true))
            return;
        watch->deleteLater();
        // Another project opened meanwhile: the answer is not about this script.
        if (!message.isEmpty() && m_bridge->activeProjectName() == project)
            emit statusRequested(message);
    };
    // The gateway's copy replaced the project meanwhile: a save still to go would carry that copy,
    // not this edit, so nothing is said.
    connect(m_bridge, &TessanBridge::projectScreensFetched, watch, [settle] { settle(QString()); });
    connect(m_bridge, &TessanBridge::projectScreensSaved, watch, [this, watch, settled, settle, saved] {
        // The bridge sends a save asked for meanwhile right after this answer; seen in flight then.
        // Nothing left unsaved means this answer's save held the edit, whatever follows it.
        QTimer::singleShot(0, watch, [this, settled, settle, saved] {
            if (!*settled && (!m_bridge->dirty() || (!m_bridge->saveInFlight() && !m_bridge->saveQueued())))
                settle(saved);
        });
    });
    connect(m_bridge, &TessanBridge::projectScreensSaveFailed, watch,
            [this, settle, shown](const QString &message, int status, const QString &code) {
                // As the window judges it: a save queued behind this failure carries the edit too and
                // decides, unless a change on the gateway is asked about first; one refused for the
                // sign-in goes again once it is renewed.
                if ((m_bridge->saveQueued() && code != QLatin1String("PROJECT_CHANGED")) || status == 401)
                    return;
                settle(tr("Trigger of script \"%1\" not saved: %2").arg(shown, message));
            });
}

void ScriptEditorWidget::flushPendingCommit()
{
    if (m_node) {
        m_nodePanel->commitPending();
        return;
    }
    if (m_timer->isActive())
        commitText();
}

void ScriptEditorWidget::holdPendingCommit()
{
    if (m_node) {
        // The panel commits through commitNodeGraph, which saves unless told not to.
        const QScopedValueRollback<bool> hold(m_saveCommits, false);
        m_nodePanel->commitPending();
        return;
    }
    if (m_timer->isActive())
        writeText();
}

void ScriptEditorWidget::holdTypedTrigger()
{
    const QScopedValueRollback<bool> hold(m_saveCommits, false);
    if (!m_name.isEmpty() && m_trigger->isVisible())
        m_trigger->commitTyped();
}

void ScriptEditorWidget::showEmpty()
{
    m_name.clear();
    m_node = false;
    m_nodePanel->clear();
    {
        LoadingGuard guard(m_loading);
        showDocument(m_blank);
        m_text->clear();
    }
    updateChrome(false);
}

namespace {

QString documentKey(ScriptEditorWidget::Kind kind, const QString &name)
{
    return (kind == ScriptEditorWidget::Kind::ProjectScript ? QStringLiteral("p:") : QStringLiteral("s:")) + name;
}

constexpr qsizetype kKeptDocuments = 16;

} // namespace

QTextDocument *ScriptEditorWidget::documentFor(Kind kind, const QString &name)
{
    const QString key = documentKey(kind, name);
    if (m_blank) {
        m_recentDocuments.removeOne(key);
        m_recentDocuments.append(key);
        if (QTextDocument *kept = m_documents.value(key))
            return kept;
    }
    // Owned here: the text editor deletes a document that is its own child when given another.
    auto *document = new QTextDocument(this);
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    document->setDefaultFont(m_text->document()->defaultFont());
    document->setDefaultTextOption(m_text->document()->defaultTextOption());
    if (!m_blank)
        return document;
    m_documents.insert(key, document);
    while (m_recentDocuments.size() > kKeptDocuments)
        dropDocument(m_recentDocuments.first().startsWith(QLatin1Char('p')) ? Kind::ProjectScript : Kind::Script,
                     m_recentDocuments.first().mid(2));
    return document;
}

void ScriptEditorWidget::showDocument(QTextDocument *document)
{
    if (m_text->document() == document)
        return;
    m_highlighter->setDocument(document);
    m_text->setDocument(document);
}

void ScriptEditorWidget::dropDocument(Kind kind, const QString &name)
{
    const QString key = documentKey(kind, name);
    m_recentDocuments.removeOne(key);
    QTextDocument *document = m_documents.take(key);
    if (!document)
        return;
    if (m_text->document() == document) {
        LoadingGuard guard(m_loading);
        showDocument(m_blank);
    }
    delete document;
}

void ScriptEditorWidget::dropDocuments()
{
    {
        LoadingGuard guard(m_loading);
        showDocument(m_blank);
    }
    qDeleteAll(m_documents);
    m_documents.clear();
    m_recentDocuments.clear();
}

void ScriptEditorWidget::forgetNodeScripts()
{
    m_nodePanel->forgetScripts();
}

void ScriptEditorWidget::clearEditor()
{
    flushPendingCommit();
    showEmpty();
    // The next project's scripts are others, whatever their names.
    dropDocuments();
}

void ScriptEditorWidget::closeIfShowing(Kind kind, const QString &name)
{
    // A script of that name made later is another one.
    if (kind == Kind::Script)
        m_nodePanel->forgetScript(name);
    if (m_name.isEmpty() || kind != m_kind || name != m_name) {
        dropDocument(kind, name);
        return;
    }
    m_timer->stop();
    showEmpty();
    dropDocument(kind, name);
}

void ScriptEditorWidget::renameIfShowing(Kind kind, const QString &oldName, const QString &newName)
{
    // Its document goes with it; one kept under the new name belonged to another script.
    if (oldName != newName) {
        dropDocument(kind, newName);
        if (kind == Kind::Script)
            m_nodePanel->renameScript(oldName, newName);
        if (QTextDocument *document = m_documents.take(documentKey(kind, oldName))) {
            m_documents.insert(documentKey(kind, newName), document);
            const qsizetype at = m_recentDocuments.indexOf(documentKey(kind, oldName));
            if (at >= 0)
                m_recentDocuments.replace(at, documentKey(kind, newName));
        }
    }
    if (m_name.isEmpty() || kind != m_kind || oldName != m_name)
        return;
    m_name = newName;
    if (m_node)
        m_nodePanel->setScriptName(newName);
    updateChrome(true);
}

void ScriptEditorWidget::reloadScript(Kind kind, const QString &name)
{
    if (m_name.isEmpty() || kind != m_kind || name != m_name || !m_bridge)
        return;
    const QVariantMap record = findRecord(kind, name);
    if (record.isEmpty())
        return;
    switch (showRecord(record)) {
    case Refresh::Shown:
        emit statusRequested(m_node ? tr("Script \"%1\" reloaded after an external change.")
                                          .arg(kestornet::shownTypedValue(name))
                                    : tr("%1 \"%2\" reloaded after an external save.")
                                          .arg(capitalised(scriptKindLabel(kind)), kestornet::shownTypedValue(name)));
        break;
    case Refresh::KeptTyping:
        emit statusRequested(tr("%1 \"%2\" was changed outside this editor while you typed. Your text is kept and "
                                "is written over that change at the pause.")
                                 .arg(capitalised(scriptKindLabel(kind)), kestornet::shownTypedValue(name)));
        break;
    case Refresh::Unchanged:
        break;
    }
}

ScriptEditorWidget::Refresh ScriptEditorWidget::showRecord(const QVariantMap &record)
{
    // Written the other way meanwhile (Python where a graph was, or a graph where Python was): shown
    // afresh in its new form, or the next edit would write the old form over it. An edit of the old
    // form still held stays, as for any other change.
    if (m_kind == Kind::Script && isNodeScriptRecord(record) != m_node) {
        if (m_node ? m_nodePanel->isDirty() : m_timer->isActive())
            return m_node ? Refresh::Unchanged : Refresh::KeptTyping;
        // The keys go where opening it would put them only when they were in the form now hidden;
        // typing elsewhere (the trigger, another page) must not land in the script.
        const QWidget *focus = QApplication::focusWidget();
        const QWidget *oldForm = m_node ? static_cast<QWidget *>(m_nodePanel) : m_text;
        const bool inOldForm = focus && (focus == oldForm || oldForm->isAncestorOf(focus));
        showScript(m_kind, m_name, inOldForm);
        return Refresh::Shown;
    }
    if (m_kind == Kind::Script) {
        {
            LoadingGuard guard(m_loading);
            m_trigger->load(record);
        }
        updateChrome(true);
    }
    if (m_node) {
        // A graph edit not yet committed stays; the panel commits it at its own pause.
        if (m_nodePanel->isDirty())
            return Refresh::Unchanged;
        const QJsonObject stored = QJsonObject::fromVariantMap(record.value(QStringLiteral("graph")).toMap());
        // The scene tidies what it loads (spreads stacked nodes, seeds a Start, drops broken links):
        // measured against that, an untouched record would read as changed on every reload.
        if (stored == m_nodePanel->storedGraph() || stored == m_nodePanel->graph())
            return Refresh::Unchanged;
        m_nodePanel->loadScript(m_name, stored);
        return Refresh::Shown;
    }
    const QString body = record.value(QStringLiteral("body")).toString();
    if (ui::plainTextAsHeld(body) == ui::wholePlainText(m_text))
        return Refresh::Unchanged;
    // Typing not yet written is the engineer's: never replaced unasked.
    if (m_timer->isActive())
        return Refresh::KeptTyping;
    const int scroll = m_text->verticalScrollBar()->value();
    {
        LoadingGuard guard(m_loading);
        m_text->setPlainText(body);
    }
    m_text->verticalScrollBar()->setValue(scroll);
    return Refresh::Shown;
}

void ScriptEditorWidget::followReload(ReloadCause cause)
{
    if (m_name.isEmpty() || !m_bridge)
        return;
    const QString name = m_name;
    const QString label = capitalised(m_node ? QStringLiteral("node script") : scriptKindLabel(m_kind));
    const bool held = m_node ? m_nodePanel->isDirty() : m_timer->isActive();
    const QVariantMap record = findRecord(m_kind, name);
    const bool gateway = cause == ReloadCause::Gateway;
    const QString replacement = cause == ReloadCause::Import     ? tr("the import")
                                : cause == ReloadCause::Undo     ? tr("the undo")
                                : cause == ReloadCause::Redo     ? tr("the redo")
                                                                 : tr("the recovery snapshot");
    if (record.isEmpty() && held) {
        // Nothing is left to write it into; it stays on the page for the engineer to take.
        m_timer->stop();
        emit statusRequested(gateway ? tr("%1 \"%2\" is no longer in the project reloaded from the gateway. What you "
                                          "typed is still shown but cannot be saved into it.")
                                           .arg(label, kestornet::shownTypedValue(name))
                                     : tr("%1 \"%2\" is no longer in the project after %3. What you typed is still "
                                          "shown but cannot be saved into it.")
                                           .arg(label, kestornet::shownTypedValue(name), replacement));
        return;
    }
    if (record.isEmpty()) {
        closeIfShowing(m_kind, name);
        emit statusRequested(gateway ? tr("%1 \"%2\" is no longer in the project reloaded from the gateway; it was "
                                          "closed.")
                                           .arg(label, kestornet::shownTypedValue(name))
                                     : tr("%1 \"%2\" is no longer in the project after %3; it was closed.")
                                           .arg(label, kestornet::shownTypedValue(name), replacement));
        return;
    }
    if (held) {
        // Typed while the new copy was on its way: kept in that copy, unsaved, so that a close
        // or a switch asks about it and nothing sends it over the other change unasked.
        const bool nowGraph = m_kind == Kind::Script && !m_node && isNodeScriptRecord(record);
        holdPendingCommit();
        showRecord(findRecord(m_kind, name));
        if (nowGraph) {
            // The graph is what is shown and run now; the text went into a body that only a script
            // written in Python again would use.
            emit statusRequested(gateway ? tr("Script \"%1\" was reloaded from the gateway as a node script while you "
                                              "typed. Your text is kept, not saved yet, in its Python body, which is "
                                              "no longer shown and which the gateway does not run.")
                                               .arg(kestornet::shownTypedValue(name))
                                         : tr("Script \"%1\" was replaced by %2 with a node script while you typed. "
                                              "Your text is kept, not saved yet, in its Python body, which is no "
                                              "longer shown and which the gateway does not run.")
                                               .arg(kestornet::shownTypedValue(name), replacement));
            return;
        }
        emit statusRequested(gateway ? tr("%1 \"%2\" was reloaded from the gateway while you typed. Your text is kept, "
                                          "not saved yet; saving writes it over the gateway's copy.")
                                           .arg(label, kestornet::shownTypedValue(name))
                                     : tr("%1 \"%2\" was replaced by %3 while you typed. Your text is kept, not saved "
                                          "yet; saving writes it over that copy.")
                                           .arg(label, kestornet::shownTypedValue(name), replacement));
        return;
    }
    if (showRecord(record) != Refresh::Shown)
        return;
    // Named as it is now shown: the copy may be written the other way.
    const QString shown = capitalised(m_node ? QStringLiteral("node script") : scriptKindLabel(m_kind));
    emit statusRequested(gateway ? tr("%1 \"%2\" reloaded from the gateway.").arg(shown, kestornet::shownTypedValue(name))
                                 : tr("%1 \"%2\" now shows what %3 put in place.")
                                       .arg(shown, kestornet::shownTypedValue(name), replacement));
}

QString ScriptEditorWidget::selectedText() const
{
    if (m_name.isEmpty() || m_node)
        return QString();
    return m_text->textCursor().selectedText().replace(QChar(0x2029), QLatin1Char('\n'));
}

void ScriptEditorWidget::setScriptingApi(const QList<completion::ApiEntry> &entries)
{
    m_completer->setApiEntries(entries);
    QSet<QString> names;
    for (const completion::ApiEntry &entry : entries)
        names.insert(entry.name);
    if (m_highlighter)
        m_highlighter->setKnownNames(names);
    completion::Sources::instance().setApiEntries(entries);
}

void ScriptEditorWidget::setProjectScriptNames(const QStringList &names)
{
    m_completer->setProjectScriptNames(names);
    completion::Sources::instance().setProjectScriptNames(names);
}

void ScriptEditorWidget::setTagPathCompletions(const QString &prefix, const QStringList &paths)
{
    m_completer->setTagPathCompletions(prefix, paths);
}

void ScriptEditorWidget::setTagPicker(TagPicker picker)
{
    if (m_trigger)
        m_trigger->setTagPicker(std::move(picker));
}

} // namespace ostrel::tessan
