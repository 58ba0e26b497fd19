#include "bridge/TessanBridge.h"

#include <QEvent>

// Interim: the real bodies follow in the next commits.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace ostrel::tessan {

struct TessanBridge::Private {};

TessanBridge::TessanBridge(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
}

TessanBridge::~TessanBridge() = default;

void TessanBridge::configureGateway(const QString &baseUrl, const QString &token, const QString &projectName)
{
}

QString TessanBridge::baseUrl() const
{
    return {};
}

QString TessanBridge::token() const
{
    return {};
}

QString TessanBridge::activeProjectName() const
{
    return {};
}

QJsonObject TessanBridge::document() const
{
    return {};
}

bool TessanBridge::dirty() const
{
    return false;
}

bool TessanBridge::projectChangedOnGateway() const
{
    return false;
}

void TessanBridge::setProjectChangedOnGateway(bool changed)
{
}

bool TessanBridge::saveOverGatewayChange() const
{
    return false;
}

void TessanBridge::setSaveOverGatewayChange(bool allowed)
{
}

quint64 TessanBridge::editRevision() const
{
    return 0;
}

quint64 TessanBridge::structureRevision() const
{
    return 0;
}

bool TessanBridge::recordScreenSnapshots() const
{
    return true;
}

void TessanBridge::setRecordScreenSnapshots(bool record)
{
}

bool TessanBridge::saveInFlight() const
{
    return false;
}

void TessanBridge::reloadProjectScreens()
{
}

QVariantMap TessanBridge::buildScreensModel() const
{
    return {};
}

QVariantList TessanBridge::listScreens() const
{
    return {};
}

QVariantList TessanBridge::listPages() const
{
    return {};
}

QVariantList TessanBridge::listLibraryItems() const
{
    return {};
}

QVariantList TessanBridge::listProjectScripts() const
{
    return {};
}

QVariantList TessanBridge::listScripts() const
{
    return {};
}

int TessanBridge::countViewReferences(const QString &screenName) const
{
    return 0;
}

QJsonArray TessanBridge::currentLibraryItems() const
{
    return {};
}

QJsonArray TessanBridge::currentProjectScripts() const
{
    return {};
}

QJsonArray TessanBridge::currentScripts() const
{
    return {};
}

void TessanBridge::setCurrentLibraryItems(const QJsonArray &items)
{
}

void TessanBridge::setCurrentProjectScripts(const QJsonArray &items)
{
}

void TessanBridge::setCurrentScripts(const QJsonArray &items)
{
}

bool TessanBridge::upsertScreenWithoutUndo(const QVariantMap &screen)
{
    return false;
}

QString TessanBridge::addImportedScreen(const QJsonObject &screen)
{
    return {};
}

bool TessanBridge::overrideInheritedScreen(const QString &name)
{
    return false;
}

bool TessanBridge::setScreenField(const QString &screenName, const QString &key, const QVariant &value)
{
    return false;
}

bool TessanBridge::upsertPage(const QVariantMap &page, const QString &previousRoute)
{
    return false;
}

bool TessanBridge::deletePage(const QString &route)
{
    return false;
}

void TessanBridge::upsertLibraryItem(const QVariantMap &item)
{
}

void TessanBridge::deleteLibraryItem(const QString &id)
{
}

bool TessanBridge::upsertProjectScript(const QVariantMap &script)
{
    return false;
}

bool TessanBridge::deleteProjectScript(const QString &name)
{
    return false;
}

bool TessanBridge::upsertScript(const QVariantMap &script)
{
    return false;
}

bool TessanBridge::deleteScript(const QString &name)
{
    return false;
}

void TessanBridge::setActiveProjectField(const QString &key, const QVariant &value)
{
}

void TessanBridge::setSharedPageSettings(const QVariantMap &settings)
{
}

void TessanBridge::writeActiveProjectField(const QString &key, const QJsonValue &value)
{
}

void TessanBridge::renameLibraryItem(const QString &id, const QString &newName)
{
}

bool TessanBridge::renameProjectScript(const QString &oldName, const QString &newName)
{
    return false;
}

bool TessanBridge::renameScript(const QString &oldName, const QString &newName)
{
    return false;
}

int TessanBridge::rewriteTagPath(const QString &oldPath, const QString &newPath)
{
    return 0;
}

int TessanBridge::rewriteTagPrefix(const QString &oldPrefix, const QString &newPrefix)
{
    return 0;
}

int TessanBridge::rewriteTagReferences(const QString &oldPath, const QString &newPath, bool prefixMode)
{
    return 0;
}

QVariantList TessanBridge::findTagBindings(const QString &screenName, const QString &tagPath, bool prefixMode) const
{
    return {};
}

bool TessanBridge::canvasTagWritesArmed() const
{
    return false;
}

void TessanBridge::setCanvasTagWritesArmed(bool armed)
{
}

bool TessanBridge::event(QEvent *event)
{
    return QObject::event(event);
}

void TessanBridge::fetchProjectScreens()
{
}

QVariantMap TessanBridge::latestProjectScreens() const
{
    return {};
}

bool TessanBridge::createProject(const QString &name)
{
    return false;
}

bool TessanBridge::createScreen(const QString &name)
{
    return false;
}

bool TessanBridge::renameScreen(const QString &oldName, const QString &newName)
{
    return false;
}

bool TessanBridge::deleteScreen(const QString &name)
{
    return false;
}

bool TessanBridge::upsertScreen(const QVariantMap &screen)
{
    return false;
}

void TessanBridge::saveProjectScreens()
{
}

void TessanBridge::postMessage(const QString &type, const QVariantMap &payload)
{
}

void TessanBridge::setCanvasTagSubscriptions(const QVariantList &bindings)
{
}

void TessanBridge::writeCanvasTag(const QString &path, const QVariant &value)
{
}

void TessanBridge::reportBindingErrors(const QVariantList &errors)
{
}

void TessanBridge::reportCanvasZoom(double zoom)
{
}

void TessanBridge::notifyRootResizing(int width, int height)
{
}

void TessanBridge::requestOverrideInheritedScreen(const QString &screenName)
{
}

void TessanBridge::notifyComponentSelected(const QString &componentId, const QVariantMap &componentData)
{
}

void TessanBridge::notifyComponentDeselected()
{
}

void TessanBridge::notifyConfigureEventsRequested(const QString &componentId, const QVariantMap &componentData)
{
}

void TessanBridge::notifyMultiSelectionChanged(const QVariantList &components)
{
}

void TessanBridge::notifyClipboardCopy(const QString &componentId, const QString &screenName)
{
}

void TessanBridge::notifyClipboardCut(const QString &componentId, const QString &screenName)
{
}

void TessanBridge::notifyClipboardPaste(const QString &screenName)
{
}

void TessanBridge::notifyDeleteComponent(const QString &componentId, const QString &screenName)
{
}

void TessanBridge::notifyClipboardCopyJson(const QString &componentId, const QString &screenName)
{
}

void TessanBridge::notifyClipboardPasteJson(const QString &screenName)
{
}

void TessanBridge::notifyUndoRequested()
{
}

void TessanBridge::notifyRedoRequested()
{
}

void TessanBridge::notifySaveToLibrary(const QString &componentId)
{
}

void TessanBridge::notifySaveAsTemplate(const QString &componentIdsJson)
{
}

void TessanBridge::notifyComponentSchemas(const QString &json)
{
}

int TessanBridge::rewriteScreenTagReferences(const QString &, const QString &, const QString &, bool)
{
    return 0;
}

} // namespace ostrel::tessan
