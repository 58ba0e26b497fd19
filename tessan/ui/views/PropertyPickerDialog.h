#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ostrel::tessan {

// The property names a component type offers when its schema gives none.
QStringList fallbackPropertyNames(const QString &type);
// The text of a component's row: its meta name, "Root" for the first, else "(unnamed <type>)".
QString componentLabel(const QVariantMap &component, bool first);

// Picks the property path a property binding reads: the session's and the
// page's scopes, the page's fixed properties and each component of the view.
class PropertyPickerDialog : public QDialog
{
    Q_OBJECT
public:
    PropertyPickerDialog(const QVariantMap &sessionCustom, const QVariantMap &pageCustom, const QVariantMap &pageParams,
                         const QVariantList &components, QWidget *parent = nullptr,
                         const QVariantMap &componentSchemas = {});

    QString selectedPath() const { return m_selectedPath; }
    // The view's components were cut at `listed`: a note under the list says so.
    void noteComponentsCut(qsizetype listed);

public slots:
    void onSelectionChanged();
    void onItemDoubleClicked(QTreeWidgetItem *item, int column);

private:
    QTreeWidget *m_tree = nullptr;
    QPushButton *m_select = nullptr;
    QString m_selectedPath;
};

} // namespace ostrel::tessan
