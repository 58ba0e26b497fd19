#include "app/EditorButtons.h"

#include <QAbstractButton>
#include <QList>
#include <QTabWidget>

namespace ostrel::tessan {

void showTabsHolding(QWidget *widget)
{
    // A tab widget's pages sit in its own stacked widget: the page is the child two levels down.
    QList<QPair<QTabWidget *, QWidget *>> tabs;
    for (QWidget *child = widget; child && child->parentWidget(); child = child->parentWidget())
        if (auto *holder = qobject_cast<QTabWidget *>(child->parentWidget()->parentWidget());
            holder && holder->indexOf(child) >= 0)
            tabs.prepend({holder, child});
    for (const auto &[holder, page] : std::as_const(tabs))
        holder->setCurrentWidget(page);
}

void pressEditorButton(QAbstractButton *button)
{
    if (!button || !button->isEnabled())
        return;
    showTabsHolding(button);
    button->click();
}

} // namespace ostrel::tessan
