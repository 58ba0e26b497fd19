#pragma once

#include <QDialog>
#include <QString>
#include <QVariantMap>

class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace ostrel::tessan {

struct StyleClassImport;

// The project's style classes: named sets of style properties that components
// take on by listing class names. Edits a working copy; Save hands it back.
class StyleClassEditorDialog : public QDialog
{
    Q_OBJECT
public:
    explicit StyleClassEditorDialog(const QVariantMap &classes, QWidget *parent = nullptr);

    void selectClass(const QString &name);
    QVariantMap styleClasses() const { return m_classes; }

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
    void applyImport(const QString &title, const StyleClassImport &check);
    void reloadClassList(const QString &preferred);
    void loadClassProperties(const QString &name);
    void commitCurrentClass();
    QVariantMap propertiesFromTable() const;
    void showMessage(const QString &text);
    void showSuccess(const QString &text);
    // Save waits for every import file still being read: accepting before would drop it.
    void setImportsReading(int delta);

    QVariantMap m_classes;
    QString m_currentClass;
    QListWidget *m_classList = nullptr;
    QTableWidget *m_table = nullptr;
    QPushButton *m_removeClass = nullptr;
    QPushButton *m_addProperty = nullptr;
    QPushButton *m_removeProperty = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_save = nullptr;
    int m_importsReading = 0;
};

} // namespace ostrel::tessan
