/*
 * Repeats timed jobs and turns their results into a table and a list of goals checked against
 * targets. run_interleaved fills each mode's samples, the report formats their median and range as
 * soon as a row is added, and print writes everything to standard output. A row therefore has to
 * be added after the runs, since later samples do not change it.
 */
#include "Measure.h"

#include <algorithm>
#include <cstdio>

namespace bench {

double Mode::median() const
{
    if (ms.empty())
        return 0.0;
    // Sorted in a copy so that `ms` keeps the order of the runs.
    std::vector<double> v = ms;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // An even count takes the mean of the middle two: 1, 2, 4, 9 gives 3. An odd count takes the
    // middle: 1, 2, 9 gives 2.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double Mode::min() const { return ms.empty() ? 0.0 : *std::min_element(ms.begin(), ms.end()); }
double Mode::max() const { return ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()); }

void run_interleaved(std::vector<Mode *> modes, int runs)
{
    // The warm-up result is dropped, but anything `run` records elsewhere stays, so callers with
    // lists of their own must skip the first entry.
    for (Mode *m : modes)
        m->run();
    for (int r = 0; r < runs; ++r) {
        for (size_t i = 0; i < modes.size(); ++i) {
            // With three modes the rounds run 0 1 2, then 1 2 0, then 2 0 1.
            Mode *m = modes[(i + size_t(r)) % modes.size()];
            m->ms.push_back(m->run());
        }
    }
}

void Report::add_row(const QString &section, const Mode &m)
{
    m_rows.push_back({section, m.name, QString::number(m.median(), 'f', 2) + " " + m.unit,
                      QString::number(m.min(), 'f', 2) + " - " + QString::number(m.max(), 'f', 2),
                      QString::number(m.ms.size())});
}

void Report::add_row(const QString &section, const QString &name, const QString &value)
{
    m_rows.push_back({section, name, value, QString(), QString()});
}

void Report::add_goal(const QString &name, double value, const QString &op, double target, int decimals,
                      const QString &unit)
{
    Goal g;
    g.name = name;
    g.measured = QString::number(value, 'f', decimals) + unit;
    g.target = op + " " + QString::number(target, 'f', decimals) + unit;
    // Anything but "<=" is taken as ">=", and a value equal to the target meets it. The unrounded
    // value is compared: 1.004 misses "<= 1.00" although it prints as 1.00 at two decimals.
    g.met = op == "<=" ? value <= target : value >= target;
    m_goals.push_back(g);
}

int Report::missed() const
{
    return int(std::count_if(m_goals.begin(), m_goals.end(),
                             [](const Goal &g) { return !g.met && g.enforced && !g.skipped; }));
}

void Report::print(bool withGoals) const
{
    int w[4] = {7, 4, 6, 10};
    for (const Row &r : m_rows) {
        w[0] = std::max(w[0], int(r.section.size()));
        w[1] = std::max(w[1], int(r.name.size()));
        w[2] = std::max(w[2], int(r.median.size()));
        w[3] = std::max(w[3], int(r.range.size()));
    }
    auto line = [&](const QString &a, const QString &b, const QString &c, const QString &d, const QString &e) {
        std::printf("| %s | %s | %s | %s | %s |\n", qPrintable(a.leftJustified(w[0])),
                    qPrintable(b.leftJustified(w[1])), qPrintable(c.rightJustified(w[2])),
                    qPrintable(d.rightJustified(w[3])), qPrintable(e.rightJustified(4)));
    };
    line("section", "mode", "median", "min - max", "runs");
    line(QString(w[0], '-'), QString(w[1], '-'), QString(w[2], '-'), QString(w[3], '-'), "----");
    for (const Row &r : m_rows)
        line(r.section, r.name, r.median, r.range, r.runs);
    std::printf("\n");
    if (!withGoals) {
        std::printf("smoke run: no goals checked\n");
        std::fflush(stdout);
        return;
    }
    int met = 0, unenforced = 0, skipped = 0;
    for (const Goal &g : m_goals) {
        const char *verdict = g.skipped ? "not measured" : g.met ? "met" : "missed";
        // A goal's own note wins over "not enforced", and only a miss shows either.
        const QString note = g.met || g.skipped  ? QString()
                             : !g.note.isEmpty() ? g.note
                             : g.enforced        ? QString()
                                                 : "not enforced";
        met += !g.skipped && g.met ? 1 : 0;
        unenforced += !g.skipped && !g.met && !g.enforced ? 1 : 0;
        skipped += g.skipped ? 1 : 0;
        std::printf("goal %s: measured %s, goal %s, %s%s\n", qPrintable(g.name), qPrintable(g.measured),
                    qPrintable(g.target), verdict, note.isEmpty() ? "" : qPrintable(" (" + note + ")"));
    }
    // missed() leaves out unenforced and skipped goals, so the four counts add up to all goals.
    std::printf("%d goals met, %d missed", met, missed());
    if (unenforced > 0)
        std::printf(", %d missed but not enforced", unenforced);
    if (skipped > 0)
        std::printf(", %d not measured", skipped);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace bench
