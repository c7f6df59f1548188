#include "EchoResponder.h"

#include "platform/PingSend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/icmp.h>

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
    PutU16(&Packet[10], Checksum(Packet.data(), IpHeader));
    std::copy(Icmp.begin(), Icmp.end(), Packet.begin() + IpHeader);
    return Packet;
}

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
    TBytes Genuine(Request, Request + Length);
    Genuine[0] = ICMP_ECHOREPLY;
    Genuine[1] = 0;
    Genuine = Sealed(Genuine);

    std::vector<TReply> Out;
    if (Forgery != TForgery::None) {
        std::vector<TBytes> Fakes;
        TBytes F = Genuine;
        PutU16(&F[4], uint16_t(GetU16(&F[4]) + 1));
        Fakes.push_back(Sealed(F));
        F = Genuine;
        PutU16(&F[6], uint16_t(GetU16(&F[6]) + 1));
        Fakes.push_back(Sealed(F));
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
    if (Forgery != TForgery::Only)
        Out.push_back({Datagram(Us, Requester, Genuine), false});
    return Out;
}

struct TDue {
    Clock::time_point At;
    uint32_t Requester; // host order
    std::vector<TReply> Replies;
};

} // namespace

TEchoResponder::TEchoResponder(const TEchoResponderOptions &Options)
    : FOptions(Options), FDelayMs(Options.DelayMs), FDropEvery(Options.DropEvery)
{
}

TEchoResponder::~TEchoResponder() { Stop(); }

bool TEchoResponder::Start(std::string *Error)
{
    auto Fail = [this, Error](const char *What) {
        if (Error)
            *Error = std::string(What) + ": " + std::strerror(errno);
        CloseAll();
        return false;
    };
    if (FThread.joinable())
        return true;

    FListen = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (FListen < 0)
        return Fail("raw ICMP socket");
    // Our own replies loop back to us too; wake only for requests.
    icmp_filter Filter{};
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

void TEchoResponder::Run()
{
    // Kept in due order: a delay changed meanwhile may put a reply before others.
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
                const ssize_t Got = recv(FListen, Buffer.data(), Buffer.size(), MSG_DONTWAIT);
                if (Got < 0)
                    break;
                const size_t N = size_t(Got);
                const size_t Ihl = N >= IpHeader ? size_t(Buffer[0] & 0x0f) * 4 : 0;
                if (N < IpHeader || (Buffer[0] >> 4) != 4 || Ihl < IpHeader || N < Ihl + IcmpHeader
                    || Buffer[9] != IPPROTO_ICMP)
                    continue;
                const uint8_t *Icmp = Buffer.data() + Ihl;
                const size_t Length = N - Ihl;
                if (Icmp[0] != ICMP_ECHO || Icmp[1] != 0 || Checksum(Icmp, Length) != 0)
                    continue;
                uint32_t Source, Destination;
                std::memcpy(&Source, &Buffer[12], 4);
                std::memcpy(&Destination, &Buffer[16], 4);
                Source = ntohl(Source);
                Destination = ntohl(Destination);
                if (!IsLoopback(Source) || !IsLoopback(Destination))
                    continue;
                const int Numero = ++FRequests;
                const int Descarte = FDropEvery.load();
                if (Descarte > 0 && Numero % Descarte == 0)
                    continue;
                TDue Due{Clock::now() + std::chrono::milliseconds(FDelayMs.load()), Source,
                         Replies(Source, Destination, Icmp, Length, FOptions.Forgery)};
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
