#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ostrel::tessan {

// The properties a component offers the pickers: its props and bindings, its
// type's schema keys (or the type's usual properties without a schema), sorted.
QStringList pickablePropertyNames(const QVariantMap &component, const QVariantMap &schemas);

// Picks one property of one component of the screen being edited, as the
// reference "{<id>.<prop>}" and as id and property apart.
class ComponentPropertyPickerDialog : public QDialog
{
    Q_OBJECT
public:
    ComponentPropertyPickerDialog(const QVariantList &components, QWidget *parent = nullptr,
                                  const QVariantMap &componentSchemas = {});
    QString selectedReference() const { return m_reference; }
    QString selectedComponentId() const { return m_componentId; }
    QString selectedPropPath() const { return m_propPath; }
    // The list was cut at `listed` components: a note under it says so.
    void noteListCut(qsizetype listed);

public slots:
    void onFilterChanged(const QString &text);
    void onItemDoubleClicked(QTreeWidgetItem *item, int column);
    void onSelectionChanged();

private:
    void take(const QTreeWidgetItem *item);

    QVariantMap m_schemas;
    QLineEdit *m_filter = nullptr;
    QTreeWidget *m_tree = nullptr;
    QPushButton *m_insert = nullptr;
    QString m_reference;
    QString m_componentId;
    QString m_propPath;
};

} // namespace ostrel::tessan
