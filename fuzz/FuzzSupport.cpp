/*
 * Keeps one temporary file that each input overwrites. start_with_input_file must run first, as it
 * sets the path that input_path and write_input use.
 */
#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace kepofuzz {

namespace {

QByteArray g_path;

} // namespace

void start_with_input_file(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    static QTemporaryDir dir;
    g_path = QFile::encodeName(dir.filePath(QStringLiteral("input.jpg")));
}

const QByteArray &input_path() { return g_path; }

int write_input(const QByteArray &data)
{
    const int fd = ::open(g_path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    qint64 done = 0;
    while (done < data.size()) {
        // write may take fewer bytes than asked, so the next round goes on from `done`.
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n <= 0)
            std::abort();
        done += n;
    }
    // The file offset is now at the end of the data: a plain read needs a seek first.
    return fd;
}

} // namespace kepofuzz
