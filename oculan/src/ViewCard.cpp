/*
 * Shows one saved view as a card of fixed size and turns mouse and keyboard input into signals
 * that carry the whole view; opening or editing it is left to whoever listens. A health probe
 * started in the constructor drives the status row: each change comes through onHealthChanged,
 * which sets the text, the tooltip and the launch link, then asks for a repaint. Once the gateway
 * is online, a second check asks for the view's runtime page, and its refusal changes the status
 * without changing the health. Painting reads only what these steps have stored, plus the focus
 * and the "selected" property.
 */
#include "ViewCard.h"

#include "GatewayClients.h"
#include "GatewayConnectionState.h"

#include "ostrel/icons/TessanIcons.h"
#include "ostrel/net/GatewayAddress.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace ostrel::oculan {

using namespace tessan;
using shell::GatewayHealth;

namespace {

// The icon is asked for at the width of the rectangle, so callers pass squares. A name that gives
// no icon leaves the place empty and the rest of the drawing goes on.
void drawGlyph(QPainter &p, const QString &glyph, const QRect &rect, const QColor &colour)
{
    const QIcon icon = TessanIcons::icon(glyph, rect.width(), colour);
    if (!icon.isNull())
        icon.paint(&p, rect);
}

} // namespace

LaunchLink::LaunchLink(QWidget *parent)
    : QAbstractButton(parent)
{
    setText(tr("Launch"));
    setAccessibleName(tr("Launch"));
    setCursor(Qt::PointingHandCursor);
    // Keyboard focus stays on the card, whose own key handler covers launching.
    setFocusPolicy(Qt::NoFocus);
    // Makes Qt repaint the link when the pointer enters or leaves, which the hover background in
    // paintEvent depends on.
    setAttribute(Qt::WA_Hover);
}

// Changes the look alone; clicks are stopped by setEnabled, so the card sets both together.
void LaunchLink::setDim(bool dim)
{
    m_dim = dim;
    update();
}

QSize LaunchLink::sizeHint() const
{
    // The 38 is 10 before the text, 4 between text and arrow, 16 for the arrow and 8 after it. A
    // text 46 wide gives a link 84 wide, with the arrow from 60 to 76. The font has to match the
    // one in paintEvent or the text is cut.
    return {QFontMetrics(uiFont(13, 500)).horizontalAdvance(text()) + 38, 28};
}

void LaunchLink::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() && !m_dim) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 7, 7);
        p.fillPath(path, tokenColor(ColorToken::accentSoft));
    }
    const QColor colour = tokenColor(m_dim ? ColorToken::muted : ColorToken::accent);
    p.setFont(uiFont(13, 500));
    p.setPen(colour);
    p.drawText(QRect(10, 0, width() - 38, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    drawGlyph(p, QStringLiteral("arrow_forward"), QRect(width() - 24, (height() - 16) / 2, 16, 16), colour);
}

ViewCard::ViewCard(const OculanView &view, QNetworkAccessManager *manager, QWidget *parent)
    : GatewayCard(manager, parent)
    , m_view(view)
    , m_nameText(shownName(view.name))
    , m_projectText(shownName(view.project))
{
    // The rows in paintEvent sit at fixed distances from the top for this size, so a change of
    // height needs them moved too.
    setFixedSize(256, 176);
    setFocusPolicy(Qt::StrongFocus);
    const QUrl url = normaliseGatewayUrl(view.url);
    if (url.isValid() && !url.host().isEmpty())
        m_gatewayText = addressText(url);
    else
        m_gatewayText = shownName(addressWithoutUserInfo(view.url));
    m_launch = new LaunchLink(this);
    m_launch->resize(m_launch->sizeHint());
    // The link ends 6 from the card's edge and its arrow 8 further in, which puts the arrow on the
    // same margin of 14 as the rest. The top of 136 is the rowTop of the status row.
    m_launch->move(250 - m_launch->width(), 136);
    connect(m_launch, &QAbstractButton::clicked, this, [this] { emit launchRequested(m_view); });
    // Comes after the link is made, because it sets the link's state, and gives the first paint a
    // status text before the probe has answered.
    onHealthChanged();
    probeHealth(view.url);
}

void ViewCard::onHealthChanged()
{
    // A refusal belongs to one spell of being online. Leaving that state drops it, so a gateway
    // that comes back starts as "Online" until the new check answers.
    if (health() != GatewayHealth::Online) {
        m_refusal.clear();
        setToolTip(QString());
    }
    switch (health()) {
    case GatewayHealth::Online:
        // Online is not enough: the boot screen would say the gateway has no HMI, so the card asks too.
        if (!m_hmiCheck) {
            m_hmiCheck = new HmiPageClient(this);
            connect(m_hmiCheck, &HmiPageClient::result, this, [this](int status, const QString &reason) {
                // The gateway may have gone away while the check ran; a late answer would
                // otherwise write "Online" or "No HMI" over the offline text.
                if (health() != GatewayHealth::Online)
                    return;
                // Only a status that isHmiRefusal accepts counts; any other outcome clears an
                // earlier refusal.
                m_refusal = isHmiRefusal(status) ? reason : QString();
                m_statusText = m_refusal.isEmpty() ? tr("Online") : tr("No HMI");
                setToolTip(m_refusal.isEmpty() ? QString() : unavailableText() + QLatin1Char('\n') + m_refusal);
                update();
            });
        }
        m_hmiCheck->check(runtimeUrl(m_view));
        // Until the answer comes, the last refusal still stands, so a repeated online report does
        // not make "No HMI" flicker.
        m_statusText = m_refusal.isEmpty() ? tr("Online") : tr("No HMI");
        break;
    case GatewayHealth::Starting:
        m_statusText = tr("Starting…");
        break;
    case GatewayHealth::Offline:
        m_statusText = tr("Offline");
        break;
    default:
        m_statusText = tr("Checking…");
        break;
    }
    const bool online = health() == GatewayHealth::Online;
    // The link follows the health alone: with "No HMI" shown it stays enabled.
    m_launch->setDim(!online);
    m_launch->setEnabled(online);
    m_launch->update();
    update();
}

void ViewCard::mousePressEvent(QMouseEvent *event)
{
    emit cardClicked(m_view);
    GatewayCard::mousePressEvent(event);
}

void ViewCard::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt delivers the first press of a double click on its own, so listeners have had cardClicked
    // before this signal.
    emit editRequested(m_view);
    GatewayCard::mouseDoubleClickEvent(event);
}

void ViewCard::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
        emit cardClicked(m_view);
        return;
    case Qt::Key_Enter:
    case Qt::Key_Return:
        // The property is set from outside. Enter on a card not yet selected acts as a click, and
        // on a selected one it launches; Space never launches.
        if (property("selected").toBool())
            emit launchRequested(m_view);
        else
            emit cardClicked(m_view);
        return;
    default:
        GatewayCard::keyPressEvent(event);
    }
}

void ViewCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const bool selected = property("selected").toBool();
    const bool focused = hasFocus();
    const double w = focused ? 3 : selected ? 2 : 1;
    // A pen paints half its width on each side of the path, so the outline is drawn in by that
    // half: 1.5 for the focus width of 3. Otherwise the widget's edge would cut it.
    const QRectF outline = QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
    const QColor border = tokenColor((selected || focused) ? ColorToken::accent
                                     : underMouse()        ? ColorToken::borderStrong
                                                           : ColorToken::border);
    p.setPen(QPen(border, w));
    p.setBrush(tokenColor(ColorToken::surface));
    p.drawRoundedRect(outline, 11, 11);

    // Without this the border's pen would also outline the icon tile.
    p.setPen(Qt::NoPen);
    p.setBrush(tokenColor(ColorToken::fill));
    p.drawRoundedRect(QRectF(14, 14, 34, 34), 9, 9);
    drawGlyph(p, QStringLiteral("desktop_windows"), QRect(21, 21, 20, 20), tokenColor(ColorToken::textSecondary));

    // 58 on the left and 14 on the right leave 184 for the name and the address; longer ones end
    // in an ellipsis.
    const int textWidth = width() - 72;
    p.setFont(uiFont(15, 600));
    p.setPen(tokenColor(ColorToken::text));
    p.drawText(QRect(58, 14, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(m_nameText, Qt::ElideRight, textWidth));
    QFont mono(QStringLiteral("Geist Mono"));
    mono.setPixelSize(12);
    p.setFont(mono);
    p.setPen(tokenColor(ColorToken::muted));
    p.drawText(QRect(58, 32, textWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(m_gatewayText, Qt::ElideRight, textWidth));

    const bool noProject = m_view.project.trimmed().isEmpty();
    const QColor projectColour = tokenColor(noProject ? ColorToken::muted : ColorToken::text);
    drawGlyph(p, QStringLiteral("grid_view"), QRect(14, 59, 15, 15), projectColour);
    p.setFont(uiFont(13, 400));
    p.setPen(projectColour);
    const int projectWidth = width() - 49;
    p.drawText(QRect(35, 58, projectWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(noProject ? tr("Project list") : m_projectText, Qt::ElideRight, projectWidth));

    int x = 14;
    // Draws a chip and moves x past it. A label 40 wide makes a chip of 73 (8, icon 13, gap 4,
    // label, 8), so the next one starts at 14 + 73 + 6 = 93.
    const auto chip = [&](const QString &glyph, const QString &label, bool accent) {
        const QFont font = uiFont(12, 500);
        const int chipWidth = QFontMetrics(font).horizontalAdvance(label) + 33;
        const QColor fg = tokenColor(accent ? ColorToken::accent : ColorToken::textSecondary);
        p.setPen(Qt::NoPen);
        p.setBrush(tokenColor(accent ? ColorToken::accentSoft : ColorToken::fill));
        p.drawRoundedRect(QRectF(x, 86, chipWidth, 22), 6, 6);
        drawGlyph(p, glyph, QRect(x + 8, 86 + 11 - 6, 13, 13), fg);
        p.setFont(font);
        p.setPen(fg);
        p.drawText(QRect(x + 25, 86, chipWidth - 25, 22), Qt::AlignLeft | Qt::AlignVCenter, label);
        x += chipWidth + 6;
    };
    const bool kiosk = m_view.mode == OculanViewMode::Kiosk;
    chip(kiosk ? QStringLiteral("fullscreen") : QStringLiteral("web_asset"), oculanViewModeInfo(m_view.mode).label, false);
    if (m_view.autoLaunch)
        chip(QStringLiteral("timer"), tr("Auto-launch"), true);

    const int rowTop = height() - 40;
    const QPointF centre(18, rowTop + 14);
    const bool online = health() == GatewayHealth::Online;
    // The designer's colours for a gateway's state: green online, amber starting, red offline.
    if (online) {
        p.setPen(Qt::NoPen);
        // A refused view shares the starting colour, but its dot is filled where starting has an
        // open arc.
        p.setBrush(tokenColor(m_refusal.isEmpty() ? ColorToken::success : ColorToken::warning));
        p.drawEllipse(centre, 4, 4);
    } else {
        const ColorToken tone = health() == GatewayHealth::Starting  ? ColorToken::warning
                                : health() == GatewayHealth::Offline ? ColorToken::error
                                                                     : ColorToken::muted;
        QPen pen(tokenColor(tone), health() == GatewayHealth::Starting ? 2 : 1.5);
        // A square cap would lengthen both ends of the arc and close much of its small gap.
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF ring(centre.x() - 3, centre.y() - 3, 6, 6);
        if (health() == GatewayHealth::Starting)
            p.drawArc(ring, 90 * 16, -270 * 16);
        else
            p.drawEllipse(ring);
    }
    p.setFont(uiFont(13, 400));
    p.setPen(tokenColor(online ? ColorToken::textSecondary : ColorToken::muted));
    // The text ends at 138, short of the launch link, which for a width of 84 starts at 166.
    p.drawText(QRect(28, rowTop, 110, 28), Qt::AlignLeft | Qt::AlignVCenter, m_statusText);
}

} // namespace ostrel::oculan
