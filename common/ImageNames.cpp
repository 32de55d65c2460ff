/*
 * Reads a directory's entry names and returns the image names among them group by group, each
 * group in code-point order and free of duplicates. list_image_names drops most other names with a
 * cheap byte check before decoding; group_image_names then sorts what image_group recognises.
 */
#include "common/ImageNames.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <vector>

namespace kepo {

int image_group(const QString &name)
{
    // The first suffix that matches decides the group; case must match too.
    for (int g = 0; g < 6; ++g) {
        if (name.endsWith(QLatin1String(kImageGroups[g]), Qt::CaseSensitive))
            return g;
    }
    return -1;
}

namespace {
// Maps a UTF-16 unit so that plain unit comparison gives code-point order:
// surrogates (D800-DFFF) move above E000-FFFF.
inline ushort cp_key(ushort u)
{
    // E000-FFFF drops to D800-F7FF and surrogates rise to F800-FFFF. So U+1F600 (first unit D83D,
    // key F83D) sorts after U+FF5E (key F75E), though D83D is the smaller unit.
    if (u >= 0xE000)
        return u - 0x800;
    if (u >= 0xD800)
        return u + 0x2000;
    return u;
}
} // namespace

bool code_point_less(const QString &a, const QString &b)
{
    const ushort *pa = a.utf16();
    const ushort *pb = b.utf16();
    const int n = std::min(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        if (pa[i] != pb[i])
            return cp_key(pa[i]) < cp_key(pb[i]);
    }
    return a.size() < b.size();
}

QStringList group_image_names(const QStringList &names)
{
    std::array<std::vector<QString>, 6> groups;
    for (const QString &n : names) {
        const int g = image_group(n);
        if (g >= 0)
            groups[g].push_back(n);
    }
    QStringList out;
    int total = 0;
    for (auto &g : groups)
        total += int(g.size());
    out.reserve(total);
    for (auto &g : groups) {
        std::sort(g.begin(), g.end(), code_point_less);
        // std::unique removes only neighbouring duplicates, so the sort must come first.
        g.erase(std::unique(g.begin(), g.end()), g.end());
        for (auto &n : g)
            out.push_back(std::move(n));
    }
    return out;
}

bool list_image_names(const QString &dir, QStringList *out, QString *error)
{
    DIR *d = ::opendir(QFile::encodeName(dir).constData());
    if (!d) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    QStringList names;
    int err = 0;
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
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
        // The count includes the dot: ".jpeg" is 5 and passes.
        if (!dot || (len - size_t(dot - n)) > 5)
            continue;
        names.push_back(QFile::decodeName(QByteArray::fromRawData(n, int(len))));
    }
    ::closedir(d);
    // A failed read discards the names gathered so far and leaves *out untouched.
    if (err != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(err));
        return false;
    }
    *out = group_image_names(names);
    return true;
}

} // namespace kepo
