#pragma once
// The frame of the inspector's large dialogs (events, style): a header band with the title over
// a muted subtitle, a list down the left side that picks the page, and a footer band for the buttons.
#include <QString>

class QHBoxLayout;
class QWidget;

namespace ostrel::tessan::inspector {

struct DialogBand {
    QWidget *widget = nullptr;
    // Takes more at its right end.
    QHBoxLayout *layout = nullptr;
};

// The subtitle is left out when empty; `subtitleName` is its object name.
DialogBand dialogHeader(QWidget *parent, const QString &title, const QString &subtitle, const QString &subtitleName);
DialogBand dialogFooter(QWidget *parent);
// The sheet of the page list down the dialog's left side, in the theme in force.
QString dialogSidebarStyle();

} // namespace ostrel::tessan::inspector
