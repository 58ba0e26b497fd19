#pragma once

#include "clients/KestorProjectClient.h"

#include <QDialog>
#include <QMap>
#include <QPointer>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace ostrel::tessan {

// Opens a tag picker over `over` for the current text without waiting; `picked` gets the chosen
// tag path once it closes with one.
using BrowseTagPathFunction =
    std::function<void(const QString &current, QWidget *over, std::function<void(const QString &picked)> picked)>;

// Picks one of the gateway's screen templates, a tag path for each of its
// placeholders and an optional page route. It fetches and inserts nothing: the
// window does, on insertRequested, and drives it back.
class InsertScreenTemplateDialog : public QDialog
{
    Q_OBJECT
public:
    InsertScreenTemplateDialog(const QList<KestorProjectClient::ScreenTemplateInfo> &templates,
                               BrowseTagPathFunction browse, QWidget *parent = nullptr);

    QString currentTemplateId() const;
    QMap<QString, QString> tagPathsByPlaceholder() const;
    QString route() const;
    void setBusy(bool busy);
    void showError(const QString &message);
    void revalidate();
    void rebuildPlaceholderRows();
    // The template as it came names placeholders its listing left out (made by hand, or changed
    // since the list was read): they get rows too, so the engineer can give their paths.
    void askForPlaceholders(const QString &templateId, const QStringList &names);
    // Refused while busy: the window still inserts the screen the answer brings. Asks
    // before typed tag paths or a route typed by hand go.
    void reject() override;

signals:
    void insertRequested();

private:
    void focusNewRow();

    QList<KestorProjectClient::ScreenTemplateInfo> m_templates;
    BrowseTagPathFunction m_browse;
    QListWidget *m_list = nullptr;
    QLabel *m_description = nullptr;
    QScrollArea *m_descriptionScroll = nullptr;
    QWidget *m_rowsBox = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QLineEdit *m_route = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_insert = nullptr;
    QPushButton *m_cancel = nullptr;
    QMap<QString, QLineEdit *> m_rows;
    // What was typed for each placeholder name, kept while another template is looked at.
    QMap<QString, QString> m_typedPaths;
    // A row added while busy, to take focus once the dialog is idle again.
    QPointer<QLineEdit> m_focusWhenIdle;
    bool m_routeEdited = false;
    bool m_busy = false;
    // A template asking for more tags than rows are made for: shown, never inserted.
    bool m_tooManyPlaceholders = false;
};

// The most tag rows the dialog builds for one template; a template file can name any number.
inline constexpr qsizetype kMaxPlaceholderRows = 500;

// Not empty after trimming, and no brace or control character.
bool isValidTagPath(const QString &path);
// "/tank-overview" from "Tank overview"; empty when nothing usable is left.
QString routeFromTemplateName(const QString &name);

} // namespace ostrel::tessan
