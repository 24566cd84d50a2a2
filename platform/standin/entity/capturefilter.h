#pragma once
// Capture filters over the stand-in's synthetic packets: the part of the pcap filter
// language (as tcpdump and dumpcap take it) that those packets need.
//
//   expression := term { ("or" | "||") term }
//   term       := factor { ("and" | "&&") factor }
//   factor     := ("not" | "!") factor | "(" expression ")" | primitive
//   primitive  := protocol                          ip udp icmp tcp arp ip6 ether
//               | [proto] [src|dst] host ADDRESS    an IPv4 address
//               | [proto] [src|dst] net ADDRESS/LENGTH
//               | [proto] [src|dst] port NUMBER     proto: udp or tcp
//               | ether [src|dst] host MAC          aa:bb:cc:dd:ee:ff
//
// Anything else is refused with the reason, so that nothing is captured under a filter
// that is not applied as written.

#include "platform/standin/entity/pcapwriter.h"

#include <QString>

#include <functional>

namespace Standin::Pcap {

class Filter
{
public:
    // Matches every packet.
    Filter();
    // `text` read as a filter; an empty text matches every packet. On text it cannot
    // read: a filter that matches nothing and `*error` saying why.
    static Filter parse(const QString& text, QString* error);

    bool matches(const Packet& packet) const;

private:
    using Test = std::function<bool(const Packet&)>;
    explicit Filter(Test test);
    Test _test;
};

} // namespace Standin::Pcap
