#include "ondira/WrappedText.h"

#include <QPlainTextEdit>
#include <QTextOption>

namespace ostrel::tessan::ondira {

namespace {

bool holdsLongRun(const QString &text)
{
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kMaxWordWrappedRun)
            return true;
    }
    return false;
}

} // namespace

void setWrappedText(QPlainTextEdit *view, const QString &text)
{
    if (!view)
        return;
    view->setWordWrapMode(holdsLongRun(text) ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setPlainText(text);
}

} // namespace ostrel::tessan::ondira
