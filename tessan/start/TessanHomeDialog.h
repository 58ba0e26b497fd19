#pragma once
// The start screen: saved gateways as live cards, sign-in to the chosen one,
// then its projects (open one, or create one from a template or a blank canvas).
#include "session/KestorConnectionStore.h"
#include "clients/KestorProjectClient.h"
#include "start/StartTiles.h"

#include <QDialog>
#include <QList>
#include <QPointer>

#include <optional>

class QJsonObject;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressDialog;
class QPushButton;
class QScrollArea;
class QGridLayout;
class QStackedWidget;
class QTimer;

namespace ostrel::tessan {

class AddTile;
class GatewayTrustCheck;
class KestorConnectionCard;
class OidcLoginFlow;
struct SignInOutcome;
namespace ui {
class SegmentedControl;
}

class TessanHomeDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kRecheckMs = 15000;
    static constexpr int kSignInGuardMs = 10000;
    static constexpr int kSsoStatusGuardMs = 8000;
    static constexpr int kSignInProbeMs = 5000;
    // The projects the list shows: the first this many the gateway lists.
    static constexpr qsizetype kMaxListedProjects = 500;
    // The templates of a source the picker lays out: the first this many, or that its filter finds.
    static constexpr qsizetype kMaxListedTemplates = 500;

    explicit TessanHomeDialog(QWidget *parent = nullptr);
    ~TessanHomeDialog() override;

    QString token() const { return m_token; }
    QString refreshToken() const { return m_refreshToken; }
    KestorConnection connection() const { return m_selected; }
    QString projectName() const { return m_projectName; }
    QString username() const { return m_username; }

signals:
    void launchRequested(const QString &token, const ostrel::tessan::KestorConnection &connection,
                         const QString &projectName);

public slots:
    // Escape goes back one step; only on the gateways page does it leave.
    void reject() override;

protected:
    // Escape on the gateways page asks before the designer ends.
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildPage0();
    QWidget *buildPage1();
    void rebuildGrid();
    void relayoutGrid();
    void placeGridItems();
    void selectCard(KestorConnectionCard *card);
    void showCardMenu(KestorConnectionCard *card, const QPoint &globalPos);
    void onDoorChosen(Door door);
    void updateHealthSummary();
    void updateStatusLine();
    void updateBrandMark();
    void openSignInPage();
    void launch();
    bool stepBack();
    void backToGateways();
    // Add (no connection) or edit a saved one; the store takes the answer once it is given. place
    // is the card's own among the cards, which are the list's entries in order.
    void openConnectionEditor(const std::optional<KestorConnection> &existing, qsizetype place = -1);
    void deleteConnection(const KestorConnection &connection, qsizetype place);
    void forgetConnection(const KestorConnection &connection, qsizetype place);
    // Saves the list after an add, edit or delete; a failure is said under the summary, and the
    // change stays for this run.
    void storeConnections();
    // Says that the saved list could not be read, and where it is now, for as long as that holds.
    void updateUnreadNotice();
    void sendPassword();
    // Ends the password sign-in under way, if any: its request is aborted and any answer still to
    // come, second step included, is dropped.
    void abandonSignIn();
    bool isCurrentSignIn(quint64 attempt, const QString &url) const;
    void fetchTemplates();
    void updateStartDoors();

    void doSignIn();
    void onSignInOutcome(const SignInOutcome &outcome);
    void applySignIn(const QJsonObject &reply);
    void showSignInError(const QString &text);
    void fetchSsoStatus();
    void onSsoStatusReply(QNetworkReply *reply);
    void startBrowserSignIn();
    void onBrowserSignInSucceeded(const QString &token, const QString &refreshToken, const QString &username,
                                  const QString &role);
    void onBrowserSignInFailed(const QString &message);
    void releaseBrowserFlow();

    void fetchProjects();
    void onProjectsLoaded(bool ok, const QList<ProjectSummary> &projects, const QString &error);
    void onProjectSelectionChanged();
    // The rows of the projects the filter finds, as many as are laid out.
    void fillProjectList();
    QStringList existingProjectNames() const;
    void showStartingPoints();
    void showTemplatePicker(Door door);
    void onTemplatesLoaded(bool ok, const QList<home::TemplateEntry> &entries, const QString &error);
    void populateTemplateList();
    void useSelectedTemplate();
    void showNewProjectForm();
    void cancelNewProject();
    void doCreateProject();
    // While a creation is on its way the form holds still: the gateway makes the project whatever
    // the form shows meanwhile, and its answer opens it.
    void setCreating(bool creating);
    void onProjectPageChanged(int index);
    QString liveNameMessage() const;

    // state
    KestorConnectionStore m_store;
    KestorConnection m_selected;
    bool m_hasSelection = false;
    QString m_token;
    QString m_refreshToken;
    QString m_username;
    QString m_projectName;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<KestorProjectClient> m_projectClient;
    GatewayTrustCheck *m_signInTrust = nullptr;
    QObject *m_signInAttempt = nullptr;
    quint64 m_signInGeneration = 0;
    QTimer *m_recheckTimer = nullptr;
    QList<KestorConnectionCard *> m_cards;
    AddTile *m_addTile = nullptr;
    int m_columns = 3;
    std::optional<Door> m_pendingDoor;
    QString m_ssoName;
    QPointer<OidcLoginFlow> m_browserFlow;
    QPointer<QProgressDialog> m_waitDialog;
    QPointer<QMessageBox> m_quitQuestion;
    bool m_hasProjects = false;
    // The gateway's whole list; the rows are the first of it the filter finds.
    QList<ProjectSummary> m_projects;
    QList<home::TemplateEntry> m_templates;
    // Their pictures, by their place in m_templates.
    TemplateThumbnails *m_thumbnails = nullptr;
    bool m_templatesLoaded = false;
    bool m_templatesPending = false;
    QString m_templateError;
    QString m_chosenTemplateId;
    QString m_chosenTemplateName;
    bool m_creating = false;
    bool m_gridPaintLogged = false;

    // widgets
    QStackedWidget *m_stack = nullptr;
    QLabel *m_brandMark = nullptr;
    ui::SegmentedControl *m_themeToggle = nullptr;
    QLabel *m_healthSummary = nullptr;
    QLabel *m_storeNotice = nullptr;
    QLabel *m_unreadNotice = nullptr;
    QWidget *m_gridHost = nullptr;
    QGridLayout *m_grid = nullptr;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_doorWarning = nullptr;
    QPushButton *m_nextButton = nullptr;
    QPushButton *m_backButton = nullptr;
    QLabel *m_headerLabel = nullptr;
    QStackedWidget *m_innerStack = nullptr;
    QLineEdit *m_usernameEdit = nullptr;
    // Shown only for a list longer than its rows: the way to the projects past them.
    QLineEdit *m_projectFilter = nullptr;
    QLineEdit *m_templateFilter = nullptr;
    QLineEdit *m_passwordEdit = nullptr;
    QLabel *m_signInError = nullptr;
    QPushButton *m_ssoButton = nullptr;
    QPushButton *m_connectButton = nullptr;
    QLabel *m_connectedLine = nullptr;
    QStackedWidget *m_projectStack = nullptr;
    QLabel *m_loadingLabel = nullptr;
    QListWidget *m_projectList = nullptr;
    QPushButton *m_newProjectLink = nullptr;
    QPushButton *m_launchButton = nullptr;
    QLineEdit *m_newName = nullptr;
    QLineEdit *m_newDescription = nullptr;
    QLabel *m_startFromLabel = nullptr;
    QLabel *m_createError = nullptr;
    QPushButton *m_createButton = nullptr;
    QPushButton *m_cancelNewButton = nullptr;
    QPushButton *m_changeStartButton = nullptr;
    ui::SegmentedControl *m_sourceToggle = nullptr;
    QListWidget *m_templateList = nullptr;
    QLabel *m_templateStatus = nullptr;
    QPushButton *m_useTemplateButton = nullptr;
};

} // namespace ostrel::tessan
