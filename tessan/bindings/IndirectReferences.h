#pragma once
// The numbered references of an indirect tag path ({1}, {2}, …): their record,
// their JSON in a binding's "indirectParams", the check of path against rows,
// and the table in which the engineer edits them.
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace ostrel::tessan {

enum class IndirectSourceKind : int { ViewParam = 0, PageParam = 1, ComponentProp = 2 };

struct IndirectSource {
    IndirectSourceKind kind = IndirectSourceKind::ViewParam;
    QString name;
    QString componentId;
    QString propPath;
};

struct IndirectReference {
    qint32 index = 1;
    IndirectSource source;
};

struct IndirectReferenceCheck {
    QList<qint32> missing; // placeholders without a row, in path order
    QList<qint32> stray;   // rows no placeholder names, in row order
};

QList<IndirectReference> indirectReferencesFromJson(const QJsonArray &array);
QJsonArray indirectReferencesToJson(const QList<IndirectReference> &references);
QList<qint32> placeholderNumbers(const QString &path);
IndirectReferenceCheck checkIndirectReferences(const QString &path, const QList<IndirectReference> &references);
QString indirectSourceLabel(int kind);

class IndirectReferencesTable : public QWidget
{
    Q_OBJECT
public:
    // A stored binding's references are laid out so far; the others are kept, numbered after the rows.
    static constexpr qsizetype kMaxShownReferences = 100;
    // A picked property's button shows this much of "component.property": a stored id of a
    // megabyte, laid out whole, held the binding dialog on each paint.
    static constexpr qsizetype kMaxShownSourceChars = 200;

    explicit IndirectReferencesTable(QWidget *parent = nullptr);

    void setComponentSchemas(const QVariantMap &schemas);
    void setViewParams(const QStringList &names);
    void setPageParams(const QStringList &names);
    void setComponents(const QVariantList &components);
    void setReferences(const QList<IndirectReference> &references);
    void setPath(const QString &path);
    QList<IndirectReference> references() const;

signals:
    void changed();

private:
    void appendRow(const IndirectReference &reference);
    void setValueWidget(int row, IndirectSourceKind kind);
    void fillParamBox(QComboBox *box, const QStringList &names);
    void onSourceChanged(QComboBox *source);
    void removeRow(QPushButton *button);
    void pickProperty(QPushButton *button);
    void refillParams(IndirectSourceKind kind);
    void renumber();
    void runCheck();
    int focusedRow() const;
    IndirectReference readRow(int row) const;

    QTableWidget *m_table = nullptr;
    QPushButton *m_add = nullptr;
    QLabel *m_warning = nullptr;
    QLabel *m_notShownNote = nullptr;
    QList<IndirectReference> m_notShown;
    QStringList m_viewParams;
    QStringList m_pageParams;
    QVariantList m_components;
    bool m_componentsCut = false;
    QVariantMap m_schemas;
    QString m_path;
};

} // namespace ostrel::tessan
