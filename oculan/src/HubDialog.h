#pragma once
// The Hub: the saved views as cards, with add, edit, remove, launch and auto-launch.
#include "OculanViewStore.h"

#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <optional>

class QGridLayout;
class QLabel;
class QNetworkAccessManager;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace ostrel::oculan {

class ViewCard;
class CountdownRing;

class OculanHubDialog : public QDialog
{
    Q_OBJECT
public:
    explicit OculanHubDialog(QWidget *parent = nullptr);

    // Once the views are read; asked before, it waits for them.
    void armAutoLaunch();
    OculanView chosenView() const { return m_selected; }
    void reject() override;

    // What a test reads.
    const OculanViewStore &store() const { return m_store; }
    const QList<ViewCard *> &cards() const { return m_cards; }
    bool hasSelection() const { return m_hasSelection; }
    QPushButton *launchButton() const { return m_launch; }
    QString footerNote() const;
    bool countdownShown() const;
    bool emptyStateShown() const;
    // The saved views are read (off the GUI thread) and shown.
    bool viewsShown() const { return m_viewsShown; }
    int countdownRemaining() const { return m_remaining; }
    void addView();
    void editView(const OculanView &view);
    void removeSelectedView();

signals:
    void viewsLoaded();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildViewsPage(QWidget *page);
    void buildCountdownPage(QWidget *page);
    void rebuildCards();
    void selectCard(ViewCard *card);
    void updateActions();
    void updateFooter();
    void launch(const OculanView &view);
    void viewAdded(const OculanView &view);
    void viewEdited(const OculanView &before, const OculanView &view);
    void viewRemoved(const OculanView &asked);
    void setLaunchWhenSaved(const std::optional<QString> &id);
    void dropWaitingLaunch();
    void countdownTick();
    void cancelCountdown();
    void refreshHealth();
    // The views and the selection before a change, to go back to when it is not saved.
    struct Shown
    {
        QList<OculanView> views;
        OculanView selected;
        bool hasSelection = false;
        // The read these views came from.
        quint64 read = 0;
    };
    Shown shown() const;
    void readViews(bool atStart);
    void viewsRead(const OculanViewStore::Read &read, bool atStart);
    // Adds what the files set aside are said as; true when any of it was not said yet.
    bool noteSetAside(const QList<OculanViewStore::SetAside> &files, bool atStart);
    void saveStore(const Shown &before);
    void storeSaved(const QString &error);
    const OculanView *storedView(const QString &id) const;
    void sayViewGone(const QString &title, const QString &text);
    void noteStoreProblems();
    void showStoreNotice();

    OculanViewStore m_store;
    QNetworkAccessManager *m_manager;
    QList<ViewCard *> m_cards;
    OculanView m_selected;
    bool m_hasSelection = false;
    QString m_countdownId;
    int m_total = 0;
    int m_remaining = 0;
    QTimer m_countdownTimer;
    QTimer m_refreshTimer;
    QStackedWidget *m_pages = nullptr;
    QStackedWidget *m_viewsStack = nullptr;
    QWidget *m_gridHost = nullptr;
    QGridLayout *m_grid = nullptr;
    QWidget *m_headerActions = nullptr;
    QWidget *m_footer = nullptr;
    QPushButton *m_edit = nullptr;
    QPushButton *m_remove = nullptr;
    QPointer<QMessageBox> m_removeQuestion;
    QPointer<QMessageBox> m_notSavedNotice;
    QPointer<QMessageBox> m_notReadNotice;
    QPushButton *m_launch = nullptr;
    QLabel *m_note = nullptr;
    QLabel *m_countdownName = nullptr;
    QLabel *m_countdownDetail = nullptr;
    QLabel *m_countdownNote = nullptr;
    CountdownRing *m_ring = nullptr;
    QPushButton *m_cancel = nullptr;
    // Saved views the store had to move out of the way: said once the Hub shows.
    QStringList m_storeNotices;
    bool m_storeNoticeShown = false;
    bool m_viewsShown = false;
    bool m_armWhenShown = false;
    // Saves asked for and not yet done, oldest first, each with what was shown before its change;
    // and what to go back to should the last of them fail.
    QList<Shown> m_unsaved;
    std::optional<Shown> m_backTo;
    // The view to launch once the saves asked for before the launch are written.
    std::optional<QString> m_launchWhenSaved;
};

} // namespace ostrel::oculan
