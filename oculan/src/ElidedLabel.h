#pragma once
// A one-line label that a long name must not widen past the screen.
#include <QLabel>

namespace ostrel::oculan {

// It asks for its whole text's width, takes what it is given, and elides what does not fit.
// Its text is plain, as it paints it: names come from outside.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace ostrel::oculan
