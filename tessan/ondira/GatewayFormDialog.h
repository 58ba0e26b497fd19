#pragma once

#include "ondira/AgentClient.h"
#include "ondira/WritesInFlight.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace ostrel::tessan::ondira {

// What the forms that edit one definition kept on the gateway share: the eye header, the
// read-only banner, the error line, and a save that reports the gateway's refusals.
class GatewayFormDialog : public QDialog
{
public:
    void setReadOnly(bool readOnly, const QString &reason);
    // The session signed in anew: a form its refused token (401) made read-only is editable
    // again, when mayEdit still says so.
    void signedInAgain();
    // Whether the signed-in session may edit this definition; empty when it may.
    std::function<bool()> mayEdit;
    // Close, Escape and the close button ask before dropping edits the gateway lacks.
    void reject() override;
    // Whether closing the form would drop edits the gateway lacks.
    bool holdsUnsavedEdits() const;
    // Brings the form forward and asks as Close does; `dropped` runs once the edits were let go
    // and the form closed, with every other close that waited on the same question. Kept
    // editing, nothing runs.
    void askToDropEditsThen(std::function<void()> dropped);
    // Whether a save is on its way: the gateway may yet refuse what it sends.
    bool savesEdits() const;
    // `ended` hears whether the gateway took the save on its way, also once the form is gone.
    // Nothing is on its way: it never runs.
    void whenSaveEnds(std::function<void(bool stored)> ended);
    // The name of the stored definition the form edits; empty while it is new.
    QString storedName() const;
    // Where each save counts itself in from its first request to its answer, when set: a window
    // closing waits for them, also for those of a form closed meanwhile.
    std::shared_ptr<WritesInFlight> writesInFlight;

protected:
    // One save: `problems` and a non-empty `takenMessage` stop it before anything is sent. A new one
    // with `takenOnGateway` first reads its name on the gateway, and is refused while another new
    // save of that path from this designer is on its way; a stored one with `stateOf` first reads
    // the gateway's copy.
    struct SaveRequest {
        QString path;
        QJsonObject body;
        QStringList problems;
        QString takenMessage;
        // Shown when a new definition's name turns out to be held on the gateway already, or by
        // another new save on its way.
        QString takenOnGateway;
        // With "%1" for the status, shown when the refusal names no problem.
        QString refusedText;
        std::function<QStringList(const QJsonObject &)> readProblems;
        // Runs on a stored answer, also once the form is gone: it must not reach into the form.
        std::function<void(const QJsonObject &)> saved;
        // The gateway's copy of a definition as the form would send it. With it, a stored
        // definition is read first and not replaced when it differs from `gatewayCopy`, shown
        // then with `changedOnGateway`.
        std::function<QJsonObject(const QJsonObject &)> stateOf;
        QString changedOnGateway;
    };

    GatewayFormDialog(AgentApi *api, bool isNew, QString readOnlyText, QWidget *parent);

    virtual void updateEnabledState() = 0;
    // The definition as the form would send it, for telling whether it differs from the stored one.
    virtual QJsonObject formState() const = 0;
    // Called once the fields show the stored definition.
    void rememberStoredState();

    static bool isOk(const AgentReply &reply);
    // A refusal that came once its form had closed, told from the window the form came from
    // (`owned`: it had one), under the form's title: what was not done, then the gateway's lines.
    static void tellAfterClose(const QPointer<QWidget> &owner, bool owned, const QString &title, const QString &what,
                               const QStringList &messages);
    // The eye and title, then the hidden read-only banner; names are "<prefix>_eye", "<prefix>_banner".
    void addHeader(QVBoxLayout *root, const QString &prefix, const QString &title);
    void addErrorLine(QVBoxLayout *root, const QString &prefix);
    void showErrors(const QStringList &messages);
    // 401 and 403 turn the form read-only with the gateway's reason.
    void applyAuthRefusal(const AgentReply &reply);
    // A refused request: read-only on 401/403, and its message or `fallback` ("%1" the status).
    void showRefusal(const AgentReply &reply, const QString &fallback);
    // `done` (may be empty) hears whether it was stored, in every case. A 401 or 403 to the read
    // before the write (a new definition's name, a stored one's copy) locks the form and sends
    // nothing more; any other failed read but 404 sends nothing either.
    void saveDefinition(SaveRequest request, std::function<void(bool)> done);

    AgentApi *api = nullptr;
    bool isNew = false;
    bool readOnly = false;
    bool busy = false;
    // Set when nothing on the form is worth keeping any more (the definition was deleted).
    bool dropEdits = false;
    // The stored definition as the form last knew it (opened or saved), by the request's `stateOf`;
    // empty while it is new.
    std::optional<QJsonObject> gatewayCopy;
    // What the saves that got no answer sent since the last answered one: any may have landed, so
    // a read of one is no one else's. The newest few; more in a row is a gateway gone.
    QList<QJsonObject> unansweredCopies;

    QLabel *eye = nullptr;
    QLabel *banner = nullptr;
    QLabel *errors = nullptr;

private:
    using SaveEnds = QList<std::function<void(bool)>>;

    // The gateway's lines of a refused save, or the request's own text for its status.
    static QStringList refusalLines(const SaveRequest &request, const AgentReply &reply);
    // "Discard changes?", asked once however many closes wait on it.
    void askToDrop();

    QString readOnlyText;
    // Read-only because the gateway refused the session's token, not for want of a right.
    bool refusedSignIn = false;
    QJsonObject storedState;
    // What a save on its way sends: closing with just that asks nothing.
    std::optional<QJsonObject> sendingState;
    // What waits for the answer to "Discard changes?" while it is up.
    QList<std::function<void()>> afterDropped;
    // What waits for the save on its way; shared with it, as its answer may outlive the form.
    std::shared_ptr<SaveEnds> saveEnds;
};

} // namespace ostrel::tessan::ondira
