#pragma once
#include <QByteArray>
#include <QtGlobal>

// The markers of a JPEG from its SOI up to its first scan, walked as libjpeg
// reads them: bytes before a marker and fill bytes are skipped, so are a
// stuffed zero (FF 00) and the markers without a length (TEM, RST0 to RST7).
// Every segment is whole within the bytes given; the walk ends at the first
// SOS, at an SOI or EOI before it (a broken file), at a length below 2, or
// where the bytes end.
namespace kepo {

class JpegMarkers
{
public:
    enum class End {
        Walking,   // next() has not returned false yet
        Scan,      // the first SOS: offset() is where the head ends
        Image,     // an SOI or EOI before any scan
        BadLength, // a segment's length below 2
        CutShort,  // the bytes end first: wanted() says how many the walk needs to go on
        NotJpeg,   // no SOI at the start
    };

    // `bytes` from the file's (or the embedded image's) first byte.
    JpegMarkers(const unsigned char *bytes, qint64 size);
    explicit JpegMarkers(const QByteArray &bytes)
        : JpegMarkers(reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size())
    {}
    JpegMarkers(QByteArray &&) = delete; // the walk points into the bytes

    // Moves to the next marker with a segment; false once the walk ends.
    bool next();

    bool jpeg() const { return m_jpeg; } // starts with SOI
    End end() const { return m_end; }
    int code() const { return m_code; }    // the marker's second byte (0xE1 for APP1)
    qint64 offset() const { return m_at; } // its 0xFF; at the end, that of the marker the walk ended at
    const unsigned char *segment() const { return m_p + m_at + 4; } // after its length
    qint64 segment_length() const { return m_length; }              // its length less the length's own bytes
    qint64 wanted() const { return m_wanted; }                      // CutShort: bytes the walk needs

private:
    bool stop(End end);

    const unsigned char *m_p;
    qint64 m_n;
    qint64 m_at = 0, m_next = 2, m_length = 0, m_wanted = 0;
    int m_code = 0;
    bool m_jpeg = false;
    End m_end = End::Walking;
};

} // namespace kepo
