#pragma once
// A folder of this run's own that stands for the user's settings folder less some of its files:
// the stores read and write the user's other files through links, and still fall back to the
// system's files, as they would not when named by their files.
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel::shell {

class LinkedSettingsFolder
{
public:
    // Links each entry of real into mirror but the files left out (paths relative to real); the
    // folders on their way are made in mirror, linking each of their other entries. A file of
    // inPlace that is absent is linked all the same, so its first write lands in real. Nothing
    // when that cannot be done. Lines go to the log under logPrefix.
    static std::optional<LinkedSettingsFolder> make(const QString &real, const QString &mirror,
                                                    const QStringList &leftOut, const QStringList &inPlace,
                                                    const QString &logPrefix);

    QString path() const { return m_mirror; }

    // Copies to their place in real the plain files first made in this run in the folders made
    // in mirror (another program's store made meanwhile), unless one is already there; the
    // files left out stay. Answers how many were copied.
    int keepNewFiles() const;

private:
    QString m_real;
    QString m_mirror;
    QString m_logPrefix;
    QStringList m_leftOut;
    // Relative to mirror, "" for mirror itself.
    QStringList m_madeFolders;
};

} // namespace ostrel::shell
