#pragma once

#include <functional>

class QWidget;

namespace ostrel::tessan {

namespace proposals {
struct Detail;
}

// Shows what a proposed new file would contain, compared against nothing: a screen as its
// component tree, anything else as lines of text. Window-modal over parent; returns at once
// and changes nothing. The content (up to a megabyte) is read and compared on a worker; the
// dialog opens only if parent is still there and stillWanted, when given, says so then.
void previewProposedScreen(const proposals::Detail &detail, QWidget *parent, std::function<bool()> stillWanted = {});

} // namespace ostrel::tessan
