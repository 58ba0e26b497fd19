/*
 * Shows the log in a read-only text view that is refilled when the filter changes and extended as
 * entries arrive, those from other threads by way of a shared queue.
 */
#pragma once
#include "app/DiagnosticLog.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QPlainTextEdit;

namespace ostrel::tessan {

// A live view of the diagnostic log: filter, copy, save, clear.
class DiagnosticConsoleDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DiagnosticConsoleDialog(QWidget *parent = nullptr);
    ~DiagnosticConsoleDialog() override;
    QString shownText() const;

private:
    struct Pending;

    void rebuild();
    void appendEntries(const QList<DiagnosticLog::Entry> &entries);
    void showPending();
    void save();
    void saveTo(const QString &path);

    QPlainTextEdit *m_view = nullptr;
    QCheckBox *m_autoScroll = nullptr;
    QCheckBox *m_errorsOnly = nullptr;
    // Shared with the log connection's handler, which can outlive the dialog on another thread.
    std::shared_ptr<Pending> m_pending;
    QMetaObject::Connection m_fromLog;
};

} // namespace ostrel::tessan
