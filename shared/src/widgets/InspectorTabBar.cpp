#include "ostrel/widgets/TabBars.h"

#include "TabStrip.h"

#include <QMouseEvent>
#include <QPainter>

namespace ostrel::tessan {

namespace {
QFont barFont(const QFont &base)
{
    QFont f = base;
    f.setWeight(QFont::Medium);
    return f;
}
} // namespace

InspectorTabBar::InspectorTabBar(QWidget *parent)
    : QWidget(parent)
    , m_ids(defaultCategories())
    , m_current(m_ids.first())
{
    setObjectName(QStringLiteral("inspectorCategoryTabs"));
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(26);
    setCursor(Qt::PointingHandCursor);
    setFont(barFont(font()));
}

QStringList InspectorTabBar::defaultCategories()
{
    return {QStringLiteral("props"), QStringLiteral("style"), QStringLiteral("layout"), QStringLiteral("meta")};
}

QString InspectorTabBar::categoryLabel(const QString &id)
{
    if (id == QLatin1String("props"))
        return QStringLiteral("Props");
    if (id == QLatin1String("style"))
        return QStringLiteral("Style");
    if (id == QLatin1String("layout"))
        return QStringLiteral("Layout");
    if (id == QLatin1String("meta"))
        return QStringLiteral("Meta");
    return QString();
}

void InspectorTabBar::setCurrentCategory(const QString &id)
{
    if (id == m_current || !m_ids.contains(id))
        return;
    m_current = id;
    update();
}

void InspectorTabBar::setCategoryEnabled(const QString &id, bool enabled)
{
    if (!m_ids.contains(id))
        return;
    const bool was = m_disabled.contains(id);
    if (enabled)
        m_disabled.remove(id);
    else
        m_disabled.insert(id);
    if (was != m_disabled.contains(id))
        update();
}

bool InspectorTabBar::isCategoryEnabled(const QString &id) const { return m_ids.contains(id) && !m_disabled.contains(id); }

QString InspectorTabBar::firstEnabledCategory() const
{
    for (const QString &id : m_ids) {
        if (!m_disabled.contains(id))
            return id;
    }
    return QString();
}

QRect InspectorTabBar::tabRect(int index) const
{
    const QFontMetrics fm(barFont(font()));
    int x = 0;
    for (int i = 0; i < m_ids.size(); ++i) {
        const int w = fm.horizontalAdvance(categoryLabel(m_ids[i])) + 22;
        if (i == index)
            return QRect(x, 0, w, 26);
        x += w;
    }
    return QRect();
}

int InspectorTabBar::tabAt(const QPoint &pos) const
{
    return strip::tabIndexAt(int(m_ids.size()), pos, [this](int i) { return tabRect(i); });
}

QSize InspectorTabBar::sizeHint() const
{
    const QFontMetrics fm(barFont(font()));
    int w = 0;
    for (const QString &id : m_ids)
        w += fm.horizontalAdvance(categoryLabel(id)) + 22;
    return QSize(w, 26);
}

QSize InspectorTabBar::minimumSizeHint() const { return QSize(0, 26); }

void InspectorTabBar::mouseMoveEvent(QMouseEvent *event)
{
    if (strip::followHover(m_hover, tabAt(event->position().toPoint())))
        update();
    QWidget::mouseMoveEvent(event);
}

void InspectorTabBar::leaveEvent(QEvent *event)
{
    if (strip::followHover(m_hover, -1))
        update();
    QWidget::leaveEvent(event);
}

void InspectorTabBar::mousePressEvent(QMouseEvent *event)
{
    const int hit = event->button() == Qt::LeftButton ? tabAt(event->position().toPoint()) : -1;
    if (hit < 0 || m_disabled.contains(m_ids[hit])) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QString id = m_ids[hit];
    if (id != m_current) {
        m_current = id;
        update();
    }
    emit categoryActivated(id);
}

void InspectorTabBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(barFont(font()));
    strip::paintTabStrip(p, rect());
    for (int i = 0; i < m_ids.size(); ++i) {
        const QRect r = tabRect(i);
        const bool disabled = m_disabled.contains(m_ids[i]);
        const bool current = !disabled && m_ids[i] == m_current;
        strip::paintTabGround(p, r, current, !disabled && i == m_hover);
        p.setPen(strip::tabTextColor(current, disabled));
        p.drawText(QRect(r.left(), r.top(), r.width(), r.height() - 2), Qt::AlignCenter, categoryLabel(m_ids[i]));
    }
}

} // namespace ostrel::tessan
