// The keyboard focus ring over push buttons, fed the events the application hands its filter.
#include "TestRegistry.h"

#include "FocusRing.h"

#include <QApplication>
#include <QFocusEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

namespace focusring {

using namespace ostrel::oculan;

class TestFocusRing : public QObject
{
    Q_OBJECT
private slots:
    // The Hub rebuilds its cards while one of their buttons may have the ring: the button goes,
    // its window stays, and the ring must not stay drawn around nothing.
    void ringGoesWithItsButton()
    {
        OculanFocusRing rings;
        qApp->installEventFilter(&rings);
        QWidget window;
        auto *button = new QPushButton(QStringLiteral("Launch"), &window);
        QFocusEvent tabbedIn(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(button, &tabbedIn);
        const QPointer<RingOverlay> ring = rings.ringOf(button);
        QVERIFY(ring);
        QCOMPARE(ring->parentWidget(), &window);
        delete button;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(ring.isNull());
        qApp->removeEventFilter(&rings);
    }

    // The view dialog's form scrolls on a small screen, and the Hub's buttons are placed anew when
    // it is resized: the button moves with its parent, not by a move of its own, and the ring must
    // stay around it, and go while the button is scrolled out of sight.
    void ringFollowsItsButtonMovedWithItsParent()
    {
        OculanFocusRing rings;
        qApp->installEventFilter(&rings);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *scroll = new QScrollArea(&window);
        layout->addWidget(scroll);
        auto *body = new QWidget;
        body->setFixedSize(200, 2000);
        auto *button = new QPushButton(QStringLiteral("Load"), body);
        button->setGeometry(20, 100, 80, 30);
        scroll->setWidget(body);
        window.resize(300, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto ringed = [&] {
            const QRect r(button->mapTo(&window, QPoint(0, 0)), button->size());
            return r.adjusted(-3, -3, 3, 3);
        };
        QFocusEvent tabbedIn(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(button, &tabbedIn);
        const QPointer<RingOverlay> ring = rings.ringOf(button);
        QVERIFY(ring);
        QCOMPARE(ring->geometry(), ringed());
        scroll->verticalScrollBar()->setValue(60);
        QCOMPARE(ring->geometry(), ringed());
        QVERIFY(ring->isVisible());
        scroll->verticalScrollBar()->setValue(1000);
        QVERIFY(!ring->isVisible());
        scroll->verticalScrollBar()->setValue(0);
        QVERIFY(ring->isVisible());
        QCOMPARE(ring->geometry(), ringed());
        window.resize(300, 600);
        layout->setContentsMargins(40, 40, 40, 40);
        layout->activate();
        QCOMPARE(ring->geometry(), ringed());
        qApp->removeEventFilter(&rings);
    }

    // A window takes its children in turn: a part raised over the ring goes after it, with the
    // ringed button in it. What moves next anywhere must not reach for that button.
    void ringGoneBeforeItsButtonLeavesNothingToReach()
    {
        OculanFocusRing rings;
        qApp->installEventFilter(&rings);
        auto *window = new QWidget;
        auto *part = new QWidget(window);
        auto *button = new QPushButton(QStringLiteral("Launch"), part);
        QFocusEvent tabbedIn(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(button, &tabbedIn);
        const QPointer<RingOverlay> ring = rings.ringOf(button);
        QVERIFY(ring);
        part->raise();
        QCOMPARE(window->children().constLast(), part);
        delete window;
        QVERIFY(ring.isNull());
        QWidget other;
        QMoveEvent moved(QPoint(10, 10), QPoint(0, 0));
        QCoreApplication::sendEvent(&other, &moved);
        QResizeEvent resized(QSize(20, 20), QSize(10, 10));
        QCoreApplication::sendEvent(&other, &resized);
        qApp->removeEventFilter(&rings);
    }
};

UIKIT_TEST(TestFocusRing)

} // namespace focusring
#include "TestFocusRing.moc"
