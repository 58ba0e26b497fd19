/*
 * Builds a second settings folder, the mirror, out of links into the user's real one, so that
 * chosen files can be left out of sight while the rest stays readable and writable. make() creates
 * true directories in the mirror on the way to each left-out file and links whatever else lies in
 * them. A write through a link reaches the user's folder, but a file first made beside the links
 * exists in the mirror alone until keepNewFiles() copies it over. Both steps go by the same lists
 * of left-out files and made folders.
 */
#include "ostrel/shell/LinkedSettingsFolder.h"

#include "ostrel/net/LogText.h"
#include "ostrel/shell/GuardedFiles.h"
#include "ostrel/shell/SettingsGuard.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ostrel::shell {

namespace {

// Far above the entries of any settings folder; one with more is not linked.
constexpr qsizetype kMaxLinkedEntries = 4096;
constexpr int kMaxLoggedLinkPath = 400;

QString loggedLink(const QString &path) { return tessan::logText(path, kMaxLoggedLinkPath); }

// Either may be empty: "" stands for the folder itself.
QString joined(const QString &folder, const QString &relative)
{
    if (folder.isEmpty() || relative.isEmpty())
        return folder + relative;
    return folder + QLatin1Char('/') + relative;
}

QFileInfoList entriesOf(const QString &folder)
{
    // System is asked for because Qt lists a link whose target does not exist only with it.
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

std::optional<LinkedSettingsFolder> LinkedSettingsFolder::make(const QString &real, const QString &mirror,
                                                               const QStringList &leftOut, const QStringList &inPlace,
                                                               const QString &logPrefix)
{
    LinkedSettingsFolder folder;
    folder.m_logPrefix = logPrefix;
    folder.m_real = real;
    folder.m_mirror = mirror;
    // The empty name is the folder itself, so the top level is walked even with nothing left out.
    // A left-out "a/b/c.conf" adds "a" and then "a/b": parents come before their children.
    folder.m_madeFolders << QString();
    for (const QString &left : leftOut) {
        const QString file = QDir::cleanPath(left);
        folder.m_leftOut << file;
        const QStringList parts = file.split(QLatin1Char('/'));
        for (qsizetype i = 1; i < parts.size(); ++i)
            folder.m_madeFolders << parts.first(i).join(QLatin1Char('/'));
    }
    folder.m_madeFolders.removeDuplicates();
    // The stores' folders made first in the user's, so their first writes land there, not in this run's.
    for (const QString &store : inPlace) {
        if (!QDir().mkpath(QFileInfo(joined(real, QDir::cleanPath(store))).absolutePath()))
            return std::nullopt;
    }
    for (const QString &relative : std::as_const(folder.m_madeFolders)) {
        const QString realFolder = joined(real, relative);
        const QString mirrorFolder = joined(mirror, relative);
        if (!QDir().mkpath(realFolder) || !QDir().mkpath(mirrorFolder))
            return std::nullopt;
        const QFileInfoList entries = entriesOf(realFolder);
        // Exactly 4096 entries still pass. A failure from here on returns nothing but leaves the
        // mirror partly filled.
        if (entries.size() > kMaxLinkedEntries)
            return std::nullopt;
        for (const QFileInfo &entry : entries) {
            const QString name = joined(relative, entry.fileName());
            // A made folder must stay a directory of the mirror: a link to the whole folder would
            // bring the left-out file inside it back into view.
            if (folder.m_leftOut.contains(name) || folder.m_madeFolders.contains(name))
                continue;
            if (!QFile::link(entry.absoluteFilePath(), joined(mirror, name)))
                return std::nullopt;
        }
    }
    for (const QString &store : inPlace) {
        const QString file = QDir::cleanPath(store);
        const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash < 0 ? QString() : file.first(slash);
        // When the parent was not made here, the store is already reached through the link of a
        // folder above it.
        if (folder.m_leftOut.contains(file) || !folder.m_madeFolders.contains(parent))
            continue;
        const QFileInfo linked(joined(mirror, file));
        // A store not yet written gets a link to nothing, and its first write creates the file in
        // the user's folder. For such a link exists() is false, hence the question to isSymLink().
        if (!linked.exists() && !linked.isSymLink() && !QFile::link(joined(real, file), linked.filePath()))
            return std::nullopt;
    }
    return folder;
}

int LinkedSettingsFolder::keepNewFiles() const
{
    int kept = 0;
    // The folders to look in: those made in mirror, and one level of folders first made in them.
    QStringList folders = m_madeFolders;
    // The list grows while it is walked, so its size is asked anew each time round.
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const bool made = i < m_madeFolders.size();
        const QString folder = folders.at(i);
        const QFileInfoList entries = entriesOf(joined(m_mirror, folder));
        if (entries.size() > kMaxLinkedEntries)
            continue;
        for (const QFileInfo &entry : entries) {
            const QString name = joined(folder, entry.fileName());
            if (entry.isSymLink() || m_leftOut.contains(name) || m_madeFolders.contains(name))
                continue;
            const QFileInfo place(joined(m_real, name));
            if (entry.isDir()) {
                // New folders are entered one level deep: with "a" made, "a/new/x.conf" is copied
                // and "a/new/deep/x.conf" is not.
                if (made && (place.isDir() || QDir().mkpath(place.filePath())))
                    folders << name;
                continue;
            }
            if (const QString why = fileRefusal(entry.filePath(), kKitSettingsMaxBytes); !why.isEmpty()) {
                qWarning().noquote() << m_logPrefix << "Not keeping" << loggedLink(entry.filePath()) << "—" << why;
                continue;
            }
            if (place.exists() || place.isSymLink()) {
                qWarning().noquote() << m_logPrefix << "Not keeping" << loggedLink(entry.filePath()) << "— there is already"
                                     << loggedLink(place.filePath());
                continue;
            }
            if (QFile::copy(entry.filePath(), place.filePath()))
                ++kept;
            else
                qWarning().noquote() << m_logPrefix << "Could not keep" << loggedLink(entry.filePath()) << "in"
                                     << loggedLink(place.filePath());
        }
    }
    return kept;
}

} // namespace ostrel::shell
