#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

// What crosses between the designer's assistant panels and the gateway's assistant routes.
namespace ostrel::tessan::ondira {

// The error code of an outcome that cancelAll ended: callers go back to idle and say nothing.
inline constexpr char kCancelledError[] = "CANCELLED";

struct ChatStreamEvent {
    enum Kind { None = 0, Delta = 1, ToolCall = 2, ToolResult = 3, Done = 4, Error = 5 };
    Kind kind = None;
    QString text;
    QString name;
    bool ok = false;
    QString content;
    QList<QString> toolsCalled;
    QList<qint64> proposalIds;
    qint64 transcriptId = 0;
    QString provider;
    QString model;
    QString error;
    QString message;
};

// Each may be empty; an empty one is not called.
struct ChatHandlers {
    std::function<void(const QString &text)> onDelta;
    std::function<void(const QString &name)> onToolCall;
    std::function<void(const QString &name, bool ok)> onToolResult;
    std::function<void(const ChatStreamEvent &)> onDone;
    std::function<void(int httpStatus, const QString &error, const QString &message)> onError;
};

enum class AssistAction { Explain = 0, Fix = 1, Generate = 2, Complete = 3 };
// The action's wire name, also the key of its menu entry.
QString assistActionKey(AssistAction action);

struct AssistRequest {
    // 0 script, 1 named query, 2 expression.
    int editor = 0;
    AssistAction action = AssistAction::Explain;
    QString text;
    int selectionStart = -1;
    int selectionEnd = -1;
    int cursor = -1;
    QString error;
    QString resource;
    QString database;

    bool hasSelection() const
    {
        return selectionStart >= 0 && selectionStart < selectionEnd && selectionEnd <= text.size();
    }
};

struct AssistIssue {
    int line = 0;
    int col = 0;
    QString message;
};

struct AssistResult {
    enum Kind { Explanation = 0, Suggestion = 1, Error = 2 };
    Kind kind = Error;
    int httpStatus = 0;
    QString error;
    QString message;
    QString explanation;
    QString suggestion;
    QString scope;
    QList<AssistIssue> errors;
    QList<AssistIssue> warnings;
    QString provider;
    QString model;
    int attempts = 1;
    qint64 transcriptId = 0;
};

struct SummaryRequest {
    QString kind;
    QString id;
    bool refresh = false;
};

struct SummaryCitation {
    QString kind;
    QString ref;
};

struct SummaryResult {
    bool ok = false;
    int httpStatus = 0;
    QString error;
    QString message;
    QString summary;
    QList<SummaryCitation> citations;
    QList<QString> dataClasses;
    QString generatedAt;
    bool cached = false;
    QString model;
};

class OndiraApi
{
public:
    virtual ~OndiraApi() = default;
    // Returns the request id at once (never 0); every outcome arrives through the handlers.
    virtual qint64 chatStream(const QJsonArray &messages, const QJsonObject &context, ChatHandlers handlers) = 0;
    // The stream's handlers are never called again.
    virtual void cancel(qint64 requestId) = 0;
    virtual void assist(const AssistRequest &request, std::function<void(AssistResult)> done) = 0;
    virtual void summary(const SummaryRequest &request, std::function<void(SummaryResult)> done) = 0;
};

} // namespace ostrel::tessan::ondira
