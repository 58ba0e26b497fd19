#pragma once
// A planned screen import carried out on the project's screens in one go, so a
// file of hundreds of views is written (and the page model published) once,
// not once per view. Names, old-form roots and stamps follow the bridge's own
// rules for an imported and an upserted screen.
#include "model/ScreenImport.h"

#include <QJsonArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace ostrel::tessan {

struct ScreenImportCounts {
    int added = 0;
    int renamed = 0;
    int overwritten = 0;
    int skipped = 0;
    QString lastImported;
    // The names the added and overwritten screens were stored under, in file order.
    QStringList written;
};

// `screens` in, the screens with the plan applied out. A screen added never takes the name of a
// view in `inherited`, which it would replace.
QJsonArray applyScreenImport(QJsonArray screens, const QList<PlannedScreen> &plan, const QString &stamp,
                             ScreenImportCounts &counts, const QSet<QString> &inherited = {});

// The embed loop that the screens written would close once `screens` replaced the model's own
// (one a screen was already on before stays its own business); empty when none.
QStringList screenImportEmbedLoop(const QVariantMap &model, const QJsonArray &screens, const QStringList &written);
// The refusal, naming that loop.
QString screenImportLoopMessage(const QStringList &loop);

} // namespace ostrel::tessan
