#include "imagelist/CollectionCopy.h"

#include "concurrency/OffThread.h"
#include "imagelist/CopyProgress.h"

#include <memory>
#include <sys/stat.h>

namespace kepo {

CopyResult copy_into_collection(const QByteArray &source, const QByteArray &target, const QString &name,
                                const CopyFunction &copy)
{
    auto copied = std::make_shared<std::atomic<qint64>>(0);
    auto total = std::make_shared<std::atomic<qint64>>(-1);
    auto result = std::make_shared<CopyResult>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    OffThread copying([=] {
        struct stat st;
        if (::stat(source.constData(), &st) == 0)
            total->store(st.st_size);
        *result = copy(source, target, copied.get(), stop.get());
    });

    std::unique_ptr<CopyProgress> bar;
    OffThread::Options options;
    options.holdInput = true;
    options.slowAfterMs = kCopyBarAfterMs;
    options.onSlow = [&] {
        bar = std::make_unique<CopyProgress>(name, copied, total);
        QObject::connect(bar.get(), &CopyProgress::stopAsked, bar.get(), [&] {
            // A read that hangs may never return: the copy is left to end
            // unwatched, and removes what it wrote whenever it does.
            if (!stop->exchange(true))
                copying.cancel();
        });
        bar->show();
        copying.letInputThrough();
    };
    if (!copying.wait(options)) {
        // Stopped, or the application is ending.
        return {CopyStatus::Failed, QStringLiteral("copia interrotta")};
    }
    return *result;
}

} // namespace kepo
