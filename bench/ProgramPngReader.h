#pragma once
// The PNG reader on a 12 MP photo and a screenshot: the preview and the
// full image against libpng's own full decode of the same file.
#include "Measure.h"

#include <QString>

#include <vector>

namespace bench {

struct PngReaderFigures
{
    QString label;
    Mode preview, full, limit;
};

// Runs both files, adds their rows.
std::vector<PngReaderFigures> png_reader_section(Report &report, const QString &photo, const QString &screenshot,
                                                 int runs);
// The program's own PNG reader well ahead of libpng.
void png_reader_goals(const std::vector<PngReaderFigures> &pngReader, Report &report);

} // namespace bench
