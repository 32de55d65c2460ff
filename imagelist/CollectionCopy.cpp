#include "imagelist/CollectionCopy.h"

#include "files/OffThread.h"
#include "imagelist/CopyProgress.h"

#include <memory>
#include <sys/stat.h>

namespace kepo {

namespace {

CopyFunction &copy_function()
{
    static CopyFunction copy;
    return copy;
}

} // namespace

void set_collection_copy(CopyFunction copy) { copy_function() = std::move(copy); }

CopyResult copy_into_collection(const QByteArray &source, const QByteArray &target, const QString &name)
{
    auto copied = std::make_shared<std::atomic<qint64>>(0);
    auto total = std::make_shared<std::atomic<qint64>>(-1);
    auto result = std::make_shared<CopyResult>();
    CopyFunction copy = copy_function();
    if (!copy) {
        copy = [](const QByteArray &from, const QByteArray &to, std::atomic<qint64> *count) {
            return copy_replacing(from, to, count);
        };
    }
    OffThread copying([=] {
        struct stat st;
        if (::stat(source.constData(), &st) == 0)
            total->store(st.st_size);
        *result = copy(source, target, copied.get());
    });

    std::unique_ptr<CopyProgress> bar;
    OffThread::Options options;
    options.holdInput = true;
    options.slowAfterMs = kCopyBarAfterMs;
    options.onSlow = [&] {
        bar = std::make_unique<CopyProgress>(name, copied, total);
        bar->show();
    };
    if (!copying.wait(options)) {
        // Only when the application is ending.
        return {CopyStatus::Failed, QStringLiteral("copia interrotta")};
    }
    return *result;
}

} // namespace kepo
