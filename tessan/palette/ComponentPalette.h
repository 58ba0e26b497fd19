#pragma once

#include "model/ComponentCatalogue.h"
#include "model/LatestRound.h"
#include "templates/PaletteTemplateLibrary.h"

#include <QHash>
#include <QJsonArray>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <QWidget>

#include <functional>

class QAction;
class QInputDialog;
class QLabel;
class QMenu;
class QMessageBox;
class QLineEdit;
class QTreeWidgetItem;

namespace ostrel::tessan {

class PaletteTreeWidget;

// What can be put on a screen: the component types in three categories, then
// the gateway's and the project's templates. It only reports what the engineer
// chose; the main window does the work and hands changed lists back.
class ComponentPalette : public QWidget
{
    Q_OBJECT
public:
    // The assistant's eye on the "Ondira Chat" row, asked again after every theme change;
    // without one the row shows the eye glyph in the accent colour.
    using IconProvider = std::function<QIcon(int size)>;
    explicit ComponentPalette(QWidget *parent = nullptr, IconProvider assistantIcon = {});

    void setTemplates(const QList<palettetemplate::Entry> &entries);
    void setTemplatesUnavailable();
    void setTemplateThumbnail(const QString &scopeKey, const QString &id, const QImage &image);
    // The picture a template's row shows; null while there is none.
    QPixmap templateThumbnail(const QString &scopeKey, const QString &id) const;
    // The merged, sorted list the template rows index into.
    QList<palettetemplate::Entry> templates() const { return m_merged; }
    QStringList templateCategories() const;
    // The commands on the current template row: Insert, Insert as linked view, Rename…, Delete.
    // Each is enabled exactly when it applies to that row; the row's menu offers the enabled ones.
    QList<QAction *> templateActions() const;
    // Whether the window can take a template of that kind in now (not while previewing, say);
    // Insert and Insert as linked view are off where it cannot. Unset: always.
    using InsertCheck = std::function<bool(const QString &kind)>;
    void setInsertCheck(InsertCheck check);
    // Sets the commands' state anew, for a menu about to show them.
    void refreshTemplateActions() { updateTemplateActions(); }
    // Closes a Rename or Delete question still up, unanswered: the project it asks about is going.
    void dropPrompts();

signals:
    void componentTypeSelected(ostrel::tessan::ComponentItem::ComponentType type);
    void templateInsertRequested(const QString &scopeKey, const QString &id, bool linked);
    void templateDeleteRequested(const QString &scopeKey, const QString &id);
    void libraryItemRenameRequested(const QString &id, const QString &newName);
    void libraryItemDeleteRequested(const QString &id);

public slots:
    void setLibraryItems(const QVariantList &items);
    // Puts the keyboard in the search field, its text selected for a new query.
    void focusSearch();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void populateComponents();
    QTreeWidgetItem *addCategory(const QString &text);
    QTreeWidgetItem *addComponentItem(QTreeWidgetItem *category, const QString &text, ComponentItem::ComponentType type);
    void applyFilter(const QString &text);
    void rebuildTemplates();
    struct StoredPicture {
        QString key;
        QByteArray bytes;
        QJsonArray components;
        // Sketched from its components when the picture does not decode (and when it has none).
        bool sketchUnlessDecoded = false;
    };
    void decodePictures(const QList<StoredPicture> &pictures);
    void drawSketches(const QList<StoredPicture> &sketches);
    void onItemClicked(QTreeWidgetItem *item);
    void onItemDoubleClicked(QTreeWidgetItem *item);
    QList<QTreeWidgetItem *> shownInsertableRows() const;
    void stepCurrentRow(int step);
    void activateCurrentRow();
    bool openCurrentTemplateMenu();
    void showTemplateMenu(const QPoint &position);
    // The template of the current row while that row is shown; -1 otherwise.
    int currentTemplateIndex() const;
    void updateTemplateActions();
    void insertCurrentTemplate(bool linked);
    void renameCurrentTemplate();
    void deleteCurrentTemplate();
    // The template of that source and id in the list now; null once it has gone.
    const palettetemplate::Entry *findTemplate(palettetemplate::Source source, const QString &id) const;
    QIcon assistantIcon() const;

    QTreeWidgetItem *m_chatRow = nullptr;
    QLineEdit *m_search = nullptr;
    QLabel *m_noMatches = nullptr;
    bool m_templatesLoaded = false;
    bool m_templatesFailed = false;
    PaletteTreeWidget *m_tree = nullptr;
    QTreeWidgetItem *m_templatesRoot = nullptr;
    QList<palettetemplate::Entry> m_gatewayTemplates;
    QList<palettetemplate::Entry> m_library;
    // The library list as last handed over: the window hands it on every edit of the project,
    // mostly the very list it handed before.
    QVariantList m_libraryItems;
    QList<palettetemplate::Entry> m_merged;
    QHash<QString, QPixmap> m_thumbnails;
    // The stored bytes each project template's picture was decoded from, so a rebuild decodes
    // only what changed; decoding runs on a worker, a round overtaken by a newer one is dropped.
    QHash<QString, QByteArray> m_decodedPictures;
    // The components each project template's sketch was drawn from, for the rows showing one.
    QHash<QString, QJsonArray> m_sketchedFrom;
    LatestRound m_pictureRound;
    LatestRound m_sketchRound;
    IconProvider m_assistantIcon;
    InsertCheck m_insertCheck;
    QAction *m_insertTemplate = nullptr;
    QAction *m_insertLinkedTemplate = nullptr;
    QAction *m_renameTemplate = nullptr;
    QAction *m_deleteTemplate = nullptr;
    QPointer<QMenu> m_templateMenu;
    QPointer<QInputDialog> m_renamePrompt;
    QPointer<QMessageBox> m_deleteQuestion;
};

} // namespace ostrel::tessan
