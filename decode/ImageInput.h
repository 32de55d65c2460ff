#pragma once
#include "decode/ByteSource.h"
#include "decode/DecodePlan.h"

#include <QByteArray>
#include <QString>

namespace kepo {

// What a decode reads an image from: a path (the file is opened, stat'ed
// once and read through its descriptor), the whole file read beforehand, or
// the parts of it the reading stage read for an embedded preview. It may
// carry the file's DecodePlan made beforehand, so that the decode parses
// nothing again.
class ImageInput
{
public:
    enum class Kind { Path, Bytes, Parts, Head };

    // A path; as the file system's own bytes, a name need not be valid
    // UTF-8 to reach its file.
    ImageInput(const QString &path);
    ImageInput(const QByteArray &nativePath);
    // The whole file's bytes (the pipeline's reading stage reads them, so
    // that a decode never waits on the medium).
    static ImageInput bytes(const QByteArray &file);
    // A file of the bytes' size of which only the head and an embedded
    // preview's parts are in (see read_preview_parts).
    static ImageInput parts(const QByteArray &file);
    // The first bytes of a file, enough to hold its header: for its size alone.
    static ImageInput head(const QByteArray &head);

    // The plan of this same file, made beforehand.
    ImageInput &with_plan(const DecodePlan &plan);
    // Every read of the file through its descriptor told to `observer`.
    ImageInput &with_read_observer(ByteSource::ReadObserver observer);

    Kind kind() const { return m_kind; }
    // The native path, or the bytes.
    const QByteArray &data() const { return m_data; }
    const DecodePlan *plan() const { return m_plan.made ? &m_plan : nullptr; }
    const ByteSource::ReadObserver &read_observer() const { return m_observer; }

private:
    ImageInput(Kind kind, const QByteArray &data) : m_kind(kind), m_data(data) {}
    Kind m_kind;
    QByteArray m_data;
    DecodePlan m_plan;
    ByteSource::ReadObserver m_observer;
};

} // namespace kepo
