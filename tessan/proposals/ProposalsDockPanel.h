#pragma once

#include "proposals/ProposalApi.h"

#include <QSet>
#include <QWidget>

#include <optional>

class QBoxLayout;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace ostrel::tessan {

// The proposals dock: the assistant's change proposals by state, one in full with what it
// would change and what is there now, and the four decisions a person takes on it.
class ProposalsDockPanel : public QWidget
{
    Q_OBJECT
public:
    // The dialogs of the decisions, replaceable so the flows need no concrete dialog. Each opens
    // its question without waiting and hands the answer to `answered` once it closes (false or
    // nothing when cancelled); the dock may have changed, or gone, by then.
    struct Prompts {
        std::function<void(const QString &title, const QString &text, std::function<void(bool)> answered)> confirm;
        std::function<void(const QString &title, const QString &label,
                           std::function<void(std::optional<QString>)> answered)>
            askPassword;
        std::function<void(std::function<void(std::optional<QString>)> answered)> askReason;
    };

    explicit ProposalsDockPanel(QWidget *parent = nullptr);

    void setClient(proposals::ProposalApi *client);
    void setAvailable(bool available);
    void setPrompts(Prompts prompts) { this->prompts = std::move(prompts); }
    int pendingProposals() const { return pendingCount; }
    // A dock's share of the window, not the width of its list and both views side by side.
    QSize sizeHint() const override { return QSize(480, 320); }

signals:
    void pendingCountChanged(int pending);

public slots:
    void refresh();
    void selectProposal(qlonglong id);
    qlonglong selectedProposalId() const { return selectedId; }
    // A notice while the list is out asks for one list more once it is answered: a burst of
    // proposals filed at once sends two lists, not one per proposal.
    void onProposalChangedNudge();

private slots:
    void onApprove();
    void onReject();
    void onRestore();
    void onProposeOldValue();

private:
    void buildUi();
    void loadDetail(qlonglong id);
    void applyList(const proposals::ListResult &result);
    void showDetail(const proposals::Detail &d);
    void clearDetail();
    void approveWith(qint64 id, const QString &password, bool withPassword);
    // Whether a decision asked about in `asked` may still go out for proposal id: the same
    // client and access, and the list still showing it (pending, if pendingOnly). Says why not.
    bool stillDecidable(qint64 id, quint64 asked, bool pendingOnly, const QString &dropped);
    void showOutcome(const proposals::Reply &reply, const QString &okText);
    void setDeciding(qint64 id, bool out);
    void enableDecisions();
    void setStatus(const QString &text);
    void fitListWidth();
    bool eventFilter(QObject *watched, QEvent *event) override;

    proposals::ProposalApi *client = nullptr;
    bool available = false;
    Prompts prompts;
    int pendingCount = 0;
    QString lastStatus;
    bool outcomeKept = false; // lastStatus was put back once for a notice's list
    qint64 listGeneration = 0;
    bool listOut = false; // the latest list request is unanswered
    bool listAgain = false; // a notice came while it was
    quint64 session = 0; // moves on with the client or a loss of access

    qint64 detailGeneration = 0;
    qint64 selectedId = 0;
    std::optional<proposals::Detail> detail;
    QSet<qint64> deciding; // proposals one of whose decisions is out

    QWidget *noAccess = nullptr;
    QWidget *content = nullptr;
    QLabel *status = nullptr;
    QComboBox *stateFilter = nullptr;
    QTreeWidget *list = nullptr;
    QLabel *targetLine = nullptr;
    QLabel *metaLine = nullptr;
    QLabel *staleWarning = nullptr;
    QBoxLayout *valueColumns = nullptr;
    QLabel *proposedHeader = nullptr;
    QPlainTextEdit *proposedView = nullptr;
    QPlainTextEdit *currentView = nullptr;
    QWidget *rationaleBox = nullptr;
    QPlainTextEdit *rationaleText = nullptr;
    QPushButton *oldValueButton = nullptr;
    QPushButton *restoreButton = nullptr;
    QPushButton *rejectButton = nullptr;
    QPushButton *approveButton = nullptr;
};

ProposalsDockPanel::Prompts defaultPrompts(QWidget *parent);

namespace proposals {
// The row order of the list: pending first, newer (higher id) first within each group.
QList<Summary> sortProposals(const QList<Summary> &rows);
QString spanText(qint64 seconds);
QString kindLabel(const QString &kind);
QString stateLabel(const QString &state);
QString currentText(const Detail &d);
// The proposed and current views and the rationale hold the gateway's text only so far: this
// many lines, and no more characters than this, then a line saying how many more there are.
inline constexpr qsizetype kMaxShownContentLines = 20000;
inline constexpr qsizetype kMaxShownContentChars = 1024 * 1024;
// The rationale wraps its lines, and wrapping one long line costs far more than its length (a
// megabyte in one line held the dock for half a minute); the gateway keeps 4000 bytes of one.
inline constexpr qsizetype kMaxShownRationaleChars = 16 * 1024;
QString shownContent(const QString &text, qsizetype maxChars = kMaxShownContentChars);
QString approveImpactText(const Reply &dryRun, const Detail &d);
QString restoreImpactText(const Reply &dryRun, const Detail &d);
} // namespace proposals

} // namespace ostrel::tessan
