#pragma once
// The slow medium in a test: a file still open on it when it goes fails the
// test function that was running.
#include "slowfs/SlowFsMount.h"

namespace kepotest {

class SlowFs : public SlowFsMount
{
public:
    explicit SlowFs(const QString &source);
    SlowFs(const QString &source, const Options &options);
};

} // namespace kepotest

// In a test function: skips where FUSE cannot be used, fails where mounting
// failed otherwise.
#define KEPO_REQUIRE_SLOWFS(fs)                                                                                        \
    do {                                                                                                               \
        if (!(fs).mounted()) {                                                                                         \
            if (!(fs).skipReason().isEmpty())                                                                          \
                QSKIP(qPrintable((fs).skipReason()));                                                                  \
            QFAIL(qPrintable((fs).error()));                                                                           \
        }                                                                                                              \
    } while (false)
