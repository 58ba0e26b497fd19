// The baseline: a bare Qt widgets program that shows one window and reports
// its first paint the way the designer reports its gateway grid.
#include <QApplication>
#include <QWidget>

#include <cstdio>

namespace {
class Window : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_painted) {
            m_painted = true;
            std::fprintf(stderr, "first paint\n");
            std::fflush(stderr);
        }
    }

private:
    bool m_painted = false;
};
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Window w;
    w.resize(1280, 720);
    w.show();
    return app.exec();
}
