// Tags and UDT definitions as JSON documents: copied to the clipboard, exported
// to files, and pasted or imported back with the gateway's collision protocol.
#include "tags/TagBrowserPanel.h"

#include "tags/ExchangePrompts.h"
#include "tags/TagGroupModel.h"
#include "tags/UdtMembers.h"

#include "model/ImportTurns.h"
#include "model/JsonFiles.h"
#include "model/OffThread.h"
#include "model/ResourceImport.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/LogText.h"
#include "ostrel/tags/LazyTagTree.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSet>

namespace ostrel::tessan {

// State of one definition import, held by shared_ptr in the callbacks that carry it from the
// collision question through each gateway answer. Definitions go out one at a time in list order,
// and the log gains one line for each that was skipped or answered.
struct TagBrowserPanel::UdtImportRun {
    QList<UdtDefinition> definitions;
    // Names of this batch that the definition cache already held when the batch was checked. It is
    // filled once before the first send and not updated by the run's own creates, so it settles
    // update, skip or create for the whole run.
    QSet<QString> existing;
    // Matters only when existing is not empty: true sends those definitions as updates, false logs
    // them as skipped.
    bool overwrite = false;
    QString title;
    QStringList log;
    // The gateway client the import was started for. As a QPointer it turns null when that client
    // is destroyed, and it is compared with m_client before each definition goes out.
    QPointer<KestorTagClient> client;
    QString sourceLabel;
};

namespace {

// Outcome lines an import's result box shows in its text; the rest are in its details.
constexpr qsizetype kOutcomeLinesShown = 20;

// A document whose parse failed on the worker: refused like one that does not parse.
ListDocument unreadDocument(const QString &sourceLabel, const QString &why)
{
    // Invalid is tested before the empty item list in documentRefused, so the engineer sees this
    // reason instead of the message about an empty list.
    return {ListDocumentShape::Invalid, {},
            QCoreApplication::translate("TagBrowserPanel", "Nothing was imported — the %1 could not be read: %2").arg(sourceLabel, why)};
}

// toJson yields UTF-8 bytes, so fromUtf8 is what keeps non-ASCII names intact on the clipboard.
QString indentedJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

// The list sits under the same "tags" key that importTagDocument asks parseListDocument for.
// Change one and the other must follow, or copied and exported lists no longer read back.
QJsonObject tagsDocument(const QJsonArray &tags)
{
    return {{QStringLiteral("schemaVersion"), kExchangeSchemaVersion}, {QStringLiteral("tags"), tags}};
}

// Suggests a flat file name for a folder path, since a slash in it would read as a directory.
// "/Area1/Pumps" becomes "-Area1-Pumps", then "Area1-Pumps", and gives "Area1-Pumps-tags.json"; an
// empty folder or "/" leaves nothing and gives "tags.json".
QString exportFileName(const QString &folder)
{
    QString base = folder;
    base.replace(QLatin1Char('/'), QLatin1Char('-'));
    while (base.startsWith(QLatin1Char('-')))
        base.remove(0, 1);
    return base.isEmpty() ? QStringLiteral("tags.json") : base + QStringLiteral("-tags.json");
}

// A definition import left behind by a project switch goes without a box: a line for the log.
void logUdtImportDropped(const QString &sourceLabel, qsizetype notSent)
{
    // With 0 the count is left out of the line. That covers an import dropped before its first
    // send, and one whose last answer came after the switch.
    const QString unsent = notSent > 0 ? QStringLiteral(", %1 definition(s) not sent").arg(notSent) : QString();
    qInfo().noquote() << QStringLiteral("[TagBrowserPanel] UDT definition import dropped: the project switched while the "
                                        "import was under way%1:")
                             .arg(unsent)
                      << logText(sourceLabel, 400);
}

} // namespace

// Picks a file, reads it and passes its text and bare file name to then. The callback runs later,
// inside an import turn and only after a successful read; a failed read ends in a warning box
// instead.
void TagBrowserPanel::readImportFileThen(const QString &title, const std::function<void(const QString &, const QString &)> &then)
{
    // Asked without waiting; read only for the gateway client it was asked for.
    const QPointer<KestorTagClient> client(m_client);
    openJsonFileDialog(this, QStringLiteral("tagImportFileDialog"), title, QString(),
                       [this, client, title, then](const QString &path) {
                           // The null test comes first because a destroyed client leaves the
                           // QPointer null, which would equal an m_client that is null as well.
                           if (client && client == m_client)
                               readImportFile(title, path, then);
                       });
}

// Three stages: the worker reads the file, the result waits for an import turn, and then either a
// warning box or the callback uses that turn. A read that fails on the worker comes back as a
// result with ok false and takes the same warning path.
void TagBrowserPanel::readImportFile(const QString &title, const QString &path,
                                     const std::function<void(const QString &, const QString &)> &then)
{
    // An import file can be large: it is read off the GUI thread, under the import limit.
    runOffThread<resourceportability::ImportFileRead>(
        this, "reading the import file", [path] { return resourceportability::readImportFile(path); },
        [this, title, path, then](const resourceportability::ImportFileRead &read) {
            // The handler must see that endTurn is called on every path. The failure branch hands
            // it to the box, so the scope guard is made only after that branch has returned.
            inImportTurn([this, title, path, then, read](const std::function<void()> &endTurn) {
                if (!read.ok) {
                    openInTurn(new QMessageBox(QMessageBox::Warning, title, kestornet::shownReplyText(read.error),
                                               QMessageBox::Ok, this),
                               endTurn);
                    return;
                }
                // Ends the turn when then returns, however it returns. Both import callbacks
                // merely start the parse on another thread, and the parsed document asks for a
                // turn of its own, so this one covers just the handover.
                const auto ends = qScopeGuard(endTurn);
                then(read.text, QFileInfo(path).fileName());
            });
        },
        [path](const QString &why) { return resourceportability::failedImportFileRead(path, why); });
}

// Runs handle when the panel's import turn comes and gives it the function that ends the turn. The
// handler has to call that function or pass it on along each path, because nothing here ends the
// turn after handle returns.
void TagBrowserPanel::inImportTurn(std::function<void(std::function<void()>)> handle)
{
    m_importTurns->holdTurn(
        [self = QPointer<TagBrowserPanel>(this), handle = std::move(handle)](const ImportTurns::EndTurn &endTurn) {
            // The panel may be gone by the time the turn comes. The turn is then given back
            // without running the handler, whose captured panel pointer would dangle.
            if (!self) {
                endTurn();
                return;
            }
            handle(endTurn);
        });
}

// Fetches the folder's persisted tags and puts them on the clipboard as an exchange document. The
// clipboard changes only after a successful answer, so a failed request leaves its earlier content
// in place; an empty folder still copies a document with an empty list.
void TagBrowserPanel::copyFolderTagsJson(const QString &folder)
{
    if (!m_client)
        return;
    m_client->exportTagConfig(this, m_currentProvider, folder, [this](bool ok, const QJsonArray &tags, const QString &error) {
        post([this, ok, tags, error] {
            if (!ok) {
                noticeFromReply(true, tr("Copy folder tags JSON"), error);
                return;
            }
            QApplication::clipboard()->setText(indentedJson(tagsDocument(tags)));
        });
    });
}

// The gateway is asked first and the file dialog opens only once the tags have arrived, so a
// failed export never asks for a path. What gets written is the list from that answer, however
// long the dialog stays open.
void TagBrowserPanel::exportFolderTagsToFile(const QString &folder)
{
    if (!m_client)
        return;
    const QString title = tr("Export tags");
    m_client->exportTagConfig(this, m_currentProvider, folder,
                              [this, title, folder](bool ok, const QJsonArray &tags, const QString &error) {
                                  post([this, title, folder, ok, tags, error] {
                                      if (!ok) {
                                          noticeFromReply(true, title, error);
                                          return;
                                      }
                                      // Asked from the export's answer: window-modal, without a loop of its own.
                                      openJsonFileDialog(this, QStringLiteral("tagExportFileDialog"), title,
                                                         exportFileName(folder),
                                                         [this, title, folder, tags](const QString &chosen) {
                                                             // The suffix is settled before the write, so the
                                                             // path named in the success notice is the one that
                                                             // was really written.
                                                             writeFolderTagsExport(title, folder, withJsonSuffix(chosen), tags);
                                                         });
                                  });
                              });
}

// Writes the fetched list on a worker and reports the result in a notice. An empty list is written
// too, and its notice explains why there was nothing to export instead of giving a count of 0.
void TagBrowserPanel::writeFolderTagsExport(const QString &title, const QString &folder, const QString &path,
                                            const QJsonArray &tags)
{
    const QJsonObject document = tagsDocument(tags);
    // Taken here so that the result handler carries a number and not another reference to the tag
    // array.
    const qsizetype count = tags.size();
    runOffThread<JsonFileWrite>(
        this, "writing the tags export", [path, document] { return writeJsonFile(path, document); },
        [this, title, folder, path, count](const JsonFileWrite &written) {
            if (!written.ok) {
                noticeFromReply(true, title, written.error);
                return;
            }
            noticeFromReply(false, title,
                            count == 0 ? tr("Exported an empty list — no persisted tags under '%1'. "
                                            "(Runtime-only tags have no providers[].tags[] entry.)")
                                             .arg(folder.isEmpty() ? tr("this provider") : folder)
                                       : tr("Exported %1 tag(s) to %2").arg(QString::number(count), path));
        },
        [path](const QString &why) { return failedJsonFileWrite(path, why); });
}

// Copies one tag's config as a bare object, without the schemaVersion and tags wrapper that a
// folder copy gets. The clipboard is left alone both when the request fails and when the tag has
// no persisted entry.
void TagBrowserPanel::copyTagJson(const QString &path)
{
    if (!m_client)
        return;
    const QString title = tr("Copy tag JSON");
    m_client->fetchTagConfig(this, path, [this, title, path](bool ok, const QJsonObject &tag, bool declared, const QString &error) {
        post([this, title, path, ok, tag, declared, error] {
            if (!ok) {
                noticeFromReply(true, title, error);
                return;
            }
            // A successful answer can still mean that no config entry exists. This is tested after
            // ok and reported as information, not as an error.
            if (!declared) {
                noticeFromReply(false, title,
                                tr("'%1' has no persisted config entry — nothing to copy (a runtime-only tag has "
                                   "no providers[].tags[] entry).")
                                    .arg(path));
                return;
            }
            QApplication::clipboard()->setText(indentedJson(tag));
        });
    });
}

// Builds the JSON from the path and type the caller passed in and takes only the overrides from
// the gateway. The client call returns a list of instances, so the wanted one is searched for by
// exact path.
void TagBrowserPanel::copyUdtInstanceJson(const QString &path, const QString &udtType)
{
    if (!m_client)
        return;
    m_client->fetchUdtInstances(this, [this, path, udtType](bool ok, const QList<UdtInstance> &instances, const QString &error) {
        post([this, path, udtType, ok, instances, error] {
            if (!ok) {
                noticeFromReply(true, tr("Copy instance JSON"), error);
                return;
            }
            // Stays empty when no instance in the answer has this path. The JSON is copied all the
            // same, with the path, the type and no overrides.
            QJsonObject overrides;
            for (const UdtInstance &instance : instances)
                if (instance.path == path) {
                    overrides = instance.overrides;
                    break;
                }
            QApplication::clipboard()->setText(indentedJson(udtInstanceJson(path, udtType, overrides)));
        });
    });
}

void TagBrowserPanel::pasteTagsJson()
{
    if (!m_client)
        return;
    // Text and target are both taken at the moment of the paste, so choosing another provider
    // while the text is being parsed does not redirect it.
    if (const auto text = clipboardImportText(this, tr("Paste tags JSON")))
        importTagDocument(*text, QStringLiteral("clipboard"), false, tagImportTarget());
}

void TagBrowserPanel::importTagsFromFile()
{
    if (!m_client)
        return;
    // Fixed before the dialog opens. The import goes to the provider chosen when the command was
    // given, even if the selection changes while the dialog is up or the file is being read.
    const TagImportTarget target = tagImportTarget();
    readImportFileThen(tr("Import tags"), [this, target](const QString &text, const QString &fileName) {
        importTagDocument(text, fileName, true, target);
    });
}

// Common path for pasted and imported tags: parse on a worker, wait for a turn, then let
// applyTagDocument check and send. The target travels along by value because the panel's selection
// and client may change between these steps.
void TagBrowserPanel::importTagDocument(const QString &text, const QString &sourceLabel, bool fromFile,
                                        const TagImportTarget &target)
{
    quint64 paste = 0;
    // Only pastes are registered, by kind, text and provider, and a 0 from begin stops the paste
    // here without a message. File imports skip the call and keep paste at 0.
    if (!fromFile && !(paste = m_pastesReading.begin(int(PasteKind::Tags), text, target.provider)))
        return;
    // Up to the import limit of text: parsed off the GUI thread.
    runOffThread<ListDocument>(
        this, "reading the tags to import",
        [text, sourceLabel] { return parseListDocument(text, QStringLiteral("tags"), QStringLiteral("path"), sourceLabel); },
        [this, sourceLabel, fromFile, paste, target](const ListDocument &document) {
            // Released as soon as the parse is over, before waiting for a turn, so a paste is
            // registered only while its text is being read. A parse that failed on the worker
            // comes through here as well, as an Invalid document.
            m_pastesReading.finish(paste);
            inImportTurn([this, document, sourceLabel, fromFile, target](const std::function<void()> &endTurn) {
                applyTagDocument(document, sourceLabel, fromFile, target, endTurn);
            });
        },
        [sourceLabel](const QString &why) { return unreadDocument(sourceLabel, why); });
}

// Returns true when the document was turned down. The box shown for it has then taken over
// endTurn, so the caller must return without ending the turn itself; on false the turn is still
// the caller's to end.
bool TagBrowserPanel::documentRefused(const ListDocument &document, const QString &title, const QString &sourceLabel,
                                      bool fromFile, const std::function<void()> &endTurn)
{
    if (document.shape == ListDocumentShape::Invalid) {
        // The refusal may quote the document: its keys.
        openInTurn(new QMessageBox(QMessageBox::Warning, title, kestornet::shownReplyText(document.message),
                                   QMessageBox::Ok, this),
                   endTurn);
        return true;
    }
    if (document.items.isEmpty()) {
        openInTurn(new QMessageBox(QMessageBox::Information, title,
                                   fromFile ? tr("%1 holds an empty list — nothing to import.").arg(sourceLabel)
                                            : tr("Nothing to paste — the list is empty."),
                                   QMessageBox::Ok, this),
                   endTurn);
        return true;
    }
    return false;
}

// Both checks come before the scope guard is made, because each of them disposes of endTurn when
// it returns true. A guard made earlier would end the turn a second time, and while the box is
// still open.
void TagBrowserPanel::applyTagDocument(const ListDocument &document, const QString &sourceLabel, bool fromFile,
                                       const TagImportTarget &target, const std::function<void()> &endTurn)
{
    const QString title = fromFile ? tr("Import tags") : tr("Paste tags JSON");
    if (documentRefused(document, title, sourceLabel, fromFile, endTurn))
        return;
    if (tagImportTargetGone(target, title, sourceLabel, endTurn))
        return;
    const auto ends = qScopeGuard(endTurn);
    // The first attempt asks the gateway to refuse on collisions, so existing tags are not
    // overwritten or skipped until the engineer has chosen. The turn ends once the request is out;
    // the answer takes a new one.
    sendTagImport(target, sourceLabel, title, document.items, QStringLiteral("refuse"));
}

// True means the import was dropped and endTurn has been passed on or called, as with
// documentRefused. It is asked before the first send and again after the collision question, since
// client and provider list can change in between.
bool TagBrowserPanel::tagImportTargetGone(const TagImportTarget &target, const QString &title, const QString &sourceLabel,
                                          const std::function<void()> &endTurn)
{
    const bool sameGateway = target.client && target.client == m_client;
    // An empty provider name is accepted without a lookup. Any other must match an entry exactly,
    // so "line1" does not pass for "Line1".
    const bool listed = target.provider.isEmpty()
                        || m_providerCombo->findText(target.provider, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0;
    if (sameGateway && listed)
        return false;
    // When client and provider are both gone, the switched project is what gets logged and no box
    // appears. The box is kept for a provider missing from the gateway that is still open.
    qInfo().noquote() << QStringLiteral("[TagBrowserPanel] Tag import dropped: %1 while the import was under way:")
                             .arg(sameGateway ? QStringLiteral("its provider is gone") : QStringLiteral("the project switched"))
                      << logText(target.provider, 200) << logText(sourceLabel, 400);
    // Another project opened: the engineer left that import behind. A provider gone is worth a word.
    if (sameGateway)
        openInTurn(new QMessageBox(QMessageBox::Warning, title,
                                   tr("Nothing was imported — provider [%1] is no longer on the gateway.").arg(target.provider),
                                   QMessageBox::Ok, this),
                   endTurn);
    else
        endTurn();
    return true;
}

// Up to 20 outcome lines are shown in full; from 21 on the text is shortened and the full list
// moves to the details. The sent count is used only when the gateway accepted the import without
// listing any outcomes.
void TagBrowserPanel::showImportOutcomes(const QString &title, const QStringList &lines, qsizetype sent,
                                         const std::function<void()> &endTurn)
{
    QMessageBox *box = nullptr;
    if (lines.size() <= kOutcomeLinesShown) {
        box = new QMessageBox(QMessageBox::Information, title,
                              lines.isEmpty() ? tr("%1 tag(s) imported.").arg(sent) : lines.join(QLatin1Char('\n')),
                              QMessageBox::Ok, this);
    } else {
        // A box with a line per tag of a large import would stand taller than the screen, its
        // button out of reach: the whole list goes behind "Show Details…".
        box = new QMessageBox(QMessageBox::Information, title, listedNames(lines, kOutcomeLinesShown), QMessageBox::Ok, this);
        box->setDetailedText(lines.join(QLatin1Char('\n')));
    }
    // The tree is reloaded from the box's button handler, so it is not rebuilt before the outcome
    // has been answered.
    openInTurn(box, endTurn, [this](QAbstractButton *) { reloadTagTree(); });
}

// Sends one batch under a collision mode of "refuse", "overwrite" or "skip", and deals with three
// answers: success, collisions to ask about, or a refusal. After the question it calls itself with
// the chosen mode, which is why target, label and tags are captured all the way through.
void TagBrowserPanel::sendTagImport(const TagImportTarget &target, const QString &sourceLabel, const QString &title,
                                    const QJsonArray &tags,
                                    const QString &collision)
{
    if (!m_client)
        return;
    m_client->importTags(this, target.provider, collision, tags,
                         [this, target, sourceLabel, tags, title](bool ok, const QList<KestorTagClient::TagImportOutcome> &outcomes,
                                                           const QStringList &collisions, const QString &error) {
                             post([this, target, sourceLabel, tags, title, ok, outcomes, collisions, error] {
                                 // The turn under which the request was sent has already ended, so
                                 // the answer needs its own before it may open a box.
                                 inImportTurn([this, target, sourceLabel, tags, title, ok, outcomes, collisions,
                                               error](const std::function<void()> &endTurn) {
                                     if (ok) {
                                         // An outcome for path "A/B" with result "x" and error "y"
                                         // becomes "A/B — x: y"; without an error it stops after
                                         // the result. The three values go in through a single arg
                                         // call, so a path that contains "%2" is not expanded
                                         // again.
                                         QStringList lines;
                                         for (const KestorTagClient::TagImportOutcome &o : outcomes)
                                             lines << QStringLiteral("%1 — %2%3").arg(
                                                 o.path, o.outcome,
                                                 o.error.isEmpty() ? QString() : QStringLiteral(": ") + o.error);
                                         showImportOutcomes(title, lines, tags.size(), endTurn);
                                         return;
                                     }
                                     // An error text takes precedence: if the answer carries both
                                     // an error and collisions, the error is shown and no question
                                     // is asked.
                                     if (error.isEmpty() && !collisions.isEmpty()) {
                                         askCollisionHandling(
                                             this, title,
                                             tr("%1 tag(s) already exist:\n\n%2\n\nHow should they be handled?")
                                                 .arg(QString::number(collisions.size()), listedNames(collisions)),
                                             endTurn,
                                             [this, target, sourceLabel, tags, title](CollisionChoice choice,
                                                                                      const std::function<void()> &endTurn) {
                                                 // Anything but overwrite or skip abandons the
                                                 // import: nothing more is sent, and the turn has to
                                                 // be ended here because no box follows.
                                                 if (choice != CollisionChoice::Overwrite && choice != CollisionChoice::Skip) {
                                                     endTurn();
                                                     return;
                                                 }
                                                 // The question was up a while: the provider may have gone meanwhile.
                                                 if (tagImportTargetGone(target, title, sourceLabel, endTurn))
                                                     return;
                                                 const auto ends = qScopeGuard(endTurn);
                                                 // The whole list is sent again, not just the
                                                 // colliding tags, and the gateway applies the chosen
                                                 // mode to it.
                                                 sendTagImport(target, sourceLabel, title, tags,
                                                               choice == CollisionChoice::Overwrite
                                                                   ? QStringLiteral("overwrite")
                                                                   : QStringLiteral("skip"));
                                             });
                                         return;
                                     }
                                     auto *refused = new QMessageBox(QMessageBox::Warning, title,
                                                                     error.isEmpty()
                                                                         ? tr("Kestor refused the import without a reason.")
                                                                         : error,
                                                                     QMessageBox::Ok, this);
                                     // It quotes the file's paths.
                                     refused->setTextFormat(Qt::PlainText);
                                     openInTurn(refused, endTurn);
                                 });
                             });
                         });
}

// Works from the cached definitions without asking the gateway. A name that is not in the cache
// leaves the clipboard unchanged.
void TagBrowserPanel::copyUdtDefinitionJson(const QString &name)
{
    if (const UdtDefinition *d = cachedDefinition(name))
        QApplication::clipboard()->setText(indentedJson(udtDefinitionToJson(*d)));
}

void TagBrowserPanel::exportUdtDefinitionToFile(const QString &name)
{
    const UdtDefinition *d = cachedDefinition(name);
    if (!d)
        return;
    // Converted before the dialog opens because d points into the cache, which may be reloaded
    // while the dialog is up. The callbacks hold this copy and never the pointer.
    const QJsonObject object = udtDefinitionToJson(*d);
    const QString title = tr("Export UDT definition");
    // The definition as it was when asked is what is written.
    openJsonFileDialog(this, QStringLiteral("udtExportFileDialog"), title, name + QStringLiteral(".json"),
                       [this, title, name, object](const QString &chosen) {
                           const QString path = withJsonSuffix(chosen);
                           runOffThread<JsonFileWrite>(
                               this, "writing the UDT definition export", [path, object] { return writeJsonFile(path, object); },
                               [this, title, name, path](const JsonFileWrite &written) {
                                   // The worker's answer: window-modal, without a loop of its own.
                                   if (written.ok)
                                       noticeFromReply(false, title, tr("Exported '%1' to %2").arg(name, path));
                                   else
                                       noticeFromReply(true, title, written.error);
                               },
                               [path](const QString &why) { return failedJsonFileWrite(path, why); });
                       });
}

// Writes every cached definition into one document that importUdtDocument can read back. With an
// empty cache it stops at a notice, so no file is made, whereas the tags export does write an
// empty list.
void TagBrowserPanel::exportUdtDefinitionsToFile()
{
    const QString title = tr("Export UDT definitions");
    if (m_udtDefinitions.isEmpty()) {
        noticeFromReply(false, title, tr("No UDT definitions are authored on this gateway."));
        return;
    }
    QJsonArray definitions;
    for (const UdtDefinition &d : std::as_const(m_udtDefinitions))
        definitions.append(udtDefinitionToJson(d));
    // The key must stay the same as the one importUdtDocument passes to parseListDocument.
    const QJsonObject document{{QStringLiteral("schemaVersion"), kExchangeSchemaVersion},
                               {QStringLiteral("udtDefinitions"), definitions}};
    const qsizetype count = definitions.size();
    // The list as it was when asked is what is written.
    openJsonFileDialog(
        this, QStringLiteral("udtExportFileDialog"), title, QStringLiteral("udt-definitions.json"),
        [this, title, document, count](const QString &chosen) {
            const QString path = withJsonSuffix(chosen);
            runOffThread<JsonFileWrite>(
                this, "writing the UDT definitions export", [path, document] { return writeJsonFile(path, document); },
                [this, title, count, path](const JsonFileWrite &written) {
                    if (written.ok)
                        noticeFromReply(false, title, tr("Exported %1 definition(s) to %2").arg(QString::number(count), path));
                    else
                        noticeFromReply(true, title, written.error);
                },
                [path](const QString &why) { return failedJsonFileWrite(path, why); });
        });
}

void TagBrowserPanel::pasteUdtDefinitionsJson()
{
    if (!m_client)
        return;
    // The current client goes along with the text, so a project switch during the parse can be
    // noticed afterwards.
    if (const auto text = clipboardImportText(this, tr("Paste definition JSON")))
        importUdtDocument(*text, QStringLiteral("clipboard"), false, m_client);
}

void TagBrowserPanel::importUdtDefinitionsFromFile()
{
    if (!m_client)
        return;
    // readImportFileThen compares the client only up to the moment a path is chosen. This second
    // pointer lets the import notice a switch that happens later, while the file is being read or
    // parsed.
    const QPointer<KestorTagClient> client(m_client);
    readImportFileThen(tr("Import UDT definitions"), [this, client](const QString &text, const QString &fileName) {
        importUdtDocument(text, fileName, true, client);
    });
}

// Same route as importTagDocument, but bound to a client instead of a provider. The paste is
// accordingly registered by kind and text alone.
void TagBrowserPanel::importUdtDocument(const QString &text, const QString &sourceLabel, bool fromFile,
                                        const QPointer<KestorTagClient> &client)
{
    quint64 paste = 0;
    if (!fromFile && !(paste = m_pastesReading.begin(int(PasteKind::UdtDefinitions), text)))
        return;
    // Up to the import limit of text: parsed off the GUI thread.
    runOffThread<ListDocument>(
        this, "reading the UDT definitions to import",
        [text, sourceLabel] {
            return parseListDocument(text, QStringLiteral("udtDefinitions"), QStringLiteral("name"), sourceLabel);
        },
        [this, sourceLabel, fromFile, paste, client](const ListDocument &document) {
            m_pastesReading.finish(paste);
            inImportTurn([this, document, sourceLabel, fromFile, client](const std::function<void()> &endTurn) {
                // The client is compared before the document is judged, so a malformed document
                // from a project left behind gives a log line and not a warning box. For tags the
                // order is the reverse.
                if (!udtImportLeftBehind(client, sourceLabel, endTurn))
                    applyUdtDocument(document, sourceLabel, fromFile, client, endTurn);
            });
        },
        [sourceLabel](const QString &why) { return unreadDocument(sourceLabel, why); });
}

// True means the import is over and its turn has ended, so the caller just returns. It is used
// where nothing has been sent yet, hence the 0; once sending has begun, applyUdtDefinitionAt makes
// its own comparison and counts the rest.
bool TagBrowserPanel::udtImportLeftBehind(const QPointer<KestorTagClient> &client, const QString &sourceLabel,
                                          const std::function<void()> &endTurn)
{
    if (client && client == m_client)
        return false;
    // The engineer left that import behind with its project: its definitions are not the open one's.
    logUdtImportDropped(sourceLabel, 0);
    endTurn();
    return true;
}

// endTurn goes on to whichever step finishes the import, so no guard is made here: the import may
// still have to hold the turn for its collision question.
void TagBrowserPanel::applyUdtDocument(const ListDocument &document, const QString &sourceLabel, bool fromFile,
                                       const QPointer<KestorTagClient> &client, const std::function<void()> &endTurn)
{
    const QString title = fromFile ? tr("Import UDT definitions") : tr("Paste definition JSON");
    if (documentRefused(document, title, sourceLabel, fromFile, endTurn))
        return;
    importUdtDefinitions(document.items, title, endTurn, client, sourceLabel);
}

// Checks the batch in three passes: each entry parses, no name occurs twice, and which names
// already exist. One bad entry refuses the whole batch, so a refusal at this stage never leaves
// part of it on the gateway.
void TagBrowserPanel::importUdtDefinitions(const QJsonArray &entries, const QString &title,
                                           const std::function<void()> &endTurn, const QPointer<KestorTagClient> &client,
                                           const QString &sourceLabel)
{
    // Gives the turn to the warning box, so every use must be followed by a return. Entry numbers
    // in these messages count from 1: index 0 is reported as entry 1.
    const auto refuse = [this, title, endTurn](const QString &why) {
        openInTurn(new QMessageBox(QMessageBox::Warning, title, why, QMessageBox::Ok, this), endTurn);
    };
    // Every entry is checked before anything is sent.
    auto run = std::make_shared<UdtImportRun>();
    run->title = title;
    run->client = client;
    run->sourceLabel = sourceLabel;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (!entries.at(i).isObject()) {
            refuse(tr("Refused — entry %1 is not a JSON object.").arg(i + 1));
            return;
        }
        UdtDefinition definition;
        QString reason;
        if (!udtDefinitionFromJson(entries.at(i).toObject(), definition, reason)) {
            refuse(tr("Refused — entry %1 is invalid:\n\n%2\n\nNothing was imported.").arg(QString::number(i + 1), reason));
            return;
        }
        run->definitions << definition;
    }
    // Duplicates have to be refused because existing is worked out once, before sending. A second
    // definition of a new name would otherwise go out as another create after the first had
    // already made it.
    QSet<QString> names;
    for (const UdtDefinition &d : std::as_const(run->definitions)) {
        if (names.contains(d.name)) {
            refuse(tr("Refused — '%1' appears more than once in this batch.").arg(d.name));
            return;
        }
        names.insert(d.name);
    }
    QStringList existing;
    for (const UdtDefinition &d : std::as_const(run->definitions))
        if (cachedDefinition(d.name))
            existing << d.name;
    // The list keeps the batch order for the question's text, while the set serves the lookup made
    // for each definition during the run.
    run->existing = QSet<QString>(existing.begin(), existing.end());
    if (existing.isEmpty()) {
        // This turn covers only the start of the run. The gateway answers arrive later, and the
        // result box asks for a turn of its own.
        const auto ends = qScopeGuard(endTurn);
        applyUdtDefinitionAt(run, 0);
        return;
    }
    askCollisionHandling(this, title,
                         tr("%1 definition(s) already exist:\n\n%2\n\nHow should they be handled?")
                             .arg(QString::number(existing.size()), listedNames(existing)),
                         endTurn, [this, run](CollisionChoice choice, const std::function<void()> &endTurn) {
                             if (choice != CollisionChoice::Overwrite && choice != CollisionChoice::Skip) {
                                 endTurn();
                                 return;
                             }
                             // The question may have stayed open across a project switch, so the
                             // client is compared again before the first definition is sent.
                             if (udtImportLeftBehind(run->client, run->sourceLabel, endTurn))
                                 return;
                             run->overwrite = choice == CollisionChoice::Overwrite;
                             // Names in the batch are unique, so equal sizes mean that all of them
                             // exist: with 3 definitions and 3 existing names, skipping leaves
                             // nothing to send. Without this test the run would merely list 3
                             // skips.
                             if (!run->overwrite && run->existing.size() == run->definitions.size()) {
                                 openInTurn(new QMessageBox(QMessageBox::Information, run->title,
                                                            tr("Every definition in this file already exists — nothing to do."),
                                                            QMessageBox::Ok, this),
                                            endTurn);
                                 return;
                             }
                             const auto ends = qScopeGuard(endTurn);
                             applyUdtDefinitionAt(run, 0);
                         });
}

// One step of the run: skip or send the definition at index, then go on with index + 1. The next
// request leaves only after the previous answer, so at most one is under way and the log follows
// the batch order.
void TagBrowserPanel::applyUdtDefinitionAt(const std::shared_ptr<UdtImportRun> &run, int index)
{
    // Each answer may come back after another project opened: the rest is not sent to that one, and
    // the last one's outcome is not shown over it.
    if (m_client && run->client != m_client) {
        // index counts the definitions already dealt with. A switch noticed at index 2 of 5 logs 3
        // not sent; after the last answer the difference is 0 and the count is left out.
        logUdtImportDropped(run->sourceLabel, run->definitions.size() - index);
        return;
    }
    // The run finishes here when the list is used up or when the panel has no client at all. In
    // both cases the box shows what has been logged so far.
    if (index >= run->definitions.size() || !m_client) {
        refresh();
        // The run holds no turn while it waits for answers, so the result has to take one before
        // it can open its box.
        inImportTurn([this, run](const std::function<void()> &endTurn) {
            auto *box = new QMessageBox(QMessageBox::Information, run->title,
                                        run->log.isEmpty() ? tr("Nothing was imported.")
                                                           : listedNames(run->log, kOutcomeLinesShown),
                                        QMessageBox::Ok, this);
            // A line per definition: a large import's whole log goes behind "Show Details…", as the tags' does.
            if (run->log.size() > kOutcomeLinesShown)
                box->setDetailedText(run->log.join(QLatin1Char('\n')));
            openInTurn(box, endTurn);
        });
        return;
    }
    const UdtDefinition definition = run->definitions.at(index);
    const bool exists = run->existing.contains(definition.name);
    // A skipped definition needs no request, so the next step is called directly instead of from
    // an answer.
    if (exists && !run->overwrite) {
        run->log << tr("%1 — skipped (already exists)").arg(definition.name);
        applyUdtDefinitionAt(run, index + 1);
        return;
    }
    // Shared by create and update. A failure is logged and the run goes on with the next
    // definition, so one rejected definition does not hold back the others, and those already
    // imported stay.
    const auto done = [this, run, index, name = definition.name](bool ok, const QString &error) {
        post([this, run, index, name, ok, error] {
            run->log << (ok ? tr("%1 — imported").arg(name) : tr("%1 — FAILED: %2").arg(name, error));
            applyUdtDefinitionAt(run, index + 1);
        });
    };
    // The choice rests on the cache as it was when the batch was checked. updateUdt's answer
    // carries an extra flag, which the wrapper drops so that done fits both calls.
    if (exists)
        m_client->updateUdt(this, definition.name, definition,
                            [done](bool ok, bool, const QString &error) { done(ok, error); });
    else
        m_client->createUdt(this, definition, done);
}

} // namespace ostrel::tessan
