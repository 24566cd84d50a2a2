#pragma once
// Synthetic packet captures: a classic pcap stream (microsecond time stamps, Ethernet
// link type) of Ethernet/IPv4 frames carrying UDP datagrams or ICMP echoes, with lengths
// and IPv4/ICMP checksums right, so that packet tools read them like any capture.

#include <QByteArray>
#include <QtGlobal>

namespace Standin::Pcap {

constexpr quint32 snapLength = 65535;
constexpr quint32 linkTypeEthernet = 1;

enum class Protocol { Udp, IcmpEcho };

struct Packet
{
    QByteArray sourceMac;      // 6 bytes
    QByteArray destinationMac; // 6 bytes
    quint32 sourceIp = 0;      // host order
    quint32 destinationIp = 0;
    Protocol protocol = Protocol::Udp;
    quint16 sourcePort = 0; // UDP
    quint16 destinationPort = 0;
    quint16 identifier = 0; // ICMP echo
    quint16 sequence = 0;
    bool reply = false; // ICMP: echo reply instead of request
    QByteArray payload;
};

// The 24-byte global header that opens every capture file.
QByteArray globalHeader();
// The frame as it leaves the wire: Ethernet header, IPv4 header, UDP or ICMP, payload.
QByteArray frame(const Packet& packet);
// One record: the 16-byte record header (time stamp, captured and original length) and
// the frame.
QByteArray record(qint64 timestampUs, const Packet& packet);
// The Internet checksum (RFC 1071) of `data`.
quint16 internetChecksum(const QByteArray& data);

// The `index`-th packet of a capture on plug `plug` of entity `entityId`: UDP datagrams
// and ICMP echo request/reply pairs in turn between two addresses of the entity's subnet.
Packet syntheticPacket(long long entityId, int plug, int index);

} // namespace Standin::Pcap
