#pragma once
// Where code goes to be edited in the user's external editor: a folder only this
// user can enter (0700), removed with its owner, holding files made new (0600),
// so a file or link planted under a known name is never written through.
#include <QString>

#include <memory>

class QTemporaryDir;

namespace ostrel::tessan::editor {

class PrivateEditFolder
{
public:
    PrivateEditFolder();
    ~PrivateEditFolder();
    PrivateEditFolder(const PrivateEditFolder &) = delete;
    PrivateEditFolder &operator=(const PrivateEditFolder &) = delete;

    // Made on first use under the temporary location; empty when it cannot be made.
    QString path();
    // Writes `text` as UTF-8 into a file of that name made new in the folder (an earlier
    // file of ours under that name is replaced); the file's path, or empty on failure.
    QString writeNewFile(const QString &fileName, const QString &text);

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// The folder of the code fields' external edits: lives as long as the application object.
PrivateEditFolder &codeFieldEditFolder();

// Eight hex digits that tell apart names the readable stem of a file name folds together.
QString shortNameHash(const QString &text);

// A file edited outside is read back only up to this size.
inline constexpr qint64 kMaxExternalFileBytes = 8 * 1024 * 1024;
// Reads the file (line ends as "\n"); false when it cannot be read, is too large,
// is not UTF-8 or is not a plain file (never waited on); `plain`, `notUtf8` and
// `tooLarge` tell which. A file gone before it was opened is no plain file.
bool readExternalFile(const QString &path, QString *text, bool *plain = nullptr, bool *notUtf8 = nullptr,
                      bool *tooLarge = nullptr);

} // namespace ostrel::tessan::editor
