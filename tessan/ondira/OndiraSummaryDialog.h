#pragma once

#include "ondira/OndiraApi.h"

#include <QDialog>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace ostrel::tessan::ondira {

// The assistant's summary of one subject (a tag folder, UDT instance, device, screen or
// alarm group) with its sources and the data classes sent to the model.
class OndiraSummaryDialog : public QDialog
{
public:
    // A null api means the process's assistant client.
    OndiraSummaryDialog(SummaryRequest request, OndiraApi *api, QWidget *parent = nullptr);

    void run(bool refresh);
    void showResult(const SummaryResult &result);

private:
    SummaryRequest request;
    OndiraApi *api = nullptr;
    quint64 serial = 0;
    QLabel *titleLabel = nullptr;
    QLabel *statusLabel = nullptr;
    QPlainTextEdit *summaryView = nullptr;
    QListWidget *sourcesList = nullptr;
    QLabel *aiLabel = nullptr;
    QLabel *classesLabel = nullptr;
    QPushButton *refreshButton = nullptr;
};

QString subjectTitle(const SummaryRequest &request);
// Opens the dialog at once; null when the assistant may not be offered.
QWidget *showOndiraSummary(QWidget *parent, const QString &kind, const QString &id);

} // namespace ostrel::tessan::ondira
