#pragma once
// What the fuzz targets share: the check that stops on a finding, and the
// input as a file, for the readers that take a path or a descriptor.
#include <QByteArray>

#include <cstdlib>

namespace kepofuzz {

// A finding: libFuzzer keeps the input that reached it.
inline void check(bool ok)
{
    if (!ok)
        std::abort();
}

// From LLVMFuzzerInitialize: the application the image plugins are found
// through, quiet (the decoders' complaints about broken input would flood
// the output), and a temporary folder for the input file.
void start_with_input_file(int *argc, char ***argv);

// The input file's path, as the readers take it.
const QByteArray &input_path();

// Writes `data` as the input file; the descriptor stays open for reading.
int write_input(const QByteArray &data);

} // namespace kepofuzz
