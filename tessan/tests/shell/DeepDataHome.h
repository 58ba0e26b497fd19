#pragma once
// A data folder so deep that the saved gateways' file path has a chosen length: near the
// system's limit on a path, a rename to a longer name fails for anyone, root included, while
// names a few bytes longer than the file's still work.
#include "session/KestorConnectionStore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace ostrel::test {

// For its life XDG_DATA_HOME names the deep folder; the folder goes with it.
class DeepDataHome
{
public:
    explicit DeepDataHome(qsizetype length) : m_old(qgetenv("XDG_DATA_HOME"))
    {
        // Made under the data folder the test set for itself (TestMain points XDG_DATA_HOME at a
        // temporary one); with none set it makes nothing and is not valid.
        if (m_old.isEmpty())
            return;
        m_root = QString::fromLocal8Bit(m_old) + QStringLiteral("/deep");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_root));
        const auto bytes = [](const QString &text) { return QFile::encodeName(text).size(); };
        const qsizetype below = bytes(tessan::connectionsFilePath()) - bytes(m_root);
        QString home = m_root;
        // Folders of at most 200 bytes each, the last one of at least one.
        while (length - below - bytes(home) > 203)
            home += QLatin1Char('/') + QString(200, QLatin1Char('d'));
        if (const qsizetype rest = length - below - bytes(home); rest >= 2)
            home += QLatin1Char('/') + QString(rest - 1, QLatin1Char('d'));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home));
        const QString path = tessan::connectionsFilePath();
        m_valid = QFile::encodeName(path).size() == length && QDir().mkpath(QFileInfo(path).absolutePath());
    }
    ~DeepDataHome()
    {
        if (m_root.isEmpty())
            return;
        qputenv("XDG_DATA_HOME", m_old);
        QDir(m_root).removeRecursively();
    }
    DeepDataHome(const DeepDataHome &) = delete;
    DeepDataHome &operator=(const DeepDataHome &) = delete;
    bool isValid() const { return m_valid; }

private:
    QByteArray m_old;
    QString m_root;
    bool m_valid = false;
};

} // namespace ostrel::test
