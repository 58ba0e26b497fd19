#pragma once

#include <QList>
#include <QSet>
#include <QSize>
#include <QStringList>
#include <QWidget>

namespace ostrel::tessan {

struct BreadcrumbSegment {
    QString id; // empty: not clickable
    QString label;
};

// Thin path bar above the canvas with the canvas size at its right end.
class BreadcrumbBar : public QWidget
{
    Q_OBJECT
public:
    explicit BreadcrumbBar(QWidget *parent = nullptr);
    void setSegments(const QList<BreadcrumbSegment> &segments);
    void setCanvasSize(const QSize &size);
    QSize canvasSize() const { return m_canvasSize; }
    QList<BreadcrumbSegment> segments() const { return m_segments; }
    QList<QRect> segmentRects() const;
    int segmentAt(const QPoint &pos) const;
    int hoverIndex() const { return m_hover; }
    QSize sizeHint() const override;

signals:
    void segmentActivated(const QString &segmentId);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QList<BreadcrumbSegment> m_segments;
    QSize m_canvasSize;
    int m_hover = -1;
};

// Category strip of the property inspector.
class InspectorTabBar : public QWidget
{
    Q_OBJECT
public:
    explicit InspectorTabBar(QWidget *parent = nullptr);
    static QStringList defaultCategories();
    static QString categoryLabel(const QString &id);
    void setCurrentCategory(const QString &id);
    QString currentCategory() const { return m_current; }
    void setCategoryEnabled(const QString &id, bool enabled);
    bool isCategoryEnabled(const QString &id) const;
    QString firstEnabledCategory() const;
    // Where tab index is shown; empty while it is scrolled out of the strip.
    QRect tabRect(int index) const;
    int tabAt(const QPoint &pos) const;
    // A strip narrower than its tabs shows the ones that fit whole and two arrows at its right
    // end (-1 back, +1 on) instead of cutting a label.
    bool scrollsTabs() const;
    QRect scrollArrowRect(int direction) const;
    int firstShownTab() const { return m_first; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void categoryActivated(const QString &id);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Makes an enabled category current and says so, as a click on its tab does.
    void activate(const QString &id);
    // The tab's place with the strip unscrolled.
    QRect unscrolledTabRect(int index) const;
    // The width the tabs have beside the arrows.
    int tabRoom() const;
    // The furthest on the arrows go: the tabs from there on fit whole.
    int lastFirstTab() const;
    // Scrolls so the current tab is shown whole.
    void showCurrentTab();

    QStringList m_ids;
    QString m_current;
    QSet<QString> m_disabled;
    int m_hover = -1;
    int m_first = 0;
};

// Tab strip on top of the left dock, with a problem-count badge.
class LeftDockTabBar : public QWidget
{
    Q_OBJECT
public:
    explicit LeftDockTabBar(QWidget *parent = nullptr);
    static QStringList defaultTabs();
    QString tabLabel(const QString &id) const;
    static QString badgeText(int count);
    void setCurrentTab(const QString &id);
    QString currentTab() const { return m_current; }
    void setWorkspaceId(const QString &id);
    void setProblemCount(int count, bool hasErrors);
    int problemCount() const { return m_problems; }
    QRect tabRect(int index) const;
    int tabAt(const QPoint &pos) const;
    QSize sizeHint() const override;

signals:
    void tabActivated(const QString &id);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    // Tab reaches it; Left and Right change the tab, as on any tab bar.
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void activate(const QString &id);
    // The label and badge of a tab, without its padding.
    int contentWidth(int index) const;

    QStringList m_ids;
    QString m_current;
    QString m_workspace;
    int m_problems = 0;
    bool m_hasErrors = false;
    int m_hover = -1;
};

struct WorkspaceRailItem {
    QString id;
    QString title;
    QString iconPath;
};

// Narrow vertical bar of workspace icons with a preferences button at its foot.
class WorkspaceRail : public QWidget
{
    Q_OBJECT
public:
    explicit WorkspaceRail(QWidget *parent = nullptr);
    void setWorkspaces(const QList<WorkspaceRailItem> &items);
    QList<WorkspaceRailItem> workspaces() const { return m_items; }
    void setActiveWorkspace(const QString &id);
    QString activeWorkspace() const { return m_active; }
    int hitTest(const QPoint &pos) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void workspaceActivated(const QString &workspaceId);
    void activeWorkspaceChanged(const QString &workspaceId);
    void preferencesRequested();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QList<WorkspaceRailItem> m_items;
    QString m_active;
    int m_hover = -1;
};

} // namespace ostrel::tessan
