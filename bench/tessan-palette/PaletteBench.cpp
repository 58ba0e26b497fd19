// The palette's search against bare Qt, in one run (offscreen, the designer's style):
// - palette: ComponentPalette holding the 54 component types and 2,000 gateway templates,
//   the search text set one keystroke further each iteration ("pump 1", typed and erased);
// - bare: a QTreeWidget of the same rows under the same headers, each row hidden or shown
//   by the same rule (every word of the text, ignoring case) for the same keystrokes.
// Target: palette <= 2x bare per keystroke.
// And the project's component library handed over again unchanged, as the window does on every
// edit of the project: ComponentPalette::setLibraryItems with a library of 100 templates of 100
// components each, beside a bare read of that list from the page model the window reads it from.
// Target: palette <= 2x bare per edit.
// Run: build/bench/bench_tessan_palette
#include "model/ComponentCatalogue.h"
#include "palette/ComponentPalette.h"

#include "StyledWidgetRun.h"

#include <QLineEdit>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

namespace {

constexpr int kTemplates = 2000;

QString templateName(int i)
{
    return QStringLiteral("Faceplate %1").arg(i, 4, 10, QLatin1Char('0'));
}
QString templateCategory(int i)
{
    return QStringLiteral("Area %1").arg(i % 40);
}
QString templateDescription(int i)
{
    static const char *const words[] = {"pump", "motor", "valve", "tank", "line", "conveyor"};
    return QStringLiteral("%1 with %2 on line %3").arg(QLatin1String(words[i % 6]), QLatin1String(words[(i / 6) % 6])).arg(i % 17);
}

QList<ostrel::tessan::palettetemplate::Entry> gatewayTemplates()
{
    QList<ostrel::tessan::palettetemplate::Entry> entries;
    for (int i = 0; i < kTemplates; ++i) {
        ostrel::tessan::palettetemplate::Entry entry;
        entry.id = QStringLiteral("t%1").arg(i);
        entry.name = templateName(i);
        entry.category = templateCategory(i);
        entry.description = templateDescription(i);
        entry.kind = QStringLiteral("component");
        entry.source = i % 3 == 0 ? ostrel::tessan::palettetemplate::Source::Shipped : ostrel::tessan::palettetemplate::Source::Company;
        entries << entry;
    }
    return entries;
}

// The keystrokes: "pump 1" typed, then erased.
QStringList keystrokes()
{
    const QString typed = QStringLiteral("pump 1");
    QStringList steps;
    for (int i = 1; i <= typed.size(); ++i)
        steps << typed.left(i);
    for (int i = typed.size() - 1; i >= 0; --i)
        steps << typed.left(i);
    return steps;
}

bool matchesWords(const QString &text, const QStringList &words)
{
    for (const QString &word : words)
        if (!text.contains(word, Qt::CaseInsensitive))
            return false;
    return true;
}

void BM_PaletteSearch(benchmark::State &state)
{
    ostrel::tessan::ComponentPalette palette;
    palette.resize(300, 800);
    palette.show();
    palette.setTemplates(gatewayTemplates());
    auto *search = palette.findChild<QLineEdit *>(QStringLiteral("componentPaletteSearch"));
    const QStringList steps = keystrokes();
    int step = 0;
    for (auto _ : state) {
        search->setText(steps.at(step++ % steps.size()));
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_PaletteSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(120);

void BM_BareTreeSearch(benchmark::State &state)
{
    QTreeWidget tree;
    tree.setHeaderHidden(true);
    tree.resize(300, 800);
    tree.show();
    QList<QPair<QTreeWidgetItem *, QString>> rows;
    QHash<QString, QTreeWidgetItem *> groups;
    for (const ostrel::tessan::CatalogueEntry &entry : ostrel::tessan::componentCatalogue()) {
        QTreeWidgetItem *&group = groups[entry.group];
        if (!group)
            group = new QTreeWidgetItem(&tree, QStringList{entry.group});
        rows.append({new QTreeWidgetItem(group, QStringList{entry.label}), entry.label});
    }
    auto *templates = new QTreeWidgetItem(&tree, QStringList{QStringLiteral("Templates")});
    QTreeWidgetItem *sources[2] = {new QTreeWidgetItem(templates, QStringList{QStringLiteral("Ostrel")}),
                                   new QTreeWidgetItem(templates, QStringList{QStringLiteral("Company")})};
    for (int i = 0; i < kTemplates; ++i) {
        const QString text = templateName(i) + QLatin1Char('\n') + templateCategory(i) + QLatin1Char('\n') + templateDescription(i)
                             + QStringLiteral("\ncomponent");
        rows.append({new QTreeWidgetItem(sources[i % 3 == 0 ? 0 : 1], QStringList{templateName(i)}), text});
    }
    tree.expandAll();
    const QStringList steps = keystrokes();
    int step = 0;
    for (auto _ : state) {
        const QStringList words = steps.at(step++ % steps.size()).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const auto &[item, text] : std::as_const(rows))
            item->setHidden(!matchesWords(text, words));
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_BareTreeSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(120);

// 100 project templates of 100 labels each, as the page model lists them.
QVariantMap pageModelWithLibrary()
{
    QVariantList items;
    for (int i = 0; i < 100; ++i) {
        QVariantList components;
        for (int c = 0; c < 100; ++c)
            components << QVariantMap{{"id", QString::number(c)}, {"type", "label"}, {"x", c * 10}, {"y", 0},
                                      {"width", 80}, {"height", 20},
                                      {"props", QVariantMap{{"value", QVariantMap{{"type", "tag"}, {"path", "[default]A/B"}}}}}};
        items << QVariantMap{{"id", QStringLiteral("lib-%1").arg(i)}, {"name", QStringLiteral("Template %1").arg(i)},
                             {"kind", "snapshot"}, {"components", components}};
    }
    return {{QStringLiteral("componentLibrary"), items}};
}

void BM_PaletteLibraryUnchanged(benchmark::State &state)
{
    ostrel::tessan::ComponentPalette palette;
    const QVariantMap model = pageModelWithLibrary();
    palette.setLibraryItems(model.value(QStringLiteral("componentLibrary")).toList());
    for (auto _ : state)
        palette.setLibraryItems(model.value(QStringLiteral("componentLibrary")).toList());
}
BENCHMARK(BM_PaletteLibraryUnchanged)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20);

void BM_BareLibraryRead(benchmark::State &state)
{
    const QVariantMap model = pageModelWithLibrary();
    for (auto _ : state) {
        const QVariantList items = model.value(QStringLiteral("componentLibrary")).toList();
        benchmark::DoNotOptimize(items.size());
    }
}
BENCHMARK(BM_BareLibraryRead)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    return ostrel::bench::runStyledWidgetBenchmarks(argc, argv);
}
