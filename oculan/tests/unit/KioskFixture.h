#pragma once
// What the kiosk's screen tests stand on: a window manager, the real gateway serving
// the test page, and small waits and answerers for the dialogs the host opens.
#include "TestSupport.h"
#include "WebPageSupport.h"

#include <QByteArray>
#include <QFileDialog>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <functional>

class QWebEnginePage;

// The real gateway on loopback, serving the kiosk's test page as its HMI.
class KioskGateway
{
public:
    // withHmi false: the gateway serves no HMI (an empty web folder), as one without the browser HMI installed.
    explicit KioskGateway(bool withHmi = true);
    ~KioskGateway();
    bool start();
    void stop();
    // Before start: the projects the gateway publishes (a JSON array), and a file of a project's assets.
    void setProjects(const QByteArray &projects);
    void addAsset(const QString &project, const QString &name, const QByteArray &bytes);
    // Before start: the certificate (and the chain its file holds) served instead of the gateway's own.
    void serve(const TestCertificate &certificate);
    void dropCertificate();
    QUrl httpUrl() const;
    QUrl httpsUrl() const;
    // Lines of the gateway's log that name a served HMI page.
    int pageLoads();
    QByteArray output();

private:
    void writeProject();

    QTemporaryDir m_dir;
    bool m_withHmi = true;
    QByteArray m_projects;
    QString m_certPath;
    QString m_keyPath;
    quint16 m_port;
    quint16 m_httpsPort;
    QProcess m_process;
    QByteArray m_output;
};


// Answers modal file dialogs with the given paths and rejects print dialogs.
class HostDialogAnswerer : public QObject
{
public:
    explicit HostDialogAnswerer(QStringList savePaths);
    int printDialogs = 0;
    QStringList fileDialogTitles;
    // The options of the last file dialog met.
    QFileDialog::Options lastFileDialogOptions;
    // The event loops running at each dialog met, in turn.
    QList<int> loopLevels;

private:
    void poll();
    QStringList m_paths;
    QTimer m_timer;
};

QString testPageFolder();
