/*
 * Turns the text of a capture filter into a predicate over packets. The text is cut into
 * lower-case words, and a recursive-descent parser with one method per precedence level joins
 * small closures into a single test, which the filter then runs on each packet it is asked about.
 * An empty test means failure at every level and travels up unchanged, while the parser keeps the
 * message that explains it. Parsing happens once; matching afterwards only calls the closures,
 * which own copies of all they need.
 */
#include "platform/standin/entity/capturefilter.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>

namespace Standin::Pcap {

namespace {

using Test = std::function<bool(const Packet&)>;

// Either is what a primitive gets when neither src nor dst is written: a match at one end is
// enough.
enum class Direction { Either, Source, Destination };

// One parser serves one filter text, as its position and error are never reset. Methods move `at`
// only past words they have accepted, so after a failure peek() usually still shows the offending
// word for the message.
struct Parser
{
    QStringList words;
    int at = 0;
    QString error;

    // An empty string means the end of the input, since tokens() never yields an empty word.
    QString peek() const { return at < words.size() ? words.at(at) : QString(); }
    bool take(const QString& word)
    {
        if (peek() != word)
            return false;
        ++at;
        return true;
    }
    // Keeps the first message, the one nearest the cause, and returns the empty Test that callers
    // check for.
    Test fail(const QString& why)
    {
        if (error.isEmpty())
            error = why;
        return {};
    }

    Test expression()
    {
        Test left = term();
        while (left && (take(QStringLiteral("or")) || take(QStringLiteral("||")))) {
            Test right = term();
            if (!right)
                return {};
            // The closure copies the old `left` before the assignment replaces it, so the chain
            // grows to the left and does not call itself.
            left = [left, right](const Packet& p) { return left(p) || right(p); };
        }
        return left;
    }

    Test term()
    {
        Test left = factor();
        while (left && (take(QStringLiteral("and")) || take(QStringLiteral("&&")))) {
            Test right = factor();
            if (!right)
                return {};
            left = [left, right](const Packet& p) { return left(p) && right(p); };
        }
        return left;
    }

    // "not" takes just the next factor: "not udp and icmp" is (not udp) and icmp. Doubled
    // negations work through the recursion.
    Test factor()
    {
        if (take(QStringLiteral("not")) || take(QStringLiteral("!"))) {
            Test inner = factor();
            if (!inner)
                return {};
            return [inner](const Packet& p) { return !inner(p); };
        }
        if (take(QStringLiteral("("))) {
            Test inner = expression();
            if (!inner)
                return {};
            if (!take(QStringLiteral(")")))
                return fail(peek().isEmpty() ? QStringLiteral("a \"(\" is not closed")
                                             : QStringLiteral("\")\" expected before \"%1\"").arg(peek()));
            return inner;
        }
        return primitive();
    }

    Direction direction()
    {
        if (take(QStringLiteral("src")))
            return Direction::Source;
        if (take(QStringLiteral("dst")))
            return Direction::Destination;
        return Direction::Either;
    }

    // Without a direction the ends are or-ed, so "not host X" holds only when neither end is X.
    static bool either(Direction d, bool source, bool destination)
    {
        return d == Direction::Source ? source : d == Direction::Destination ? destination : source || destination;
    }

    Test primitive()
    {
        const QString word = peek();
        if (word.isEmpty())
            return fail(at == 0 ? QStringLiteral("the filter is empty") : QStringLiteral("the filter ends too soon"));
        if (word == QLatin1String("ether")) {
            ++at;
            const Direction d = direction();
            if (!take(QStringLiteral("host")))
                return fail(QStringLiteral("\"ether\" is followed by \"host\" here"));
            return etherHost(d);
        }
        // A transport before src/dst/port names which ports are meant.
        bool udpPort = true;
        bool tcpPort = true;
        // One word of lookahead decides: in "udp port 53" the transport qualifies the port, while
        // in "udp and port 53" it is a test of its own. value() gives an empty string past the
        // last word, so a final "udp" is a protocol test.
        if ((word == QLatin1String("udp") || word == QLatin1String("tcp"))
            && QStringList{QStringLiteral("src"), QStringLiteral("dst"), QStringLiteral("port")}.contains(
                words.value(at + 1))) {
            ++at;
            udpPort = word == QLatin1String("udp");
            tcpPort = !udpPort;
        } else if (word == QLatin1String("ip")
                   && QStringList{QStringLiteral("src"), QStringLiteral("dst"), QStringLiteral("host"),
                                  QStringLiteral("net")}
                          .contains(words.value(at + 1))) {
            ++at;
        } else if (const Test protocol = protocolTest(word)) {
            ++at;
            return protocol;
        }
        const Direction d = direction();
        const QString kind = peek();
        if (kind == QLatin1String("host") && udpPort && tcpPort) {
            ++at;
            return host(d);
        }
        if (kind == QLatin1String("net") && udpPort && tcpPort) {
            ++at;
            return net(d);
        }
        if (kind == QLatin1String("port")) {
            ++at;
            return port(d, udpPort);
        }
        if (kind.isEmpty())
            return fail(QStringLiteral("the filter ends too soon"));
        return fail(QStringLiteral("\"%1\" is not understood").arg(kind));
    }

    // An empty result means the word is no protocol, and primitive() goes on to read it as a
    // direction or kind.
    static Test protocolTest(const QString& word)
    {
        if (word == QLatin1String("ip"))
            return [](const Packet&) { return true; };
        if (word == QLatin1String("udp"))
            return [](const Packet& p) { return p.protocol == Protocol::Udp; };
        if (word == QLatin1String("icmp"))
            return [](const Packet& p) { return p.protocol == Protocol::IcmpEcho; };
        // Known to the language, never made by the stand-in.
        if (word == QLatin1String("tcp") || word == QLatin1String("arp") || word == QLatin1String("ip6"))
            return [](const Packet&) { return false; };
        return {};
    }

    Test host(Direction d)
    {
        const QString text = peek();
        QHostAddress address;
        if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv4Protocol)
            return fail(text.isEmpty() ? QStringLiteral("\"host\" needs an IPv4 address")
                                       : QStringLiteral("\"%1\" is not an IPv4 address").arg(text));
        ++at;
        const quint32 ip = address.toIPv4Address();
        return [d, ip](const Packet& p) { return either(d, p.sourceIp == ip, p.destinationIp == ip); };
    }

    Test net(Direction d)
    {
        const QString text = peek();
        const auto subnet = QHostAddress::parseSubnet(text);
        if (subnet.first.protocol() != QAbstractSocket::IPv4Protocol || !text.contains(QLatin1Char('/')))
            return fail(QStringLiteral("\"%1\" is not an IPv4 network such as 10.0.0.0/8").arg(text));
        ++at;
        const quint32 mask = subnet.second == 0 ? 0 : ~quint32(0) << (32 - subnet.second);
        const quint32 base = subnet.first.toIPv4Address() & mask;
        return [d, mask, base](const Packet& p) {
            return either(d, (p.sourceIp & mask) == base, (p.destinationIp & mask) == base);
        };
    }

    // With `udp` false, as after "tcp", the syntax is still checked but the test matches nothing.
    Test port(Direction d, bool udp)
    {
        const QString text = peek();
        bool ok = false;
        const uint number = text.toUInt(&ok);
        // Checked before narrowing: 65616 would otherwise wrap to port 80.
        if (!ok || number > 65535)
            return fail(QStringLiteral("\"%1\" is not a port number").arg(text));
        ++at;
        const quint16 value = quint16(number);
        return [d, udp, value](const Packet& p) {
            return udp && p.protocol == Protocol::Udp && either(d, p.sourcePort == value, p.destinationPort == value);
        };
    }

    Test etherHost(Direction d)
    {
        const QString text = peek();
        static const QRegularExpression macPattern(QStringLiteral("^[0-9a-fA-F]{2}([:-][0-9a-fA-F]{2}){5}$"));
        if (!macPattern.match(text).hasMatch())
            return fail(QStringLiteral("\"%1\" is not a MAC address").arg(text));
        ++at;
        const QByteArray mac = QByteArray::fromHex(text.toLatin1()); // skips the separators
        return [d, mac](const Packet& p) {
            return either(d, p.sourceMac.left(6) == mac, p.destinationMac.left(6) == mac);
        };
    }
};

// Symbols get spaces around them so they need none in the text: "!(udp&&port 53)" gives "!", "(",
// "udp", "&&", "port", "53", ")".
QStringList tokens(const QString& text)
{
    QString spaced = text;
    for (const char* symbol : {"(", ")", "!", "&&", "||"})
        spaced.replace(QLatin1String(symbol), QStringLiteral(" %1 ").arg(QLatin1String(symbol)));
    // "!" in "!=" never occurs here: the language's comparisons are not taken.
    return spaced.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

} // namespace

Filter::Filter()
    : _test([](const Packet&) { return true; })
{}

Filter::Filter(Test test)
    : _test(std::move(test))
{}

// `error` must not be null; it is empty after success. Blank text accepts every packet, whereas a
// text that fails to parse yields a filter that accepts none.
Filter Filter::parse(const QString& text, QString* error)
{
    error->clear();
    if (text.trimmed().isEmpty())
        return Filter();
    Parser parser;
    parser.words = tokens(text);
    Test test = parser.expression();
    // expression() stops at the first word it cannot join, so leftovers are an error: "udp icmp"
    // fails at "icmp".
    if (test && parser.at < parser.words.size())
        test = parser.fail(QStringLiteral("\"%1\" is not understood").arg(parser.peek()));
    if (!test) {
        *error = QStringLiteral("The capture filter \"%1\" cannot be applied: %2. Filters take protocol names (ip, "
                                "udp, icmp, tcp, arp), host, net and port with src or dst, ether host, and, or, not "
                                "and parentheses.")
                     .arg(text.trimmed(), parser.error);
        return Filter([](const Packet&) { return false; });
    }
    return Filter(std::move(test));
}

bool Filter::matches(const Packet& packet) const { return _test(packet); }

} // namespace Standin::Pcap
