#pragma once
// A read-only list of the main window's menu shortcuts and the canvas keys.
#include <QDialog>
#include <QString>

class QLineEdit;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace ostrel::tessan {

// Menu text without "&", a trailing ellipsis and surrounding blanks.
QString cleanActionText(const QString &text);

class KeyboardShortcutsDialog : public QDialog
{
    Q_OBJECT
public:
    KeyboardShortcutsDialog(QWidget *menuSource, QWidget *parent = nullptr);

    void populate(QWidget *menuSource);
    void addMenuActions(QMenu *menu, QTreeWidgetItem *group);
    // Shows the rows whose command or keys hold the text (a group's name shows all of it).
    void filter(const QString &text);

private:
    QLineEdit *m_search = nullptr;
    QTreeWidget *m_tree = nullptr;
};

} // namespace ostrel::tessan
