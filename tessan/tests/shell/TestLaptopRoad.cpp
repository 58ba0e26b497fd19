// A new user's first hour on a 1366 x 768 laptop, with a window manager and the
// real gateway, every key pressed through the window system: add the gateway by
// keyboard (Enter after Verify saves it), reach the card with Tab, select it with
// Space, open its menu with Shift+F10 and the Menu key, step back with Escape
// from the sign-in page and the project list, select with Down, leave only from
// the first page. Every dialog and its buttons stay on the screen; the screens
// are photographed in both themes.
#include "LaptopRoad.h"
#include "RoadGateway.h"
#include "ShellTests.h"

#include "session/KestorConnectionStore.h"
#include "session/MfaChallenge.h"
#include "start/KestorConnectionCard.h"
#include "start/KestorConnectionEditDialog.h"
#include "start/MfaChallengeDialog.h"
#include "start/TessanHomeDialog.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

using namespace ostrel::tessan;
using namespace ostrel::test;

namespace {

template<typename T>
T *laptopChild(QWidget *w, const char *name)
{
    return w ? w->findChild<T *>(QString::fromLatin1(name)) : nullptr;
}

template<typename T>
T *activeModal()
{
    return qobject_cast<T *>(QApplication::activeModalWidget());
}

QPushButton *laptopNext(QWidget *home)
{
    for (QPushButton *b : home->findChildren<QPushButton *>(QStringLiteral("launchBtn")))
        if (b->text() == QStringLiteral("Next →"))
            return b;
    return nullptr;
}

} // namespace

class TestLaptopRoad : public QObject
{
    Q_OBJECT
    RoadGateway gw;

private slots:
    void initTestCase()
    {
        gw.writeProject();
        QVERIFY(gw.start());
        const QString admin = gw.commissionAdmin(QStringLiteral("admin"), QStringLiteral("correct horse"));
        QVERIFY(!admin.isEmpty());
        QCOMPARE(gw.send("POST", QStringLiteral("/api/config/users"),
                         {{"username", "dev"}, {"password", "correct horse"}, {"role", "Developer"}}, admin)
                     .status,
                 200);
        for (const char *name : {"Line%20A", "Line%20B"})
            QVERIFY(gw.send("POST", QStringLiteral("/api/projects/%1?createOnly=true").arg(QLatin1String(name)),
                            {{"designLanguage", "daylight"}}, admin)
                        .status
                    < 300);
        KestorConnectionStore empty;
        QVERIFY(empty.save());
        setTheme(OstrelTheme::Daylight);
    }

    void firstHourByKeyboard()
    {
        TessanHomeDialog home;
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        activate(&home);
        QVERIFY2(offScreenParts(&home).isEmpty(), qPrintable(offScreenParts(&home)));

        StepRunner run;
        QPointer<KestorConnectionEditDialog> editor;
        QPointer<KestorConnectionCard> card;
        auto *tile = laptopChild<QWidget>(&home, "addGatewayTile");
        run.add(QStringLiteral("the add tile takes the focus"), {}, [&] {
            tile->setFocus(Qt::OtherFocusReason);
            pressKeys({QStringLiteral("space")});
        });
        run.add(QStringLiteral("Add connection opens"), [&] { return (editor = activeModal<KestorConnectionEditDialog>()) && editor->isVisible(); },
                [&] {
                    activate(editor);
                    if (const QString off = offScreenParts(editor); !off.isEmpty())
                        return run.fail(off);
                    screenshotBothThemes(QStringLiteral("add-connection"));
                    typeText(QStringLiteral("127.0.0.1:%1").arg(gw.httpsPort));
                    pressKeys({QStringLiteral("Return")});
                });
        run.add(QStringLiteral("the trust question, once the server answered as a gateway"),
                [&] { return activeModal<QMessageBox>() && activeModal<QMessageBox>()->isVisible(); }, [&] {
                    QMessageBox *box = activeModal<QMessageBox>();
                    if (const QString off = offScreenParts(box); !off.isEmpty())
                        return run.fail(off);
                    QAbstractButton *trust = box->button(QMessageBox::Yes);
                    // Enter cancels, and the button Enter presses is the one drawn as primary.
                    if (box->defaultButton() != box->button(QMessageBox::Cancel)
                        || box->button(QMessageBox::Cancel)->property("variant").toString() != QLatin1String("primary")
                        || trust->property("variant").toString() == QLatin1String("primary"))
                        return run.fail(QStringLiteral("the trust question's primary button is not its default"));
                    screenshotBothThemes(QStringLiteral("trust-prompt"));
                    // Enter takes the cautious answer.
                    pressKeys({QStringLiteral("Return")});
                });
        run.add(QStringLiteral("Enter declined the certificate; Verify again"), [&] {
            auto *error = laptopChild<QLabel>(editor, "kestorConnectionEdit_error");
            return !activeModal<QMessageBox>() && error && error->isVisible()
                && error->text() == QStringLiteral("Connection canceled — the server certificate was not trusted.");
        }, [&] {
            activate(editor);
            laptopChild<QWidget>(editor, "kestorConnectionEdit_host")->setFocus(Qt::OtherFocusReason);
            pressKeys({QStringLiteral("Return")});
        });
        run.add(QStringLiteral("the trust question again"), [&] { return activeModal<QMessageBox>() && activeModal<QMessageBox>()->isVisible(); },
                [&] { activeModal<QMessageBox>()->button(QMessageBox::Yes)->click(); });
        run.add(QStringLiteral("verified: the focus on the name, Save the default"), [&] {
            auto *save = laptopChild<QPushButton>(editor, "kestorConnectionEdit_save");
            return editor && save && save->isEnabled() && QApplication::focusWidget() == laptopChild<QLineEdit>(editor, "kestorConnectionEdit_name");
        }, [&] {
            screenshotBothThemes(QStringLiteral("add-connection-verified"));
            // A space in the name must not press Cancel, and Enter saves.
            typeText(QStringLiteral("North plant"));
            pressKeys({QStringLiteral("Return")});
        });
        run.add(QStringLiteral("the gateway is saved under its new name"), [&] {
            const auto cards = home.findChildren<KestorConnectionCard *>();
            return !editor && cards.size() == 1 && cards.first()->connection().name == QLatin1String("North plant");
        }, [&] {
            card = home.findChildren<KestorConnectionCard *>().first();
            activate(&home);
            laptopChild<QWidget>(&home, "themeToggle")->setFocus(Qt::OtherFocusReason);
            // Tab reaches the card: it takes the keyboard focus.
            for (int i = 0; i < 12 && QApplication::focusWidget() != card; ++i) {
                pressKeys({QStringLiteral("Tab")});
                QTest::qWait(150);
            }
            if (QApplication::focusWidget() != card)
                return run.fail(QStringLiteral("Tab never reached the gateway card"));
            pressKeys({QStringLiteral("space")});
        });
        run.add(QStringLiteral("Space selects the card and enables Next"), [&] {
            return card && card->isSelected() && laptopNext(&home)->isEnabled() && card->health() == ostrel::shell::GatewayHealth::Online;
        }, [&] {
            screenshotBothThemes(QStringLiteral("start-screen"));
            pressKeys({QStringLiteral("shift+F10")});
        });
        run.add(QStringLiteral("Shift+F10 opens the card's menu"), [&] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); },
                [&] { pressKeys({QStringLiteral("Escape")}); });
        run.add(QStringLiteral("Escape closes only the menu"), [&] { return !QApplication::activePopupWidget() && home.isVisible(); },
                [&] { pressKeys({QStringLiteral("Menu")}); });
        run.add(QStringLiteral("the Menu key opens it too"), [&] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); },
                [&] { pressKeys({QStringLiteral("Escape")}); });
        run.add(QStringLiteral("menu closed again"), [&] { return !QApplication::activePopupWidget() && QApplication::focusWidget() == card; },
                [&] { pressKeys({QStringLiteral("Return")}); });
        auto *user = laptopChild<QLineEdit>(&home, "usernameEdit");
        run.add(QStringLiteral("Enter on the selected card opens the sign-in"), [&] { return user->isVisible() && user->hasFocus(); }, [&] {
            screenshotBothThemes(QStringLiteral("sign-in"));
            pressKeys({QStringLiteral("Escape")});
        });
        run.add(QStringLiteral("Escape on the sign-in page goes back to the gateways"),
                [&] { return card && card->isVisible() && home.isVisible() && QApplication::focusWidget() == card; },
                [&] { pressKeys({QStringLiteral("Return")}); });
        run.add(QStringLiteral("signing in by keyboard"), [&] { return user->isVisible() && user->hasFocus(); }, [&] {
            typeText(QStringLiteral("dev"));
            pressKeys({QStringLiteral("Tab")});
            typeText(QStringLiteral("correct horse"));
            pressKeys({QStringLiteral("Return")});
        });
        auto *list = laptopChild<QListWidget>(&home, "projectList");
        run.add(QStringLiteral("the project list, nothing selected"),
                [&] { return list->isVisible() && list->count() == 2 && list->hasFocus(); }, [&] {
                    if (!list->selectedItems().isEmpty())
                        return run.fail(QStringLiteral("a project was selected before any key"));
                    pressKeys({QStringLiteral("Down")});
                });
        run.add(QStringLiteral("Down selects the first project"), [&] {
            return list->selectedItems().size() == 1 && list->row(list->selectedItems().first()) == 0;
        }, [&] { pressKeys({QStringLiteral("Escape")}); });
        run.add(QStringLiteral("Escape on the project list goes back to the gateways"),
                [&] { return card && card->isVisible() && home.isVisible(); }, [&] { pressKeys({QStringLiteral("Escape")}); });
        run.add(QStringLiteral("Escape on the first page leaves"), [&] { return !home.isVisible(); }, [&] {
            if (home.result() != QDialog::Rejected)
                run.fail(QStringLiteral("the start screen was not left with Escape"));
        });
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.finished(), 240000);
        QVERIFY2(run.failure().isEmpty(), qPrintable(run.failure()));
    }

    void secondFactorFitsAndIsPhotographed()
    {
        QNetworkAccessManager network;
        MfaChallenge challenge;
        challenge.challenge = QStringLiteral("ch");
        challenge.username = QStringLiteral("otto");
        MfaChallengeDialog mfa(gw.httpsUrl(), &network, challenge);
        mfa.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mfa));
        activate(&mfa);
        QVERIFY2(offScreenParts(&mfa).isEmpty(), qPrintable(offScreenParts(&mfa)));
        screenshotBothThemes(QStringLiteral("second-factor"));
    }
};

SHELL_TEST(TestLaptopRoad)
#include "TestLaptopRoad.moc"
