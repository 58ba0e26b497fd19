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
    Pending next{target, {}, {}};
    // Weighed before it is kept, as the worker would weigh it.
    if (QStringView(text).trimmed().size() > kPasteJsonCharLimit)
        next.known = ComponentJsonRead{ComponentJsonRead::Outcome::TooLong, {}, {}};
    else
        next.text = text;
    // A key held down would queue another copy of the clipboard, which may be megabytes, per press.
    if (onItsWay(next))
        return;
    m_pending.enqueue(std::move(next));
    if (!m_reading)
        readNext();
}

bool ComponentJsonReader::Pending::sameAs(const Pending &other) const
{
    if (target != other.target || known.has_value() != other.known.has_value())
        return false;
    return known ? known->outcome == other.known->outcome : text == other.text;
}

bool ComponentJsonReader::onItsWay(const Pending &paste) const
{
    if (m_reading && m_current.sameAs(paste))
        return true;
    return std::any_of(m_pending.cbegin(), m_pending.cend(), [&paste](const Pending &p) { return p.sameAs(paste); });
}

void ComponentJsonReader::readNext()
{
    if (m_pending.isEmpty()) {
        m_reading = false;
        m_current = {};
        return;
    }
    // One at a time: a short text asked for second must not land before a long one asked first.
    m_reading = true;
    const Pending next = m_pending.dequeue();
    m_current = next;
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
