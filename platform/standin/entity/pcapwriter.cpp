/*
 * Turns Packet values into the bytes of a capture, in memory and with no shared state. A capture
 * is globalHeader() followed by one record() per packet, and record() wraps what frame() returns.
 * The capture's own headers are written little-endian, while everything inside a frame is in
 * network order, so the Le and Be helpers must not be mixed up. syntheticPacket() supplies packets
 * to feed into record().
 */
#include "platform/standin/entity/pcapwriter.h"

namespace Standin::Pcap {

namespace {

void putLe32(QByteArray& out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

void putLe16(QByteArray& out, quint16 v)
{
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}

void putBe16(QByteArray& out, quint16 v)
{
    out.append(char(v >> 8));
    out.append(char(v & 0xff));
}

void putBe32(QByteArray& out, quint32 v)
{
    for (int i = 3; i >= 0; --i)
        out.append(char((v >> (8 * i)) & 0xff));
}

void setBe16(QByteArray& out, int at, quint16 v)
{
    out[at] = char(v >> 8);
    out[at + 1] = char(v & 0xff);
}

// Cuts or zero-pads the address to exactly six bytes. The Ethernet header therefore stays 14 bytes
// long and the IPv4 header starts where readers look for it, even when a Packet has an empty MAC.
QByteArray mac(const QByteArray& m)
{
    QByteArray out = m.left(6);
    out.append(QByteArray(6 - out.size(), '\0'));
    return out;
}

} // namespace

QByteArray globalHeader()
{
    QByteArray out;
    putLe32(out, 0xa1b2c3d4); // microsecond time stamps, written in our byte order
    putLe16(out, 2);
    putLe16(out, 4);
    putLe32(out, 0); // GMT
    putLe32(out, 0); // accuracy
    putLe32(out, snapLength);
    putLe32(out, linkTypeEthernet);
    return out;
}

// Sums the data as big-endian 16-bit words and returns the complement. An odd last byte counts as
// the high half of a word: 45 00 01 gives 0x4500 + 0x0100 = 0x4600, so the result is 0xb9ff. Empty
// data gives 0xffff.
quint16 internetChecksum(const QByteArray& data)
{
    quint32 sum = 0;
    const int n = data.size();
    for (int i = 0; i + 1 < n; i += 2)
        sum += (quint32(quint8(data[i])) << 8) | quint8(data[i + 1]);
    if (n % 2)
        sum += quint32(quint8(data[n - 1])) << 8;
    // One fold can carry again, hence the loop: 0x1ffff folds to 0x10000, which folds to 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum & 0xffff);
}

QByteArray frame(const Packet& packet)
{
    QByteArray transport;
    quint8 protocolNumber;
    if (packet.protocol == Protocol::Udp) {
        protocolNumber = 17;
        putBe16(transport, packet.sourcePort);
        putBe16(transport, packet.destinationPort);
        putBe16(transport, quint16(8 + packet.payload.size()));
        putBe16(transport, 0); // no checksum: allowed for UDP over IPv4
        transport.append(packet.payload);
    } else {
        protocolNumber = 1;
        transport.append(char(packet.reply ? 0 : 8)); // echo reply / echo request
        transport.append('\0');
        // The checksum field has to be zero while the sum is taken. It is filled in last, at
        // offset 2, because the ICMP checksum covers the payload too.
        putBe16(transport, 0);
        putBe16(transport, packet.identifier);
        putBe16(transport, packet.sequence);
        transport.append(packet.payload);
        setBe16(transport, 2, internetChecksum(transport));
    }

    QByteArray ip;
    ip.append(char(0x45)); // version 4, 5 words
    ip.append('\0');
    // The transport part is built first because its length goes in here. The field has 16 bits, so
    // a payload may hold at most 65535 - 20 - 8 = 65507 bytes.
    putBe16(ip, quint16(20 + transport.size()));
    putBe16(ip, quint16(packet.sequence ^ packet.sourcePort));
    putBe16(ip, 0x4000); // don't fragment
    ip.append(char(64));
    ip.append(char(protocolNumber));
    putBe16(ip, 0);
    putBe32(ip, packet.sourceIp);
    putBe32(ip, packet.destinationIp);
    // Offset 10 is the header checksum, still zero at this point. It covers these 20 bytes only,
    // not the transport part.
    setBe16(ip, 10, internetChecksum(ip));

    QByteArray out = mac(packet.destinationMac) + mac(packet.sourceMac);
    putBe16(out, 0x0800);
    out.append(ip);
    out.append(transport);
    return out;
}

QByteArray record(qint64 timestampUs, const Packet& packet)
{
    const QByteArray data = frame(packet);
    QByteArray out;
    // Splits the time into seconds and the rest: 1500000 becomes 1 and 500000. The time must not
    // be negative, since the remainder would be negative too.
    putLe32(out, quint32(timestampUs / 1000000));
    putLe32(out, quint32(timestampUs % 1000000));
    // Captured and original length are equal because a frame is stored whole.
    putLe32(out, quint32(data.size()));
    putLe32(out, quint32(data.size()));
    out.append(data);
    return out;
}

// The result depends on the arguments alone, so a packet can be made again or out of order. Index
// 7 gives 7 % 3 = 1, an echo request with sequence 7 / 3 = 2 and a payload of 'c'; index 8 is its
// reply, with the same sequence and payload. The index must not be negative.
Packet syntheticPacket(long long entityId, int plug, int index)
{
    // Locally administered MACs and a 10.x.y.0/24 per entity and plug.
    const quint8 a = quint8((entityId >> 8) & 0xff);
    const quint8 b = quint8(entityId & 0xff);
    const QByteArray local = QByteArray::fromHex("025354") + QByteArray(1, char(a)) + QByteArray(1, char(b))
        + QByteArray(1, char(plug & 0xff));
    const QByteArray peer = QByteArray::fromHex("02535a") + QByteArray(1, char(a)) + QByteArray(1, char(b))
        + QByteArray(1, char(plug & 0xff));
    const quint32 subnet = (10u << 24) | (quint32(b) << 16) | (quint32(plug & 0xff) << 8);
    const quint32 self = subnet | 10;
    const quint32 other = subnet | 20;

    Packet p;
    const int kind = index % 3;
    if (kind == 0) {
        p.protocol = Protocol::Udp;
        p.sourceMac = local;
        p.destinationMac = peer;
        p.sourceIp = self;
        p.destinationIp = other;
        p.sourcePort = quint16(40000 + (index % 1000));
        p.destinationPort = 9999;
        p.sequence = quint16(index);
        p.payload = QByteArray("standin datagram ") + QByteArray::number(index);
    } else {
        const bool reply = kind == 2;
        p.protocol = Protocol::IcmpEcho;
        p.reply = reply;
        p.sourceMac = reply ? peer : local;
        p.destinationMac = reply ? local : peer;
        p.sourceIp = reply ? other : self;
        p.destinationIp = reply ? self : other;
        p.identifier = quint16(0x5300 + (plug & 0xff));
        p.sequence = quint16(index / 3);
        p.payload = QByteArray(32, char('a' + (index / 3) % 26));
    }
    return p;
}

} // namespace Standin::Pcap
