/*
 * Runs the start screen: the user picks a saved gateway, signs in, and opens or creates a project.
 * An outer stack holds the gateway grid and the gateway's own page; the latter switches between
 * sign-in and a projects area with five pages. Control passes from a card or door to
 * openSignInPage(), through password or browser sign-in to fetchProjects(), and ends in launch(),
 * which emits the token, the connection and the project name. These steps share m_selected,
 * m_token and m_projectClient, so opening the sign-in page resets them and late sign-in answers
 * are checked before use.
 */
#include "start/TessanHomeDialog.h"

#include "session/MfaChallenge.h"
#include "session/OidcLoginFlow.h"
#include "session/PasswordSignIn.h"
#include "session/TokenClaims.h"
#include "start/KestorConnectionCard.h"
#include "start/KestorConnectionEditDialog.h"
#include "start/MfaChallengeDialog.h"
#include "start/ShownProjects.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/LogText.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/widgets/LongLists.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/trust/GatewayTrustCheck.h"
#include "ostrel/trust/KestorTlsTrust.h"
#include "ostrel/widgets/EnterActivates.h"
#include "ostrel/widgets/SegmentedControl.h"
#include "ostrel/widgets/UiFactories.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

namespace ostrel::tessan {

using shell::GatewayHealth;

namespace {

// Positions in m_projectStack. They must match the order in which buildPage1() adds the pages:
// loading, list, form, starting points, picker.
constexpr int kProjectPageLoading = 0;
constexpr int kProjectPageList = 1;
constexpr int kProjectPageForm = 2;
constexpr int kProjectPageStart = 3;
constexpr int kProjectPagePicker = 4;
// A template row's place in the gateway's list, by which its picture is kept.
constexpr int kTemplateIndexRole = Qt::UserRole + 2;
// Bounds the status reply twice, while it arrives and when it is read for parsing.
constexpr qint64 kMaxSsoStatusReply = 64 * 1024;

// Template rows paint their own selection.
class BareItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *, const QStyleOptionViewItem &, const QModelIndex &) const override {}
};

QString gatewayCountPhrase(int count, const QString &word)
{
    return count == 1 ? QStringLiteral("1 gateway is %1").arg(word) : QStringLiteral("%1 gateways are %2").arg(count).arg(word);
}

// Four bands by the local hour: before 5, 5 to 11, 12 to 17, and 18 onwards. Evaluated once while
// the page is built, so an open screen keeps its greeting.
QString greeting()
{
    const int hour = QTime::currentTime().hour();
    if (hour < 5)
        return TessanHomeDialog::tr("Working late");
    if (hour < 12)
        return TessanHomeDialog::tr("Good morning");
    if (hour < 18)
        return TessanHomeDialog::tr("Good afternoon");
    return TessanHomeDialog::tr("Good evening");
}

QPushButton *flatButton(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setFlat(true);
    return b;
}

// A warning line about the saved gateways' file: our own text around the file's path.
QLabel *storeWarning(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setFont(uiFont(TextStyle::Xs));
    // A path may hold characters such as < or &, which rich text would take for markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    ui::setRole(label, "hint");
    ui::setState(label, "warning");
    return label;
}

} // namespace

// The order matters: the store is loaded first because buildPage0() already shows whether it could
// be read, and both pages are built before the theme connections and rebuildGrid(), which use the
// widgets they create.
TessanHomeDialog::TessanHomeDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Ostrel Tessan"));
    setModal(true);
    m_store.load();
    m_network = new QNetworkAccessManager(this);
    // Password sign-in, its second step, the SSO status request and signing out all go through
    // this one manager, so attaching here covers them.
    KestorTlsTrust::attach(m_network);
    m_signInTrust = new GatewayTrustCheck(this);
    connect(m_signInTrust, &GatewayTrustCheck::finished, this,
            [this](GatewayTrustCheck::Outcome outcome, const QString &) {
                // Only a declined certificate stops the sign-in at this point. With any other
                // outcome the password request goes ahead, and whatever is wrong with the
                // connection is reported by that request.
                if (outcome == GatewayTrustCheck::Outcome::Declined)
                    return showSignInError(
                        QStringLiteral("Connection canceled — the server certificate was not trusted."));
                sendPassword();
            });
    auto *quit = new QAction(tr("Quit"), this);
    quit->setObjectName(QStringLiteral("homeQuit"));
    quit->setShortcut(QKeySequence::Quit);
    // Calls the base class by name, as the overridden reject() would only step back one page when
    // an inner page is in front.
    connect(quit, &QAction::triggered, this, [this] { QDialog::reject(); });
    addAction(quit);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);
    m_stack->addWidget(buildPage0());
    m_stack->addWidget(buildPage1());

    // Ticks only while the gateway grid is in front: openSignInPage() stops it and
    // backToGateways() starts it again.
    m_recheckTimer = new QTimer(this);
    m_recheckTimer->setInterval(kRecheckMs);
    connect(m_recheckTimer, &QTimer::timeout, this, [this] {
        for (KestorConnectionCard *card : std::as_const(m_cards))
            card->refresh();
    });
    // The toggle follows a theme change from wherever it comes. The status line is built again
    // because its colours are written into its HTML as hex values, and the brand mark because each
    // theme has its own picture.
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this, [this](OstrelTheme theme) {
        m_themeToggle->setCurrentIndex(theme == OstrelTheme::Night ? 1 : 0);
        updateStatusLine();
        updateBrandMark();
    });
    connect(m_themeToggle, &ui::SegmentedControl::segmentActivated, this,
            [](int index) { setTheme(index == 1 ? OstrelTheme::Night : OstrelTheme::Daylight); });
    rebuildGrid();
    m_recheckTimer->start();

    // The gateway grid reflows to the width and scrolls, so the least size is what the rest of
    // the pages need: it fits a 1366 x 768 laptop at 150 % too.
    const int sb = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QSize least = minimumSizeHint();
    // Just wide enough for four columns: 4 × 296 for the cards, 3 × 16 for the gaps and 56 for
    // margins make 1288, and the scroll bar comes on top. relayoutGrid() takes off the same 56 and
    // the scroll bar, so these numbers belong together.
    int width = sb + 1288;
    int height = 720;
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        width = std::min(width, screen->availableGeometry().width() - 120);
        height = std::min(height, screen->availableGeometry().height() - 48);
    }
    // The least size is applied last and so wins over the screen's limits: on a very small screen
    // the dialog gets larger than the room left rather than squeezing its pages.
    resize(std::max(least.width(), width), std::max(least.height(), height));
}

TessanHomeDialog::~TessanHomeDialog()
{
    // A browser sign-in may still be waiting when the dialog goes; it is stopped while the members
    // it reports to still exist.
    releaseBrowserFlow();
}

// Builds the gateway page with an empty grid; rebuildGrid() fills it once the constructor has both
// pages. The theme toggle, the notices and the Next button created here are used by later steps
// without null checks.
QWidget *TessanHomeDialog::buildPage0()
{
    auto *page = new QWidget(m_stack);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(16);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    m_brandMark = new QLabel(page);
    // updateBrandMark() draws at the label's size, so that has to be fixed before the call further
    // down.
    m_brandMark->setFixedSize(40, 40);
    header->addWidget(m_brandMark);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *greet = new QLabel(greeting(), page);
    greet->setFont(uiFont(TextStyle::Xs));
    ui::setRole(greet, "hint");
    titles->addWidget(greet);
    auto *title = new QLabel(QStringLiteral("Your gateways"), page);
    title->setFont(uiFont(TextStyle::Xl));
    titles->addWidget(title);
    header->addLayout(titles);
    header->addStretch();
    m_themeToggle = new ui::SegmentedControl(page);
    m_themeToggle->setObjectName(QStringLiteral("themeToggle"));
    m_themeToggle->addSegment(QStringLiteral("Daylight"), QStringLiteral("Light interface"), QString());
    m_themeToggle->addSegment(QStringLiteral("Night"), QStringLiteral("Dark interface"), QString());
    m_themeToggle->setCurrentIndex(currentTheme() == OstrelTheme::Night ? 1 : 0);
    header->addWidget(m_themeToggle, 0, Qt::AlignTop);
    layout->addLayout(header);
    updateBrandMark();

    m_healthSummary = new QLabel(page);
    m_healthSummary->setObjectName(QStringLiteral("healthSummary"));
    m_healthSummary->setFont(uiFont(TextStyle::Sm));
    ui::setRole(m_healthSummary, "hint");
    layout->addWidget(m_healthSummary);
    m_storeNotice = storeWarning(QStringLiteral("connectionsNotSaved"), page);
    m_storeNotice->hide();
    layout->addWidget(m_storeNotice);
    // The grid shows no gateways then: the user learns why, and where the list went.
    m_unreadNotice = storeWarning(QStringLiteral("connectionsNotRead"), page);
    updateUnreadNotice();
    layout->addWidget(m_unreadNotice);

    m_scroll = new QScrollArea(page);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // No sideways bar is needed, since relayoutGrid() picks a number of columns that fits the
    // width.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setStyleSheet(QStringLiteral("background: transparent;"));
    m_gridHost = new QWidget(m_scroll);
    m_gridHost->setObjectName(QStringLiteral("gatewayGrid"));
    // Lets eventFilter() see the first paint of the grid.
    m_gridHost->installEventFilter(this);
    m_grid = new QGridLayout(m_gridHost);
    // Holds the host at the size its layout asks for, although the scroll area would stretch it.
    // The cards keep their size and the host grows with the number of rows.
    m_grid->setSizeConstraint(QLayout::SetFixedSize);
    m_grid->setSpacing(16);
    m_grid->setContentsMargins(4, 4, 4, 4);
    m_grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (int c = 0; c < 4; ++c)
        m_grid->setColumnStretch(c, 0);
    m_scroll->setWidget(m_gridHost);
    layout->addWidget(m_scroll, 1);

    layout->addWidget(ui::sectionHeader(QStringLiteral("New project · pick a starting point"), page));
    // These cards take the default names "door0" to "door2". The second row of doors on the other
    // page uses its own prefix, which keeps the lookup by name in updateStartDoors() clear.
    layout->addWidget(makeDoorRow(page, [this](Door door) { onDoorChosen(door); }));
    m_doorWarning = new QLabel(page);
    m_doorWarning->setObjectName(QStringLiteral("doorWarning"));
    m_doorWarning->setFont(uiFont(TextStyle::Xs));
    ui::setRole(m_doorWarning, "hint");
    ui::setState(m_doorWarning, "warning");
    m_doorWarning->hide();
    layout->addWidget(m_doorWarning);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton *cancel = ui::secondaryButton(QStringLiteral("Cancel"), page);
    cancel->setObjectName(QStringLiteral("homeCancel"));
    // A pointer to a virtual slot still runs this class's reject(). On the gateway page stepBack()
    // has nowhere to go, so the dialog closes.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_nextButton = ui::primaryButton(QStringLiteral("Next →"), page);
    // Next, Create and Launch share this object name, so a search for it from the dialog may
    // return any of the three; search from the page instead.
    m_nextButton->setObjectName(QStringLiteral("launchBtn"));
    m_nextButton->setEnabled(false);
    connect(m_nextButton, &QPushButton::clicked, this, [this] {
        // Next means opening the gateway without a door. A door chosen earlier would otherwise
        // send the user to a new project after sign-in instead of the project list.
        m_pendingDoor.reset();
        openSignInPage();
    });
    buttons->addWidget(m_nextButton);
    layout->addLayout(buttons);
    return page;
}

// Builds the inner stack with sign-in at 0 and projects at 1, numbers that stepBack(),
// openSignInPage() and fetchProjects() use directly. Signals are connected as soon as both ends
// exist, except the page change of the project stack, which waits until the end.
QWidget *TessanHomeDialog::buildPage1()
{
    auto *page = new QWidget(m_stack);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(12);
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    m_backButton = flatButton(QStringLiteral("← Back"), page);
    m_backButton->setObjectName(QStringLiteral("backBtn"));
    connect(m_backButton, &QPushButton::clicked, this, &TessanHomeDialog::backToGateways);
    header->addWidget(m_backButton);
    m_headerLabel = new QLabel(page);
    m_headerLabel->setObjectName(QStringLiteral("gatewayHeader"));
    m_headerLabel->setTextFormat(Qt::RichText);
    m_headerLabel->setWordWrap(true);
    header->addWidget(m_headerLabel, 1);
    layout->addLayout(header);

    m_innerStack = new QStackedWidget(page);
    layout->addWidget(m_innerStack, 1);

    // Sign-in page.
    auto *signInPage = new QWidget(m_innerStack);
    auto *signInOuter = new QVBoxLayout(signInPage);
    signInOuter->addStretch();
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *card = new QFrame(signInPage);
    card->setFrameShape(QFrame::StyledPanel);
    ui::setRole(card, "card");
    card->setObjectName(QStringLiteral("authCard"));
    card->setFixedWidth(400);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(24, 20, 24, 20);
    cardLayout->setSpacing(12);
    auto *title = new QLabel(QStringLiteral("Sign in to Kestor"), card);
    title->setFont(uiFont(TextStyle::Lg));
    cardLayout->addWidget(title);
    auto *form = new QFormLayout;
    form->setSpacing(10);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    m_usernameEdit = new QLineEdit(card);
    m_usernameEdit->setObjectName(QStringLiteral("usernameEdit"));
    form->addRow(QStringLiteral("Username:"), m_usernameEdit);
    m_passwordEdit = new QLineEdit(card);
    m_passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Password:"), m_passwordEdit);
    cardLayout->addLayout(form);
    m_signInError = new QLabel(card);
    m_signInError->setObjectName(QStringLiteral("signInError"));
    m_signInError->setTextFormat(Qt::PlainText);
    ui::setRole(m_signInError, "hint");
    ui::setState(m_signInError, "error");
    m_signInError->setWordWrap(true);
    // Its room is kept while it is hidden, so the card stays put when an error appears.
    QSizePolicy errorPolicy = m_signInError->sizePolicy();
    errorPolicy.setRetainSizeWhenHidden(true);
    m_signInError->setSizePolicy(errorPolicy);
    m_signInError->setMinimumHeight(2 * m_signInError->fontMetrics().lineSpacing());
    m_signInError->hide();
    cardLayout->addWidget(m_signInError);
    m_ssoButton = new QPushButton(card);
    m_ssoButton->setObjectName(QStringLiteral("ssoBtn"));
    // Stays hidden until the gateway has answered that browser sign-in is enabled.
    m_ssoButton->hide();
    cardLayout->addWidget(m_ssoButton);
    auto *line = new QFrame(card);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    ui::setRole(line, "hairline");
    cardLayout->addWidget(line);
    auto *connectRow = new QHBoxLayout;
    connectRow->addStretch();
    m_connectButton = new QPushButton(QStringLiteral("Connect →"), card);
    m_connectButton->setObjectName(QStringLiteral("connectBtn"));
    m_connectButton->setDefault(true);
    ui::setVariant(m_connectButton, "primary");
    connectRow->addWidget(m_connectButton);
    cardLayout->addLayout(connectRow);
    row->addWidget(card);
    row->addStretch();
    signInOuter->addLayout(row);
    signInOuter->addStretch();
    m_innerStack->addWidget(signInPage);
    // Return in a field may reach doSignIn() twice, by returnPressed and by the default button.
    // The first call disables the button, and doSignIn() leaves at once when it finds it disabled.
    connect(m_connectButton, &QPushButton::clicked, this, &TessanHomeDialog::doSignIn);
    connect(m_usernameEdit, &QLineEdit::returnPressed, this, &TessanHomeDialog::doSignIn);
    connect(m_passwordEdit, &QLineEdit::returnPressed, this, &TessanHomeDialog::doSignIn);
    connect(m_ssoButton, &QPushButton::clicked, this, &TessanHomeDialog::startBrowserSignIn);

    // Projects area.
    auto *projects = new QWidget(m_innerStack);
    auto *projectsLayout = new QVBoxLayout(projects);
    projectsLayout->setContentsMargins(0, 0, 0, 0);
    projectsLayout->setSpacing(10);
    m_connectedLine = new QLabel(projects);
    m_connectedLine->setObjectName(QStringLiteral("connectedLine"));
    m_connectedLine->setTextFormat(Qt::RichText);
    m_connectedLine->setWordWrap(true);
    ui::setRole(m_connectedLine, "hint");
    projectsLayout->addWidget(m_connectedLine);
    m_projectStack = new QStackedWidget(projects);
    m_projectStack->setObjectName(QStringLiteral("projectStack"));
    projectsLayout->addWidget(m_projectStack, 1);

    auto *loading = new QWidget(m_projectStack);
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch();
    // This label also carries the failure text of onProjectsLoaded(), so it wraps and takes its
    // text plain.
    m_loadingLabel = new QLabel(QStringLiteral("Loading projects…"), loading);
    m_loadingLabel->setObjectName(QStringLiteral("projectsLoadingLabel"));
    m_loadingLabel->setTextFormat(Qt::PlainText);
    m_loadingLabel->setAlignment(Qt::AlignCenter);
    m_loadingLabel->setWordWrap(true);
    ui::setRole(m_loadingLabel, "hint");
    loadingLayout->addWidget(m_loadingLabel);
    loadingLayout->addStretch();
    m_projectStack->addWidget(loading);

    auto *listPage = new QWidget(m_projectStack);
    auto *listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(6);
    m_projectFilter = ui::listFilter(listPage, QStringLiteral("projectFilter"), QStringLiteral("Find a project by name…"));
    listLayout->addWidget(m_projectFilter);
    m_projectList = new QListWidget(listPage);
    m_projectList->setObjectName(QStringLiteral("projectList"));
    m_projectList->setSpacing(0);
    // eventFilter() uses this to make Up and Down work in a list with nothing selected yet.
    m_projectList->installEventFilter(this);
    listLayout->addWidget(m_projectList, 1);
    m_projectStack->addWidget(listPage);
    connect(m_projectFilter, &QLineEdit::textChanged, this, &TessanHomeDialog::fillProjectList);
    connect(m_projectList, &QListWidget::itemSelectionChanged, this, &TessanHomeDialog::onProjectSelectionChanged);
    // No check is needed here, as launch() returns by itself when no project is selected.
    connect(m_projectList, &QListWidget::itemDoubleClicked, this, [this] { launch(); });

    auto *formPage = new QWidget(m_projectStack);
    auto *formLayout = new QVBoxLayout(formPage);
    auto *formTitle = new QLabel(QStringLiteral("New project"), formPage);
    formTitle->setFont(uiFont(TextStyle::Lg));
    formLayout->addWidget(formTitle);
    auto *newForm = new QFormLayout;
    newForm->setSpacing(10);
    newForm->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    newForm->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    m_newName = new QLineEdit(formPage);
    m_newName->setObjectName(QStringLiteral("newProjectHubName"));
    m_newName->setPlaceholderText(QStringLiteral("e.g. Plant Floor"));
    newForm->addRow(QStringLiteral("Name:"), m_newName);
    m_newDescription = new QLineEdit(formPage);
    m_newDescription->setObjectName(QStringLiteral("newProjectHubDescription"));
    m_newDescription->setPlaceholderText(QStringLiteral("Optional description"));
    newForm->addRow(QStringLiteral("Description:"), m_newDescription);
    auto *startFrom = new QHBoxLayout;
    m_startFromLabel = new QLabel(formPage);
    m_startFromLabel->setObjectName(QStringLiteral("newProjectHubTemplate"));
    m_startFromLabel->setTextFormat(Qt::PlainText);
    startFrom->addWidget(m_startFromLabel, 1);
    m_changeStartButton = flatButton(QStringLiteral("Change"), formPage);
    m_changeStartButton->setObjectName(QStringLiteral("newProjectHubChange"));
    startFrom->addWidget(m_changeStartButton);
    newForm->addRow(QStringLiteral("Start from:"), startFrom);
    formLayout->addLayout(newForm);
    m_createError = new QLabel(formPage);
    m_createError->setObjectName(QStringLiteral("createError"));
    m_createError->setTextFormat(Qt::PlainText);
    ui::setRole(m_createError, "hint");
    ui::setState(m_createError, "error");
    m_createError->setWordWrap(true);
    m_createError->hide();
    formLayout->addWidget(m_createError);
    auto *formButtons = new QHBoxLayout;
    m_cancelNewButton = flatButton(QStringLiteral("Cancel"), formPage);
    m_cancelNewButton->setObjectName(QStringLiteral("newProjectHubCancel"));
    formButtons->addWidget(m_cancelNewButton);
    formButtons->addStretch();
    m_createButton = ui::primaryButton(QStringLiteral("Create project"), formPage);
    m_createButton->setObjectName(QStringLiteral("launchBtn"));
    formButtons->addWidget(m_createButton);
    formLayout->addLayout(formButtons);
    formLayout->addStretch();
    m_projectStack->addWidget(formPage);
    connect(m_changeStartButton, &QPushButton::clicked, this, &TessanHomeDialog::showStartingPoints);
    connect(m_cancelNewButton, &QPushButton::clicked, this, &TessanHomeDialog::cancelNewProject);
    connect(m_createButton, &QPushButton::clicked, this, &TessanHomeDialog::doCreateProject);
    connect(m_newName, &QLineEdit::returnPressed, this, &TessanHomeDialog::doCreateProject);
    // The name is checked at every letter typed. An empty message hides the label, so clearing the
    // field also clears the complaint.
    connect(m_newName, &QLineEdit::textChanged, this, [this] {
        const QString message = liveNameMessage();
        m_createError->setText(message);
        m_createError->setVisible(!message.isEmpty());
    });

    auto *startPage = new QWidget(m_projectStack);
    auto *startLayout = new QVBoxLayout(startPage);
    startLayout->addStretch();
    startLayout->addWidget(ui::sectionHeader(QStringLiteral("New project · pick a starting point"), startPage));
    // The user is already signed in on this page, so a door leads straight to the picker, without
    // the pending door that onDoorChosen() keeps across the sign-in.
    startLayout->addWidget(makeDoorRow(startPage, [this](Door door) { showTemplatePicker(door); }, QStringLiteral("startDoor")));
    startLayout->addStretch();
    m_projectStack->addWidget(startPage);

    auto *picker = new QWidget(m_projectStack);
    auto *pickerLayout = new QVBoxLayout(picker);
    auto *pickerTop = new QHBoxLayout;
    pickerTop->setSpacing(12);
    m_sourceToggle = new ui::SegmentedControl(picker);
    m_sourceToggle->addSegment(QStringLiteral("Ostrel"), QStringLiteral("Templates Ostrel ships"), QString());
    m_sourceToggle->addSegment(QStringLiteral("Your company"), QStringLiteral("Templates your team saved"), QString());
    pickerTop->addWidget(m_sourceToggle);
    pickerTop->addStretch();
    QPushButton *toStart = flatButton(QStringLiteral("← Starting points"), picker);
    pickerTop->addWidget(toStart);
    pickerLayout->addLayout(pickerTop);
    m_templateFilter = ui::listFilter(picker, QStringLiteral("templateFilter"), QStringLiteral("Find a template by name…"));
    pickerLayout->addWidget(m_templateFilter);
    m_templateList = new QListWidget(picker);
    m_templateList->setObjectName(QStringLiteral("templateList"));
    m_templateList->setSpacing(0);
    m_templateList->setFrameShape(QFrame::NoFrame);
    m_templateList->setItemDelegate(new BareItemDelegate(m_templateList));
    m_templateList->viewport()->setStyleSheet(QStringLiteral("background: transparent;"));
    pickerLayout->addWidget(m_templateList, 1);
    m_templateStatus = new QLabel(picker);
    m_templateStatus->setObjectName(QStringLiteral("templateStatus"));
    m_templateStatus->setTextFormat(Qt::PlainText);
    m_templateStatus->setAlignment(Qt::AlignCenter);
    m_templateStatus->setWordWrap(true);
    m_templateStatus->setFont(uiFont(TextStyle::Base));
    ui::setRole(m_templateStatus, "hint");
    pickerLayout->addWidget(m_templateStatus, 1);
    auto *useRow = new QHBoxLayout;
    useRow->addStretch();
    m_useTemplateButton = ui::primaryButton(QStringLiteral("Use this template →"), picker);
    m_useTemplateButton->setEnabled(false);
    useRow->addWidget(m_useTemplateButton);
    pickerLayout->addLayout(useRow);
    m_projectStack->addWidget(picker);
    connect(m_sourceToggle, &ui::SegmentedControl::segmentActivated, this, [this] {
        // Without the blocker, clearing the filter would emit textChanged and fill the list once,
        // and the call below would fill it a second time.
        const QSignalBlocker quiet(m_templateFilter);
        m_templateFilter->clear();
        populateTemplateList();
    });
    connect(m_templateFilter, &QLineEdit::textChanged, this, &TessanHomeDialog::populateTemplateList);
    m_thumbnails = new TemplateThumbnails(this);
    // The list may have been filled again since the pictures were asked for, so rows are matched
    // by the template index stored in the item and not by their position. Items without an index
    // or without a TemplateRow are passed over.
    m_thumbnails->onDecoded = [this](const QHash<qsizetype, QPixmap> &pictures) {
        for (int i = 0; i < m_templateList->count(); ++i) {
            QListWidgetItem *item = m_templateList->item(i);
            const QVariant index = item->data(kTemplateIndexRole);
            auto *row = qobject_cast<TemplateRow *>(m_templateList->itemWidget(item));
            if (row && index.isValid() && pictures.contains(index.toLongLong()))
                row->setThumbnail(pictures.value(index.toLongLong()));
        }
    };
    connect(toStart, &QPushButton::clicked, this, &TessanHomeDialog::showStartingPoints);
    connect(m_useTemplateButton, &QPushButton::clicked, this, &TessanHomeDialog::useSelectedTemplate);
    connect(m_templateList, &QListWidget::itemDoubleClicked, this, [this] { useSelectedTemplate(); });
    // Return takes the picked template as a double-click does.
    runOnEnter(m_templateList, [this](const QModelIndex &) { useSelectedTemplate(); });
    // The rows draw the selection themselves, so each is told its state. The loop covers the whole
    // list because the row that lost the selection has to change as well.
    connect(m_templateList, &QListWidget::itemSelectionChanged, this, [this] {
        m_useTemplateButton->setEnabled(!m_templateList->selectedItems().isEmpty());
        for (int i = 0; i < m_templateList->count(); ++i) {
            QListWidgetItem *item = m_templateList->item(i);
            if (auto *row = qobject_cast<TemplateRow *>(m_templateList->itemWidget(item)))
                row->setSelected(item->isSelected());
        }
    });

    auto *footer = new QHBoxLayout;
    m_newProjectLink = flatButton(QStringLiteral("+ New project"), projects);
    m_newProjectLink->setObjectName(QStringLiteral("newProjectLink"));
    ui::setRole(m_newProjectLink, "link");
    footer->addWidget(m_newProjectLink);
    footer->addStretch();
    m_launchButton = ui::primaryButton(QStringLiteral("Launch Tessan →"), projects);
    m_launchButton->setObjectName(QStringLiteral("launchBtn"));
    m_launchButton->setEnabled(false);
    footer->addWidget(m_launchButton);
    projectsLayout->addLayout(footer);
    m_innerStack->addWidget(projects);
    connect(m_launchButton, &QPushButton::clicked, this, &TessanHomeDialog::launch);
    // One link with two jobs: on the starting points it leads back to the project list, on other
    // pages it leads to the starting points. Its text is set by the code that changes the page, so
    // a new way to switch pages has to set it too.
    connect(m_newProjectLink, &QPushButton::clicked, this, [this] {
        if (m_projectStack->currentIndex() == kProjectPageStart) {
            m_newProjectLink->setText(QStringLiteral("+ New project"));
            m_projectStack->setCurrentIndex(kProjectPageList);
        } else {
            showStartingPoints();
        }
    });
    // Connected last on purpose. Adding the first page to a stacked widget already emits
    // currentChanged, and onProjectPageChanged() uses the launch button, which did not exist then.
    connect(m_projectStack, &QStackedWidget::currentChanged, this, &TessanHomeDialog::onProjectPageChanged);
    return page;
}

bool TessanHomeDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Up or Down in a project list with nothing selected selects the first project.
    if (watched == m_projectList && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Up || key == Qt::Key_Down) && m_projectList->selectedItems().isEmpty()
            && m_projectList->count() > 0) {
            // The key is swallowed after this. Passed on, the list would handle it as well and
            // Down would move straight to the second project.
            m_projectList->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
            return true;
        }
    }
    // Marker for start-up measurements: the first frame of the gateway grid.
    if (watched == m_gridHost && event->type() == QEvent::Paint && !m_gridPaintLogged) {
        m_gridPaintLogged = true;
        qInfo("[TessanHomeDialog] Gateway grid painted");
    }
    return QDialog::eventFilter(watched, event);
}

// QDialog calls this for Escape. On an inner page it goes one page back and the dialog stays open;
// the paths that really leave call QDialog::reject() by name.
void TessanHomeDialog::reject()
{
    if (stepBack())
        return;
    QDialog::reject();
}

// Handles only a plain Escape on the gateway page, where it would end the dialog, and asks first.
// Other keys and Escape on inner pages go to QDialog, which ends up in reject() and stepBack().
void TessanHomeDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier || m_stack->currentIndex() != 0) {
        QDialog::keyPressEvent(event);
        return;
    }
    // A stray Escape (one that closed a dialog a moment ago, say) must not end the designer.
    // Asked without waiting, and once however often Escape comes.
    if (m_quitQuestion && m_quitQuestion->isVisible()) {
        m_quitQuestion->raise();
        m_quitQuestion->activateWindow();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Question, tr("Quit Ostrel Tessan?"),
                                tr("Close the start screen and quit the designer?"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("quitQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *quit = box->addButton(tr("&Quit"), QMessageBox::AcceptRole);
    QPushButton *stay = box->addButton(tr("&Stay"), QMessageBox::RejectRole);
    // Stay is both the default and the Escape answer, so a second Escape or a hasty Return keeps
    // the designer open.
    box->setDefaultButton(stay);
    box->setEscapeButton(stay);
    ui::markDefaultAsPrimary(*box);
    m_quitQuestion = box;
    connect(box, &QMessageBox::finished, this, [this, box, quit](int) {
        // The dialog may have been closed in another way while the question was up; rejecting it
        // again would then be wrong.
        if (box->clickedButton() == quit && isVisible())
            QDialog::reject();
    });
    box->open();
}

void TessanHomeDialog::closeEvent(QCloseEvent *event)
{
    // Closing the window leaves from any page; only Escape steps back.
    event->accept();
    // The base closeEvent() is not called, because it would go through the overridden reject() and
    // merely step back from an inner page.
    QDialog::reject();
}

// Returns true when the step was taken or deliberately ignored, and false only on the gateway
// page. The form and the picker go back within the projects area. The starting points go to the
// list if there are projects; everything else returns to the gateways, which ends the session.
bool TessanHomeDialog::stepBack()
{
    if (m_stack->currentIndex() == 0)
        return false;
    if (m_innerStack->currentIndex() == 1) {
        switch (m_projectStack->currentIndex()) {
        case kProjectPageForm:
            // While a project is being created Escape does nothing, yet counts as handled: leaving
            // now would drop the session that the running request needs.
            if (!m_creating)
                cancelNewProject();
            return true;
        case kProjectPagePicker:
            showStartingPoints();
            return true;
        case kProjectPageStart:
            // With no projects there is no list to return to, so the step goes on to the gateways
            // below.
            if (m_hasProjects) {
                m_newProjectLink->setText(QStringLiteral("+ New project"));
                m_projectStack->setCurrentIndex(kProjectPageList);
                m_projectList->setFocus(Qt::OtherFocusReason);
                return true;
            }
            break;
        default:
            break;
        }
    }
    backToGateways();
    return true;
}

// Undoes everything openSignInPage() and the sign-in started. The trust check and the attempt are
// stopped first so that neither can act on the page being left, and the tokens are cleared only
// after signOutSession() has been given them.
void TessanHomeDialog::backToGateways()
{
    m_signInTrust->cancel();
    abandonSignIn();
    m_pendingDoor.reset();
    // Leaving a signed-in page ends that session on its gateway: the next choice signs in anew, and
    // the refresh chain left behind would otherwise live on for hours.
    if (!m_token.isEmpty())
        signOutSession(m_network, m_selected.url, m_token, m_refreshToken);
    // An empty token is how the rest of the dialog knows there is no session: launch() refuses and
    // updateStatusLine() leaves the connected line alone.
    m_token.clear();
    m_refreshToken.clear();
    m_stack->setCurrentIndex(0);
    m_recheckTimer->start();
    // The keyboard goes back to the card the user came from, or to the first one when none is
    // marked.
    for (KestorConnectionCard *card : std::as_const(m_cards)) {
        if (card->isSelected()) {
            card->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    if (!m_cards.isEmpty())
        m_cards.first()->setFocus(Qt::OtherFocusReason);
}

void TessanHomeDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    relayoutGrid();
}

void TessanHomeDialog::rebuildGrid()
{
    // Deleting a layout item does not delete its widget. The widget is hidden so that it vanishes
    // at once, but deleted later, as the rebuild may have been set off from one of the old cards.
    while (QLayoutItem *item = m_grid->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    m_cards.clear();
    m_addTile = nullptr;
    // The selection went with the old cards, so Next is disabled until selectCard() runs again.
    m_hasSelection = false;
    m_nextButton->setEnabled(false);
    for (const KestorConnection &c : std::as_const(m_store.connections)) {
        auto *card = new KestorConnectionCard(c, m_gridHost);
        // The card itself: cards that share an id, or have none, are told apart by nothing else.
        connect(card, &KestorConnectionCard::cardClicked, this, [this, card] { selectCard(card); });
        connect(card, &KestorConnectionCard::healthResolved, this, &TessanHomeDialog::updateHealthSummary);
        // The connection comes with the signal, so the sign-in starts for it even though no card
        // gets marked. As with Next, a door chosen before is forgotten.
        connect(card, &KestorConnectionCard::launchRequested, this, [this](const KestorConnection &conn) {
            m_selected = conn;
            m_hasSelection = true;
            m_pendingDoor.reset();
            openSignInPage();
        });
        connect(card, &KestorConnectionCard::cardActivated, this, [this, card] {
            selectCard(card);
            m_pendingDoor.reset();
            openSignInPage();
        });
        card->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(card, &QWidget::customContextMenuRequested, this,
                [this, card](const QPoint &pos) { showCardMenu(card, card->mapToGlobal(pos)); });
        // Cards stand in the same order as m_store.connections. showCardMenu() relies on it when
        // it uses a card's position as the position of its entry.
        m_cards.append(card);
    }
    m_addTile = new AddTile(m_gridHost);
    m_addTile->setObjectName(QStringLiteral("addGatewayTile"));
    m_addTile->setAccessibleName(QStringLiteral("Add a gateway"));
    // The width of 296 is the one relayoutGrid() counts with.
    m_addTile->setFixedSize(296, 168);
    m_addTile->setCursor(Qt::PointingHandCursor);
    // An empty optional makes the editor add a gateway instead of changing one.
    m_addTile->onActivate = [this] { openConnectionEditor(std::nullopt); };
    placeGridItems();
    updateHealthSummary();
}

// Fills row by row and puts the add tile right behind the last card. With 5 cards in 4 columns the
// fifth goes to row 1, column 0 and the tile to row 1, column 1. m_columns must be at least 1,
// which relayoutGrid() ensures.
void TessanHomeDialog::placeGridItems()
{
    int n = 0;
    for (KestorConnectionCard *card : std::as_const(m_cards)) {
        m_grid->addWidget(card, n / m_columns, n % m_columns);
        ++n;
    }
    if (m_addTile)
        m_grid->addWidget(m_addTile, n / m_columns, n % m_columns);
}

void TessanHomeDialog::relayoutGrid()
{
    // Nothing can be laid out until the grid exists and rebuildGrid() has made the tile.
    if (!m_grid || !m_addTile)
        return;
    // The 56 are the side margins, 24 of the page and 4 of the grid on both sides. With 1232 left
    // over, four columns fit exactly (4 × 296 + 3 × 16); with 1231 only three do.
    const int available = width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 56;
    // As many cards of 296 with gaps of 16 as the width holds, one to four: the grid never scrolls sideways.
    int columns = 1;
    while (columns < 4 && (columns + 1) * 296 + columns * 16 <= available)
        ++columns;
    // Most steps of dragging the window edge leave the number of columns as it is, so the cards
    // are not taken out and placed again each time.
    if (columns == m_columns)
        return;
    m_columns = columns;
    for (KestorConnectionCard *card : std::as_const(m_cards))
        m_grid->removeWidget(card);
    m_grid->removeWidget(m_addTile);
    placeGridItems();
}

// Keeps one card marked at a time and copies its connection to m_selected, which the sign-in works
// from; the card itself may be replaced later. A warning about a missing selection is settled by
// this.
void TessanHomeDialog::selectCard(KestorConnectionCard *card)
{
    for (KestorConnectionCard *c : std::as_const(m_cards))
        c->setSelected(false);
    card->setSelected(true);
    m_selected = card->connection();
    m_hasSelection = true;
    m_nextButton->setEnabled(true);
    m_doorWarning->hide();
}

void TessanHomeDialog::showCardMenu(KestorConnectionCard *card, const QPoint &globalPos)
{
    // Shown without waiting; the card may be rebuilt while it is up, the connection it names stays.
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("gatewayCardMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A recheck needs the card itself, so it goes through a pointer that turns null when the card
    // is deleted. Edit and Delete work from the copied connection and its place and do not need
    // the card.
    const QPointer<KestorConnectionCard> shown(card);
    const KestorConnection connection = card->connection();
    connect(menu->addAction(QStringLiteral("Recheck connection")), &QAction::triggered, this, [shown] {
        if (shown)
            shown->refresh();
    });
    menu->addSeparator();
    // Every change rebuilds the grid, so the card's place is its entry's in the list.
    const qsizetype place = m_cards.indexOf(card);
    connect(menu->addAction(QStringLiteral("Edit")), &QAction::triggered, this,
            [this, connection, place] { openConnectionEditor(connection, place); });
    connect(menu->addAction(QStringLiteral("Delete")), &QAction::triggered, this,
            [this, connection, place] { deleteConnection(connection, place); });
    menu->popup(globalPos);
}

// Serves both adding and editing: without an existing connection the result is appended and place
// is not used, otherwise the entry at place is updated.
void TessanHomeDialog::openConnectionEditor(const std::optional<KestorConnection> &existing, qsizetype place)
{
    // Opened without waiting; the grid is rebuilt behind the answer, as the tile or card that
    // opened it may still be handling its own event.
    auto *editor = new KestorConnectionEditDialog(existing, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    // The arguments are captured by value, as the caller's references are long gone when the user
    // accepts.
    connect(editor, &QDialog::accepted, this, [this, editor, existing, place] {
        const KestorConnection connection = editor->connection();
        if (!existing)
            m_store.connections.append(connection);
        else
            m_store.update(*existing, connection, place);
        // The list in memory has changed whether or not the save succeeds, so the grid is rebuilt
        // in both cases; a failed save shows as a notice above it.
        storeConnections();
        QTimer::singleShot(0, this, &TessanHomeDialog::rebuildGrid);
    });
    editor->open();
}

// Only asks; nothing is removed until the Delete button itself was clicked. Closing the box,
// Escape and Return all mean keeping the gateway.
void TessanHomeDialog::deleteConnection(const KestorConnection &connection, qsizetype place)
{
    auto *box = new QMessageBox(QMessageBox::Question, tr("Delete gateway?"),
                                tr("Delete the saved connection \"%1\" (%2)?")
                                    .arg(kestornet::shownTypedValue(connection.name),
                                         kestornet::shownTypedValue(connection.url)),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deleteGatewayBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Name and address are shown as typed. With rich text a name holding markup would change how
    // the question looks.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(tr("Only this computer forgets it: the gateway and its projects are not touched, and you "
                               "can add it again with Add a gateway."));
    QPushButton *remove = box->addButton(tr("Delete"), QMessageBox::DestructiveRole);
    QPushButton *keep = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    connect(box, &QMessageBox::finished, this, [this, box, remove, connection, place](int) {
        if (box->clickedButton() == remove)
            forgetConnection(connection, place);
    });
    box->open();
}

// Finds the entry by the connection together with its place, which tells apart entries that look
// alike. The grid is rebuilt even when nothing was found, so that it shows the list as it now is.
void TessanHomeDialog::forgetConnection(const KestorConnection &connection, qsizetype place)
{
    // The one the user picked: others that share its id (or have none, as written by hand) stay.
    if (m_store.removePicked(connection, place))
        storeConnections();
    else
        qWarning("TessanHomeDialog: the gateway to delete is no longer in the list; nothing was deleted");
    rebuildGrid();
    // The focused card may be the one just removed, so the keyboard is given a new place: the
    // first card, or the add tile when the list is empty.
    if (!m_cards.isEmpty())
        m_cards.first()->setFocus(Qt::OtherFocusReason);
    else if (m_addTile)
        m_addTile->setFocus(Qt::OtherFocusReason);
}

// Saves the list and shows the result. A failed save does not undo the change: it stays in memory,
// and the notice stays up until a later save succeeds.
void TessanHomeDialog::storeConnections()
{
    const bool saved = m_store.save();
    // The save may have moved the list that could not be read out of its way.
    updateUnreadNotice();
    if (saved) {
        m_storeNotice->hide();
        return;
    }
    // The store may not have a path yet, in which case the default location is named.
    const QString path = m_store.filePath.isEmpty() ? connectionsFilePath() : m_store.filePath;
    // Refused rather than failed: the list that could not be read is still there and could not be moved.
    const bool refused = m_store.holdsUnreadList();
    m_storeNotice->setText(
        refused ? tr("Your gateways were not saved to %1, as that would write over the list that could not be read, "
                     "and it could not be moved aside. This change lasts only until Tessan closes. Move that file "
                     "away, then change a gateway again to save the list.")
                      .arg(QDir::toNativeSeparators(path))
                : tr("Your gateways could not be saved to %1, so this change lasts only until Tessan closes. "
                     "Check that the folder can be written, then change a gateway again to save the list.")
                      .arg(QDir::toNativeSeparators(path)));
    m_storeNotice->show();
}

// Runs after loading and after each save, because a save can change the answer. The text depends
// on movedAsideTo: empty means the unreadable file is still in its old place, otherwise the new
// path is given.
void TessanHomeDialog::updateUnreadNotice()
{
    m_unreadNotice->setVisible(m_store.unreadable);
    if (!m_store.unreadable)
        return;
    const QString path = QDir::toNativeSeparators(m_store.filePath);
    m_unreadNotice->setText(
        m_store.movedAsideTo.isEmpty()
            ? tr("Your saved gateways could not be read from %1, so they are not shown. The file is left as it is.")
                  .arg(path)
            : tr("Your saved gateways could not be read from %1, so they are not shown. The file was kept as %2.")
                  .arg(path, QDir::toNativeSeparators(m_store.movedAsideTo)));
}

// With a single gateway the choice is obvious, so it is selected for the user. With none or
// several the door is not remembered and a hint says what to do first.
void TessanHomeDialog::onDoorChosen(Door door)
{
    if (!m_hasSelection && m_cards.size() == 1)
        selectCard(m_cards.first());
    if (!m_hasSelection) {
        m_doorWarning->setText(m_cards.isEmpty() ? tr("Add a gateway first, then choose how to start.")
                                                 : tr("Select a gateway above, then choose how to start."));
        m_doorWarning->show();
        return;
    }
    // openSignInPage() leaves this value alone. onProjectsLoaded() reads it once after the sign-in
    // and clears it.
    m_pendingDoor = door;
    openSignInPage();
}

// Counts the cards by health and words the first case that applies: no gateways, some still being
// checked, all online, a mix, all offline. Two being checked and one offline reads "Checking 2
// gateways…", as the result is not final yet.
void TessanHomeDialog::updateHealthSummary()
{
    int checking = 0, online = 0, starting = 0, offline = 0;
    for (KestorConnectionCard *c : std::as_const(m_cards)) {
        switch (c->health()) {
        case GatewayHealth::Checking: ++checking; break;
        case GatewayHealth::Online: ++online; break;
        case GatewayHealth::Starting: ++starting; break;
        case GatewayHealth::Offline: ++offline; break;
        }
    }
    const int total = static_cast<int>(m_cards.size());
    QString text;
    if (total == 0)
        text = tr("No gateways yet. Add one to sign in and open a project.");
    else if (checking == 1)
        text = tr("Checking 1 gateway…");
    else if (checking >= 2)
        text = tr("Checking %1 gateways…").arg(checking);
    else if (starting == 0 && offline == 0)
        text = total == 1 ? tr("Your gateway is online.") : tr("Everything is online.");
    else if (online > 0 || starting > 0) {
        // Names only what needs attention. With two online, one starting and one offline the text
        // is "1 gateway is offline, 1 gateway is starting."
        QStringList phrases;
        if (offline > 0)
            phrases << gatewayCountPhrase(offline, QStringLiteral("offline"));
        if (starting > 0)
            phrases << gatewayCountPhrase(starting, QStringLiteral("starting"));
        text = phrases.join(QStringLiteral(", ")) + QLatin1Char('.');
    } else
        text = total == 1 ? tr("Your gateway is offline.") : tr("No gateway is reachable.");
    m_healthSummary->setText(text);
}

void TessanHomeDialog::updateBrandMark()
{
    const QString path = currentTheme() == OstrelTheme::Night
                             ? QStringLiteral(":/tessan/brand/ostrel-tessan-dark-transparent.svg")
                             : QStringLiteral(":/tessan/brand/ostrel-tessan-light-transparent.svg");
    QSvgRenderer renderer(path);
    // Without a usable picture the mark is hidden rather than left empty; the show() at the end
    // brings it back after a later theme change.
    if (!renderer.isValid()) {
        m_brandMark->hide();
        return;
    }
    const qreal dpr = m_brandMark->devicePixelRatioF();
    // Drawn in real pixels to stay sharp: at a ratio of 1.5 the label of 40 gets a pixmap of 60.
    // The ratio is set on the pixmap only after painting, so the drawing fills all of it and the
    // label still shows it at 40.
    QPixmap pixmap(m_brandMark->size() * dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    renderer.render(&p);
    p.end();
    pixmap.setDevicePixelRatio(dpr);
    m_brandMark->setPixmap(pixmap);
    m_brandMark->show();
}

void TessanHomeDialog::updateStatusLine()
{
    // A theme change can call this before any gateway was chosen, and there is nothing to show
    // then.
    if (!m_hasSelection)
        return;
    const QString muted = tokenHex(ColorToken::muted);
    // The lines wrap between their parts; a part without room to wrap (a long name, address or user)
    // is cut in the middle so the screen keeps a laptop's width, and shown whole in the tool tip.
    // The saved list may hold a name or an address of megabytes: a line or tip lays out no more than
    // a card shows.
    const auto tipped = [](const QString &text) { return cutWithEllipsis(text, KestorConnectionCard::kMaxShownChars); };
    // Cuts in three steps: first to a bounded number of characters, then to about 32 average
    // letters in width, measured with the bold font if it is shown bold. Escaping comes last, as
    // cutting afterwards could split an entity such as &amp; in the middle.
    const auto fitted = [&tipped](const QLabel *label, const QString &text, bool bold) {
        QFont font = label->font();
        font.setBold(bold);
        const QFontMetrics metrics(font);
        return metrics.elidedText(tipped(text), Qt::ElideMiddle, metrics.averageCharWidth() * 32).toHtmlEscaped();
    };
    // All values go into one arg() call, which replaces the markers in a single pass. With chained
    // calls a gateway name containing "%2" would be filled in as if it were a marker.
    m_headerLabel->setText(QStringLiteral("<b>%1</b>  <span style='color:%2;'>%3</span>")
                               .arg(fitted(m_headerLabel, m_selected.name, true), muted, fitted(m_headerLabel, m_selected.url, false)));
    m_headerLabel->setToolTip(
        ui::plainToolTip(QStringLiteral("%1\n%2").arg(tipped(m_selected.name), tipped(m_selected.url))));
    // Before sign-in there is no user to name, so only the header is set.
    if (!m_token.isEmpty()) {
        m_connectedLine->setText(
            QStringLiteral("<span style='color:%1;'>&#9679;</span>&nbsp;&nbsp;Connected to <b>%3</b>&nbsp;&nbsp;<span "
                           "style='color:%2;'>|</span>&nbsp;&nbsp;<span style='color:%2;'>%4</span>")
                .arg(tokenHex(ColorToken::success), muted, fitted(m_connectedLine, m_selected.name, true),
                     fitted(m_connectedLine, m_username, false)));
        m_connectedLine->setToolTip(
            ui::plainToolTip(QStringLiteral("%1\n%2").arg(tipped(m_selected.name), tipped(m_username))));
    }
}

// Starts a sign-in from a clean page. Whatever an earlier gateway left behind goes: the running
// check and attempt, typed credentials, tokens, project client and browser flow. The pending door
// is kept, as it belongs to the sign-in that begins here.
void TessanHomeDialog::openSignInPage()
{
    if (!m_hasSelection)
        return;
    m_recheckTimer->stop();
    // Both are needed: the first stops a certificate check that would lead to sendPassword(), the
    // second makes answers to a password already sent count as outdated.
    m_signInTrust->cancel();
    abandonSignIn();
    m_usernameEdit->clear();
    m_passwordEdit->clear();
    m_signInError->hide();
    m_connectButton->setEnabled(true);
    m_connectButton->setText(QStringLiteral("Connect →"));
    m_innerStack->setCurrentIndex(0);
    m_token.clear();
    m_refreshToken.clear();
    m_username.clear();
    m_projectName.clear();
    if (m_projectClient)
        m_projectClient->deleteLater();
    m_projectClient = nullptr;
    // Hidden before the new status request goes out, so that the button of the previous gateway is
    // not offered for this one.
    m_ssoButton->hide();
    m_ssoName.clear();
    releaseBrowserFlow();
    fetchSsoStatus();
    updateStatusLine();
    m_stack->setCurrentIndex(1);
    m_usernameEdit->setFocus();
}

// Needs a token and a project name, which come from the sign-in and from the selected row or a
// project just created. The signal goes out before accept(), so its receivers act while the dialog
// has not yet ended.
void TessanHomeDialog::launch()
{
    if (m_token.isEmpty() || m_projectName.isEmpty())
        return;
    // The connection is stored again at launch. A failure to save is only logged, as the user can
    // work without it.
    m_store.upsert(m_selected);
    if (!m_store.save())
        qWarning().noquote() << QStringLiteral("TessanHomeDialog: could not save connection %1 — a later unattended "
                                               "launch will not find it by id")
                                    .arg(quotedLogText(m_selected.name, 64));
    emit launchRequested(m_token, m_selected, m_projectName);
    accept();
}

// ---- sign-in ----

void TessanHomeDialog::showSignInError(const QString &text)
{
    m_signInError->setText(text);
    m_signInError->show();
    // Failed sign-ins end here, so this is where the button that doSignIn() disabled comes back.
    m_connectButton->setEnabled(true);
    m_connectButton->setText(QStringLiteral("Connect →"));
}

// First half of the password sign-in: it locks the button and starts the certificate check. The
// second half, sendPassword(), runs from the signal that reports the check as finished.
void TessanHomeDialog::doSignIn()
{
    // The disabled button doubles as the sign that an attempt is running, so a second click or
    // Return changes nothing.
    if (m_usernameEdit->text().trimmed().isEmpty() || !m_connectButton->isEnabled())
        return;
    m_connectButton->setEnabled(false);
    m_connectButton->setText(QStringLiteral("Connecting…"));
    m_signInError->hide();
    abandonSignIn();
    // The certificate check runs on the event loop; a failed probe lets the request report the failure.
    m_signInTrust->start(QUrl(m_selected.url), kSignInProbeMs, false, true);
}

void TessanHomeDialog::sendPassword()
{
    abandonSignIn();
    // A fresh object for each attempt, handed to startPasswordSignIn() along with the callback.
    // abandonSignIn() deletes it when the attempt is given up.
    m_signInAttempt = new QObject(this);
    // Read after abandonSignIn() has raised it. If it is 4 here and the user goes back, it becomes
    // 5, and isCurrentSignIn() turns away the late answer that still carries 4.
    const quint64 attempt = m_signInGeneration;
    const QString url = m_selected.url;
    // The fields are read only now, after the certificate check, and the user name is trimmed
    // while the password goes out exactly as typed, since blanks may be part of it.
    const bool sent = startPasswordSignIn(this, m_signInAttempt, m_network, url, m_usernameEdit->text().trimmed(),
                                          m_passwordEdit->text(), kSignInGuardMs,
                                          [this, attempt, url](const SignInOutcome &outcome) {
                                              if (isCurrentSignIn(attempt, url))
                                                  onSignInOutcome(outcome);
                                          });
    if (!sent)
        return showSignInError(
            QStringLiteral("Sign-in canceled — the password was not sent over an unencrypted connection."));
}

// Outdates whatever is running. It may be called with no attempt under way and several times in a
// row, because the number is only compared for equality and deleting a null pointer does nothing.
void TessanHomeDialog::abandonSignIn()
{
    ++m_signInGeneration;
    delete m_signInAttempt;
    m_signInAttempt = nullptr;
}

bool TessanHomeDialog::isCurrentSignIn(quint64 attempt, const QString &url) const
{
    // An answer from a gateway the user has left, or an attempt since replaced, is not theirs to act on.
    return attempt == m_signInGeneration && url == m_selected.url && m_stack->currentIndex() == 1;
}

// An outcome is tested in this order: an error text ends the attempt, no challenge means the reply
// already holds the token, and otherwise the gateway wants a second step.
void TessanHomeDialog::onSignInOutcome(const SignInOutcome &outcome)
{
    if (!outcome.error.isEmpty())
        return showSignInError(outcome.error);
    if (!outcome.challenge)
        return applySignIn(outcome.tokenReply);
    // "Connect →" stays disabled until the second step is over.
    const quint64 attempt = m_signInGeneration;
    const QString url = m_selected.url;
    openMfaChallenge(this, url, m_network, *outcome.challenge,
                     [this, attempt, url](const std::optional<QJsonObject> &verified, const QString &failure) {
                         if (!isCurrentSignIn(attempt, url))
                             return;
                         if (verified)
                             applySignIn(*verified);
                         else
                             showSignInError(failure);
                     });
}

// Takes the reply of either sign-in step. The token is tested from the outside in: present, made
// of at least two parts, decodable, and of a role that may use the designer. The members are set
// only after all of that, so a refused token never looks like a session.
void TessanHomeDialog::applySignIn(const QJsonObject &reply)
{
    const QString token = reply.value(QStringLiteral("token")).toString();
    if (token.isEmpty())
        return showSignInError(QStringLiteral("No token in server response."));
    // A token is split at its dots: "abc" gives one part and is refused here, while "a.b.c" gives
    // three and goes on to be decoded.
    if (token.split(QLatin1Char('.')).size() < 2)
        return showSignInError(QStringLiteral("Malformed token received."));
    if (!tokenPayload(token))
        return showSignInError(QStringLiteral("Could not decode token."));
    if (!isDesignerRole(jwtRole(token))) {
        // The gateway opened a session the designer will not use: end it there too.
        signOutSession(m_network, m_selected.url, token, reply.value(QStringLiteral("refreshToken")).toString());
        return showSignInError(designerRoleRequiredMessage());
    }
    m_token = token;
    m_refreshToken = reply.value(QStringLiteral("refreshToken")).toString();
    m_username = jwtSubject(token);
    // A token without a subject still needs a name for the status line, so the typed one is used.
    if (m_username.isEmpty())
        m_username = m_usernameEdit->text().trimmed();
    fetchProjects();
}

// Asks in the background whether the gateway offers browser sign-in; the user can type a password
// meanwhile. The address is captured so that the answer can be matched with the gateway selected
// when it arrives.
void TessanHomeDialog::fetchSsoStatus()
{
    QNetworkRequest request(QUrl(m_selected.url + QStringLiteral("/api/auth/oidc/status")));
    QNetworkReply *reply = m_network->get(request);
    kestornet::capReply(reply, kMaxSsoStatusReply);
    auto *guard = new QTimer(this);
    guard->setSingleShot(true);
    // Aborting makes the reply emit finished like a normal end, so the one handler below cleans up
    // after a timeout too. The connection is bound to the reply and goes away with it.
    connect(guard, &QTimer::timeout, reply, &QNetworkReply::abort);
    guard->start(kSsoStatusGuardMs);
    const QString url = m_selected.url;
    connect(reply, &QNetworkReply::finished, this, [this, reply, guard, url] {
        guard->deleteLater();
        reply->deleteLater();
        // A late answer for a gateway the user has left behind changes nothing.
        if (url == m_selected.url)
            onSsoStatusReply(reply);
    });
}

// Any failure here just leaves the button hidden. Nothing is reported, as signing in with a
// password works without it.
void TessanHomeDialog::onSsoStatusReply(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200)
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(reply->read(kMaxSsoStatusReply));
    // Only a JSON true counts as enabled. A missing key, the text "true" or the number 1 does not.
    if (!doc.isObject() || doc.object().value(QStringLiteral("enabled")) != QJsonValue(true))
        return;
    m_ssoName = doc.object().value(QStringLiteral("displayName")).toString();
    if (m_ssoName.isEmpty())
        m_ssoName = QStringLiteral("SSO");
    // The gateway's name for its provider: an "&" in it is shown, not taken for a mnemonic.
    m_ssoButton->setText(QStringLiteral("Sign in with %1").arg(ui::withoutMnemonics(m_ssoName)));
    m_ssoButton->show();
}

void TessanHomeDialog::startBrowserSignIn()
{
    // One flow at a time: the pointer is set until releaseBrowserFlow() clears it.
    if (m_browserFlow)
        return;
    m_signInError->hide();
    m_browserFlow = new OidcLoginFlow(this);
    connect(m_browserFlow, &OidcLoginFlow::succeeded, this, &TessanHomeDialog::onBrowserSignInSucceeded);
    connect(m_browserFlow, &OidcLoginFlow::failed, this, &TessanHomeDialog::onBrowserSignInFailed);
    // The range from 0 to 0 gives a bar that only shows activity, as nobody knows how long the
    // user takes in the browser.
    m_waitDialog = new QProgressDialog(QStringLiteral("Waiting for browser sign-in…"), QStringLiteral("Cancel"), 0, 0, this);
    m_waitDialog->setObjectName(QStringLiteral("ssoWaitDialog"));
    m_waitDialog->setWindowTitle(QStringLiteral("Sign in with %1").arg(m_ssoName));
    m_waitDialog->setWindowModality(Qt::WindowModal);
    // QProgressDialog normally waits a few seconds before it appears; here it has to be up at
    // once.
    m_waitDialog->setMinimumDuration(0);
    // Cancel and Escape (which rejects without `canceled`) both stop it; the user can start again.
    const auto stopWaiting = [this] {
        if (m_browserFlow)
            m_browserFlow->cancel();
        // This runs inside a signal of the wait dialog, so the clean-up is put off until that
        // signal is done. If both signals fire, the second clean-up finds null pointers and does
        // nothing.
        QTimer::singleShot(0, this, [this] { releaseBrowserFlow(); });
    };
    connect(m_waitDialog, &QProgressDialog::canceled, this, stopWaiting);
    connect(m_waitDialog, &QProgressDialog::rejected, this, stopWaiting);
    m_waitDialog->show();
    m_browserFlow->start(m_selected.url);
}

// May be called at any time, also when nothing is running. The objects are deleted later rather
// than now because the flow's own signals lead here. Clearing the pointers is what allows a new
// browser sign-in to start.
void TessanHomeDialog::releaseBrowserFlow()
{
    if (m_browserFlow) {
        m_browserFlow->cancel();
        m_browserFlow->deleteLater();
    }
    m_browserFlow = nullptr;
    if (m_waitDialog) {
        m_waitDialog->hide();
        m_waitDialog->deleteLater();
    }
    m_waitDialog = nullptr;
}

void TessanHomeDialog::onBrowserSignInSucceeded(const QString &token, const QString &refreshToken,
                                                const QString &username, const QString &role)
{
    releaseBrowserFlow();
    // The same rule as in applySignIn(): a role that may not use the designer gets its new session
    // ended on the gateway before the message is shown.
    if (!isDesignerRole(role)) {
        signOutSession(m_network, m_selected.url, token, refreshToken);
        return showSignInError(designerRoleRequiredMessage());
    }
    m_refreshToken = refreshToken;
    m_token = token;
    // The name from the flow is preferred, with the token's subject as the fallback.
    m_username = username.isEmpty() ? jwtSubject(token) : username;
    fetchProjects();
}

void TessanHomeDialog::onBrowserSignInFailed(const QString &message)
{
    releaseBrowserFlow();
    showSignInError(message);
}

// ---- projects ----

void TessanHomeDialog::fetchProjects()
{
    // The token is set by now, so this is the call that fills in the connected line.
    updateStatusLine();
    m_innerStack->setCurrentIndex(1);
    m_loadingLabel->setText(QStringLiteral("Loading projects…"));
    m_projectStack->setCurrentIndex(kProjectPageLoading);
    // Called by hand because the stack emits currentChanged only on a real change. At the first
    // sign-in the loading page is already the current one, and the launch button would stay
    // visible.
    onProjectPageChanged(kProjectPageLoading);
    m_launchButton->setEnabled(false);
    m_newProjectLink->hide();
    // The templates belong to the previous session. They are dropped before updateStartDoors(),
    // which then goes back to the default texts until the new list is in.
    m_templatesLoaded = false;
    m_templatesPending = false;
    m_templates.clear();
    updateStartDoors();
    if (m_projectClient)
        m_projectClient->deleteLater();
    m_projectClient = new KestorProjectClient(m_selected.url, m_token, this);
    // The answer may come after the dialog is gone; the guarded pointer is null by then and the
    // callback does nothing.
    QPointer<TessanHomeDialog> self(this);
    m_projectClient->fetchProjects([self](bool ok, const QList<ProjectSummary> &projects, const QString &error) {
        if (self)
            self->onProjectsLoaded(ok, projects, error);
    });
}

// Receives the project list and decides which page comes next: the picker for a pending door, the
// list if there are projects, otherwise the starting points. A failure stays on the loading page
// with the reason, and Back is the way out.
void TessanHomeDialog::onProjectsLoaded(bool ok, const QList<ProjectSummary> &projects, const QString &error)
{
    if (!ok) {
        m_loadingLabel->setText(QStringLiteral("Could not load projects: ") + error +
                                QStringLiteral("\n\nCheck the connection and try again."));
        m_projectStack->setCurrentIndex(kProjectPageLoading);
        return;
    }
    m_hasProjects = !projects.isEmpty();
    // Set before the list is filled, since fillProjectList() and the check for names already taken
    // both read it.
    m_projects = projects;
    {
        // Clearing the filter must not fill the list by itself, as this is done once just below.
        const QSignalBlocker quiet(m_projectFilter);
        m_projectFilter->clear();
    }
    // The filter is offered only when some projects would otherwise have no row.
    m_projectFilter->setVisible(projects.size() > kMaxListedProjects);
    fillProjectList();
    m_newProjectLink->setText(QStringLiteral("+ New project"));
    m_newProjectLink->show();
    // The doors say up front when the gateway has no templates of a kind.
    fetchTemplates();
    if (m_pendingDoor) {
        const Door door = *m_pendingDoor;
        // Cleared before it is acted on, so a later reload of the projects does not go through the
        // same door again.
        m_pendingDoor.reset();
        // The template request is still running here, so the picker starts with its loading text
        // and is filled when the answer comes.
        showTemplatePicker(door);
    } else if (m_hasProjects) {
        m_projectStack->setCurrentIndex(kProjectPageList);
        m_projectList->setFocus(Qt::OtherFocusReason);
    } else {
        showStartingPoints();
    }
}

void TessanHomeDialog::fillProjectList()
{
    // Runs after loading and at every change of the filter, building the rows anew from m_projects
    // each time. The selection is lost with the old rows.
    m_projectList->clear();
    const ShownProjects shown = shownProjects(m_projects, m_projectFilter->text(), kMaxListedProjects);
    // Every row is a widget of its own: the gateway's list is laid out only so far, and each
    // name and description on one short line.
    for (const qsizetype index : shown.indices) {
        const ProjectSummary &p = m_projects.at(index);
        auto *item = new QListWidgetItem(m_projectList);
        // The whole name is kept in the item, as the label may show a shortened one. Selection and
        // launch read it from here.
        item->setData(Qt::UserRole, p.name);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        item->setSizeHint(QSize(0, 58));
        auto *w = new QWidget(m_projectList);
        auto *l = new QVBoxLayout(w);
        l->setContentsMargins(12, 9, 12, 9);
        l->setSpacing(4);
        // Names and descriptions come from the gateway: text, never markup.
        auto *name = new QLabel(kestornet::shownTypedValue(p.name), w);
        name->setTextFormat(Qt::PlainText);
        name->setFont(uiFont(TextStyle::Base));
        l->addWidget(name);
        // In a time stamp of the usual ISO form the first ten characters are the date.
        const QString updated = p.updatedAt.left(10);
        QString info;
        const QString description = kestornet::shownTypedValue(p.description);
        if (!description.isEmpty() && !updated.isEmpty())
            info = description + QStringLiteral("  ·  Updated ") + updated;
        else if (!description.isEmpty())
            info = description;
        else if (!updated.isEmpty())
            info = QStringLiteral("Updated ") + updated;
        else
            info = QStringLiteral("No description");
        auto *infoLabel = new QLabel(info, w);
        infoLabel->setTextFormat(Qt::PlainText);
        infoLabel->setFont(uiFont(TextStyle::Xs));
        ui::setRole(infoLabel, "hint");
        l->addWidget(infoLabel);
        m_projectList->setItemWidget(item, w);
    }
    if (shown.notShown > 0) {
        auto *note = new QListWidgetItem(QStringLiteral("…and %1 more not shown").arg(shown.notShown), m_projectList);
        // Without flags the note can be neither selected nor launched like a project.
        note->setFlags(Qt::NoItemFlags);
    }
    // Whatever was selected went with the old rows.
    onProjectSelectionChanged();
}

// Does nothing if the list is there or on its way, so callers need not check. After a failed
// request both flags are false, and the next visit to the picker tries again.
void TessanHomeDialog::fetchTemplates()
{
    if (m_templatesLoaded || m_templatesPending || !m_projectClient)
        return;
    m_templatesPending = true;
    QPointer<TessanHomeDialog> self(this);
    m_projectClient->fetchProjectTemplates([self](bool ok, const QList<home::TemplateEntry> &entries, const QString &error) {
        if (self)
            self->onTemplatesLoaded(ok, entries, error);
    });
}

// Sets the texts of the two template doors on the signed-in page. "None" is claimed only when the
// list has really been loaded; before that or after a failure the default text stands. The blank
// canvas door has nothing that could change.
void TessanHomeDialog::updateStartDoors()
{
    int shipped = 0, company = 0;
    // Adds one to whichever counter the condition picks. Any origin other than Company counts as
    // shipped, the same split the picker uses.
    for (const home::TemplateEntry &e : std::as_const(m_templates))
        ++(e.origin == home::TemplateEntry::Company ? company : shipped);
    const auto describe = [this](const char *name, Door door, int count, const QString &none) {
        if (auto *card = findChild<DoorCard *>(QString::fromLatin1(name)))
            card->setDescription(m_templatesLoaded && count == 0 ? none : defaultDoorDescription(door));
    };
    describe("startDoor0", Door::ShippedTemplate, shipped,
             tr("This gateway has no Ostrel templates yet, so this starts a blank canvas."));
    describe("startDoor1", Door::CompanyTemplate, company,
             tr("None on this gateway yet, so this starts a blank canvas."));
}

// Keeps m_projectName equal to the selected row, which is what launch() reads. With no selection
// it is emptied, so nothing can be launched.
void TessanHomeDialog::onProjectSelectionChanged()
{
    const QList<QListWidgetItem *> selected = m_projectList->selectedItems();
    m_projectName = selected.isEmpty() ? QString() : selected.first()->data(Qt::UserRole).toString();
    m_launchButton->setEnabled(!selected.isEmpty());
}

void TessanHomeDialog::onProjectPageChanged(int index)
{
    // Launching belongs to the list alone; the other pages have their own buttons for going on.
    m_launchButton->setVisible(index == kProjectPageList);
    // Back on the list from another page: a project still selected there can be launched.
    if (index == kProjectPageList)
        onProjectSelectionChanged();
}

QStringList TessanHomeDialog::existingProjectNames() const
{
    // Every project the gateway listed, not only those with a row.
    QStringList names;
    names.reserve(m_projects.size());
    for (const ProjectSummary &project : m_projects)
        names << project.name;
    return names;
}

void TessanHomeDialog::showStartingPoints()
{
    m_launchButton->setEnabled(false);
    // The link serves as the way back to the list, so it is hidden when the gateway has no
    // projects to go back to.
    m_newProjectLink->setVisible(m_hasProjects);
    m_newProjectLink->setText(QStringLiteral("← Projects"));
    m_projectStack->setCurrentIndex(kProjectPageStart);
}

// Leads from a door to its next page. The blank canvas skips the picker and goes to the form with
// an empty template id; a template door does the same when the loaded list has nothing of its
// kind. That call to itself happens once at most, as the blank canvas returns right away.
void TessanHomeDialog::showTemplatePicker(Door door)
{
    if (door == Door::BlankCanvas) {
        m_chosenTemplateId.clear();
        m_chosenTemplateName = tr("Blank canvas");
        showNewProjectForm();
        return;
    }
    if (m_templatesLoaded) {
        bool any = false;
        // Two yes-or-no answers are compared: is the entry from the company, and is this the
        // company door. For the company door and a shipped entry that is false == true, so no
        // match; a shipped entry matches the other door.
        for (const home::TemplateEntry &e : std::as_const(m_templates))
            any = any || (e.origin == home::TemplateEntry::Company) == (door == Door::CompanyTemplate);
        // The door already said there are none: it starts a blank canvas.
        if (!any)
            return showTemplatePicker(Door::BlankCanvas);
    }
    // populateTemplateList() takes the kind of template from this toggle, so it must be set before
    // the list is filled.
    m_sourceToggle->setCurrentIndex(door == Door::CompanyTemplate ? 1 : 0);
    {
        const QSignalBlocker quiet(m_templateFilter);
        m_templateFilter->clear();
    }
    m_launchButton->setEnabled(false);
    // The picker has its own button back to the starting points.
    m_newProjectLink->hide();
    m_projectStack->setCurrentIndex(kProjectPagePicker);
    if (m_templatesLoaded) {
        populateTemplateList();
        return;
    }
    // Until the list is in, only the status text is shown. onTemplatesLoaded() calls
    // populateTemplateList(), which puts the list in its place.
    m_templateList->hide();
    m_templateFilter->hide();
    m_templateStatus->setText(QStringLiteral("Loading templates…"));
    m_templateStatus->show();
    m_useTemplateButton->setEnabled(false);
    fetchTemplates();
}

// Takes in the answer, good or bad, and refreshes the doors and the list even if another page is
// in front. On failure the list is emptied and the reason kept for populateTemplateList() to show.
void TessanHomeDialog::onTemplatesLoaded(bool ok, const QList<home::TemplateEntry> &entries, const QString &error)
{
    m_templatesPending = false;
    m_templatesLoaded = ok;
    m_templates = ok ? entries : QList<home::TemplateEntry>();
    // Pictures are kept by their index in the list, so they are worthless for a new one. This has
    // to come before the list is filled, as filling asks for pictures again.
    m_thumbnails->reset();
    m_templateError = error;
    updateStartDoors();
    populateTemplateList();
}

void TessanHomeDialog::populateTemplateList()
{
    m_templateList->clear();
    m_useTemplateButton->setEnabled(false);
    m_useTemplateButton->setText(QStringLiteral("Use this template →"));
    if (!m_templatesLoaded) {
        m_templateFilter->hide();
        m_templateList->hide();
        m_templateStatus->setText(tr("Could not load templates: %1").arg(m_templateError));
        m_templateStatus->show();
        return;
    }
    const bool company = m_sourceToggle->currentIndex() == 1;
    // Holds indices into m_templates rather than copies. The index also names the picture in
    // m_thumbnails, so it must stay the place in the whole list and not in this selection of it.
    QList<qsizetype> list;
    for (qsizetype i = 0; i < m_templates.size(); ++i)
        if ((m_templates.at(i).origin == home::TemplateEntry::Company) == company)
            list.append(i);
    if (list.isEmpty()) {
        m_templateFilter->hide();
        m_templateList->hide();
        m_templateStatus->setText(
            company ? tr("No company templates on this gateway yet. A project saved there as a template appears here.")
                    : tr("This Kestor has no Ostrel templates."));
        m_templateStatus->show();
        // Nothing to pick: offer the one start that always works.
        m_useTemplateButton->setText(tr("Start from a blank canvas →"));
        // The click reaches useSelectedTemplate(), which takes a loaded but empty list to mean the
        // blank canvas.
        m_useTemplateButton->setEnabled(true);
        return;
    }
    m_templateStatus->hide();
    m_templateList->show();
    // Every row is a widget of its own with its picture: the list is laid out only so far, and
    // a longer one shows a filter that finds templates by name over the whole of it. The filter
    // is not hidden on the way: hidden, it would lose the keyboard while the engineer types.
    m_templateFilter->setVisible(list.size() > kMaxListedTemplates);
    const QString needle = m_templateFilter->text().trimmed();
    qsizetype notShown = 0;
    qsizetype shown = 0;
    for (const qsizetype index : std::as_const(list)) {
        const home::TemplateEntry &e = m_templates.at(index);
        if (!needle.isEmpty() && !e.name.contains(needle, Qt::CaseInsensitive))
            continue;
        // Past the limit the loop only counts on, so notShown ends up as the number of further
        // matches.
        if (shown == kMaxListedTemplates) {
            ++notShown;
            continue;
        }
        ++shown;
        auto *item = new QListWidgetItem(m_templateList);
        item->setData(Qt::UserRole, e.id);
        item->setData(Qt::UserRole + 1, e.name);
        item->setData(kTemplateIndexRole, qlonglong(index));
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        // Of the 86 the row leaves about 8 at the bottom unpainted as the gap to the next one,
        // which is why the list's own spacing is 0.
        item->setSizeHint(QSize(0, 86));
        auto *row = new TemplateRow(e, m_templateList);
        // Kept from an earlier fill, or decoded on a worker below and set when it is.
        row->setThumbnail(m_thumbnails->thumbnailFor(index, e.thumbnail));
        m_templateList->setItemWidget(item, row);
    }
    // Called after the loop, so that the pictures missing from this fill are decoded in a single
    // run.
    m_thumbnails->decodeAsked();
    if (notShown > 0) {
        auto *note = new QListWidgetItem(QStringLiteral("…and %1 more not shown").arg(notShown), m_templateList);
        note->setFlags(Qt::NoItemFlags);
    }
}

// Shared by the button, a double-click and Return. With rows in the list and none selected it does
// nothing.
void TessanHomeDialog::useSelectedTemplate()
{
    const QList<QListWidgetItem *> selected = m_templateList->selectedItems();
    if (selected.isEmpty() && m_templatesLoaded && m_templateList->count() == 0)
        return showTemplatePicker(Door::BlankCanvas);
    if (selected.isEmpty())
        return;
    m_chosenTemplateId = selected.first()->data(Qt::UserRole).toString();
    m_chosenTemplateName = selected.first()->data(Qt::UserRole + 1).toString();
    showNewProjectForm();
}

// Opens an empty form for the template held in m_chosenTemplateId and m_chosenTemplateName, so
// callers set both first. An empty id stands for the blank canvas.
void TessanHomeDialog::showNewProjectForm()
{
    m_newName->clear();
    m_newDescription->clear();
    m_createError->hide();
    // Puts the button text and the fields back in case an earlier creation left them locked.
    setCreating(false);
    m_launchButton->setEnabled(false);
    m_newProjectLink->hide();
    m_startFromLabel->setText(m_chosenTemplateId.isEmpty() ? tr("Blank canvas") : m_chosenTemplateName);
    m_projectStack->setCurrentIndex(kProjectPageForm);
    m_newName->setFocus();
}

// Returns to the project list or, on a gateway without projects, to the starting points, as an
// empty list would offer nothing to do.
void TessanHomeDialog::cancelNewProject()
{
    if (m_hasProjects) {
        m_newProjectLink->setText(QStringLiteral("+ New project"));
        m_newProjectLink->show();
        m_projectStack->setCurrentIndex(kProjectPageList);
    } else {
        showStartingPoints();
    }
}

// An empty field gives no message, so the form does not complain before anything was typed.
// doCreateProject() therefore has its own check for a missing name.
QString TessanHomeDialog::liveNameMessage() const
{
    const QString name = m_newName->text().trimmed();
    return name.isEmpty() ? QString() : validateProjectName(name, existingProjectNames(), QString());
}

// Return in the name field comes here as well as the button, so the button's state is checked
// first: it is disabled while a request is running. The name is validated again before anything is
// sent.
void TessanHomeDialog::doCreateProject()
{
    if (!m_createButton->isEnabled())
        return;
    const QString name = m_newName->text().trimmed();
    if (name.isEmpty()) {
        m_createError->setText(QStringLiteral("Project name is required."));
        m_createError->show();
        return;
    }
    const QString message = liveNameMessage();
    if (!message.isEmpty()) {
        m_createError->setText(message);
        m_createError->show();
        return;
    }
    if (!m_projectClient)
        return;
    setCreating(true);
    m_createError->hide();
    QPointer<TessanHomeDialog> self(this);
    m_projectClient->createProjectFromTemplate(
        name, m_newDescription->text().trimmed(), m_chosenTemplateId,
        [self, name](bool ok, const QString &error) {
            if (!self)
                return;
            if (ok) {
                // The new project has no row in the list, so its name is set directly. launch()
                // then saves the connection, reports the project and closes the dialog.
                self->m_projectName = name;
                self->launch();
                return;
            }
            self->m_createError->setText(QStringLiteral("Failed to create project: ") + error);
            self->m_createError->show();
            // The fields are enabled before the focus is set, as a disabled field cannot take it.
            // The typed values stay, so the user can correct the name and try again.
            self->setCreating(false);
            self->m_newName->setFocus(Qt::OtherFocusReason);
        });
}

// Locks the form while the request runs, the Back button included, so that the page cannot be left
// half-way. Escape has no widget to disable, which is why stepBack() checks m_creating.
void TessanHomeDialog::setCreating(bool creating)
{
    m_creating = creating;
    m_createButton->setEnabled(!creating);
    m_createButton->setText(creating ? QStringLiteral("Creating…") : QStringLiteral("Create project"));
    for (QWidget *widget : std::initializer_list<QWidget *>{m_newName, m_newDescription, m_changeStartButton,
                                                            m_cancelNewButton, m_backButton})
        widget->setEnabled(!creating);
}

} // namespace ostrel::tessan
