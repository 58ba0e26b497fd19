#pragma once
// The designer's widget benchmarks: offscreen, drawn in the designer's own style.

#include "QtBenchRun.h"
#include "ostrel/style/OstrelStyle.h"

#include <QApplication>

namespace ostrel::bench {

inline int runStyledWidgetBenchmarks(int &argc, char **argv)
{
    const OffscreenRun run;
    QApplication app(argc, argv);
    tessan::OstrelStyle::apply(app);
    return runBenchmarks(argc, argv);
}

} // namespace ostrel::bench
