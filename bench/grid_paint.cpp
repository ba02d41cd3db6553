// The results grid's repaint against a plain QTableView (Qt's own delegate and headers) over a
// plain model of the same rows: 5,000 × 20 mixed numbers, texts and NULLs in a 1440 × 900
// window, offscreen, both showing the same cells (the grid's column widths and row height, one
// line a cell). Each case makes its change (a scroll, a selection) and paints the cells and
// the row numbers of both (the grid's viewport and gutter, the plain view's viewport and row
// header) into images, the change and the paint timed together; 5 times to warm up, then 50
// times timed, the two views taking turns. It prints the median and slowest times and the grid's
// ratio to the plain view (the median of the rounds' ratios). Goal: every median ratio at most
// 0.56 (the grid measured at 0.47-0.56 of the plain view with scrolling included); exits 1 when
// one is above it. Run by hand (build-run/bench/grid_paint) or with every benchmark:
//
//   bash scripts/bench.sh
#include "BenchHome.h"
#include "database/ui/grid/DataGridView.h"
#include "database/ui/grid/GutterView.h"

#include "BenchReport.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QItemSelection>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int benchRows = 5000;
constexpr int benchColumns = 20;
constexpr int warmUps = 5;
constexpr int rounds = 50;
constexpr double frameMs = 1000.0 / 120.0;
constexpr double ratioGoal = 0.56;

// Qt's view over the same rows with nothing but the display text.
class PlainModel : public QAbstractTableModel {
public:
    PlainModel(QStringList columns, GridRows rows) : columns_(std::move(columns)), rows_(std::move(rows)) {}
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(columns_.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole) return {};
        const auto& cell = rows_[index.row()][std::size_t(index.column())];
        return cell ? QVariant(*cell) : QVariant(QStringLiteral("NULL"));
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole) return {};
        return orientation == Qt::Horizontal ? QVariant(columns_[section]) : QVariant(section + 1);
    }

private:
    QStringList columns_;
    GridRows rows_;
};

void makeRows(QStringList& columns, GridRows& rows) {
    std::mt19937 random(20240917u);
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    for (int c = 0; c < benchColumns; ++c) columns << QStringLiteral("column_%1").arg(c);
    for (int r = 0; r < benchRows; ++r) {
        GridRow row;
        row.reserve(benchColumns);
        for (int c = 0; c < benchColumns; ++c) {
            if (random() % 10 == 0) {
                row.emplace_back(std::nullopt);
            } else if (c % 3 == 0) {
                row.emplace_back(QString::number(int(random() % 1000000)));
            } else if (c % 3 == 1) {
                row.emplace_back(QString::number(double(random() % 10000000) / 1000.0, 'f', 7));
            } else {
                const int length = 10 + int(random() % 71);
                QString text;
                text.reserve(length);
                for (int i = 0; i < length; ++i) text += letters[int(random() % letters.size())];
                row.emplace_back(text);
            }
        }
        rows.append(std::move(row));
    }
}

struct Timing {
    double median = 0;
    double slowest = 0;
    std::vector<double> times;  // in the order of the rounds
};

Timing summarize(std::vector<double> times) {
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    return {sorted[sorted.size() / 2], sorted.back(), std::move(times)};
}

// The widgets of one side and an image for each.
struct Painted {
    std::vector<QWidget*> widgets;
    std::vector<QImage> images;
    explicit Painted(std::vector<QWidget*> w) : widgets(std::move(w)) {
        for (QWidget* widget : widgets) images.emplace_back(widget->size(), QImage::Format_ARGB32_Premultiplied);
    }
};

// The change (a scroll, a selection) and the paint after it, timed together: a slow scroll path
// shows as much as a slow paint.
double changeAndRenderMs(Painted& side, const std::function<void()>& change) {
    QElapsedTimer clock;
    clock.start();
    change();
    for (std::size_t i = 0; i < side.widgets.size(); ++i) side.widgets[i]->render(&side.images[i]);
    return double(clock.nsecsElapsed()) / 1e6;
}

// Both views' rounds interleaved, so that a load that changes during the run weighs on both.
std::pair<Timing, Timing> paintRounds(Painted& ours, Painted& theirs,
                                      const std::function<void(bool grid, int round)>& before) {
    std::vector<double> oursTimes, theirsTimes;
    for (int i = 0; i < warmUps + rounds; ++i) {
        const double a = changeAndRenderMs(ours, [&] { before(true, i); });
        const double b = changeAndRenderMs(theirs, [&] { before(false, i); });
        if (i < warmUps) continue;
        oursTimes.push_back(a);
        theirsTimes.push_back(b);
    }
    return {summarize(oursTimes), summarize(theirsTimes)};
}

}  // namespace

int main(int argc, char** argv) {
    const bench::PrivateHome home;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QStringList columns;
    GridRows rows;
    makeRows(columns, rows);

    GridInputs inputs;
    inputs.columns = columns;
    inputs.rows = rows;
    inputs.primaryKeyColumns = {columns[0]};
    inputs.actions = GridTableView::Action::sort;
    DataGridView grid(inputs);
    grid.resize(1440, 900);
    grid.show();
    GridTableView* g = grid.table();

    PlainModel plainModel(columns, rows);
    QTableView plain;
    plain.setModel(&plainModel);
    plain.resize(1440, 900);
    plain.show();
    // The same cells on screen: the grid's column widths and row height, one line a cell as the
    // grid shows it (Qt's rows are taller and wrap, so it would paint a third fewer rows).
    for (int c = 0; c < benchColumns; ++c) plain.setColumnWidth(c, g->columnWidth(c));
    plain.verticalHeader()->setMinimumSectionSize(g->rowHeight(0));
    plain.verticalHeader()->setDefaultSectionSize(g->rowHeight(0));
    plain.setWordWrap(false);
    QApplication::processEvents();

    struct Case {
        const char* name;
        std::function<void(QTableView*, bool grid, int round)> before;
    };
    auto scrollBy = [](QTableView* v, int pixels) {
        v->verticalScrollBar()->setValue(v->verticalScrollBar()->value() + pixels);
    };
    const std::vector<Case> cases = {
        {"repaint in place", [](QTableView*, bool, int) {}},
        {"scroll one row",
         [&](QTableView* v, bool, int) {
             // The plain view scrolls by items, the grid by pixels.
             scrollBy(v, v->verticalScrollMode() == QAbstractItemView::ScrollPerPixel ? v->rowHeight(0) : 1);
         }},
        {"scroll one page", [&](QTableView* v, bool, int) { scrollBy(v, v->verticalScrollBar()->pageStep()); }},
        {"jump to the middle",
         [&](QTableView* v, bool, int round) {
             QScrollBar* bar = v->verticalScrollBar();
             bar->setValue(round % 2 ? 0 : bar->maximum() / 2);
         }},
        {"100 x 10 cells selected",
         [&](QTableView* v, bool isGrid, int round) {
             if (round != 0) return;
             v->verticalScrollBar()->setValue(0);
             if (isGrid) {
                 g->selection().set({0, 99, 0, 9});
                 g->selectionDidChange();
             } else {
                 v->selectionModel()->select(QItemSelection(plainModel.index(0, 0), plainModel.index(99, 9)),
                                             QItemSelectionModel::ClearAndSelect);
             }
         }},
        {"everything selected",
         [&](QTableView* v, bool isGrid, int round) {
             if (round != 0) return;
             if (isGrid) {
                 g->selection().selectRows(0, benchRows - 1, benchColumns, false);
                 g->selectionDidChange();
             } else {
                 v->selectAll();
             }
         }},
    };

    // The cells and the row numbers of each.
    Painted oursPainted({g->viewport(), grid.gutter()});
    Painted theirsPainted({plain.viewport(), plain.verticalHeader()->viewport()});

    std::printf("change and paint timed together; goal: each median ratio <= %.2f\n", ratioGoal);
    std::printf("%-26s %10s %10s %10s %10s %8s\n", "case", "grid med", "grid max", "plain med", "plain max", "ratio");
    bool overRatio = false;
    double slowestGrid = 0;
    for (const Case& c : cases) {
        g->verticalScrollBar()->setValue(0);
        plain.verticalScrollBar()->setValue(0);
        const auto [ours, theirs] = paintRounds(oursPainted, theirsPainted, [&](bool isGrid, int round) {
            if (isGrid)
                c.before(g, true, round);
            else
                c.before(&plain, false, round);
        });
        // The median of the rounds' ratios (each round paints both views, one after the other).
        const double ratio = bench::medianOf(bench::ratios(ours.times, theirs.times));
        overRatio = overRatio || ratio > ratioGoal;
        slowestGrid = std::max(slowestGrid, ours.slowest);
        bench::tableRow(std::string("grid_paint ") + c.name, bench::format("%.3f ms", ours.median),
                        bench::format("QTableView %.3f ms", theirs.median), bench::ratios(ours.times, theirs.times),
                        bench::format("ratio <= %.2f", ratioGoal), ratio <= ratioGoal);
        std::printf("%-26s %8.3f ms %7.3f ms %7.3f ms %7.3f ms %8.2f\n", c.name, ours.median, ours.slowest,
                    theirs.median, theirs.slowest, ratio);
    }
    std::printf("slowest grid repaint %.3f ms (%s a 120 Hz frame of %.2f ms)\n", slowestGrid,
                slowestGrid <= frameMs ? "within" : "OVER", frameMs);
    std::printf("%s\n",
                overRatio ? "a median ratio is above the goal: MISSED" : "every median ratio within the goal: met");
    return overRatio ? 1 : 0;
}
