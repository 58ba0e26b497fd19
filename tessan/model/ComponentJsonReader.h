#pragma once
// Paste JSON's reading of clipboard text: the parse and the checks run on a worker, one text
// after another, and each result comes back on the GUI thread in the order the pastes were asked.
#include <QJsonObject>
#include <QObject>
#include <QQueue>
#include <QString>

#include <optional>

namespace ostrel::tessan {

// What clipboard text holds for Paste JSON.
struct ComponentJsonRead {
    enum class Outcome { Component, Empty, TooLong, NotJson, NotAComponent, TooDeep };
    Outcome outcome = Outcome::Empty;
    QString detail;        // the parser's error text, or the component check's problem
    QJsonObject component; // for Outcome::Component
};

// Where a paste was asked for. The openings tell a view or project opened again under the same
// name from the one the paste was meant for.
struct ComponentPasteTarget {
    QString screenName;
    quint64 projectOpening = 0; // which opening of a project the window was at
    quint64 viewOpening = 0;    // which opening of the view's tab; 0 when it had none

    bool operator==(const ComponentPasteTarget &) const = default;
};

// The bounds, the parse and the component checks, in that order; runs on any thread.
ComponentJsonRead readComponentJson(const QString &clipboardText);

class ComponentJsonReader : public QObject
{
    Q_OBJECT
public:
    explicit ComponentJsonReader(QObject *parent = nullptr);

    // Reads the text for that target once every earlier text has been read and handed out. A text
    // over the limit is refused in turn without being kept; the same paste again (target and text)
    // while it is still on its way adds nothing.
    void read(const ComponentPasteTarget &target, const QString &text);

signals:
    // On the GUI thread; a handler may run an event loop (a message box) before the next comes.
    void componentRead(const ostrel::tessan::ComponentPasteTarget &target, const ostrel::tessan::ComponentJsonRead &result);

private:
    void readNext();

    struct Pending {
        ComponentPasteTarget target;
        QString text;
        std::optional<ComponentJsonRead> known; // answered without a read

        bool sameAs(const Pending &other) const;
    };
    bool onItsWay(const Pending &paste) const;

    QQueue<Pending> m_pending;
    bool m_reading = false;
    Pending m_current; // while m_reading
};

} // namespace ostrel::tessan
