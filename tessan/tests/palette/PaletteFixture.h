#pragma once
// What the palette's tests share: finding rows by text, the rows on show, and
// running something once the next modal dialog or popup menu is up.
#include "palette/ComponentPalette.h"
#include "palette/PaletteRoles.h"

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <functional>

namespace palettetest {

inline QTreeWidget *paletteTree(ostrel::tessan::ComponentPalette &palette)
{
    return palette.findChild<QTreeWidget *>(QStringLiteral("componentPaletteTree"));
}

inline QTreeWidgetItem *paletteRow(ostrel::tessan::ComponentPalette &palette, const QString &text)
{
    for (QTreeWidgetItemIterator it(paletteTree(palette)); *it; ++it)
        if ((*it)->text(0) == text)
            return *it;
    return nullptr;
}

// The texts of the rows of a kind that are not hidden (nor under a hidden row), in tree order.
inline QStringList shownRows(ostrel::tessan::ComponentPalette &palette, int kind)
{
    QStringList out;
    for (QTreeWidgetItemIterator it(paletteTree(palette)); *it; ++it) {
        bool hidden = false;
        for (QTreeWidgetItem *item = *it; item; item = item->parent())
            hidden = hidden || item->isHidden();
        if (!hidden && (*it)->data(0, ostrel::tessan::palette::RowKindRole).toInt() == kind)
            out << (*it)->text(0);
    }
    return out;
}

// Runs act once a popup or modal window of type T is up (a menu closing is not the dialog after it).
template <typename T = QWidget>
void whenPaletteModal(std::function<void(QWidget *)> act)
{
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        QWidget *top = QApplication::activePopupWidget();
        if (!qobject_cast<T *>(top))
            top = QApplication::activeModalWidget();
        if (!qobject_cast<T *>(top) || !top->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(top);
    });
    timer->start();
}

} // namespace palettetest
