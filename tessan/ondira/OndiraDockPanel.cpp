#include "ondira/OndiraDockPanel.h"

#include "ondira/AnswerLabel.h"
#include "ondira/ChatContext.h"
#include "ondira/OndiraApi.h"
#include "ondira/OndiraContext.h"
#include "ondira/QuestionInput.h"
#include "ondira/WrappedText.h"
#include "proposals/ProposalApi.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/UiFactories.h"

#include <QBoxLayout>
#include <QEvent>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTimer>
#include <QtMath>
#include <QVBoxLayout>
#include <QApplication>

#include <numeric>

namespace ostrel::tessan {

namespace {

// Return or Enter without Shift sends; everything else goes on to the input.
class InputFilter : public QObject
{
public:
    InputFilter(QObject *parent, std::function<void()> sendAction)
        : QObject(parent)
        , m_send(std::move(sendAction))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                !(key->modifiers() & Qt::ShiftModifier)) {
                m_send();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_send;
};

QLabel *makeMessageLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new ondira::AnswerLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

qsizetype compactSize(const QJsonValue &entry)
{
    return QJsonDocument(QJsonArray{entry}).toJson(QJsonDocument::Compact).size() - 2;
}

// The text as its card shows it: cut at the cap, never inside a character, and its long runs of
// blanks cut, which the wrapped label would never finish laying out.
QString shownAnswer(const QString &written)
{
    // Measured as written: cut blanks would hide that an answer goes on past the cap.
    const qsizetype cap = OndiraDockPanel::kMaxShownAnswerChars;
    if (written.size() <= cap)
        return ondira::blankRunsCut(written);
    return ondira::blankRunsCut(written.left(characterCutAt(written, cap))) +
           OndiraDockPanel::tr("\n\n(The rest of this answer is not shown: it is longer than %1 characters.)").arg(cap);
}

} // namespace

QJsonArray trimChatHistory(QJsonArray history, qsizetype maxBytes, int maxEntries)
{
    while (history.size() > maxEntries)
        history.removeFirst();
    QList<qsizetype> sizes;
    sizes.reserve(history.size());
    for (const QJsonValue &entry : std::as_const(history))
        sizes.append(compactSize(entry));
    // "[" + entries + commas between them + "]".
    qsizetype total = 2 + std::accumulate(sizes.cbegin(), sizes.cend(), qsizetype(0)) +
                      std::max<qsizetype>(0, sizes.size() - 1);
    qsizetype first = 0;
    while (total > maxBytes && history.size() - first > 1) {
        total -= sizes.at(first) + 1;
        ++first;
    }
    for (qsizetype i = 0; i < first; ++i)
        history.removeFirst();
    return history;
}

OndiraDockPanel::OndiraDockPanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ondiraDockPanel"));
    buildUi();
    applyVisibility();
}

void OndiraDockPanel::buildUi()
{
    auto *root = new QVBoxLayout(this);
    // A short dock at a large scale has little height to give away to margins.
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(8);
    placeholder = ui::emptyState(tr("Ondira is not available"),
                                 tr("The designer assistant needs the AI Use capability and a gateway with Ondira "
                                    "switched on."),
                                 this);
    placeholder->setObjectName(QStringLiteral("ondiraNoAccess"));
    placeholderMark = new QLabel(placeholder);
    placeholderMark->setObjectName(QStringLiteral("ondiraNoAccessMark"));
    placeholderMark->setAlignment(Qt::AlignCenter);
    placeholderMark->setPixmap(ondiraLogoPixmap(56));
    if (auto *box = qobject_cast<QBoxLayout *>(placeholder->layout()))
        box->insertWidget(1, placeholderMark);
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, placeholderMark,
            [mark = placeholderMark] { mark->setPixmap(ondiraLogoPixmap(56)); });
    root->addWidget(placeholder);

    content = new QWidget(this);
    content->setObjectName(QStringLiteral("ondiraContent"));
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(8);
    root->addWidget(content, 1);

    scroll = new QScrollArea(content);
    scroll->setObjectName(QStringLiteral("ondiraTranscriptScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::StrongFocus);
    transcript = new QWidget(scroll);
    transcript->setObjectName(QStringLiteral("ondiraTranscript"));
    transcriptLayout = new QVBoxLayout(transcript);
    transcriptLayout->setContentsMargins(0, 0, 0, 0);
    transcriptLayout->setSpacing(8);
    transcriptLayout->addStretch(1);
    scroll->setWidget(transcript);
    // Three lines to read at least; more only where the dock has the room.
    scroll->setMinimumHeight(3 * fontMetrics().lineSpacing());
    contentLayout->addWidget(scroll, 1);

    // The buttons stand beside the input, not on a line of their own, and while an answer is
    // on its way its status takes the place of the input, which takes no question meanwhile.
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    inputStack = new QStackedWidget(content);
    inputStack->setObjectName(QStringLiteral("ondiraInputStack"));
    input = new ondira::QuestionInput(inputStack);
    input->setObjectName(QStringLiteral("ondiraInput"));
    input->setPlaceholderText(tr("Ask Ondira about this project. Enter sends, Shift+Enter adds a line."));
    // A short input shows only the start of that hint; the tip keeps all of it.
    input->setToolTip(input->placeholderText());
    input->setMaximumHeight(96);
    // Two lines at least; longer text scrolls inside it.
    input->setMinimumHeight(2 * input->fontMetrics().lineSpacing() + 2 * input->frameWidth() +
                            2 * qCeil(input->document()->documentMargin()));
    // A few words a line, which also keeps the dock from narrowing to the buttons' width.
    input->setMinimumWidth(24 * input->fontMetrics().averageCharWidth());
    input->setTabChangesFocus(true);
    input->installEventFilter(new InputFilter(input, [this] { sendFromInput(); }));
    status = ui::hint(QString(), inputStack);
    status->setObjectName(QStringLiteral("ondiraStatus"));
    status->setTextFormat(Qt::PlainText);
    status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    inputStack->addWidget(input);
    inputStack->addWidget(status);
    inputStack->setMaximumHeight(input->maximumHeight());
    row->addWidget(inputStack, 1);

    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(8);
    newChatButton = ui::secondaryButton(tr("New chat"), content);
    newChatButton->setObjectName(QStringLiteral("ondiraNewChatButton"));
    stopButton = ui::dangerButton(tr("Stop"), content);
    stopButton->setObjectName(QStringLiteral("ondiraStopButton"));
    stopButton->hide();
    sendButton = ui::primaryButton(tr("Send"), content);
    sendButton->setObjectName(QStringLiteral("ondiraSendButton"));
    buttons->addWidget(newChatButton);
    buttons->addWidget(stopButton);
    buttons->addWidget(sendButton);
    buttons->addStretch(1);
    row->addLayout(buttons);
    contentLayout->addLayout(row);
    // From the question on to what sends it, then to what ends or clears the chat.
    setTabOrder(input, sendButton);
    setTabOrder(sendButton, stopButton);
    setTabOrder(stopButton, newChatButton);

    QLabel *note = ui::hint(tr("AI-generated. Ondira can be wrong: review before you rely on it."), content);
    note->setObjectName(QStringLiteral("ondiraAiNote"));
    // However many lines the note wraps to, none of them is cut.
    ui::keepWrappedTextWhole(note);
    contentLayout->addWidget(note);
    connect(newChatButton, &QPushButton::clicked, this, &OndiraDockPanel::newChat);
    connect(stopButton, &QPushButton::clicked, this, &OndiraDockPanel::cancelStream);
    connect(sendButton, &QPushButton::clicked, this, &OndiraDockPanel::sendFromInput);
    // Escape anywhere in the panel ends the answer on its way; idle, it goes on to others.
    stopKey = new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &OndiraDockPanel::cancelStream,
                            Qt::WidgetWithChildrenShortcut);
    stopKey->setEnabled(false);
    replyRefresh = new QTimer(this);
    replyRefresh->setObjectName(QStringLiteral("ondiraReplyRefresh"));
    replyRefresh->setSingleShot(true);
    replyRefresh->setInterval(50);
    connect(replyRefresh, &QTimer::timeout, this, &OndiraDockPanel::showReply);
}

void OndiraDockPanel::applyVisibility()
{
    const bool show = available && !gatewayRefused;
    content->setVisible(show);
    placeholder->setVisible(!show);
}

void OndiraDockPanel::setClient(ondira::OndiraApi *client_)
{
    if (client_ != client)
        cancelStream();
    client = client_;
}

void OndiraDockPanel::setAvailable(bool available_)
{
    if (available_ == available)
        return;
    available = available_;
    if (!available) {
        cancelStream();
        newChat();
    }
    applyVisibility();
}

void OndiraDockPanel::sendFromInput()
{
    const QString text = input->toPlainText().trimmed();
    // A refused question stays in the input for the engineer to shorten.
    if (send(text))
        input->clear();
}

bool OndiraDockPanel::send(const QString &text_)
{
    const QString text = text_.trimmed();
    if (text.isEmpty() || activeRequest != 0 || !available || gatewayRefused || !client)
        return false;
    if (text.toUtf8().size() > kMaxQuestionBytes) {
        addNotice(tr("That message is too long (the limit is %1 KB).").arg(kMaxQuestionBytes / 1024), true);
        return false;
    }
    ask(text);
    return true;
}

void OndiraDockPanel::ask(const QString &text)
{
    QLabel *message = addMessageCard(true);
    message->setText(text);
    history.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}});
    // Long answers would soon take the gateway's whole limit: the oldest exchanges go first.
    history = trimChatHistory(history, kMaxMessagesBytes, kMaxHistoryEntries);
    startChat(history);
}

void OndiraDockPanel::startChat(const QJsonArray &messages)
{
    if (!client)
        return;
    replyText.clear();
    replyLabel = addMessageCard(false);
    replyLabel->setText(QStringLiteral("…"));
    // The input or Send going away would hand the focus on to New chat or out of the panel,
    // where the next space typed would throw the conversation away or reach another command;
    // the transcript takes it instead: it scrolls, and Escape there stops the answer.
    QWidget *focus = QApplication::focusWidget();
    if (focus && isAncestorOf(focus))
        scroll->setFocus(Qt::OtherFocusReason);
    sendButton->hide();
    stopButton->show();
    input->setEnabled(false);
    inputStack->setCurrentWidget(status);
    stopKey->setEnabled(true);
    status->setText(tr("Ondira is thinking…"));
    const QJsonObject context = contextProvider ? contextProvider() : ondiraChatContext({}, {}, {});
    const quint64 mine = ++generation;
    QPointer<OndiraDockPanel> self(this);
    auto current = [self, mine] { return self && self->generation == mine; };
    ondira::ChatHandlers handlers;
    handlers.onDelta = [self, current](const QString &text) {
        if (!current())
            return;
        // Past what a card shows the rest is dropped, so a runaway answer neither grows the
        // memory nor makes each piece lay out a longer text.
        if (self->replyText.size() <= kMaxShownAnswerChars)
            self->replyText += text.left(kMaxShownAnswerChars + 1 - self->replyText.size());
        // Many small pieces are shown together: one layout of the card per refresh.
        if (!self->replyRefresh->isActive())
            self->replyRefresh->start();
        self->status->setText(tr("Ondira is answering…"));
    };
    handlers.onToolCall = [self, current](const QString &name) {
        if (current())
            self->status->setText(tr("Ondira is looking something up (%1)…").arg(kestornet::shownTypedValue(name)));
    };
    handlers.onDone = [self, current](const ondira::ChatStreamEvent &event) {
        if (current())
            self->onStreamDone(event.content, event.proposalIds);
    };
    handlers.onError = [self, current](int httpStatus, const QString &error, const QString &message) {
        if (current())
            self->onStreamError(httpStatus, error, message);
    };
    activeRequest = client->chatStream(messages, context, std::move(handlers));
    if (activeRequest != 0)
        emit answeringChanged(true);
}

void OndiraDockPanel::showReply()
{
    if (replyLabel && !replyText.isEmpty())
        replyLabel->setText(shownAnswer(replyText));
    scrollToBottom();
}

void OndiraDockPanel::onStreamDone(const QString &content_, const QList<qint64> &proposalIds)
{
    const QString finalText = content_.isEmpty() ? replyText : content_;
    replyRefresh->stop();
    if (replyLabel)
        replyLabel->setText(finalText.isEmpty() ? tr("(no answer)") : shownAnswer(finalText));
    if (!finalText.isEmpty())
        history.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                   {QStringLiteral("content"), truncateUtf8(finalText, kMaxAnswerBytes)}});
    finishStream();
    if (proposals)
        showProposalCards(proposalIds);
}

void OndiraDockPanel::dropReplyCardIfEmpty()
{
    if (replyLabel && replyText.isEmpty()) {
        if (QWidget *card = replyLabel->parentWidget()) {
            card->hide();
            card->deleteLater();
        }
    }
}

void OndiraDockPanel::onStreamError(int httpStatus, const QString &error, const QString &message)
{
    replyRefresh->stop();
    showReply();
    dropReplyCardIfEmpty();
    finishStream();
    // Ended by a new sign-in: back to idle without a word.
    if (error == QLatin1String(ondira::kCancelledError) && httpStatus == 0)
        return;
    // The gateway's own words: a notice holds only so many of them.
    const QString reason = kestornet::shownReplyText(message);
    if (httpStatus == 403 || httpStatus == 503) {
        gatewayRefused = true;
        ui::setEmptyState(placeholder, tr("Ondira is not available"), reason);
        applyVisibility();
        return;
    }
    addNotice(reason.isEmpty() ? tr("Ondira could not answer.") : reason, true);
}

void OndiraDockPanel::finishStream()
{
    const bool wasAnswering = activeRequest != 0;
    activeRequest = 0;
    replyLabel = nullptr;
    // One of the two at a time: a child shown lays out the window at once, and with both in
    // the button column the window would grow past a small screen and stay so.
    stopButton->hide();
    sendButton->show();
    input->setEnabled(true);
    inputStack->setCurrentWidget(input);
    stopKey->setEnabled(false);
    status->clear();
    // The engineer who stayed in the panel types the next question straight on.
    QWidget *focus = QApplication::focusWidget();
    if (focus && (focus == this || isAncestorOf(focus)) && input->isVisible())
        input->setFocus(Qt::OtherFocusReason);
    if (wasAnswering)
        emit answeringChanged(false);
}

void OndiraDockPanel::cancelStream()
{
    if (activeRequest == 0)
        return;
    ++generation;
    if (client)
        client->cancel(activeRequest);
    replyRefresh->stop();
    showReply();
    if (replyLabel) {
        if (replyText.isEmpty())
            dropReplyCardIfEmpty();
        else
            addNotice(tr("Stopped."), false);
    }
    finishStream();
}

void OndiraDockPanel::newChat()
{
    cancelStream();
    ++chatSerial;
    history = QJsonArray();
    while (transcriptLayout->count() > 1) {
        QLayoutItem *item = transcriptLayout->takeAt(0);
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    status->clear();
}

void OndiraDockPanel::onShown()
{
    if (gatewayRefused) {
        gatewayRefused = false;
        applyVisibility();
    }
}

void OndiraDockPanel::insertTranscriptItem(QWidget *item)
{
    transcriptLayout->insertWidget(transcriptLayout->count() - 1, item);
    scrollToBottom();
}

QLabel *OndiraDockPanel::addMessageCard(bool user)
{
    QFrame *card = ui::card(transcript);
    card->setObjectName(user ? QStringLiteral("ondiraUserCard") : QStringLiteral("ondiraReplyCard"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(4);
    auto *header = new QLabel(user ? tr("You") : tr("Ondira (AI-generated)"), card);
    header->setObjectName(user ? QStringLiteral("ondiraUserLabel") : QStringLiteral("ondiraAiLabel"));
    header->setTextFormat(Qt::PlainText);
    ui::setRole(header, "sectionHeader");
    QLabel *message =
        makeMessageLabel(user ? QStringLiteral("ondiraUserMessage") : QStringLiteral("ondiraReplyMessage"), card);
    layout->addWidget(header);
    layout->addWidget(message);
    insertTranscriptItem(card);
    return message;
}

void OndiraDockPanel::addNotice(const QString &text, bool error)
{
    QLabel *notice = makeMessageLabel(error ? QStringLiteral("ondiraError") : QStringLiteral("ondiraNotice"), transcript);
    notice->setText(text);
    ui::setState(notice, error ? "error" : "warning");
    insertTranscriptItem(notice);
}

void OndiraDockPanel::showProposalCards(const QList<qint64> &ids)
{
    QPointer<OndiraDockPanel> self(this);
    const quint64 chat = chatSerial;
    // The ids are the gateway's: each one asked for once, and only so many.
    QSet<qint64> asked;
    for (qint64 id : ids) {
        if (id <= 0 || asked.contains(id))
            continue;
        if (asked.size() == kMaxProposalCards)
            break;
        asked.insert(id);
        proposals->get(id, [self, chat](bool ok, const proposals::Detail &detail, const QString &) {
            if (ok && self && self->chatSerial == chat)
                self->addProposalCard(detail);
        });
    }
}

void OndiraDockPanel::addProposalCard(const proposals::Detail &detail)
{
    QFrame *card = ui::card(transcript);
    card->setObjectName(QStringLiteral("ondiraProposalCard"));
    card->setProperty("proposalId", qint64(detail.summary.id));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(4);
    QLabel *title = makeMessageLabel(QStringLiteral("ondiraProposalTitle"), card);
    const QString target = kestornet::shownTypedValue(detail.summary.target);
    title->setText(detail.newFile ? tr("Ondira proposed a new file: %1").arg(target)
                                  : tr("Ondira proposed a change: %1").arg(target));
    layout->addWidget(title);
    QLabel *note = ui::hint(tr("Nothing has changed. A person approves it in the Ondira Proposals dock."), card);
    note->setTextFormat(Qt::PlainText);
    layout->addWidget(note);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    if (detail.newFile && detail.summary.kind == QLatin1String("resourceChange") &&
        detail.summary.target.contains(QLatin1String("/screens/")) && previewHandler) {
        QPushButton *preview = ui::secondaryButton(tr("Preview"), card);
        preview->setObjectName(QStringLiteral("ondiraProposalPreviewButton"));
        connect(preview, &QPushButton::clicked, this, [this, detail] {
            if (previewHandler)
                previewHandler(detail);
        });
        row->addWidget(preview);
    }
    QPushButton *open = ui::primaryButton(tr("Open in Proposals"), card);
    open->setObjectName(QStringLiteral("ondiraProposalOpenButton"));
    const qint64 id = detail.summary.id;
    connect(open, &QPushButton::clicked, this, [this, id] { emit openProposalRequested(id); });
    row->addWidget(open);
    layout->addLayout(row);
    insertTranscriptItem(card);
}

bool OndiraDockPanel::showsProposal(qint64 id) const
{
    for (const QFrame *card : findChildren<QFrame *>(QStringLiteral("ondiraProposalCard")))
        if (card->property("proposalId").toLongLong() == id && card->isVisible())
            return true;
    return false;
}

void OndiraDockPanel::scrollToBottom()
{
    QPointer<OndiraDockPanel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->scroll->verticalScrollBar()->setValue(self->scroll->verticalScrollBar()->maximum());
    });
}

} // namespace ostrel::tessan
