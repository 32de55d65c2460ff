#pragma once
#include "decode/ByteSource.h"

#include <QIODevice>

namespace kepo {

// A ByteSource as a QIODevice, for Qt's image readers: every read checks
// the source's stop flag. Not a QBuffer on purpose: Qt's JPEG reader takes a
// QBuffer's data in one piece and would never read again.
class StoppableDevice : public QIODevice
{
public:
    explicit StoppableDevice(ByteSource source);

    const ByteSource &source() const { return m_source; }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_source.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    ByteSource m_source;
};

} // namespace kepo
