/*
 * Keeps a window's size, place and, for a main window, its toolbar and dock layout between runs,
 * in the kit's settings under "<key>/geometry" and "<key>/state". Remembering a window restores it
 * first and then attaches an event filter that saves it on each close or hide.
 */
#include "ostrel/shell/WindowGeometry.h"
#include "ostrel/shell/KitSettings.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QEvent>
#include <QMainWindow>
#include <QSettings>

#include <memory>

namespace ostrel::shell {

namespace {

QString geometryKey(const QString &key) { return key + QStringLiteral("/geometry"); }
QString stateKey(const QString &key) { return key + QStringLiteral("/state"); }

// Saves the watched window's geometry when it closes or hides.
class GeometryKeeper : public QObject
{
public:
    GeometryKeeper(QWidget *window, QString key, int stateVersion)
        : QObject(window)
        , m_key(std::move(key))
        , m_stateVersion(stateVersion)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sees the close before the window does, so the geometry is saved even if the
        // window then refuses to close. Returning false lets the event go on.
        if ((event->type() == QEvent::Close || event->type() == QEvent::Hide) && watched == parent())
            saveWindowGeometry(static_cast<QWidget *>(watched), m_key, m_stateVersion);
        return false;
    }

private:
    QString m_key;
    int m_stateVersion;
};

} // namespace

bool restoreWindowGeometry(QWidget *window, const QString &key, int stateVersion)
{
    if (!window || key.isEmpty())
        return false;
    const QByteArray geometry = kitSettings::value(geometryKey(key)).toByteArray();
    // The result speaks for the geometry alone. The layout is tried regardless, and Qt turns it
    // down if it was saved under another stateVersion.
    const bool restored = !geometry.isEmpty() && window->restoreGeometry(geometry);
    if (auto *main = qobject_cast<QMainWindow *>(window)) {
        const QByteArray state = kitSettings::value(stateKey(key)).toByteArray();
        if (!state.isEmpty())
            main->restoreState(state, stateVersion);
    }
    return restored;
}

void saveWindowGeometry(const QWidget *window, const QString &key, int stateVersion)
{
    if (!window || key.isEmpty())
        return;
    kitSettings::setValue(geometryKey(key), window->saveGeometry());
    if (const auto *main = qobject_cast<const QMainWindow *>(window))
        kitSettings::setValue(stateKey(key), main->saveState(stateVersion));
}

bool rememberWindowGeometry(QWidget *window, const QString &key, int stateVersion)
{
    if (!window || key.isEmpty())
        return false;
    const bool restored = restoreWindowGeometry(window, key, stateVersion);
    // Owned by the window, its parent, and deleted with it. Each call adds one more keeper.
    new GeometryKeeper(window, key, stateVersion);
    return restored;
}

} // namespace ostrel::shell
