#include "platform/PingSend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/icmp.h>
#include <netinet/icmp6.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t IcmpHeader = 8;
constexpr size_t KeyBytes = 8;
// Largest payload an IPv4 datagram can carry behind 20 + 8 header bytes.
constexpr int MaxPayload = 65535 - 20 - int(IcmpHeader);
// IPv6's payload length leaves out its own 40-byte header.
constexpr int MaxPayload6 = 65535 - int(IcmpHeader);

int IcmpProtocol(int Family) { return Family == AF_INET6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP); }

// Shared by every requester of the process so that concurrent probes never
// share a sequence number or a payload.
std::atomic<uint32_t> GRequestCounter{0};

uint64_t ProcessSeed()
{
    static const uint64_t Seed = [] {
        std::random_device Device;
        const uint64_t High = Device();
        const uint64_t Low = Device();
        return (High << 32) ^ Low ^ uint64_t(Clock::now().time_since_epoch().count());
    }();
    return Seed;
}

// splitmix64 finaliser: spreads counter and pid over all 64 bits.
uint64_t Mix(uint64_t Value)
{
    Value += 0x9e3779b97f4a7c15ULL;
    Value = (Value ^ (Value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    Value = (Value ^ (Value >> 27)) * 0x94d049bb133111ebULL;
    return Value ^ (Value >> 31);
}

void PutU16(uint8_t *At, uint16_t Value)
{
    At[0] = uint8_t(Value >> 8);
    At[1] = uint8_t(Value);
}

class TSocket {
public:
    explicit TSocket(int Fd = -1) : FFd(Fd) {}
    ~TSocket()
    {
        if (FFd >= 0)
            close(FFd);
    }
    TSocket(const TSocket &) = delete;
    TSocket &operator=(const TSocket &) = delete;
    int Fd() const { return FFd; }
    bool Valid() const { return FFd >= 0; }

private:
    int FFd;
};


} // namespace

// Errors that mean "this kind of ICMP socket is not for us" rather than a
// passing shortage:
//   EACCES          ping socket: none of our groups is in net.ipv4.ping_group_range;
//                   raw socket: refused by a security module
//   EPERM           raw socket: no CAP_NET_RAW (or a sandbox forbids it)
//   EPROTONOSUPPORT kernel built without ping sockets
//   ESOCKTNOSUPPORT socket type not supported for ICMP here
//   EAFNOSUPPORT    no IPv4 in this kernel or sandbox
// Anything else (EMFILE, ENFILE, ENOBUFS, ENOMEM) is only this probe lost.
bool IcmpKindRefused(int Error)
{
    return Error == EACCES || Error == EPERM || Error == EPROTONOSUPPORT
        || Error == ESOCKTNOSUPPORT || Error == EAFNOSUPPORT;
}

int OpenIcmpSocket(int (*Open)(int, int, int), TSocketKind &Kind, bool &NoPermission, int Family)
{
    int Fd = Open(Family, SOCK_DGRAM | SOCK_CLOEXEC, IcmpProtocol(Family));
    if (Fd >= 0) {
        Kind = TSocketKind::Ping;
        return Fd;
    }
    if (!IcmpKindRefused(errno))
        return -1;
    Fd = Open(Family, SOCK_RAW | SOCK_CLOEXEC, IcmpProtocol(Family));
    if (Fd >= 0) {
        Kind = TSocketKind::Raw;
        return Fd;
    }
    // Both kinds refused for good: the probe cannot be made, which is not a
    // host that does not answer.
    NoPermission = IcmpKindRefused(errno);
    return -1;
}

// The identifier replies will carry: a ping socket gets its local port
// written into every request by the kernel, a raw socket sends ours.
bool IcmpIdentifier(int Fd, TSocketKind Kind, uint16_t &Id, int Family)
{
    if (Kind == TSocketKind::Raw) {
        Id = uint16_t(getpid() & 0xffff);
        return true;
    }
    if (Family == AF_INET6) {
        sockaddr_in6 Local{};
        Local.sin6_family = AF_INET6;
        Local.sin6_addr = in6addr_any;
        if (bind(Fd, reinterpret_cast<const sockaddr *>(&Local), sizeof Local) != 0)
            return false;
        socklen_t Length = sizeof Local;
        if (getsockname(Fd, reinterpret_cast<sockaddr *>(&Local), &Length) != 0)
            return false;
        Id = ntohs(Local.sin6_port);
        return true;
    }
    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    Local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(Fd, reinterpret_cast<const sockaddr *>(&Local), sizeof Local) != 0)
        return false;
    socklen_t Length = sizeof Local;
    if (getsockname(Fd, reinterpret_cast<sockaddr *>(&Local), &Length) != 0)
        return false;
    Id = ntohs(Local.sin_port);
    return true;
}

std::vector<uint8_t> EchoRequest(uint16_t Id, int PayloadSize, int Family)
{
    const uint32_t Number = GRequestCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    std::vector<uint8_t> Packet(IcmpHeader + size_t(PayloadSize));
    Packet[0] = Family == AF_INET6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
    Packet[1] = 0;
    PutU16(&Packet[4], Id);
    PutU16(&Packet[6], uint16_t(Number & 0xffff));

    // Unique head, fixed tail: a reply meant for another request differs in
    // its first bytes even when sequence numbers wrap.
    const uint64_t Key = Mix(ProcessSeed() ^ (uint64_t(uint32_t(getpid())) << 32) ^ Number);
    for (size_t I = 0; I < size_t(PayloadSize); ++I)
        Packet[IcmpHeader + I] = I < KeyBytes ? uint8_t(Key >> (8 * I)) : uint8_t('a' + (I - KeyBytes) % 23);

    // ICMPv6 sums over addresses the kernel picks; it fills the field itself.
    if (Family != AF_INET6)
        PutU16(&Packet[2], Checksum(Packet.data(), Packet.size()));
    return Packet;
}

bool IsEchoReply(TSocketKind Kind, const uint8_t *Data, size_t Length, const std::vector<uint8_t> &Request,
                 int Family)
{
    const bool V6 = Family == AF_INET6;
    // The ICMP message inside the datagram: raw IPv4 sockets prepend the IP header.
    size_t Offset = 0;
    if (Kind == TSocketKind::Raw && !V6) {
        if (Length < 20 || (Data[0] >> 4) != 4)
            return false;
        Offset = size_t(Data[0] & 0x0f) * 4;
        if (Offset < 20)
            return false;
    }
    if (Length < Offset + IcmpHeader || Request.size() < IcmpHeader)
        return false;
    const uint8_t *Icmp = Data + Offset;
    const size_t IcmpLength = Length - Offset;
    if (IcmpLength != Request.size() || Icmp[0] != (V6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY) || Icmp[1] != 0)
        return false;
    // Identifier, sequence number and payload: everything after the checksum.
    if (std::memcmp(Icmp + 4, Request.data() + 4, IcmpLength - 4) != 0)
        return false;
    // The kernel checks ping socket and all ICMPv6 traffic itself; raw IPv4
    // sockets get it as it came.
    return V6 || Kind != TSocketKind::Raw || Checksum(Icmp, IcmpLength) == 0;
}

uint16_t Checksum(const uint8_t *Data, size_t Length)
{
    uint32_t Sum = 0;
    for (size_t I = 0; I + 1 < Length; I += 2)
        Sum += (uint32_t(Data[I]) << 8) | Data[I + 1];
    if (Length & 1)
        Sum += uint32_t(Data[Length - 1]) << 8;
    while (Sum >> 16)
        Sum = (Sum & 0xffff) + (Sum >> 16);
    return uint16_t(~Sum);
}

bool TPINGSend::Ping(const std::string &Host)
{
    PingTime = -1;
    PingTimeUs = -1;
    SocketKind = TSocketKind::None;
    NoPermission = false;

    // One of the two, by the form of Host; a scope ("%eth0") parses as neither.
    sockaddr_storage Target{};
    socklen_t TargetLength = 0;
    int Family = AF_INET;
    auto *Target4 = reinterpret_cast<sockaddr_in *>(&Target);
    auto *Target6 = reinterpret_cast<sockaddr_in6 *>(&Target);
    if (inet_pton(AF_INET, Host.c_str(), &Target4->sin_addr) == 1) {
        Target4->sin_family = AF_INET;
        TargetLength = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, Host.c_str(), &Target6->sin6_addr) == 1) {
        Family = AF_INET6;
        Target6->sin6_family = AF_INET6;
        TargetLength = sizeof(sockaddr_in6);
    } else {
        return false;
    }
    const bool V6 = Family == AF_INET6;

    TSocketKind Kind = TSocketKind::None;
    const TSocket Socket(OpenIcmpSocket(OpenSocket ? OpenSocket : ::socket, Kind, NoPermission, Family));
    if (!Socket.Valid())
        return false;
    SocketKind = Kind;

    const int Ttl = TTL;
    if (V6) {
        if (setsockopt(Socket.Fd(), IPPROTO_IPV6, IPV6_UNICAST_HOPS, &Ttl, sizeof Ttl) != 0)
            return false;
    } else if (setsockopt(Socket.Fd(), IPPROTO_IP, IP_TTL, &Ttl, sizeof Ttl) != 0) {
        return false;
    }
    if (Kind == TSocketKind::Raw) {
        // Only echo replies wake us; best effort, replies are matched anyway.
        if (V6) {
            icmp6_filter Filter{};
            ICMP6_FILTER_SETBLOCKALL(&Filter);
            ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &Filter);
            setsockopt(Socket.Fd(), IPPROTO_ICMPV6, ICMP6_FILTER, &Filter, sizeof Filter);
        } else {
            icmp_filter Filter{};
            Filter.data = ~(1U << ICMP_ECHOREPLY);
            setsockopt(Socket.Fd(), SOL_RAW, ICMP_FILTER, &Filter, sizeof Filter);
        }
    }

    uint16_t Id = 0;
    if (!IcmpIdentifier(Socket.Fd(), Kind, Id, Family))
        return false;
    const std::vector<uint8_t> Request =
        EchoRequest(Id, std::clamp(PacketSize, 0, V6 ? MaxPayload6 : MaxPayload), Family);

    const Clock::time_point Start = Clock::now();
    ssize_t Sent;
    do {
        Sent = sendto(Socket.Fd(), Request.data(), Request.size(), 0, reinterpret_cast<const sockaddr *>(&Target),
                      TargetLength);
    } while (Sent < 0 && errno == EINTR);
    if (Sent != ssize_t(Request.size()))
        return false;

    const Clock::time_point Deadline = Start + std::chrono::milliseconds(std::max(Timeout, 0));
    // Room for the largest IP header, our reply and one byte more: anything
    // longer arrives cut and cannot match, so no need to take it whole.
    std::vector<uint8_t> Buffer(60 + Request.size() + 1);
    for (;;) {
        const Clock::time_point Now = Clock::now();
        if (Now >= Deadline)
            return false;
        const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - Now).count();
        pollfd Wait{Socket.Fd(), POLLIN, 0};
        const int Ready = poll(&Wait, 1, int(Left));
        if (Ready < 0 && errno != EINTR)
            return false;
        if (Ready <= 0)
            continue;

        sockaddr_storage From{};
        socklen_t FromLength = sizeof From;
        const ssize_t Got = recvfrom(Socket.Fd(), Buffer.data(), Buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr *>(&From), &FromLength);
        const Clock::time_point Arrival = Clock::now();
        if (Got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return false;
        }
        // Only the probed address may answer.
        if (FromLength < TargetLength || From.ss_family != Family)
            continue;
        if (V6) {
            const auto &From6 = reinterpret_cast<const sockaddr_in6 &>(From);
            if (std::memcmp(&From6.sin6_addr, &Target6->sin6_addr, sizeof(in6_addr)) != 0)
                continue;
        } else if (reinterpret_cast<const sockaddr_in &>(From).sin_addr.s_addr != Target4->sin_addr.s_addr) {
            continue;
        }
        if (!IsEchoReply(Kind, Buffer.data(), size_t(Got), Request, Family))
            continue;

        PingTime = int(std::chrono::duration_cast<std::chrono::milliseconds>(Arrival - Start).count());
        PingTimeUs = int(std::chrono::duration_cast<std::chrono::microseconds>(Arrival - Start).count());
        return true;
    }
}
