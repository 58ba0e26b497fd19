/*
 * Keeps the list of pastes still being parsed, so that begin refuses an identical one until finish
 * drops its entry by serial.
 */
#include "tags/PastesReading.h"

#include <algorithm>

namespace ostrel::tessan {

quint64 PastesReading::begin(int kind, const QString &text, const QString &where)
{
    if (std::any_of(m_reading.cbegin(), m_reading.cend(),
                    [&](const Paste &p) { return p.kind == kind && p.where == where && p.text == text; }))
        return 0;
    // Pre-increment makes the first serial 1, leaving 0 for refusals.
    const quint64 serial = ++m_lastSerial;
    m_reading.append({serial, kind, text, where});
    return serial;
}

void PastesReading::finish(quint64 serial)
{
    if (serial)
        m_reading.removeIf([serial](const Paste &p) { return p.serial == serial; });
}

} // namespace ostrel::tessan
