#pragma once

#include "TestProcesses.h"

#include <QByteArray>
#include <QWidget>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <functional>
#include <utility>
#include <memory>

class QSslServer;

// A certificate and key made by the openssl program.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    QString certPath;
    QString keyPath;
};

// openssl req -x509 with a common name and extra arguments (dates and the like).
TestCertificate makeCertificate(const QTemporaryDir &dir, const QString &name, const QString &commonName,
                                const QStringList &extra = {});
// A certificate for 127.0.0.1 issued by `issuer` (one made by makeCertificate), as a private
// authority issues a server's; certPath holds it followed by the issuer's, as a server sends it.
TestCertificate makeIssuedCertificate(const QTemporaryDir &dir, const QString &name, const TestCertificate &issuer);
QString opensslFingerprint(const QString &certPath);

// A TLS server on its own thread, so a blocking probe on the GUI thread can reach it.
class TlsServerThread : public QThread
{
public:
    TlsServerThread(const TestCertificate &cert, quint16 port);
    ~TlsServerThread() override;
    quint16 port() const { return m_port; }
    bool waitListening();

protected:
    void run() override;

private:
    TestCertificate m_cert;
    quint16 m_port;
    bool m_listening = false;
    QAtomicInt m_ready = 0;
};

// A loopback port reserved for this test process (see support/FreePort.h).
quint16 freeTcpPort();

// Answers the next modal message boxes: records their title and text and
// presses the button whose text is given (or the escape button for an empty text).
class DialogAnswerer : public QObject
{
public:
    struct Seen {
        QString title;
        QString text;
        QString informative;
        // The texts of the button Enter presses and of the one drawn as primary.
        QString defaultButton;
        QString primaryButton;
        // The text and informative text as a person reads them: a label that takes them as
        // markup shows only what the markup leaves.
        QString shownText;
        QString shownInformative;
        // The event loops running when the box was met: 0 when nothing under it waits in a loop of its own.
        int loopLevel = 0;
    };
    explicit DialogAnswerer(QStringList answers);
    ~DialogAnswerer() override;
    QList<Seen> seen;

private:
    void poll();
    QStringList m_answers;
    QTimer m_timer;
};

// Starts Xvfb on a free display, or returns an empty name when it cannot.
class XvfbServer
{
public:
    explicit XvfbServer(const QString &screen = QStringLiteral("1280x1024x24"));
    ~XvfbServer();
    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

// openbox on the given display, ready to manage windows when the constructor
// returns: it runs its start-up command only once it has taken the screen, and
// the constructor waits for that, so no window is mapped before a manager exists.
class WindowManager
{
public:
    explicit WindowManager(const QString &display);
    ~WindowManager();
    bool isReady() const { return m_ready; }

private:
    QProcess m_process;
    QTemporaryDir m_dir;
    bool m_ready = false;
};

// Every ":/..." resource path written as a string literal in the C++ sources under
// the given folders (tests excluded), each with the file that names it.
QList<std::pair<QString, QString>> namedResourcePaths(const QString &root, const QStringList &folders);

// Empty when the window and every visible push button in it lie inside its screen;
// otherwise what sticks out once the window manager has had time to place it.
QString offScreenParts(QWidget *window);
