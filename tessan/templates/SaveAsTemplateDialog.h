#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QStringList>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrel::tessan {

// The open project saved as a company project template: name, description, the
// layouts it is designed for and a picture. The window posts it and drives the
// dialog back (busy, a name conflict, an error).
class SaveAsTemplateDialog : public QDialog
{
    Q_OBJECT
public:
    SaveAsTemplateDialog(const QString &initialName, const QString &initialDescription, const QPixmap &picture,
                         QWidget *parent = nullptr);

    QString name() const;
    QString description() const;
    QStringList layouts() const;
    // At most 480 px wide, and small enough for the gateway to take; empty without a picture.
    QByteArray thumbnailPng() const;
    void setBusy(bool busy);
    void showConflict(const QString &message);
    void showError(const QString &message);
    void refresh();
    // Ignored while saving: the gateway's answer needs the dialog to land in. Asks before
    // what was typed or chosen goes.
    void reject() override;

signals:
    void saveRequested(bool overwrite);

private:
    QStringList formState() const;

    QLineEdit *m_name = nullptr;
    QLineEdit *m_description = nullptr;
    QLabel *m_id = nullptr;
    QList<QPushButton *> m_layouts;
    QPixmap m_picture;
    QLabel *m_pictureLabel = nullptr;
    QCheckBox *m_pictureCheck = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
    bool m_overwrite = false;
    bool m_busy = false;
    QStringList m_shownState;
};

QStringList knownTemplateLayouts();
QString templateLayoutLabel(const QString &key);
// "standard-pump-skid" from "Standard pump skid"; "template" when nothing usable is left.
QString templateIdFromName(const QString &name);
// The gateway's name-conflict text followed by what the user can do about it.
QString templateConflictText(const QString &gatewayMessage);
// The gateway refuses a template whose picture is larger than this.
inline constexpr qsizetype kMaxTemplateThumbnailBytes = 512 * 1024;
// PNG bytes under the gateway's limit: the image as it is, else smaller, else nothing.
QByteArray boundedThumbnailPng(const QImage &image);

} // namespace ostrel::tessan
