#pragma once
// Timing, interleaving and the report of the benchmark.
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

inline double ms_since(Clock::time_point t0) { return ms_between(t0, Clock::now()); }

// One way of doing a job; `run` does its own untimed preparation and returns
// the milliseconds of the timed part.
struct Mode
{
    Mode() = default;
    Mode(QString n, std::function<double()> r) : name(std::move(n)), run(std::move(r)) {}
    QString name;
    std::function<double()> run;
    QString unit = QStringLiteral("ms");
    std::vector<double> ms;
    double median() const;
    double min() const;
    double max() const;
    // No run made, or one that reported a failure (-1).
    bool failed() const { return ms.empty() || min() < 0; }
};

inline bool any_failed(std::initializer_list<const Mode *> modes)
{
    return std::any_of(modes.begin(), modes.end(), [](const Mode *m) { return m->failed(); });
}

// Sorts `runs` by `key`, a failed run (not `ok`) counting as the worst, and
// gives the one in the middle.
template <typename Run, typename Key> const Run &middle_run(std::vector<Run> &runs, Key key)
{
    std::sort(runs.begin(), runs.end(), [&](const Run &a, const Run &b) {
        if (a.ok != b.ok)
            return a.ok;
        return key(a) < key(b);
    });
    return runs[runs.size() / 2];
}

// Runs every mode once unmeasured, then `runs` rounds in which each mode runs
// once; the order turns each round so that no mode always follows another.
void run_interleaved(std::vector<Mode *> modes, int runs);

struct Goal
{
    QString name, measured, target;
    bool met = false;
    bool enforced = true; // a miss counts towards --check
    bool skipped = false; // not measured here; neither met nor missed
    QString note;         // said after the verdict
};

class Report
{
public:
    void add_row(const QString &section, const Mode &m);
    void add_row(const QString &section, const QString &name, const QString &value);
    void add_goal(const QString &name, double value, const QString &op, double target, int decimals = 2,
                  const QString &unit = QString());
    void add_goal(Goal g) { m_goals.push_back(std::move(g)); }
    // Prints the table, then the goals unless `withGoals` is false.
    void print(bool withGoals) const;
    int missed() const;

private:
    struct Row
    {
        QString section, name, median, range, runs;
    };
    std::vector<Row> m_rows;
    std::vector<Goal> m_goals;
};

} // namespace bench
