#pragma once
// Asks before a view that others still point at is deleted: names each place, and offers
// another view to point them at instead.
#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;

namespace ostrel::tessan {

class DeleteViewDialog : public QDialog
{
    Q_OBJECT
public:
    // otherViews: where the references may be moved, in the order offered.
    DeleteViewDialog(const QString &name, const QStringList &references, const QStringList &otherViews,
                     QWidget *parent = nullptr);

    // The view chosen to take the references; empty to remove them.
    QString retarget() const;
    QLabel *intro() const { return m_intro; }

private:
    QLabel *m_intro = nullptr;
    QComboBox *m_target = nullptr;
};

} // namespace ostrel::tessan
