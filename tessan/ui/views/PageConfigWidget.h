#pragma once

#include "model/LatestRound.h"
#include "model/PageEntry.h"
#include "model/SharedPageSettings.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

#include <functional>


class QCheckBox;
class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMessageBox;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace ostrel::tessan {

namespace ui {
class SegmentedControl;
}

// The values of the page's and of the shared settings' corner priority controls.
const QStringList &pageCornerPriorities();
const QStringList &sharedCornerPriorities();

// The editor of the active project's pages and shared page settings: a page
// list, one form at a time with a dock side on each edge, and a strip of the
// views modified last. It writes nothing itself: every edit is reported at once
// through its signals, and its owner stores it and feeds the lists back.
class PageConfigWidget : public QWidget
{
    Q_OBJECT
public:
    explicit PageConfigWidget(QWidget *parent = nullptr);
    ~PageConfigWidget() override;

    void setPages(const QVariantList &pages);
    void setViews(const QVariantList &views);
    void setSharedSettings(const SharedPageSettings &settings);
    // The folder the owner keeps the views' preview pictures in (one per gateway and project).
    void setThumbnailsDir(const QString &folder);

    QString currentRoute() const { return m_currentRoute; }
    SharedPageSettings sharedSettings() const { return m_shared; }
    // Views of kind "docked" first, then the others, each in list order.
    QStringList orderedViewNames() const;
    // A view's declared params as name to default value.
    QVariantMap declaredParamDefaults(const QString &viewName) const;

signals:
    void newPageRequested();
    void deletePageRequested(const QString &route);
    // previousRoute: the route the page had before this edit; the owner replaces that page.
    void pageChanged(const QVariantMap &page, const QString &previousRoute);
    void sharedSettingsChanged(const QVariantMap &settings);
    void openViewRequested(const QString &viewName);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The grid of a form: the four dock sides around the centre form.
    QWidget *buildFormGrid(QFrame *centre, QFrame *(&sides)[4], bool shared);
    QFrame *makeDockSlotFrame(const QString &side, bool horizontal, bool shared);
    void fillDockSlot(QFrame *frame, const QVariantMap &slot);
    void addDockView(QFrame *frame, bool horizontal);
    // Not waited for: `picked` hears the view chosen on OK, and nothing on Cancel or with the widget gone.
    void pickDockView(const QString &current, std::function<void(const QString &)> picked);
    void editDockSlot(QFrame *frame);
    void applyDockSlotEdit(QFrame *frame, const QString &view, const QString &route, const QVariantMap &atOpen,
                           const QVariantMap &atClose);
    // Whether the side still holds that view (none: empty) and, for a page's side, the form that page.
    bool dockSlotStillShows(QFrame *frame, const QString &view, const QString &route) const;
    void sayDockSlotChangedMeanwhile();
    void emitFor(QFrame *frame);
    // A side's buttons are made anew as it changes, and Qt puts a widget made late at the end of
    // the window's Tab cycle: this puts every stop of the editor back in layout order.
    void orderTabStops();

    void onCurrentItemChanged(QListWidgetItem *item);
    void showPage();
    void showSharedSettings();
    void emitPageChanged();
    // The page as the form shows it, over the stored one.
    PageEntry formPage() const;
    void emitSharedSettingsChanged();
    void confirmDeletePage();
    void openPrimaryViewOf(QListWidgetItem *item);
    void rebuildPageList();
    void refreshPrimaryViewList(const QString &keep);
    void rebuildRecentViews();
    // A card's picture as last read: none on disk, a file that did not read, or the picture.
    struct Thumbnail {
        enum State { Missing, Unreadable, Picture } state = Missing;
        QImage image;
    };
    static Thumbnail readThumbnail(const QString &path);
    void showThumbnail(QLabel *label, const Thumbnail &thumbnail);
    QVariantMap storedPage(const QString &route) const;
    // Another page than the one being edited holds that route.
    bool routeTakenByOther(const QString &route) const;
    // The Page URL typed was refused (none: no refusal); the field keeps the text to be corrected.
    void setUrlRefusal(const QString &typed);

    QVariantList m_pages;
    QVariantList m_views;
    SharedPageSettings m_shared;
    QString m_currentRoute;
    // The page as the form last showed or reported it.
    PageEntry m_shownPage;
    QString m_thumbnailsDir;
    // The pictures of the cards shown, by path: a rebuilt strip shows them at once while they are read again.
    QHash<QString, Thumbnail> m_thumbnails;
    LatestRound m_thumbnailRound;
    bool m_loading = false;
    QPointer<QMessageBox> m_dockSlotNotice;
    QPointer<QMessageBox> m_deleteQuestion;

    QListWidget *m_pageList = nullptr;
    QListWidgetItem *m_sharedItem = nullptr;
    QPushButton *m_addButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QStackedWidget *m_stack = nullptr;

    QLineEdit *m_url = nullptr;
    QLabel *m_urlRefusal = nullptr;
    // The Page URL text refused and the route of the page it was typed for.
    QString m_refusedUrl;
    QString m_refusedFor;
    QComboBox *m_primaryView = nullptr;
    QLineEdit *m_title = nullptr;
    ui::SegmentedControl *m_pageCorner = nullptr;
    QComboBox *m_capability = nullptr;
    QComboBox *m_effect = nullptr;
    QSpinBox *m_timeout = nullptr;

    ui::SegmentedControl *m_sharedCorner = nullptr;
    QComboBox *m_updateMode = nullptr;
    QCheckBox *m_scriptRun = nullptr;
    QCheckBox *m_alarmAck = nullptr;
    QCheckBox *m_scanButton = nullptr;

    QFrame *m_pageSides[4] = {};
    QFrame *m_sharedSides[4] = {};
    QHBoxLayout *m_recentStrip = nullptr;
};

} // namespace ostrel::tessan
