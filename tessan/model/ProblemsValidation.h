#pragma once

#include "model/ModuleProblems.h"
#include "model/TagReferences.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace ostrel::tessan {

// One problems run over the page model: local checks at once, the existence of
// the referenced tags asked of the gateway in one request. Only the answer of
// the latest request is shown.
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
    quint64 generation() const { return m_generation; }

    void run(const QVariantMap &pageModel);

signals:
    void problemsReady(const QList<ostrel::tessan::projectindex::Problem> &rows);
    void validationUnavailable(const QString &reason);

private:
    struct Pending;
    void finish(const Pending &pending, bool ok, const QStringList &missing, const QString &error);

    TagValidator m_validator;
    std::optional<QStringList> m_profileIds;
    QList<projectindex::Problem> m_bindingErrors;
    quint64 m_generation = 0;
};

} // namespace ostrel::tessan
