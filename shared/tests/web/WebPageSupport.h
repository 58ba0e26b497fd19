#pragma once
// Waits and page script runs for the tests that show web pages (kiosk and designer); they
// link the web engine, so these stay out of the kit test program.
#include <QString>
#include <QVariant>

#include <functional>

class QWebEnginePage;

bool waitFor(const std::function<bool()> &condition, int timeoutMs);
// Runs script in the page's own world and waits for its result.
QVariant pageValue(QWebEnginePage *page, const QString &script, int timeoutMs = 10000);
