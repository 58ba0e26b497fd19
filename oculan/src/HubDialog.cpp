#include "HubDialog.h"

#include "ElidedLabel.h"
#include "ViewCard.h"
#include "ViewEditDialog.h"
#include "ostrel/icons/TessanIcons.h"
#include "ostrel/net/GatewayAddress.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/trust/KestorTlsTrust.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/UiFactories.h"

#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace ostrel::oculan {

using namespace tessan;

namespace {

QLabel *styledLabel(const QString &text, int px, int weight, ColorToken colour, QWidget *parent, bool useColour = true,
                    bool elided = false)
{
    QLabel *label = elided ? new ElidedLabel(text, parent) : new QLabel(text, parent);
    label->setFont(uiFont(px, weight));
    if (useColour)
        label->setStyleSheet(QStringLiteral("color: %1;").arg(tokenHex(colour)));
    return label;
}

class FixedSizeButton : public QPushButton
{
public:
    FixedSizeButton(const QString &text, int width, int height, QWidget *parent)
        : QPushButton(text, parent)
        , m_width(width)
        , m_height(height)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        return {m_width > 0 ? m_width : QPushButton::sizeHint().width(), m_height};
    }

private:
    int m_width;
    int m_height;
};

class OculanMark : public QWidget
{
public:
    OculanMark(int size, QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TranslucentBackground);
        connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QSvgRenderer renderer(currentTheme() == OstrelTheme::Night
                                  ? QStringLiteral(":/oculan/brand/ostrel-oculan-dark-transparent.svg")
                                  : QStringLiteral(":/oculan/brand/ostrel-oculan-light-transparent.svg"));
        if (!renderer.isValid())
            return;
        // A square slot holds the symbol alone (the ring left of the lettering), never the squeezed wordmark.
        renderer.setViewBox(QRectF(0, 0, 96, 96));
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(rect()));
    }
};

class EmptyIllustration : public QWidget
{
public:
    explicit EmptyIllustration(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(132, 104);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(tokenColor(ColorToken::borderStrong), 2);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(tokenColor(ColorToken::surface));
        p.drawRoundedRect(QRectF(8, 6, 116, 72), 8, 8);
        p.drawLine(QPointF(8, 20), QPointF(124, 20));
        p.setBrush(tokenColor(ColorToken::borderStrong));
        p.drawEllipse(QPointF(18, 13), 2, 2);
        p.drawEllipse(QPointF(26, 13), 2, 2);
        p.drawLine(QPointF(50, 98), QPointF(82, 98));
        p.drawLine(QPointF(66, 78), QPointF(66, 98));
        pen.setDashPattern({2, 2});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(22, 32, 38, 16), 3, 3);
        p.drawRoundedRect(QRectF(72, 32, 38, 32), 3, 3);
        p.drawRoundedRect(QRectF(22, 54, 38, 10), 3, 3);
    }
};

class FooterBar : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), tokenColor(ColorToken::surface));
        p.setPen(QPen(tokenColor(ColorToken::border), 1));
        p.drawLine(0, 0, width(), 0);
    }
};

// A file left where it is is found again by every Hub of the run: it is said once, by the first
// Hub that shows it.
QSet<QString> &noticesSaidThisRun()
{
    static QSet<QString> said;
    return said;
}

} // namespace

class CountdownRing : public QWidget
{
public:
    explicit CountdownRing(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(132, 132);
        setAccessibleName(QObject::tr("Seconds until launch"));
    }
    void setValues(int remaining, int total)
    {
        m_remaining = remaining;
        m_total = total;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(4, 4, -4, -4);
        p.setPen(QPen(tokenColor(ColorToken::fill), 6));
        p.drawEllipse(r);
        if (m_total > 0) {
            const double fraction = std::min(1.0, double(m_remaining) / m_total);
            if (fraction > 0) {
                QPen arc(tokenColor(ColorToken::accent), 6);
                arc.setCapStyle(Qt::RoundCap);
                p.setPen(arc);
                p.drawArc(r, 90 * 16, -int(fraction * 360 * 16));
            }
        }
        QFont number(QStringLiteral("Geist"));
        number.setPixelSize(44);
        number.setWeight(QFont::Medium);
        number.setFeature(QFont::Tag("tnum"), 1);
        p.setFont(number);
        p.setPen(tokenColor(ColorToken::text));
        const double middle = height() / 2.0;
        p.drawText(QRectF(0, middle - 40, width(), 48), Qt::AlignCenter, QString::number(m_remaining));
        p.setFont(uiFont(12, 400));
        p.setPen(tokenColor(ColorToken::muted));
        p.drawText(QRectF(0, middle + 10, width(), 18), Qt::AlignCenter,
                   m_remaining == 1 ? QObject::tr("second") : QObject::tr("seconds"));
    }

private:
    int m_remaining = 0;
    int m_total = 0;
};

OculanHubDialog::OculanHubDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Ostrel Oculan"));
    setModal(true);
    m_manager = new QNetworkAccessManager(this);
    KestorTlsTrust::attach(m_manager);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);
    auto *views = new QWidget(m_pages);
    buildViewsPage(views);
    m_pages->addWidget(views);
    auto *countdown = new QWidget(m_pages);
    buildCountdownPage(countdown);
    m_pages->addWidget(countdown);
    m_pages->setCurrentIndex(0);
    // Wide enough for three cards beside the scroll bar they bring when there are many; no larger
    // than the screen has room for (a 1366 x 768 laptop at 150 %), where the cards scroll and the
    // footer's buttons stay on the screen.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    ui::fitToScreen(this, {860 + scrollBar, 600});

    m_countdownTimer.setInterval(1000);
    connect(&m_countdownTimer, &QTimer::timeout, this, &OculanHubDialog::countdownTick);
    m_refreshTimer.setInterval(15000);
    connect(&m_refreshTimer, &QTimer::timeout, this, &OculanHubDialog::refreshHealth);
    // Nothing to act on until the views are read: no empty state, no actions.
    m_headerActions->hide();
    m_footer->hide();
    readViews(true);
}

void OculanHubDialog::readViews(bool atStart)
{
    // Read on the store's worker, a file of up to 8 MB (and an older one to adopt) never holds the screen.
    using Reading = QFutureWatcher<OculanViewStore::Read>;
    auto *reading = new Reading(this);
    connect(reading, &Reading::finished, this, [this, reading, atStart] {
        reading->deleteLater();
        viewsRead(reading->result(), atStart);
    });
    reading->setFuture(m_store.readLater());
}

void OculanHubDialog::viewsRead(const OculanViewStore::Read &read, bool atStart)
{
    m_store.take(read);
    // A file set aside mid-session is said even if an earlier notice was already shown.
    if (noteSetAside(read.setAside, atStart) && !atStart)
        m_storeNoticeShown = false;
    // Edit and remove find a view by its id: views sharing one, or with none, would change the wrong view or none.
    if (m_store.giveEveryViewItsOwnId())
        m_store.saveLater();
    rebuildCards();
    if (atStart) {
        m_refreshTimer.start();
        m_viewsShown = true;
        emit viewsLoaded();
    }
    noteStoreProblems();
    if (atStart && m_armWhenShown)
        armAutoLaunch();
}

bool OculanHubDialog::noteSetAside(const QList<OculanViewStore::SetAside> &files, bool atStart)
{
    // Read again mid-session, the Hub does not start: it goes on.
    const QString without = atStart ? tr("This Oculan starts without them") : tr("This Oculan goes on without them");
    bool unsaid = false;
    for (const OculanViewStore::SetAside &file : files) {
        const QString what = file.older ? tr("The saved views of the older workstation in %1 could not be taken over (%2)")
                                        : tr("The saved views in %1 could not be read (%2)");
        const QString said = what.arg(file.from, file.reason);
        QString notice;
        if (!file.to.isEmpty())
            notice = tr("%1, so the file was moved to %2. %3.").arg(said, file.to, without);
        else if (file.older)
            notice = tr("%1, and the file could not be moved aside. %2.").arg(said, without);
        else if (file.leftInPlace)
            notice = tr("%1, and the file was left where it is. %2 and keeps no changes to views while the file is "
                        "there.").arg(said, without);
        else
            notice = tr("%1, and the file could not be moved aside. %2 and keeps no changes to views while the file "
                        "is there.").arg(said, without);
        unsaid = unsaid || !noticesSaidThisRun().contains(notice);
        m_storeNotices << notice;
    }
    return unsaid;
}

void OculanHubDialog::buildViewsPage(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(28, 22, 28, 18);
    header->setSpacing(14);
    header->addWidget(new OculanMark(40, page), 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *eyebrow = styledLabel(QStringLiteral("OSTREL OCULAN"), 11, 500, ColorToken::muted, page);
    eyebrow->setObjectName(QStringLiteral("oculanHubEyebrow"));
    texts->addWidget(eyebrow);
    QLabel *title = styledLabel(tr("Views"), 21, 600, ColorToken::text, page, false);
    title->setObjectName(QStringLiteral("oculanHubTitle"));
    texts->addWidget(title);
    texts->addWidget(styledLabel(tr("Choose a screen to display, or add one by entering a gateway address."), 13, 400,
                                 ColorToken::muted, page));
    header->addLayout(texts, 1);
    m_headerActions = new QWidget(page);
    auto *actions = new QHBoxLayout(m_headerActions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(6);
    m_edit = new FixedSizeButton(QString(), 34, 34, m_headerActions);
    m_edit->setIcon(TessanIcons::icon(QStringLiteral("edit"), 18, tokenColor(ColorToken::textSecondary)));
    m_edit->setToolTip(tr("Edit view"));
    m_edit->setAccessibleName(tr("Edit view"));
    ui::setVariant(m_edit, "icon");
    m_remove = new FixedSizeButton(QString(), 34, 34, m_headerActions);
    m_remove->setIcon(TessanIcons::icon(QStringLiteral("delete"), 18, tokenColor(ColorToken::textSecondary)));
    m_remove->setToolTip(tr("Remove view"));
    m_remove->setAccessibleName(tr("Remove view"));
    ui::setVariant(m_remove, "icon");
    auto *add = new FixedSizeButton(tr("Add view"), 0, 34, m_headerActions);
    add->setIcon(TessanIcons::icon(QStringLiteral("add"), 18, tokenColor(ColorToken::text)));
    add->setAccessibleName(tr("Add view"));
    // Enter on a focused action presses it; it must not fall through to the default launch button.
    for (QPushButton *b : {m_edit, m_remove, static_cast<QPushButton *>(add)}) {
        b->setAutoDefault(true);
        actions->addWidget(b);
    }
    header->addWidget(m_headerActions, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    m_viewsStack = new QStackedWidget(page);
    auto *scroll = new QScrollArea(m_viewsStack);
    scroll->setObjectName(QStringLiteral("oculanHubCards"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Tab goes from card to card, each scrolled into sight; the area itself shows no focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    m_gridHost = new QWidget(scroll);
    m_grid = new QGridLayout(m_gridHost);
    m_grid->setContentsMargins(28, 6, 28, 12);
    m_grid->setSpacing(16);
    m_grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(m_gridHost);
    m_viewsStack->addWidget(scroll);

    auto *empty = new QWidget(m_viewsStack);
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setContentsMargins(28, 0, 28, 40);
    emptyLayout->addStretch(1);
    auto *column = new QVBoxLayout;
    column->setSpacing(14);
    column->addWidget(new EmptyIllustration(empty), 0, Qt::AlignHCenter);
    QLabel *heading = styledLabel(tr("No views yet"), 17, 600, ColorToken::text, empty, false);
    heading->setAlignment(Qt::AlignHCenter);
    column->addWidget(heading);
    QLabel *text = styledLabel(tr("Add a view to point this display at a gateway and project. You can add several and "
                                  "pick one each time, or set one to launch on its own."),
                               14, 400, ColorToken::textSecondary, empty);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    text->setFixedWidth(420);
    text->setFixedHeight(text->heightForWidth(420));
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    auto *first = new FixedSizeButton(tr("Add your first view"), 0, 40, empty);
    first->setIcon(TessanIcons::icon(QStringLiteral("add"), 18, QColor(QStringLiteral("#ffffff"))));
    ui::setVariant(first, "primary");
    // Not the default button, but Enter on it while focused adds, as on the other actions.
    first->setAutoDefault(true);
    first->setObjectName(QStringLiteral("oculanHubAddFirst"));
    column->addWidget(first, 0, Qt::AlignHCenter);
    emptyLayout->addLayout(column);
    emptyLayout->addStretch(1);
    m_viewsStack->addWidget(empty);
    layout->addWidget(m_viewsStack, 1);

    m_footer = new FooterBar(page);
    auto *footer = new QHBoxLayout(m_footer);
    footer->setContentsMargins(28, 14, 28, 14);
    footer->setSpacing(12);
    m_note = styledLabel(QString(), 13, 400, ColorToken::muted, m_footer, true, true);
    m_note->setObjectName(QStringLiteral("oculanHubNote"));
    footer->addWidget(m_note, 1);
    m_launch = new FixedSizeButton(tr("Launch"), 0, 36, m_footer);
    m_launch->setMaximumWidth(380);
    m_launch->setIcon(TessanIcons::icon(QStringLiteral("play_arrow"), 18, QColor(QStringLiteral("#ffffff"))));
    ui::setVariant(m_launch, "primary");
    m_launch->setDefault(true);
    footer->addWidget(m_launch);
    layout->addWidget(m_footer);

    connect(m_edit, &QPushButton::clicked, this, [this] {
        if (m_hasSelection)
            editView(m_selected);
    });
    connect(m_remove, &QPushButton::clicked, this, &OculanHubDialog::removeSelectedView);
    connect(add, &QPushButton::clicked, this, &OculanHubDialog::addView);
    connect(first, &QPushButton::clicked, this, &OculanHubDialog::addView);
    connect(m_launch, &QPushButton::clicked, this, [this] {
        if (m_hasSelection)
            launch(m_selected);
    });
}

void OculanHubDialog::buildCountdownPage(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(0);
    layout->addStretch(1);
    layout->addWidget(new OculanMark(56, page), 0, Qt::AlignHCenter);
    layout->addSpacing(18);
    m_countdownName = styledLabel(QString(), 22, 600, ColorToken::text, page, false, true);
    m_countdownName->setObjectName(QStringLiteral("oculanHubCountdownName"));
    m_countdownName->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_countdownName);
    layout->addSpacing(6);
    m_countdownDetail = styledLabel(QString(), 13, 400, ColorToken::muted, page);
    m_countdownDetail->setTextFormat(Qt::RichText);
    // A long project name is cut at the dialog's edge instead of widening it.
    m_countdownDetail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_countdownDetail->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_countdownDetail);
    layout->addSpacing(34);
    m_ring = new CountdownRing(page);
    layout->addWidget(m_ring, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    m_countdownNote = styledLabel(tr("Launching this view. Cancel to choose another."), 14, 400, ColorToken::textSecondary, page);
    m_countdownNote->setObjectName(QStringLiteral("oculanHubCountdownNote"));
    m_countdownNote->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_countdownNote);
    layout->addSpacing(30);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    m_cancel = new FixedSizeButton(tr("Cancel"), 160, 44, page);
    auto *now = new FixedSizeButton(tr("Launch now"), 160, 44, page);
    ui::setVariant(now, "primary");
    now->setIcon(TessanIcons::icon(QStringLiteral("play_arrow"), 18, QColor(QStringLiteral("#ffffff"))));
    // Focus is on Cancel while the countdown runs: Enter there cancels, as Space does.
    m_cancel->setAutoDefault(true);
    now->setAutoDefault(true);
    row->addWidget(m_cancel);
    row->addWidget(now);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
    connect(m_cancel, &QPushButton::clicked, this, &OculanHubDialog::cancelCountdown);
    connect(now, &QPushButton::clicked, this, [this] {
        if (const OculanView *view = storedView(m_countdownId))
            launch(*view);
    });
}

const OculanView *OculanHubDialog::storedView(const QString &id) const
{
    for (const OculanView &view : m_store.views) {
        if (view.id == id)
            return &view;
    }
    return nullptr;
}

QString OculanHubDialog::footerNote() const
{
    return m_note->text();
}

bool OculanHubDialog::countdownShown() const
{
    return m_pages->currentIndex() == 1;
}

bool OculanHubDialog::emptyStateShown() const
{
    return m_viewsStack->currentIndex() == 1;
}

void OculanHubDialog::rebuildCards()
{
    for (ViewCard *card : std::as_const(m_cards))
        card->deleteLater();
    m_cards.clear();
    while (QLayoutItem *item = m_grid->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->hide();
        delete item;
    }
    m_viewsStack->setCurrentIndex(m_store.views.isEmpty() ? 1 : 0);
    for (qsizetype i = 0; i < m_store.views.size(); ++i) {
        auto *card = new ViewCard(m_store.views.at(i), m_manager, m_gridHost);
        connect(card, &ViewCard::cardClicked, this, [this, card] { selectCard(card); });
        connect(card, &ViewCard::launchRequested, this, [this](const OculanView &view) { launch(view); });
        connect(card, &ViewCard::editRequested, this, [this](const OculanView &view) { editView(view); });
        m_grid->addWidget(card, int(i / 3), int(i % 3));
        m_cards.append(card);
    }
    ViewCard *target = nullptr;
    if (m_hasSelection) {
        for (ViewCard *card : std::as_const(m_cards)) {
            if (card->view().id == m_selected.id) {
                target = card;
                break;
            }
        }
    }
    if (!target && !m_cards.isEmpty())
        target = m_cards.first();
    if (target) {
        selectCard(target);
        return;
    }
    m_hasSelection = false;
    updateActions();
}

void OculanHubDialog::selectCard(ViewCard *card)
{
    for (ViewCard *c : std::as_const(m_cards))
        c->setSelected(c == card);
    m_selected = card->view();
    m_hasSelection = true;
    updateActions();
}

void OculanHubDialog::updateActions()
{
    m_edit->setEnabled(m_hasSelection);
    m_remove->setEnabled(m_hasSelection);
    m_launch->setEnabled(m_hasSelection);
    const bool any = !m_store.views.isEmpty();
    m_headerActions->setVisible(any);
    m_footer->setVisible(any);
    updateFooter();
}

void OculanHubDialog::updateFooter()
{
    const QString text = m_hasSelection ? tr("Launch %1").arg(m_selected.name) : tr("Launch");
    const QString shown = m_hasSelection ? tr("Launch %1").arg(shownName(m_selected.name)) : text;
    m_launch->setText(QFontMetrics(m_launch->font()).elidedText(shown, Qt::ElideRight, 280));
    m_launch->setToolTip(m_hasSelection ? ui::plainToolTip(text) : QString());
    if (m_launchWhenSaved) {
        // The view that launches, not the card picked since.
        const OculanView *waiting = storedView(*m_launchWhenSaved);
        m_note->setText(waiting ? tr("Saving the views before launching %1…").arg(shownName(waiting->name))
                                : tr("Saving the views before launching…"));
        return;
    }
    const int index = m_store.firstAutoLaunch();
    m_note->setText(index >= 0 ? tr("%1 launches by itself when this Oculan starts.").arg(shownName(m_store.views.at(index).name))
                               : QString());
}

void OculanHubDialog::launch(const OculanView &view)
{
    m_countdownTimer.stop();
    m_refreshTimer.stop();
    m_selected = view;
    m_hasSelection = true;
    // A change still being written would run unsaved, and a failure to write it be said over the
    // running view: the launch waits for the saves, and is dropped when they fail.
    if (!m_unsaved.isEmpty()) {
        setLaunchWhenSaved(view.id);
        return;
    }
    setLaunchWhenSaved(std::nullopt);
    // A question or an edit still open over the Hub has nothing left to act on once the view runs.
    for (QDialog *open : findChildren<QDialog *>(Qt::FindDirectChildrenOnly)) {
        if (open->isVisible())
            open->reject();
    }
    QDialog::accept();
}

void OculanHubDialog::setLaunchWhenSaved(const std::optional<QString> &id)
{
    m_launchWhenSaved = id;
    // A disk slow to take the saves holds the launch: the Hub says so until it launches or gives up.
    if (id)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
    m_countdownNote->setText(id ? tr("Saving the views before launching…")
                                : tr("Launching this view. Cancel to choose another."));
    updateFooter();
}

void OculanHubDialog::dropWaitingLaunch()
{
    if (!m_launchWhenSaved)
        return;
    setLaunchWhenSaved(std::nullopt);
    m_pages->setCurrentIndex(0);
    m_refreshTimer.start();
}

void OculanHubDialog::addView()
{
    // Opened without a loop of its own: the button or card that asked may be rebuilt away
    // meanwhile, and the Hub's timers and saves carry on.
    auto *dialog = new ViewEditDialog(OculanView{}, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] { viewAdded(dialog->view()); });
    dialog->open();
}

void OculanHubDialog::viewAdded(const OculanView &view)
{
    const Shown before = shown();
    m_store.append(view);
    if (view.autoLaunch)
        m_store.setAutoLaunch(view.id);
    m_selected = view;
    m_hasSelection = true;
    rebuildCards();
    saveStore(before);
}

void OculanHubDialog::editView(const OculanView &asked)
{
    // A copy: the card that asked can be gone by the time the dialog ends.
    const OculanView before = asked;
    auto *dialog = new ViewEditDialog(before, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog, before] { viewEdited(before, dialog->view()); });
    dialog->open();
}

void OculanHubDialog::viewEdited(const OculanView &before, const OculanView &view)
{
    // A save that failed while the dialog was open can have taken the view back.
    if (!storedView(before.id)) {
        sayViewGone(tr("Edit view"), tr("\"%1\" is no longer among the saved views, so the change was not kept.")
                                         .arg(shownName(before.name)));
        return;
    }
    const Shown stored = shown();
    m_store.replace(view);
    if (view.autoLaunch)
        m_store.setAutoLaunch(view.id);
    else if (before.autoLaunch)
        m_store.setAutoLaunch(QString());
    m_selected = view;
    m_hasSelection = true;
    rebuildCards();
    saveStore(stored);
}

void OculanHubDialog::removeSelectedView()
{
    if (!m_hasSelection)
        return;
    // The one asked about: a failed save during the question can move the selection.
    const OculanView asked = m_selected;
    QMessageBox *box = ui::askYes(
        m_removeQuestion, this, tr("Remove view"),
        tr("Remove \"%1\"?\n\nThis only removes it from this Oculan. Nothing on the gateway changes.").arg(shownName(asked.name)),
        QStringLiteral("hubRemoveViewQuestion"), [this, asked] { viewRemoved(asked); });
    box->setDefaultButton(QMessageBox::No);
}

void OculanHubDialog::viewRemoved(const OculanView &asked)
{
    if (!storedView(asked.id)) {
        sayViewGone(tr("Remove view"), tr("\"%1\" is no longer among the saved views, so there was nothing to remove.")
                                           .arg(shownName(asked.name)));
        return;
    }
    const Shown before = shown();
    m_store.remove(asked.id);
    m_hasSelection = false;
    rebuildCards();
    saveStore(before);
}

void OculanHubDialog::sayViewGone(const QString &title, const QString &text)
{
    // Without a loop of its own, as the other notices of the Hub.
    ui::openMessage(this, QMessageBox::Information, title, text, QStringLiteral("hubViewGoneNotice"));
}

OculanHubDialog::Shown OculanHubDialog::shown() const
{
    return {m_store.views, m_selected, m_hasSelection, m_store.readTaken()};
}

void OculanHubDialog::saveStore(const Shown &before)
{
    // The change is shown at once and written on the store's worker; saves follow each other there.
    m_unsaved.append(before);
    using Saving = QFutureWatcher<QString>;
    auto *saving = new Saving(this);
    connect(saving, &Saving::finished, this, [this, saving] {
        saving->deleteLater();
        storeSaved(saving->result());
    });
    saving->setFuture(m_store.saveLater());
}

void OculanHubDialog::storeSaved(const QString &error)
{
    if (m_unsaved.isEmpty())
        return;
    const Shown before = m_unsaved.takeFirst();
    // Each save writes every view: one that succeeds carries the changes of those before it.
    // A failed change made on views read since an earlier failed one goes back to those views.
    if (error.isEmpty())
        m_backTo.reset();
    else if (!m_backTo || before.read > m_backTo->read)
        m_backTo = before;
    if (!m_unsaved.isEmpty())
        return;
    if (!m_backTo) {
        if (!m_launchWhenSaved)
            return;
        // Launched as saved; one removed meanwhile is not launched.
        if (const OculanView *view = storedView(*m_launchWhenSaved)) {
            launch(*view);
            return;
        }
        dropWaitingLaunch();
        return;
    }
    dropWaitingLaunch();
    // A change that is not on disk would be gone at the next start: it is taken back, and the person is told.
    // Views read again since the change was made are newer than those it was made on: they stay.
    if (m_backTo->read == m_store.readTaken())
        m_store.views = m_backTo->views;
    m_selected = m_backTo->selected;
    m_hasSelection = m_backTo->hasSelection;
    m_backTo.reset();
    rebuildCards();
    // A second failure while the first is still said takes its place.
    ui::showNotice(m_notSavedNotice, this, QMessageBox::Warning, tr("Views not saved"),
                   tr("The change could not be saved to %1 (%2), so it was not kept.").arg(m_store.path, error),
                   QStringLiteral("hubViewsNotSavedNotice"));
    // Another Oculan saved its views meanwhile: they are shown, and the next change is made on them.
    if (error == OculanViewStore::changedElsewhere())
        readViews(false);
}

void OculanHubDialog::armAutoLaunch()
{
    if (!m_viewsShown) {
        m_armWhenShown = true;
        return;
    }
    m_armWhenShown = false;
    const int index = m_store.firstAutoLaunch();
    if (index < 0)
        return;
    const OculanView view = m_store.views.at(index);
    m_countdownId = view.id;
    if (view.autoLaunchDelaySeconds <= 0) {
        launch(view);
        return;
    }
    for (ViewCard *card : std::as_const(m_cards)) {
        if (card->view().id == view.id) {
            selectCard(card);
            break;
        }
    }
    m_countdownName->setText(shownName(view.name));
    QStringList parts;
    const QUrl url = normaliseGatewayUrl(view.url);
    if (url.isValid() && !url.host().isEmpty()) {
        const QString address = addressText(url);
        parts << QStringLiteral("<span style=\"font-family:'Geist Mono';\">%1</span>").arg(address.toHtmlEscaped());
    }
    parts << (view.project.trimmed().isEmpty() ? tr("Project list") : shownName(view.project)).toHtmlEscaped();
    parts << oculanViewModeInfo(view.mode).label.toHtmlEscaped();
    m_countdownDetail->setText(parts.join(QStringLiteral("&nbsp;&nbsp;·&nbsp;&nbsp;")));
    m_total = m_remaining = view.autoLaunchDelaySeconds;
    m_refreshTimer.stop();
    m_pages->setCurrentIndex(1);
    m_cancel->setFocus(Qt::OtherFocusReason);
    countdownTick();
    m_countdownTimer.start();
}

void OculanHubDialog::countdownTick()
{
    if (m_remaining > 0) {
        m_ring->setValues(m_remaining, m_total);
        --m_remaining;
        return;
    }
    m_countdownTimer.stop();
    if (const OculanView *view = storedView(m_countdownId)) {
        launch(*view);
        return;
    }
    m_pages->setCurrentIndex(0);
}

void OculanHubDialog::cancelCountdown()
{
    setLaunchWhenSaved(std::nullopt);
    m_countdownTimer.stop();
    m_pages->setCurrentIndex(0);
    m_refreshTimer.start();
}

void OculanHubDialog::reject()
{
    if (countdownShown()) {
        cancelCountdown();
        return;
    }
    setLaunchWhenSaved(std::nullopt);
    QDialog::reject();
}

void OculanHubDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    noteStoreProblems();
}

void OculanHubDialog::noteStoreProblems()
{
    if (!m_viewsShown || !isVisible() || m_storeNotices.isEmpty() || m_storeNoticeShown)
        return;
    m_storeNotices.removeIf([](const QString &notice) { return noticesSaidThisRun().contains(notice); });
    if (m_storeNotices.isEmpty())
        return;
    m_storeNoticeShown = true;
    // Opened once the Hub is on the screen and without a loop of its own, so the Hub's timers and the
    // launch loop carry on.
    QTimer::singleShot(0, this, &OculanHubDialog::showStoreNotice);
}

void OculanHubDialog::showStoreNotice()
{
    // A Hub launched or left before the box could open leaves the notice to the next Hub.
    if (!isVisible()) {
        m_storeNoticeShown = false;
        return;
    }
    m_storeNotices.removeIf([](const QString &notice) { return noticesSaidThisRun().contains(notice); });
    if (m_storeNotices.isEmpty())
        return;
    for (const QString &notice : std::as_const(m_storeNotices))
        noticesSaidThisRun().insert(notice);
    const QString text = m_storeNotices.join(QStringLiteral("\n\n"));
    // Files set aside again while the box is still up are said in it, not in another over it.
    const QString said =
        m_notReadNotice && m_notReadNotice->isVisible() ? m_notReadNotice->text() + QStringLiteral("\n\n") : QString();
    ui::showNotice(m_notReadNotice, this, QMessageBox::Warning, tr("Views not read"), said + text,
                   QStringLiteral("hubViewsNotReadNotice"));
}

void OculanHubDialog::refreshHealth()
{
    for (ViewCard *card : std::as_const(m_cards))
        card->probeHealth(card->view().url);
}

} // namespace ostrel::oculan
