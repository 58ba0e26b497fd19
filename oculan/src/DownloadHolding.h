#pragma once
// Where a page's downloads wait, under the cache, while the operator is asked where they go.
#include <QString>
#include <QStringList>

#include <atomic>

namespace ostrel::oculan {

// The folder under the cache that holds every run's folder.
QString downloadHoldingBase();
// This run's folder, made on first use and gone at the program's end; empty (with why in error)
// when it could not be made. It is locked, so another kiosk of the same user clearing leftovers
// never takes it.
QString downloadHoldingFolder(QString *error);
// Removes what runs that are over left in the holding base: their lock is free, gone, or one
// such a run never finished writing. Any thread; it ends early once stop is set.
void clearDownloadLeftovers(const std::atomic_bool *stop = nullptr);
// The same on a worker, one sweep at a time, so a large or slow base never holds a window's
// start; the program's end stops it.
void clearDownloadLeftoversLater();
// Removes everything in this run's folder whose name starts with none of the prefixes (the
// downloads still held).
void emptyDownloadHoldingFolder(const QStringList &keepPrefixes);
// Removes everything in `folder` whose name starts with one of the prefixes (downloads that are over).
void removeEndedDownloads(const QString &folder, const QStringList &endedPrefixes);

} // namespace ostrel::oculan
