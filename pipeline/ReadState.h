#pragma once
#include "decode/DecodePlan.h"

#include <QByteArray>

#include <chrono>
#include <map>

namespace kepo {

// A file's read by the reading stage, ahead of its decode: what is in, and
// on a share the pieces out.
struct ReadState
{
    QByteArray bytes; // the whole file, read ahead of the decode
    // Only the head and an embedded preview's parts are in `bytes`: the
    // preview is decoded from that image (or from the file, should it fail).
    bool parts = false;
    // What the file's head says, parsed once: by the read of an embedded
    // preview's parts, else by the worker's estimate of the decode's memory,
    // and then handed to the decode.
    DecodePlan plan;
    int fd = -1;       // open while the read is under way or pre-empted
    qint64 readAt = 0; // every byte before it is in
    // A share's file once opened: pieces up to `askedTo` asked for by
    // several reader threads at once into `base` (the bytes' data), `requests`
    // of them out now; those back before the ones ahead of them wait in
    // `early` (offset, length).
    bool window = false;
    char *base = nullptr;
    qint64 askedTo = 0;
    int requests = 0;
    bool broken = false; // a piece could not be read
    // The head is in and was examined (its placeholder thumbnail shown); an embedded
    // preview it names is to be read once the pieces out are back.
    bool headSeen = false;
    bool headExamining = false; // by the thread that saw it come in, outside the lock
    bool partsWanted = false;
    bool headFirst = true; // nothing past the head is asked for until it is in
    std::map<qint64, qint64> early;
    std::chrono::steady_clock::time_point windowSince; // when its requests last went from none to one
    qint64 windowFrom = 0;                             // and from where
    double headMs = 0.0;                               // the open and the head took
    qint64 readBytes = 0;                              // read from the medium so far
    double readMs = 0.0;                               // time spent reading so far
};

} // namespace kepo
