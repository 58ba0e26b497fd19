#include "model/ComponentJsonReader.h"

#include "model/ComponentTree.h"
#include "model/OffThread.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <algorithm>

namespace ostrel::tessan {

ComponentJsonRead readComponentJson(const QString &clipboardText)
{
    using Outcome = ComponentJsonRead::Outcome;
    const QString text = clipboardText.trimmed();
    if (text.isEmpty())
        return {Outcome::Empty, {}, {}};
    // Bounded before it is parsed: another program's clipboard can hold anything.
    if (text.size() > kPasteJsonCharLimit)
        return {Outcome::TooLong, {}, {}};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return {Outcome::NotJson, error.errorString(), {}};
    const QJsonValue value = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    if (const QString problem = componentJsonProblem(value); !problem.isEmpty())
        return {Outcome::NotAComponent, problem, {}};
    if (jsonNestsDeeperThan(value, kPasteJsonDepthLimit))
        return {Outcome::TooDeep, {}, {}};
    return {Outcome::Component, {}, document.object()};
}

ComponentJsonReader::ComponentJsonReader(QObject *parent)
    : QObject(parent)
{
}

void ComponentJsonReader::read(const ComponentPasteTarget &target, const QString &text)
{
    // Each press would queue another copy of the clipboard, which may be megabytes.
    if (onItsWayTo(target))
        return;
    Pending next{target, {}, {}};
    // Weighed before it is kept, as the worker would weigh it.
    if (QStringView(text).trimmed().size() > kPasteJsonCharLimit)
        next.known = ComponentJsonRead{ComponentJsonRead::Outcome::TooLong, {}, {}};
    else
        next.text = text;
    m_pending.enqueue(std::move(next));
    if (!m_reading)
        readNext();
}

bool ComponentJsonReader::onItsWayTo(const ComponentPasteTarget &target) const
{
    if (m_reading && m_readingFor == target)
        return true;
    return std::any_of(m_pending.cbegin(), m_pending.cend(), [&target](const Pending &p) { return p.target == target; });
}

void ComponentJsonReader::readNext()
{
    if (m_pending.isEmpty()) {
        m_reading = false;
        return;
    }
    // One at a time: a short text asked for second must not land before a long one asked first.
    m_reading = true;
    const Pending next = m_pending.dequeue();
    m_readingFor = next.target;
    QPointer<ComponentJsonReader> self(this);
    if (next.known) {
        // Nothing to read: handed out in turn, on a later pass of the event loop like a read.
        QMetaObject::invokeMethod(
            this,
            [self, target = next.target, result = *next.known] {
                if (!self)
                    return;
                emit self->componentRead(target, result);
                if (self)
                    self->readNext();
            },
            Qt::QueuedConnection);
        return;
    }
    runOffThread<ComponentJsonRead>(
        this, "reading the clipboard for Paste JSON", [text = next.text] { return readComponentJson(text); },
        [self, target = next.target](const ComponentJsonRead &result) {
            if (!self)
                return;
            emit self->componentRead(target, result);
            if (self)
                self->readNext();
        },
        // Nothing is pasted, and the pastes asked for after it still come.
        [self](const QString &) {
            if (self)
                self->readNext();
        });
}

} // namespace ostrel::tessan
