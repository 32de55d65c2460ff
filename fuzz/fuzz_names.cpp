// The folder listing's grouping and ordering on arbitrary byte strings as
// file names. The input is cut at "/" and NUL, which no name can hold; each
// piece is a name as readdir gives it. The names become files of a folder
// that the listing reads, and the result must agree with grouping the names
// one by one.
#include "FuzzSupport.h"

#include "files/ImageNames.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <set>
#include <unistd.h>
#include <vector>

namespace {

QTemporaryDir *dir = nullptr;

using kepofuzz::check;

// The code points of `s`, as the order is defined on them.
QVector<uint> points(const QString &s) { return s.toUcs4(); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Names decode as UTF-8, as on every current desktop.
    qputenv("LC_ALL", "C.UTF-8");
    static QCoreApplication app(*argc, *argv);
    // Removed as the run ends.
    static QTemporaryDir made;
    dir = &made;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<QByteArray> raw;
    QByteArray cur;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '/' || data[i] == '\0') {
            if (!cur.isEmpty() && cur != "." && cur != ".." && cur.size() <= 255)
                raw.push_back(cur);
            cur.clear();
        } else {
            cur.append(char(data[i]));
        }
    }

    QStringList names;
    for (const QByteArray &r : raw)
        names.append(QFile::decodeName(r));
    const QStringList grouped = kepo::group_image_names(names);

    // Each name of a group exactly once; the groups in order; code-point order within.
    QSet<QString> expected;
    for (const QString &n : names)
        if (kepo::image_group(n) >= 0)
            expected.insert(n);
    check(grouped.size() == expected.size());
    for (int i = 0; i < grouped.size(); ++i) {
        check(expected.contains(grouped[i]));
        if (i == 0)
            continue;
        const int g0 = kepo::image_group(grouped[i - 1]), g1 = kepo::image_group(grouped[i]);
        check(g0 <= g1);
        if (g0 == g1) {
            check(kepo::code_point_less(grouped[i - 1], grouped[i]));
            check(!kepo::code_point_less(grouped[i], grouped[i - 1]));
            check(points(grouped[i - 1]) < points(grouped[i]));
        }
    }

    // The same names as files: the listing gives one row per file in a
    // group, in the same order. Names that decode alike (invalid UTF-8) are
    // distinct files: each keeps a row, and its own bytes where its text no
    // longer encodes to them.
    const QByteArray folder = QFile::encodeName(dir->path());
    std::set<QByteArray> made;
    for (const QByteArray &r : raw) {
        const QByteArray p = folder + '/' + r;
        const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            made.insert(r);
        }
    }
    kepo::ImageListing listing;
    QString error;
    check(kepo::list_image_names(dir->path(), &listing, &error));
    for (const QByteArray &r : made)
        ::unlink((folder + '/' + r).constData());

    std::set<QByteArray> expectedFiles;
    QStringList madeNames;
    for (const QByteArray &r : made) {
        madeNames.append(QFile::decodeName(r));
        if (kepo::image_group(madeNames.back()) >= 0)
            expectedFiles.insert(r);
    }
    std::set<QByteArray> rowFiles;
    size_t native = 0;
    for (int row = 0; row < listing.names.size(); ++row) {
        QByteArray bytes = QFile::encodeName(listing.names[row]);
        if (native < listing.nativeNames.size() && listing.nativeNames[native].first == row)
            bytes = listing.nativeNames[native++].second;
        check(QFile::decodeName(bytes) == listing.names[row]);
        check(rowFiles.insert(bytes).second);
    }
    check(native == listing.nativeNames.size());
    check(rowFiles == expectedFiles);
    QStringList shown = listing.names;
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
    check(shown == kepo::group_image_names(madeNames));
    return 0;
}
