#pragma once
// Tab order of pages whose parts are made in their final places.

class QScrollArea;

namespace ostrel::tessan {

// Moves the scroll area's own tab stop behind the last one of its content, where it is when the
// content was made first and put into the area afterwards.
void placeTabStopAfterContent(QScrollArea *area);

} // namespace ostrel::tessan
