/*
 * Decides which host the start page loads from and builds its https address. choose_web_host puts
 * a given value through valid_web_host, which splits off the port and checks the rest as bracketed
 * IPv6, IPv4 or a name; a refused value gives way to the built-in host, which is not checked here.
 * start_page_url relies on that choice and adds only strict URL parsing.
 */
#include "browser/WebHost.h"

#include <QHostAddress>
#include <QRegularExpression>

#ifndef KEPO_WEB_HOST_DEFAULT
#define KEPO_WEB_HOST_DEFAULT "www.example.com"
#endif

namespace kepo {

namespace {

bool valid_port(const QString &port)
{
    if (port.isEmpty() || port.size() > 5)
        return false;
    // toInt would also take a sign or surrounding blanks, so digits are checked first; the
    // five-character limit rules out overflow.
    for (const QChar c : port)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    const int n = port.toInt();
    return n >= 1 && n <= 65535;
}

bool valid_ipv4(const QString &host)
{
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &p : parts) {
        // Leading zeros are refused because some parsers read them as octal, so 010 could mean 8.
        if (p.isEmpty() || p.size() > 3 || (p.size() > 1 && p.startsWith(QLatin1Char('0'))))
            return false;
        for (const QChar c : p)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        if (p.toInt() > 255)
            return false;
    }
    return true;
}

bool valid_host_name(const QString &host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    static const QRegularExpression label(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?")));
    const QStringList labels = host.split(QLatin1Char('.'));
    for (const QString &l : labels)
        if (!label.match(l).hasMatch())
            return false;
    // All-digit labels read as an IPv4 address, which must then be one.
    static const QRegularExpression digitsAndDots(QRegularExpression::anchoredPattern(QStringLiteral("[0-9.]+")));
    if (digitsAndDots.match(host).hasMatch())
        return valid_ipv4(host);
    return true;
}

} // namespace

bool valid_web_host(const QString &value)
{
    QString host = value;
    QString port;
    // Kept apart from the port text so that "host:" fails as an empty port instead of passing as
    // no port.
    bool hasPort = false;
    if (host.startsWith(QLatin1Char('['))) {
        const int close = host.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        // "[::1]:8080" has its bracket at 4, which leaves ":8080" here, "::1" as host and "8080"
        // as port.
        const QString rest = host.mid(close + 1);
        host = host.mid(1, close - 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return false;
            hasPort = true;
            port = rest.mid(1);
        }
        // Only plain IPv6 text: no zone ("%eth0"), no embedded brackets.
        for (const QChar c : host)
            if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                  || (c >= QLatin1Char('A') && c <= QLatin1Char('F')) || c == QLatin1Char(':')
                  || c == QLatin1Char('.')))
                return false;
        QHostAddress addr;
        if (!host.contains(QLatin1Char(':')) || !addr.setAddress(host)
            || addr.protocol() != QAbstractSocket::IPv6Protocol)
            return false;
    } else {
        // The first colon splits, so an unbracketed "::1" leaves an empty host and is refused.
        const int colon = host.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            hasPort = true;
            port = host.mid(colon + 1);
            host = host.left(colon);
        }
        if (!valid_host_name(host))
            return false;
    }
    return !hasPort || valid_port(port);
}

QString built_in_web_host() { return QStringLiteral(KEPO_WEB_HOST_DEFAULT); }

WebHostChoice choose_web_host(const QString &given, const QString &builtIn)
{
    // An empty value is not marked refused, so the caller gives no warning.
    if (given.isEmpty())
        return {builtIn, false};
    if (!valid_web_host(given))
        return {builtIn, true};
    return {given, false};
}

QUrl start_page_url(const QString &host)
{
    return QUrl(QStringLiteral("https://") + host + QLatin1String(kStartPagePath), QUrl::StrictMode);
}

} // namespace kepo
