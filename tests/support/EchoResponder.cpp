/*
 * Answers ICMP echo requests on the loopback addresses from a thread of its own, over IPv4 or
 * IPv6, and can add forged replies, delay the answers or leave some out. Start opens a filtered
 * raw socket to listen on, a raw socket that sends whole datagrams and a pipe, then starts Run or
 * Run6. That loop turns each accepted request into finished datagrams, queues them by due time and
 * sends them when it comes, counting forged and genuine ones apart. Stop writes to the pipe, joins
 * the thread and only then closes the descriptors.
 */
#include "EchoResponder.h"

#include "platform/PingSend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/icmp.h>
#include <netinet/icmp6.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using TBytes = std::vector<uint8_t>;

constexpr size_t IpHeader = 20;
constexpr size_t IcmpHeader = 8;
constexpr uint32_t OtherSource = 0x7f000009; // 127.0.0.9

uint16_t GetU16(const uint8_t *At) { return uint16_t((At[0] << 8) | At[1]); }

void PutU16(uint8_t *At, uint16_t Value)
{
    At[0] = uint8_t(Value >> 8);
    At[1] = uint8_t(Value);
}

bool IsLoopback(uint32_t HostOrder) { return (HostOrder >> 24) == 127; }

// A whole IPv4 datagram (addresses in host order) around an echo reply.
TBytes Datagram(uint32_t Source, uint32_t Destination, const TBytes &Icmp)
{
    TBytes Packet(IpHeader + Icmp.size());
    Packet[0] = 0x45;
    PutU16(&Packet[2], uint16_t(Packet.size()));
    Packet[8] = 64;
    Packet[9] = IPPROTO_ICMP;
    const uint32_t S = htonl(Source);
    const uint32_t D = htonl(Destination);
    std::memcpy(&Packet[12], &S, 4);
    std::memcpy(&Packet[16], &D, 4);
    // Computed last, over the finished header, with its own two bytes still zero from the vector's
    // initialisation.
    PutU16(&Packet[10], Checksum(Packet.data(), IpHeader));
    std::copy(Icmp.begin(), Icmp.end(), Packet.begin() + IpHeader);
    return Packet;
}

// The checksum covers its own field, so that field is zeroed before the sum is taken.
TBytes Sealed(TBytes Icmp)
{
    PutU16(&Icmp[2], 0);
    PutU16(&Icmp[2], Checksum(Icmp.data(), Icmp.size()));
    return Icmp;
}

struct TReply {
    TBytes Packet;
    bool Forged;
};

// Everything to send for one request, in order.
std::vector<TReply> Replies(uint32_t Requester, uint32_t Us, const uint8_t *Request, size_t Length, TForgery Forgery)
{
    // Id, sequence number and payload stay as in the request. The fixed offsets below need Length
    // to be at least IcmpHeader, which the receiving loop checks first.
    TBytes Genuine(Request, Request + Length);
    Genuine[0] = ICMP_ECHOREPLY;
    Genuine[1] = 0;
    Genuine = Sealed(Genuine);

    std::vector<TReply> Out;
    // Most fakes change one thing and are resealed, so the checksum does not give them away: id
    // plus one, sequence plus one, last payload byte inverted, one byte short, code 1. The other
    // two are a reply with a broken checksum and the genuine message from another address. With a
    // payload that makes seven, without one five.
    if (Forgery != TForgery::None) {
        std::vector<TBytes> Fakes;
        TBytes F = Genuine;
        PutU16(&F[4], uint16_t(GetU16(&F[4]) + 1));
        Fakes.push_back(Sealed(F));
        F = Genuine;
        PutU16(&F[6], uint16_t(GetU16(&F[6]) + 1));
        Fakes.push_back(Sealed(F));
        // Without a payload the last byte would belong to the sequence number, and cutting it
        // would leave less than a whole header.
        if (Length > IcmpHeader) {
            F = Genuine;
            F.back() ^= 0xff;
            Fakes.push_back(Sealed(F));
            F = Genuine;
            F.pop_back();
            Fakes.push_back(Sealed(F));
        }
        F = Genuine;
        F[1] = 1;
        Fakes.push_back(Sealed(F));
        F = Genuine;
        F[2] ^= 0x01;
        Fakes.push_back(F);
        for (const TBytes &Fake : Fakes)
            Out.push_back({Datagram(Us, Requester, Fake), true});
        const uint32_t Elsewhere = Us == OtherSource ? OtherSource + 1 : OtherSource;
        Out.push_back({Datagram(Elsewhere, Requester, Genuine), true});
    }
    // The genuine reply goes last, so the forgeries are sent ahead of it; with Only it is left out
    // and the request gets no valid answer.
    if (Forgery != TForgery::Only)
        Out.push_back({Datagram(Us, Requester, Genuine), false});
    return Out;
}

struct TDue {
    Clock::time_point At;
    uint32_t Requester; // host order
    std::vector<TReply> Replies;
    in6_addr Requester6{};
};

constexpr size_t Ip6Header = 40;

// fd00::9
in6_addr OtherSource6()
{
    in6_addr A{};
    A.s6_addr[0] = 0xfd;
    A.s6_addr[15] = 9;
    return A;
}

// ICMPv6 checksum over the pseudo-header (RFC 8200 8.1) and the message.
uint16_t Checksum6(const in6_addr &Source, const in6_addr &Destination, const TBytes &Icmp)
{
    // The pseudo-header takes 16 + 16 + 4 + 4 = 40 bytes, an even number, so the message after it
    // keeps its 16-bit word alignment in the sum.
    TBytes Sum(Source.s6_addr, Source.s6_addr + 16);
    Sum.insert(Sum.end(), Destination.s6_addr, Destination.s6_addr + 16);
    const uint32_t Length = uint32_t(Icmp.size());
    for (int Shift : {24, 16, 8, 0})
        Sum.push_back(uint8_t(Length >> Shift));
    Sum.insert(Sum.end(), {0, 0, 0, IPPROTO_ICMPV6});
    Sum.insert(Sum.end(), Icmp.begin(), Icmp.end());
    return Checksum(Sum.data(), Sum.size());
}

TBytes Sealed6(TBytes Icmp, const in6_addr &Source, const in6_addr &Destination)
{
    PutU16(&Icmp[2], 0);
    PutU16(&Icmp[2], Checksum6(Source, Destination, Icmp));
    return Icmp;
}

// A whole IPv6 datagram around an ICMPv6 message, checksum as given.
TBytes Datagram6(const in6_addr &Source, const in6_addr &Destination, const TBytes &Icmp)
{
    TBytes Packet(Ip6Header + Icmp.size());
    Packet[0] = 0x60;
    // IPv6 counts only what follows the 40-byte header: 64 for a 64-byte message, where the IPv4
    // total length would be 84. There is no header checksum to fill in.
    PutU16(&Packet[4], uint16_t(Icmp.size()));
    Packet[6] = IPPROTO_ICMPV6;
    Packet[7] = 64;
    std::memcpy(&Packet[8], Source.s6_addr, 16);
    std::memcpy(&Packet[24], Destination.s6_addr, 16);
    std::copy(Icmp.begin(), Icmp.end(), Packet.begin() + Ip6Header);
    return Packet;
}

std::vector<TReply> Replies6(const in6_addr &Requester, const in6_addr &Us, const uint8_t *Request, size_t Length,
                             TForgery Forgery)
{
    TBytes Base(Request, Request + Length);
    Base[0] = ICMP6_ECHO_REPLY;
    Base[1] = 0;
    const TBytes Genuine = Sealed6(Base, Us, Requester);

    std::vector<TReply> Out;
    if (Forgery != TForgery::None) {
        std::vector<TBytes> Fakes;
        TBytes F = Genuine;
        PutU16(&F[4], uint16_t(GetU16(&F[4]) + 1));
        Fakes.push_back(Sealed6(F, Us, Requester));
        F = Genuine;
        PutU16(&F[6], uint16_t(GetU16(&F[6]) + 1));
        Fakes.push_back(Sealed6(F, Us, Requester));
        if (Length > IcmpHeader) {
            F = Genuine;
            F.back() ^= 0xff;
            Fakes.push_back(Sealed6(F, Us, Requester));
            F = Genuine;
            F.pop_back();
            Fakes.push_back(Sealed6(F, Us, Requester));
        }
        F = Genuine;
        F[1] = 1;
        Fakes.push_back(Sealed6(F, Us, Requester));
        F = Genuine;
        F[2] ^= 0x01;
        Fakes.push_back(F);
        for (const TBytes &Fake : Fakes)
            Out.push_back({Datagram6(Us, Requester, Fake), true});
        const in6_addr Elsewhere = OtherSource6();
        // Unlike in IPv4, the checksum covers the source address, so the message is sealed again
        // for Elsewhere; reusing Genuine would add a checksum error to the wrong address.
        Out.push_back({Datagram6(Elsewhere, Requester, Sealed6(Base, Elsewhere, Requester)), true});
    }
    if (Forgery != TForgery::Only)
        Out.push_back({Datagram6(Us, Requester, Genuine), false});
    return Out;
}

} // namespace

TEchoResponder::TEchoResponder(const TEchoResponderOptions &Options)
    : FOptions(Options), FDelayMs(Options.DelayMs), FDropEvery(Options.DropEvery)
{
}

TEchoResponder::~TEchoResponder() { Stop(); }

// Returns true at once when the thread already runs. The thread starts last, when the descriptors
// it uses are open, and a failure before that closes what was opened. Raw sockets need root or
// CAP_NET_RAW.
bool TEchoResponder::Start(std::string *Error)
{
    auto Fail = [this, Error](const char *What) {
        // errno is read before CloseAll, whose close calls could change it.
        if (Error)
            *Error = std::string(What) + ": " + std::strerror(errno);
        CloseAll();
        return false;
    };
    if (FThread.joinable())
        return true;

    if (FOptions.IPv6) {
        FListen = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
        if (FListen < 0)
            return Fail("raw ICMPv6 socket");
        icmp6_filter Filter{};
        ICMP6_FILTER_SETBLOCKALL(&Filter);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REQUEST, &Filter);
        if (setsockopt(FListen, IPPROTO_ICMPV6, ICMP6_FILTER, &Filter, sizeof Filter) != 0)
            return Fail("ICMP6_FILTER");
        // The address the request went to: the source of our replies.
        const int On = 1;
        if (setsockopt(FListen, IPPROTO_IPV6, IPV6_RECVPKTINFO, &On, sizeof On) != 0)
            return Fail("IPV6_RECVPKTINFO");
        // IPPROTO_RAW implies IPV6_HDRINCL: our own source, our own (bad) checksums.
        FSend = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
        if (FSend < 0)
            return Fail("raw IPv6 socket");
        if (pipe2(FStop, O_CLOEXEC) != 0)
            return Fail("pipe2");
        FThread = std::thread(&TEchoResponder::Run6, this);
        return true;
    }

    FListen = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (FListen < 0)
        return Fail("raw ICMP socket");
    // Our own replies loop back to us too; wake only for requests.
    icmp_filter Filter{};
    // A set bit blocks that type. ICMP_ECHO is 8, so the mask is 0xfffffeff and type 8 gets
    // through.
    Filter.data = ~(1U << ICMP_ECHO);
    if (setsockopt(FListen, SOL_RAW, ICMP_FILTER, &Filter, sizeof Filter) != 0)
        return Fail("ICMP_FILTER");
    // IPPROTO_RAW implies IP_HDRINCL: we choose the source address ourselves.
    FSend = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (FSend < 0)
        return Fail("raw IP socket");
    if (pipe2(FStop, O_CLOEXEC) != 0)
        return Fail("pipe2");
    FThread = std::thread(&TEchoResponder::Run, this);
    return true;
}

// The byte wakes poll even when it waits without a timeout; replies still queued are dropped.
// Joining comes before closing because the thread uses these descriptors. A second call finds no
// thread and nothing left to close.
void TEchoResponder::Stop()
{
    if (FThread.joinable()) {
        const char Byte = 1;
        while (write(FStop[1], &Byte, 1) < 0 && errno == EINTR) {
        }
        FThread.join();
    }
    CloseAll();
}

void TEchoResponder::CloseAll()
{
    for (int *Fd : {&FListen, &FSend, &FStop[0], &FStop[1]}) {
        if (*Fd >= 0)
            close(*Fd);
        *Fd = -1;
    }
}

// One thread both receives and sends: poll waits for a request, for the stop pipe or for the first
// queued reply to fall due, whichever comes first.
void TEchoResponder::Run()
{
    // Kept in due order: a delay changed meanwhile may put a reply before others.
    std::deque<TDue> Queue;
    TBytes Buffer(65536);
    for (;;) {
        int Wait = -1;
        if (!Queue.empty()) {
            // Rounded up: with 0.4 ms left, truncation would give a timeout of 0 and the loop
            // would spin until the reply is due. With an empty queue Wait stays -1, which means no
            // time limit.
            const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Queue.front().At - Clock::now()).count();
            Wait = Left < 0 ? 0 : int(Left);
        }
        pollfd Fds[2] = {{FListen, POLLIN, 0}, {FStop[0], POLLIN, 0}};
        const int Ready = poll(Fds, 2, Wait);
        // An interrupted poll does not end the loop: Ready is negative, so the descriptors are
        // skipped and only due replies are handled.
        if (Ready < 0 && errno != EINTR)
            return;
        if (Ready > 0 && Fds[1].revents != 0)
            return;

        if (Ready > 0 && (Fds[0].revents & POLLIN)) {
            for (;;) {
                const ssize_t Got = recv(FListen, Buffer.data(), Buffer.size(), MSG_DONTWAIT);
                if (Got < 0)
                    break;
                const size_t N = size_t(Got);
                // IPv4 raw sockets deliver the IP header too. Its length is given in 32-bit words:
                // a first byte of 0x45 means 20 bytes, 0x46 means 24, with options.
                const size_t Ihl = N >= IpHeader ? size_t(Buffer[0] & 0x0f) * 4 : 0;
                if (N < IpHeader || (Buffer[0] >> 4) != 4 || Ihl < IpHeader || N < Ihl + IcmpHeader
                    || Buffer[9] != IPPROTO_ICMP)
                    continue;
                const uint8_t *Icmp = Buffer.data() + Ihl;
                const size_t Length = N - Ihl;
                // The sum over an intact message, its checksum included, is 0. Requests that fail
                // here are neither counted nor answered.
                if (Icmp[0] != ICMP_ECHO || Icmp[1] != 0 || Checksum(Icmp, Length) != 0)
                    continue;
                uint32_t Source, Destination;
                std::memcpy(&Source, &Buffer[12], 4);
                std::memcpy(&Destination, &Buffer[16], 4);
                Source = ntohl(Source);
                Destination = ntohl(Destination);
                if (!IsLoopback(Source) || !IsLoopback(Destination))
                    continue;
                // Dropped requests count too: with an interval of 3, numbers 3, 6 and 9 get no
                // reply. An interval of 0 or less drops none.
                const int Numero = ++FRequests;
                const int Descarte = FDropEvery.load();
                if (Descarte > 0 && Numero % Descarte == 0)
                    continue;
                // The datagrams are built now because the next recv overwrites Buffer. A later
                // change of the delay does not move replies already queued.
                TDue Due{Clock::now() + std::chrono::milliseconds(FDelayMs.load()), Source,
                         Replies(Source, Destination, Icmp, Length, FOptions.Forgery)};
                // Equal times keep their order of arrival. A request at 0 ms with a delay of 200
                // is due at 200; if the delay then falls to 50, one arriving at 10 is due at 60
                // and goes in front.
                const auto Onde = std::upper_bound(Queue.begin(), Queue.end(), Due.At,
                                                   [](Clock::time_point X, const TDue &D) { return X < D.At; });
                Queue.insert(Onde, std::move(Due));
            }
        }

        const Clock::time_point Now = Clock::now();
        while (!Queue.empty() && Queue.front().At <= Now) {
            const TDue &Due = Queue.front();
            sockaddr_in To{};
            To.sin_family = AF_INET;
            To.sin_addr.s_addr = htonl(Due.Requester);
            for (const TReply &Reply : Due.Replies) {
                const ssize_t Sent = sendto(FSend, Reply.Packet.data(), Reply.Packet.size(), 0,
                                            reinterpret_cast<const sockaddr *>(&To), sizeof To);
                if (Sent == ssize_t(Reply.Packet.size()))
                    ++(Reply.Forged ? FForged : FGenuine);
            }
            Queue.pop_front();
        }
    }
}

// Works like Run, but the destination address comes from ancillary data, as there is no IP header
// to read it from. There is no checksum test either: Linux verifies ICMPv6 checksums before a raw
// socket gets the message.
void TEchoResponder::Run6()
{
    std::deque<TDue> Queue;
    TBytes Buffer(65536);
    for (;;) {
        int Wait = -1;
        if (!Queue.empty()) {
            const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Queue.front().At - Clock::now()).count();
            Wait = Left < 0 ? 0 : int(Left);
        }
        pollfd Fds[2] = {{FListen, POLLIN, 0}, {FStop[0], POLLIN, 0}};
        const int Ready = poll(Fds, 2, Wait);
        if (Ready < 0 && errno != EINTR)
            return;
        if (Ready > 0 && Fds[1].revents != 0)
            return;

        if (Ready > 0 && (Fds[0].revents & POLLIN)) {
            for (;;) {
                // Raw ICMPv6 sockets deliver the message without the IPv6 header.
                sockaddr_in6 From{};
                alignas(cmsghdr) char Control[256];
                iovec Io{Buffer.data(), Buffer.size()};
                // Set up again for each message, because recvmsg overwrites the name and control
                // lengths with what it received.
                msghdr Message{};
                Message.msg_name = &From;
                Message.msg_namelen = sizeof From;
                Message.msg_iov = &Io;
                Message.msg_iovlen = 1;
                Message.msg_control = Control;
                Message.msg_controllen = sizeof Control;
                const ssize_t Got = recvmsg(FListen, &Message, MSG_DONTWAIT);
                if (Got < 0)
                    break;
                const size_t N = size_t(Got);
                if (N < IcmpHeader || Buffer[0] != ICMP6_ECHO_REQUEST || Buffer[1] != 0)
                    continue;
                bool Found = false;
                in6_addr Destination{};
                for (cmsghdr *C = CMSG_FIRSTHDR(&Message); C; C = CMSG_NXTHDR(&Message, C)) {
                    if (C->cmsg_level == IPPROTO_IPV6 && C->cmsg_type == IPV6_PKTINFO) {
                        in6_pktinfo Info{};
                        std::memcpy(&Info, CMSG_DATA(C), sizeof Info);
                        Destination = Info.ipi6_addr;
                        Found = true;
                    }
                }
                if (!Found || !IN6_IS_ADDR_LOOPBACK(&From.sin6_addr) || !IN6_IS_ADDR_LOOPBACK(&Destination))
                    continue;
                const int Numero = ++FRequests;
                const int Descarte = FDropEvery.load();
                if (Descarte > 0 && Numero % Descarte == 0)
                    continue;
                TDue Due{Clock::now() + std::chrono::milliseconds(FDelayMs.load()), 0,
                         Replies6(From.sin6_addr, Destination, Buffer.data(), N, FOptions.Forgery), From.sin6_addr};
                const auto Onde = std::upper_bound(Queue.begin(), Queue.end(), Due.At,
                                                   [](Clock::time_point X, const TDue &D) { return X < D.At; });
                Queue.insert(Onde, std::move(Due));
            }
        }

        const Clock::time_point Now = Clock::now();
        while (!Queue.empty() && Queue.front().At <= Now) {
            const TDue &Due = Queue.front();
            // sin6_port stays 0: Linux raw IPv6 sockets read it as a protocol number and refuse
            // one that differs from the socket's own.
            sockaddr_in6 To{};
            To.sin6_family = AF_INET6;
            To.sin6_addr = Due.Requester6;
            for (const TReply &Reply : Due.Replies) {
                const ssize_t Sent = sendto(FSend, Reply.Packet.data(), Reply.Packet.size(), 0,
                                            reinterpret_cast<const sockaddr *>(&To), sizeof To);
                if (Sent == ssize_t(Reply.Packet.size()))
                    ++(Reply.Forged ? FForged : FGenuine);
            }
            Queue.pop_front();
        }
    }
}
