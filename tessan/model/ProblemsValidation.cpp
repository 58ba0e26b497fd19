#include "model/ProblemsValidation.h"

#include "model/EmbedLoops.h"
#include "model/OffThread.h"
#include "model/PageModelEntries.h"

#include <QHash>
#include <QPointer>
#include <QSet>

namespace ostrel::tessan {

struct ProblemsValidation::Pending {
    quint64 generation = 0;
    // For the worker that matches the gateway's answer, to stop once the run is overtaken.
    std::optional<LatestRound::Round> round;
    QList<TagReference> screenRefs;
    bool truncated = false;
    QList<projectindex::Problem> containerProblems;
    QList<projectindex::Problem> moduleProblems;
    QList<ModuleTagReference> moduleRefs;
};

ProblemsValidation::ProblemsValidation(QObject *parent)
    : QObject(parent)
{
}

void ProblemsValidation::setTagValidator(TagValidator validator)
{
    m_validator = std::move(validator);
}

void ProblemsValidation::setProfileIds(std::optional<QStringList> ids)
{
    m_profileIds = std::move(ids);
}

void ProblemsValidation::setBindingErrorProblems(QList<projectindex::Problem> rows)
{
    m_bindingErrors = std::move(rows);
}

namespace {

struct ProblemsQueue;

} // namespace

void ProblemsValidation::run(const QVariantMap &pageModel)
{
    // Every run is a new generation, so that the answer of one before it is dropped too.
    const LatestRound::Round round = m_generation.start();
    const quint64 generation = round.number();
    runOffThread<std::optional<std::pair<Pending, QStringList>>>(
        this, "checking the project for problems",
        [pageModel, profileIds = m_profileIds, round]()
            -> std::optional<std::pair<Pending, QStringList>> {
            if (round.overtaken())
                return std::nullopt;
            Pending pending;
            pending.generation = round.number();
            pending.round = round;
            pending.screenRefs = collectProjectTagReferences(pageModel);
            pending.containerProblems = screenContainerProblems(pageModel);
            // Made by a pull, a rename or an older designer: each insert refuses one, this names the
            // stored ones, pointing at the embed that starts the loop.
            const QList<QStringList> loops = embedLoopsIn(pageModel);
            // Each loop's first view alone, found in one pass: a search of every screen per loop
            // is slow on a project with thousands of them.
            QSet<QString> starts;
            for (const QStringList &loop : loops)
                starts.insert(loop.first());
            QHash<QString, QVariantMap> startAlone;
            if (!starts.isEmpty())
                for (const QVariant &entry : pageModel.value(QStringLiteral("screens")).toList())
                    if (const QString name = pageModelMember(entry, QStringLiteral("name")).toString();
                        starts.contains(name) && !startAlone.contains(name))
                        startAlone.insert(name, QVariantMap{{QStringLiteral("screens"), QVariantList{entry}}});
            for (const QStringList &loop : loops)
                pending.containerProblems << projectindex::Problem{
                    QStringLiteral("error"), QStringLiteral("embedLoop"), embedLoopFoundMessage(loop), loop.first(),
                    embedShowing(startAlone.value(loop.first()), loop.first(), loop.value(1)),
                    QStringLiteral("props.viewName")};
            ModuleChecks modules = checkModules(pageModel, profileIds);
            pending.moduleRefs = std::move(modules.refs);
            pending.moduleProblems = std::move(modules.problems);
            QStringList paths;
            QSet<QString> seen;
            const auto addPath = [&](const QString &path) {
                if (!seen.contains(path)) {
                    seen.insert(path);
                    paths << path;
                }
            };
            for (const TagReference &ref : std::as_const(pending.screenRefs))
                addPath(ref.path);
            for (const ModuleTagReference &ref : std::as_const(pending.moduleRefs))
                addPath(ref.path);
            return std::pair{std::move(pending), std::move(paths)};
        },
        [this, generation](const std::optional<std::pair<Pending, QStringList>> &found) {
            if (found && m_generation.isLatest(generation))
                checked(found->first, found->second);
        },
        [this, generation](const QString &reason) {
            if (m_generation.isLatest(generation))
                emit validationUnavailable(reason);
        },
        serialQueue<ProblemsQueue>());
}

// What the run found without the gateway, in the order a checked run lists it.
QList<projectindex::Problem> ProblemsValidation::localProblems(const Pending &pending) const
{
    return m_bindingErrors + pending.containerProblems + pending.moduleProblems;
}

void ProblemsValidation::checked(Pending pending, QStringList paths)
{
    if (paths.isEmpty()) {
        emit problemsReady(localProblems(pending));
        return;
    }
    if (!m_validator) {
        emit problemsReady(localProblems(pending), QStringLiteral("no Kestor connection"));
        return;
    }
    if (paths.size() > kMaxPathsPerRequest) {
        paths = paths.first(kMaxPathsPerRequest);
        pending.truncated = true;
    }
    QPointer<ProblemsValidation> self(this);
    m_validator(paths, [self, pending](bool ok, const QStringList &missing, const QString &error) {
        if (!self)
            return;
        // Handled after the current event, whatever thread of events the reply came on.
        QMetaObject::invokeMethod(
            self.data(),
            [self, pending, ok, missing, error] {
                if (self)
                    self->finish(pending, ok, missing, error);
            },
            Qt::QueuedConnection);
    });
}

void ProblemsValidation::finish(const Pending &pending, bool ok, const QStringList &missing, const QString &error)
{
    if (!m_generation.isLatest(pending.generation))
        return;
    if (!ok) {
        // A gateway that cannot check the tags hides none of what was found here.
        emit problemsReady(localProblems(pending), error.trimmed().isEmpty() ? QStringLiteral("request failed") : error);
        return;
    }
    // Every reference of the project against the gateway's answer: on the worker, like the walk.
    const quint64 generation = pending.generation;
    runOffThread<std::optional<QList<projectindex::Problem>>>(
        this, "matching the tag references",
        [pending, missing, bindingErrors = m_bindingErrors]() -> std::optional<QList<projectindex::Problem>> {
            if (pending.round && pending.round->overtaken())
                return std::nullopt;
            QList<projectindex::Problem> rows = findBrokenTagPaths(pending.screenRefs, missing);
            rows += bindingErrors;
            rows += pending.containerProblems;
            rows += pending.moduleProblems;
            rows += brokenModuleTagPaths(pending.moduleRefs, missing);
            if (pending.truncated)
                rows << projectindex::Problem{QStringLiteral("warning"), QStringLiteral("validationTruncated"),
                                              QStringLiteral("Too many unique tag paths to validate in one pass — some "
                                                             "bindings were not checked."),
                                              {}, {}, {}};
            return rows;
        },
        [this, generation](const std::optional<QList<projectindex::Problem>> &rows) {
            if (rows && m_generation.isLatest(generation))
                emit problemsReady(*rows);
        },
        [this, pending](const QString &reason) {
            if (m_generation.isLatest(pending.generation))
                emit problemsReady(localProblems(pending), reason);
        },
        serialQueue<ProblemsQueue>());
}

} // namespace ostrel::tessan
