/*
 * Measures how long a freshly started process takes to show its first window, for the program and
 * for a bare Qt program, and gives the ratio of the medians. Each launch gets a preloaded hook,
 * whose time stamp comes back through a pipe on the child's standard output. The start is stamped
 * here just before the spawn, and both stamps must come from the same clock. Launches of the two
 * programs are interleaved, and one failure makes the whole result -1.
 */
#include "ProgramStart.h"

#include <QCoreApplication>
#include <QDir>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace bench {

namespace {

// The monotonic clock is common to all processes and is not moved by changes of the wall time.
long long monotonic_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Starts `program` with the hook preloaded and HOME at `home`; the
// milliseconds from the spawn to its first window exposed, or -1.
double time_to_first_window(const QString &program, const QString &hook, const QString &home)
{
    std::vector<std::string> env;
    // Old values are left out, so that each name occurs once.
    for (char **e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("LD_PRELOAD=", 0) != 0 && v.rfind("HOME=", 0) != 0)
            env.push_back(v);
    }
    env.push_back("LD_PRELOAD=" + hook.toStdString());
    env.push_back("HOME=" + home.toStdString());
    // These point into the strings of `env`, which must not change until the spawn is done.
    std::vector<char *> envp;
    for (std::string &v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string path = program.toStdString();
    char *argv[] = {path.data(), nullptr};

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1.0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const long long t0 = monotonic_ns();
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While this end stayed open here, the read below would never see the end of the output.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return -1.0;
    }
    std::string text;
    char buf[64];
    ssize_t n;
    // Read to the end before waiting, so the child cannot block on a full pipe.
    while ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (text.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1.0;
    // A stamp of 5,120,000,000 with a start at 5,000,000,000 gives 120 ms.
    return double(std::stoll(text) - t0) / 1e6;
}

} // namespace

double start_section(Report &report, const QString &root, int runs)
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QString hook = dir + "/kepo_bench_starthook.so";
    const QString home = root + "/start-home";
    // With a Desktop the program goes as far as its start question.
    if (!QDir().mkpath(home + "/Desktop"))
        return -1.0;
    Mode program{"program: exec to the start question shown",
                 [=] { return time_to_first_window(dir + "/kepo", hook, home); }};
    Mode bare{"bare Qt program: exec to its message box shown",
              [=] { return time_to_first_window(dir + "/kepo_bench_bare", hook, home); }};
    run_interleaved({&program, &bare}, runs);
    // The minimum is negative as soon as one launch gave -1.
    if (program.min() < 0 || bare.min() < 0)
        return -1.0;
    const QString section = "start (" + qEnvironmentVariable("QT_QPA_PLATFORM") + ")";
    report.add_row(section, program);
    report.add_row(section, bare);
    const double ratio = program.median() / bare.median();
    report.add_row(section, "program / bare", QString::number(ratio, 'f', 3));
    return ratio;
}

} // namespace bench
