#include "pipeline/FileRead.h"

#include "decode/ByteSource.h"
#include "decode/EmbeddedPreview.h"
#include "decode/ImageDecode.h"
#include "files/DeviceFacts.h"
#include "files/RegularFile.h"
#include "pipeline/DecodeMailbox.h"
#include "pipeline/PipelineCore.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kepo {

namespace {
using Clock = PipelineClock;
} // namespace

FileStamp fstamp(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? FileStamp::of(st) : FileStamp();
}

bool is_png_file(int fd)
{
    static const char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    char head[8];
    const qint64 got = ByteSource::pread_at(fd, head, sizeof head, 0);
    return got == sizeof head && std::memcmp(head, kSignature, sizeof head) == 0;
}

// One piece of a share's file, outside the lock, into its place in the
// file's bytes: pieces come back in any order.
bool read_piece(int fd, char *to, const QByteArray &path, qint64 at, qint64 n, const ReadHook &hook)
{
    if (hook)
        hook(path, at, n);
    for (qint64 done = 0; done < n;) {
        const qint64 got = ByteSource::pread_at(fd, to + done, n - done, at + done);
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

// A share's file whose head came in among its pieces in flight, outside the
// lock: its placeholder thumbnail posted where its read will take long. True when
// an embedded preview may serve whose bytes lie past the pieces in;
// `*parts` when they all lie in the head.
bool head_arrived(DecodeJob &job, double bytesPerMs, const StandInReader &standInReader, bool *parts)
{
    const qint64 size = job.read.bytes.size();
    const qint64 head = std::min(size, kHeadBytes);
    if (job.kind != DecodeJob::Kind::Preview)
        return false;
    if (standInReader && job.mailbox && bytesPerMs > 0 && double(size - head) / bytesPerMs > kStandInAfterMs) {
        const QByteArray bytes(job.read.bytes.constData(), int(head));
        post_stand_in(job, standInReader(bytes, size), bytes);
    }
    if (head >= size || !job.read.bytes.startsWith("\xFF\xD8"))
        return false;
    bool past = false;
    const auto fill = [&](qint64 offset, qint64 length) {
        if (offset + length <= head)
            return true;
        past = true;
        return false;
    };
    *parts = read_preview_parts(&job.read.bytes, head, fill, job.dpr, job.height, &job.stop);
    return past;
}

void post_stand_in(const DecodeJob &job, const QImage &image, const QByteArray &head)
{
    if (image.isNull() || !job.mailbox)
        return;
    const QSize size = header_size(ImageInput::head(head));
    auto shown = std::make_shared<DecodeJob>();
    shown->kind = DecodeJob::Kind::StandIn;
    shown->path = job.path;
    shown->dpr = job.dpr;
    shown->height = job.height;
    shown->preview.image = image;
    shown->preview.fullSize = size.isEmpty() ? image.size() : size;
    job.mailbox->post(std::move(shown));
}

// One step of a read, outside the lock: the open (and the first piece,
// the head), or the next piece. Only the reader thread holding the read
// touches the job's descriptor and bytes meanwhile.
ReadStep read_step(DecodeJob &job, qint64 piece, bool ownReadAhead, bool share, double bytesPerMs, const ReadHook &hook,
                   const StandInReader &standInReader, QImage *standIn, QSize *standInSize)
{
    const auto t0 = Clock::now();
    if (job.read.fd < 0) {
        if (hook)
            hook(job.path, 0, 0);
        job.read.fd = open_regular_file(job.path);
        if (job.read.fd < 0)
            return ReadStep::Nothing;
        const FileStamp stamp = fstamp(job.read.fd);
        if (job.stamp.ok && stamp != job.stamp)
            return ReadStep::Changed;
        job.stamp = stamp;
        if (stamp.size > kMaxFileInMemory)
            return ReadStep::Large;
        // From a fast medium a PNG is read by its decoder as it goes,
        // which then holds its rows, never the whole file.
        if (bytesPerMs >= kFastBytesPerMs && is_png_file(job.read.fd))
            return ReadStep::Large;
        // On a slow disk the kernel's read-ahead (megabytes) would go
        // on filling the link with a file pre-empted or passed by, ahead
        // of the file now wanted: the read queue reads what it asks for.
        if (ownReadAhead || share)
            ::posix_fadvise(job.read.fd, 0, 0, POSIX_FADV_RANDOM);
        job.read.bytes = QByteArray(int(stamp.size), Qt::Uninitialized);
        job.read.readAt = 0;
        piece = kHeadBytes;
        // On a share the head is asked for in pieces together with
        // those after it: the first picture waits for one round trip
        // less.
        if (share && stamp.size > 0) {
            job.read.readMs += ms_between(t0, Clock::now());
            return ReadStep::Piece;
        }
    }
    const qint64 size = job.read.bytes.size();
    const qint64 n = std::min(piece, size - job.read.readAt);
    if (n > 0) {
        if (hook)
            hook(job.path, job.read.readAt, n);
        // The next piece is asked for meanwhile (a slow link's round
        // trips overlap), never more: a file pre-empted or passed by
        // leaves at most that on the link.
        if (ownReadAhead && job.read.readAt + n < size)
            ::posix_fadvise(job.read.fd, off_t(job.read.readAt + n), off_t(std::min(piece, size - job.read.readAt - n)),
                            POSIX_FADV_WILLNEED);
        const qint64 got =
            ByteSource::pread_at(job.read.fd, job.read.bytes.data() + job.read.readAt, n, job.read.readAt);
        if (got <= 0)
            return fstamp(job.read.fd) != job.stamp ? ReadStep::Changed : ReadStep::Nothing;
        job.read.readAt += got;
        job.read.readBytes += got;
    }
    // A camera's JPEG whose embedded preview serves: that image's bytes
    // are all the preview needs of the rest.
    if (job.read.readAt == std::min(size, kHeadBytes) && job.read.readAt < size && job.kind == DecodeJob::Kind::Preview
        && read_parts(job, hook)) {
        job.read.readMs += ms_between(t0, Clock::now());
        job.read.parts = true;
        job.read.readAt = size;
        return fstamp(job.read.fd) != job.stamp ? ReadStep::Changed : ReadStep::Done;
    }
    job.read.readMs += ms_between(t0, Clock::now());
    // A file that will take long to read shows its embedded image meanwhile.
    if (job.read.readAt == std::min(size, kHeadBytes) && standInReader && job.kind == DecodeJob::Kind::Preview
        && bytesPerMs > 0 && double(size - job.read.readAt) / bytesPerMs > kStandInAfterMs) {
        const QByteArray head(job.read.bytes.constData(), int(job.read.readAt));
        *standIn = standInReader(head, size);
        if (!standIn->isNull())
            *standInSize = header_size(ImageInput::head(head));
    }
    if (job.read.readAt < size)
        return ReadStep::Piece;
    return fstamp(job.read.fd) != job.stamp ? ReadStep::Changed : ReadStep::Done;
}

// Reads the parts of a JPEG its embedded preview needs, past the head
// in `job.read.bytes`; each part once.
bool read_parts(DecodeJob &job, const ReadHook &hook)
{
    std::vector<std::pair<qint64, qint64>> in{{0, job.read.readAt}};
    const auto fill = [&](qint64 offset, qint64 length) {
        for (const auto &[at, n] : in) {
            if (offset >= at && offset + length <= at + n)
                return true;
        }
        if (hook)
            hook(job.path, offset, length);
        for (qint64 done = 0; done < length;) {
            const qint64 got =
                ByteSource::pread_at(job.read.fd, job.read.bytes.data() + offset + done, length - done, offset + done);
            if (got <= 0)
                return false;
            done += got;
            job.read.readBytes += got;
        }
        in.emplace_back(offset, length);
        return true;
    };
    return job.read.bytes.startsWith("\xFF\xD8")
           && read_preview_parts(&job.read.bytes, job.read.readAt, fill, job.dpr, job.height, &job.stop,
                                 &job.read.plan);
}

} // namespace kepo
