#pragma once
// Stopping a full decode: how soon its memory budget is free for the next one.
#include "Measure.h"

#include <QString>

#include <vector>

namespace bench {

struct StopFigure
{
    QString goal; // the goal's name
    double medianMs = -1.0;
};

// A full-size decode of each file on the pipeline, as the zoom viewer asks
// for it, is stopped part way by closing its receiver; each row is the time
// from the stop to the pipeline's budget for decodes in flight given back.
// The files are a JPEG, baseline and progressive, each with and without a
// profile to convert, a PNG made here, and a copy of that PNG padded to over
// 256 MB (read as the decoder goes rather than whole into memory); with
// `jpeg` empty, the PNG files alone.
std::vector<StopFigure> stop_section(Report &report, const QString &root, const QString &jpeg, const QString &jpegLabel,
                                     bool smoke, int runs);

} // namespace bench
