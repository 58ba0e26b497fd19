// Bringing JSON into the open project: views from a screen export file, and
// the other resource kinds from an export file or the clipboard. Files are read
// and checked on a worker; the project changes only after every check passed
// and the user chose what to do with names that exist already.
#include "app/TessanMainWindowMembers.h"
#include "app/TessanMainWindowScriptState.h"

#include "app/DesignerSettings.h"

#include "model/OffThread.h"
#include "app/ProjectEditCommand.h"
#include "scripting/ScriptEditorWidget.h"
#include "app/ScreenImportApply.h"
#include "bridge/ProjectDocument.h"
#include "bridge/TessanBridge.h"
#include "model/EmbedLoops.h"
#include "model/InheritedViewNames.h"
#include "model/PageModelEntries.h"
#include "model/ResourceExchange.h"
#include "model/ResourceImport.h"
#include "model/ScreenImport.h"
#include "tags/ListedNames.h"
#include "tags/TurnBoxes.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/LogText.h"
#include "ostrel/widgets/FilePrompts.h"
#include "ostrel/widgets/ModalPrompts.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>


namespace ostrel::tessan {

using namespace resourceportability;

namespace {

// What the worker found in a resource import: the entries, or why there are none.
struct ResourceImportCheck {
    // Filled only when both error and problem stay empty, so an import that failed halfway never
    // hands over part of its entries.
    QList<ImportEntry> entries;
    QString error;   // shown cut: it may quote the file (its keys) or the path
    QString problem; // an entry failed its checks
};

// Runs on the worker and picks its source by path: a path means the file is read and text is
// replaced by its contents, an empty path means text already holds the clipboard. The steps stop
// at the first failure, from refusal through reading or size, parsing and the checks of the
// entries, so error and problem are never both set.
ResourceImportCheck checkResourceImport(ResourceKind kind, const QString &path, QString text, const QString &sourceName,
                                        const QString &refusal)
{
    ResourceImportCheck check;
    // A refusal decided before the worker started comes with an emptied text. It has to be
    // returned before parsing, or the user would be told about the empty text and not about the
    // real reason.
    if (!refusal.isEmpty()) {
        check.error = refusal;
        return check;
    }
    if (!path.isEmpty()) {
        const ImportFileRead read = readImportFile(path, kImportByteLimit);
        if (!read.ok) {
            check.error = read.error;
            return check;
        }
        text = read.text;
    } else if (const QString tooLarge = clipboardImportSizeProblem(text); !tooLarge.isEmpty()) {
        check.error = tooLarge;
        return check;
    }
    const ImportParseResult parsed = parseResourceImport(text, kind, sourceName);
    if (!parsed.ok) {
        check.error = parsed.error;
        return check;
    }
    // The parsed entries are checked together, and one bad entry keeps back the whole import: with
    // nine good entries and one failing, check.entries stays empty and problem says why.
    check.problem = importEntryProblems(kind, parsed.entries, &resourceEntryProblem);
    if (check.problem.isEmpty())
        check.entries = parsed.entries;
    return check;
}

// What the worker found in a screen export file.
struct ScreenImportCheck {
    // Empty whenever error is set. The reverse holds too: a file without screens gets an error, so
    // a check without an error has at least one screen.
    QJsonArray screens;
    QString error;
};

// Takes a path and returns plain values, touching neither the window nor the project, which lets
// it run on the worker. It is a free function without tr(), so its texts name the TessanMainWindow
// context themselves.
ScreenImportCheck checkScreenImport(const QString &path)
{
    ScreenImportCheck check;
    const ImportFileRead read = readImportFile(path, kImportByteLimit);
    if (!read.ok) {
        check.error = read.error;
        return check;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(read.text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        // Two failures share this branch. Broken JSON has a parser message to show, but a file
        // holding just [1, 2] parses without an error and fails only isObject(), where
        // errorString() would report that no error occurred. That case gets its own wording.
        const QString detail = parseError.error != QJsonParseError::NoError
                                   ? parseError.errorString()
                                   : QCoreApplication::translate("TessanMainWindow", "the file holds JSON, but not an object");
        check.error = QCoreApplication::translate("TessanMainWindow", "Not a valid JSON object:\n%1").arg(detail);
        return check;
    }
    const QJsonObject top = document.object();
    const ScreenFileCheck shape = checkScreenImportFile(top);
    if (shape.shape == ScreenFileShape::Refused) {
        check.error = shape.error;
        return check;
    }
    // The shape found by the check above also tells how the screens are taken out of the top
    // object, so this must come after the Refused case has returned.
    const QJsonArray screens = screensInImport(top, shape.shape);
    if (screens.isEmpty()) {
        check.error = QCoreApplication::translate("TessanMainWindow", "The file contains no screens to import.");
        return check;
    }
    // Checked on the worker before any question is asked: one failing screen refuses the file, and
    // the user is not asked about name collisions for an import that cannot go in.
    const QString problem = checkScreenImportEntries(screens);
    if (!problem.isEmpty()) {
        check.error = QCoreApplication::translate("TessanMainWindow", "Refusing to import — the file failed validation:\n\n%1")
                          .arg(problem);
        return check;
    }
    check.screens = screens;
    return check;
}

// Another project opened while the source was read or a question was up: it was not meant for that one.
bool projectSwitchedSince(quint64 asked, quint64 now, const QString &what, const QString &source, bool fromFile = true)
{
    // The numbers are values of d->projectOpenings, one taken when the import was asked for and
    // one read now. Asked at 4 and still 4, the import goes on; asked at 4 and now 5, it is
    // dropped with a log line and no message box.
    if (asked == now)
        return false;
    qInfo().noquote() << QStringLiteral("[TessanMainWindow] %1 import dropped: the project switched while the %2 was read:")
                             .arg(what, fromFile ? QStringLiteral("file") : QStringLiteral("clipboard"))
                      << logText(source, 400);
    return true;
}

} // namespace

// File and clipboard differ only in how they feed the read lambda below. From there both take the
// same path: check on the worker, wait for a turn, show a refusal or find the colliding names, ask
// if there are some, then merge.
void TessanMainWindow::importResources(int kind, bool fromFile)
{
    const ResourceKind resourceKind = static_cast<ResourceKind>(kind);
    const ResourceKindInfo &info = resourceKindInfo(resourceKind);
    const QString plural = QString::fromLatin1(info.plural);
    const QString title = fromFile ? tr("Import %1").arg(plural) : tr("Paste %1").arg(plural);
    // Taken now: a project opened while the file is asked for or read is not the one it was meant for.
    const quint64 opening = d->projectOpenings;
    // The plural with a capital first letter, as it opens the log line of a dropped import:
    // "scripts" would become "Scripts".
    const QString what = plural.left(1).toUpper() + plural.mid(1);
    // path: the file's, or empty for the clipboard's text; serial: of a paste, 0 for a file.
    const auto read = [this, resourceKind, kind, title, plural, opening, what, fromFile](
                          const QString &path, const QString &text, const QString &sourceName, const QString &refusal,
                          quint64 serial) {
        // The window can be closed while the worker reads, while the import waits for its turn or
        // while a question is up. Each callback that runs later tests this pointer again before
        // using the window.
        QPointer<TessanMainWindow> self(this);
        runOffThread<ResourceImportCheck>(
            this, "reading the resources to import",
            [resourceKind, path, text, sourceName, refusal] {
                // The worker works on captured copies and gets no pointer to the window, so
                // nothing here may reach for d or the bridge.
                return checkResourceImport(resourceKind, path, text, sourceName, refusal);
            },
            [self, resourceKind, kind, title, plural, sourceName, opening, what, fromFile, serial](const ResourceImportCheck &check) {
                if (!self)
                    return;
                self->handleImportInTurn([self, resourceKind, kind, title, plural, sourceName, opening, what, fromFile, check,
                                          serial](const std::function<void()> &endTurn) {
                    // The turn ends when this guard goes out of scope, which covers the plain
                    // returns below. A path that opens a box dismisses the guard first and passes
                    // endTurn on with the box; otherwise the turn would end on return, with the
                    // box still up and the next import free to start.
                    auto ends = qScopeGuard(endTurn);
                    if (!self)
                        return;
                    // Kept until its turn: the same paste pressed again while it waits would ask twice.
                    self->d->resourcePastesReading.finish(serial);
                    if (!check.error.isEmpty()) {
                        ends.dismiss();
                        openInTurn(new QMessageBox(QMessageBox::Warning, title, kestornet::shownReplyText(check.error),
                                                   QMessageBox::Ok, self),
                                   endTurn);
                        return;
                    }
                    if (!check.problem.isEmpty()) {
                        ends.dismiss();
                        openInTurn(new QMessageBox(QMessageBox::Warning, title,
                                                   tr("Nothing was imported — the %1 failed validation:\n\n%2")
                                                       .arg(sourceName, kestornet::shownReplyText(check.problem)),
                                                   QMessageBox::Ok, self),
                                   endTurn);
                        return;
                    }
                    // Comes after the two refusals, so a bad file or paste is still reported when
                    // another project has been opened meanwhile; only a good one is dropped here.
                    // The guard is left armed and ends the turn.
                    if (projectSwitchedSince(opening, self->d->projectOpenings, what, sourceName, fromFile))
                        return;
                    // Has to come before latestProjectScreens() is read, both for the collisions
                    // and inside merge, so that pending edits of this kind are part of the project
                    // that the import is compared with and merged into.
                    self->flushPendingEdits(kind);
                    TessanBridge *bridge = self->d->bridge;
                    // The refusal to show, or empty once the entries are in.
                    const auto merge = [self, resourceKind, plural, sourceName, check](bool skipExisting) -> QString {
                        TessanBridge *bridge = self->d->bridge;
                        // The question was up a while: merge into the project as it is now.
                        const QJsonObject now = pageModelJson(bridge->latestProjectScreens());
                        // Works on a copy of the project's JSON and changes nothing yet. The clash
                        // and the empty result below can therefore return without anything to take
                        // back.
                        const MergeOutcome merged = mergeImportedResources(resourceKind, now, check.entries, skipExisting);
                        const ImportOutcome counts{merged.added, merged.replaced, merged.skipped, int(merged.idNotes.size())};
                        // Taken in, it would keep every later save of the project from being stored.
                        if (!merged.caseClash.isEmpty()) {
                            qInfo().noquote() << QStringLiteral("[TessanMainWindow] Import refused:") << logText(merged.caseClash, 400);
                            return tr("Nothing was imported: %1").arg(merged.caseClash);
                        }
                        // With three entries that all exist and "Skip existing" chosen, added and
                        // replaced are both 0. The summary is shown, but no undo step is made and
                        // nothing is saved. The empty string returned means there was no refusal,
                        // not that something changed.
                        if (merged.added + merged.replaced == 0) {
                            self->setStatus(importSummaryText(resourceKind, counts));
                            return {};
                        }
                        // The edit is opened before the field is written and committed after it,
                        // so the write lies between the two and the whole import is one undo step,
                        // however many entries it brought.
                        ProjectEdit edit(bridge, self->undoStackForMember(merged.projectKey), tr("Import %1").arg(plural),
                                         {merged.projectKey});
                        edit.onReplay([window = self.data(), key = merged.projectKey] { window->showPageOfMember(key); });
                        bridge->setActiveProjectField(merged.projectKey, merged.value.toVariant());
                        edit.commit();
                        // Taken back or done again, it replaces the shown script's body as the import did.
                        if (ProjectEditCommand *step = edit.pushed())
                            step->onTurn([window = QPointer<TessanMainWindow>(self)](bool redone) {
                                if (window && window->d->scriptEditors)
                                    window->d->scriptEditors->followReplacedScripts(
                                        redone ? ScriptEditorWidget::ReloadCause::Redo : ScriptEditorWidget::ReloadCause::Undo);
                            });
                        // The editors of the kind read the section again when they exist.
                        const bool sent = self->saveProjectUnlessRefused();
                        // Logged only: the user sees the number of reassigned ids through counts,
                        // while the log tells which ones they were.
                        for (const QString &note : merged.idNotes)
                            qInfo().noquote() << QStringLiteral("[TessanMainWindow] Import reassigned id —") << logText(note);
                        qInfo().noquote() << QStringLiteral("[TessanMainWindow] Imported") << plural << QStringLiteral("from")
                                          << logText(sourceName) << QStringLiteral("added:") << merged.added
                                          << QStringLiteral("overwritten:") << merged.replaced << QStringLiteral("skipped:")
                                          << merged.skipped;
                        // A save refused on the spot has said why: the summary would read as saved.
                        if (sent)
                            self->setStatus(importSummaryText(resourceKind, counts));
                        // Left on the body the import replaced, the editor's next pause would write it back.
                        if (self->d->scriptEditors)
                            self->d->scriptEditors->followReplacedScripts(ScriptEditorWidget::ReloadCause::Import);
                        return {};
                    };
                    // Builds the box without opening it, because a merge can be refused in two
                    // places, directly or after the question, and each one hands over its own
                    // endTurn.
                    const auto refused = [self, title](const QString &refusal) {
                        auto *box = new QMessageBox(QMessageBox::Warning, title, kestornet::shownReplyText(refusal), QMessageBox::Ok, self);
                        box->setObjectName(QStringLiteral("importCaseClashRefusal"));
                        return box;
                    };
                    // Read for the question only. The merge reads the project again, since it may
                    // have changed by the time the user answers.
                    const QJsonObject project = pageModelJson(bridge->latestProjectScreens());
                    const QStringList collisions =
                        collidingNames(check.entries, entryNames(existingResources(resourceKind, project)));
                    if (collisions.isEmpty()) {
                        // Nothing collides here, so there is nothing to skip and true has no
                        // effect on the entries; it is the choice that cannot replace anything. An
                        // empty result leaves the guard armed, and the turn ends on return.
                        if (const QString refusal = merge(true); !refusal.isEmpty()) {
                            ends.dismiss();
                            openInTurn(refused(refusal), endTurn);
                        }
                        return;
                    }
                    auto *box = new QMessageBox(QMessageBox::Question, tr("%1 already exist").arg(plural.left(1).toUpper() + plural.mid(1)),
                                                tr("%1 of the imported %2 already exist in this project:\n\n%3\n\nOverwrite replaces each one "
                                                   "whole with the imported version. Anything that refers to them by name keeps working. "
                                                   "This choice applies to every one listed.")
                                                    .arg(QString::number(collisions.size()), plural, listedNames(collisions)),
                                                QMessageBox::NoButton, self);
                    QPushButton *overwrite = box->addButton(tr("Overwrite"), QMessageBox::DestructiveRole);
                    QPushButton *skip = box->addButton(tr("Skip existing"), QMessageBox::ActionRole);
                    box->addButton(QMessageBox::Cancel);
                    // Cancel is both the default and the escape button, so neither Return nor
                    // Escape pressed in haste can overwrite resources.
                    box->setDefaultButton(QMessageBox::Cancel);
                    box->setEscapeButton(QMessageBox::Cancel);
                    ends.dismiss();
                    openHoldingTurn(box, endTurn,
                                    [self, overwrite, skip, merge, refused, opening, what, sourceName, fromFile](
                                        QAbstractButton *clicked, const std::function<void()> &endTurn) {
                        auto ends = qScopeGuard(endTurn);
                        if (!self)
                            return;
                        // Tested as "neither of the two" and not as "Cancel", so closing the box
                        // in some other way also counts as canceled. It comes before the check for
                        // a switched project, which lets a cancel be confirmed in the status line
                        // either way.
                        if (clicked != overwrite && clicked != skip) {
                            self->setStatus(tr("Import canceled — nothing changed."));
                            return;
                        }
                        if (projectSwitchedSince(opening, self->d->projectOpenings, what, sourceName, fromFile))
                            return;
                        // The clicked button is one of two by now: Skip gives true, Overwrite
                        // gives false. The merge can still refuse at this point, and the turn then
                        // passes on to the refusal's box.
                        if (const QString refusal = merge(clicked == skip); !refusal.isEmpty()) {
                            ends.dismiss();
                            openInTurn(refused(refusal), endTurn);
                        }
                    });
                });
            },
            [sourceName](const QString &why) {
                // A read that failed outright is turned into a check with its error set, the same
                // form as a refused file, so it needs no handling of its own.
                return ResourceImportCheck{{}, tr("Nothing was imported — the %1 could not be read: %2").arg(sourceName, why), {}};
            });
    };
    if (fromFile) {
        // Asked without waiting; the file is read once it is chosen.
        ui::askForFile(this, ui::FileAsk::OpenFile, title, fileDialogStart(), tr("JSON (*.json)"),
                       QStringLiteral("importResourcesPicker"), [read](const QString &path) {
                           rememberFileDialogFolder(path);
                           // The text stays empty because the worker reads the file itself. No
                           // refusal is known yet, and 0 stands in for the serial that only a
                           // paste has.
                           read(path, QString(), QFileInfo(path).fileName(), QString(), 0);
                       });
        return;
    }
    // Taken here and not on the worker, because Qt's clipboard belongs to the GUI thread. The
    // worker gets the text as it was when the user asked, even if something else is copied
    // meanwhile.
    QString text = QApplication::clipboard()->text();
    QString refusal;
    // Weighed before it is kept: what is over the limit by its length alone is refused without the text.
    if (text.size() > kGatewaySaveByteLimit) {
        // size() counts UTF-16 units, and each of them needs at least one byte in UTF-8, so a
        // length over a byte limit is over it in bytes too. The reverse does not hold: "é" counts
        // as one here but takes two bytes, which is why the worker weighs shorter texts again. The
        // message must be made before the text is cleared.
        refusal = clipboardImportSizeProblem(text);
        text.clear();
    }
    // Pressed again while it is read: another copy of the clipboard would add nothing. The
    // same paste into another opening of the project, or refused for another reason, is not.
    const quint64 serial =
        d->resourcePastesReading.begin(kind, text, QString::number(d->projectOpenings) + QLatin1Char('\n') + refusal);
    // A serial of 0 means this paste is already being read or waiting, and the key press is
    // dropped without a message. Any other serial goes along with the import and is given back
    // through finish() when its turn comes.
    if (!serial)
        return;
    read(QString(), text, tr("clipboard"), refusal, serial);
}

void TessanMainWindow::importScreensFromJson()
{
    // Asked without waiting; a file chosen after another project opened is not brought into it.
    const quint64 opening = d->projectOpenings;
    ui::askForFile(this, ui::FileAsk::OpenFile, tr("Import screen from JSON"), fileDialogStart(), tr("JSON (*.json)"),
                   QStringLiteral("importScreensPicker"), [this, opening](const QString &path) {
                       rememberFileDialogFolder(path);
                       // Covers only the time the picker was open. importScreensFromFile() takes
                       // the opening number afresh and watches over the reading and the question
                       // itself.
                       if (projectSwitchedSince(opening, d->projectOpenings, QStringLiteral("Screen"), path))
                           return;
                       importScreensFromFile(path);
                   });
}

// Follows the same course as importResources(): check on the worker, wait for a turn, ask about
// collisions, then apply. The project is written only inside apply, after the embed loop check.
void TessanMainWindow::importScreensFromFile(const QString &path)
{
    QPointer<TessanMainWindow> self(this);
    const quint64 opening = d->projectOpenings;
    runOffThread<ScreenImportCheck>(this, "reading the screen import file", [path] { return checkScreenImport(path); },
                                    [self, path, opening](const ScreenImportCheck &check) {
        if (!self)
            return;
        self->handleImportInTurn([self, path, opening, check](const std::function<void()> &endTurn) {
            auto ends = qScopeGuard(endTurn);
            if (!self)
                return;
            if (!check.error.isEmpty()) {
                ends.dismiss();
                // It may quote the file: a screen's name, its keys.
                openInTurn(new QMessageBox(QMessageBox::Warning, tr("Import screen"), kestornet::shownReplyText(check.error),
                                           QMessageBox::Ok, self),
                           endTurn);
                return;
            }
            if (projectSwitchedSince(opening, self->d->projectOpenings, QStringLiteral("Screen"), path))
                return;
            // The views the project shows from its parent are its views too: one imported under
            // such a name would take its place.
            const auto inheritedNames = [self] { return inheritedViewNames(self->d->bridge->latestProjectScreens()); };
            // Takes the inherited names as an argument so that apply can use one set for both the
            // plan and applyScreenImport(). The project's own names are listed anew at each call,
            // so a view created while the question was up counts as well.
            const auto projectNames = [self](const QSet<QString> &inherited) {
                QStringList names;
                for (const QVariant &entry : self->d->bridge->listScreens())
                    names << pageModelMember(entry, QStringLiteral("name")).toString();
                return names + QStringList(inherited.cbegin(), inherited.cend());
            };
            // The turn ends once the import is in, or once its refusal is answered.
            const auto apply = [self, path, check, projectNames, inheritedNames](CollisionChoice choice,
                                                                                 const std::function<void()> &endTurn) {
                auto applied = qScopeGuard(endTurn);
                TessanBridge *bridge = self->d->bridge;
                // All views at once: the page model is published once, not once per view.
                ScreenImportCounts counts;
                ProjectEdit edit(bridge, self->d->undoStack, tr("Import screens"), {QStringLiteral("screens")});
                const QSet<QString> inherited = inheritedNames();
                // The new screens array is built beside the stored one, and counts is filled in
                // along the way. Until setActiveProjectField() below, the project itself is
                // unchanged.
                const QJsonArray screens = applyScreenImport(
                    activeProjectArray(bridge->document(), bridge->activeProjectName(), QStringLiteral("screens")),
                    planScreenImport(check.screens, projectNames(inherited), choice), utcStamp(), counts, inherited);
                // A view shown inside itself is drawn without end: the file goes in whole or not at all.
                if (const QStringList loop = screenImportEmbedLoop(bridge->latestProjectScreens(), screens, counts.written);
                    !loop.isEmpty()) {
                    // A loop can arise only from the mix: a view A in the project shows B, and the
                    // imported B shows A, though each looks fine alone. The array is checked as it
                    // would be after the import, and returning here leaves it unused, before the
                    // field is written or the edit committed.
                    const QString refusal = screenImportLoopMessage(loop);
                    qInfo().noquote() << QStringLiteral("[TessanMainWindow] Screen import refused: an embed loop through")
                                      << logText(loop.first(), 200);
                    self->setStatus(embedLoopMessage(loop));
                    auto *box = new QMessageBox(QMessageBox::Warning, tr("Import screen"), refusal, QMessageBox::Ok, self);
                    box->setObjectName(QStringLiteral("importEmbedLoopRefusal"));
                    box->setDefaultButton(QMessageBox::Ok);
                    applied.dismiss();
                    openInTurn(box, endTurn);
                    return;
                }
                // If two screens came in and both were skipped, the sum is 0 and the field is not
                // written again. The summary is still shown and tells about the two skipped.
                if (counts.added + counts.renamed + counts.overwritten > 0)
                    bridge->setActiveProjectField(QStringLiteral("screens"), QVariant::fromValue(screens));
                edit.commit();
                const int added = counts.added, renamed = counts.renamed, overwritten = counts.overwritten,
                          skipped = counts.skipped;
                const QString lastImported = counts.lastImported;
                qInfo().noquote() << QStringLiteral("[TessanMainWindow] Imported screens from") << logText(path, 400)
                                  << QStringLiteral("added:") << added << QStringLiteral("renamed:") << renamed
                                  << QStringLiteral("overwritten:") << overwritten << QStringLiteral("skipped:") << skipped;
                self->setStatus(screenImportSummary(added, overwritten, renamed, skipped));
                // Done after the field is written, since the view to open is part of the project
                // only from then on. The name is the one the import recorded, and it is empty when
                // there is none to open.
                if (!lastImported.isEmpty())
                    self->openScreen(lastImported);
                bridge->saveProjectScreens();
            };
            const QStringList collisions = collidingScreenNames(check.screens, projectNames(inheritedNames()));
            if (collisions.isEmpty()) {
                ends.dismiss();
                // No name collides, so the choice decides nothing here. Rename is the one that
                // would neither replace a view nor leave one out.
                apply(CollisionChoice::Rename, endTurn);
                return;
            }
            auto *box = new QMessageBox(QMessageBox::Question, tr("Screen name collisions"),
                                        tr("%1 of the imported screen(s) already exist in this project:\n\n%2\n\nHow should these be "
                                           "handled? This choice applies to every colliding screen in the file.")
                                            .arg(QString::number(collisions.size()), listedNames(collisions)),
                                        QMessageBox::NoButton, self);
            QPushButton *rename = box->addButton(tr("Rename"), QMessageBox::ActionRole);
            QPushButton *overwrite = box->addButton(tr("Overwrite"), QMessageBox::ActionRole);
            QPushButton *skip = box->addButton(tr("Skip"), QMessageBox::ActionRole);
            box->addButton(QMessageBox::Cancel);
            // Return renames, which keeps both the project's view and the imported one; Escape
            // cancels the import.
            box->setDefaultButton(rename);
            box->setEscapeButton(QMessageBox::Cancel);
            ends.dismiss();
            openHoldingTurn(box, endTurn, [self, rename, overwrite, skip, apply, opening, path](
                                              QAbstractButton *clicked, const std::function<void()> &endTurn) {
                auto ends = qScopeGuard(endTurn);
                if (!self)
                    return;
                // Anything but the three buttons becomes Cancel, including a box closed without a
                // button, so an import never goes on without a clear answer.
                const CollisionChoice choice = clicked == rename      ? CollisionChoice::Rename
                                               : clicked == overwrite ? CollisionChoice::Overwrite
                                               : clicked == skip      ? CollisionChoice::Skip
                                                                      : CollisionChoice::Cancel;
                if (choice == CollisionChoice::Cancel) {
                    self->setStatus(tr("Import canceled."));
                    return;
                }
                if (projectSwitchedSince(opening, self->d->projectOpenings, QStringLiteral("Screen"), path))
                    return;
                // apply() sets up its own guard on the same endTurn. With this one still armed,
                // the turn would be ended twice, and too early if apply() opens its refusal box.
                ends.dismiss();
                apply(choice, endTurn);
            });
        });
    }, [path](const QString &why) { return ScreenImportCheck{{}, failedImportFileRead(path, why).error}; });
}

// Resource and screen imports both come through here and share the window's one importTurns, so
// their boxes do not pile up over each other. The handler receives the function that ends its turn
// and must see to it that it is called once on each path, either by itself or through the box it
// opens; a turn never ended would hold up the imports after it.
void TessanMainWindow::handleImportInTurn(std::function<void(std::function<void()>)> handle)
{
    d->importTurns->holdTurn(std::move(handle));
}

} // namespace ostrel::tessan
