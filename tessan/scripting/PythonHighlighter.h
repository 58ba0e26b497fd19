#pragma once
// Python colouring for the designer's code editors. References into the gateway's
// scripting module ("ostrel.…") that the published API does not know lose their
// colour, so a call that will fail shows at once.
#include <QSet>
#include <QString>
#include <QSyntaxHighlighter>

class QTextDocument;

namespace ostrel::tessan {

class PythonHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
public:
    explicit PythonHighlighter(QTextDocument *document);

    // Full dotted names of the scripting API; an unchanged set costs nothing.
    void setKnownNames(const QSet<QString> &names);

protected:
    void highlightBlock(const QString &text) override;

private:
    bool isKnownPrefix(const QString &prefix) const;

    QSet<QString> m_knownNames;
    // Every dotted prefix of a known name ("ostrel.tags" of "ostrel.tags.read"): a module or namespace.
    QSet<QString> m_knownParents;
};

} // namespace ostrel::tessan
