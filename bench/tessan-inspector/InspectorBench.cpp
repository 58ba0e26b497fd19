// The inspector's rebuild against bare Qt, in one run (offscreen, the designer's style):
// - inspector: populateFromJson alternating two components of 300 props and 50 style
//   keys, each round until the old rows are gone and the new ones shown;
// - bare: 350 rows of a QLabel and a QLineEdit in a QVBoxLayout, the old rows to
//   deleteLater, the same way.
// Target: inspector <= 3x bare per rebuild; the widget count after round 100 equals round 1.
// - params dialog: a keystroke in one row of a view's params beside ten rows of object lists
//   of about 30,000 characters each, against the same rows held as texts.
// - classes text: 20,000 distinct class names the project lacks, checked as the classes row
//   does on each keystroke, against the same names all defined. Target: within 3x.
// Run: build/bench/bench_tessan_inspector
#include "inspector/PropertyEditor.h"
#include "inspector/StyleRules.h"
#include "ui/views/ParamEditorDialog.h"

#include "StyledWidgetRun.h"

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

namespace {

constexpr int kRounds = 100;
constexpr int kProps = 300;
constexpr int kStyleKeys = 50;

// Texts, whole numbers, switches and decimals, as components hold them.
QVariantMap bigComponent(const QString &id, int salt)
{
    QVariantMap props;
    for (int i = 0; i < kProps; ++i) {
        const QString key = QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0'));
        switch (i % 6) {
        case 0:
            props.insert(key, i + salt);
            break;
        case 1:
            props.insert(key, (i + salt) % 2 == 0);
            break;
        case 2:
            props.insert(key, (i + salt) * 0.5);
            break;
        default:
            props.insert(key, QStringLiteral("value %1 %2").arg(i).arg(salt));
        }
    }
    QVariantMap style;
    for (int i = 0; i < kStyleKeys; ++i)
        style.insert(QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("%1px").arg(i + salt));
    return {{QStringLiteral("id"), id},       {QStringLiteral("type"), QStringLiteral("gauge")},
            {QStringLiteral("x"), 10},        {QStringLiteral("y"), 10},
            {QStringLiteral("width"), 100},   {QStringLiteral("height"), 40},
            {QStringLiteral("props"), props}, {QStringLiteral("style"), style}};
}

// Old rows deleted, new ones shown and laid out.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void BM_InspectorRebuild(benchmark::State &state)
{
    PropertyEditor inspector(nullptr);
    inspector.resize(380, 800);
    inspector.show();
    const QVariantMap components[2] = {bigComponent(QStringLiteral("a"), 0), bigComponent(QStringLiteral("b"), 1)};
    int round = 0;
    qsizetype first = 0;
    qsizetype last = 0;
    for (auto _ : state) {
        const QVariantMap &component = components[round % 2];
        inspector.populateFromJson(component.value(QStringLiteral("id")).toString(), component);
        settle();
        last = inspector.findChildren<QWidget *>().size();
        if (round == 0)
            first = last;
        ++round;
    }
    state.counters["widgets_round_1"] = double(first);
    state.counters["widgets_last_round"] = double(last);
}
BENCHMARK(BM_InspectorRebuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);

void BM_BareRows(benchmark::State &state)
{
    QWidget column;
    auto *layout = new QVBoxLayout(&column);
    column.resize(380, 800);
    column.show();
    int round = 0;
    qsizetype first = 0;
    qsizetype last = 0;
    for (auto _ : state) {
        while (QLayoutItem *item = layout->takeAt(0)) {
            if (item->widget())
                item->widget()->deleteLater();
            delete item;
        }
        for (int i = 0; i < kProps + kStyleKeys; ++i) {
            auto *row = new QWidget(&column);
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->addWidget(new QLabel(QStringLiteral("p%1").arg(i), row));
            rowLayout->addWidget(new QLineEdit(QStringLiteral("value %1 %2").arg(i).arg(round), row), 1);
            layout->addWidget(row);
        }
        settle();
        last = column.findChildren<QWidget *>().size();
        if (round == 0)
            first = last;
        ++round;
    }
    state.counters["widgets_round_1"] = double(first);
    state.counters["widgets_last_round"] = double(last);
}
BENCHMARK(BM_BareRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);

// The params a view is handed, as the params dialog opens them: kParamRows rows of an object
// list of about 30,000 characters each (compact JSON), or of a text of the same length.
constexpr int kParamRows = 10;
constexpr int kKeystrokes = 200;

QVariantMap viewParams(bool objects)
{
    QVariantMap params;
    for (int p = 0; p < kParamRows; ++p) {
        QVariantList rows;
        for (int i = 0; i < 1000; ++i)
            rows << QVariantMap{{QStringLiteral("id"), i}, {QStringLiteral("label"), QStringLiteral("row %1").arg(i)}};
        const QString key = QStringLiteral("p%1").arg(p);
        if (objects)
            params.insert(key, rows);
        else
            params.insert(key, QString::fromUtf8(QJsonDocument::fromVariant(rows).toJson(QJsonDocument::Compact)));
    }
    params.insert(QStringLiteral("title"), QString());
    return params;
}

// One keystroke in the title row: the dialog checks every row again.
void typeIntoTitle(benchmark::State &state, bool objects)
{
    ostrel::tessan::ParamEditorDialog dialog(viewParams(objects), {}, nullptr);
    dialog.show();
    settle();
    auto *table = dialog.findChild<QTableWidget *>(QStringLiteral("paramTable"));
    QLineEdit *title = nullptr;
    for (int row = 0; table && row < table->rowCount(); ++row)
        if (table->item(row, 0)->text() == QLatin1String("title"))
            title = qobject_cast<QLineEdit *>(table->cellWidget(row, 2));
    if (!title) {
        state.SkipWithError("no title row");
        return;
    }
    int typed = 0;
    for (auto _ : state) {
        title->setText(QString(typed % 20 + 1, QLatin1Char('x')));
        ++typed;
    }
}

void BM_ParamsKeystrokeObjectRows(benchmark::State &state)
{
    typeIntoTitle(state, true);
}
BENCHMARK(BM_ParamsKeystrokeObjectRows)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(kKeystrokes);

// The baseline: the same rows held as texts, which no keystroke parses.
void BM_ParamsKeystrokeTextRows(benchmark::State &state)
{
    typeIntoTitle(state, false);
}
BENCHMARK(BM_ParamsKeystrokeTextRows)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(kKeystrokes);

// A component's classes text of kClassNames distinct names, as the classes row checks it on
// each keystroke: none of them the project's, against all of them the project's.
constexpr int kClassNames = 20000;

void checkClassesText(benchmark::State &state, bool defined)
{
    QStringList names;
    for (int i = 0; i < kClassNames; ++i)
        names << QStringLiteral("c%1").arg(i);
    const QString text = names.join(QLatin1Char(' '));
    const QStringList project = defined ? names : QStringList{QStringLiteral("card")};
    qsizetype found = 0;
    for (auto _ : state)
        found = ostrel::tessan::inspector::undefinedStyleClasses(text, project).size();
    benchmark::DoNotOptimize(found);
}

void BM_ClassesTextUndefined(benchmark::State &state)
{
    checkClassesText(state, false);
}
BENCHMARK(BM_ClassesTextUndefined)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The baseline: the same names, every one defined, so each is one look-up.
void BM_ClassesTextDefined(benchmark::State &state)
{
    checkClassesText(state, true);
}
BENCHMARK(BM_ClassesTextDefined)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return ostrel::bench::runStyledWidgetBenchmarks(argc, argv);
}
