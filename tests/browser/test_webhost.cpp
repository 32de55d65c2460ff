// Which values of the start page's host setting are taken.
#include "browser/WebHost.h"
#include "support/KepoTest.h"

#include <QApplication>

// Checks the host setting from the raw text to the finished address, without a window or a
// network. valid_web_host decides on the form alone, choose_web_host uses that to pick between the
// given and the built-in host, and start_page_url turns the chosen host into the https address.
// The rows mix plain mistakes with texts that would change the meaning of an address if they were
// pasted into one.
class TestWebHost : public QObject
{
    Q_OBJECT
private slots:
    void validity_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("valid");
        QTest::newRow("name") << "www.example.com" << true;
        QTest::newRow("single label") << "localhost" << true;
        QTest::newRow("name and port") << "kepo.example.org:8443" << true;
        QTest::newRow("hyphen inside") << "my-host.example" << true;
        QTest::newRow("ipv4") << "127.0.0.1" << true;
        // 65535 is the highest port number; the row "port too big" tries the next one, 65536, and
        // port 0 is refused as well.
        QTest::newRow("ipv4 and port") << "127.0.0.1:65535" << true;
        QTest::newRow("ipv6") << "[::1]" << true;
        QTest::newRow("ipv6 and port") << "[2001:db8::7]:443" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("scheme") << "https://www.example.com" << false;
        // Has the shape of a name, a colon and a port, but "alert(1)" is no number.
        QTest::newRow("other scheme") << "javascript:alert(1)" << false;
        QTest::newRow("path") << "www.example.com/evil" << false;
        QTest::newRow("query") << "www.example.com?x=1" << false;
        QTest::newRow("fragment") << "www.example.com#x" << false;
        QTest::newRow("user info") << "user@www.example.com" << false;
        // In an address the part before the @ is user info, so the page would come from
        // evil.example and not from the host named first.
        QTest::newRow("at after host") << "www.example.com@evil.example" << false;
        QTest::newRow("blank") << "www.example .com" << false;
        QTest::newRow("trailing blank") << "www.example.com " << false;
        QTest::newRow("newline") << "www.example.com\n" << false;
        QTest::newRow("backslash") << "www.example.com\\x" << false;
        // %2e is an encoded dot, so the text checked and the host finally used could differ.
        QTest::newRow("percent") << "www%2eexample.com" << false;
        QTest::newRow("underscore") << "my_host.example" << false;
        QTest::newRow("leading hyphen") << "-host.example" << false;
        QTest::newRow("trailing hyphen") << "host-.example" << false;
        QTest::newRow("empty label") << "www..example.com" << false;
        QTest::newRow("trailing dot") << "www.example.com." << false;
        // A label in a host name may have at most 63 characters; this row has 64 and the next one
        // sits exactly on the limit.
        QTest::newRow("label too long") << QString(64, QLatin1Char('a')) + ".example" << false;
        QTest::newRow("label of 63") << QString(63, QLatin1Char('a')) + ".example" << true;
        QTest::newRow("non ascii") << QString::fromUtf8("www.exämple.com") << false;
        QTest::newRow("port empty") << "www.example.com:" << false;
        QTest::newRow("port zero") << "www.example.com:0" << false;
        QTest::newRow("port too big") << "www.example.com:65536" << false;
        // A usual number conversion accepts a leading plus sign, so the digits have to be checked
        // too.
        QTest::newRow("port sign") << "www.example.com:+80" << false;
        QTest::newRow("port letters") << "www.example.com:80a" << false;
        QTest::newRow("two ports") << "www.example.com:80:81" << false;
        QTest::newRow("port alone") << ":443" << false;
        // Made of characters that a host name may contain, so it must be judged as an IPv4 address
        // and not pass as a name.
        QTest::newRow("ipv4 out of range") << "256.1.1.1" << false;
        QTest::newRow("ipv4 three parts") << "127.0.1" << false;
        QTest::newRow("ipv4 leading zero") << "127.0.0.01" << false;
        // Without brackets the colons inside the address cannot be told from the one before a
        // port.
        QTest::newRow("ipv6 without brackets") << "::1" << false;
        QTest::newRow("ipv6 unclosed") << "[::1" << false;
        QTest::newRow("ipv6 junk after") << "[::1]x" << false;
        QTest::newRow("ipv6 zone") << "[fe80::1%25eth0]" << false;
        QTest::newRow("ipv6 bad") << "[::g]" << false;
        // Brackets are reserved for IPv6 addresses.
        QTest::newRow("ipv4 in brackets") << "[127.0.0.1]" << false;
    }
    void validity()
    {
        QFETCH(QString, value);
        QFETCH(bool, valid);
        QCOMPARE(kepo::valid_web_host(value), valid);
    }

    void choice_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("refused");
        // An empty setting counts as not given: valid_web_host refuses it, but here the built-in
        // host is taken with refused left false, so the user has no reason to see a notice.
        QTest::newRow("not given") << ""
                                   << "builtin.example" << false;
        QTest::newRow("valid") << "127.0.0.1:8443"
                               << "127.0.0.1:8443" << false;
        // Falls back to the same host as the empty setting, but refused tells the two cases apart.
        QTest::newRow("invalid") << "http://evil.example/"
                                 << "builtin.example" << true;
    }
    void choice()
    {
        QFETCH(QString, given);
        QFETCH(QString, host);
        QFETCH(bool, refused);
        // The fallback is passed in, so the result does not depend on the program's real built-in
        // host.
        const kepo::WebHostChoice c = kepo::choose_web_host(given, QStringLiteral("builtin.example"));
        QCOMPARE(c.host, host);
        QCOMPARE(c.refused, refused);
    }

    // The built-in host is what remains after a refusal, so it must itself pass the check that the
    // given value failed.
    void built_in_host_is_valid() { QVERIFY(kepo::valid_web_host(kepo::built_in_web_host())); }

    void start_page_is_https_with_the_path()
    {
        const QUrl u = kepo::start_page_url(QStringLiteral("127.0.0.1:8443"));
        QVERIFY(u.isValid());
        QCOMPARE(u.toString(), QStringLiteral("https://127.0.0.1:8443/software/kepo/kepo_prg.php"));
        // QUrl::host() returns an IPv6 address without its brackets, so "::1" shows that address
        // and port were separated at the right colon.
        QCOMPARE(kepo::start_page_url(QStringLiteral("[::1]:8443")).host(), QStringLiteral("::1"));
    }
};

KEPO_TEST_MAIN(TestWebHost)
#include "test_webhost.moc"
