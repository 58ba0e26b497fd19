/*
 * Puts a code field into a panel with buttons that edit its text in a full-size window or in an
 * external editor, and brings the result back. For an external edit the text goes into a private
 * file, and a watching session reads that file after a save. Both ways note at the start which
 * record the field shows, so that text coming back later reaches that record even if the field has
 * moved on. Without an owner set on the field there is no record, and the text goes straight into
 * the field. Sessions are QObject children of the field or of its owner's keeper, so their
 * lifetime, and that of the private file, follows that parent.
 */
#include "editor/CodeEditorPanel.h"
#include "ostrel/shell/KitSettings.h"

#include "ondira/AssistController.h"

#include "editor/ExternalEditor.h"
#include "editor/ExternalEditorSetupDialog.h"
#include "editor/ExternalFileReadBack.h"
#include "editor/PrivateEditFolder.h"
#include "scripting/CodeCompleter.h"
#include "scripting/CompletionSources.h"
#include "scripting/PythonHighlighter.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTextCursor>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <memory>
#include <utility>
#include <vector>

namespace ostrel::tessan::editor {

namespace {

const char *const kSessionName = "codeFieldExternalEdit";
// The owner object is found again by this name among the field's direct children, so setting and
// looking up must use the same text.
const char *const kOwnerName = "codeFieldOwner";

// What a field that shows one record after another says of the record shown.
class FieldOwner : public QObject
{
public:
    // Being a child of the field, the owner needs no other bookkeeping: it is deleted with the
    // field, and its callbacks with it.
    FieldOwner(CodeFieldOwner owner, QPlainTextEdit *field)
        : QObject(field)
        , owner(std::move(owner))
    {
        setObjectName(QLatin1String(kOwnerName));
    }
    CodeFieldOwner owner;
};

// Null for a null field and for one without an owner. The cast is dynamic_cast because FieldOwner
// has no Q_OBJECT macro, which qobject_cast would need.
const FieldOwner *fieldOwner(const QPlainTextEdit *field)
{
    return field ? dynamic_cast<const FieldOwner *>(
                       field->findChild<QObject *>(QLatin1String(kOwnerName), Qt::FindDirectChildrenOnly))
                 : nullptr;
}

// Empty when the field has no owner or the owner gives no `shown` callback, so callers take an
// empty name as "no particular record".
QString shownRecord(const QPlainTextEdit *field)
{
    const FieldOwner *owner = fieldOwner(field);
    return owner && owner->owner.shown ? owner->owner.shown() : QString();
}

// Into the field while it shows the record the text was taken from; else to that record.
void bringTextBack(QPlainTextEdit *field, const QString &openedFor, const QString &text)
{
    // For example, text opened for record "A" while the field now shows "B" goes to elsewhere("A",
    // text), and the field keeps B's text. The return below holds even without an `elsewhere`
    // callback: A's text must not land in B.
    if (const FieldOwner *owner = fieldOwner(field); owner && shownRecord(field) != openedFor) {
        if (owner->owner.elsewhere)
            owner->owner.elsewhere(openedFor, text);
        return;
    }
    // A save that only writes other line ends is the text the field shows already.
    if (ui::wholePlainText(field) != ui::plainTextAsHeld(text))
        replaceCodeText(field, text);
}

// Where a field's external editor sessions live: with the field, or with its owner's keeper.
QObject *sessionHolder(QPlainTextEdit *field)
{
    // A session has to be looked for under the same parent it was created with, so creating,
    // retiring and renaming sessions all go through here.
    const FieldOwner *owner = fieldOwner(field);
    return owner && owner->owner.keeper ? owner->owner.keeper : field;
}

// Declared ahead because the refusal message below needs it before its definition.
QString panelText(const char *text);

// A save the field cannot take is said over it: left unsaid, the edit would seem to have come in.
// While `box` is still open it says the latest one: an editor saving often would stack a box per save.
void showExternalSaveRefused(QPointer<QMessageBox> &box, QWidget *parent, const QString &title,
                             const ExternalFileRead &read)
{
    const QString what = title.trimmed().isEmpty() ? panelText("The code") : QStringLiteral("\"%1\"").arg(title.trimmed());
    const QString text = read.tooLarge
                             ? panelText("%1 was not taken from the external editor: the file is larger than 8 MiB.")
                             : panelText("%1 was not taken from the external editor: the file is not UTF-8 text. Save "
                                         "it there as UTF-8.");
    // Closed but not yet deleted, it would take the text unseen.
    if (box && box->isVisible()) {
        box->setText(text.arg(what));
        box->raise();
        return;
    }
    // The field may be gone by now when a keeper holds the session, and then the box has no
    // parent. The caller's QPointer turns null once the box deletes itself on close, so the next
    // refusal makes a new one.
    box = new QMessageBox(QMessageBox::Warning, panelText("External editor"), text.arg(what), QMessageBox::Ok,
                          parent ? parent->window() : nullptr);
    box->setObjectName(QStringLiteral("codeFieldExternalSaveRefused"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The title is put into the text as it was typed; plain text keeps any markup characters in it
    // from being interpreted.
    box->setTextFormat(Qt::PlainText);
    box->open();
}

// One external edit of a field: the private file and its watch. The file goes with it.
class ExternalEditSession : public QObject
{
public:
    // The record is noted at construction, since the field may show another one by the time a save
    // arrives. The caller keeps no pointer: the parent given here owns the session.
    ExternalEditSession(const QString &path, const QString &title, QPlainTextEdit *field)
        : QObject(sessionHolder(field))
        , m_path(path)
        , m_title(title)
        , m_openedFor(shownRecord(field))
        , m_field(field)
    {
        setObjectName(QLatin1String(kSessionName));
        // Kept by a keeper, the session outlives the field: the record's own way in stays with it.
        if (const FieldOwner *owner = fieldOwner(field); owner && owner->owner.keeper)
            m_elsewhere = owner->owner.elsewhere;
        // The watcher is a child of the session, so deleting the session also ends the watch.
        m_watcher = watchFile(path, this);
        connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { reload(); });
    }
    ~ExternalEditSession() override { QFile::remove(m_path); }

    // Null once the field is destroyed, which a session under a keeper can outlive.
    const QPlainTextEdit *field() const { return m_field; }
    const QString &openedFor() const { return m_openedFor; }

    // Without this, a field showing the renamed record would no longer match `m_openedFor`, and
    // the next save would be sent elsewhere under the old name.
    void recordRenamed(const QString &from, const QString &to)
    {
        if (m_openedFor == from)
            m_openedFor = to;
    }

private:
    void reload()
    {
        // With neither a field nor a way to the record there is nobody to give the text to, so the
        // file is not read.
        if (!m_field && !m_elsewhere)
            return;
        // Read on a worker, one save after the other; a pipe or other non-file in its place is never opened.
        readExternalFileOffThread(this, m_path, [this](const ExternalFileRead &read) { apply(read); });
    }

    void apply(const ExternalFileRead &read)
    {
        // Tested again because the field can be destroyed while the worker is reading.
        if (!m_field && !m_elsewhere)
            return;
        // The refused file stays watched, so saving it again in an acceptable form still brings
        // the edit in. The field is left as it was.
        if (read.tooLarge || read.notUtf8) {
            rewatchFile(m_watcher, m_path);
            showExternalSaveRefused(m_refusal, m_field, m_title, read);
            return;
        }
        // No text came back, and the path is looked at again to choose between three cases: a
        // regular file has appeared since, so read again; something is there but not to be read
        // now, so just keep watching; nothing is there, so wait for the file to return.
        if (!read.read) {
            if (!read.plain && !read.failed && QFileInfo(m_path).isFile()) {
                // Made again after the worker's look (a save by rename): what it holds is read now.
                rewatchFile(m_watcher, m_path);
                reload();
            } else if (QFileInfo::exists(m_path)) {
                // Left alone, and still watched for the editor's next save over it.
                rewatchFile(m_watcher, m_path);
            } else {
                followFileBack(m_watcher, m_path, this, [this] { reload(); });
            }
            return;
        }
        // Many editors save by writing a new file and renaming it over the old one, and
        // QFileSystemWatcher drops a path whose file was removed or replaced. Without renewing the
        // watch, the first such save would be the last one noticed.
        rewatchFile(m_watcher, m_path);
        // With the field gone, `m_elsewhere` is known to be set, because the test at the top
        // returned otherwise.
        if (m_field)
            bringTextBack(m_field, m_openedFor, read.text);
        else
            m_elsewhere(m_openedFor, read.text);
    }

    QString m_path;
    QString m_title;
    QString m_openedFor;
    QPointer<QPlainTextEdit> m_field;
    std::function<void(const QString &, const QString &)> m_elsewhere;
    QFileSystemWatcher *m_watcher = nullptr;
    QPointer<QMessageBox> m_refusal;
};

// The sessions an open for this field replaces: its own, and with a keeper every one on the record
// it shows, for a field made anew for the same record finds no session of its own.
void retireSessionsOf(QPlainTextEdit *field)
{
    const QString record = shownRecord(field);
    const bool kept = sessionHolder(field) != field;
    // Collected first and deleted afterwards: deleting a session takes it out of the children
    // list, which must not change while the loop walks it.
    std::vector<ExternalEditSession *> retired;
    for (QObject *child : sessionHolder(field)->children()) {
        auto *session = dynamic_cast<ExternalEditSession *>(child);
        // The empty record is left out on purpose: under a shared keeper, fields that show no
        // record would otherwise match one another and end each other's sessions.
        if (session && (session->field() == field || (kept && !record.isEmpty() && session->openedFor() == record)))
            retired.push_back(session);
    }
    // The session's destructor removes its private file, so an older editor window is left without
    // the file it opened.
    for (ExternalEditSession *session : retired)
        delete session;
}

QString panelText(const char *text)
{
    return QCoreApplication::translate("CodeEditorPanel", text);
}

// Said over the field without waiting: a click that opens nothing would read as a dead button.
void showExternalOpenFailure(QWidget *parent, const QString &title, bool fileWritten)
{
    const QString what = title.trimmed().isEmpty() ? panelText("The code") : QStringLiteral("\"%1\"").arg(title.trimmed());
    auto *box = new QMessageBox(QMessageBox::Warning, panelText("External editor"), QString(), QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("codeFieldExternalEditorFailed"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    if (fileWritten) {
        // Both values go in with a single arg call, so a title that itself contains "%2" is not
        // filled with the editor's name, as it would be with two chained calls.
        box->setText(panelText("%1 could not be opened: the external editor \"%2\" did not start. Choose another "
                               "editor, or check that this one can be run.")
                         .arg(what, resolveExternalEditor()));
        QPushButton *choose = box->addButton(panelText("Choose Editor…"), QMessageBox::ActionRole);
        choose->setObjectName(QStringLiteral("codeFieldChooseEditor"));
        const QPointer<QWidget> owner(parent);
        // The setup dialog is parented to the owner and not to the box, which deletes itself on
        // closing and would take the dialog along.
        QObject::connect(choose, &QPushButton::clicked, box, [owner] {
            auto *setup = new ExternalEditorSetupDialog(owner);
            setup->setAttribute(Qt::WA_DeleteOnClose);
            setup->open();
        });
    } else {
        box->setText(panelText("%1 could not be opened in the external editor: its temporary file could not be "
                               "written. Check that the temporary folder has room and can be written to.")
                         .arg(what));
    }
    box->open();
}

bool hasExternalEditorButton(CodeLanguage language)
{
    return language == CodeLanguage::Python || language == CodeLanguage::Sql;
}

void storeGeometry(CodeLanguage language, const QByteArray &geometry)
{
    shell::kitSettings::setValue(expandGeometryKey(language), geometry);
}

// The window edits a copy of the text. The field changes only when the dialog is accepted;
// cancelling leaves it untouched.
void openFullSizeWindow(QPlainTextEdit *field, CodeLanguage language, const QString &title, QWidget *panel)
{
    auto *dialog = new CodeEditorDialog(ui::wholePlainText(field), language, title, panel);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A field that completes other names than the shared ones (a tool handler's ostrel) keeps them here.
    const auto *own = field->findChild<CodeCompleter *>(QString(), Qt::FindDirectChildrenOnly);
    auto *copy = dialog->editor() ? dialog->editor()->findChild<CodeCompleter *>(QString(), Qt::FindDirectChildrenOnly)
                                  : nullptr;
    // The dialog's constructor has already given its completer the shared names, so this must come
    // after it to replace them. Where either side has no completer, nothing is copied.
    if (own && copy) {
        copy->setApiEntries(own->apiEntries());
        copy->setProjectScriptNames(own->projectScriptNames());
    }
    QPointer<QPlainTextEdit> guard(field);
    // The record shown is captured now, at opening, and compared when the dialog finishes. The
    // window geometry is stored after Cancel as well as after OK, and the guard covers a field
    // destroyed in the meantime.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, guard, language, openedFor = shownRecord(field)](int result) {
        storeGeometry(language, dialog->saveGeometry());
        if (result == QDialog::Accepted && guard)
            bringTextBack(guard, openedFor, dialog->text());
    });
    dialog->open();
}

QToolButton *panelButton(const QString &text, const QString &toolTip, const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setText(text);
    button->setToolTip(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

void applyCodeFont(QPlainTextEdit *edit)
{
    if (!edit)
        return;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (QFontDatabase::families().contains(QStringLiteral("Geist Mono")))
        font = QFont(QStringLiteral("Geist Mono"));
    font.setPointSize(10);
    edit->setFont(font);
    // Measured after the size is set, since the width depends on it. If a space is 8 pixels wide,
    // a tab stop is 32.
    edit->setTabStopDistance(4 * QFontMetricsF(font).horizontalAdvance(QLatin1Char(' ')));
}

// Does nothing for languages other than Python. The completer is a child of the edit, which is
// also how the full-size window finds it to copy its names.
void attachCompletion(QPlainTextEdit *edit, CodeLanguage language)
{
    if (!edit || language != CodeLanguage::Python)
        return;
    auto *completer = new CodeCompleter(edit, edit);
    const completion::Sources &sources = completion::Sources::instance();
    completer->setApiEntries(sources.apiEntries());
    completer->setProjectScriptNames(sources.projectScriptNames());
    QObject::connect(completer, &CodeCompleter::tagPathsRequested, completer, [completer](const QString &prefix) {
        // A prefix of one character would match too broadly to ask for: "a" stops here, "ab" sends
        // a request.
        if (prefix.size() <= 1)
            return;
        QPointer<CodeCompleter> guard(completer);
        // The answer may come after the editor has closed, hence the guard. The prefix is passed
        // back with the paths so the completer can tell which request they answer.
        completion::Sources::instance().requestTagPaths(prefix, [guard, prefix](const QStringList &paths) {
            if (guard)
                guard->setTagPathCompletions(prefix, paths);
        });
    });
}

// Returns the panel to place in a form, or null for a null edit. The hint does more than label the
// row: it also names the Expression assist's resource, the full-size window and the external file.
QWidget *wrapCodeEditor(QPlainTextEdit *edit, CodeLanguage language, const QString &hint, QWidget *parent)
{
    if (!edit)
        return nullptr;
    applyCodeFont(edit);
    ui::endLinesWithReturn(edit);
    // Owned by the document, so it needs no pointer here and lasts as long as the text it colours.
    if (language == CodeLanguage::Python)
        new PythonHighlighter(edit->document());
    attachCompletion(edit, language);
    if (language == CodeLanguage::Expression) {
        ondira::AssistEditorInfo assist;
        assist.kind = ondira::AssistEditorKind::Expression;
        assist.resource = [hint] { return hint; };
        ondira::attachAssist(edit, std::move(assist));
    }

    auto *panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("codeFieldPanel"));
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (!hint.isEmpty()) {
        auto *label = new QLabel(hint, panel);
        label->setObjectName(QStringLiteral("codeFieldHint"));
        ui::setRole(label, "hint");
        row->addWidget(label);
    }
    row->addStretch();
    if (hasExternalEditorButton(language)) {
        QToolButton *external = panelButton(panelText("External editor"),
                                            panelText("Open this in the configured external editor"),
                                            QStringLiteral("codeFieldExternalEditor"), panel);
        QObject::connect(external, &QToolButton::clicked, panel,
                         [edit, language, hint, panel] { openInExternalEditor(edit, language, hint, panel); });
        row->addWidget(external);
    }
    QToolButton *expand = panelButton(panelText("Expand"), panelText("Edit in a full-size window"),
                                      QStringLiteral("codeFieldExpand"), panel);
    QObject::connect(expand, &QToolButton::clicked, panel,
                     [edit, language, hint, panel] { openFullSizeWindow(edit, language, hint, panel); });
    row->addWidget(expand);
    layout->addLayout(row);
    // Adding the edit to the panel's layout makes it a child of the panel, so the panel then owns
    // it. The stretch gives it the height the button row leaves.
    layout->addWidget(edit, 1);
    return panel;
}

// True means that the editor was launched. False also covers the case where the setup dialog has
// just been opened, from which the edit may still start later.
bool openInExternalEditor(QPlainTextEdit *edit, CodeLanguage language, const QString &title, QWidget *parent)
{
    if (!edit)
        return false;
    if (resolveExternalEditor().isEmpty()) {
        // Asked without waiting: the field opens once an editor is chosen, if it is still there.
        auto *setup = new ExternalEditorSetupDialog(parent);
        setup->setAttribute(Qt::WA_DeleteOnClose);
        const QPointer<QPlainTextEdit> field(edit);
        const QPointer<QWidget> owner(parent);
        // Calls this function again after a choice. Testing the resolved editor first keeps an
        // accepted dialog without a usable choice from opening the setup again and again.
        QObject::connect(setup, &QDialog::accepted, edit, [field, language, title, owner] {
            if (field && !resolveExternalEditor().isEmpty())
                openInExternalEditor(field, language, title, owner);
        });
        setup->open();
        return false;
    }
    // Eight hex digits keep file names apart when the same title is opened repeatedly. A Python
    // field titled "On Click" gets a name such as ostrel_On_Click_1a2b3c4d.py.
    const QString random = QUuid::createUuid().toString(QUuid::Id128).left(8);
    const QString fileName = QStringLiteral("ostrel_%1_%2.%3").arg(externalFileStem(title), random, codeFileExtension(language));
    const QString path = codeFieldEditFolder().writeNewFile(fileName, ui::wholePlainText(edit));
    // Checked before older sessions are retired, so a failed write leaves an edit already under
    // way connected.
    if (path.isEmpty()) {
        showExternalOpenFailure(parent, title, false);
        return false;
    }
    // An older editor window must not write over what this session brings back.
    retireSessionsOf(edit);
    // Made before the launch, so that the watch is in place before the editor can save.
    new ExternalEditSession(path, title, edit);
    if (launchExternalEditor(path))
        return true;
    showExternalOpenFailure(parent, title, true);
    return false;
}

QString codeFileExtension(CodeLanguage language)
{
    switch (language) {
    case CodeLanguage::Python:
        return QStringLiteral("py");
    case CodeLanguage::Sql:
        return QStringLiteral("sql");
    case CodeLanguage::Json:
        return QStringLiteral("json");
    // Expression has no extension of its own and falls through to the plain text one below.
    case CodeLanguage::Expression:
        break;
    }
    return QStringLiteral("txt");
}

// Turns a title into a file name part: letters, digits, "_" and "-" stay, and a run of other
// characters becomes one "_", with none at the start. "Tag: change / v2 " gives "Tag_change_v2":
// the colon and space share one underscore, and the last one is chopped.
QString externalFileStem(const QString &title)
{
    QString stem;
    bool replaced = false;
    for (const QChar c : title) {
        if (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-')) {
            stem.append(c);
            replaced = false;
        } else if (!stem.isEmpty() && !replaced) {
            stem.append(QLatin1Char('_'));
            replaced = true;
        }
    }
    while (stem.endsWith(QLatin1Char('_')))
        stem.chop(1);
    // Bounds the file name whatever the title's length: with the prefix, the random part and the
    // longest extension it comes to at most 7 + 48 + 1 + 8 + 1 + 4 = 69 characters.
    stem.truncate(48);
    return stem.isEmpty() ? QStringLiteral("ostrel_script") : stem;
}

QString expandGeometryKey(CodeLanguage language)
{
    // The key holds the enumerator's number, so reordering CodeLanguage would hand one language's
    // stored window geometry to another.
    return QStringLiteral("scriptEditor/expandGeometry/%1").arg(static_cast<int>(language));
}

// Goes by the first letter, in either case: "expression" gives "an expression", "script" gives "a
// script". An empty noun gives the article "a " alone.
QString withIndefiniteArticle(const QString &noun)
{
    const QChar first = noun.isEmpty() ? QChar() : noun.at(0).toUpper();
    const bool vowel = QStringLiteral("AEIOU").contains(first) && !noun.isEmpty();
    return (vowel ? QStringLiteral("an ") : QStringLiteral("a ")) + noun;
}

void setCodeFieldOwner(QPlainTextEdit *edit, CodeFieldOwner owner)
{
    if (!edit)
        return;
    // The former owner goes first, so that a lookup by name cannot find it in place of the new
    // one. Deleting null is harmless when there was none. Sessions already open stay under the
    // parent they were created with.
    delete edit->findChild<QObject *>(QLatin1String(kOwnerName), Qt::FindDirectChildrenOnly);
    new FieldOwner(std::move(owner), edit);
}

void renameCodeFieldRecord(QPlainTextEdit *edit, const QString &from, const QString &to)
{
    if (!edit)
        return;
    // With a keeper this reaches sessions opened from other fields too; those opened for a record
    // other than `from` are left as they are.
    for (QObject *child : sessionHolder(edit)->children())
        if (auto *session = dynamic_cast<ExternalEditSession *>(child))
            session->recordRenamed(from, to);
}

// Replaces through a cursor because setPlainText would clear the undo history. This way the text
// brought in can be undone in the field as one step.
void replaceCodeText(QPlainTextEdit *edit, const QString &text)
{
    if (!edit)
        return;
    QTextCursor cursor(edit->document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
}

CodeEditorDialog::CodeEditorDialog(const QString &text, CodeLanguage language, const QString &title, QWidget *parent)
    : QDialog(parent)
    , m_language(language)
    , m_title(title)
{
    setObjectName(QStringLiteral("codeEditorDialog"));
    setWindowTitle(title.isEmpty() ? tr("Edit") : title);
    setSizeGripEnabled(true);
    QVBoxLayout *layout = ui::dialogLayout(this);
    if (!title.isEmpty()) {
        auto *label = new QLabel(title, this);
        label->setObjectName(QStringLiteral("codeEditorTitle"));
        ui::setRole(label, "sectionHeader");
        layout->addWidget(label);
    }
    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(QStringLiteral("codeEditorText"));
    m_editor->setPlainText(text);
    applyCodeFont(m_editor);
    ui::endLinesWithReturn(m_editor);
    ui::setRole(m_editor, "code");
    if (language == CodeLanguage::Python) {
        m_highlighter = new PythonHighlighter(m_editor->document());
        attachCompletion(m_editor, language);
    }
    layout->addWidget(m_editor, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    if (hasExternalEditorButton(language)) {
        QPushButton *external = buttons->addButton(tr("Open in External Editor"), QDialogButtonBox::ActionRole);
        external->setObjectName(QStringLiteral("codeEditorExternal"));
        ui::setVariant(external, "secondary");
        // This session belongs to the dialog's own editor, to which no owner is given here.
        // External saves therefore land in the dialog's copy and reach the original field when the
        // dialog is accepted; closing the dialog ends the session.
        connect(external, &QPushButton::clicked, this,
                [this] { openInExternalEditor(m_editor, m_language, m_title, this); });
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Empty until a window for this language has been closed once, and then the 900 by 640 default
    // stands. A stored geometry is restored after the default fit, so that it wins.
    const QByteArray geometry = shell::kitSettings::value(expandGeometryKey(language)).toByteArray();
    ui::fitToScreen(this, {900, 640});
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    m_editor->setFocus();
}

QString CodeEditorDialog::text() const
{
    return m_editor ? ui::wholePlainText(m_editor) : QString();
}

} // namespace ostrel::tessan::editor
