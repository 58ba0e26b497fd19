/*
 * Builds a panel that slides up from the host's bottom edge and an arrow tab that rides on top of
 * it. A click on the tab goes through toggle() to open() or close(), which set m_isOpen and start
 * one animation; its values go to m_progress, and reposition() turns that into geometry. While the
 * dock is open, or the press that closed it is still held, an application-wide event filter
 * watches the host's window for Escape and for presses outside. The dock ends nothing itself: its
 * two buttons emit signals, the exit one after a question.
 */
#include "ExitDock.h"

#include "ElidedLabel.h"
#include "OculanView.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"

#include <QApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <functional>

namespace ostrel::oculan {

using namespace tessan;

namespace {

// Asked without a loop of its own, so the dock and its shell may go while the question is up;
// `exit` runs only on "Exit Oculan", and not at all once `dock` has gone.
void askToExit(QWidget *parent, OculanExitDock *dock, std::function<void()> exit)
{
    // The call returns with the question still up and the answer comes later. The guarded pointer
    // tells the callback whether the dock, whose `this` the exit lambda holds, still lives.
    QMessageBox *box = ui::openMessage(
        parent ? parent->window() : nullptr, QMessageBox::Question, OculanExitDock::tr("Exit Oculan"),
        OculanExitDock::tr("Exit Oculan?\n\nThis station stops showing its screen until Oculan is started again."),
        QStringLiteral("oculanExitConfirm"), QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel,
        [dock = QPointer<OculanExitDock>(dock), exit = std::move(exit)](QMessageBox::StandardButton answer) {
            if (dock && answer == QMessageBox::Ok)
                exit();
        });
    box->button(QMessageBox::Ok)->setText(OculanExitDock::tr("Exit Oculan"));
    box->button(QMessageBox::Cancel)->setText(OculanExitDock::tr("Cancel"));
}

QColor withAlpha(QColor c, double factor)
{
    c.setAlphaF(c.alphaF() * factor);
    return c;
}

QWidget *labelledField(const QString &caption, QWidget *value, QWidget *parent)
{
    auto *field = new QWidget(parent);
    auto *column = new QVBoxLayout(field);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(ui::hint(caption, field));
    column->addWidget(value);
    return field;
}

} // namespace

ExitArrowTab::ExitArrowTab(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("oculanExitTab"));
    setFixedSize(56, 40);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // Repaints the tab as the pointer enters and leaves; paintEvent reads underMouse() and would
    // otherwise keep a stale opacity.
    setAttribute(Qt::WA_Hover);
    setToolTip(tr("Oculan: back to the Hub or exit"));
    setAccessibleName(tr("Open the Oculan exit dock"));
}

void ExitArrowTab::setOpen(bool open)
{
    m_open = open;
    setAccessibleName(open ? tr("Close the Oculan exit dock") : tr("Open the Oculan exit dock"));
    update();
}

void ExitArrowTab::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double factor = (m_open || underMouse() || isDown()) ? 1.0 : 0.45;
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, 0, 0);
    QPainterPath path;
    // Only the top left corner is round (a quarter of a 24-pixel circle, from nine to twelve
    // o'clock), as the tab stands flush with the host's right edge. The path ends a pixel below
    // the widget, so its bottom border is clipped and the tab runs into the panel.
    path.moveTo(r.left(), r.bottom() + 1);
    path.lineTo(r.left(), r.top() + 12);
    path.arcTo(QRectF(r.left(), r.top(), 24, 24), 180, -90);
    path.lineTo(r.right(), r.top());
    path.lineTo(r.right(), r.bottom() + 1);
    path.closeSubpath();
    p.fillPath(path, withAlpha(tokenColor(ColorToken::elevated), factor));
    p.setPen(QPen(withAlpha(tokenColor(ColorToken::border), factor), 1));
    p.drawPath(path);
    const QPointF c = r.center();
    // Closed, d is -5: the ends lie 5 below the centre and the middle 5 above, so the chevron
    // points up. Open, the signs swap and it points down.
    const double d = m_open ? 5 : -5;
    QPen chevron(withAlpha(tokenColor(ColorToken::textBright), factor), 2.5);
    chevron.setCapStyle(Qt::RoundCap);
    chevron.setJoinStyle(Qt::RoundJoin);
    p.setPen(chevron);
    const QPointF points[] = {{c.x() - 9, c.y() - d}, {c.x(), c.y() + d}, {c.x() + 9, c.y() - d}};
    p.drawPolyline(points, 3);
}

void DockPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, 0);
    QPainterPath path;
    path.moveTo(r.left(), r.bottom() + 1);
    path.lineTo(r.left(), r.top() + 12);
    path.arcTo(QRectF(r.left(), r.top(), 24, 24), 180, -90);
    path.lineTo(r.right() - 12, r.top());
    path.arcTo(QRectF(r.right() - 24, r.top(), 24, 24), 90, -90);
    path.lineTo(r.right(), r.bottom() + 1);
    path.closeSubpath();
    p.fillPath(path, tokenColor(ColorToken::elevated));
    p.setPen(QPen(tokenColor(ColorToken::border), 1));
    p.drawPath(path);
}

StatusDot::StatusDot(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(10, 10);
}

void StatusDot::setStatus(int status)
{
    m_status = status;
    update();
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    // Green when connected, as in the designer; amber while the gateway starts, red when it is gone.
    if (m_status == 1) {
        p.setPen(Qt::NoPen);
        p.setBrush(tokenColor(ColorToken::success));
        p.drawEllipse(c, 4, 4);
        return;
    }
    const ColorToken tone = m_status == 2 ? ColorToken::warning : m_status == 3 ? ColorToken::error : ColorToken::muted;
    QPen pen(tokenColor(tone), m_status == 2 ? 2.0 : 1.5);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF ring(c.x() - 3, c.y() - 3, 6, 6);
    // Qt counts arcs in sixteenths of a degree: this one starts at twelve o'clock and runs 270
    // degrees clockwise, leaving the top left quarter open. The gap tells a starting gateway apart
    // even without its colour.
    if (m_status == 2)
        p.drawArc(ring, 90 * 16, -270 * 16);
    else
        p.drawEllipse(ring);
}

// A floor, not a fixed size: a hint of 90 by 30 becomes 132 by 44, one of 180 by 30 becomes 180 by
// 44.
QSize TouchButton::sizeHint() const
{
    return QPushButton::sizeHint().expandedTo(QSize(132, 44));
}

QSize TouchButton::minimumSizeHint() const
{
    return QPushButton::minimumSizeHint().expandedTo(QSize(132, 44));
}

// Tab and panel are children of the host, so they lie over its content, and the host owns the dock
// too. hubAvailable and exitAllowed are read here only: a button that is not wanted is never made
// and its pointer stays null.
OculanExitDock::OculanExitDock(QWidget *host, bool hubAvailable, bool exitAllowed, const QString &version,
                               const QString &project, const QString &gateway)
    : QObject(host)
    , m_host(host)
{
    m_tab = new ExitArrowTab(host);
    connect(m_tab, &QAbstractButton::clicked, this, &OculanExitDock::toggle);
    m_panel = new DockPanel(host);
    m_panel->setObjectName(QStringLiteral("oculanExitDock"));
    m_panel->hide();
    auto *row = new QHBoxLayout(m_panel);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(24);

    auto *markRow = new QHBoxLayout;
    markRow->setSpacing(8);
    m_markLabel = new QLabel(m_panel);
    m_markLabel->setObjectName(QStringLiteral("oculanDockMark"));
    markRow->addWidget(m_markLabel, 0, Qt::AlignVCenter);
    auto *names = new QVBoxLayout;
    names->setSpacing(0);
    auto *product = new QLabel(QStringLiteral("Ostrel Oculan"), m_panel);
    product->setObjectName(QStringLiteral("oculanDockProduct"));
    QFont productFont = uiFont(TextStyle::Base);
    productFont.setWeight(QFont::DemiBold);
    product->setFont(productFont);
    names->addWidget(product);
    QLabel *versionLabel = ui::hint(version, m_panel);
    versionLabel->setObjectName(QStringLiteral("oculanDockVersion"));
    names->addWidget(versionLabel);
    markRow->addLayout(names);
    row->addLayout(markRow);

    // A long name is cut and elided: it never pushes the buttons off the screen.
    auto *projectLabel = new ElidedLabel(project.isEmpty() ? tr("Project list") : shownName(project), m_panel);
    projectLabel->setObjectName(QStringLiteral("oculanDockProject"));
    projectLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    row->addWidget(labelledField(tr("Project"), projectLabel, m_panel));

    auto *gatewayValue = new QWidget(m_panel);
    auto *gatewayRow = new QHBoxLayout(gatewayValue);
    gatewayRow->setContentsMargins(0, 0, 0, 0);
    gatewayRow->setSpacing(8);
    auto *gatewayLabel = new QLabel(gateway, gatewayValue);
    gatewayLabel->setObjectName(QStringLiteral("oculanDockGateway"));
    gatewayLabel->setTextFormat(Qt::PlainText);
    gatewayRow->addWidget(gatewayLabel);
    gatewayRow->addSpacing(4);
    m_statusDot = new StatusDot(gatewayValue);
    m_statusDot->setObjectName(QStringLiteral("oculanDockConnectionDot"));
    gatewayRow->addWidget(m_statusDot, 0, Qt::AlignVCenter);
    m_connectionLabel = new QLabel(gatewayValue);
    m_connectionLabel->setObjectName(QStringLiteral("oculanDockConnection"));
    gatewayRow->addWidget(m_connectionLabel);
    row->addWidget(labelledField(tr("Gateway"), gatewayValue, m_panel));
    row->addStretch(1);

    if (hubAvailable) {
        m_backButton = new TouchButton(tr("Back to Hub"), m_panel);
        m_backButton->setObjectName(QStringLiteral("oculanDockBackToHub"));
        row->addWidget(m_backButton, 0, Qt::AlignVCenter);
        connect(m_backButton, &QPushButton::clicked, this, [this] {
            qInfo().noquote() << "[Oculan] Back to Hub from the exit dock.";
            emit hubReturnRequested();
        });
    }
    if (exitAllowed) {
        m_exitButton = new TouchButton(tr("Exit Oculan"), m_panel);
        m_exitButton->setObjectName(QStringLiteral("oculanDockExit"));
        row->addWidget(m_exitButton, 0, Qt::AlignVCenter);
        connect(m_exitButton, &QPushButton::clicked, this, [this] {
            // A stray tap must not take a station's screen away: ask, as removing a view does.
            askToExit(m_panel, this, [this] {
                qInfo().noquote() << "[Oculan] Exit Oculan from the exit dock.";
                emit exitRequested();
            });
        });
    } else {
        qInfo().noquote()
            << "[Oculan] Exit dock without Exit Oculan: OSTREL_OCULAN_BRIDGE_OFF locks exit on this machine.";
    }
    if (QPushButton *first = m_backButton ? m_backButton : m_exitButton)
        ui::setVariant(first, "primary");

    setStatus(0);
    renderMark();
    // The tab and the panel fetch their colours as they paint, so a repaint is enough; the mark is
    // a finished pixmap and has to be drawn anew.
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this, [this] {
        renderMark();
        m_tab->update();
        m_panel->update();
    });

    m_animation = new QVariantAnimation(this);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = std::clamp(value.toDouble(), 0.0, 1.0);
        reposition();
    });
    // Runs at the end of either slide, so m_isOpen decides: the panel is hidden only after
    // closing, once it is out of sight.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        if (!m_isOpen)
            m_panel->hide();
    });
    host->installEventFilter(this);
    reposition();
    raise();
}

OculanExitDock::~OculanExitDock()
{
    if (m_appFilterInstalled && qApp)
        qApp->removeEventFilter(this);
}

QString OculanExitDock::connectionText() const
{
    return m_connectionLabel->text();
}

void OculanExitDock::renderMark()
{
    const QString path = currentTheme() == OstrelTheme::Night
                             ? QStringLiteral(":/oculan/brand/ostrel-oculan-dark-transparent.svg")
                             : QStringLiteral(":/oculan/brand/ostrel-oculan-light-transparent.svg");
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        m_markLabel->clear();
        m_markLabel->hide();
        return;
    }
    const QSize art = renderer.defaultSize();
    // The mark is 28 high and keeps its proportions: art of 120 by 40 gives a width of 84. At a
    // ratio of 1.5 the pixmap then holds 126 by 42 device pixels.
    const int width = art.height() > 0 ? int(std::lround(art.width() * 28.0 / art.height())) : 28;
    const qreal ratio = m_markLabel->devicePixelRatioF();
    QPixmap pixmap(int(std::lround(width * ratio)), int(std::lround(28 * ratio)));
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    renderer.render(&p);
    p.end();
    // Set after painting: the render above fills the raw device pixels, and the ratio then makes
    // the label lay them out at the logical size.
    pixmap.setDevicePixelRatio(ratio);
    m_markLabel->setPixmap(pixmap);
    m_markLabel->show();
}

void OculanExitDock::setStatus(int status)
{
    m_status = status;
    switch (status) {
    case 1:
        m_connectionLabel->setText(tr("Connected"));
        break;
    case 2:
        m_connectionLabel->setText(tr("Gateway starting"));
        break;
    case 3:
        m_connectionLabel->setText(tr("Disconnected"));
        break;
    default:
        m_connectionLabel->setText(tr("Checking…"));
        break;
    }
    m_statusDot->setStatus(status);
}

void OculanExitDock::raise()
{
    m_panel->raise();
    m_tab->raise();
}

// Maps m_progress to pixels. In a host of 1920 by 1080 with a panel 68 high, 0 puts the panel's
// top at 1080, just out of sight, and 0.5 puts it at 1046, with the tab at 1864, 1006. The panel
// keeps its full height and the host's edge clips the rest.
void OculanExitDock::reposition()
{
    if (!m_host)
        return;
    const int w = m_host->width();
    const int h = m_host->height();
    const int panelHeight = m_panel->sizeHint().height();
    const int top = h - int(std::lround(panelHeight * m_progress));
    m_panel->setGeometry(0, top, w, panelHeight);
    m_tab->move(w - 56, top - 40);
}

void OculanExitDock::startAnimation(double to, int durationMs)
{
    // stop() emits no finished(), so a slide cut short does not hide the panel; the new one starts
    // from where the old one stood, without a jump.
    m_animation->stop();
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(to);
    m_animation->setDuration(durationMs);
    m_animation->start();
}

void OculanExitDock::open()
{
    if (m_isOpen || !m_arrowVisible || !m_host)
        return;
    // Set first, as updateAppFilter() and the animation's finished handler both read it.
    m_isOpen = true;
    m_tab->setOpen(true);
    m_panel->show();
    raise();
    updateAppFilter();
    // The time shrinks with the distance left: 161 ms from fully closed, 41 ms when reopened at
    // 0.75. The added 1 keeps it from being zero.
    startAnimation(1.0, 1 + int(std::floor(160 * (1 - m_progress))));
    emit opened();
}

void OculanExitDock::close()
{
    if (!m_isOpen)
        return;
    m_isOpen = false;
    m_tab->setOpen(false);
    updateAppFilter();
    startAnimation(0.0, 1 + int(std::floor(160 * m_progress)));
    emit closed();
}

void OculanExitDock::toggle()
{
    if (m_isOpen)
        close();
    else
        open();
}

void OculanExitDock::setExitArrowVisible(bool visible)
{
    if (visible == m_arrowVisible)
        return;
    // Changed before close(), so a slot on closed() that calls open() finds the arrow off and gets
    // nowhere.
    m_arrowVisible = visible;
    if (visible) {
        qInfo().noquote() << "[Oculan] Exit arrow on.";
    } else {
        qInfo().noquote() << "[Oculan] Exit arrow off (the project's \"Show Oculan exit arrow\" setting); Ctrl+Shift+H "
                             "still returns to the Hub when there is one.";
        close();
        // close() returns at once when the dock is already closed, yet its slide may still be
        // running; otherwise it has just begun one. Stopping it skips the finished handler, so the
        // position and the hiding are done here by hand.
        m_animation->stop();
        m_progress = 0;
        reposition();
        m_panel->hide();
    }
    m_tab->setVisible(m_arrowVisible);
}

// Call it after a change of m_isOpen or m_swallowing; repeated calls do nothing. An application
// filter sees the events of every object on the GUI thread, so it is in place only while one of
// the two is set.
void OculanExitDock::updateAppFilter()
{
    const bool want = m_isOpen || m_swallowing;
    if (want && !m_appFilterInstalled) {
        qApp->installEventFilter(this);
        m_appFilterInstalled = true;
    } else if (!want && m_appFilterInstalled) {
        qApp->removeEventFilter(this);
        m_appFilterInstalled = false;
    }
}

// Works in global coordinates, since the event may come from any widget in the window. The tab
// counts as inside: its press must get through for the click to reach toggle().
bool OculanExitDock::insideDock(const QPoint &globalPos) const
{
    for (QWidget *w : {static_cast<QWidget *>(m_tab), static_cast<QWidget *>(m_panel)}) {
        if (w->isVisible() && QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).contains(globalPos))
            return true;
    }
    return false;
}

bool OculanExitDock::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize) {
        reposition();
        return false;
    }
    if (!(m_isOpen || m_swallowing) || !m_host)
        return false;
    // The application filter also sees objects that are no widgets, such as the native window that
    // hands input on, and widgets of other windows, the exit question among them; these pass
    // untouched.
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != m_host->window())
        return false;
    const QEvent::Type type = event->type();
    // Here the press that closed the dock is still held. Its moves and its release are eaten, so
    // the page gets no release without its press. A new press, or the window losing activation,
    // means that release did not come: swallowing ends and the event goes on to the checks below.
    if (m_swallowing) {
        if (type == QEvent::MouseButtonPress || type == QEvent::TouchBegin || type == QEvent::WindowDeactivate) {
            m_swallowing = false;
            updateAppFilter();
        } else if (type == QEvent::MouseButtonRelease || type == QEvent::TouchEnd || type == QEvent::TouchCancel) {
            m_swallowing = false;
            updateAppFilter();
            return true;
        } else if (type == QEvent::MouseMove || type == QEvent::TouchUpdate) {
            return true;
        }
    }
    if (!m_isOpen)
        return false;
    if (type == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    QPoint global;
    bool press = false;
    // The second press of a quick pair arrives as a double click, not as a press, and counts the
    // same.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        global = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        press = true;
    } else if (type == QEvent::TouchBegin) {
        const auto *touch = static_cast<QTouchEvent *>(event);
        if (!touch->points().isEmpty()) {
            global = touch->points().first().globalPosition().toPoint();
            press = true;
        }
    }
    if (!press || insideDock(global))
        return false;
    // The press that closes the dock must never reach the page underneath.
    m_swallowing = true;
    // With m_swallowing already set, the updateAppFilter() inside close() keeps the filter in
    // place, so the matching release is still seen.
    close();
    updateAppFilter();
    return true;
}

} // namespace ostrel::oculan
