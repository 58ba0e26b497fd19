#pragma once

#include <QDialog>
#include <QQueue>
#include <QString>
#include <QVariantMap>

#include <functional>

class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace ostrel::tessan {

struct StyleClassImport;
namespace resourceportability {
struct ImportEntry;
}

// The project's style classes: named sets of style properties that components
// take on by listing class names. Edits a working copy; Save hands it back.
class StyleClassEditorDialog : public QDialog
{
    Q_OBJECT
public:
    explicit StyleClassEditorDialog(const QVariantMap &classes, QWidget *parent = nullptr);

    void selectClass(const QString &name);
    QVariantMap styleClasses() const { return m_classes; }
    // A class's properties as the table hands them back: names trimmed, values as trimmed texts.
    static QVariant editedForm(const QVariant &definition);
    // Asked with the classes on Save once they pass the checks, and with what closes the dialog as
    // saved: the check runs it at once, once a question it asks is answered, or never (the dialog
    // stays open).
    using SaveCheck = std::function<void(const QVariantMap &, std::function<void()>)>;
    void setSaveCheck(SaveCheck check) { m_saveCheck = std::move(check); }

public slots:
    // Asks before dropping edits.
    void reject() override;

private slots:
    void onAddClass();
    void onRemoveClass();
    void onClassSelectionChanged();
    void onAddProperty();
    void onRemoveProperty();
    void onAccept();
    void onCopyJson();
    void onExportFile();

private:
    void importClasses(bool fromFile);
    void addClassNamed(const QString &typed);
    void exportTo(const QString &chosen);
    // `done` runs once the import is applied or refused, its question or refusal answered.
    void applyImport(const QString &title, const StyleClassImport &check, std::function<void()> done);
    void mergeImport(const QList<resourceportability::ImportEntry> &entries, bool skipExisting);
    void reloadClassList(const QString &preferred);
    void loadClassProperties(const QString &name);
    void commitCurrentClass();
    QVariantMap propertiesFromTable() const;
    void showMessage(const QString &text);
    void showSuccess(const QString &text);
    // Imports are read one after another on a worker and applied in the order asked; Save waits
    // for every one still to come: accepting before would drop it.
    struct PendingImport {
        bool fromFile = false;
        QString title;
        QString pathOrText; // the file's path, or the clipboard's text
        QString refusal;    // known without a read: the text is not kept
    };
    void queueImport(const PendingImport &pending);
    void readNextImport();
    // The same paste (the same text, or one refused by its length alone) still to come.
    bool pasteOnItsWay(const PendingImport &paste) const;
    void showImportsReading();

    const QVariantMap m_opened; // as handed in: what Cancel goes back to
    QVariantMap m_classes;
    SaveCheck m_saveCheck;
    QString m_currentClass;
    QListWidget *m_classList = nullptr;
    QTableWidget *m_table = nullptr;
    QPushButton *m_removeClass = nullptr;
    QPushButton *m_addProperty = nullptr;
    QPushButton *m_removeProperty = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_save = nullptr;
    QQueue<PendingImport> m_imports; // asked for, not yet being read
    bool m_importReading = false;
    bool m_readingFile = false; // what is being read, while m_importReading
    PendingImport m_readingPaste; // the paste being read, while m_importReading and not m_readingFile
};

} // namespace ostrel::tessan
