// The browser HMI stand-in at /runtime/Plant on the real gateway, in Debian's headless chromium
// and in the kiosk: it signs the operator in, shows live values as text only, writes a tag from a
// button, and reaches the kiosk's page bridge.
#include "CanvasRoad.h"
#include "DevToolsPage.h"
#include "TessanTestRegistry.h"
#include "WindowFixture.h"

#include "support/BuildPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <memory>

#include <signal.h>

namespace runtimeroad {

using namespace ostrel::tessan::test;
using namespace canvastest;

class TestRuntimeRoad : public QObject
{
    Q_OBJECT

    GatewayFixture gw{plantTags()};

    static QString labelText(const QString &id)
    {
        return QStringLiteral("(function(){var e=document.querySelector('[data-id=\"%1\"] .osr-text');return e?e.textContent:null;})()")
            .arg(id);
    }
    static bool signIn(DevToolsPage &page)
    {
        if (!page.waitFor(QStringLiteral("!!document.querySelector('#signin-form button:enabled')"))) {
            qWarning("no sign-in form: %s", qPrintable(QString::fromUtf8(QJsonDocument(QJsonArray{page.evaluate(QStringLiteral("location.href + ' | ' + document.documentElement.outerHTML.slice(0, 600)"))}).toJson())));
            return false;
        }
        page.evaluate(QStringLiteral("(function(){var f=document.getElementById('signin-form');f.username.value='admin';"
                                     "f.password.value='correct horse';f.requestSubmit();return true;})()"));
        if (page.waitFor(QStringLiteral("document.getElementById('signin').hidden === true")))
            return true;
        qWarning("not signed in: %s", qPrintable(page.evaluate(QStringLiteral("location.href + ' | ' + document.body.innerText")).toString()));
        return false;
    }

    bool openRuntime(HeadlessBrowser &browser, DevToolsPage &page, const QString &project)
    {
        return browser.start() && page.attach(browser.port()) &&
               page.navigate(gw.baseUrl() + QStringLiteral("/runtime/") + project);
    }

private slots:
    void initTestCase() { QVERIFY(startPlantGateway(gw)); }

    void headlessBrowserShowsLiveTextAndWrites()
    {
        QVERIFY(writeTag(gw, kSpeedTag, 4.5));
        HeadlessBrowser browser;
        DevToolsPage page;
        QVERIFY(openRuntime(browser, page, QStringLiteral("Plant")));
        QVERIFY(signIn(page));
        QVERIFY(page.waitFor(labelText(QStringLiteral("label-1")) + QStringLiteral(" === '4.5'")));
        QVERIFY(writeTag(gw, kSpeedTag, 33.25));
        QVERIFY(page.waitFor(labelText(QStringLiteral("label-1")) + QStringLiteral(" === '33.25'")));

        // A value that looks like markup is shown as the text it is.
        const QString markup = QStringLiteral("<img src=x onerror=alert(1)>");
        QVERIFY(writeTag(gw, kNoteTag, markup));
        QVERIFY(page.waitFor(labelText(QStringLiteral("note-1")) + QStringLiteral(" === '<img src=x onerror=alert(1)>'")));
        QCOMPARE(page.evaluate(QStringLiteral("document.querySelectorAll('#screen img').length")).toInt(-1), 0);
        QVERIFY(!page.events().contains(QStringLiteral("Page.javascriptDialogOpening")));

        // The button's click writes its tag.
        QVERIFY(writeTag(gw, kCountTag, 3));
        page.evaluate(QStringLiteral("document.querySelector('[data-id=\"button-1\"]').click()"));
        QTRY_COMPARE_WITH_TIMEOUT(tagValue(gw, kCountTag), 7.0, 20000);

        // A project without screens says so.
        QCOMPARE(gw.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Empty"), QJsonObject{{"name", "Empty"}}).status / 100, 2);
        QVERIFY(page.navigate(gw.baseUrl() + QStringLiteral("/runtime/Empty")));
        QVERIFY(page.waitFor(QStringLiteral("document.getElementById('runtime-note').textContent === "
                                            "'The project \"Empty\" has no screens.'")));
    }

    // After a sign-in the page fetches the screen and opens a signed-in socket side by side; here the
    // screen comes only after the socket has signed in and subscribed what was shown before.
    void liveValuesShowWhenTheScreenComesAfterTheSocketSignedIn()
    {
        QVERIFY(writeTag(gw, kSpeedTag, 8.75));
        HeadlessBrowser browser;
        DevToolsPage page;
        QVERIFY(openRuntime(browser, page, QStringLiteral("Plant")));
        // The screen as anyone may see it, live; its label is marked to tell it from the one that follows.
        QVERIFY(page.waitFor(labelText(QStringLiteral("label-1")) + QStringLiteral(" === '8.75'")));
        QVERIFY(page.evaluate(QStringLiteral("document.querySelector('[data-id=\"label-1\"]').setAttribute('data-before','');true")).toBool());
        QVERIFY(page.evaluate(QStringLiteral(
            "(function(){var Real=window.WebSocket,signedIn,seen=new Promise(function(r){signedIn=r;});"
            "window.WebSocket=function(url){var ws=new Real(url);ws.addEventListener('message',function(e){"
            "if(String(e.data).indexOf('\"authOk\"')>=0)signedIn();});return ws;};window.WebSocket.OPEN=Real.OPEN;"
            "var realFetch=window.fetch;window.fetch=function(url,options){var reply=realFetch(url,options);"
            "if(String(url).indexOf('/api/projects/')<0)return reply;"
            "return reply.then(function(r){return seen.then(function(){return new Promise(function(done){"
            "setTimeout(function(){done(r);},0);});});});};return true;})()")).toBool());
        QVERIFY(signIn(page));
        QVERIFY(page.waitFor(QStringLiteral("(function(){var e=document.querySelector('[data-id=\"label-1\"]');"
                                            "return !!e && !e.hasAttribute('data-before') && e.textContent === '8.75';})()")));
        QVERIFY(writeTag(gw, kSpeedTag, 9.5));
        QVERIFY(page.waitFor(labelText(QStringLiteral("label-1")) + QStringLiteral(" === '9.5'")));
    }

    void kioskShowsTheScreenAndItsBridgeAnswers()
    {
        QVERIFY(writeTag(gw, kSpeedTag, 21.5));
        const quint16 port = freePort();
        QProcess kiosk;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OSTREL_OCULAN_URL"), gw.baseUrl());
        env.insert(QStringLiteral("OSTREL_OCULAN_PROJECT"), QStringLiteral("Plant"));
        env.insert(QStringLiteral("OSTREL_OCULAN_MODE"), QStringLiteral("kiosk"));
        env.insert(QStringLiteral("QTWEBENGINE_REMOTE_DEBUGGING"), QStringLiteral("127.0.0.1:%1").arg(port));
        kiosk.setProcessEnvironment(env);
        kiosk.setProcessChannelMode(QProcess::ForwardedChannels);
        kiosk.start(QString::fromStdString(ostrel::test::oculanBinary()), {});
        QVERIFY(kiosk.waitForStarted(20000));
        DevToolsPage page;
        QVERIFY(page.attach(port, 90000));
        QVERIFY(page.waitFor(QStringLiteral("location.pathname === '/runtime/Plant'"), 60000));
        QVERIFY(signIn(page));
        QVERIFY(page.waitFor(labelText(QStringLiteral("label-1")) + QStringLiteral(" === '21.5'")));
        // The kiosk's relay is there, and a screen's host action gets the bridge's answer.
        QVERIFY(page.waitFor(QStringLiteral("document.documentElement.getAttribute('data-ostrel-oculan-bridge') === '1'")));
        page.evaluate(QStringLiteral("window.__answers=[];document.addEventListener('ostrel-oculan:response',"
                                     "function(e){window.__answers.push(JSON.parse(e.detail));});"
                                     "document.querySelector('[data-id=\"button-2\"]').click();true"));
        QVERIFY(page.waitFor(QStringLiteral("window.__answers.length === 1 && window.__answers[0].ok === true")));
        QTest::qWait(0);
        keepScreenshot(windowtest::screenshot(QStringLiteral("kiosk-runtime-plant.png")));
        // The same screen in the page's night colours.
        const QString background = QStringLiteral("getComputedStyle(document.body).backgroundColor");
        const QString day = page.evaluate(background).toString();
        QVERIFY(page.setColorScheme(QStringLiteral("dark")));
        QVERIFY(page.waitFor(background + QStringLiteral(" !== '") + day + QStringLiteral("'")));
        page.evaluate(QStringLiteral("window.__painted=false;requestAnimationFrame(function(){requestAnimationFrame("
                                     "function(){window.__painted=true;});});true"));
        QVERIFY(page.waitFor(QStringLiteral("window.__painted === true")));
        keepScreenshot(windowtest::screenshot(QStringLiteral("kiosk-runtime-plant-night.png")));
        kiosk.terminate();
        if (!kiosk.waitForFinished(15000))
            kiosk.kill();
    }

    // A gateway that goes silent (hung, or a cable pulled with the socket still open) or goes away
    // leaves the screen marked as not live until the page is back on a live socket with fresh values.
    void screenIsMarkedNotLiveWhileItsGatewayIsSilentOrGone()
    {
        QVERIFY(writeTag(gw, kSpeedTag, 5.5));
        HeadlessBrowser browser;
        DevToolsPage page;
        QVERIFY(openRuntime(browser, page, QStringLiteral("Plant")));
        const QString marked = QStringLiteral("(function(){var e=document.getElementById('not-live');"
                                              "return !!e && !e.hidden && e.textContent.indexOf('Not live') >= 0;})()");
        const QString liveAgain = QStringLiteral("(function(){var e=document.getElementById('not-live');return !e || e.hidden;})() && ") +
                                  labelText(QStringLiteral("label-1"));
        QVERIFY(page.waitFor(liveAgain + QStringLiteral(" === '5.5'")));

        // Silent: the socket stays open, nothing answers.
        const qint64 pid = gw.processId();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        auto resume = qScopeGuard([pid] { ::kill(pid_t(pid), SIGCONT); });
        QVERIFY(page.waitFor(marked, 30000));
        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        resume.dismiss();
        QVERIFY(page.waitFor(liveAgain + QStringLiteral(" === '5.5'"), 60000));
        QVERIFY(writeTag(gw, kSpeedTag, 6.25));
        QVERIFY(page.waitFor(liveAgain + QStringLiteral(" === '6.25'")));

        // Gone: the socket closes.
        gw.stop();
        QVERIFY(page.waitFor(marked, 30000));
        QVERIFY(gw.start());
        QVERIFY(writeTag(gw, kSpeedTag, 7.75));
        QVERIFY(page.waitFor(liveAgain + QStringLiteral(" === '7.75'"), 60000));
    }

    // The values shown before a loss are dropped once the socket is back: one the gateway now refuses
    // (the note was made private while it was away) is no longer shown as if it were live.
    void valuesRefusedAfterAReconnectAreNotShownAsLive()
    {
        GatewayFixture changing{plantTags()};
        QVERIFY(startPlantGateway(changing));
        QVERIFY(writeTag(changing, kSpeedTag, 1.5));
        QVERIFY(writeTag(changing, kNoteTag, QStringLiteral("shift notes")));

        HeadlessBrowser browser;
        DevToolsPage page;
        QVERIFY(browser.start() && page.attach(browser.port()) &&
                page.navigate(changing.baseUrl() + QStringLiteral("/runtime/Plant")));
        const QString liveNow = QStringLiteral("(function(){var e=document.getElementById('not-live');return !e || e.hidden;})() && ");
        QVERIFY(page.waitFor(liveNow + labelText(QStringLiteral("note-1")) + QStringLiteral(" === 'shift notes' && ") +
                             labelText(QStringLiteral("label-1")) + QStringLiteral(" === '1.5'")));

        changing.stop();
        QFile file(QDir(changing.dataDir()).filePath(QStringLiteral("ostrel_project.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject project = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        QJsonArray providers = project.value(QStringLiteral("providers")).toArray();
        QJsonObject provider = providers.at(0).toObject();
        QJsonArray tags = provider.value(QStringLiteral("tags")).toArray();
        bool found = false;
        for (qsizetype i = 0; i < tags.size(); ++i) {
            QJsonObject tag = tags.at(i).toObject();
            if (tag.value(QStringLiteral("path")).toString() != QStringLiteral("Line/Note"))
                continue;
            tag.insert(QStringLiteral("publicRead"), false);
            tags.replace(i, tag);
            found = true;
        }
        QVERIFY(found);
        provider.insert(QStringLiteral("tags"), tags);
        providers.replace(0, provider);
        project.insert(QStringLiteral("providers"), providers);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write(QJsonDocument(project).toJson()) > 0);
        file.close();

        QVERIFY(changing.start());
        QVERIFY(writeTag(changing, kSpeedTag, 2.25));
        QVERIFY(page.waitFor(liveNow + labelText(QStringLiteral("label-1")) + QStringLiteral(" === '2.25'"), 60000));
        QCOMPARE(page.evaluate(labelText(QStringLiteral("note-1"))).toString(), QStringLiteral("Note"));
    }

    // A session that ended on the gateway is not offered again on every reconnect: the page goes on
    // without it, live for what anyone may see, and asks for a sign-in.
    void aRefusedSessionIsNotOfferedAgain()
    {
        QVERIFY(writeTag(gw, kSpeedTag, 3.25));
        HeadlessBrowser browser;
        DevToolsPage page;
        QVERIFY(openRuntime(browser, page, QStringLiteral("Plant")));
        QVERIFY(signIn(page));
        QVERIFY(page.waitFor(labelText(QStringLiteral("label-1")) + QStringLiteral(" === '3.25'")));
        const QString pageToken = page.evaluate(QStringLiteral("sessionStorage.getItem('ostrel.token')")).toString();
        QVERIFY(!pageToken.isEmpty());
        QCOMPARE(httpCall(QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/auth/logout"), "{}", pageToken).status / 100, 2);
        gw.stop();
        QVERIFY(gw.start());
        QVERIFY(writeTag(gw, kSpeedTag, 3.75));
        QVERIFY(page.waitFor(QStringLiteral("document.getElementById('runtime-note').textContent === "
                                            "'The gateway refused this sign-in; sign in again.' && "
                                            "document.getElementById('not-live').hidden && !document.getElementById('signin').hidden && ") +
                                 labelText(QStringLiteral("label-1")) + QStringLiteral(" === '3.75'"),
                             60000));
        QVERIFY(page.evaluate(QStringLiteral("sessionStorage.getItem('ostrel.token') === null")).toBool());
    }

    // A page cached from before the mark (no "not-live" element) still comes back after a loss.
    void pageWithoutTheMarkStillReconnects()
    {
        QVERIFY(writeTag(gw, kSpeedTag, 4.25));
        HeadlessBrowser browser;
        DevToolsPage page;
        QVERIFY(openRuntime(browser, page, QStringLiteral("Plant")));
        QVERIFY(page.waitFor(labelText(QStringLiteral("label-1")) + QStringLiteral(" === '4.25'")));
        QVERIFY(page.evaluate(QStringLiteral("document.getElementById('not-live').remove();true")).toBool());
        gw.stop();
        QVERIFY(gw.start());
        QVERIFY(writeTag(gw, kSpeedTag, 4.75));
        QVERIFY(page.waitFor(labelText(QStringLiteral("label-1")) + QStringLiteral(" === '4.75'"), 60000));
    }

    // A sign-in after a fetch that found no gateway fetches the project once: its socket, signed in
    // after it, asks for nothing more.
    void signInAfterAnUnansweredFetchAsksForTheProjectOnce()
    {
        QVERIFY(writeTag(gw, kSpeedTag, 1.25));
        HeadlessBrowser browser;
        DevToolsPage page;
        QVERIFY(openRuntime(browser, page, QStringLiteral("Plant")));
        QVERIFY(signIn(page));
        QVERIFY(page.waitFor(labelText(QStringLiteral("label-1")) + QStringLiteral(" === '1.25'")));
        // The page's own reconnects are held off until the sign-in's, so they cannot come first.
        QVERIFY(page.evaluate(QStringLiteral(
            "(function(){var Real=window.WebSocket;window.__hold=true;window.__projectFetches=0;window.__signingIn=false;"
            "window.WebSocket=function(url){return new Real(window.__hold?'ws://127.0.0.1:9/':url);};"
            "window.WebSocket.OPEN=Real.OPEN;window.WebSocket.CONNECTING=Real.CONNECTING;"
            "var realFetch=window.fetch;window.fetch=function(url,options){"
            "if(String(url).indexOf('/api/auth/login')>=0)window.__signingIn=true;"
            "if(String(url).indexOf('/api/projects/')>=0&&window.__signingIn){window.__hold=false;++window.__projectFetches;}"
            "return realFetch(url,options);};return true;})()")).toBool());
        gw.stop();
        page.evaluate(QStringLiteral("document.querySelector('#who button').click();true"));
        QVERIFY(page.waitFor(QStringLiteral("document.getElementById('runtime-note').textContent === 'The gateway does not answer.'")));
        QVERIFY(gw.start());
        QVERIFY(writeTag(gw, kSpeedTag, 1.75));
        QVERIFY(signIn(page));
        QVERIFY(page.waitFor(QStringLiteral("document.getElementById('runtime-note').textContent === '' && ") +
                                 labelText(QStringLiteral("label-1")) + QStringLiteral(" === '1.75'"),
                             60000));
        QCOMPARE(page.evaluate(QStringLiteral("window.__projectFetches")).toInt(), 1);
    }

    // The project asked for while the gateway was away is asked for again once it is back.
    void projectAskedForWhileTheGatewayWasAwayComesWithIt()
    {
        QVERIFY(writeTag(gw, kSpeedTag, 2.5));
        HeadlessBrowser browser;
        DevToolsPage page;
        QVERIFY(openRuntime(browser, page, QStringLiteral("Plant")));
        QVERIFY(signIn(page));
        QVERIFY(page.waitFor(labelText(QStringLiteral("label-1")) + QStringLiteral(" === '2.5'")));
        gw.stop();
        page.evaluate(QStringLiteral("document.querySelector('#who button').click();true"));
        QVERIFY(page.waitFor(QStringLiteral("document.getElementById('runtime-note').textContent === 'The gateway does not answer.'")));
        QVERIFY(gw.start());
        QVERIFY(writeTag(gw, kSpeedTag, 3.5));
        QVERIFY(page.waitFor(QStringLiteral("document.getElementById('runtime-note').textContent === '' && ") +
                                 labelText(QStringLiteral("label-1")) + QStringLiteral(" === '3.5'"),
                             60000));
    }
};

TESSAN_TEST(TestRuntimeRoad)

} // namespace runtimeroad
#include "TestRuntimeRoad.moc"
