#pragma once

#include "templates/PaletteTemplateLibrary.h"

#include <QByteArray>
#include <QDialog>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ostrel::tessan {

namespace ui {
class SegmentedControl;
}

// Components (a selection or a whole view) turned into a palette template: name,
// description, category, where it lives, and which tag paths become placeholders.
// The window stores it and drives the dialog back (busy, a name conflict, an error).
class SaveSelectionTemplateDialog : public QDialog
{
    Q_OBJECT
public:
    struct SlotRow {
        QCheckBox *checkBox = nullptr;
        QLineEdit *nameEdit = nullptr;
        QString path;
        bool isFolder = false;
        QStringList folderPaths;
    };

    SaveSelectionTemplateDialog(const QJsonArray &components, const QString &defaultName, const QStringList &categories,
                                bool companyAllowed, const QString &companyReason, QWidget *parent = nullptr);

    QString name() const;
    QString description() const;
    QString category() const;
    palettetemplate::Source scope() const;
    QJsonArray parameterizedComponents() const;
    QStringList placeholders() const;
    QByteArray thumbnailPng() const;
    void setBusy(bool busy);
    void showConflict(const QString &message);
    void showError(const QString &message);
    // Ignored while saving: the gateway's answer needs the dialog to land in. Asks before
    // what was typed or chosen goes.
    void reject() override;

signals:
    void saveRequested(bool overwrite);

private:
    void buildSlotRows(QVBoxLayout *layout);
    void addSlotRow(QVBoxLayout *layout, const QString &label, const QString &path, const QString &proposedName,
                    bool isFolder, const QStringList &folderPaths, bool ticked);
    void updateSlotStates();
    void revalidate();
    void refreshPreview();
    void clearGatewayError();
    QStringList coveredPaths() const;
    QStringList formState() const;
    QMap<QString, QString> pathPlaceholders() const;
    QMap<QString, QString> folderPlaceholders() const;

    QJsonArray m_components;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_description = nullptr;
    QComboBox *m_category = nullptr;
    ui::SegmentedControl *m_scope = nullptr;
    QLabel *m_scopeHint = nullptr;
    QLabel *m_id = nullptr;
    QLabel *m_picture = nullptr;
    QList<SlotRow> m_rows;
    QStringList m_givenNames;
    QLabel *m_message = nullptr;
    QString m_gatewayText;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
    bool m_overwrite = false;
    bool m_busy = false;
    QStringList m_shownState;
};

// The gateway's limits on what a palette template carries (UTF-8 bytes).
inline constexpr qsizetype kMaxTemplateCategoryBytes = 48;
inline constexpr qsizetype kMaxPlaceholderNameBytes = 64;

} // namespace ostrel::tessan
