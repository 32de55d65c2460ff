#pragma once
#include <QByteArray>
#include <QProcessEnvironment>

namespace kepotest {

// From now on the system refuses this process any new thread, as a tight
// process limit or a container's pids limit does (EAGAIN), also as root.
// Processes can still be started. False where it cannot be done.
bool refuse_new_threads();

// Whether this process is a child run_threads_refused started.
bool in_threads_refused_child();

// Runs the test function `function` of this test program (of class
// `testClass`) in a child process of its own, `env` with the mark that
// in_threads_refused_child() reads, for the child to refuse itself new
// threads in: whether it ended passing, and what it printed.
struct ChildRun
{
    bool finished = false;
    bool passed = false;
    QByteArray out;
};
ChildRun run_threads_refused(const char *testClass, const char *function, QProcessEnvironment env);

} // namespace kepotest
