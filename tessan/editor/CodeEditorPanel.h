#pragma once
// Small code fields of the designer's dialogs made into code editors: a monospaced
// font, what the language supports (Python highlighting and completion), a hint
// line, a full-size window and, for Python and SQL, the user's external editor.
#include <QDialog>
#include <QString>

#include <functional>

class QPlainTextEdit;
class QWidget;

namespace ostrel::tessan {
class PythonHighlighter;
}

namespace ostrel::tessan::editor {

enum class CodeLanguage : int { Python = 0, Expression = 1, Sql = 2, Json = 3 };

// The panel that holds `edit` (which becomes its child); null for a null field.
// The caller puts the panel where the field would have gone and keeps using the field.
QWidget *wrapCodeEditor(QPlainTextEdit *edit, CodeLanguage language, const QString &hint, QWidget *parent);

void attachCompletion(QPlainTextEdit *edit, CodeLanguage language);
void applyCodeFont(QPlainTextEdit *edit);
// Writes the field's text to a private file, follows the file's changes back into the
// field and starts the external editor; true when the editor started. With no editor chosen
// yet it asks for one without waiting, and starts it once chosen. A field has one session
// at a time: a new one ends the earlier watch and deletes its file.
bool openInExternalEditor(QPlainTextEdit *edit, CodeLanguage language, const QString &title, QWidget *parent);
QString codeFileExtension(CodeLanguage language);
QString externalFileStem(const QString &title);
QString expandGeometryKey(CodeLanguage language);
QString withIndefiniteArticle(const QString &noun);
// Replaces the whole text as one undo step of the field.
void replaceCodeText(QPlainTextEdit *edit, const QString &text);

// For a field that shows one record after another (a named query's SQL): `shown` names the record
// it shows now. Text that comes back from the external editor or the full-size window opened for
// another record is handed to `elsewhere` with that record's name, never put into the field.
// A field built anew for each record it shows (a page rebuilt on each selection) names a `keeper`
// that outlives it: its external editor sessions live with the keeper, and a save that comes back
// after the field is gone goes to `elsewhere` too.
struct CodeFieldOwner {
    std::function<QString()> shown;
    std::function<void(const QString &openedFor, const QString &text)> elsewhere;
    QObject *keeper = nullptr;
};
void setCodeFieldOwner(QPlainTextEdit *edit, CodeFieldOwner owner);
// The record named `from` is called `to` now: its external editor's saves follow it.
void renameCodeFieldRecord(QPlainTextEdit *edit, const QString &from, const QString &to);

// The full-size window of a code field; edits a copy of the text.
class CodeEditorDialog : public QDialog
{
    Q_OBJECT
public:
    CodeEditorDialog(const QString &text, CodeLanguage language, const QString &title, QWidget *parent = nullptr);

    QString text() const;
    QPlainTextEdit *editor() const { return m_editor; }

private:
    QPlainTextEdit *m_editor = nullptr;
    PythonHighlighter *m_highlighter = nullptr;
    CodeLanguage m_language;
    QString m_title;
};

} // namespace ostrel::tessan::editor
