#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QShortcut;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace ostrel::tessan {

namespace ondira {
class OndiraApi;
}
namespace proposals {
class ProposalApi;
struct Detail;
} // namespace proposals

// The assistant's chat: a question goes with the conversation so far and a context of
// what the engineer is working on; the answer streams into a card.
class OndiraDockPanel : public QWidget
{
    Q_OBJECT
public:
    // The gateway takes at most this many bytes of compact messages.
    static constexpr qsizetype kMaxMessagesBytes = 262144;
    static constexpr qsizetype kMaxQuestionBytes = 65536;
    static constexpr qsizetype kMaxAnswerBytes = 65536;
    static constexpr int kMaxHistoryEntries = 50;
    // A reply card shows at most this many characters; a longer answer ends in a note.
    static constexpr qsizetype kMaxShownAnswerChars = 262144;
    // An answer files a few proposals; past this many its ids are not asked for nor shown.
    static constexpr int kMaxProposalCards = 20;

    explicit OndiraDockPanel(QWidget *parent = nullptr);

    void setClient(ondira::OndiraApi *client);
    void setAvailable(bool available);
    void setProposalApi(proposals::ProposalApi *api) { proposals = api; }
    void setContextProvider(std::function<QJsonObject()> provider) { contextProvider = std::move(provider); }
    void setProposalPreviewHandler(std::function<void(const proposals::Detail &)> handler)
    {
        previewHandler = std::move(handler);
    }
    QJsonArray conversation() const { return history; }
    // Whether the card of that proposal is on screen (a new chat takes the cards away).
    bool showsProposal(qint64 id) const;
    bool isAnswering() const { return activeRequest != 0; }

signals:
    void openProposalRequested(qint64 id);
    void answeringChanged(bool answering);

public slots:
    void cancelStream();
    void newChat();
    void onShown();

private:
    void buildUi();
    void applyVisibility();
    void sendFromInput();
    // Whether the question was taken.
    bool send(const QString &text);
    void ask(const QString &text);
    void startChat(const QJsonArray &messages);
    void onStreamDone(const QString &content, const QList<qint64> &proposalIds);
    void onStreamError(int status, const QString &error, const QString &message);
    void finishStream();
    void showProposalCards(const QList<qint64> &ids);
    void addProposalCard(const proposals::Detail &detail);
    QLabel *addMessageCard(bool user);
    void addNotice(const QString &text, bool error);
    void insertTranscriptItem(QWidget *item);
    void scrollToBottom();
    void dropReplyCardIfEmpty();
    void showReply();

    ondira::OndiraApi *client = nullptr;
    proposals::ProposalApi *proposals = nullptr;
    bool available = false;
    bool gatewayRefused = false;
    std::function<QJsonObject()> contextProvider;
    std::function<void(const proposals::Detail &)> previewHandler;
    qint64 activeRequest = 0;
    quint64 generation = 0;
    // Bumped by a new chat: what the last one still waits on lands nowhere.
    quint64 chatSerial = 0;
    QJsonArray history;
    QLabel *replyLabel = nullptr;
    QString replyText;

    QWidget *placeholder = nullptr;
    QLabel *placeholderMark = nullptr;
    QWidget *content = nullptr;
    QScrollArea *scroll = nullptr;
    QWidget *transcript = nullptr;
    QVBoxLayout *transcriptLayout = nullptr;
    QStackedWidget *inputStack = nullptr;
    QLabel *status = nullptr;
    QPlainTextEdit *input = nullptr;
    QPushButton *sendButton = nullptr;
    QPushButton *stopButton = nullptr;
    QPushButton *newChatButton = nullptr;
    QShortcut *stopKey = nullptr;
    QTimer *replyRefresh = nullptr;
};

// The history as sent: the oldest entries dropped until the compact array fits the
// gateway's limit and holds at most the entry cap; the newest entry always stays.
QJsonArray trimChatHistory(QJsonArray history, qsizetype maxBytes, int maxEntries);

} // namespace ostrel::tessan
