#pragma once
// What "Check for updates…" tells the user, decided from the gateway's answer
// to the download information request; no network or widgets here.
#include <QByteArray>
#include <QString>

namespace ostrel::tessan {

// "windows", "linux", "mac" or "unknown" for a kernel type of QSysInfo.
QString updatePlatformKey(const QString &kernelType);
// The designer's version as the user sees it: "(development build)" when it has none.
QString designerVersionText(const QString &applicationVersion);
// Both texts hold a comparable version and the remote one is greater ("v" prefixes and
// trailing zero segments do not count). `comparable` says whether both could be read.
bool isNewerVersion(const QString &remote, const QString &local, bool *comparable = nullptr);

struct UpdateCheckAnswer {
    bool warning = false; // else information
    QString text;
};

// httpStatus 0 and a transport error: the gateway could not be reached.
UpdateCheckAnswer updateCheckAnswer(const QString &transportError, int httpStatus, const QByteArray &body,
                                    const QString &platformKey, const QString &localVersionText);

} // namespace ostrel::tessan
