/*
 * Hands the mount a callback that turns an error it reports into a failure of the running test
 * function.
 */
#include "support/SlowFs.h"

#include <QtTest>

namespace kepotest {

namespace {

void fail_where_it_ran(const QString &error)
{
    // Outside a test function there is nothing to fail, so the error is dropped.
    if (QTest::currentTestFunction())
        QTest::qFail(qPrintable(error), __FILE__, __LINE__);
}

} // namespace

SlowFs::SlowFs(const QString &source) : SlowFsMount(source, fail_where_it_ran) {}

SlowFs::SlowFs(const QString &source, const Options &options) : SlowFsMount(source, options, fail_where_it_ran) {}

} // namespace kepotest
