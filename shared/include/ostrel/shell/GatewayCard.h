#pragma once

#include <QFrame>
#include <QPointer>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace ostrel::shell {

enum class GatewayHealth : int { Checking = 0, Online = 1, Starting = 2, Offline = 3 };

GatewayHealth gatewayHealthFromStatus(int httpStatus, bool tlsHandshakeSeen);

// Painted base of the cards that stand for a gateway; probes its readiness.
class GatewayCard : public QFrame
{
    Q_OBJECT
public:
    GatewayCard(QNetworkAccessManager *manager, QWidget *parent = nullptr);
    // Takes the manager as its child, so it lives exactly as long as the card.
    GatewayCard(std::unique_ptr<QNetworkAccessManager> manager, QWidget *parent = nullptr);
    ~GatewayCard() override;

    void setSelected(bool selected);
    bool isSelected() const;
    void probeHealth(const QString &address);

    QUrl baseUrl() const { return m_baseUrl; }
    GatewayHealth health() const { return m_health; }

protected:
    void paintEvent(QPaintEvent *event) override;
    // The focus mark comes and goes with the focus.
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    virtual void onHealthChanged() = 0;

private:
    void setHealth(GatewayHealth health);
    void dropPendingProbe();

    QNetworkAccessManager *m_manager;
    QPointer<QNetworkReply> m_pending;
    QUrl m_baseUrl;
    GatewayHealth m_health = GatewayHealth::Checking;
};

} // namespace ostrel::shell

Q_DECLARE_METATYPE(ostrel::shell::GatewayHealth)
