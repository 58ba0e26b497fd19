#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QAbstractSpinBox;
class QLineEdit;
class QWidget;

namespace ostrel::tessan {

// Escape in one of the inspector's fields takes back what was typed since the field took the
// focus (or since its last commit), so leaving it afterwards writes nothing. A second Escape,
// with nothing left to take back, goes on to the window as before.
class TypingRevert : public QObject
{
    Q_OBJECT
public:
    explicit TypingRevert(QWidget *scope);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow(QWidget *now);
    void remember();
    bool changed() const;
    void revert();

    QWidget *m_scope;
    QPointer<QWidget> m_focus;
    QPointer<QLineEdit> m_line;
    QPointer<QAbstractSpinBox> m_spin;
    QString m_text;
    bool m_userEdited = false;
};

} // namespace ostrel::tessan
