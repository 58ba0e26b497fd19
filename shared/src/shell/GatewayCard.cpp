/*
 * Draws a selectable card for a gateway and finds out its health with an HTTP request.
 * probeHealth() drops any earlier request, sets Checking and sends a new one; the finished handler
 * turns the status into a health value, which setHealth() stores and repaints as the stripe
 * colour. At most one reply counts as pending, and the handler ignores others.
 */
#include "ostrel/shell/GatewayCard.h"

#include "ostrel/net/GatewayAddress.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace ostrel::shell {

using tessan::ColorToken;
using tessan::tokenColor;

namespace {

// Only the status is read: a body that never ends, in a flood or a trickle, must neither fill
// the memory nor keep the card checking for good while every refresh adds another request.
constexpr qint64 kMaxProbeBodyBytes = 65536;
// Limits the whole request. The transfer timeout set in probeHealth() only ends a silent
// connection, and a slow trickle of bytes would keep restarting it.
constexpr int kProbeDeadlineMs = 6000;

} // namespace

// Any answer but 503 counts as Online, even 404 or 500, since a server did reply. Status 0 means
// no HTTP answer came; it is still Online if TLS errors were reported, because something at that
// address spoke TLS.
GatewayHealth gatewayHealthFromStatus(int httpStatus, bool tlsHandshakeSeen)
{
    if (httpStatus == 503)
        return GatewayHealth::Starting;
    if (httpStatus > 0)
        return GatewayHealth::Online;
    return tlsHandshakeSeen ? GatewayHealth::Online : GatewayHealth::Offline;
}

GatewayCard::GatewayCard(QNetworkAccessManager *manager, QWidget *parent)
    : QFrame(parent)
    , m_manager(manager)
{
    setFrameShape(QFrame::NoFrame);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover, true);
    setCursor(Qt::PointingHandCursor);
    setProperty("selected", false);
}

GatewayCard::GatewayCard(std::unique_ptr<QNetworkAccessManager> manager, QWidget *parent)
    : GatewayCard(manager.get(), parent)
{
    // The card becomes the manager's parent and will delete it. Ownership is released only here,
    // after the delegated constructor has finished, so the manager is not leaked if that throws.
    if (manager)
        manager.release()->setParent(this);
}

void GatewayCard::setSelected(bool selected)
{
    setProperty("selected", selected);
    update();
}

bool GatewayCard::isSelected() const { return property("selected").toBool(); }

void GatewayCard::setHealth(GatewayHealth health)
{
    m_health = health;
    onHealthChanged();
    update();
}

GatewayCard::~GatewayCard()
{
    // Done while the card's members still exist, since aborting a reply makes it emit finished.
    dropPendingProbe();
}

void GatewayCard::dropPendingProbe()
{
    if (QNetworkReply *old = m_pending) {
        // Clearing the pointer and disconnecting come before abort(), which emits finished at once
        // and would otherwise run the handler for a dropped probe. That handler would have deleted
        // the reply, so deleteLater() is called here.
        m_pending = nullptr;
        old->disconnect(this);
        old->abort();
        old->deleteLater();
    }
}

void GatewayCard::probeHealth(const QString &address)
{
    dropPendingProbe();
    m_baseUrl = tessan::normaliseGatewayUrl(address);
    if (!m_baseUrl.isValid() || !m_manager) {
        setHealth(GatewayHealth::Offline);
        return;
    }
    setHealth(GatewayHealth::Checking);
    QUrl url = m_baseUrl;
    url.setPath(QStringLiteral("/health/ready"));
    QNetworkRequest request(url);
    request.setTransferTimeout(3000);
    QNetworkReply *reply = m_manager->get(request);
    m_pending = reply;
    tessan::kestornet::capReply(reply, kMaxProbeBodyBytes);
    tessan::kestornet::abortAfter(reply, kProbeDeadlineMs);
    // The errors are noted but not ignored, so the request still fails with no status; the flag is
    // what lets the handler report Online.
    connect(reply, &QNetworkReply::sslErrors, reply, [reply] { reply->setProperty("tlsHandshakeSeen", true); });
    // The manager may outlive the card; a reply that finishes after the card
    // is gone only deletes itself.
    QPointer<GatewayCard> self(this);
    connect(reply, &QNetworkReply::finished, this, [self, reply] {
        reply->deleteLater();
        if (!self || self->m_pending != reply)
            return;
        self->m_pending = nullptr;
        // Without an HTTP answer the attribute is an invalid QVariant, which toInt() turns into 0.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        self->setHealth(gatewayHealthFromStatus(status, reply->property("tlsHandshakeSeen").toBool()));
    });
}

void GatewayCard::focusInEvent(QFocusEvent *event)
{
    QFrame::focusInEvent(event);
    update();
}

void GatewayCard::focusOutEvent(QFocusEvent *event)
{
    QFrame::focusOutEvent(event);
    update();
}

void GatewayCard::paintEvent(QPaintEvent *)
{
    const bool selected = property("selected").toBool();
    const bool hovered = underMouse();
    QColor fill, border;
    if (selected) {
        fill = tokenColor(ColorToken::accentSoft);
        border = tokenColor(ColorToken::accent);
    } else if (hovered) {
        fill = tokenColor(ColorToken::fill);
        border = tokenColor(ColorToken::muted);
    } else {
        fill = tokenColor(ColorToken::surface);
        border = tokenColor(ColorToken::border);
    }
    QColor stripe;
    switch (m_health) {
    case GatewayHealth::Online: stripe = tokenColor(ColorToken::success); break;
    case GatewayHealth::Starting: stripe = tokenColor(ColorToken::warning); break;
    case GatewayHealth::Offline: stripe = tokenColor(ColorToken::error); break;
    default: stripe = tokenColor(ColorToken::border); break;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12, Qt::AbsoluteSize);
    p.fillPath(path, fill);
    p.save();
    // Clipping to the rounded outline keeps the square stripe from sticking out at the left
    // corners. The clip is lifted before the border is drawn, so the outer half of its line is not
    // cut off.
    p.setClipPath(path, Qt::ReplaceClip);
    p.fillRect(QRect(0, 0, 6, height()), stripe);
    p.restore();
    p.setPen(QPen(border, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

} // namespace ostrel::shell
