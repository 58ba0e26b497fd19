#pragma once

class QWidget;

namespace ostrel::tessan {

namespace proposals {
struct Detail;
}

// Shows what a proposed new file would contain, compared against nothing: a screen as its
// component tree, anything else as lines of text. Window-modal over parent; returns at once
// and changes nothing.
void previewProposedScreen(const proposals::Detail &detail, QWidget *parent);

} // namespace ostrel::tessan
