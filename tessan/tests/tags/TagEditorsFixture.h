#pragma once
// What the tag editors' tests share: the project "Plant" on the real gateway,
// the project file the gateway writes, and the rights of its administrator.
#include "clients/CountingProxy.h"
#include "clients/GatewayFixture.h"
#include "clients/KestorTagClient.h"
#include "clients/TagProject.h"
#include "model/CapabilitySet.h"

#include <QCryptographicHash>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <memory>

namespace tageditorstest {

using ostrel::tessan::CapabilitySet;
using ostrel::tessan::test::GatewayFixture;

inline constexpr int kEditorWaitMs = 20000;

// The browser's plant with the tag groups default and Fast, a high alarm on the
// historized [DEFAULT]Tank/Level (in Fast), a folder Plant, and, given a port, the
// Modbus device plc1 polled there.
inline QJsonObject editorsProject(quint16 modbusPort = 0)
{
    QJsonObject project = ostrel::tessan::test::plantTagProject();
    project.insert(QStringLiteral("tagGroups"),
                   QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("default")}},
                              QJsonObject{{QStringLiteral("name"), QStringLiteral("Fast")}, {QStringLiteral("rateMs"), 250}}});
    QJsonArray providers = project.value(QStringLiteral("providers")).toArray();
    QJsonObject provider = providers.at(0).toObject();
    QJsonArray tags = provider.value(QStringLiteral("tags")).toArray();
    for (qsizetype i = 0; i < tags.size(); ++i) {
        QJsonObject tag = tags.at(i).toObject();
        if (tag.value(QStringLiteral("path")) != QLatin1String("Tank/Level"))
            continue;
        tag.insert(QStringLiteral("tagGroup"), QStringLiteral("Fast"));
        tag.insert(QStringLiteral("alarms"),
                   QJsonObject{{QStringLiteral("hi"), QJsonObject{{QStringLiteral("enabled"), true},
                                                                  {QStringLiteral("setpoint"), 75},
                                                                  {QStringLiteral("priority"), QStringLiteral("high")}}}});
        tags[i] = tag;
    }
    tags.append(QJsonObject{{QStringLiteral("path"), QStringLiteral("Plant/Level")},
                            {QStringLiteral("dataType"), QStringLiteral("double")},
                            {QStringLiteral("initialValue"), 1}});
    tags.append(QJsonObject{{QStringLiteral("path"), QStringLiteral("Pump/Mode")},
                            {QStringLiteral("dataType"), QStringLiteral("string")},
                            {QStringLiteral("initialValue"), QStringLiteral("auto")},
                            {QStringLiteral("tagGroup"), QStringLiteral("Ghost")}});
    provider.insert(QStringLiteral("tags"), tags);
    providers[0] = provider;
    project.insert(QStringLiteral("providers"), providers);
    if (modbusPort)
        project.insert(QStringLiteral("deviceConnections"),
                       QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("plc1")},
                                              {QStringLiteral("driver"), QStringLiteral("modbus-tcp")},
                                              {QStringLiteral("endpoint"),
                                               QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(modbusPort)},
                                              {QStringLiteral("pollRateMs"), 200}}});
    return project;
}

// The project with one more tag in its first provider.
inline QJsonObject withTag(QJsonObject project, const QJsonObject &tag)
{
    QJsonArray providers = project.value(QStringLiteral("providers")).toArray();
    QJsonObject provider = providers.at(0).toObject();
    QJsonArray tags = provider.value(QStringLiteral("tags")).toArray();
    tags.append(tag);
    provider.insert(QStringLiteral("tags"), tags);
    providers[0] = provider;
    project.insert(QStringLiteral("providers"), providers);
    return project;
}

inline QByteArray projectFileBytes(const GatewayFixture &gateway)
{
    QFile file(gateway.dataDir() + QStringLiteral("/ostrel_project.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray projectFileSha(const GatewayFixture &gateway)
{
    return QCryptographicHash::hash(projectFileBytes(gateway), QCryptographicHash::Sha256).toHex();
}

// The stored definition of a tag of the DEFAULT provider in the project file.
inline QJsonObject storedTag(const GatewayFixture &gateway, const QString &path)
{
    const QJsonObject project = QJsonDocument::fromJson(projectFileBytes(gateway)).object();
    for (const QJsonValue &provider : project.value(QStringLiteral("providers")).toArray())
        for (const QJsonValue &tag : provider.toObject().value(QStringLiteral("tags")).toArray())
            if (tag.toObject().value(QStringLiteral("path")).toString() == path)
                return tag.toObject();
    return {};
}

inline QString encodedTagPath(const QString &path)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(path));
}

// Shows a dialog that is itself the window under test: not modal, so that the modal
// driver answers only the boxes and prompts it opens.
template <typename Dialog>
void showUnderTest(Dialog &dialog)
{
    dialog.setWindowModality(Qt::NonModal);
    dialog.show();
}

// The requests through the relay that change something, in order (reads left out).
inline QStringList changeRequests(const ostrel::tessan::test::CountingProxy &proxy)
{
    QStringList out;
    for (const QString &request : proxy.requests())
        if (!request.startsWith(QLatin1String("GET ")))
            out << request;
    return out;
}

// A dialog whose request is under way stays open on Escape, its Cancel off.
inline bool escapeLeavesItOpenWithCancelOff(QDialog &dialog)
{
    QTest::keyClick(&dialog, Qt::Key_Escape);
    if (!dialog.isVisible())
        return false;
    for (QPushButton *button : dialog.findChildren<QPushButton *>())
        if (button->text() == QLatin1String("Cancel"))
            return !button->isEnabled();
    return false;
}

// Deletes the client a busy dialog waits on, as the window does when it opens another
// project: the dialog is freed, says so in its status label, and closes on Escape.
inline bool freedWhenItsClientGoes(QDialog &dialog, std::unique_ptr<ostrel::tessan::KestorTagClient> &client,
                                   const QString &statusName)
{
    QPointer<ostrel::tessan::KestorTagClient> gone(client.release());
    gone->deleteLater();
    if (!QTest::qWaitFor([&gone] { return gone.isNull(); }, kEditorWaitMs))
        return false;
    const auto *status = dialog.findChild<QLabel *>(statusName);
    if (!status || !status->text().startsWith(QLatin1String("The gateway connection closed before")))
        return false;
    QPushButton *cancel = nullptr;
    for (QPushButton *button : dialog.findChildren<QPushButton *>())
        if (button->text() == QLatin1String("Cancel"))
            cancel = button;
    if (!cancel || !cancel->isEnabled())
        return false;
    QTest::keyClick(&dialog, Qt::Key_Escape);
    return QTest::qWaitFor([&dialog] { return !dialog.isVisible(); }, kEditorWaitMs)
           && dialog.result() == int(QDialog::Rejected);
}

inline CapabilitySet adminCapabilities()
{
    return {{QStringLiteral("DesignerAccess"), QStringLiteral("KestorConfig")}, true};
}

} // namespace tageditorstest
