#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;

namespace ostrel::tessan::inspector {

struct StylePropertySpec;

// Every style property of the catalogue for one component at once: grouped,
// searchable, marked where it differs from the component's default, with a live
// preview. It only edits; the inspector commits what it returns.
class StyleEditorDialog : public QDialog
{
    Q_OBJECT
public:
    StyleEditorDialog(const QVariantMap &component, bool isRoot, QWidget *parent);

    // Opens the binding editor for a path without waiting; `bound` gets the component's bindings
    // once its answer has been acted on.
    using Binder = std::function<void(const QString &path, std::function<void(const QVariantMap &bindings)> bound)>;
    void setBinder(Binder bind) { m_bind = std::move(bind); }

    // The style after OK, laid over `current` (the component's style as it is at close, a reload
    // may have changed it): only the fields changed here are written, one back at its default or
    // cleared taking its key away; every other key, and every bound one, stays as in `current`.
    QVariantMap resultStyle(const QVariantMap &current, const QVariantMap &bindings) const;
    QLabel *previewLabel() const { return m_preview; }
    // The component's style the dialog opened with, and a field's label by its key.
    QVariantMap styleAtOpen() const { return m_styleAtOpen; }
    QString fieldLabel(const QString &key) const;
    // Asked on OK once the values pass their checks: the labels of the fields a save made meanwhile
    // changed too, one a line. With any, OK asks first, and only Replace closes the dialog.
    void setSaveCheck(std::function<QString()> check) { m_saveCheck = std::move(check); }

public slots:
    // Refuses a changed value the runtime would drop: says why under the rows and shows its field.
    void accept() override;
    // Escape, Cancel or the close button: with a field changed, asks before the changes are lost.
    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Row {
        const StylePropertySpec *spec = nullptr;
        QWidget *rowWidget = nullptr;
        QLabel *modifiedMarker = nullptr;
        QPushButton *resetButton = nullptr;
        QPushButton *bindButton = nullptr;
        QWidget *editor = nullptr;
        // What the editor showed when the dialog opened: while it still does, OK leaves the stored value as it is.
        QString shownAtOpen;
    };
    struct Group {
        QString name;
        QWidget *section = nullptr;
        QWidget *header = nullptr;
        QLabel *navLabel = nullptr;
        QLabel *countBadge = nullptr;
        QList<int> rows;
    };

    void buildRow(Group &group, const StylePropertySpec &spec, QWidget *content);
    QWidget *makeEditor(const StylePropertySpec &spec, const QString &value, const QString &defaultText, QWidget *parent);
    QString defaultText(const QString &key) const;
    QString effectiveValue(const QString &key) const;
    void setRowBound(Row &row, bool bound);
    void refresh();
    void updatePreview();
    void selectGroup(int index);
    void search(const QString &text);
    void reset(Row &row);
    void pickRowColor(QPushButton *button);
    // Whether OK would write anything the dialog did not open with.
    bool hasChanges() const;

    QVariantMap m_component;
    bool m_isRoot = false;
    QVariantMap m_styleAtOpen;
    std::function<QString()> m_saveCheck;
    Binder m_bind;
    QList<Group> m_groups;
    QList<Row> m_rows;
    QHash<QString, int> m_rowByKey;
    QListWidget *m_nav = nullptr;
    QLineEdit *m_search = nullptr;
    QLabel *m_preview = nullptr;
    QLabel *m_problem = nullptr;
    QScrollArea *m_scroll = nullptr;
    int m_currentGroup = 0;
};

// The row's value as text: a choice's data, a line's text or a colour button's value, trimmed.
QString styleEditorValue(QWidget *editor);

} // namespace ostrel::tessan::inspector
