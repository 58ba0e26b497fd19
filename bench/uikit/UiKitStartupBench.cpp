// Time from an idle application to the first painted frame of the kit gallery,
// with the kit's style, palette and sheet, beside the same window under a bare
// Fusion style; plus the style-sheet build and the font registration alone.
// Run: QT_QPA_PLATFORM=offscreen build/bench/bench_uikit_startup
#include "ostrel/gallery/KitGallery.h"
#include "ostrel/style/OstrelStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QStyleFactory>

#include <benchmark/benchmark.h>

#include <memory>

using namespace ostrel::tessan;

namespace {

// Points at the application on main's stack and does not own it. Benchmark functions receive only
// their state, so they reach the application through this; main sets it before running them.
QApplication *app = nullptr;

// Counts the paint events of one widget.
class PaintSeen : public QObject
{
public:
    // Never goes back to false, so each measured frame needs a new object.
    bool painted = false;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            painted = true;
        // Returning false lets the event travel on to the widget; true would swallow the paint
        // that is being measured.
        return false;
    }
};

// Building and destroying the gallery happen in here, so both count towards the callers' times.
void showAndWaitForFirstFrame()
{
    KitGallery gallery(QStringLiteral("bench"));
    PaintSeen seen;
    gallery.installEventFilter(&seen);
    gallery.show();
    while (!seen.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    benchmark::DoNotOptimize(seen.painted);
}

void BM_BareFusionFirstFrame(benchmark::State &state)
{
    for (auto _ : state) {
        // Style, palette and sheet belong to the whole application, so whatever an earlier
        // benchmark left is reset on each pass, inside the timing.
        app->setStyleSheet(QString());
        app->setStyle(QStyleFactory::create(QStringLiteral("fusion")));
        app->setPalette(QPalette());
        showAndWaitForFirstFrame();
    }
}
BENCHMARK(BM_BareFusionFirstFrame)->Unit(benchmark::kMillisecond);

// The kit's install without the font registration (measured on its own below).
void BM_KitFirstFrame(benchmark::State &state)
{
    // Runs once per process, even if the library calls this function again with more iterations,
    // and stays outside the timed loop.
    static const QString sheet = [] {
        OstrelStyle::install(*app, OstrelTheme::Daylight);
        return OstrelStyle::styleSheetTemplate();
    }();
    for (auto _ : state) {
        // Dropping the old sheet first makes every pass apply the full sheet anew.
        app->setStyleSheet(QString());
        // The theme is set ahead of the palette and the sheet, since neither call below is given
        // one.
        setCurrentThemeState(OstrelTheme::Daylight);
        // The application takes ownership of the style, so each pass hands it a new one.
        app->setStyle(new OstrelStyle);
        app->setPalette(OstrelStyle::ostrelPalette());
        app->setStyleSheet(OstrelStyle::resolveStyleSheetTemplate(sheet));
        showAndWaitForFirstFrame();
    }
}
BENCHMARK(BM_KitFirstFrame)->Unit(benchmark::kMillisecond);

void BM_StyleSheetBuild(benchmark::State &state)
{
    const QString sheet = OstrelStyle::styleSheetTemplate();
    for (auto _ : state) {
        QString resolved = OstrelStyle::resolveStyleSheetTemplate(sheet);
        benchmark::DoNotOptimize(resolved);
    }
}
BENCHMARK(BM_StyleSheetBuild)->Unit(benchmark::kMicrosecond);

void BM_FontRegistration(benchmark::State &state)
{
    static const char *const fonts[] = {
        ":/ostrel/fonts/Geist-Regular.ttf",    ":/ostrel/fonts/Geist-Medium.ttf",
        ":/ostrel/fonts/Geist-SemiBold.ttf",   ":/ostrel/fonts/Geist-Bold.ttf",
        ":/ostrel/fonts/GeistMono-Regular.ttf", ":/ostrel/fonts/GeistMono-Medium.ttf",
    };
    for (auto _ : state) {
        QList<int> ids;
        for (const char *f : fonts)
            ids << QFontDatabase::addApplicationFont(QString::fromLatin1(f));
        // Unregistering is untimed and lets the next pass register the fonts afresh. A failed
        // registration has the id -1 and is passed over.
        state.PauseTiming();
        for (int id : ids)
            if (id >= 0)
                QFontDatabase::removeApplicationFont(id);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FontRegistration)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Has to come before the QApplication, which picks its platform plugin on construction; a
    // platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    app = &application;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
