#include "files/ImageNames.h"

#include "compat/QtCompat.h"
#include "concurrency/StartThread.h"
#include "concurrency/UsableCpus.h"
#include "files/ErrorText.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

namespace kepo {

int image_group(const QString &name)
{
    // Every extension ends in G or g; most other names stop here.
    if (name.size() < 4)
        return -1;
    const ushort last = name.at(name.size() - 1).unicode();
    if (last != 'G' && last != 'g')
        return -1;
    for (int g = 0; g < 6; ++g) {
        if (name.endsWith(QLatin1String(kImageGroups[g]), Qt::CaseSensitive))
            return g;
    }
    return -1;
}

namespace {

// Work for a thread of its own, done once this is joined or gone; done here,
// at once, when no thread can be had (a tight process limit).
class Alongside
{
public:
    explicit Alongside(const std::function<void()> &work) : m_thread(start_joinable_thread(work))
    {
        if (!m_thread.joinable())
            work();
    }
    Alongside(Alongside &&) = default;
    ~Alongside() { join(); }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
};

// Maps a UTF-16 unit so that plain unit comparison gives code-point order:
// surrogates (D800-DFFF) move above E000-FFFF.
inline ushort cp_key(ushort u)
{
    if (u >= 0xE000)
        return u - 0x800;
    if (u >= 0xD800)
        return u + 0x2000;
    return u;
}
} // namespace

bool code_point_less(const QString &a, const QString &b)
{
    // constData, not utf16(): utf16() is out of line and this runs a million
    // times when a large folder is sorted.
    const auto *pa = reinterpret_cast<const ushort *>(a.constData());
    const auto *pb = reinterpret_cast<const ushort *>(b.constData());
    const int n = std::min(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        if (pa[i] != pb[i])
            return cp_key(pa[i]) < cp_key(pb[i]);
    }
    return a.size() < b.size();
}

namespace {

// Work above this many names is split over threads.
constexpr size_t kParallelFrom = 8192;

// Forms the six groups. A folder can hold 100,000 names, and comparing
// QStrings scattered over the heap is dominated by cache misses, so each group
// is sorted on keys packed into one buffer: every UTF-16 unit mapped by cp_key
// and stored big-endian, so that memcmp gives code-point order.
class Grouper
{
public:
    // `native`: the name's own bytes where they differ from its text's
    // encoding, else empty.
    void add(QString name, QByteArray native = QByteArray())
    {
        const int g = image_group(name);
        if (g >= 0) {
            names[g].push_back(std::move(name));
            natives[g].push_back(std::move(native));
        }
    }

    // The groups in order, each sorted, each name once; large groups are
    // sorted side by side, each touching only its own data.
    ImageListing finish()
    {
        std::vector<Alongside> sorting;
        for (int g = 0; g < 6; ++g) {
            if (names[g].size() >= kParallelFrom)
                sorting.emplace_back([this, g] { sort_group(g); });
            else
                sort_group(g);
        }
        for (Alongside &s : sorting)
            s.join();
        ImageListing listing;
        QStringList &out = listing.names;
        int total = 0;
        for (auto &k : m_keys)
            total += int(k.size());
        out.reserve(total);
        for (int g = 0; g < 6; ++g) {
            for (const Key &k : m_keys[g]) {
                if (!natives[g][k.index].isEmpty())
                    listing.nativeNames.emplace_back(out.size(), std::move(natives[g][k.index]));
                // QList has no move-append; swapping into a new empty entry avoids a copy.
                out.append(QString());
                out.last().swap(names[g][k.index]);
            }
        }
        return listing;
    }

    std::array<std::vector<QString>, 6> names;
    std::array<std::vector<QByteArray>, 6> natives; // beside names; mostly empty

private:
    struct Key
    {
        quint64 head[2];
        quint32 offset, length; // in bytes, within the group's buffer
        quint32 index;          // into the group's names
    };

    void sort_group(int g)
    {
        const std::vector<QString> &group = names[g];
        std::vector<Key> &keys = m_keys[g];
        std::vector<unsigned char> &buf = m_buffers[g];
        keys.reserve(group.size());
        size_t units = 0;
        for (const QString &n : group)
            units += size_t(n.size());
        buf.resize(units * 2);
        unsigned char *p = buf.data();
        for (size_t i = 0; i < group.size(); ++i) {
            const QString &name = group[i];
            const int n = name.size();
            Key key{{0, 0}, quint32(p - buf.data()), quint32(n) * 2, quint32(i)};
            const auto *u = reinterpret_cast<const ushort *>(name.constData());
            for (int k = 0; k < n; ++k) {
                const ushort m = cp_key(u[k]);
                *p++ = static_cast<unsigned char>(m >> 8);
                *p++ = static_cast<unsigned char>(m & 0xff);
                // The first eight units, zero-padded, also go into two integers,
                // which settle most comparisons without touching the buffer.
                if (k < 8)
                    key.head[k / 4] |= quint64(m) << (48 - 16 * (k % 4));
            }
            keys.push_back(key);
        }

        const unsigned char *base = buf.data();
        const std::vector<QByteArray> &native = natives[g];
        // Zero padding cannot fake order: a name that is a prefix of a longer
        // one ties on the heads and falls to the length rule, and no unit of
        // a file name is 0. Names that show alike but are different files
        // stay apart, in the order of their bytes.
        auto less = [base, &native](const Key &a, const Key &b) {
            if (a.head[0] != b.head[0])
                return a.head[0] < b.head[0];
            if (a.head[1] != b.head[1])
                return a.head[1] < b.head[1];
            const quint32 len = std::min(a.length, b.length);
            if (len > 16) {
                const int c = std::memcmp(base + a.offset + 16, base + b.offset + 16, len - 16);
                if (c != 0)
                    return c < 0;
            }
            if (a.length != b.length)
                return a.length < b.length;
            return native[a.index] < native[b.index];
        };
        auto same = [base, &native](const Key &a, const Key &b) {
            return a.length == b.length && std::memcmp(base + a.offset, base + b.offset, a.length) == 0
                   && native[a.index] == native[b.index];
        };
        std::sort(keys.begin(), keys.end(), less);
        keys.erase(std::unique(keys.begin(), keys.end(), same), keys.end());
    }

    std::array<std::vector<Key>, 6> m_keys;
    std::array<std::vector<unsigned char>, 6> m_buffers;
};

// Decodes the raw names [from, to) of `arena` into `into`.
void decode_names(const QByteArray &arena, const std::vector<std::pair<int, int>> &spans, size_t from, size_t to,
                  bool utf8, Grouper *into)
{
    for (size_t i = from; i < to; ++i) {
        const char *n = arena.constData() + spans[i].first;
        const int len = spans[i].second;
        // Same result as QFile::decodeName, without its per-name codec lookup.
        QString text = utf8 ? QString::fromUtf8(n, len) : QFile::decodeName(QByteArray(n, len));
        // A name of ASCII bytes always encodes back to itself; any other is
        // checked, and kept as bytes when its text does not encode back to it.
        bool ascii = true;
        for (int k = 0; k < len && ascii; ++k)
            ascii = static_cast<unsigned char>(n[k]) < 0x80;
        QByteArray native;
        if (!ascii) {
            const QByteArray back = utf8 ? text.toUtf8() : QFile::encodeName(text);
            if (back.size() != len || std::memcmp(back.constData(), n, size_t(len)) != 0)
                native = QByteArray(n, len);
        }
        into->add(std::move(text), std::move(native));
    }
}

} // namespace

QStringList group_image_names(const QStringList &names)
{
    Grouper grouper;
    for (const QString &n : names)
        grouper.add(n);
    return grouper.finish().names;
}

bool list_image_names(const QString &dir, QStringList *out, QString *error)
{
    ImageListing listing;
    if (!list_image_names(dir, &listing, error))
        return false;
    *out = std::move(listing.names);
    return true;
}

bool list_image_names(const QString &dir, ImageListing *out, QString *error)
{
    DIR *d = ::opendir(QFile::encodeName(dir).constData());
    if (!d) {
        if (error)
            *error = error_text(errno);
        return false;
    }
    // The raw names first, packed in one buffer; decoding waits until the
    // folder has been read, so that it can be shared out over threads.
    QByteArray arena;
    std::vector<std::pair<int, int>> spans;
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent *e = ::readdir(d);
        if (!e) {
            err = errno;
            break;
        }
        const char *n = e->d_name;
        // Only names with an image extension are worth decoding to QString.
        const size_t len = std::strlen(n);
        if (len < 4)
            continue;
        const char *dot = std::strrchr(n, '.');
        if (!dot || (len - size_t(dot - n)) > 5)
            continue;
        spans.emplace_back(arena.size(), int(len));
        arena.append(n, int(len));
    }
    ::closedir(d);
    if (err != 0) {
        if (error)
            *error = error_text(err);
        return false;
    }

    const bool utf8 = file_names_are_utf8();
    Grouper grouper;
    if (spans.size() < kParallelFrom) {
        decode_names(arena, spans, 0, spans.size(), utf8, &grouper);
    } else {
        const size_t parts = std::clamp<size_t>(size_t(usable_cpus()), 2, 8);
        std::vector<Grouper> partial(parts);
        std::vector<Alongside> work;
        const size_t step = (spans.size() + parts - 1) / parts;
        for (size_t p = 0; p < parts; ++p) {
            const size_t from = std::min(spans.size(), p * step), to = std::min(spans.size(), from + step);
            work.emplace_back([&, p, from, to] { decode_names(arena, spans, from, to, utf8, &partial[p]); });
        }
        for (Alongside &w : work)
            w.join();
        for (int g = 0; g < 6; ++g) {
            size_t n = 0;
            for (const Grouper &part : partial)
                n += part.names[g].size();
            grouper.names[g].reserve(n);
            grouper.natives[g].reserve(n);
            for (Grouper &part : partial) {
                std::move(part.names[g].begin(), part.names[g].end(), std::back_inserter(grouper.names[g]));
                std::move(part.natives[g].begin(), part.natives[g].end(), std::back_inserter(grouper.natives[g]));
            }
        }
    }
    *out = grouper.finish();
    return true;
}

} // namespace kepo
