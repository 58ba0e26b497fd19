#pragma once
// One saved gateway on the start screen: name, address, live readiness and a
// short history of response times.
#include "session/KestorConnectionStore.h"

#include "ostrel/shell/GatewayCard.h"

#include <QElapsedTimer>
#include <QWidget>

#include <deque>

class QLabel;
class QPushButton;

namespace ostrel::tessan {

struct HealthSample {
    shell::GatewayHealth state = shell::GatewayHealth::Offline;
    qint32 latencyMs = 0;
};

class HealthSparkline : public QWidget
{
    Q_OBJECT
public:
    HealthSparkline(const std::deque<HealthSample> *history, int capacity, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const std::deque<HealthSample> *m_history;
    int m_capacity;
};

class KestorConnectionCard : public shell::GatewayCard
{
    Q_OBJECT
public:
    static constexpr int kHistoryCapacity = 40;
    // The most of a stored name or address a label or tip lays out.
    static constexpr int kMaxShownChars = 1024;

    KestorConnectionCard(const KestorConnection &connection, QWidget *parent = nullptr);
    ~KestorConnectionCard() override;

    void refresh();
    const KestorConnection &connection() const { return m_connection; }
    const std::deque<HealthSample> &history() const { return m_history; }

signals:
    void cardClicked(const ostrel::tessan::KestorConnection &connection);
    void launchRequested(const ostrel::tessan::KestorConnection &connection);
    // Enter on the selected card: go on with it, as "Next" does.
    void cardActivated(const ostrel::tessan::KestorConnection &connection);
    void healthResolved();

protected:
    void onHealthChanged() override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateStatusView();
    void fitName();

    KestorConnection m_connection;
    std::deque<HealthSample> m_history;
    QElapsedTimer m_latency;
    HealthSparkline *m_sparkline = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_dot = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_launch = nullptr;
};

} // namespace ostrel::tessan
