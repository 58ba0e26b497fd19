#include "ondira/GatewayFormDialog.h"

#include "ondira/OndiraContext.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"

#include <QCoreApplication>
#include <QHash>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace ostrel::tessan::ondira {

namespace {

QLabel *noticeLabel(QWidget *parent, const QString &objectName, const char *state)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    ui::setState(label, state);
    label->hide();
    return label;
}

// The paths new definitions are being saved under, each with the save that holds it: the name
// check cannot see a PUT still on its way (held behind a project save), so a second new form of
// that name in this designer would replace the first. Touched on the GUI thread only.
QHash<QString, quint64> &newSavesOnTheirWay()
{
    static QHash<QString, quint64> paths;
    return paths;
}

// One new save's hold on its path, let go when the save ends or its answer can no longer come.
class NewSaveHold
{
public:
    explicit NewSaveHold(QString path)
        : m_path(std::move(path))
    {
        static quint64 lastId = 0;
        m_id = ++lastId;
        newSavesOnTheirWay().insert(m_path, m_id);
    }
    ~NewSaveHold() { release(); }
    NewSaveHold(const NewSaveHold &) = delete;
    NewSaveHold &operator=(const NewSaveHold &) = delete;

    void release()
    {
        if (const auto it = newSavesOnTheirWay().constFind(m_path); it != newSavesOnTheirWay().cend() && *it == m_id)
            newSavesOnTheirWay().erase(it);
    }

private:
    QString m_path;
    quint64 m_id = 0;
};

} // namespace

GatewayFormDialog::GatewayFormDialog(AgentApi *api_, bool isNew_, QString readOnlyText_, QWidget *parent)
    : QDialog(parent)
    , api(api_)
    , isNew(isNew_)
    , readOnlyText(std::move(readOnlyText_))
{
    setWindowIcon(ondiraEyeIcon(32));
}

void GatewayFormDialog::rememberStoredState()
{
    storedState = formState();
}

QString GatewayFormDialog::storedName() const
{
    return isNew ? QString() : storedState.value(QStringLiteral("name")).toString();
}

bool GatewayFormDialog::holdsUnsavedEdits() const
{
    // Locked by an ended sign-in, the edits are still the engineer's: a sign-in anew saves them.
    return (!readOnly || refusedSignIn) && !dropEdits && formState() != sendingState.value_or(storedState);
}

void GatewayFormDialog::askToDropEditsThen(std::function<void()> dropped)
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
    afterDropped.append(std::move(dropped));
    askToDrop();
}

void GatewayFormDialog::askToDrop()
{
    // Asked again while it is up, the box is only raised: the first answer serves every close
    // that waits on it.
    ui::askDiscardChangesThen(this, [this] {
        dropEdits = true;
        if (isVisible())
            QDialog::reject();
        for (const auto &dropped : std::exchange(afterDropped, {}))
            dropped();
    });
    // Kept editing, nothing that waited runs, neither now nor on a later Discard.
    for (QMessageBox *up : findChildren<QMessageBox *>(QStringLiteral("discardChangesBox"), Qt::FindDirectChildrenOnly)) {
        if (up->isVisible()) {
            connect(up, &QMessageBox::finished, this, [this] { afterDropped.clear(); });
            return;
        }
    }
    // Answered at once (a driver), or the form is gone.
    afterDropped.clear();
}

bool GatewayFormDialog::savesEdits() const
{
    return busy && sendingState.has_value();
}

void GatewayFormDialog::whenSaveEnds(std::function<void(bool stored)> ended)
{
    if (savesEdits() && saveEnds)
        saveEnds->append(std::move(ended));
}

void GatewayFormDialog::reject()
{
    if (holdsUnsavedEdits()) {
        // Asked without waiting: a delete's answer may have closed the form meanwhile.
        askToDrop();
        return;
    }
    QDialog::reject();
}

bool GatewayFormDialog::isOk(const AgentReply &reply)
{
    return reply.status >= 200 && reply.status <= 299;
}

void GatewayFormDialog::tellAfterClose(const QPointer<QWidget> &owner, bool owned, const QString &title,
                                       const QString &what, const QStringList &messages)
{
    // The window the form came from is gone as well: nobody is left to tell.
    if (owned && !owner)
        return;
    // The gateway's lines are its own: a box holds only so many of them.
    constexpr qsizetype kMaxLines = 20;
    constexpr qsizetype kMaxLineChars = 500;
    QStringList shown;
    for (const QString &line : messages.mid(0, kMaxLines))
        shown << cutWithEllipsis(line, kMaxLineChars);
    if (messages.size() > kMaxLines)
        shown << QChar(0x2026);
    // Told from inside the reply's handler: without waiting.
    ui::askMessageThen(owner.data(), QMessageBox::Warning, title, what + QStringLiteral("\n\n") + shown.join(QLatin1Char('\n')),
                       QStringLiteral("formRefusedAfterCloseBox"));
}

void GatewayFormDialog::addHeader(QVBoxLayout *root, const QString &prefix, const QString &title)
{
    auto *header = new QHBoxLayout;
    eye = new QLabel(this);
    eye->setObjectName(prefix + QStringLiteral("_eye"));
    eye->setPixmap(ondiraEyeIcon(18).pixmap(18, 18));
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this, [this] {
        eye->setPixmap(ondiraEyeIcon(18).pixmap(18, 18));
        setWindowIcon(ondiraEyeIcon(32));
    });
    header->addWidget(eye);
    header->addWidget(ui::sectionHeader(title, this), 1);
    root->addLayout(header);
    banner = noticeLabel(this, prefix + QStringLiteral("_banner"), "warning");
    root->addWidget(banner);
}

void GatewayFormDialog::addErrorLine(QVBoxLayout *root, const QString &prefix)
{
    errors = noticeLabel(this, prefix + QStringLiteral("_errors"), "error");
    root->addWidget(errors);
}

void GatewayFormDialog::showErrors(const QStringList &messages)
{
    // The gateway's problems, however many and however long, are laid out in one label.
    errors->setText(kestornet::shownReplyText(messages.join(QLatin1Char('\n'))));
    errors->setVisible(!messages.isEmpty());
}

void GatewayFormDialog::setReadOnly(bool readOnly_, const QString &reason)
{
    readOnly = readOnly_;
    refusedSignIn = false;
    banner->setText(reason.isEmpty() ? readOnlyText : reason);
    banner->setVisible(readOnly);
    updateEnabledState();
}

void GatewayFormDialog::applyAuthRefusal(const AgentReply &reply)
{
    if ((reply.status != 401 && reply.status != 403) || readOnly)
        return;
    setReadOnly(true, reply.message);
    // A sign-in anew answers a refused token; a missing right (403) it does not.
    refusedSignIn = reply.status == 401;
}

void GatewayFormDialog::signedInAgain()
{
    if (!std::exchange(refusedSignIn, false))
        return;
    const bool editable = !mayEdit || mayEdit();
    setReadOnly(!editable, QString());
}

void GatewayFormDialog::showRefusal(const AgentReply &reply, const QString &fallback)
{
    applyAuthRefusal(reply);
    showErrors({reply.message.isEmpty() ? fallback.arg(reply.status) : reply.message});
}

QStringList GatewayFormDialog::refusalLines(const SaveRequest &request, const AgentReply &reply)
{
    QStringList messages = request.readProblems ? request.readProblems(reply.json) : QStringList();
    if (messages.isEmpty())
        messages << (reply.message.isEmpty() ? request.refusedText.arg(reply.status) : reply.message);
    return messages;
}

void GatewayFormDialog::saveDefinition(SaveRequest request, std::function<void(bool)> done)
{
    const auto refuse = [&done](const QStringList &messages, GatewayFormDialog *form) {
        if (!messages.isEmpty())
            form->showErrors(messages);
        if (done)
            done(false);
    };
    if (readOnly || busy || !api)
        return refuse({}, this);
    if (!request.problems.isEmpty())
        return refuse(request.problems, this);
    // The gateway's PUT creates and replaces alike: a new definition must not overwrite another's.
    if (!request.takenMessage.isEmpty())
        return refuse({request.takenMessage}, this);
    const bool checksName = isNew && !request.takenOnGateway.isEmpty();
    if (checksName && newSavesOnTheirWay().contains(request.path))
        return refuse({request.takenOnGateway}, this);
    showErrors({});
    busy = true;
    sendingState = formState();
    updateEnabledState();
    // Heard after the form's own callback, which may close the form on a stored answer.
    saveEnds = std::make_shared<SaveEnds>();
    if (writesInFlight)
        saveEnds->append([write = writesInFlight->begin()](bool stored) { write->end(stored); });
    const auto ended = [ends = saveEnds](bool stored) {
        for (const auto &then : std::exchange(*ends, {}))
            then(stored);
    };
    done = [ended, done = std::move(done)](bool stored) {
        if (done)
            done(stored);
        ended(stored);
    };
    QPointer<GatewayFormDialog> self(this);
    const QPointer<QWidget> owner(parentWidget());
    const bool owned = owner != nullptr;
    const QString title = windowTitle();
    AgentApi *const gateway = api;
    const auto put = [self, owner, owned, title, gateway, request, ended, sent = *sendingState](std::function<void(bool)> done) {
        gateway->request(QStringLiteral("PUT"), request.path, request.body,
                         [self, owner, owned, title, request, ended, sent, done = std::move(done)](const AgentReply &reply) {
                             if (!self) {
                                 // Closed while it was on its way: the gateway may hold it all the same, and
                                 // when it does not, the edits are gone with the form, which is said.
                                 const bool stored = isOk(reply);
                                 if (stored && request.saved)
                                     request.saved(reply.json);
                                 if (!stored)
                                     tellAfterClose(owner, owned, title,
                                                    QCoreApplication::translate("ostrel::tessan::ondira::GatewayFormDialog",
                                                                                "The gateway did not take the save sent before "
                                                                                "the form was closed; those edits were not kept."),
                                                    refusalLines(request, reply));
                                 // Those waiting on it hear what came of it.
                                 ended(stored);
                                 // Nothing may follow on a form the engineer closed (a run, a test): its
                                 // callback hears the save as not done, though the owner's list has it.
                                 if (done)
                                     done(false);
                                 return;
                             }
                             self->busy = false;
                             self->sendingState.reset();
                             if (isOk(reply)) {
                                 self->storedState = sent;
                                 if (request.stateOf)
                                     self->gatewayCopy = request.stateOf(reply.json.isEmpty() ? request.body : reply.json);
                                 self->unansweredCopies.clear();
                                 self->isNew = false;
                                 self->updateEnabledState();
                                 request.saved(reply.json);
                                 if (done)
                                     done(true);
                                 return;
                             }
                             // No answer is no refusal: the gateway may hold what was sent, which
                             // the next save's read must not take for someone else's copy.
                             if (reply.status == 0 && request.stateOf) {
                                 constexpr qsizetype kKeptUnanswered = 8;
                                 if (self->unansweredCopies.size() == kKeptUnanswered)
                                     self->unansweredCopies.removeFirst();
                                 self->unansweredCopies.append(request.stateOf(request.body));
                             }
                             self->updateEnabledState();
                             // A 403 that lists what the definition holds wrong (a tool beyond the
                             // author's rights) is put right on the form: read-only, it would keep the
                             // edits from ever being saved. A refused token locks it all the same.
                             if (reply.status != 403 || reply.json.value(QStringLiteral("problems")).toArray().isEmpty())
                                 self->applyAuthRefusal(reply);
                             self->showErrors(refusalLines(request, reply));
                             if (done)
                                 done(false);
                         });
    };
    // The PUT replaces the whole definition: another designer's save made since this form last
    // knew the stored one would be lost unseen.
    const std::optional<QJsonObject> expected = !isNew && request.stateOf ? gatewayCopy : std::nullopt;
    const QList<QJsonObject> unanswered = request.stateOf ? unansweredCopies : QList<QJsonObject>();
    if (!checksName && !expected) {
        put(std::move(done));
        return;
    }
    if (checksName) {
        // Held until the PUT is answered, or the name check ends the save.
        done = [hold = std::make_shared<NewSaveHold>(request.path), done = std::move(done)](bool stored) {
            hold->release();
            if (done)
                done(stored);
        };
    }
    // The gateway's PUT creates and replaces alike, and the names the form was given may be
    // older than the gateway's list (another form, another designer): a new definition first
    // asks whether that name is free, a stored one whether it is still as the form knew it.
    // Only a definition of that name that is gone (404) lets it through unseen; a read that
    // failed otherwise (no answer, a busy gateway) checked nothing, so nothing is sent.
    gateway->request(QStringLiteral("GET"), request.path, {},
                     [self, owner, owned, title, request, put, expected, unanswered,
                      done = std::move(done)](const AgentReply &reply) mutable {
                         // The session may not read it, so it may not write it either: nothing is sent.
                         if (reply.status == 401 || reply.status == 403) {
                             if (!self) {
                                 tellAfterClose(owner, owned, title,
                                                QCoreApplication::translate("ostrel::tessan::ondira::GatewayFormDialog",
                                                                            "The gateway did not take the save sent before "
                                                                            "the form was closed; those edits were not kept."),
                                                refusalLines(request, reply));
                             } else {
                                 self->busy = false;
                                 self->sendingState.reset();
                                 self->updateEnabledState();
                                 self->applyAuthRefusal(reply);
                                 self->showErrors(refusalLines(request, reply));
                             }
                             if (done)
                                 done(false);
                             return;
                         }
                         // Another route may answer that path (the agents' run list answers "runs").
                         const QJsonValue name = request.body.value(QStringLiteral("name"));
                         const bool found = isOk(reply) && reply.json.value(QStringLiteral("name")) == name;
                         const bool unchecked = !isOk(reply) && reply.status != 404;
                         // The copy found is as this form knew it, or as one of its unanswered saves sent it.
                         const auto ours = [&] {
                             if (!request.stateOf)
                                 return false;
                             const QJsonObject copy = request.stateOf(reply.json);
                             return (expected && copy == *expected) || unanswered.contains(copy);
                         };
                         if (!unchecked && (!found || ours())) {
                             put(std::move(done));
                             return;
                         }
                         const QString refusal =
                             unchecked ? QCoreApplication::translate("ostrel::tessan::ondira::GatewayFormDialog",
                                                                     "Could not check the gateway's copy before saving "
                                                                     "(%1). Nothing was saved; try again.")
                                             .arg(reply.message.isEmpty() ? QString::number(reply.status)
                                                                          : cutWithEllipsis(reply.message, 300))
                             : expected ? request.changedOnGateway
                                        : request.takenOnGateway;
                         if (!self) {
                             tellAfterClose(owner, owned, title,
                                            QCoreApplication::translate("ostrel::tessan::ondira::GatewayFormDialog",
                                                                        "The save sent before the form was closed was not "
                                                                        "made; those edits were not kept."),
                                            {refusal});
                         } else {
                             self->busy = false;
                             self->sendingState.reset();
                             self->updateEnabledState();
                             self->showErrors({refusal});
                         }
                         if (done)
                             done(false);
                     });
}

} // namespace ostrel::tessan::ondira
