#include "imagelist/ListEntry.h"

#include "imagelist/ImagePath.h"

#include <QFile>
#include <QListWidget>

namespace {
// Where a list entry keeps its name's own bytes, when its text does not encode to them.
constexpr int kNativeNameRole = Qt::UserRole;
} // namespace

QByteArray entry_name(const QListWidgetItem *item)
{
    const QVariant native = item->data(kNativeNameRole);
    return native.isValid() ? native.toByteArray() : QFile::encodeName(item->text());
}

QByteArray entry_file(const QListWidgetItem *item) { return QFile::encodeName(get_path()) + entry_name(item); }

void add_entries(QListWidget *list, const kepo::ImageListing &listing)
{
    const int first = list->count();
    list->addItems(listing.names);
    for (const auto &[row, native] : listing.nativeNames)
        list->item(first + row)->setData(kNativeNameRole, native);
}
