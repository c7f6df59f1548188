/*
 * Tests ICMP echo probing over IPv4 and IPv6, from the bytes of one reply up to probes that run in
 * parallel. Some tests probe the host's own loopback, others a fresh network namespace whose ping
 * group range, echo replies, user and loopback state are chosen per row. Code that runs in the
 * namespace returns its findings as text, which the test decodes and compares outside it. The
 * remaining tests need no network: they replace the function that opens sockets, or pass
 * hand-built datagrams to the reply matcher.
 */
#include <QtTest>

#include "platform/Plataforma.h"
#include "EchoResponder.h"
#include "NetNs.h"
#include "core/monitor/PingThread.h"
#include "platform/PingSend.h"

#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

// Test data columns carry their values in QVariant, so both enums have to be known to the metatype
// system before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(TSocketKind)
Q_DECLARE_METATYPE(TForgery)

char *toString(const TSocketKind &Kind)
{
    // QCOMPARE picks this overload up to print a mismatch and releases the text with delete[], so
    // each branch hands out a fresh qstrdup copy and not the literal itself.
    switch (Kind) {
    case TSocketKind::None: return qstrdup("None");
    case TSocketKind::Ping: return qstrdup("Ping");
    case TSocketKind::Raw: return qstrdup("Raw");
    }
    return qstrdup("?");
}

namespace {

const char *const Loopback = "127.0.0.1";
const char *const Loopback6 = "::1";
// Serves both as the number of parallel probes and as the count the checks expect back.
constexpr int Probes = 3;

// What one probe gave, whether requested directly or through the cycle.
struct TOutcome {
    // Starts true because direct probes have no such state; ProbeCycle is what overwrites it.
    bool Ready = true;
    bool Answered = false;
    int Kind = -1; // TSocketKind; unknown through the cycle
    int Time = -1;
    int TTL = 0;
    int Size = 0;
    bool NoPermission = false;
};

// Everything one run in a namespace brings back. Cycle stays empty when just direct probes were
// made, and the three counters stay 0 when no responder ran.
struct TRun {
    std::vector<TOutcome> Direct;
    std::vector<TOutcome> Cycle;
    int Requests = 0;
    int Genuine = 0;
    int Forged = 0;
};

// Writes the counters, then each list as its length followed by one row per outcome. Bools come
// out as 0 or 1 and blanks separate the fields, so a run with three direct probes and no cycle
// reads "0 0 0", "3", three rows, "0". Field order must stay in step with Decode.
std::string Encode(const TRun &Run)
{
    std::ostringstream Out;
    Out << Run.Requests << ' ' << Run.Genuine << ' ' << Run.Forged << '\n';
    for (const auto *List : {&Run.Direct, &Run.Cycle}) {
        Out << List->size() << '\n';
        for (const TOutcome &O : *List)
            Out << O.Ready << ' ' << O.Answered << ' ' << O.Kind << ' ' << O.Time << ' ' << O.TTL << ' ' << O.Size
                << ' ' << O.NoPermission << '\n';
    }
    return Out.str();
}

// Mirror of Encode: the length read before each list tells how many rows of seven values belong to
// it, so an empty list consumes just its "0". A field added to one function has to be added at the
// same place in the other.
TRun Decode(const std::string &Text)
{
    std::istringstream In(Text);
    TRun Run;
    In >> Run.Requests >> Run.Genuine >> Run.Forged;
    for (auto *List : {&Run.Direct, &Run.Cycle}) {
        size_t Count = 0;
        In >> Count;
        List->resize(Count);
        for (TOutcome &O : *List)
            In >> O.Ready >> O.Answered >> O.Kind >> O.Time >> O.TTL >> O.Size >> O.NoPermission;
    }
    return Run;
}

// Probes sent at once, each from its own thread with its own requester.
std::vector<TOutcome> ProbeAtOnce(const std::string &Host)
{
    // Sized before any thread starts: the threads keep references to the elements, and a vector
    // that grew later would move them. Each thread writes to its own element, so no lock is
    // needed.
    std::vector<TOutcome> Outcomes(Probes);
    std::vector<std::thread> Threads;
    for (TOutcome &O : Outcomes) {
        Threads.emplace_back([&O, Host] {
            TPINGSend Requester;
            O.Answered = Requester.Ping(Host);
            O.Kind = int(Requester.SocketKind);
            O.Time = Requester.PingTime;
            O.TTL = Requester.TTL;
            O.Size = Requester.PacketSize;
            O.NoPermission = Requester.NoPermission;
        });
    }
    // Waiting here makes the results complete before they are returned; destroying a thread that
    // is still joinable would end the program.
    for (std::thread &T : Threads)
        T.join();
    return Outcomes;
}

// The program's own cycle with the real requester, pauses shortened.
std::vector<TOutcome> ProbeCycle(const QString &Host)
{
    std::vector<TOutcome> Outcomes;
    for (const auto &Thread : DispararCiclo(Host, Probes, EchoIcmp, 100)) {
        TOutcome O;
        // A missing or unfinished thread is recorded as not ready and its result is left unread,
        // which CheckCycle then reports as a failure. Kind keeps -1, since the result read here
        // gives no socket kind.
        O.Ready = Thread && Thread->Ready();
        if (O.Ready) {
            const TPingResult &R = Thread->PingResult();
            O.Answered = R.Exists;
            O.Time = R.PingTime;
            O.TTL = R.PingTTL;
            O.Size = R.PingBytes;
            O.NoPermission = R.SemPermissao;
        }
        Outcomes.push_back(O);
    }
    return Outcomes;
}

std::optional<TRun> InNamespace(const TNetNsOptions &Options, const std::function<TRun()> &Body, std::string &Error)
{
    // Body's structured result can leave the namespace only as a string, hence the encoding on one
    // side and decoding on the other. No bytes means the run failed, and the caller finds the
    // reason in Error.
    const auto Bytes = RunInFreshNetNs(Options, [&Body] { return Encode(Body()); }, &Error);
    if (!Bytes)
        return std::nullopt;
    return Decode(*Bytes);
}

// Responder on, probes at once, responder counts taken after they all ended.
TRun ProbeWithResponder(const TEchoResponderOptions &Options)
{
    TEchoResponder Responder(Options);
    std::string Error;
    // This runs inside the namespace body, away from the test's own checks, so a responder that
    // cannot start is reported by exception and is not mistaken for unanswered probes.
    if (!Responder.Start(&Error))
        throw std::runtime_error("responder: " + Error);
    TRun Run;
    Run.Direct = ProbeAtOnce(Options.IPv6 ? Loopback6 : Loopback);
    Responder.Stop();
    Run.Requests = Responder.Requests();
    Run.Genuine = Responder.GenuineReplies();
    Run.Forged = Responder.ForgedReplies();
    return Run;
}

// Whether the host's ping_group_range admits one of our groups.
bool HostPingGroupOpen()
{
    // The starting values form an empty range: if the file cannot be opened they stay as they are,
    // and no group satisfies both G >= 1 and G <= 0.
    long Low = 1, High = 0;
    std::ifstream("/proc/sys/net/ipv4/ping_group_range") >> Low >> High;
    // The first getgroups call only counts. The spare element keeps the buffer non-empty even with
    // no supplementary groups; with two groups the vector has three elements, the second call is
    // told 2, and the resize trims it to the two filled in.
    std::vector<gid_t> Groups(size_t(getgroups(0, nullptr)) + 1);
    Groups.resize(size_t(getgroups(int(Groups.size() - 1), Groups.data())));
    // getgroups need not list the effective group, so it is added by hand.
    Groups.push_back(getegid());
    for (gid_t G : Groups) {
        if (long(G) >= Low && long(G) <= High)
            return true;
    }
    return false;
}

// A failing QCOMPARE returns from this helper alone, not from the test that called it. Callers
// with further checks must therefore look at currentTestFailed() before they go on.
void CheckDirect(const std::vector<TOutcome> &Outcomes, TSocketKind Kind, bool Answered)
{
    QCOMPARE(Outcomes.size(), size_t(Probes));
    for (const TOutcome &O : Outcomes) {
        QCOMPARE(TSocketKind(O.Kind), Kind);
        // Missing permission is expected exactly when no socket of either kind was obtained; an
        // unanswered probe on an open socket must not claim it.
        QCOMPARE(O.NoPermission, Kind == TSocketKind::None);
        QCOMPARE(O.Answered, Answered);
        if (Answered)
            QVERIFY(O.Time >= 0);
        else
            QCOMPARE(O.Time, -1);
        // TTL and size are compared for unanswered probes too, so they have to hold these values
        // even when no reply came.
        QCOMPARE(O.TTL, 128);
        QCOMPARE(O.Size, 32);
    }
}

// Takes the permission flag as a parameter because outcomes of the cycle carry no socket kind to
// derive it from. An unanswered probe has time 0 here, whereas a direct one has -1.
void CheckCycle(const std::vector<TOutcome> &Outcomes, bool Answered, bool NoPermission)
{
    QCOMPARE(Outcomes.size(), size_t(Probes));
    for (const TOutcome &O : Outcomes) {
        QVERIFY(O.Ready);
        QCOMPARE(O.Answered, Answered);
        QCOMPARE(O.NoPermission, NoPermission);
        if (Answered)
            QVERIFY(O.Time >= 0);
        else
            QCOMPARE(O.Time, 0);
        QCOMPARE(O.TTL, 128);
        QCOMPARE(O.Size, 32);
    }
}

// What the kernel answers to socket() in refusedSockets: one errno per kind.
thread_local int GPingErrno = 0;
thread_local int GRawErrno = 0;
// Counts of attempts per kind, reset by the tests. Like the errno values they are thread-local, so
// the test sees the attempts made on its own thread.
thread_local int GPingTries = 0;
thread_local int GRawTries = 0;

int RefusingSocket(int, int Type, int)
{
    // On Linux, flags such as SOCK_CLOEXEC are ORed into the type above its low four bits. The
    // mask strips them, so SOCK_RAW | SOCK_CLOEXEC still compares equal to SOCK_RAW; any other
    // type is counted as a ping attempt.
    const bool Raw = (Type & 0xf) == SOCK_RAW;
    ++(Raw ? GRawTries : GPingTries);
    errno = Raw ? GRawErrno : GPingErrno;
    return -1;
}

// Our echo request: identifier 0x1234, sequence 7, 32 payload bytes.
std::vector<uint8_t> SampleRequest()
{
    // Type 8 is an ICMPv4 echo request, followed by code 0, a checksum left at zero while the sum
    // is made, then identifier and sequence with the high byte first.
    std::vector<uint8_t> Request{8, 0, 0, 0, 0x12, 0x34, 0x00, 0x07};
    // The payload runs from 'a' to 'w' and starts over: index 22 gives 'w', index 23 gives 'a'
    // again, and the last byte, index 31, is 'i'.
    for (int I = 0; I < 32; ++I)
        Request.push_back(uint8_t('a' + I % 23));
    // By the ICMP rule these 40 bytes sum to 0xc4de, whose complement 0x3b21 is stored as 0x3b,
    // 0x21.
    const uint16_t Sum = Checksum(Request.data(), Request.size());
    Request[2] = uint8_t(Sum >> 8);
    Request[3] = uint8_t(Sum);
    return Request;
}

// The reply the host sends back: type 0 and the checksum made anew.
QByteArray SampleReply()
{
    std::vector<uint8_t> Reply = SampleRequest();
    Reply[0] = 0;
    // The request's checksum must be cleared first, or it would be counted into the new sum. With
    // type 0 the result is 0x4321.
    Reply[2] = Reply[3] = 0;
    const uint16_t Sum = Checksum(Reply.data(), Reply.size());
    Reply[2] = uint8_t(Sum >> 8);
    Reply[3] = uint8_t(Sum);
    return QByteArray(reinterpret_cast<const char *>(Reply.data()), qsizetype(Reply.size()));
}

// An IPv4 header of XWords 32-bit words in front of XIcmp.
QByteArray WithIpHeader(const QByteArray &XIcmp, int XWords = 5, int XVersion = 4)
{
    QByteArray Header(XWords * 4, '\0');
    // Version goes in the high half and the length in words in the low half: 5 words of version 4
    // give 0x45, 15 words give 0x4f for a 60-byte header.
    if (!Header.isEmpty())
        Header[0] = char((XVersion << 4) | XWords);
    // The protocol field is filled in just for headers of at least the 20-byte minimum; the
    // shorter ones exist to be rejected.
    if (Header.size() >= 20)
        Header[9] = 1; // ICMP
    return Header + XIcmp;
}

// Works on its own copy, so the caller's datagram stays intact for the next row. The checksum is
// not redone, which means any altered byte also leaves a checksum that no longer fits.
QByteArray Changed(QByteArray XBytes, qsizetype XAt, char XValue)
{
    XBytes[XAt] = XValue;
    return XBytes;
}

} // namespace

// A macro and not a function, because QSKIP returns from the function it stands in and has to
// leave the test itself. The do/while shell lets it be used as one statement.
#define REQUIRE_NETNS()                                                                                      \
    do {                                                                                                     \
        std::string Why;                                                                                     \
        if (!NetNsAvailable(&Why))                                                                           \
            QSKIP(qPrintable(QStringLiteral("cannot create a network namespace (needs root or CAP_SYS_ADMIN): ") \
                             + QString::fromStdString(Why)));                                                \
    } while (false)

// QtTest runs the private slots as tests; a slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once per row.
class TstIcmp : public QObject {
    Q_OBJECT

private slots:
    void hostProbesAtOnce();
    void hostCycle();
    void freshNamespace_data();
    void freshNamespace();
    void forgedReplies_data();
    void forgedReplies();
    void requestOnTheWire6_data();
    void requestOnTheWire6();
    void scopedAddressRefused();
    void refusedSockets_data();
    void refusedSockets();
    void echoReply_data();
    void echoReply();
};

void TstIcmp::hostProbesAtOnce()
{
    // The expected socket kind follows from this: with the group range open a ping socket is
    // expected even for root, and with it closed only root goes on, with a raw socket.
    const bool Open = HostPingGroupOpen();
    if (!Open && geteuid() != 0)
        QSKIP("neither a ping socket nor a raw socket is permitted to this user on this host");
    CheckDirect(ProbeAtOnce(Loopback), Open ? TSocketKind::Ping : TSocketKind::Raw, true);
}

void TstIcmp::hostCycle()
{
    // Same condition as for the direct probes, but the kind cannot be compared, so it matters only
    // whether some socket is permitted.
    if (!HostPingGroupOpen() && geteuid() != 0)
        QSKIP("neither a ping socket nor a raw socket is permitted to this user on this host");
    CheckCycle(ProbeCycle(QStringLiteral("127.0.0.1")), true, false);
}

void TstIcmp::freshNamespace_data()
{
    QTest::addColumn<bool>("pingGroupOpen");
    QTest::addColumn<bool>("echoIgnored");
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<bool>("loopbackUp");
    QTest::addColumn<TSocketKind>("kind");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QByteArray>("host");

    for (const char *Host : {Loopback, Loopback6}) {
        const QByteArray H(Host);
        // The lambda returns a pointer because a plain auto return would copy the row, and
        // QTestData cannot be copied. The prefix keeps names distinct between the two hosts, as in
        // "::1: no socket permitted".
        auto Row = [&H](const char *XName) { return &QTest::newRow(qPrintable(H + ": " + XName)); };
        *Row("ping socket, echo answered") << true << false << false << true << TSocketKind::Ping << true << H;
        *Row("ping socket, echo ignored") << true << true << false << true << TSocketKind::Ping << false << H;
        *Row("raw socket, echo answered") << false << false << false << true << TSocketKind::Raw << true << H;
        *Row("raw socket, echo ignored") << false << true << false << true << TSocketKind::Raw << false << H;
        *Row("ping socket as nobody") << true << false << true << true << TSocketKind::Ping << true << H;
        *Row("no socket permitted") << false << false << true << true << TSocketKind::None << false << H;
        // lo down: no loopback address has a route, sendto fails and nothing leaves.
        *Row("ping socket, no route") << true << false << false << false << TSocketKind::Ping << false << H;
        *Row("raw socket, no route") << false << false << false << false << TSocketKind::Raw << false << H;
    }
}

void TstIcmp::freshNamespace()
{
    REQUIRE_NETNS();
    QFETCH(bool, pingGroupOpen);
    QFETCH(bool, echoIgnored);
    QFETCH(bool, asNobody);
    QFETCH(bool, loopbackUp);
    QFETCH(TSocketKind, kind);
    QFETCH(bool, answered);
    QFETCH(QByteArray, host);
    // The cycle takes IPv4 addresses only, so far.
    const bool V6 = host == Loopback6;

    std::string Error;
    // The braces fill TNetNsOptions by position, so these four values must keep the order of its
    // fields. Body only gathers outcomes; they are compared after the namespace run has ended.
    const auto Run = InNamespace({pingGroupOpen, echoIgnored, asNobody, loopbackUp}, [&host, V6] {
        TRun R;
        R.Direct = ProbeAtOnce(host.toStdString());
        if (!V6)
            R.Cycle = ProbeCycle(QString::fromLatin1(host));
        return R;
    }, Error);
    QVERIFY2(Run, Error.c_str());
    CheckDirect(Run->Direct, kind, answered);
    // Stops if CheckDirect already failed, and also for IPv6, where Cycle is empty and would fail
    // the size check.
    if (QTest::currentTestFailed() || V6)
        return;
    CheckCycle(Run->Cycle, answered, kind == TSocketKind::None);
}

void TstIcmp::forgedReplies_data()
{
    QTest::addColumn<bool>("pingGroupOpen");
    QTest::addColumn<TForgery>("forgery");
    QTest::addColumn<TSocketKind>("kind");
    QTest::addColumn<bool>("ipv6");

    for (const bool V6 : {false, true}) {
        const QByteArray F = V6 ? "IPv6" : "IPv4";
        auto Row = [&F](const char *XName) { return &QTest::newRow(qPrintable(F + ", " + XName)); };
        *Row("ping socket, forged then genuine") << true << TForgery::BeforeGenuine << TSocketKind::Ping << V6;
        *Row("raw socket, forged then genuine") << false << TForgery::BeforeGenuine << TSocketKind::Raw << V6;
        *Row("ping socket, forged only") << true << TForgery::Only << TSocketKind::Ping << V6;
        *Row("raw socket, forged only") << false << TForgery::Only << TSocketKind::Raw << V6;
    }
}

void TstIcmp::forgedReplies()
{
    REQUIRE_NETNS();
    QFETCH(bool, pingGroupOpen);
    QFETCH(TForgery, forgery);
    QFETCH(TSocketKind, kind);
    QFETCH(bool, ipv6);

    TNetNsOptions Options;
    Options.PingGroupOpen = pingGroupOpen;
    // The kernel must stay silent here: its own genuine reply would make a forged-only probe look
    // answered.
    Options.EchoIgnored = true;
    std::string Error;
    const auto Run = InNamespace(Options, [forgery, ipv6] { return ProbeWithResponder({0, forgery, 0, ipv6}); }, Error);
    QVERIFY2(Run, Error.c_str());

    // With forged replies alone, the probes have to end unanswered although something did arrive
    // for them.
    const bool Genuine = forgery != TForgery::Only;
    CheckDirect(Run->Direct, kind, Genuine);
    if (QTest::currentTestFailed())
        return;
    // Every request met its forgeries, and the genuine reply when there was one.
    QCOMPARE(Run->Requests, Probes);
    QCOMPARE(Run->Genuine, Genuine ? Probes : 0);
    // A lower bound, since one request may be met by more than one forgery.
    QVERIFY(Run->Forged >= Probes);
}

namespace {

// What a raw ICMPv6 listener saw of one probe's request.
struct TSeen {
    // The -1 defaults mark what was not observed, so a missing packet or hop limit cannot pass for
    // a real value.
    int Requests = 0;
    int Type = -1;
    int Code = -1;
    int Id = -1;
    int HopLimit = -1;
    int Length = -1;
    bool FromLoopback = false;
    bool Answered = false;
    int RawId = -1; // what a raw requester sends: the pid's low bits
};

} // namespace

void TstIcmp::requestOnTheWire6_data()
{
    QTest::addColumn<bool>("pingGroupOpen");
    QTest::addColumn<TSocketKind>("kind");

    QTest::newRow("ping socket") << true << TSocketKind::Ping;
    QTest::newRow("raw socket") << false << TSocketKind::Raw;
}

void TstIcmp::requestOnTheWire6()
{
    REQUIRE_NETNS();
    QFETCH(bool, pingGroupOpen);
    QFETCH(TSocketKind, kind);

    TNetNsOptions Options;
    Options.PingGroupOpen = pingGroupOpen;
    std::string Error;
    const auto Bytes = RunInFreshNetNs(Options, [kind] {
        // Opened before the probe so that the request is queued here while Ping runs. A raw ICMPv6
        // socket delivers data from the ICMPv6 header onwards, without the IPv6 header, which is
        // why the hop limit has to be asked for separately.
        const int Listener = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
        if (Listener < 0)
            throw std::runtime_error("raw ICMPv6 listener");
        icmp6_filter Filter{};
        // Blocking everything comes first because it sets the whole filter; the echo request is
        // then let through. Without the filter the reply on loopback would be counted as well.
        ICMP6_FILTER_SETBLOCKALL(&Filter);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REQUEST, &Filter);
        const int On = 1;
        if (setsockopt(Listener, IPPROTO_ICMPV6, ICMP6_FILTER, &Filter, sizeof Filter) != 0
            || setsockopt(Listener, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &On, sizeof On) != 0) {
            // The descriptor is a plain int that nothing closes on unwinding, so it is closed
            // before the throw.
            close(Listener);
            throw std::runtime_error("listener options");
        }
        TPINGSend Requester;
        TSeen Seen;
        Seen.Answered = Requester.Ping(Loopback6) && Requester.SocketKind == kind;
        // Read inside the body, in the process that sends the request, so that it can match the
        // identifier of a raw requester.
        Seen.RawId = int(getpid() & 0xffff);
        uint8_t Buffer[2048];
        // Ping has returned by now, so the loop just drains what is queued; MSG_DONTWAIT makes
        // recvmsg fail at once when nothing is left. The message header is rebuilt on each turn
        // because recvmsg overwrites its length fields.
        for (;;) {
            sockaddr_in6 From{};
            alignas(cmsghdr) char Control[128];
            iovec Io{Buffer, sizeof Buffer};
            msghdr Message{};
            Message.msg_name = &From;
            Message.msg_namelen = sizeof From;
            Message.msg_iov = &Io;
            Message.msg_iovlen = 1;
            Message.msg_control = Control;
            Message.msg_controllen = sizeof Control;
            const ssize_t Got = recvmsg(Listener, &Message, MSG_DONTWAIT);
            if (Got < 0)
                break;
            ++Seen.Requests;
            Seen.Length = int(Got);
            // Type, code and identifier are read only if the full 8-byte echo header is there. The
            // identifier has its high byte first: 0x12, 0x34 gives 0x1234.
            if (Got >= 8) {
                Seen.Type = Buffer[0];
                Seen.Code = Buffer[1];
                Seen.Id = (Buffer[4] << 8) | Buffer[5];
            }
            Seen.FromLoopback = IN6_IS_ADDR_LOOPBACK(&From.sin6_addr);
            for (cmsghdr *C = CMSG_FIRSTHDR(&Message); C; C = CMSG_NXTHDR(&Message, C)) {
                // The hop limit arrives as an int in the control data and is copied bytewise, so
                // its alignment there does not matter.
                if (C->cmsg_level == IPPROTO_IPV6 && C->cmsg_type == IPV6_HOPLIMIT)
                    std::memcpy(&Seen.HopLimit, CMSG_DATA(C), sizeof(int));
            }
        }
        close(Listener);
        std::ostringstream Out;
        Out << Seen.Requests << ' ' << Seen.Type << ' ' << Seen.Code << ' ' << Seen.Id << ' ' << Seen.HopLimit << ' '
            << Seen.Length << ' ' << Seen.FromLoopback << ' ' << Seen.Answered << ' ' << Seen.RawId;
        return Out.str();
    }, &Error);
    QVERIFY2(Bytes, Error.c_str());
    TSeen Seen;
    // Must read the nine values in the very order in which the body wrote them.
    std::istringstream(*Bytes) >> Seen.Requests >> Seen.Type >> Seen.Code >> Seen.Id >> Seen.HopLimit >> Seen.Length
        >> Seen.FromLoopback >> Seen.Answered >> Seen.RawId;

    QVERIFY(Seen.Answered);
    QCOMPARE(Seen.Requests, 1);
    // 128 is the ICMPv6 echo request type; the hop limit compared below merely happens to be the
    // same number.
    QCOMPARE(Seen.Type, 128);
    QCOMPARE(Seen.Code, 0);
    QCOMPARE(Seen.HopLimit, 128);
    QCOMPARE(Seen.Length, 8 + 32);
    QVERIFY(Seen.FromLoopback);
    // A ping socket's identifier is its port, chosen by the kernel; the reply
    // matched it (Answered). A raw socket sends ours.
    if (kind == TSocketKind::Raw)
        QCOMPARE(Seen.Id, Seen.RawId);
}

void TstIcmp::scopedAddressRefused()
{
    // Refused before any socket is asked for: nothing is sent anywhere.
    GPingTries = GRawTries = 0;
    for (const char *Host : {"fe80::1%lo", "fe80::1%1", "[::1]", "::1 ", "::1%lo"}) {
        TPINGSend Requester;
        Requester.OpenSocket = RefusingSocket;
        QVERIFY2(!Requester.Ping(Host), Host);
        QCOMPARE(Requester.SocketKind, TSocketKind::None);
        // The fault lies in the address, so it must not be reported as a lack of permission.
        QVERIFY(!Requester.NoPermission);
    }
    // The counters are not reset between hosts, so this one check covers all five of them.
    QCOMPARE(GPingTries + GRawTries, 0);
}

void TstIcmp::refusedSockets_data()
{
    QTest::addColumn<int>("pingErrno");
    QTest::addColumn<int>("rawErrno");
    QTest::addColumn<bool>("cannotProbe"); // said so, never an unanswered host
    // Is 0 when the ping socket's error ends the probe at once, as EMFILE does, and 1 when the raw
    // socket is tried next.
    QTest::addColumn<int>("rawTries");

    QTest::newRow("no group, no CAP_NET_RAW") << EACCES << EPERM << true << 1;
    QTest::newRow("no group, raw refused by a security module") << EACCES << EACCES << true << 1;
    QTest::newRow("no group, no IPv4 raw socket") << EACCES << EAFNOSUPPORT << true << 1;
    QTest::newRow("no ping sockets in the kernel, raw not supported")
        << EPROTONOSUPPORT << EPROTONOSUPPORT << true << 1;
    QTest::newRow("socket types not supported") << ESOCKTNOSUPPORT << ESOCKTNOSUPPORT << true << 1;
    QTest::newRow("no IPv4 at all") << EAFNOSUPPORT << EAFNOSUPPORT << true << 1;
    QTest::newRow("no ping sockets, raw type not supported") << EPROTONOSUPPORT << ESOCKTNOSUPPORT << true << 1;
    // A passing shortage loses this probe only.
    QTest::newRow("out of descriptors") << EMFILE << 0 << false << 0;
    // Here the first refusal leads on to the raw socket, but ENOBUFS there is temporary, so the
    // probe fails without claiming that probing is impossible.
    QTest::newRow("no group, raw out of buffers") << EACCES << ENOBUFS << false << 1;
}

void TstIcmp::refusedSockets()
{
    QFETCH(int, pingErrno);
    QFETCH(int, rawErrno);
    QFETCH(bool, cannotProbe);
    QFETCH(int, rawTries);
    GPingErrno = pingErrno;
    GRawErrno = rawErrno;

    for (const char *Host : {Loopback, Loopback6}) {
        // Reset for each host, because the counts below are those of a single Ping call.
        GPingTries = GRawTries = 0;
        TPINGSend Requester;
        Requester.OpenSocket = RefusingSocket;
        QVERIFY2(!Requester.Ping(Host), Host);
        QCOMPARE(Requester.NoPermission, cannotProbe);
        QCOMPARE(Requester.SocketKind, TSocketKind::None);
        QCOMPARE(Requester.PingTime, -1);
        QCOMPARE(GPingTries, 1);
        QCOMPARE(GRawTries, rawTries);
    }
}

void TstIcmp::echoReply_data()
{
    QTest::addColumn<TSocketKind>("kind");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("ours");

    const QByteArray Reply = SampleReply();
    QTest::newRow("ping: the reply") << TSocketKind::Ping << Reply << true;
    // The kernel checks ping socket checksums itself.
    QTest::newRow("ping: checksum not ours to check") << TSocketKind::Ping << Changed(Reply, 2, 0) << true;
    QTest::newRow("ping: our own request") << TSocketKind::Ping << Changed(Reply, 0, 8) << false;
    QTest::newRow("ping: code not 0") << TSocketKind::Ping << Changed(Reply, 1, 1) << false;
    QTest::newRow("ping: other identifier") << TSocketKind::Ping << Changed(Reply, 5, 0x35) << false;
    QTest::newRow("ping: other sequence") << TSocketKind::Ping << Changed(Reply, 7, 8) << false;
    // The last payload byte is 'i' in the sample, so 'z' is a real change at the far end and a
    // comparison that stops early would miss it.
    QTest::newRow("ping: other payload") << TSocketKind::Ping << Changed(Reply, Reply.size() - 1, 'z') << false;
    QTest::newRow("ping: one byte short") << TSocketKind::Ping << Reply.chopped(1) << false;
    QTest::newRow("ping: one byte more") << TSocketKind::Ping << Reply + 'a' << false;
    QTest::newRow("ping: header only") << TSocketKind::Ping << Reply.left(8) << false;
    QTest::newRow("ping: empty") << TSocketKind::Ping << QByteArray() << false;
    QTest::newRow("raw: the reply") << TSocketKind::Raw << WithIpHeader(Reply) << true;
    // Six words make a 24-byte header, so the ICMP part is found only by using the length field
    // and not a fixed offset of 20.
    QTest::newRow("raw: IP options") << TSocketKind::Raw << WithIpHeader(Reply, 6) << true;
    QTest::newRow("raw: largest IP header") << TSocketKind::Raw << WithIpHeader(Reply, 15) << true;
    // Clears the high checksum byte, 0x43 in the sample. The same change is accepted on a ping
    // socket but must be refused here.
    QTest::newRow("raw: bad checksum") << TSocketKind::Raw << WithIpHeader(Changed(Reply, 2, 0)) << false;
    QTest::newRow("raw: without IP header") << TSocketKind::Raw << Reply << false;
    // Four words are 16 bytes, below the 20-byte minimum of an IPv4 header, even though a complete
    // reply follows.
    QTest::newRow("raw: header length 4") << TSocketKind::Raw << WithIpHeader(Reply, 4) << false;
    QTest::newRow("raw: IPv6") << TSocketKind::Raw << WithIpHeader(Reply, 5, 6) << false;
    // The datagram is 60 bytes, all of them taken by the header its length field announces, so no
    // ICMP byte remains.
    QTest::newRow("raw: header longer than datagram") << TSocketKind::Raw << WithIpHeader(QByteArray(), 15) << false;
    // The first byte announces a normal 20-byte header, but the datagram ends one byte before
    // that.
    QTest::newRow("raw: short") << TSocketKind::Raw << QByteArray(19, '\x45') << false;
}

void TstIcmp::echoReply()
{
    QFETCH(TSocketKind, kind);
    QFETCH(QByteArray, datagram);
    QFETCH(bool, ours);
    // Copied so that a read past the end is caught by the sanitizer.
    const std::vector<uint8_t> Bytes(datagram.begin(), datagram.end());
    // The request passed in is the one the sample reply was built from, so a row differs from a
    // match only by what was changed in it.
    QCOMPARE(IsEchoReply(kind, Bytes.data(), Bytes.size(), SampleRequest()), ours);
}

// Supplies a main with a QCoreApplication, so no display is needed. The moc output is included
// below because a Q_OBJECT class defined in a .cpp file needs its generated code in the same unit.
QTEST_GUILESS_MAIN(TstIcmp)
#include "tst_icmp.moc"
