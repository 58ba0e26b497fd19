#pragma once

#include "templates/InsertScreenTemplateDialog.h"
#include "templates/PaletteTemplateLibrary.h"

#include <QDialog>
#include <QMap>
#include <QStringList>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace ostrel::tessan {

// Asks, before a palette template goes into the project, for the tag path of
// each placeholder and whether it goes in as a copy or as a linked view. It
// inserts nothing: the window reads its values once it is accepted.
class InsertTemplateDialog : public QDialog
{
    Q_OBJECT
public:
    // `placeholders`: the names to ask for, those the template's content holds.
    InsertTemplateDialog(const palettetemplate::Entry &entry, const QStringList &placeholders, bool linked,
                         bool allowLinked, BrowseTagPathFunction browse, QWidget *parent = nullptr);

    QMap<QString, QString> tagPathsByPlaceholder() const;
    bool linked() const;
    void revalidate();
    // Asks before typed tag paths go.
    void reject() override;

private:
    palettetemplate::Entry m_entry;
    bool m_allowLinked = false;
    QMap<QString, QLineEdit *> m_rows;
    QCheckBox *m_linked = nullptr;
    QPushButton *m_insert = nullptr;
};

} // namespace ostrel::tessan
