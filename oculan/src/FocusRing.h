#pragma once
// The kiosk's keyboard focus ring for push buttons, drawn only while the keyboard is in use.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QPushButton;

namespace ostrel::oculan {

class RingOverlay : public QWidget
{
    Q_OBJECT
public:
    explicit RingOverlay(QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};

class OculanFocusRing : public QObject
{
    Q_OBJECT
public:
    explicit OculanFocusRing(QObject *parent = nullptr);
    bool eventFilter(QObject *watched, QEvent *event) override;
    RingOverlay *ringOf(QPushButton *button) const;

private:
    void showRing(QPushButton *button);
    void hideRing(QPushButton *button);
    void placeRing(QPushButton *button);
    void clearRings();
    bool m_keyboardMode = false;
    QHash<QPushButton *, QPointer<RingOverlay>> m_rings;
};

} // namespace ostrel::oculan
