#pragma once
#include "app/DiagnosticLog.h"

#include <QDialog>

class QCheckBox;
class QPlainTextEdit;

namespace ostrel::tessan {

// A live view of the diagnostic log: filter, copy, save, clear.
class DiagnosticConsoleDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DiagnosticConsoleDialog(QWidget *parent = nullptr);
    QString shownText() const;

private:
    void rebuild();
    void appendEntry(const DiagnosticLog::Entry &entry);
    void save();
    void saveTo(const QString &path);

    QPlainTextEdit *m_view = nullptr;
    QCheckBox *m_autoScroll = nullptr;
    QCheckBox *m_errorsOnly = nullptr;
};

} // namespace ostrel::tessan
