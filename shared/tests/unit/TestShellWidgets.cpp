#include "TestRegistry.h"

#include "ostrel/shell/BrandAnimation.h"
#include "ostrel/shell/GatewayCard.h"
#include "ostrel/style/OstrelStyle.h"
#include "ostrel/widgets/ModalPrompts.h"

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QMovie>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

namespace shellwidgets {

using namespace ostrel::shell;
using namespace ostrel::tessan;

namespace {

// Records the URLs asked for; every request fails at once without touching the network.
class RecordingManager : public QNetworkAccessManager
{
public:
    QList<QUrl> urls;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        urls.append(request.url());
        QNetworkRequest local(request);
        local.setUrl(QUrl(QStringLiteral("http://127.0.0.1:1/")));
        return QNetworkAccessManager::createRequest(op, local, data);
    }
};

// Answers every request with 200 and a body that never ends: a trickle that keeps the line
// just busy enough, or a flood (that turns to a trickle after 64 MiB, so a reader without a
// bound cannot take the machine's memory).
class EndlessHealth : public QObject
{
public:
    explicit EndlessHealth(bool flood)
        : m_flood(flood)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n");
                m_sockets.append(socket);
            }
        });
        connect(&m_feed, &QTimer::timeout, this, [this] {
            const bool flooding = m_flood && m_sent < (qint64(64) << 20);
            for (QTcpSocket *socket : std::as_const(m_sockets)) {
                if (socket && socket->bytesToWrite() <= (1 << 20))
                    m_sent += socket->write(flooding ? QByteArray(64 * 1024, 'x') : QByteArray("x"));
            }
            m_feed.setInterval(flooding ? 0 : 200);
        });
        m_feed.start(flood ? 0 : 200);
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
    QTimer m_feed;
    QList<QPointer<QTcpSocket>> m_sockets;
    bool m_flood = false;
    qint64 m_sent = 0;
};

class Card : public GatewayCard
{
public:
    using GatewayCard::GatewayCard;
    int changes = 0;

protected:
    void onHealthChanged() override { ++changes; }
};

} // namespace

class TestShellWidgets : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase() { OstrelStyle::install(*qApp, OstrelTheme::Daylight); }

    // A gateway's reason is shown as it stands, however much it looks like markup, also when a box up is reused.
    void noticesShowTheirTextAsItStands()
    {
        QWidget parent;
        QPointer<QMessageBox> slot;
        const QString first = QStringLiteral("<b>Motor</b> refused: <img src=\"x.png\">");
        const QString second = QStringLiteral("<i>Pump</i> refused");
        for (const QString &text : {first, second}) {
            QMessageBox *box = ui::showNotice(slot, &parent, QMessageBox::Warning, QStringLiteral("Refused"), text,
                                              QStringLiteral("refusedBox"));
            auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            QVERIFY(label);
            QCOMPARE(label->text(), text);
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        slot->close();
    }

    void plainBoxesShowTheirTextAsItStands_data()
    {
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultButton");
        // NoButton: the box is left with Escape.
        QTest::addColumn<int>("pressed");
        QTest::addColumn<int>("answer");
        QTest::newRow("warning, Ok") << int(QMessageBox::Warning) << int(QMessageBox::Ok) << int(QMessageBox::NoButton)
                                     << int(QMessageBox::Ok) << int(QMessageBox::Ok);
        QTest::newRow("question, Yes") << int(QMessageBox::Question) << int(QMessageBox::Yes | QMessageBox::No)
                                       << int(QMessageBox::No) << int(QMessageBox::Yes) << int(QMessageBox::Yes);
        QTest::newRow("question, Escape") << int(QMessageBox::Question) << int(QMessageBox::Yes | QMessageBox::No)
                                          << int(QMessageBox::NoButton) << int(QMessageBox::NoButton)
                                          << int(QMessageBox::No);
        QTest::newRow("critical, Escape") << int(QMessageBox::Critical) << int(QMessageBox::Ok)
                                          << int(QMessageBox::NoButton) << int(QMessageBox::NoButton)
                                          << int(QMessageBox::Ok);
    }

    // A name or a reason that looks like markup is drawn as the characters it holds, and the box
    // answers as QMessageBox's own static boxes do.
    void plainBoxesShowTheirTextAsItStands()
    {
        QFETCH(int, icon);
        QFETCH(int, buttons);
        QFETCH(int, defaultButton);
        QFETCH(int, pressed);
        QFETCH(int, answer);
        QWidget parent;
        const QString text = QStringLiteral("Delete \"<b>Motor</b>\"?\n<img src=\"x.png\">");
        QString shown;
        Qt::TextFormat format = Qt::AutoText;
        bool seen = false;
        // Runs in the box's own loop: the box is the parent's child from before exec().
        QTimer::singleShot(0, &parent, [&] {
            auto *box = parent.findChild<QMessageBox *>();
            if (!box)
                return;
            seen = true;
            if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
                shown = label->text();
                format = label->textFormat();
            }
            if (pressed == QMessageBox::NoButton)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(QMessageBox::StandardButton(pressed))->click();
        });
        const QMessageBox::StandardButton got =
            ui::plainMessage(&parent, QMessageBox::Icon(icon), QStringLiteral("Title"), text,
                             QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(defaultButton));
        QVERIFY(seen);
        QCOMPARE(shown, text);
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(int(got), answer);
    }

    // The text prompt opens without waiting and hands on what was given on OK, as it was typed;
    // Cancel, or a parent gone while it was up, hands on nothing. As a choice it offers the items,
    // the one at `current` proposed.
    void textPromptsAnswerLater_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("given");
        // 0: OK, 1: Cancel, 2: the parent goes.
        QTest::addColumn<int>("ending");
        QTest::addColumn<QStringList>("heard");
        const QStringList types{QStringLiteral("Boolean"), QStringLiteral("Float"), QStringLiteral("String")};
        QTest::newRow("typed") << QStringList() << QStringLiteral("  Tank 1 ") << 0 << QStringList{QStringLiteral("  Tank 1 ")};
        QTest::newRow("emptied") << QStringList() << QString() << 0 << QStringList{QString()};
        QTest::newRow("cancelled") << QStringList() << QStringLiteral("Tank 1") << 1 << QStringList();
        QTest::newRow("parent gone") << QStringList() << QStringLiteral("Tank 1") << 2 << QStringList();
        QTest::newRow("chosen") << types << QStringLiteral("String") << 0 << QStringList{QStringLiteral("String")};
        QTest::newRow("choice cancelled") << types << QStringLiteral("String") << 1 << QStringList();
    }

    void textPromptsAnswerLater()
    {
        QFETCH(QStringList, items);
        QFETCH(QString, given);
        QFETCH(int, ending);
        QFETCH(QStringList, heard);
        auto parent = std::make_unique<QWidget>();
        parent->show();
        QStringList answers;
        const auto answered = [&answers](const QString &text) { answers << text; };
        QInputDialog *opened = nullptr;
        if (items.isEmpty())
            opened = ui::askTextThen(parent.get(), QStringLiteral("namePrompt"), QStringLiteral("Rename"),
                                     QStringLiteral("New name:"), QStringLiteral("Tank"), answered);
        else
            opened = ui::askChoiceThen(parent.get(), QStringLiteral("namePrompt"), QStringLiteral("New tag"),
                                       QStringLiteral("Data type:"), items, 1, answered);
        // Back before any answer: nothing waited in a loop of its own.
        QPointer<QInputDialog> prompt = parent->findChild<QInputDialog *>(QStringLiteral("namePrompt"));
        QVERIFY(prompt);
        QCOMPARE(opened, prompt.data());
        QTRY_VERIFY_WITH_TIMEOUT(prompt->isVisible(), 20000);
        QCOMPARE(prompt->windowModality(), Qt::WindowModal);
        QCOMPARE(prompt->labelText(), items.isEmpty() ? QStringLiteral("New name:") : QStringLiteral("Data type:"));
        QCOMPARE(prompt->textValue(), items.isEmpty() ? QStringLiteral("Tank") : items.at(1));
        QCOMPARE(prompt->comboBoxItems(), items);
        if (!items.isEmpty())
            QVERIFY(!prompt->isComboBoxEditable());
        prompt->setTextValue(given);
        if (ending == 0)
            prompt->accept();
        else if (ending == 1)
            prompt->reject();
        else
            parent.reset();
        QTRY_VERIFY_WITH_TIMEOUT(prompt.isNull(), 20000);
        QCOMPARE(answers, heard);
    }

    // A number prompt hears only OK; a hidden one hears Cancel too, and empties itself first.
    void numberAndHiddenPromptsAnswerLater_data()
    {
        QTest::addColumn<bool>("hidden");
        // 0: OK, 1: Cancel, 2: the parent goes.
        QTest::addColumn<int>("ending");
        QTest::addColumn<QStringList>("heard");
        QTest::newRow("number typed") << false << 0 << QStringList{QStringLiteral("24")};
        QTest::newRow("number cancelled") << false << 1 << QStringList();
        QTest::newRow("number, parent gone") << false << 2 << QStringList();
        QTest::newRow("hidden typed") << true << 0 << QStringList{QStringLiteral("secret|left ''")};
        QTest::newRow("hidden cancelled") << true << 1 << QStringList{QStringLiteral("(cancel)")};
        QTest::newRow("hidden, parent gone") << true << 2 << QStringList();
    }

    void numberAndHiddenPromptsAnswerLater()
    {
        QFETCH(bool, hidden);
        QFETCH(int, ending);
        QFETCH(QStringList, heard);
        auto parent = std::make_unique<QWidget>();
        parent->show();
        QStringList answers;
        QPointer<QInputDialog> prompt;
        QInputDialog *opened = nullptr;
        if (hidden)
            opened = ui::askHiddenTextThen(parent.get(), QStringLiteral("secretPrompt"), QStringLiteral("Approve"),
                                           QStringLiteral("Password:"), [&](std::optional<QString> typed) {
                                               answers << (typed ? *typed + QStringLiteral("|left '%1'").arg(prompt->textValue())
                                                                 : QStringLiteral("(cancel)"));
                                           });
        else
            opened = ui::askNumberThen(parent.get(), QStringLiteral("secretPrompt"), QStringLiteral("Distribute"),
                                       QStringLiteral("Spacing:"), 8, 0, 9999,
                                       [&answers](int value) { answers << QString::number(value); });
        prompt = parent->findChild<QInputDialog *>(QStringLiteral("secretPrompt"));
        QVERIFY(prompt);
        QCOMPARE(opened, prompt.data());
        QTRY_VERIFY_WITH_TIMEOUT(prompt->isVisible(), 20000);
        QCOMPARE(prompt->windowModality(), Qt::WindowModal);
        if (hidden) {
            QCOMPARE(prompt->textEchoMode(), QLineEdit::Password);
            QCOMPARE(prompt->textValue(), QString());
            prompt->setTextValue(QStringLiteral("secret"));
        } else {
            QCOMPARE(prompt->inputMode(), QInputDialog::IntInput);
            QCOMPARE(prompt->intValue(), 8);
            QCOMPARE(prompt->intMaximum(), 9999);
            prompt->setIntValue(24);
        }
        if (ending == 0)
            prompt->accept();
        else if (ending == 1)
            prompt->reject();
        else
            parent.reset();
        QTRY_VERIFY_WITH_TIMEOUT(prompt.isNull(), 20000);
        QCOMPARE(answers, heard);
    }

    // A driver answers the prompt at once; a choice it answers with none of the items is Cancel.
    void textPromptsTakeTheDriversAnswer()
    {
        struct Driver : ui::PromptDriver {
            QStringList asked;
            std::optional<QString> typed;
            int runDialog(QDialog *) override { return 0; }
            QMessageBox::StandardButton answerMessage(QMessageBox::Icon, const QString &, const QString &,
                                                      QMessageBox::StandardButtons, QMessageBox::StandardButton) override
            {
                return QMessageBox::Cancel;
            }
            std::optional<QString> answerText(const QString &title, const QString &label, const QString &text) override
            {
                asked << title + QLatin1Char('|') + label + QLatin1Char('|') + text;
                return typed;
            }
        } driver;
        ui::setPromptDriver(&driver);
        const auto unset = qScopeGuard([] { ui::setPromptDriver(nullptr); });
        QWidget parent;
        QStringList answers;
        const auto answered = [&answers](const QString &text) { answers << text; };
        const QStringList types{QStringLiteral("Boolean"), QStringLiteral("Float")};
        driver.typed = QStringLiteral("Pump");
        QVERIFY(!ui::askTextThen(&parent, QStringLiteral("p"), QStringLiteral("Rename"), QStringLiteral("New name:"),
                                 QStringLiteral("Tank"), answered));
        driver.typed = std::nullopt;
        ui::askTextThen(&parent, QStringLiteral("p"), QStringLiteral("Rename"), QStringLiteral("New name:"),
                        QStringLiteral("Tank"), answered);
        driver.typed = QStringLiteral("Boolean");
        ui::askChoiceThen(&parent, QStringLiteral("p"), QStringLiteral("New tag"), QStringLiteral("Data type:"), types, 1,
                          answered);
        driver.typed = QStringLiteral("Pump");
        ui::askChoiceThen(&parent, QStringLiteral("p"), QStringLiteral("New tag"), QStringLiteral("Data type:"), types, 1,
                          answered);
        // Nothing to choose from is not a text prompt: nothing is asked, nothing typed taken.
        ui::askChoiceThen(&parent, QStringLiteral("p"), QStringLiteral("New tag"), QStringLiteral("Data type:"), {}, 0,
                          answered);
        // A number is read from the text; one out of range, or none, is Cancel.
        const auto counted = [&answers](int value) { answers << QString::number(value); };
        for (const char *typed : {" 24 ", "10000", "many"}) {
            driver.typed = QString::fromLatin1(typed);
            QVERIFY(!ui::askNumberThen(&parent, QStringLiteral("p"), QStringLiteral("Distribute"), QStringLiteral("Spacing:"),
                                       8, 0, 9999, counted));
        }
        // A hidden prompt hears Cancel as nothing.
        const auto secret = [&answers](std::optional<QString> typed) { answers << typed.value_or(QStringLiteral("(cancel)")); };
        driver.typed = QStringLiteral("pw");
        QVERIFY(!ui::askHiddenTextThen(&parent, QStringLiteral("p"), QStringLiteral("Approve"), QStringLiteral("Password:"), secret));
        driver.typed = std::nullopt;
        ui::askHiddenTextThen(&parent, QStringLiteral("p"), QStringLiteral("Approve"), QStringLiteral("Password:"), secret);
        QCOMPARE(answers, (QStringList{QStringLiteral("Pump"), QStringLiteral("Boolean"), QStringLiteral("24"),
                                       QStringLiteral("pw"), QStringLiteral("(cancel)")}));
        QCOMPARE(driver.asked, (QStringList{QStringLiteral("Rename|New name:|Tank"), QStringLiteral("Rename|New name:|Tank"),
                                            QStringLiteral("New tag|Data type:|Float"),
                                            QStringLiteral("New tag|Data type:|Float"), QStringLiteral("Distribute|Spacing:|8"),
                                            QStringLiteral("Distribute|Spacing:|8"), QStringLiteral("Distribute|Spacing:|8"),
                                            QStringLiteral("Approve|Password:|"), QStringLiteral("Approve|Password:|")}));
        QVERIFY(!parent.findChild<QInputDialog *>());
    }

    void healthFromStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<int>("health");
        QTest::newRow("200") << 200 << false << int(GatewayHealth::Online);
        QTest::newRow("503") << 503 << false << int(GatewayHealth::Starting);
        QTest::newRow("404") << 404 << false << int(GatewayHealth::Online);
        QTest::newRow("tls only") << 0 << true << int(GatewayHealth::Online);
        QTest::newRow("nothing") << 0 << false << int(GatewayHealth::Offline);
    }

    void healthFromStatus()
    {
        QFETCH(int, status);
        QFETCH(bool, tls);
        QFETCH(int, health);
        QCOMPARE(int(gatewayHealthFromStatus(status, tls)), health);
    }

    void cardProbes()
    {
        RecordingManager manager;
        Card card(&manager);
        card.resize(200, 60);
        card.probeHealth(QStringLiteral("   "));
        QCOMPARE(card.health(), GatewayHealth::Offline);
        QVERIFY(manager.urls.isEmpty());
        card.probeHealth(QStringLiteral("gw.plant"));
        QCOMPARE(card.health(), GatewayHealth::Checking);
        QCOMPARE(manager.urls.size(), 1);
        QCOMPARE(manager.urls.at(0).toString(), QStringLiteral("https://gw.plant/health/ready"));
        QTRY_COMPARE_WITH_TIMEOUT(card.health(), GatewayHealth::Offline, 30000);
        QCOMPARE(card.changes, 3);

        const QImage plain = card.grab().toImage();
        QCOMPARE(plain.pixelColor(3, 30).name(), QStringLiteral("#e12d39")); // offline stripe
        QCOMPARE(plain.pixelColor(100, 30).name(), QStringLiteral("#ffffff"));
        card.setSelected(true);
        const QImage selected = card.grab().toImage();
        QCOMPARE(selected.pixelColor(100, 30).name(), QStringLiteral("#e7eeff"));
    }

    // The probe reads only the status: an answer whose body never ends still gives the card its state.
    void cardProbeEndsWhenTheAnswerNeverDoes_data()
    {
        QTest::addColumn<bool>("flood");
        QTest::newRow("trickle") << false;
        QTest::newRow("flood") << true;
    }

    void cardProbeEndsWhenTheAnswerNeverDoes()
    {
        QFETCH(bool, flood);
        EndlessHealth answer(flood);
        QVERIFY(answer.listen());
        QNetworkAccessManager manager;
        Card card(&manager);
        card.probeHealth(answer.address());
        QCOMPARE(card.health(), GatewayHealth::Checking);
        QTRY_COMPARE_WITH_TIMEOUT(card.health(), GatewayHealth::Online, 30000);
        QCOMPARE(card.changes, 2);
    }

    void animationFallsBackToTheStill()
    {
        const QString still = m_dir.filePath(QStringLiteral("still.png"));
        QImage image(1280, 462, QImage::Format_RGB32);
        image.fill(QColor(QStringLiteral("#336699")));
        QVERIFY(image.save(still));
        BrandAnimation anim(m_dir.filePath(QStringLiteral("none.webp")), m_dir.filePath(QStringLiteral("none2.webp")),
                            still, QSize(640, 231));
        QCOMPARE(anim.phase(), BrandAnimation::Phase::Still);
        QCOMPARE(anim.sizeHint(), QSize(640, 231));
        const QImage shot = anim.grab().toImage();
        QCOMPARE(shot.pixelColor(639, 200).name(), QStringLiteral("#336699")); // spans the full width
    }

    void animationPlaysIntroThenLoop()
    {
        const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
        if (convert.isEmpty())
            QSKIP("ImageMagick not installed");
        auto makeClip = [&](const QString &name, const QStringList &colours) {
            const QString path = m_dir.filePath(name);
            QStringList args{QStringLiteral("-delay"), QStringLiteral("2"), QStringLiteral("-loop"), QStringLiteral("1")};
            for (const QString &c : colours)
                args << QStringLiteral("-size") << QStringLiteral("128x46") << QStringLiteral("xc:%1").arg(c);
            args << path;
            QProcess p;
            p.start(convert, args);
            return p.waitForFinished(20000) && p.exitCode() == 0 ? path : QString();
        };
        const QString intro = makeClip(QStringLiteral("intro.gif"), {"red", "green", "blue"});
        const QString loop = makeClip(QStringLiteral("loop.gif"), {"white", "black"});
        if (intro.isEmpty() || loop.isEmpty())
            QSKIP("ImageMagick cannot write GIF here");
        QWidget host;
        auto *anim = new BrandAnimation(intro, loop, QString(), QSize(64, 23), &host);
        QCOMPARE(anim->phase(), BrandAnimation::Phase::Intro);
        QSignalSpy done(anim, &BrandAnimation::introCompleted);
        host.show();
        QVERIFY(done.wait(30000));
        QCOMPARE(anim->phase(), BrandAnimation::Phase::Loop);
        host.hide();
        const auto *loopMovie = anim->findChildren<QMovie *>().last();
        QCOMPARE(loopMovie->state(), QMovie::Paused);
        host.show();
        QCOMPARE(loopMovie->state(), QMovie::Running);
    }
};

UIKIT_TEST(TestShellWidgets)

} // namespace shellwidgets
#include "TestShellWidgets.moc"
