// The keyboard focus ring over push buttons, fed the events the application hands its filter.
#include "TestRegistry.h"

#include "FocusRing.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>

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
};

UIKIT_TEST(TestFocusRing)

} // namespace focusring
#include "TestFocusRing.moc"
