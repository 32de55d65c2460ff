// kepo_slowfs: a folder passed through FUSE as a slow medium would serve it,
// for the tests and the benchmark. Every call waits a set delay (a round trip);
// the bytes of every read (and write) cross one link of a set bandwidth that
// all callers share, first come first served; reads of chosen files, or every
// call, can be held until the test lets them go; calls and bytes are counted
// per file and per calling thread. Nothing is kept in the kernel's page cache
// across opens, so every open starts cold.
//
//   kepo_slowfs --control SOCKET [options] SOURCE MOUNTPOINT
//     --delay-ms MS      delay of every call (default 0)
//     --bps N            bytes per second of the link (default 0: unlimited)
//     --attr-timeout S   seconds the kernel may keep names and attributes (default 1)
//     --direct-io        reads go to the file system as the caller asks them,
//                        with no readahead (exact byte counts); the default
//                        reads through the page cache, with readahead
//     --writable         writes pass through too (default: mounted read-only)
//     --parent PID       ends when that process ends
//   kepo_slowfs --ctl SOCKET COMMAND...   sends one command, prints the reply
//   kepo_slowfs --probe                   exit 0 when /dev/fuse can be opened, else 77
//
// Runs in the foreground, prints "ready" on stdout once mounted, exits 77
// when it cannot mount here. SIGTERM, SIGINT, SIGHUP and the "quit" command
// let every held call go, unmount and end.
//
// Control: a Unix stream socket; one command a line, the reply is any number
// of lines followed by "ok" or "error TEXT":
//   ping | delay MS | bps N | directio on|off
//   hang NAME|*      hold reads of NAME (relative to the mount), or of every file
//   release NAME|*   let them go ("*" lets every held read go)
//   stall on|off     hold every call at its start (a share that stops answering)
//   fail-held        every call held now fails, and so does every call that
//                    would be held from now on (the end of a test: callers
//                    see their reads fail and let go of their files)
//   wait-blocked N [MS]   wait until N calls are held (default 10000 ms)
//   reset            counts back to zero
//   stats            "calls N", "blocked N", "op NAME N",
//                    "file READS BYTES END OPENS MOST NAME" (MOST: the most
//                    reads of the file under way at once, held ones included),
//                    "caller TID CALLS MS"
//   quit
#define FUSE_USE_VERSION 314
#include <fuse.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options
{
    std::string source, mountpoint, control;
    double delayMs = 0;
    double bps = 0;
    double attrTimeout = 1.0;
    bool directIo = false;
    bool writable = false;
    pid_t parent = 0;
};

struct FileCount
{
    long long reads = 0, bytes = 0, end = 0, opens = 0;
    int inFlight = 0, mostInFlight = 0; // reads under way, from their arrival to their answer
};

struct CallerCount
{
    long long calls = 0;
    double ms = 0;
};

// Everything the calls and the control socket share.
struct Medium
{
    Options opt;
    int sourceFd = -1;
    std::atomic<double> delayMs{0};
    std::atomic<double> bps{0};
    std::atomic<bool> directIo{false};

    std::mutex m;
    std::condition_variable cv; // held calls, and the wait for them
    bool quitting = false;
    bool stall = false;
    bool hangAll = false;
    bool failHeld = false;
    std::set<std::string> hung; // paths as FUSE gives them ("/a.jpg")
    int blocked = 0;
    long long calls = 0;
    std::map<std::string, long long> ops;
    std::map<std::string, FileCount> files;
    std::map<pid_t, CallerCount> callers;

    // The link: the time it is next free.
    std::mutex linkMutex;
    Clock::time_point linkFree{};

    std::atomic<bool> loopEnded{false};
};

Medium g;

// Waits while `held()` says so and the medium is not ending; false when it
// is, or when held calls fail.
template <typename Held> bool wait_released(std::unique_lock<std::mutex> &lock, Held held)
{
    if (!held() || g.quitting)
        return !g.quitting;
    if (g.failHeld)
        return false;
    ++g.blocked;
    g.cv.notify_all();
    g.cv.wait(lock, [&] { return g.quitting || g.failHeld || !held(); });
    --g.blocked;
    return !g.quitting && !g.failHeld;
}

// One call: counted, held while the medium stalls, then delayed by a round
// trip; its time is added to its caller's on the way out.
class Call
{
public:
    Call(const char *op)
    {
        m_caller = fuse_get_context() ? fuse_get_context()->pid : 0;
        std::unique_lock<std::mutex> lock(g.m);
        ++g.calls;
        ++g.ops[op];
        ++g.callers[m_caller].calls;
        m_ok = wait_released(lock, [] { return g.stall; });
        lock.unlock();
        const double ms = g.delayMs.load();
        if (m_ok && ms > 0)
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
    }
    ~Call()
    {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - m_t0).count();
        std::lock_guard<std::mutex> lock(g.m);
        g.callers[m_caller].ms += ms;
    }
    bool ok() const { return m_ok; }

private:
    Clock::time_point m_t0 = Clock::now();
    pid_t m_caller = 0;
    bool m_ok = true;
};

// Waits until `n` bytes have crossed the link, after whatever is ahead of them.
void carry(size_t n)
{
    const double bps = g.bps.load();
    if (bps <= 0 || n == 0)
        return;
    const auto take = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(n) / bps));
    Clock::time_point done;
    {
        std::lock_guard<std::mutex> lock(g.linkMutex);
        const Clock::time_point start = std::max(Clock::now(), g.linkFree);
        g.linkFree = done = start + take;
    }
    std::this_thread::sleep_until(done);
}

// A FUSE path ("/", "/a/b") as a path relative to the source folder.
const char *rel(const char *path)
{
    while (*path == '/')
        ++path;
    return *path ? path : ".";
}

int fail() { return -errno; }

// --- calls -------------------------------------------------------------------

void *op_init(fuse_conn_info *conn, fuse_config *cfg)
{
    cfg->entry_timeout = cfg->attr_timeout = cfg->negative_timeout = g.opt.attrTimeout;
    cfg->kernel_cache = 0;
    cfg->auto_cache = 0;
    cfg->use_ino = 0;
    cfg->hard_remove = 1;
    // Every name's attributes come from a call of their own, as a listing
    // gives names only.
    conn->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
    return nullptr;
}

int op_getattr(const char *path, struct stat *st, fuse_file_info *fi)
{
    Call c("getattr");
    if (!c.ok())
        return -EIO;
    const int rc = fi ? ::fstat(int(fi->fh), st) : ::fstatat(g.sourceFd, rel(path), st, AT_SYMLINK_NOFOLLOW);
    return rc < 0 ? fail() : 0;
}

int op_access(const char *path, int mask)
{
    Call c("access");
    if (!c.ok())
        return -EIO;
    return ::faccessat(g.sourceFd, rel(path), mask, AT_SYMLINK_NOFOLLOW) < 0 ? fail() : 0;
}

int op_readlink(const char *path, char *buf, size_t size)
{
    Call c("readlink");
    if (!c.ok())
        return -EIO;
    const ssize_t n = ::readlinkat(g.sourceFd, rel(path), buf, size - 1);
    if (n < 0)
        return fail();
    buf[n] = '\0';
    return 0;
}

struct DirEntry
{
    std::string name;
    unsigned char type;
    ino_t ino;
};

int op_opendir(const char *path, fuse_file_info *fi)
{
    Call c("opendir");
    if (!c.ok())
        return -EIO;
    const int fd = ::openat(g.sourceFd, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail();
    DIR *d = ::fdopendir(fd);
    if (!d) {
        const int e = errno;
        ::close(fd);
        return -e;
    }
    auto *entries = new std::vector<DirEntry>;
    while (dirent *e = ::readdir(d))
        entries->push_back({e->d_name, e->d_type, e->d_ino});
    ::closedir(d);
    fi->fh = reinterpret_cast<uint64_t>(entries);
    return 0;
}

// Fills as much as the kernel's buffer takes from `off` on, so that a large
// folder costs one call per buffer, as on a share.
int op_readdir(const char *, void *buf, fuse_fill_dir_t filler, off_t off, fuse_file_info *fi, fuse_readdir_flags)
{
    Call c("readdir");
    if (!c.ok())
        return -EIO;
    const auto *entries = reinterpret_cast<const std::vector<DirEntry> *>(fi->fh);
    for (size_t i = size_t(std::max<off_t>(0, off)); i < entries->size(); ++i) {
        struct stat st
        {};
        st.st_ino = (*entries)[i].ino;
        st.st_mode = mode_t((*entries)[i].type) << 12;
        if (filler(buf, (*entries)[i].name.c_str(), &st, off_t(i + 1), fuse_fill_dir_flags(0)))
            break;
    }
    return 0;
}

int op_releasedir(const char *, fuse_file_info *fi)
{
    Call c("releasedir");
    delete reinterpret_cast<std::vector<DirEntry> *>(fi->fh);
    return 0;
}

void opened(const char *path, fuse_file_info *fi)
{
    fi->keep_cache = 0;
    fi->direct_io = g.directIo.load() ? 1 : 0;
    std::lock_guard<std::mutex> lock(g.m);
    ++g.files[path].opens;
}

int op_open(const char *path, fuse_file_info *fi)
{
    Call c("open");
    if (!c.ok())
        return -EIO;
    const int fd = ::openat(g.sourceFd, rel(path), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0)
        return fail();
    fi->fh = uint64_t(fd);
    opened(path, fi);
    return 0;
}

// A read of a file under way, from its arrival (before its round trip) to its answer.
class InFlight
{
public:
    explicit InFlight(const char *path) : m_path(path)
    {
        std::lock_guard<std::mutex> lock(g.m);
        FileCount &f = g.files[m_path];
        f.mostInFlight = std::max(f.mostInFlight, ++f.inFlight);
    }
    ~InFlight()
    {
        std::lock_guard<std::mutex> lock(g.m);
        --g.files[m_path].inFlight;
    }

private:
    std::string m_path;
};

int op_read(const char *path, char *buf, size_t size, off_t off, fuse_file_info *fi)
{
    const InFlight counted(path);
    Call c("read");
    if (!c.ok())
        return -EIO;
    {
        std::unique_lock<std::mutex> lock(g.m);
        const std::string p(path);
        if (!wait_released(lock, [&] { return g.hangAll || g.hung.count(p) > 0; }))
            return -EIO;
    }
    const ssize_t n = ::pread(int(fi->fh), buf, size, off);
    if (n < 0)
        return fail();
    carry(size_t(n));
    std::lock_guard<std::mutex> lock(g.m);
    FileCount &f = g.files[path];
    ++f.reads;
    f.bytes += n;
    f.end = std::max<long long>(f.end, off + n);
    return int(n);
}

int op_flush(const char *, fuse_file_info *)
{
    Call c("flush");
    return c.ok() ? 0 : -EIO;
}

int op_release(const char *, fuse_file_info *fi)
{
    Call c("release");
    ::close(int(fi->fh));
    return 0;
}

int op_statfs(const char *path, struct statvfs *st)
{
    Call c("statfs");
    if (!c.ok())
        return -EIO;
    const int fd = ::openat(g.sourceFd, rel(path), O_RDONLY | O_CLOEXEC | O_PATH);
    if (fd < 0)
        return fail();
    const int rc = ::fstatvfs(fd, st);
    ::close(fd);
    return rc < 0 ? fail() : 0;
}

// Writing, with --writable only.

int op_create(const char *path, mode_t mode, fuse_file_info *fi)
{
    Call c("create");
    if (!c.ok())
        return -EIO;
    const int fd = ::openat(g.sourceFd, rel(path), (fi->flags & ~O_NOFOLLOW) | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0)
        return fail();
    fi->fh = uint64_t(fd);
    opened(path, fi);
    return 0;
}

int op_write(const char *, const char *buf, size_t size, off_t off, fuse_file_info *fi)
{
    Call c("write");
    if (!c.ok())
        return -EIO;
    carry(size);
    const ssize_t n = ::pwrite(int(fi->fh), buf, size, off);
    return n < 0 ? fail() : int(n);
}

int op_fsync(const char *, int datasync, fuse_file_info *fi)
{
    Call c("fsync");
    if (!c.ok())
        return -EIO;
    const int rc = datasync ? ::fdatasync(int(fi->fh)) : ::fsync(int(fi->fh));
    return rc < 0 ? fail() : 0;
}

int op_truncate(const char *path, off_t size, fuse_file_info *fi)
{
    Call c("truncate");
    if (!c.ok())
        return -EIO;
    if (fi)
        return ::ftruncate(int(fi->fh), size) < 0 ? fail() : 0;
    const int fd = ::openat(g.sourceFd, rel(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return fail();
    const int rc = ::ftruncate(fd, size);
    const int e = errno;
    ::close(fd);
    return rc < 0 ? -e : 0;
}

int op_mkdir(const char *path, mode_t mode)
{
    Call c("mkdir");
    if (!c.ok())
        return -EIO;
    return ::mkdirat(g.sourceFd, rel(path), mode) < 0 ? fail() : 0;
}

int op_unlink(const char *path)
{
    Call c("unlink");
    if (!c.ok())
        return -EIO;
    return ::unlinkat(g.sourceFd, rel(path), 0) < 0 ? fail() : 0;
}

int op_rmdir(const char *path)
{
    Call c("rmdir");
    if (!c.ok())
        return -EIO;
    return ::unlinkat(g.sourceFd, rel(path), AT_REMOVEDIR) < 0 ? fail() : 0;
}

int op_rename(const char *from, const char *to, unsigned int flags)
{
    Call c("rename");
    if (!c.ok())
        return -EIO;
    return ::renameat2(g.sourceFd, rel(from), g.sourceFd, rel(to), flags) < 0 ? fail() : 0;
}

int op_symlink(const char *target, const char *path)
{
    Call c("symlink");
    if (!c.ok())
        return -EIO;
    return ::symlinkat(target, g.sourceFd, rel(path)) < 0 ? fail() : 0;
}

int op_link(const char *from, const char *to)
{
    Call c("link");
    if (!c.ok())
        return -EIO;
    return ::linkat(g.sourceFd, rel(from), g.sourceFd, rel(to), 0) < 0 ? fail() : 0;
}

int op_chmod(const char *path, mode_t mode, fuse_file_info *fi)
{
    Call c("chmod");
    if (!c.ok())
        return -EIO;
    const int rc = fi ? ::fchmod(int(fi->fh), mode) : ::fchmodat(g.sourceFd, rel(path), mode, 0);
    return rc < 0 ? fail() : 0;
}

int op_chown(const char *path, uid_t uid, gid_t gid, fuse_file_info *fi)
{
    Call c("chown");
    if (!c.ok())
        return -EIO;
    const int rc =
        fi ? ::fchown(int(fi->fh), uid, gid) : ::fchownat(g.sourceFd, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW);
    return rc < 0 ? fail() : 0;
}

int op_utimens(const char *path, const timespec tv[2], fuse_file_info *fi)
{
    Call c("utimens");
    if (!c.ok())
        return -EIO;
    const int rc = fi ? ::futimens(int(fi->fh), tv) : ::utimensat(g.sourceFd, rel(path), tv, AT_SYMLINK_NOFOLLOW);
    return rc < 0 ? fail() : 0;
}

fuse_operations make_ops(bool writable)
{
    fuse_operations ops{};
    ops.init = op_init;
    ops.getattr = op_getattr;
    ops.access = op_access;
    ops.readlink = op_readlink;
    ops.opendir = op_opendir;
    ops.readdir = op_readdir;
    ops.releasedir = op_releasedir;
    ops.open = op_open;
    ops.read = op_read;
    ops.flush = op_flush;
    ops.release = op_release;
    ops.statfs = op_statfs;
    if (writable) {
        ops.create = op_create;
        ops.write = op_write;
        ops.fsync = op_fsync;
        ops.truncate = op_truncate;
        ops.mkdir = op_mkdir;
        ops.unlink = op_unlink;
        ops.rmdir = op_rmdir;
        ops.rename = op_rename;
        ops.symlink = op_symlink;
        ops.link = op_link;
        ops.chmod = op_chmod;
        ops.chown = op_chown;
        ops.utimens = op_utimens;
    }
    return ops;
}

// --- the end -------------------------------------------------------------------

// Lets every held call go (they fail), unmounts lazily (the loop then ends on
// its own) and makes sure the process ends even if a caller keeps a file open.
void shut_down()
{
    {
        std::lock_guard<std::mutex> lock(g.m);
        if (g.quitting)
            return;
        g.quitting = true;
    }
    g.cv.notify_all();
    if (::geteuid() == 0) {
        ::umount2(g.opt.mountpoint.c_str(), MNT_DETACH);
    } else {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execlp("fusermount3", "fusermount3", "-u", "-z", "-q", g.opt.mountpoint.c_str(), nullptr);
            ::_exit(127);
        }
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }
    std::thread([] {
        for (int i = 0; i < 50 && !g.loopEnded; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!g.loopEnded)
            ::_exit(0); // closing /dev/fuse ends the connection
    }).detach();
}

// --- control -------------------------------------------------------------------

std::string stats_text()
{
    std::ostringstream out;
    std::lock_guard<std::mutex> lock(g.m);
    out << "calls " << g.calls << "\nblocked " << g.blocked << "\n";
    for (const auto &[name, n] : g.ops)
        out << "op " << name << " " << n << "\n";
    for (const auto &[path, f] : g.files)
        out << "file " << f.reads << " " << f.bytes << " " << f.end << " " << f.opens << " " << f.mostInFlight << " "
            << rel(path.c_str()) << "\n";
    char ms[64];
    for (const auto &[tid, c] : g.callers) {
        std::snprintf(ms, sizeof ms, "%.3f", c.ms);
        out << "caller " << tid << " " << c.calls << " " << ms << "\n";
    }
    return out.str();
}

// The reply to one command line, its last line "ok" or "error ...".
std::string answer(const std::string &line)
{
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::string rest;
    std::getline(in >> std::ws, rest);
    auto on_off = [&](bool *to) {
        if (rest != "on" && rest != "off")
            return false;
        *to = rest == "on";
        return true;
    };
    auto number = [&](double *to) {
        char *end = nullptr;
        const double v = std::strtod(rest.c_str(), &end);
        if (rest.empty() || *end || v < 0)
            return false;
        *to = v;
        return true;
    };
    double v = 0;
    bool b = false;
    if (cmd == "ping")
        return "ok\n";
    if (cmd == "delay" && number(&v)) {
        g.delayMs = v;
        return "ok\n";
    }
    if (cmd == "bps" && number(&v)) {
        g.bps = v;
        return "ok\n";
    }
    if (cmd == "directio" && on_off(&b)) {
        g.directIo = b;
        return "ok\n";
    }
    if ((cmd == "hang" || cmd == "release") && !rest.empty()) {
        {
            std::lock_guard<std::mutex> lock(g.m);
            const std::string p = "/" + rest;
            if (cmd == "hang" && rest == "*")
                g.hangAll = true;
            else if (cmd == "hang")
                g.hung.insert(p);
            else if (rest == "*")
                g.hangAll = false, g.hung.clear();
            else
                g.hung.erase(p);
        }
        g.cv.notify_all();
        return "ok\n";
    }
    if (cmd == "stall" && on_off(&b)) {
        {
            std::lock_guard<std::mutex> lock(g.m);
            g.stall = b;
        }
        g.cv.notify_all();
        return "ok\n";
    }
    if (cmd == "fail-held") {
        {
            std::lock_guard<std::mutex> lock(g.m);
            g.failHeld = true;
        }
        g.cv.notify_all();
        return "ok\n";
    }
    if (cmd == "wait-blocked") {
        long n = 0, ms = 10000;
        std::istringstream(rest) >> n >> ms;
        std::unique_lock<std::mutex> lock(g.m);
        const bool reached =
            g.cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return g.blocked >= n || g.quitting; });
        return reached && !g.quitting ? "ok\n" : "error timeout\n";
    }
    if (cmd == "reset") {
        std::lock_guard<std::mutex> lock(g.m);
        g.calls = 0;
        g.ops.clear();
        // Reads under way stay counted until they are answered.
        for (auto it = g.files.begin(); it != g.files.end();) {
            if (it->second.inFlight > 0) {
                it->second = FileCount{0, 0, 0, 0, it->second.inFlight, it->second.inFlight};
                ++it;
            } else {
                it = g.files.erase(it);
            }
        }
        g.callers.clear();
        return "ok\n";
    }
    if (cmd == "stats")
        return stats_text() + "ok\n";
    if (cmd == "quit") {
        shut_down();
        return "ok\n";
    }
    return "error unknown command: " + line + "\n";
}

bool write_all(int fd, const std::string &s)
{
    for (size_t at = 0; at < s.size();) {
        const ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

// Appends what the peer sends next to `to`; false once it has closed or failed.
bool receive_more(int fd, std::string &to)
{
    char chunk[4096];
    ssize_t n;
    do
        n = ::recv(fd, chunk, sizeof chunk, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    to.append(chunk, size_t(n));
    return true;
}

void serve(int fd)
{
    std::string buf;
    while (receive_more(fd, buf)) {
        size_t nl;
        while ((nl = buf.find('\n')) != std::string::npos) {
            std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!write_all(fd, answer(line)))
                goto done;
        }
    }
done:
    ::close(fd);
}

// The address of the socket at `path`; false where the path is too long for one.
bool socket_address(const std::string &path, sockaddr_un &addr)
{
    addr = sockaddr_un{};
    if (path.size() >= sizeof addr.sun_path)
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int listen_on(const std::string &path)
{
    sockaddr_un addr;
    if (!socket_address(path, addr))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 || ::listen(fd, 16) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int connect_to(const std::string &path)
{
    sockaddr_un addr;
    if (!socket_address(path, addr))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// --ctl: one command, its reply on stdout.
int control_client(const std::string &socket, int argc, char **argv)
{
    std::string line;
    for (int i = 0; i < argc; ++i)
        line += (i ? " " : "") + std::string(argv[i]);
    const int fd = connect_to(socket);
    if (fd < 0 || !write_all(fd, line + "\n")) {
        std::fprintf(stderr, "kepo_slowfs: cannot reach %s: %s\n", socket.c_str(), std::strerror(errno));
        return 2;
    }
    std::string reply;
    while (receive_more(fd, reply)) {
        const size_t last = reply.rfind('\n', reply.size() - 2);
        const std::string tail = reply.substr(last == std::string::npos ? 0 : last + 1);
        if (reply.back() == '\n' && (tail == "ok\n" || tail.rfind("error", 0) == 0))
            break;
    }
    ::close(fd);
    std::fputs(reply.c_str(), stdout);
    return reply.size() >= 3 && reply.compare(reply.size() - 3, 3, "ok\n") == 0 ? 0 : 1;
}

// --- start -------------------------------------------------------------------

int usage()
{
    std::fprintf(stderr, "usage: kepo_slowfs --control SOCKET [--delay-ms MS] [--bps N] [--attr-timeout S] "
                         "[--direct-io] [--writable] [--parent PID] SOURCE MOUNTPOINT\n"
                         "       kepo_slowfs --ctl SOCKET COMMAND...\n"
                         "       kepo_slowfs --probe\n");
    return 2;
}

bool parse(int argc, char **argv, Options *o)
{
    std::vector<std::string> plain;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](double *to) {
            if (i + 1 >= argc)
                return false;
            char *end = nullptr;
            *to = std::strtod(argv[++i], &end);
            return *end == '\0' && *to >= 0;
        };
        double v = 0;
        if (a == "--control" && i + 1 < argc)
            o->control = argv[++i];
        else if (a == "--delay-ms" && value(&o->delayMs))
            continue;
        else if (a == "--bps" && value(&o->bps))
            continue;
        else if (a == "--attr-timeout" && value(&o->attrTimeout))
            continue;
        else if (a == "--parent" && value(&v))
            o->parent = pid_t(v);
        else if (a == "--direct-io")
            o->directIo = true;
        else if (a == "--writable")
            o->writable = true;
        else if (!a.empty() && a[0] != '-')
            plain.push_back(a);
        else
            return false;
    }
    if (plain.size() != 2 || o->control.empty())
        return false;
    o->source = plain[0];
    o->mountpoint = plain[1];
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && !std::strcmp(argv[1], "--probe")) {
        const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "kepo_slowfs: /dev/fuse: %s\n", std::strerror(errno));
            return 77;
        }
        ::close(fd);
        return 0;
    }
    if (argc >= 4 && !std::strcmp(argv[1], "--ctl"))
        return control_client(argv[2], argc - 3, argv + 3);
    if (!parse(argc, argv, &g.opt))
        return usage();

    // The signals that end it are taken by a thread of their own; every
    // other thread, those of the FUSE loop included, has them blocked.
    sigset_t ending;
    sigemptyset(&ending);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&ending, s);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    if (g.opt.parent > 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != g.opt.parent)
            return 1;
    }

    g.delayMs = g.opt.delayMs;
    g.bps = g.opt.bps;
    g.directIo = g.opt.directIo;
    g.sourceFd = ::open(g.opt.source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g.sourceFd < 0) {
        std::fprintf(stderr, "kepo_slowfs: %s: %s\n", g.opt.source.c_str(), std::strerror(errno));
        return 1;
    }
    const int listener = listen_on(g.opt.control);
    if (listener < 0) {
        std::fprintf(stderr, "kepo_slowfs: control socket %s: %s\n", g.opt.control.c_str(), std::strerror(errno));
        return 1;
    }

    std::string mountOptions = "fsname=kepo_slowfs,subtype=slowfs,default_permissions";
    if (!g.opt.writable)
        mountOptions += ",ro";
    std::vector<std::string> words{argv[0], "-o", mountOptions};
    std::vector<char *> args;
    for (std::string &w : words)
        args.push_back(w.data());
    fuse_args fargs = FUSE_ARGS_INIT(int(args.size()), args.data());
    const fuse_operations ops = make_ops(g.opt.writable);
    fuse *f = fuse_new(&fargs, &ops, sizeof ops, nullptr);
    if (!f)
        return 1;
    if (fuse_mount(f, g.opt.mountpoint.c_str()) != 0) {
        std::fprintf(stderr, "kepo_slowfs: cannot mount %s here\n", g.opt.mountpoint.c_str());
        fuse_destroy(f);
        return 77;
    }

    std::thread([] {
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&set, s);
        int sig = 0;
        sigwait(&set, &sig);
        shut_down();
    }).detach();
    std::thread([listener] {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                std::thread(serve, fd).detach();
            else if (errno != EINTR && errno != ECONNABORTED)
                break;
        }
    }).detach();

    std::printf("ready\n");
    std::fflush(stdout);
    fuse_loop_config *loop = fuse_loop_cfg_create();
    // Held reads keep their threads; others must still be served.
    fuse_loop_cfg_set_max_threads(loop, 256);
    fuse_loop_cfg_set_idle_threads(loop, 16);
    const int rc = fuse_loop_mt(f, loop);
    g.loopEnded = true;
    fuse_loop_cfg_destroy(loop);
    {
        std::lock_guard<std::mutex> lock(g.m);
        g.quitting = true;
    }
    g.cv.notify_all();
    fuse_unmount(f);
    fuse_destroy(f);
    ::unlink(g.opt.control.c_str());
    // The control threads may still be waiting on the medium's state.
    std::fflush(stdout);
    ::_exit(rc == 0 ? 0 : 1);
}
