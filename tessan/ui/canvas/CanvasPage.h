#pragma once
// The canvas's web page. The web engine's headers stay in the .cpp file.
class QUrl;
class QWebEnginePage;
class QWebEngineView;

namespace ostrel::tessan {

struct NavigationOrigin;

// A page that keeps to the origin it was loaded from, accepts only the gateway
// certificates the user pinned, and writes its console to the log. Owned by the view.
QWebEnginePage *createCanvasPage(QWebEngineView *view);
// Replaces the page's trusted origin; call before every load.
void setCanvasOrigin(QWebEnginePage *page, const QUrl &url);
NavigationOrigin canvasOrigin(const QWebEnginePage *page);

} // namespace ostrel::tessan
