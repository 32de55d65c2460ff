/*
 * Lets a test run where no thread can be started. A seccomp filter cannot be taken off again, so
 * run_threads_refused starts this same program as a child for one test function. A variable marks
 * the child, where the function is to call refuse_new_threads().
 */
#include "support/RefusedThreads.h"

#include <QCoreApplication>
#include <QProcess>

#include <cerrno>
#include <cstddef>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

namespace kepotest {

// A seccomp filter that fails clone3 (the C library falls back to clone) and
// clone with CLONE_THREAD.
bool refuse_new_threads()
{
#if defined(__x86_64__)
    constexpr __u32 arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr __u32 arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    // Jumps count the instructions to skip. A foreign architecture is allowed at once, since its
    // call numbers differ. clone3 keeps its flags behind a pointer, which a filter cannot follow,
    // so it is refused whole. A clone without CLONE_THREAD, as fork makes, still passes.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])), // the flags' low half
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // An unprivileged process may install a filter only after giving up new privileges.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
           && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

namespace {
const char *const kRefusedVariable = "KEPO_TEST_THREADS_REFUSED";
} // namespace

bool in_threads_refused_child() { return !qEnvironmentVariableIsEmpty(kRefusedVariable); }

ChildRun run_threads_refused(const char *testClass, const char *function, QProcessEnvironment env)
{
    env.insert(QString::fromLatin1(kRefusedVariable), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(function)});
    ChildRun run;
    run.finished = child.waitForFinished(300000);
    run.out = child.readAll();
    // The exit code alone is not enough: a skipped function also exits with 0 but prints no PASS
    // line.
    run.passed = run.finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
                 && run.out.contains("PASS   : " + QByteArray(testClass) + "::" + function + "()");
    return run;
}

} // namespace kepotest
