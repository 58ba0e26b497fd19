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

#include "app/DiagnosticLog.h"
#include "session/KestorConnectionStore.h"
#include "session/MfaChallenge.h"
#include "start/KestorConnectionCard.h"
#include "start/KestorConnectionEditDialog.h"
#include "start/MfaChallengeDialog.h"
#include "start/TessanHomeDialog.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QStyle>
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

namespace laptoproad {

using namespace ostrel::tessan;
using namespace ostrel::test;

namespace {

template<typename T>
T *laptopChild(QWidget *w, const char *name)
{
    // A null parent gives null, so a condition that is checked after the editor has gone can still
    // ask for its children.
    return w ? w->findChild<T *>(QString::fromLatin1(name)) : nullptr;
}

// Null when no modal window is open or when it is of another type, so the same call serves to wait
// for a dialog and to see that it has closed.
template<typename T>
T *activeModal()
{
    return qobject_cast<T *>(QApplication::activeModalWidget());
}

// The focus ring as the screen shows it: the accent colour just inside the top edge, in the middle.
bool focusRingOnScreen(QWidget *widget)
{
    // Three pixels below the top edge, halfway across: a widget 200 wide is probed at (100, 3),
    // then mapped to screen coordinates because the grab works on the screen.
    const QPoint at = widget->mapToGlobal(QPoint(widget->width() / 2, 3));
    // Window 0 means the whole screen. Reading the screen and not rendering the widget makes a
    // ring that is covered or not yet painted count as missing.
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage();
    if (shot.isNull())
        return false;
    const QColor seen = shot.pixelColor(0, 0);
    const QColor ring = tokenColor(ColorToken::accent);
    // The three channel differences are added up, which leaves room for blending. Differences of
    // 20, 30 and 30 make 80 and pass; 30 in each make 90 and fail.
    return std::abs(seen.red() - ring.red()) + std::abs(seen.green() - ring.green()) + std::abs(seen.blue() - ring.blue()) < 90;
}

// Every visible word-wrapped label of the window is as tall as its text needs at its width.
QString clippedLabels(QWidget *window)
{
    // Stays empty when no label is cut, so callers test for an empty result and otherwise print
    // it. A label 32 high that needs 48 is reported with its first 40 characters and "32 < 48".
    QStringList cut;
    for (QLabel *label : window->findChildren<QLabel *>())
        if (label->isVisible() && label->wordWrap() && !label->text().isEmpty() &&
            label->height() < label->heightForWidth(label->width()))
            cut << QStringLiteral("\"%1\" %2 < %3").arg(label->text().left(40)).arg(label->height()).arg(label->heightForWidth(label->width()));
    return cut.join(QStringLiteral("; "));
}

QPushButton *laptopNext(QWidget *home)
{
    // The object name alone does not settle which button is meant, so the text decides. Null if no
    // button carries that exact text.
    for (QPushButton *b : home->findChildren<QPushButton *>(QStringLiteral("launchBtn")))
        if (b->text() == QStringLiteral("Next →"))
            return b;
    return nullptr;
}

} // namespace

// The gateway is a member, so the one started in initTestCase keeps running for the tests that
// follow. The accounts, projects and empty connection store set up there are what the keyboard
// walk counts on.
class TestLaptopRoad : public QObject
{
    Q_OBJECT
    RoadGateway gw;

private slots:
    void initTestCase()
    {
        // Comes first because the keyboard test later searches the diagnostic log for the failed
        // sign-in.
        installDiagnosticMessageHandler();
        gw.writeProject();
        QVERIFY(gw.start());
        // The returned text authorises the requests below; an empty one means the setup failed, so
        // it is checked before use.
        const QString admin = gw.commissionAdmin(QStringLiteral("admin"), QStringLiteral("correct horse"));
        QVERIFY(!admin.isEmpty());
        // The sign-in steps type this account's name and password, so both places must change
        // together.
        QCOMPARE(gw.send("POST", QStringLiteral("/api/config/users"),
                         {{"username", "dev"}, {"password", "correct horse"}, {"role", "Developer"}}, admin)
                     .status,
                 200);
        // Exactly two projects, the number the project list step waits for. The %20 is an encoded
        // blank; it survives because arg is called once, while a second chained arg would take it
        // for a placeholder.
        for (const char *name : {"Line%20A", "Line%20B"})
            QVERIFY(gw.send("POST", QStringLiteral("/api/projects/%1?createOnly=true").arg(QLatin1String(name)),
                            {{"designLanguage", "daylight"}}, admin)
                        .status
                    < 300);
        // Saves a store with no connections, so the start screen begins without cards and the
        // later check for exactly one card holds.
        KestorConnectionStore empty;
        QVERIFY(empty.save());
        setTheme(OstrelTheme::Daylight);
    }

    // The walk is a list of steps, each with a name, a condition to wait for and an action whose
    // effect the next condition looks for. Waiting on conditions is needed because keys, network
    // answers and modal dialogs take effect at their own time.
    void firstHourByKeyboard()
    {
        TessanHomeDialog home;
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home, 30000));
        activate(&home);
        QVERIFY2(offScreenParts(&home).isEmpty(), qPrintable(offScreenParts(&home)));

        StepRunner run;
        // Both widgets can be destroyed by the application during the walk. QPointer then turns
        // null, which the conditions test before use.
        QPointer<KestorConnectionEditDialog> editor;
        QPointer<KestorConnectionCard> card;
        auto *tile = laptopChild<QWidget>(&home, "addGatewayTile");
        // Setting the focus is a step of its own, so the ring can be painted before the next
        // condition reads it from the screen.
        run.add(QStringLiteral("the add tile takes the focus"), {}, [&] { tile->setFocus(Qt::OtherFocusReason); });
        run.add(QStringLiteral("the add tile shows that it has the focus"), [&] { return focusRingOnScreen(tile); },
                [&] { pressKeys({QStringLiteral("space")}); });
        // The condition also stores the dialog it finds; the later steps reach its fields through
        // this pointer.
        run.add(QStringLiteral("Add connection opens"), [&] { return (editor = activeModal<KestorConnectionEditDialog>()) && editor->isVisible(); },
                [&] {
                    activate(editor);
                    // A failed check returns at once, so no keys are sent to a dialog that is
                    // already wrong.
                    if (const QString off = offScreenParts(editor); !off.isEmpty())
                        return run.fail(off);
                    screenshotBothThemes(QStringLiteral("add-connection"));
                    // The address names the port of the gateway started by this test. Return then
                    // starts the verification.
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
        // Waits for the box to close, the message to show and the focus to return to the host
        // field. The focus matters most: the Return pressed next goes to whichever widget has it.
        run.add(QStringLiteral("Enter declined the certificate; the focus is back on the host, so Enter verifies again"), [&] {
            auto *error = laptopChild<QLabel>(editor, "kestorConnectionEdit_error");
            return !activeModal<QMessageBox>() && error && error->isVisible()
                && error->text() == QStringLiteral("Connection canceled — the server certificate was not trusted.")
                && QApplication::focusWidget() == laptopChild<QWidget>(editor, "kestorConnectionEdit_host");
        }, [&] { pressKeys({QStringLiteral("Return")}); });
        // Yes is clicked directly, because Enter in this box gives the cautious answer.
        run.add(QStringLiteral("the trust question again"), [&] { return activeModal<QMessageBox>() && activeModal<QMessageBox>()->isVisible(); },
                [&] { activeModal<QMessageBox>()->button(QMessageBox::Yes)->click(); });
        // The name is typed only once its field has the focus; otherwise the text would land in
        // another widget.
        run.add(QStringLiteral("verified: the focus on the name, Save the default"), [&] {
            auto *save = laptopChild<QPushButton>(editor, "kestorConnectionEdit_save");
            return editor && save && save->isEnabled() && QApplication::focusWidget() == laptopChild<QLineEdit>(editor, "kestorConnectionEdit_name");
        }, [&] {
            screenshotBothThemes(QStringLiteral("add-connection-verified"));
            // A space in the name must not press Cancel, and Enter saves.
            typeText(QStringLiteral("North plant"));
            pressKeys({QStringLiteral("Return")});
        });
        // A null editor shows that the dialog was destroyed and not merely hidden. One card with
        // the typed name shows that the gateway was saved once.
        run.add(QStringLiteral("the gateway is saved under its new name"), [&] {
            const auto cards = home.findChildren<KestorConnectionCard *>();
            return !editor && cards.size() == 1 && cards.first()->connection().name == QLatin1String("North plant");
        }, [&] {
            card = home.findChildren<KestorConnectionCard *>().first();
            activate(&home);
            // Gives the Tab walk a known starting point.
            laptopChild<QWidget>(&home, "themeToggle")->setFocus(Qt::OtherFocusReason);
            // Tab reaches the card: it takes the keyboard focus.
            for (int i = 0; i < 12 && QApplication::focusWidget() != card; ++i) {
                pressKeys({QStringLiteral("Tab")});
                // The key travels through the window system, so the focus changes a little later.
                // Without the wait the loop would read the old focus and press Tab past the card.
                // Twelve tries take about 1.8 seconds at most.
                QTest::qWait(150);
            }
            if (QApplication::focusWidget() != card)
                return run.fail(QStringLiteral("Tab never reached the gateway card"));
        });
        run.add(QStringLiteral("the card shows that it has the focus"), [&] { return focusRingOnScreen(card); },
                [&] { pressKeys({QStringLiteral("space")}); });
        // Also waits for the gateway to be reported online, so the photographs taken next show a
        // settled card.
        run.add(QStringLiteral("Space selects the card and enables Next; the selected card still shows the focus"), [&] {
            return card && card->isSelected() && laptopNext(&home)->isEnabled() &&
                   card->health() == ostrel::shell::GatewayHealth::Online && focusRingOnScreen(card);
        }, [&] {
            // Launch fits its row: nothing of the pill is cut off.
            auto *launch = laptopChild<QPushButton>(card, "cardLaunch");
            // Two ways to be cut: squeezed below the height it asks for, such as a hint of 32 in a
            // height of 28, or reaching outside the card. The position is mapped to the card
            // because the card's rectangle starts at 0,0.
            if (!launch->isVisible() || launch->sizeHint().height() > launch->height() ||
                !card->rect().contains(QRect(launch->mapTo(card, QPoint(0, 0)), launch->size())))
                return run.fail(QStringLiteral("the Launch pill is cut off (hint %1, height %2, at %3,%4 in %5x%6)")
                                    .arg(launch->sizeHint().height())
                                    .arg(launch->height())
                                    .arg(launch->mapTo(card, QPoint(0, 0)).x())
                                    .arg(launch->mapTo(card, QPoint(0, 0)).y())
                                    .arg(card->width())
                                    .arg(card->height()));
            screenshotBothThemes(QStringLiteral("start-screen"));
            pressKeys({QStringLiteral("shift+F10")});
        });
        run.add(QStringLiteral("Shift+F10 opens the card's menu"), [&] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); },
                [&] { pressKeys({QStringLiteral("Escape")}); });
        // The start screen must still be visible, which shows that the Escape did not reach the
        // dialog as well.
        run.add(QStringLiteral("Escape closes only the menu"), [&] { return !QApplication::activePopupWidget() && home.isVisible(); },
                [&] { pressKeys({QStringLiteral("Menu")}); });
        run.add(QStringLiteral("the Menu key opens it too"), [&] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); },
                [&] { pressKeys({QStringLiteral("Escape")}); });
        // The focus has to be back on the card, since the Return pressed next is meant for it.
        run.add(QStringLiteral("menu closed again"), [&] { return !QApplication::activePopupWidget() && QApplication::focusWidget() == card; },
                [&] { pressKeys({QStringLiteral("Return")}); });
        // Looked up once before the steps run: the field already exists while its page is hidden,
        // and the steps only watch it become visible.
        auto *user = laptopChild<QLineEdit>(&home, "usernameEdit");
        run.add(QStringLiteral("Enter on the selected card opens the sign-in"), [&] { return user->isVisible() && user->hasFocus(); }, [&] {
            screenshotBothThemes(QStringLiteral("sign-in"));
            pressKeys({QStringLiteral("Escape")});
        });
        run.add(QStringLiteral("Escape on the sign-in page goes back to the gateways"),
                [&] { return card && card->isVisible() && home.isVisible() && QApplication::focusWidget() == card; },
                [&] { pressKeys({QStringLiteral("Return")}); });
        auto *authCard = laptopChild<QWidget>(&home, "authCard");
        // Declared outside the steps because one step fills it and a later one compares with it.
        QRect cardBefore;
        run.add(QStringLiteral("a wrong password first"), [&] { return user->isVisible() && user->hasFocus(); }, [&] {
            // Measured in the window's coordinates and not the parent's, so a shift of a container
            // in between is noticed too.
            cardBefore = QRect(authCard->mapTo(&home, QPoint(0, 0)), authCard->size());
            // 0x2022 is the Unicode bullet character.
            if (QApplication::style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter) != 0x2022)
                return run.fail(QStringLiteral("passwords are not shown as small bullets"));
            typeText(QStringLiteral("dev"));
            pressKeys({QStringLiteral("Tab")});
            typeText(QStringLiteral("wrong horse"));
            pressKeys({QStringLiteral("Return")});
        });
        auto *signInError = laptopChild<QLabel>(&home, "signInError");
        run.add(QStringLiteral("the error shows and the card stays where it was"), [&] { return signInError->isVisible(); }, [&] {
            if (QRect(authCard->mapTo(&home, QPoint(0, 0)), authCard->size()) != cardBefore)
                return run.fail(QStringLiteral("the sign-in card moved when its error appeared"));
            // The diagnostic console tells why, without the password.
            bool logged = false;
            // The loop does not stop at the sign-in entry, because the remaining entries must also
            // be searched for the password. The flag, once set, stays set.
            for (const DiagnosticLog::Entry &entry : DiagnosticLog::instance()->entries()) {
                if (entry.message.contains(QStringLiteral("wrong horse")))
                    return run.fail(QStringLiteral("the password reached the log"));
                logged = logged || entry.message.startsWith(QStringLiteral("[SignIn] Sign-in as \"dev\" at "));
            }
            if (!logged)
                return run.fail(QStringLiteral("the failed sign-in is not in the diagnostic log"));
            screenshotBothThemes(QStringLiteral("sign-in-error"));
            auto *password = laptopChild<QLineEdit>(&home, "passwordEdit");
            password->setFocus(Qt::OtherFocusReason);
            // Selecting everything makes the typed password replace whatever the failed attempt
            // left in the field, not add to it.
            password->selectAll();
            typeText(QStringLiteral("correct horse"));
            pressKeys({QStringLiteral("Return")});
        });
        auto *list = laptopChild<QListWidget>(&home, "projectList");
        // Two rows match the projects created in initTestCase. The focus is awaited because Down
        // must go to the list.
        run.add(QStringLiteral("the project list, nothing selected"),
                [&] { return list->isVisible() && list->count() == 2 && list->hasFocus(); }, [&] {
                    if (!list->selectedItems().isEmpty())
                        return run.fail(QStringLiteral("a project was selected before any key"));
                    pressKeys({QStringLiteral("Down")});
                });
        // Row 0 shows that the first Down selects the first project and does not skip to the
        // second.
        run.add(QStringLiteral("Down selects the first project"), [&] {
            return list->selectedItems().size() == 1 && list->row(list->selectedItems().first()) == 0;
        }, [&] { pressKeys({QStringLiteral("Escape")}); });
        run.add(QStringLiteral("Escape on the project list goes back to the gateways"),
                [&] { return card && card->isVisible() && home.isVisible(); }, [&] { pressKeys({QStringLiteral("Escape")}); });
        // The object name tells this question from other message boxes, such as the one about
        // trust.
        run.add(QStringLiteral("Escape on the first page asks first"), [&] {
            auto *box = activeModal<QMessageBox>();
            return box && box->isVisible() && box->objectName() == QLatin1String("quitQuestion");
        }, [&] {
            auto *box = activeModal<QMessageBox>();
            // The mnemonic mark is taken out before comparing, so "&Stay" and "Stay" both match.
            // This is checked before Return is pressed, since Return triggers the default button.
            if (box->defaultButton()->text().remove(QLatin1Char('&')) != QLatin1String("Stay"))
                return run.fail(QStringLiteral("Enter would quit"));
            activate(box);
            pressKeys({QStringLiteral("Return")});
        });
        run.add(QStringLiteral("Enter stays"), [&] { return !activeModal<QMessageBox>() && home.isVisible(); }, [&] {
            activate(&home);
            pressKeys({QStringLiteral("Escape")});
        });
        run.add(QStringLiteral("asked again"), [&] { return activeModal<QMessageBox>() && activeModal<QMessageBox>()->isVisible(); },
                [&] {
                    activate(activeModal<QMessageBox>());
                    // Quits through the button's mnemonic, because Enter would stay.
                    pressKeys({QStringLiteral("alt+q")});
                });
        // Leaving must count as a rejected dialog and not as an accepted choice.
        run.add(QStringLiteral("Quit leaves"), [&] { return !home.isVisible(); }, [&] {
            if (home.result() != QDialog::Rejected)
                run.fail(QStringLiteral("the start screen was not left"));
        });
        run.start();
        // Keeps the event loop turning for up to four minutes while the steps run. The steps hold
        // this function's locals by reference, so the function has to wait for them here.
        QTRY_VERIFY_WITH_TIMEOUT(run.finished(), 240000);
        QVERIFY2(run.failure().isEmpty(), qPrintable(run.failure()));
    }

    void secondFactorFitsAndIsPhotographed()
    {
        // The dialog gets a pointer to the network manager, so the manager is declared first and
        // is destroyed after the dialog.
        QNetworkAccessManager network;
        MfaChallenge challenge;
        challenge.challenge = QStringLiteral("ch");
        challenge.username = QStringLiteral("otto");
        // Port 1 on the local machine normally has no listener, so sending a code fails without
        // the test gateway taking part.
        MfaChallengeDialog mfa(QStringLiteral("https://127.0.0.1:1"), &network, challenge);
        mfa.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mfa, 30000));
        activate(&mfa);
        // The check returns a text that is empty when everything fits, and otherwise serves as the
        // failure message.
        QVERIFY2(offScreenParts(&mfa).isEmpty(), qPrintable(offScreenParts(&mfa)));
        QVERIFY2(clippedLabels(&mfa).isEmpty(), qPrintable(clippedLabels(&mfa)));
        screenshotBothThemes(QStringLiteral("second-factor"));
        // A failed code: the error shows in the room kept for it; nothing moves or is cut.
        const QRect before = mfa.geometry();
        typeText(QStringLiteral("123456"));
        pressKeys({QStringLiteral("Return")});
        auto *error = laptopChild<QLabel>(&mfa, "mfaErrorLabel");
        // The request fails at its own time, so the error is waited for. The geometry and the
        // labels are compared only after it shows; checked earlier they would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), 30000);
        QCOMPARE(mfa.geometry(), before);
        QVERIFY2(clippedLabels(&mfa).isEmpty(), qPrintable(clippedLabels(&mfa)));
        // The focus must be in the code field after the failure, so that another code can be typed
        // at once.
        QCOMPARE(QApplication::focusWidget(), laptopChild<QWidget>(&mfa, "mfaCodeEdit"));
    }
};

SHELL_TEST(TestLaptopRoad)

} // namespace laptoproad
#include "TestLaptopRoad.moc"
