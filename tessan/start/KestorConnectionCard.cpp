#include "start/KestorConnectionCard.h"

#include "ostrel/net/GatewayAddress.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/trust/KestorTlsTrust.h"
#include "ostrel/widgets/UiFactories.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace ostrel::tessan {

using shell::GatewayHealth;

namespace {
std::unique_ptr<QNetworkAccessManager> trustedManager()
{
    auto manager = std::make_unique<QNetworkAccessManager>();
    KestorTlsTrust::attach(manager.get());
    return manager;
}
} // namespace

HealthSparkline::HealthSparkline(const std::deque<HealthSample> *history, int capacity, QWidget *parent)
    : QWidget(parent)
    , m_history(history)
    , m_capacity(capacity)
{
}

void HealthSparkline::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The newest sample's dot (radius 3) sits on the right edge: leave it room.
    const QRectF area = QRectF(rect()).adjusted(1, 4, -4, -4);
    if (m_history->empty()) {
        QPen pen(tokenColor(ColorToken::borderSubtle), 1, Qt::DashLine);
        p.setPen(pen);
        p.drawLine(QPointF(area.left(), area.center().y()), QPointF(area.right(), area.center().y()));
        return;
    }
    const int n = static_cast<int>(m_history->size());
    const double step = area.width() / (m_capacity - 1);
    qint32 scale = 1;
    for (const HealthSample &s : *m_history)
        if (s.state != GatewayHealth::Offline)
            scale = std::max(scale, s.latencyMs);
    const auto xAt = [&](int i) { return area.right() - (n - 1 - i) * step; };
    const auto yAt = [&](const HealthSample &s) {
        return area.bottom() - area.height() * (double(s.latencyMs) / scale) * 0.85;
    };
    QPainterPath path;
    bool open = false;
    for (int i = 0; i < n; ++i) {
        const HealthSample &s = (*m_history)[i];
        if (s.state == GatewayHealth::Offline) {
            open = false;
            continue;
        }
        const QPointF pt(xAt(i), yAt(s));
        if (open)
            path.lineTo(pt);
        else
            path.moveTo(pt);
        open = true;
    }
    QPen line(tokenColor(ColorToken::accent), 1.75);
    line.setCapStyle(Qt::RoundCap);
    line.setJoinStyle(Qt::RoundJoin);
    p.setPen(line);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    for (int i = 0; i < n; ++i) {
        const HealthSample &s = (*m_history)[i];
        if (s.state == GatewayHealth::Online)
            continue;
        QPen tick(tokenColor(s.state == GatewayHealth::Starting ? ColorToken::warning : ColorToken::error), 2);
        tick.setCapStyle(Qt::RoundCap);
        p.setPen(tick);
        p.drawLine(QPointF(xAt(i), area.bottom() - 5), QPointF(xAt(i), area.bottom()));
    }
    const HealthSample &last = m_history->back();
    const double y = last.state == GatewayHealth::Offline ? area.bottom() - 2.5 : yAt(last);
    const ColorToken dot = last.state == GatewayHealth::Online     ? ColorToken::success
                           : last.state == GatewayHealth::Starting ? ColorToken::warning
                                                                   : ColorToken::error;
    p.setPen(Qt::NoPen);
    p.setBrush(tokenColor(dot));
    p.drawEllipse(QPointF(area.right(), y), 3, 3);
}

KestorConnectionCard::KestorConnectionCard(const KestorConnection &connection, QWidget *parent)
    : GatewayCard(trustedManager(), parent)
    , m_connection(connection)
{
    setFixedSize(296, 168);
    setFocusPolicy(Qt::StrongFocus);
    // The saved list may hold a name of megabytes; no card shows more than this much of it.
    const QString name = cutWithEllipsis(connection.name, kMaxShownChars);
    setAccessibleName(name);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 12, 12, 10);
    layout->setSpacing(0);
    m_name = new QLabel(name, this);
    m_name->setObjectName(QStringLiteral("cardName"));
    // The name and the address are the user's own entries: text, never markup.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(uiFont(TextStyle::Lg));
    m_name->setWordWrap(false);
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_name);
    layout->addSpacing(3);
    const QUrl url(connection.url);
    // An address that is no gateway's is shown as stored, and the store may hold one of megabytes:
    // the label lays out no more of it than the card could ever show.
    QString address = cutWithEllipsis(connection.url, kMaxShownChars);
    if (url.isValid() && !url.host().isEmpty())
        address = addressText(url);
    auto *addressLabel = new QLabel(address, this);
    addressLabel->setObjectName(QStringLiteral("cardAddress"));
    addressLabel->setTextFormat(Qt::PlainText);
    addressLabel->setFont(uiFont(TextStyle::Xs));
    ui::setRole(addressLabel, "hint");
    layout->addWidget(addressLabel);
    layout->addStretch();
    m_sparkline = new HealthSparkline(&m_history, kHistoryCapacity, this);
    m_sparkline->setFixedHeight(34);
    m_sparkline->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_sparkline->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(m_sparkline);
    layout->addSpacing(6);
    // One fixed-height row, so the status sits at the same place on every card,
    // whether or not it shows Launch.
    auto *bottomRow = new QWidget(this);
    bottomRow->setFixedHeight(24);
    auto *bottom = new QHBoxLayout(bottomRow);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(6);
    m_dot = new QLabel(bottomRow);
    m_dot->setObjectName(QStringLiteral("cardDot"));
    m_dot->setFixedSize(8, 8);
    bottom->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_status = new QLabel(QStringLiteral("Checking…"), bottomRow);
    m_status->setObjectName(QStringLiteral("cardStatus"));
    m_status->setFont(uiFont(TextStyle::Xs));
    ui::setRole(m_status, "hint");
    bottom->addWidget(m_status, 0, Qt::AlignVCenter);
    bottom->addStretch();
    m_launch = new QPushButton(QStringLiteral("Launch →"), bottomRow);
    m_launch->setObjectName(QStringLiteral("cardLaunch"));
    ui::setVariant(m_launch, "primary");
    // The small pill fits its 24-px row; the dialog buttons' padding would cut its text off.
    ui::setPolishedProperty(m_launch, "compact", "true");
    m_launch->setFixedHeight(24);
    m_launch->setCursor(Qt::PointingHandCursor);
    m_launch->hide();
    bottom->addWidget(m_launch, 0, Qt::AlignVCenter);
    layout->addWidget(bottomRow);
    connect(m_launch, &QPushButton::clicked, this, [this] { emit launchRequested(m_connection); });
    updateStatusView();
    probeHealth(m_connection.url);
}

KestorConnectionCard::~KestorConnectionCard() = default;

void KestorConnectionCard::refresh()
{
    probeHealth(m_connection.url);
}

void KestorConnectionCard::onHealthChanged()
{
    if (health() == GatewayHealth::Checking) {
        m_latency.restart();
    } else {
        const qint32 latency = m_latency.isValid() ? static_cast<qint32>(m_latency.elapsed()) : 0;
        m_latency.invalidate();
        if (m_history.size() >= kHistoryCapacity)
            m_history.pop_front();
        m_history.push_back({health(), health() == GatewayHealth::Offline ? 0 : std::max(0, latency)});
        if (m_sparkline)
            m_sparkline->update();
        emit healthResolved();
    }
    updateStatusView();
}

void KestorConnectionCard::updateStatusView()
{
    if (!m_status)
        return;
    ColorToken dot = ColorToken::muted;
    QString text = QStringLiteral("Checking…");
    const char *state = nullptr;
    switch (health()) {
    case GatewayHealth::Online:
        dot = ColorToken::success, text = QStringLiteral("Online"), state = "success";
        break;
    case GatewayHealth::Starting:
        dot = ColorToken::warning, text = QStringLiteral("Starting…"), state = "warning";
        break;
    case GatewayHealth::Offline:
        dot = ColorToken::error, text = QStringLiteral("Offline"), state = "error";
        break;
    case GatewayHealth::Checking:
        break;
    }
    m_dot->setStyleSheet(
        QStringLiteral("background-color: %1; border-radius: %2px;").arg(tokenHex(dot)).arg(m_dot->height() / 2));
    m_status->setText(text);
    ui::setState(m_status, state);
    m_launch->setVisible(health() == GatewayHealth::Online);
}

void KestorConnectionCard::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Menu || (key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        emit customContextMenuRequested(QPoint(width() / 2, height() / 2));
        return;
    }
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (key == Qt::Key_Space || (enter && !isSelected())) {
        emit cardClicked(m_connection);
        return;
    }
    if (enter) {
        emit cardActivated(m_connection);
        return;
    }
    GatewayCard::keyPressEvent(event);
}

void KestorConnectionCard::resizeEvent(QResizeEvent *event)
{
    GatewayCard::resizeEvent(event);
    fitName();
}

// A name wider than the card ends in "…", with the whole name as its tip (up to a length a tip
// can show at once: the saved list may hold one of megabytes).
void KestorConnectionCard::fitName()
{
    const QString shown = m_name->fontMetrics().elidedText(cutWithEllipsis(m_connection.name, kMaxShownChars),
                                                           Qt::ElideRight, m_name->width());
    m_name->setText(shown);
    m_name->setToolTip(shown == m_connection.name ? QString()
                                                  : ui::plainToolTip(cutWithEllipsis(m_connection.name, kMaxShownChars)));
}

void KestorConnectionCard::paintEvent(QPaintEvent *event)
{
    GatewayCard::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter p(this);
    ui::paintFocusRing(&p, QRectF(rect()), 12);
}

void KestorConnectionCard::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit cardClicked(m_connection);
    GatewayCard::mousePressEvent(event);
}

} // namespace ostrel::tessan
