#pragma once

#include <QIcon>
#include <QPixmap>

class QSvgRenderer;

// Whether the assistant may be offered anywhere in the designer, and its marks.
namespace ostrel::tessan::ondira {

class OndiraApi;

struct OndiraContext {
    // The main window's assistant client (not owned); null when there is none.
    OndiraApi *client = nullptr;
    // The signed-in user holds "AiUse".
    bool canUse = false;
};

// The process's one record; only the main window writes it.
OndiraContext &ondiraContext();
bool ondiraAvailable();

} // namespace ostrel::tessan::ondira

namespace ostrel::tessan {

// The assistant's eye in the current theme's colours, at 1x and 2x; make it again after a theme change.
QIcon ondiraEyeIcon(int size);
// The assistant's logo for the current theme at the screen's pixel ratio; null when the artwork does not load.
QPixmap ondiraLogoPixmap(int size);
QPixmap renderSvgPixmap(QSvgRenderer &renderer, int size, double ratio);

} // namespace ostrel::tessan
