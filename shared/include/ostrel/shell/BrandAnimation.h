/*
 * Shows an intro clip, a loop clip or a still picture in one widget, with a single phase value
 * telling which applies and a signal for the intro's end.
 */
#pragma once

#include <QPixmap>
#include <QWidget>

class QMovie;

namespace ostrel::shell {

// Intro clip once, then the loop clip; a still picture when they can't play.
class BrandAnimation : public QWidget
{
    Q_OBJECT
public:
    enum class Phase : int { Intro = 0, Loop = 1, Still = 2 };

    BrandAnimation(const QString &introPath, const QString &loopPath, const QString &stillPath, const QSize &size,
                   QWidget *parent = nullptr);
    ~BrandAnimation() override;

    QSize sizeHint() const override;
    Phase phase() const { return m_phase; }

signals:
    void introCompleted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void finishIntro();
    QMovie *currentMovie() const;

    QSize m_size;
    // Both clip pointers start null, so check them before use.
    QMovie *m_intro = nullptr;
    QMovie *m_loop = nullptr;
    QPixmap m_still;
    // Starts as Intro before a clip exists, so phase() alone does not prove one is playing.
    Phase m_phase = Phase::Intro;
};

} // namespace ostrel::shell
