/*
 * Support for tests that need real surroundings: certificates made with the openssl program, a TLS
 * server on its own thread, automatic answers to modal message boxes, a private X server with a
 * window manager, a scan of sources for resource paths, and a check that a window lies on its
 * screen. The process helpers start their program in the constructor, wait for a sign that it is
 * ready, and stop it in the destructor. Failures are reported through empty results or flags and
 * do not abort, so callers have to check them. Every wait has a time limit.
 */
#include "TestSupport.h"

#include "support/FreePort.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QTextDocumentFragment>
#include <QThread>

// This file's own names, apart from the test files compiled with it.
namespace support {

// False, with openssl's complaint in the log, when it fails.
bool runOpenssl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    // A program that cannot be started also fails here, as waitForFinished() then returns false.
    // The exit code is read only once the process has ended.
    if (p.waitForFinished(30000) && p.exitCode() == 0)
        return true;
    qWarning("openssl failed: %s", p.readAllStandardError().constData());
    return false;
}

} // namespace support

// Makes a self-signed certificate with a new key. When openssl fails, the two paths are still
// filled in but the certificate and key are null, so test those and not the paths. Arguments in
// extra replace the default validity of 30 days instead of adding to it.
TestCertificate makeCertificate(const QTemporaryDir &dir, const QString &name, const QString &commonName,
                                const QStringList &extra)
{
    TestCertificate out;
    out.certPath = dir.filePath(name + QStringLiteral(".crt"));
    out.keyPath = dir.filePath(name + QStringLiteral(".key"));
    if (!support::runOpenssl(
            QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                        QStringLiteral("-nodes"), QStringLiteral("-keyout"), out.keyPath, QStringLiteral("-out"), out.certPath,
                        QStringLiteral("-subj"), QStringLiteral("/CN=%1").arg(commonName)}
            + (extra.isEmpty() ? QStringList{QStringLiteral("-days"), QStringLiteral("30")} : extra)))
        return out;
    // Read back from the files openssl wrote. The key was made with -nodes, so it needs no
    // passphrase here.
    QFile c(out.certPath), k(out.keyPath);
    if (c.open(QIODevice::ReadOnly))
        out.certificate = QSslCertificate(c.readAll(), QSsl::Pem);
    if (k.open(QIODevice::ReadOnly))
        out.key = QSslKey(k.readAll(), QSsl::Rsa, QSsl::Pem);
    return out;
}

// Makes a server certificate signed by the issuer, whose certificate and key files must still
// exist on disk. certPath names the chain file, leaf first and then issuer, while the certificate
// member holds the leaf alone.
TestCertificate makeIssuedCertificate(const QTemporaryDir &dir, const QString &name, const TestCertificate &issuer)
{
    TestCertificate out;
    out.keyPath = dir.filePath(name + QStringLiteral(".key"));
    out.certPath = dir.filePath(name + QStringLiteral("-chain.crt"));
    const QString request = dir.filePath(name + QStringLiteral(".csr"));
    const QString leaf = dir.filePath(name + QStringLiteral(".crt"));
    const QString extensions = dir.filePath(name + QStringLiteral(".ext"));
    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly))
        return out;
    ext.write("basicConstraints=critical,CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    // Closing flushes the text to disk before openssl reads the file.
    ext.close();
    // Two steps: a request with a new key, then the issuer's signature on it. The || stops at the
    // first failure, so signing never runs without a request.
    if (!support::runOpenssl({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                              QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), out.keyPath,
                              QStringLiteral("-out"), request, QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")})
        || !support::runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                                 QStringLiteral("-CA"), issuer.certPath, QStringLiteral("-CAkey"), issuer.keyPath,
                                 QStringLiteral("-set_serial"), QStringLiteral("2"), QStringLiteral("-days"),
                                 QStringLiteral("30"), QStringLiteral("-extfile"), extensions, QStringLiteral("-out"), leaf}))
        return out;
    QFile l(leaf), i(issuer.certPath), chain(out.certPath), k(out.keyPath);
    if (!l.open(QIODevice::ReadOnly) || !i.open(QIODevice::ReadOnly) || !chain.open(QIODevice::WriteOnly)
        || !k.open(QIODevice::ReadOnly))
        return out;
    // Kept in a variable because it is used twice and a second readAll() would return nothing.
    const QByteArray pem = l.readAll();
    // The order matters: TLS expects the server's own certificate first, followed by the one that
    // signed it.
    chain.write(pem + i.readAll());
    out.certificate = QSslCertificate(pem, QSsl::Pem);
    out.key = QSslKey(k.readAll(), QSsl::Rsa, QSsl::Pem);
    return out;
}

// Gets the SHA-256 fingerprint from openssl, so a test can compare it with a value computed by
// other means. The output has the form name=AA:BB, and the part after the = is returned. The
// result is empty if openssl printed nothing.
QString opensslFingerprint(const QString &certPath)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-in"), certPath, QStringLiteral("-noout"),
                                        QStringLiteral("-fingerprint"), QStringLiteral("-sha256")});
    p.waitForFinished(10000);
    const QString line = QString::fromLatin1(p.readAllStandardOutput()).trimmed();
    return line.section(QLatin1Char('='), 1);
}

quint16 freeTcpPort()
{
    return quint16(ostrel::test::freeTcpPort());
}

// Only stores its arguments. The server itself is created in run(), because it must belong to the
// thread whose event loop serves it.
TlsServerThread::TlsServerThread(const TestCertificate &cert, quint16 port)
    : m_cert(cert)
    , m_port(port)
{
}

// quit() ends the exec() in run(), and wait() lets the server be destroyed there first. Destroying
// a QThread that is still running aborts the program.
TlsServerThread::~TlsServerThread()
{
    quit();
    wait();
}

// Polls for up to 5 seconds, 500 times 10 ms. The acquire pairs with the release in run(), so once
// m_ready is seen, m_listening has its final value.
bool TlsServerThread::waitListening()
{
    for (int i = 0; i < 500 && !m_ready.loadAcquire(); ++i)
        QThread::msleep(10);
    return m_listening;
}

void TlsServerThread::run()
{
    QSslServer server;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(m_cert.certificate);
    config.setPrivateKey(m_cert.key);
    // The server asks clients for no certificate.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(config);
    // One signal may stand for several waiting connections, so the loop takes them all. Each
    // socket deletes itself when its peer disconnects.
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&server] {
        while (QTcpSocket *s = server.nextPendingConnection())
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    });
    m_listening = server.listen(QHostAddress::LocalHost, m_port);
    // Set after m_listening and also when listening failed, so the waiting thread learns of a
    // failure at once and does not sit out its time limit.
    m_ready.storeRelease(1);
    exec();
}

namespace support {
// The answerer created last, the only one allowed to act. Null when there is none.
DialogAnswerer *latestAnswerer = nullptr;
} // namespace support

namespace {

// Gives the text as a reader of the box sees it, with markup rendered away if the label would
// render it. Without a label holding exactly this text, the raw text is returned.
QString shownByLabel(const QMessageBox *box, const QString &text)
{
    if (text.isEmpty())
        return text;
    for (const QLabel *label : box->findChildren<QLabel *>()) {
        if (label->text() != text)
            continue;
        // An AutoText label decides by Qt::mightBeRichText(), so the same call tells here how it
        // is shown.
        const bool markup = label->textFormat() == Qt::RichText ||
                            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        return markup ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
    }
    return text;
}

} // namespace

DialogAnswerer::DialogAnswerer(QStringList answers)
    : m_answers(std::move(answers))
{
    support::latestAnswerer = this; // an older answerer still in scope stays quiet
    connect(&m_timer, &QTimer::timeout, this, &DialogAnswerer::poll);
    // The timer also fires inside the event loop that a modal box runs, so poll() can answer while
    // the test is still blocked in exec().
    m_timer.start(20);
}

void DialogAnswerer::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    // Modal windows other than message boxes are left alone. Once the answers are used up, further
    // boxes stay open.
    if (!box || m_answers.isEmpty() || support::latestAnswerer != this)
        return;
    // Everything is recorded before the box is answered, because the box may be gone afterwards.
    // The loop level tells how deeply event loops were nested at that moment.
    Seen shown{box->windowTitle(), box->text(), box->informativeText(), {}, {},
               shownByLabel(box, box->text()), shownByLabel(box, box->informativeText()),
               QThread::currentThread()->loopLevel()};
    if (box->defaultButton())
        shown.defaultButton = box->defaultButton()->text();
    for (QAbstractButton *b : box->buttons())
        if (b->property("variant").toString() == QLatin1String("primary"))
            shown.primaryButton = b->text();
    seen.append(shown);
    // Each box uses up one answer, whether or not a button matches. With the answers "Yes" and "",
    // the first box gets its Yes button clicked and the second is rejected.
    const QString answer = m_answers.takeFirst();
    for (QAbstractButton *b : box->buttons()) {
        // Texts are compared exactly, so a mnemonic & in the button's text must be in the answer
        // too.
        if (!answer.isEmpty() && b->text() == answer) {
            b->click();
            // Leave at once: the click may have closed or destroyed the box, and no second button
            // may be pressed.
            return;
        }
    }
    box->reject();
}

DialogAnswerer::~DialogAnswerer()
{
    // Cleared only if it still points here; otherwise a newer answerer would be silenced.
    if (support::latestAnswerer == this)
        support::latestAnswerer = nullptr;
}

XvfbServer::XvfbServer(const QString &screen)
{
    // Xvfb picks a free display itself and says which on its output: tests starting at once
    // never share a server (two that picked the same free number used to).
    killWithTestProcess(m_process);
    // With -displayfd 1 the server writes its display number to standard output, which is read
    // below.
    m_process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                             QStringLiteral("0"), screen, QStringLiteral("-nolisten"),
                                             QStringLiteral("tcp")});
    if (!m_process.waitForStarted(5000))
        return;
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    // Reads until the line is complete, 20 seconds have passed or the server has ended. The
    // newline matters: output arrives in pieces, and "1" could be the first half of "12".
    while (!out.contains('\n') && waited.elapsed() < 20000 && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(200);
        out += m_process.readAllStandardOutput();
    }
    bool ok = false;
    const int n = out.trimmed().toInt(&ok);
    if (ok && n >= 0 && out.contains('\n')) {
        // An output of "7" and a newline gives the display name ":7".
        m_display = QStringLiteral(":%1").arg(n);
        return;
    }
    // Reached when no usable number came: the server is stopped and no display name is set.
    m_process.kill();
    m_process.waitForFinished(2000);
}

XvfbServer::~XvfbServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Asks politely first, so the X server can remove its lock file and socket, and kills it
        // only if it is still running after 3 seconds.
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
}

WindowManager::WindowManager(const QString &display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    m_process.setProcessEnvironment(env);
    // Errors of the window manager appear in the test's own log, while its standard output is
    // thrown away.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    const QString ready = m_dir.filePath(QStringLiteral("ready"));
    killWithTestProcess(m_process);
    // openbox runs the startup command itself, so the file it touches shows that the window
    // manager has come up, which a started process alone does not.
    m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                                                QStringLiteral("touch %1").arg(ready)});
    if (!m_process.waitForStarted(10000))
        return;
    // A loaded host can take long to start it; the wait is for the file, not for a time.
    QElapsedTimer waited;
    waited.start();
    // Serves as a pause of 50 ms that ends early if the process dies. The whole wait is limited to
    // 2 minutes.
    while (!QFile::exists(ready) && waited.elapsed() < 120000 && m_process.state() == QProcess::Running)
        m_process.waitForFinished(50);
    m_ready = QFile::exists(ready);
}

WindowManager::~WindowManager()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

// Lists each resource path written as a string literal in the .cpp and .h files below the folders,
// paired with its file relative to root. A path named twice is listed twice, and files that cannot
// be opened are passed over.
QList<std::pair<QString, QString>> namedResourcePaths(const QString &root, const QStringList &folders)
{
    // Takes a whole quoted literal that starts with :/ and goes on with something other than a
    // slash: ":/icons/a.svg" matches, a bare ":/" does not. The group leaves out the quotes.
    static const QRegularExpression literal(QStringLiteral("\"(:/[^/\"][^\"]*)\""));
    QList<std::pair<QString, QString>> out;
    for (const QString &folder : folders) {
        QDirIterator it(QDir(root).filePath(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QLatin1String("/tests/")))
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            for (auto m = literal.globalMatch(text); m.hasNext();)
                out.append({m.next().captured(1), QDir(root).relativeFilePath(path)});
        }
    }
    return out;
}

namespace support {

// Describes what lies outside the screen at this moment, or returns an empty string if all is
// inside. The frame counts with its title bar and borders, and a part only partly outside is
// reported as well.
QString offScreenPartsNow(QWidget *window)
{
    const QRect screen = window->screen()->geometry();
    QStringList out;
    if (!screen.contains(window->frameGeometry()))
        out << QStringLiteral("%1 frame %2,%3 %4x%5 on a %6x%7 screen")
                   .arg(window->windowTitle())
                   .arg(window->frameGeometry().x())
                   .arg(window->frameGeometry().y())
                   .arg(window->frameGeometry().width())
                   .arg(window->frameGeometry().height())
                   .arg(screen.width())
                   .arg(screen.height());
    for (QPushButton *button : window->findChildren<QPushButton *>()) {
        // Hidden buttons do not matter, and a button in a child dialog belongs to that dialog's
        // window, not to this one.
        if (!button->isVisible() || button->window() != window)
            continue;
        const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
        if (!screen.contains(global))
            out << QStringLiteral("button \"%1\" at %2,%3").arg(button->text()).arg(global.x()).arg(global.y());
    }
    return out.join(QStringLiteral("; "));
}

} // namespace support

QString offScreenParts(QWidget *window)
{
    // A window just shown sits where Qt guessed until the window manager has placed it,
    // which a busy host may take long to do: the answer is of where it ends up.
    QElapsedTimer waited;
    waited.start();
    QString off = support::offScreenPartsNow(window);
    // Ends as soon as everything fits. If the window is hidden or 30 seconds pass, the last
    // description is returned.
    while (!off.isEmpty() && waited.elapsed() < 30000 && window->isVisible()) {
        // qWait() keeps the event loop running, so the move made by the window manager reaches the
        // widget. A plain sleep would leave its geometry as it was.
        QTest::qWait(50);
        off = support::offScreenPartsNow(window);
    }
    return off;
}
