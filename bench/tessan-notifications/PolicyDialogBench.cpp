// The escalation policy dialog of a gateway with many rosters, against a bare pass, in one run
// (offscreen, the designer's style):
// - open: the policy dialog over 20,000 rosters with 20,000 stages, each naming a roster, its
//   stage list laid out (the first 500 rows) and one letter typed into its filter (every row
//   read, the first 500 that match shown);
// - bare: the same rows made from a hash of the roster names into a plain list: 500 and a note,
//   then every row text read and the first 500 holding the letter kept, and a note of the rest.
// Target: open <= 20x bare: each row looks its roster up, the rosters are not walked per row.
// Run: build/bench/bench_tessan_notifications
#include "notifications/EscalationPolicyDialogs.h"
#include "notifications/NotificationRecordDialogs.h"

#include "StyledWidgetRun.h"

#include <QDialog>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>

#include <benchmark/benchmark.h>

namespace {

constexpr int kRosters = 20000;
constexpr int kStages = 20000;
// The dialog's cap on shown rows.
constexpr int kShownRows = int(ostrel::tessan::kMaxRecordRows);

struct Plant {
    QJsonArray rosters;
    QJsonObject policy;

    Plant()
    {
        QJsonArray stages;
        for (int i = 0; i < kRosters; ++i)
            rosters.append(QJsonObject{{"id", QStringLiteral("roster-%1").arg(i)}, {"name", QStringLiteral("Shift %1").arg(i)}});
        for (int i = 0; i < kStages; ++i)
            stages.append(QJsonObject{{"roster", QStringLiteral("roster-%1").arg(kRosters - 1 - i % kRosters)},
                                      {"channels", QJsonArray{}},
                                      {"ackTimeoutSec", 300}});
        policy = QJsonObject{{"id", "plant"}, {"stages", stages}};
    }
};

void BM_OpenPolicyDialog(benchmark::State &state)
{
    const Plant plant;
    for (auto _ : state) {
        QDialog *dialog = ostrel::tessan::openPolicyDialog(nullptr, plant.policy, plant.rosters, {},
                                                           QStringLiteral("plant"), {}, {});
        dialog->findChild<QLineEdit *>(QStringLiteral("notifyPolicyStages_filter"))->setText(QStringLiteral("9"));
        benchmark::DoNotOptimize(dialog->findChild<QListWidget *>(QStringLiteral("notifyPolicyStages_list"))->count());
        delete dialog;
    }
}
BENCHMARK(BM_OpenPolicyDialog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BareStageRows(benchmark::State &state)
{
    const Plant plant;
    for (auto _ : state) {
        QHash<QString, QString> names;
        for (const QJsonValue &v : plant.rosters)
            names.insert(v.toObject().value("id").toString(), v.toObject().value("name").toString());
        const QJsonArray stages = plant.policy.value("stages").toArray();
        QListWidget list;
        for (int pass = 0; pass < 2; ++pass) {
            list.clear();
            int notShown = 0;
            for (int i = 0; i < stages.size(); ++i) {
                if (pass == 0 && list.count() >= kShownRows) {
                    notShown = int(stages.size()) - i;
                    break;
                }
                const QJsonObject stage = stages.at(i).toObject();
                const QString text = QStringLiteral("%1. %2 — %3s ack timeout")
                                         .arg(QString::number(i + 1), names.value(stage.value("roster").toString()),
                                              QString::number(stage.value("ackTimeoutSec").toInt()));
                if (list.count() >= kShownRows || (pass == 1 && !text.contains(QLatin1Char('9')))) {
                    ++notShown;
                    continue;
                }
                new QListWidgetItem(text, &list);
            }
            if (notShown > 0)
                new QListWidgetItem(QStringLiteral("…and %1 more not shown").arg(notShown), &list);
        }
        benchmark::DoNotOptimize(list.count());
    }
}
BENCHMARK(BM_BareStageRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return ostrel::bench::runStyledWidgetBenchmarks(argc, argv);
}
