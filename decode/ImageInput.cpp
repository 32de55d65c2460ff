/*
 * Pairs a path or a file's bytes with the kind that tells how to read them; a QString path is
 * encoded first, so both path constructors store native bytes.
 */
#include "decode/ImageInput.h"

#include <QFile>

namespace kepo {

ImageInput::ImageInput(const QString &path) : ImageInput(Kind::Path, QFile::encodeName(path)) {}

ImageInput::ImageInput(const QByteArray &nativePath) : ImageInput(Kind::Path, nativePath) {}

ImageInput ImageInput::bytes(const QByteArray &file) { return ImageInput(Kind::Bytes, file); }

ImageInput ImageInput::parts(const QByteArray &file) { return ImageInput(Kind::Parts, file); }

ImageInput ImageInput::head(const QByteArray &head) { return ImageInput(Kind::Head, head); }

ImageInput &ImageInput::with_plan(const DecodePlan &plan)
{
    // plan() gives this back only if its `made` is set.
    m_plan = plan;
    return *this;
}

ImageInput &ImageInput::with_read_observer(ByteSource::ReadObserver observer)
{
    m_observer = std::move(observer);
    return *this;
}

} // namespace kepo
