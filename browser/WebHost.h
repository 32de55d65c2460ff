#pragma once
#include <QString>
#include <QUrl>

// The host of the web page window's start page. The built-in host is fixed
// when the program is built; KEPO_WEB_HOST may replace it for a run.
namespace kepo {

inline constexpr const char *kWebHostVariable = "KEPO_WEB_HOST";
inline constexpr const char *kStartPagePath = "/software/kepo/kepo_prg.php";

// True for a bare host name, an IPv4 address or a bracketed IPv6 address,
// each with an optional ":port" (1-65535). Anything that could change more
// than the host (a scheme, user info, a path, a query, blanks) is refused.
bool valid_web_host(const QString &host);

// The host built into the program.
QString built_in_web_host();

struct WebHostChoice
{
    QString host;
    bool refused = false; // a value was given but is not valid; `host` is the built-in one
};

// Picks the host from the value of KEPO_WEB_HOST (empty: not given).
WebHostChoice choose_web_host(const QString &given, const QString &builtIn);

// "https://" + host + the start page's path.
QUrl start_page_url(const QString &host);

} // namespace kepo
