#pragma once
// One saved view in the Hub's grid, with its gateway's live health.
#include "OculanView.h"
#include "ostrel/shell/GatewayCard.h"

#include <QAbstractButton>

namespace ostrel::oculan {

class LaunchLink : public QAbstractButton
{
    Q_OBJECT
public:
    explicit LaunchLink(QWidget *parent);
    void setDim(bool dim);
    bool isDim() const { return m_dim; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_dim = false;
};

class ViewCard : public shell::GatewayCard
{
    Q_OBJECT
public:
    ViewCard(const OculanView &view, QNetworkAccessManager *manager, QWidget *parent);
    const OculanView &view() const { return m_view; }
    QString gatewayText() const { return m_gatewayText; }
    // The view's name and project as far as the card lays them out.
    QString nameText() const { return m_nameText; }
    QString projectText() const { return m_projectText; }
    QString statusText() const { return m_statusText; }
    // Why the gateway refuses the view's HMI page, when it is online but does.
    QString refusal() const { return m_refusal; }
    LaunchLink *launchLink() const { return m_launch; }

signals:
    void cardClicked(const ostrel::oculan::OculanView &view);
    void launchRequested(const ostrel::oculan::OculanView &view);
    void editRequested(const ostrel::oculan::OculanView &view);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void onHealthChanged() override;

private:
    OculanView m_view;
    QString m_nameText;
    QString m_projectText;
    QString m_gatewayText;
    QString m_statusText;
    QString m_refusal;
    LaunchLink *m_launch;
    class HmiPageClient *m_hmiCheck = nullptr;
};

} // namespace ostrel::oculan
