#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace ostrel::tessan {

class KestorTagClient;

// The Definition cell of one data-source row: a one-line text, a named-query choice,
// a tag picker button and the tag-history form, shown by the row's kind. The
// one-line text is what is stored; the form writes its JSON there. The form is made
// the first time the row is a tag-history one.
class ReportDataSourceEditor : public QWidget
{
    Q_OBJECT
public:
    struct Hooks {
        std::function<bool()> populating;
        std::function<KestorTagClient *()> tagClient;
        std::function<QStringList()> parameterNames;
    };

    ReportDataSourceEditor(QComboBox *kind, const QString &definition, const QStringList &namedQueries, Hooks hooks,
                           QWidget *parent = nullptr);

    QString kind() const;
    QString definition() const;
    QLineEdit *definitionEdit() const { return m_edit; }
    QComboBox *namedQueryChoice() const { return m_namedQuery; }
    bool historyFormVisible() const;
    // What Tab stops at in the row's cell, in order: the shown fields and buttons that take keys,
    // and `at` in its place even if it just stopped taking them (a button greyed out under the focus).
    QList<QWidget *> keyStops(const QWidget *at = nullptr) const;
    // A tag path typed and not added, or an interval that is not one yet: the row would lose it if remade.
    bool holdsUnstoredInput() const;
    // The named query chosen when the row was last shown, kept where the list no longer has it.
    void setNamedQueryChoice(const QString &name);
    // The form's remembered interval: the last valid one typed or loaded.
    QString rememberedInterval() const { return m_lastInterval; }

    void applyKind();
    void setNamedQueries(const QStringList &names);
    void refreshParameterChoices(const QStringList &names);

signals:
    // The stored definition may have changed: the editor commits.
    void edited();
    void layoutChanged();

private:
    void buildForm();
    void loadForm();
    void storeForm();
    void addTagPath(const QString &path);
    void browseInto(QLineEdit *target, bool addToList);
    bool populating() const;

    QComboBox *m_kind;
    Hooks m_hooks;
    QString m_lastInterval = QStringLiteral("1h");
    QLineEdit *m_edit = nullptr;
    QComboBox *m_namedQuery = nullptr;
    QPushButton *m_browse = nullptr;
    QWidget *m_form = nullptr;
    QListWidget *m_tags = nullptr;
    QLineEdit *m_path = nullptr;
    QPushButton *m_historyBrowse = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_remove = nullptr;
    QLineEdit *m_interval = nullptr;
    QLabel *m_intervalHint = nullptr;
    QComboBox *m_aggregate = nullptr;
    QComboBox *m_start = nullptr;
    QComboBox *m_end = nullptr;
    QLabel *m_unreadable = nullptr;
};

} // namespace ostrel::tessan
