#pragma once

#include "model/LatestRound.h"
#include "model/ModuleProblems.h"
#include "model/TagReferences.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace ostrel::tessan {

// One problems run over the page model: local checks on a worker (a walk of the
// whole project takes longer than a frame), then the existence of the referenced
// tags asked of the gateway in one request. Only the latest run is shown: a run
// asked for again before it is done is dropped, and so is its answer. When the
// gateway cannot check the tags, the local findings are shown all the same.
class ProblemsValidation : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype kMaxPathsPerRequest = 2000;
    using TagValidationDone = std::function<void(bool ok, const QStringList &missing, const QString &error)>;
    // Sends the paths to the gateway; the callback may run later, on the GUI thread.
    using TagValidator = std::function<void(const QStringList &paths, TagValidationDone done)>;

    explicit ProblemsValidation(QObject *parent = nullptr);

    // No validator means no gateway connection.
    void setTagValidator(TagValidator validator);
    // No list until the notification profiles have loaded.
    void setProfileIds(std::optional<QStringList> ids);
    void setBindingErrorProblems(QList<projectindex::Problem> rows);
    quint64 generation() const { return m_generation.current(); }

    // The model is a copy the worker reads; later edits of the project do not reach it.
    void run(const QVariantMap &pageModel);

signals:
    // A reason says why the tag paths were not checked; the rows are then the local findings only.
    void problemsReady(const QList<ostrel::tessan::projectindex::Problem> &rows,
                       const QString &tagCheckUnavailable = QString());
    // The project itself could not be checked: nothing was found, not even locally.
    void validationUnavailable(const QString &reason);

private:
    struct Pending;
    void checked(Pending pending, QStringList paths);
    void finish(const Pending &pending, bool ok, const QStringList &missing, const QString &error);
    QList<projectindex::Problem> localProblems(const Pending &pending) const;

    TagValidator m_validator;
    std::optional<QStringList> m_profileIds;
    QList<projectindex::Problem> m_bindingErrors;
    LatestRound m_generation;
};

} // namespace ostrel::tessan
