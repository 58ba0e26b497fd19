/*
 * Builds the row in which a user types or picks the tag path for one placeholder, and reads the
 * typed paths back. The caller keeps a map from placeholder to field; tagPathsOf, anyTagPathTyped
 * and allTagPathsValid walk that map and dereference each field unchecked, so it must hold only
 * live fields.
 */
#include "templates/TagPathRows.h"

#include "ostrel/widgets/UiFactories.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace ostrel::tessan {

TagPathRow makeTagPathRow(const QString &placeholder, const BrowseTagPathFunction &browse, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    auto *label = new QLabel(placeholder, row);
    // Plain text keeps a name that looks like markup from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(110);
    auto *field = new QLineEdit(row);
    field->setObjectName(QStringLiteral("insertTemplatePath_") + placeholder);
    field->setPlaceholderText(QStringLiteral("[provider]Folder/Tag"));
    field->setMinimumWidth(300);
    label->setBuddy(field);
    rowLayout->addWidget(label);
    rowLayout->addWidget(field, 1);
    if (browse) {
        QPushButton *pick =
            ui::secondaryButton(QCoreApplication::translate("ostrel::tessan::TagPathRow", "Browse…"), row);
        pick->setObjectName(QStringLiteral("insertTemplateBrowse_") + placeholder);
        rowLayout->addWidget(pick);
        // With the field as context object, the connection ends when the field is destroyed. The
        // lambda holds its own copy of `browse`, since the reference is gone by the time of a
        // click.
        QObject::connect(pick, &QPushButton::clicked, field, [browse, field] {
            // The row may be rebuilt or its dialog closed before the pick comes back.
            const QPointer<QLineEdit> target(field);
            browse(field->text().trimmed(), field->window(), [target](const QString &picked) {
                // An empty pick leaves what was typed in place.
                if (target && !picked.isEmpty())
                    target->setText(picked);
            });
        });
    }
    return {row, field};
}

QMap<QString, QString> tagPathsOf(const QMap<QString, QLineEdit *> &rows)
{
    QMap<QString, QString> out;
    // Blank fields stay in the result, as empty strings.
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        out.insert(it.key(), it.value()->text().trimmed());
    return out;
}

bool anyTagPathTyped(const QMap<QString, QLineEdit *> &rows)
{
    for (const QLineEdit *field : rows)
        if (!field->text().trimmed().isEmpty())
            return true;
    return false;
}

// True for an empty map, as there is nothing to reject.
bool allTagPathsValid(const QMap<QString, QLineEdit *> &rows)
{
    for (const QLineEdit *field : rows)
        if (!isValidTagPath(field->text()))
            return false;
    return true;
}

} // namespace ostrel::tessan
