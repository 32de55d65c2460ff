#pragma once
#include "decode/ByteSource.h"
#include "decode/DecodePlan.h"

#include <QSize>
#include <QtGlobal>

// The memory a decode holds at its peak, told from a file's plan alone (a
// PNG's reader asked about its buffers for the size wanted).
namespace kepo {

// How a preview is decoded: the size asked of the decoder and what it holds
// at its peak.
struct PreviewTarget
{
    QSize target;      // as stored (before the EXIF rotation); invalid for a full-size read
    qint64 bytes = 0;  // held at once, the file read into memory aside
    bool over = false; // above the pixel budget: not decoded at all
};

// The preview of the planned file (read through `in`) `shownHeight` pixels
// high at pixel ratio `dpr`; its bytes only `withBytes`.
PreviewTarget preview_target(const DecodePlan &plan, const ByteSource &in, qreal dpr, double shownHeight,
                             bool withBytes);

// Bytes a preview's and a full-size decode hold at their peak, the file read
// into memory included; -1 when the file is unreadable or above the budget.
qint64 preview_cost(const DecodePlan &plan, const ByteSource &in, qreal dpr, double shownHeight);
qint64 full_cost(const DecodePlan &plan, const ByteSource &in);

} // namespace kepo
