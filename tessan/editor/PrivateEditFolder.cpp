#include "editor/PrivateEditFolder.h"

#include "ostrel/widgets/WholeTexts.h"

#include <QCoreApplication>
#include <QDebug>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QTemporaryDir>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::tessan::editor {

namespace {

// Owns the code fields' folder as a child of the application, so it goes when the program ends.
class CodeFieldFolderOwner : public QObject
{
public:
    using QObject::QObject;
    PrivateEditFolder folder;
};

} // namespace

PrivateEditFolder::PrivateEditFolder() = default;

PrivateEditFolder::~PrivateEditFolder() = default;

QString PrivateEditFolder::path()
{
    if (!m_dir) {
        // QTemporaryDir makes the folder 0700 and removes it with everything in it.
        m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ostrel-edit-XXXXXX"));
        if (!m_dir->isValid()) {
            qWarning().noquote() << "[PrivateEditFolder] Cannot make a private folder for external editing:"
                                 << m_dir->errorString();
            m_dir.reset();
            return {};
        }
    }
    return m_dir->path();
}

QString PrivateEditFolder::writeNewFile(const QString &fileName, const QString &text)
{
    const QString folder = path();
    if (folder.isEmpty() || fileName.isEmpty() || fileName.contains(QLatin1Char('/')))
        return {};
    const QString filePath = QDir(folder).filePath(fileName);
    // Only this user can enter the folder: what lies under the name is an earlier file of ours.
    if (QFileInfo(filePath).isSymLink() || QFileInfo::exists(filePath))
        QFile::remove(filePath);
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Text,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return {};
    const QByteArray bytes = text.toUtf8();
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    if (!written) {
        QFile::remove(filePath);
        return {};
    }
    return filePath;
}

PrivateEditFolder &codeFieldEditFolder()
{
    static QPointer<CodeFieldFolderOwner> owner;
    if (!owner)
        owner = new CodeFieldFolderOwner(QCoreApplication::instance());
    return owner->folder;
}

QString shortNameHash(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

bool readExternalFile(const QString &path, QString *text, bool *plain, bool *notUtf8, bool *tooLarge)
{
    if (plain)
        *plain = false;
    if (notUtf8)
        *notUtf8 = false;
    if (tooLarge)
        *tooLarge = false;
    // A pipe is never opened: that would wake a writer waiting on it only to
    // leave it. One put in the file's place after this look is opened without
    // waiting and refused through the open handle.
    if (!QFileInfo(path).isFile())
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Deleted since the look: whoever reads on must know nothing was there.
        if (plain)
            *plain = errno != ENOENT;
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    if (plain)
        *plain = true;
    QFile file;
    // Read as bytes: the text mode drops every "\r", so an editor writing a lone "\r" as its line
    // end would have the lines run together.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    const QByteArray bytes = file.read(kMaxExternalFileBytes + 1);
    if (bytes.size() > kMaxExternalFileBytes) {
        qWarning().noquote() << "[PrivateEditFolder] Ignoring" << QFileInfo(path).fileName()
                             << "from the external editor: it is larger than 8 MiB.";
        if (tooLarge)
            *tooLarge = true;
        return false;
    }
    // Saved in another encoding, its letters would turn into replacement characters in the script.
    if (!bytes.isValidUtf8()) {
        qWarning().noquote() << "[PrivateEditFolder] Ignoring" << QFileInfo(path).fileName()
                             << "from the external editor: it is not UTF-8 text.";
        if (notUtf8)
            *notUtf8 = true;
        return false;
    }
    // Every line end is read as "\n", as Python reads them and as the field will hold them.
    *text = ui::plainTextAsHeld(QString::fromUtf8(bytes));
    return true;
}

} // namespace ostrel::tessan::editor
