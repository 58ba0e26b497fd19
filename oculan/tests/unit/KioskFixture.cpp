/*
 * Runs a real gateway process on loopback for the screen tests and answers the modal dialogs that
 * the code under test opens. The constructor picks two ports and writes a project file into a
 * temporary folder; that file, the certificate paths and any assets are on disk before start()
 * launches the process with the folder as its data directory. start() reads the process output
 * until the gateway reports itself open, and start(), output() and stop() all append to one
 * buffer, which pageLoads() counts in. The dialog answerer works from a timer, because a modal
 * dialog's own event loop still fires timers.
 */
#include "KioskFixture.h"

#include "TestSupport.h"
#include "support/BuildPaths.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPrintDialog>
#include <QTest>
#include <QThread>
#include <QWebEnginePage>

QString testPageFolder()
{
    return QString::fromStdString(ostrel::test::sourceDir()) + QStringLiteral("/oculan/tests/hmi");
}

KioskGateway::KioskGateway(bool withHmi)
    : m_withHmi(withHmi)
    , m_port(freeTcpPort())
    , m_httpsPort(freeTcpPort())
{
    writeProject();
}

void KioskGateway::setProjects(const QByteArray &projects)
{
    m_projects = projects;
    writeProject();
}

void KioskGateway::serve(const TestCertificate &certificate)
{
    m_certPath = certificate.certPath;
    m_keyPath = certificate.keyPath;
    writeProject();
}

// Rewrites the whole file from the members, so setProjects() and serve() may come in either order
// and neither undoes the other.
void KioskGateway::writeProject()
{
    QJsonObject kestor{{QStringLiteral("bindAddress"), QStringLiteral("127.0.0.1")},
                       {QStringLiteral("port"), m_port},
                       {QStringLiteral("httpsPort"), m_httpsPort}};
    if (!m_certPath.isEmpty()) {
        kestor.insert(QStringLiteral("tlsCertPath"), m_certPath);
        kestor.insert(QStringLiteral("tlsKeyPath"), m_keyPath);
    }
    // The projects go in as the test wrote them.
    const QByteArray listed = m_projects.isEmpty() ? QByteArray() : ", \"projects\": " + m_projects;
    QFile project(m_dir.filePath(QStringLiteral("ostrel_project.json")));
    project.open(QIODevice::WriteOnly);
    // The projects are spliced in as raw text and must already be a JSON value: with [] the file
    // ends in , "projects": []}.
    project.write("{\"kestor\": " + QJsonDocument(kestor).toJson(QJsonDocument::Compact) + listed + "}");
}

void KioskGateway::addAsset(const QString &project, const QString &name, const QByteArray &bytes)
{
    const QString folder = m_dir.filePath(QStringLiteral("assets/") + project);
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

KioskGateway::~KioskGateway()
{
    stop();
}

bool KioskGateway::start()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OSTREL_LOG_PATH"), QString());
    env.insert(QStringLiteral("OSTREL_PROJECT"), QString());
    env.insert(QStringLiteral("OSTREL_WEB_DIST"), QString());
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Without the HMI the gateway gets a folder that mkpath creates empty, so the path it is given
    // exists either way.
    const QString web = m_withHmi ? testPageFolder() : m_dir.filePath(QStringLiteral("no-hmi"));
    QDir().mkpath(web);
    killWithTestProcess(m_process);
    m_process.start(QString::fromStdString(ostrel::test::kestorBinary()),
                    {QStringLiteral("--data-dir"), m_dir.path(), QStringLiteral("--web-dist"), web,
                     QStringLiteral("--log-level"), QStringLiteral("debug")});
    QElapsedTimer t;
    t.start();
    // The buffer survives a restart. Searching from its present end keeps the open line of an
    // earlier run from passing for this one.
    const qsizetype from = m_output.size();
    while (t.elapsed() < 60000) {
        if (m_process.waitForReadyRead(200))
            m_output += m_process.readAll();
        // Searches again from the same start on each pass, so a message split over two reads is
        // still found.
        if (m_output.indexOf("gate OPEN", from) >= 0)
            return true;
        // A process that has died ends the wait at once instead of using up the 60 seconds.
        if (m_process.state() == QProcess::NotRunning)
            break;
    }
    qWarning("gateway did not start:\n%s", m_output.constData());
    return false;
}

// Asks first and kills only after 20 seconds. The output left in the pipe is read last, once the
// process has ended. A second call, such as the destructor's, returns at once.
void KioskGateway::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(20000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    m_output += m_process.readAll();
}

void KioskGateway::dropCertificate()
{
    QDir(m_dir.filePath(QStringLiteral("certs"))).removeRecursively();
}

QUrl KioskGateway::httpUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

QUrl KioskGateway::httpsUrl() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_httpsPort));
}

QByteArray KioskGateway::output()
{
    if (m_process.state() != QProcess::NotRunning)
        m_output += m_process.readAll();
    return m_output;
}

// Counts over every run since construction, so a test that restarts the gateway has to compare
// with an earlier count.
int KioskGateway::pageLoads()
{
    return int(output().count("serving index.html for path: /runtime"));
}

HostDialogAnswerer::HostDialogAnswerer(QStringList savePaths)
    : m_paths(std::move(savePaths))
{
    connect(&m_timer, &QTimer::timeout, this, &HostDialogAnswerer::poll);
    m_timer.start(50);
}

void HostDialogAnswerer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (auto *print = qobject_cast<QPrintDialog *>(modal)) {
        ++printDialogs;
        // Noted before reject(), while the dialog's own event loop is still running and counted.
        loopLevels << QThread::currentThread()->loopLevel();
        print->reject();
        return;
    }
    if (auto *files = qobject_cast<QFileDialog *>(modal)) {
        fileDialogTitles << files->windowTitle();
        lastFileDialogOptions = files->options();
        loopLevels << QThread::currentThread()->loopLevel();
        if (m_paths.isEmpty()) {
            files->reject();
            return;
        }
        // Typed into the file name box as a user does. selectFile would not do: once the
        // window manager has activated the dialog, the box has the focus and selectFile
        // leaves its text alone, so the suggested name would be saved in the new folder.
        auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name) {
            qWarning("the file dialog has no file name box");
            files->reject();
            return;
        }
        // Each path serves one dialog. With two paths and three dialogs, the third finds the list
        // empty and is cancelled.
        name->setText(m_paths.takeFirst());
        // accept() is protected in QFileDialog, so it is called by name; the direct connection
        // runs it before poll() returns.
        QMetaObject::invokeMethod(files, "accept", Qt::DirectConnection);
    }
}
