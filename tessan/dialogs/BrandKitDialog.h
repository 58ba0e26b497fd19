#pragma once

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QVariantMap>

#include <functional>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrel::tessan {

// The project's brand kit (logo, colour, header, density, chrome theme) with the
// component look and the on-screen keyboard beside it, and a preview of the header bar.
class BrandKitDialog : public QDialog
{
    Q_OBJECT
public:
    BrandKitDialog(const QVariantMap &kit, const QString &designLanguage, QWidget *parent = nullptr);

    void setInheritedFrom(const QString &parentProject);
    void setOnScreenKeyboard(const QString &value);
    QVariantMap brandKit() const;
    QString designLanguage() const;
    QString onScreenKeyboard() const;
    // A local image chosen while the dialog was open, or empty.
    QString logoPath() const { return m_logoPath; }
    bool changed() const { return m_changed; }
    // The kit, the look and the keyboard as one map (brandKitFields), and that map as the dialog opened.
    QVariantMap fields() const;
    QVariantMap openedFields() const { return m_opened; }
    // Asked on OK with what closes the dialog as accepted: the check runs it at once, once a
    // question it asks is answered, or never (the dialog stays open).
    void setSaveCheck(std::function<void(std::function<void()>)> check) { m_saveCheck = std::move(check); }

public slots:
    void accept() override;
    // Asks before dropping edits.
    void reject() override;
public:

    void setColor(const QString &color);
    // What Choose… does with the file picked.
    void chooseLogoFile(const QString &path);

private:
    void chooseLogo();
    void clearLogo();
    void pickCustomColor();
    void refreshPreview();
    void loadLogoPreview();

    QString m_color;
    QString m_logo;
    QString m_logoPath;
    // The picked logo as the preview shows it, and which read of it is the latest.
    QPixmap m_logoPreview;
    int m_logoReads = 0;
    QString m_inheritedFrom;
    bool m_changed = false;
    QVariantMap m_opened;
    std::function<void(std::function<void()>)> m_saveCheck;

    QLabel *m_inheritedHint = nullptr;
    QLabel *m_logoName = nullptr;
    QList<QPushButton *> m_swatches;
    QLineEdit *m_colorEdit = nullptr;
    QComboBox *m_header = nullptr;
    QComboBox *m_density = nullptr;
    QComboBox *m_chrome = nullptr;
    QComboBox *m_look = nullptr;
    QComboBox *m_keyboard = nullptr;
    QFrame *m_previewBar = nullptr;
    QLabel *m_previewLogo = nullptr;
    QLabel *m_previewName = nullptr;
    QFrame *m_chip = nullptr;
};

} // namespace ostrel::tessan
