#pragma once

#include <QDialog>

#include <functional>

namespace ostrel::tessan::recorddialog {

// A record dialog whose Cancel, Escape and close button ask before dropping what was typed.
class RecordDialog : public QDialog
{
public:
    explicit RecordDialog(QWidget *parent);

    // True when the record the fields would write differs from the one they opened with.
    std::function<bool()> changed;

    void reject() override;
};

} // namespace ostrel::tessan::recorddialog
