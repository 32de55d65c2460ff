/*
 * Opens itself unbuffered, so that Qt's reads go to the source without a read-ahead buffer
 * between.
 */
#include "decode/StoppableDevice.h"

namespace kepo {

StoppableDevice::StoppableDevice(ByteSource source) : m_source(std::move(source))
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 StoppableDevice::readData(char *data, qint64 maxSize) { return m_source.read_at(pos(), data, maxSize); }

} // namespace kepo
