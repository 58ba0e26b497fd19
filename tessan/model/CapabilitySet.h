#pragma once

#include <QSet>
#include <QString>

namespace ostrel::tessan {

// The signed-in user's capability names as the access token carried them; without
// a claim at all the rights are unknown and nothing is granted.
struct CapabilitySet {
    QSet<QString> names;
    bool hasCapsClaim = false;
    bool grants(const QString &name) const { return hasCapsClaim && names.contains(name); }
};

} // namespace ostrel::tessan
