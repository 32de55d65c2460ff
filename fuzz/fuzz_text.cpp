// The stem/extension split of a new name and the web host setting's
// validation, on arbitrary text.
#include "FuzzSupport.h"

#include "browser/WebHost.h"
#include "files/FileName.h"

#include <QString>
#include <QUrl>

#include <cstdint>

namespace {

using kepofuzz::check;

// The parts must join to the name again, and the extension's only dot is its first character:
// "a.tar.gz" may give ".gz" but not ".tar.gz".
void split(const QString &name)
{
    const kepo::NameParts parts = kepo::split_extension(name);
    check(parts.stem + parts.extension == name);
    if (!parts.extension.isEmpty()) {
        check(parts.extension.startsWith(QLatin1Char('.')));
        check(parts.extension.lastIndexOf(QLatin1Char('.')) == 0);
        // Something other than dots comes before the extension.
        bool onlyDots = true;
        // This stays true for an empty stem too, so ".jpg" must come back without an extension.
        for (const QChar c : parts.stem)
            onlyDots = onlyDots && c == QLatin1Char('.');
        check(!onlyDots);
    }
    const bool stays = kepo::stays_in_folder(name);
    check(stays == (!name.contains(QLatin1Char('/')) && !name.contains(QChar(0))));
}

void host(const QString &value)
{
    const kepo::WebHostChoice choice = kepo::choose_web_host(value, QStringLiteral("www.example.com"));
    const bool valid = kepo::valid_web_host(value);
    // An empty value does not count as refused, even where valid_web_host turns it down.
    check(choice.refused == (!value.isEmpty() && !valid));
    if (!valid)
        return;
    check(choice.host == value);
    // An accepted host changes nothing but the host (and port) of the start page.
    const QUrl url = kepo::start_page_url(value);
    check(url.isValid());
    check(url.scheme() == QLatin1String("https"));
    check(!url.host().isEmpty());
    check(url.userInfo().isEmpty());
    check(url.path() == QLatin1String(kepo::kStartPagePath));
    check(!url.hasQuery() && !url.hasFragment());
    const int colon = value.lastIndexOf(QLatin1Char(':'));
    // The colons of a bracketed IPv6 address are not a port's: "[::1]" ends in "]" and has none,
    // while "[::1]:8080" gives 8080. Without a port, QUrl reports -1.
    const bool hasPort = colon >= 0 && !value.endsWith(QLatin1Char(']'));
    if (hasPort)
        check(url.port() == value.mid(colon + 1).toInt());
    else
        check(url.port() == -1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    // Invalid UTF-8 decodes to replacement characters, while Latin-1 turns each byte into a
    // character of its own, so the two readings reach different text.
    for (const QString &text : {QString::fromUtf8(bytes), QString::fromLatin1(bytes)}) {
        split(text);
        host(text);
    }
    return 0;
}
