#pragma once
// The completion popup of a plain-text Python editor: members of the scripting
// API after "ostrel.", project scripts after "ostrel.custom.", keywords at the
// start of a name, and tag paths inside the string argument of a tag function.
#include "scripting/CompletionSources.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QCompleter;
class QPlainTextEdit;
class QStringListModel;

namespace ostrel::tessan {

namespace completion {

enum class CandidateKind { Member = 0, Module = 1, Namespace = 2, Keyword = 3, ProjectScript = 4, TagPath = 5 };

struct Candidate {
    QString name;
    QString detail;
    CandidateKind kind = CandidateKind::Member;
};

struct LineScan {
    bool inString = false;
    bool inComment = false;
    QString callee;
    int stringStart = -1;
};

enum class Context { Code = 0, TagPath = 1, None = 2 };

// What the popup shows of the candidates: the first rows in order, each signature cut.
inline constexpr qsizetype kMaxPopupRows = 1000;
inline constexpr qsizetype kMaxShownDetailChars = 200;

// The rules of the popup, on the text of the line up to the cursor.
LineScan scanLine(const QString &line);
Context completionContext(const QString &line);
bool isTagPathCall(const QString &callee);
QString trailingWord(const QString &line);
QString lastSegment(const QString &word);
QString qualifierOf(const QString &word);
QString tagPathPrefix(const QString &line);
bool shouldOfferCompletion(const QString &line, int minimumLength);
const QStringList &pythonWords();
QList<Candidate> buildCandidates(const QString &word, Context context, const QList<ApiEntry> &entries,
                                 const QStringList &projectScripts, const QStringList &tagPaths);

} // namespace completion

class CodeCompleter : public QObject
{
    Q_OBJECT
public:
    explicit CodeCompleter(QPlainTextEdit *editor, QObject *parent = nullptr);

    void setApiEntries(const QList<completion::ApiEntry> &entries);
    void setProjectScriptNames(const QStringList &names);
    const QList<completion::ApiEntry> &apiEntries() const { return m_apiEntries; }
    const QStringList &projectScriptNames() const { return m_projectScriptNames; }
    // Taken only while `prefix` is the one last asked for; an older answer is dropped.
    void setTagPathCompletions(const QString &prefix, const QStringList &paths);

    QString pendingTagPrefix() const { return m_pendingTagPrefix; }
    bool tagMode() const { return m_tagMode; }
    QCompleter *completer() const { return m_completer; }

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void tagPathsRequested(const QString &prefix);

private:
    QString linePrefix() const;
    void onTextChanged();
    void showCompletions(bool forced);
    void insertCompletion(const QString &row);

    QPointer<QPlainTextEdit> m_editor;
    QCompleter *m_completer = nullptr;
    QStringListModel *m_model = nullptr;
    QList<completion::ApiEntry> m_apiEntries;
    QStringList m_projectScriptNames;
    QStringList m_tagPaths;
    QString m_pendingTagPrefix;
    bool m_tagMode = false;
};

} // namespace ostrel::tessan
