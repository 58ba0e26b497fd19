#pragma once

#include "ondira/OndiraApi.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QStringList>

#include <functional>

class QMenu;
class QMessageBox;
class QPlainTextEdit;

namespace ostrel::tessan::ondira {

enum class AssistEditorKind { Script = 0, NamedQuery = 1, Expression = 2 };

// What an editor tells the assistant about itself; each callable may be empty.
struct AssistEditorInfo {
    AssistEditorKind kind = AssistEditorKind::Script;
    std::function<QString()> resource;
    std::function<QString()> database;
    std::function<QString()> error;
    // The project the resource belongs to: two projects may hold a script of the same name and text.
    std::function<QString()> project;
};

struct AssistReview {
    QString before;
    QString after;
    QString title;
    QStringList warnings;
};

// Explain, Fix, Generate from comment and Complete on one code editor: the editor's text
// goes to the gateway, an explanation is shown, a suggestion is reviewed as a line diff and
// applied as one undo step, only while the text is still the one that was sent.
class AssistController : public QObject
{
public:
    AssistController(QPlainTextEdit *editor, AssistEditorInfo info);

    void run(AssistAction action);
    QMenu *buildContextMenu(const QPoint &position);
    void handleResult(const AssistRequest &request, const AssistResult &result);
    bool isBusy() const { return busy; }

    // Replaceable outputs; an empty one is silent. A review answers through decided, at once or later.
    std::function<void(const QString &title, const QString &text)> showExplanation;
    std::function<void(const AssistReview &, std::function<void(bool accepted)> decided)> reviewSuggestion;
    std::function<void(const QString &title, const QStringList &lines)> showProblems;
    std::function<void(const QString &text)> showNotice;

private:
    bool openElsewhere(const AssistRequest &request, const QString &project) const;
    // The notice that drops a suggestion for this request; empty while it still applies.
    QString droppedBecause(const AssistRequest &request, const QString &project) const;
    void showReview(const AssistReview &review, std::function<void(bool)> decided);
    void applySuggestion(const AssistRequest &request, const QString &project, qsizetype start, qsizetype end,
                         const QString &suggestion);

    QPointer<QPlainTextEdit> editor;
    QPointer<QMessageBox> noticeBox;
    AssistEditorInfo info;
    bool busy = false;
    quint64 serial = 0;
    // The project of the latest request; a suggestion goes only into its resource there.
    QString askedProject;
    // The request whose suggestion is under review.
    AssistRequest reviewed;
};

// Null for a null editor; the controller is the editor's child.
AssistController *attachAssist(QPlainTextEdit *editor, AssistEditorInfo info);
bool tooLargeToSend(const AssistRequest &request);
QString issueText(const AssistIssue &issue);
QStringList issueLines(const QList<AssistIssue> &issues);
QString assistActionLabel(AssistAction action);

} // namespace ostrel::tessan::ondira
