#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/socket.h>

// Internet checksum (RFC 1071) in host order; 0 over a message that carries a valid one.
uint16_t Checksum(const uint8_t *Data, size_t Length);

// Which ICMP socket the last request went through.
enum class TSocketKind { None, Ping, Raw };

// Whether a datagram received on a socket of this Kind and Family is the echo
// reply to Request (the ICMP message we sent): raw IPv4 sockets deliver the IP
// header too, IPv6 ones never do. The kernel checks every ICMPv6 checksum.
bool IsEchoReply(TSocketKind Kind, const uint8_t *Data, size_t Length, const std::vector<uint8_t> &Request,
                 int Family = AF_INET);

// Shared with the route probes (platform/Rotas.cpp).
// Whether socket()'s Error means "this kind of ICMP socket is not for us"
// (no rights, none in this kernel) rather than a passing shortage.
bool IcmpKindRefused(int Error);
// The ping socket, or the raw one where that is refused; -1 when neither
// opened, with NoPermission set when both were refused for good.
// Family AF_INET6 opens ICMPv6 sockets (the same ping_group_range admits them).
int OpenIcmpSocket(int (*Open)(int, int, int), TSocketKind &Kind, bool &NoPermission, int Family = AF_INET);
// The identifier replies will carry (binds a ping socket to learn it).
bool IcmpIdentifier(int Fd, TSocketKind Kind, uint16_t &Id, int Family = AF_INET);
// An echo request with Id, a process-wide unique sequence number and
// payload. IPv4: checksum filled in. IPv6 (type 128): checksum left 0, the
// kernel fills it in over the pseudo-header on both socket kinds.
std::vector<uint8_t> EchoRequest(uint16_t Id, int PayloadSize, int Family = AF_INET);

// One ICMP echo request (RFC 792, or ICMPv6 RFC 4443) to an address and its answer.
// The unprivileged ping socket is tried first, a raw socket second. A reply
// counts only when it is an echo reply from the probed address carrying our
// identifier, sequence number and payload: three requests run at once and a
// raw socket sees every ICMP packet on the machine.
class TPINGSend {
public:
    int Timeout = 2000;  // ms to wait for the reply
    int TTL = 128;       // time-to-live (IPv6: hop limit) of the request
    int PacketSize = 32; // payload bytes
    int PingTime = -1;   // whole ms of the last reply, negative when none arrived
    int PingTimeUs = -1; // the same in µs, for the history: a LAN answers in 0.2 ms
    TSocketKind SocketKind = TSocketKind::None; // socket used by the last Ping
    // Neither socket kind may be opened here: no rights (no ping_group_range
    // for us, no CAP_NET_RAW) or no such socket in this kernel or sandbox.
    // Nothing can be probed; the host may well be up.
    bool NoPermission = false;
    // How sockets are opened; tests stand in for kernels that refuse them.
    int (*OpenSocket)(int Domain, int Type, int Protocol) = ::socket;

    // Host is a dotted IPv4 address or an IPv6 literal ("::1", "fd00::9").
    // Scoped link-local ones ("fe80::1%eth0") are refused like any other
    // text that is no address: false at once, nothing sent, SocketKind None.
    // True when a matching reply arrived within Timeout; a request that
    // cannot be sent is simply not answered.
    bool Ping(const std::string &Host);
};
