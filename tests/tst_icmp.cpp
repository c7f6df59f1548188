#include <QtTest>

#include "EchoResponder.h"
#include "NetNs.h"
#include "PingThread.h"
#include "platform/PingSend.h"

#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

Q_DECLARE_METATYPE(TSocketKind)
Q_DECLARE_METATYPE(TForgery)

char *toString(const TSocketKind &Kind)
{
    switch (Kind) {
    case TSocketKind::None: return qstrdup("None");
    case TSocketKind::Ping: return qstrdup("Ping");
    case TSocketKind::Raw: return qstrdup("Raw");
    }
    return qstrdup("?");
}

namespace {

const char *const Loopback = "127.0.0.1";
constexpr int Probes = 3;

// What one probe gave, whether requested directly or through the cycle.
struct TOutcome {
    bool Ready = true;
    bool Answered = false;
    int Kind = -1; // TSocketKind; unknown through the cycle
    int Time = -1;
    int TTL = 0;
    int Size = 0;
    bool NoPermission = false;
};

struct TRun {
    std::vector<TOutcome> Direct;
    std::vector<TOutcome> Cycle;
    int Requests = 0;
    int Genuine = 0;
    int Forged = 0;
};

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
    for (std::thread &T : Threads)
        T.join();
    return Outcomes;
}

// The program's own cycle with the real requester, pauses shortened.
std::vector<TOutcome> ProbeCycle(const QString &Host)
{
    std::vector<TOutcome> Outcomes;
    for (const auto &Thread : DispararCiclo(Host, Probes, EchoReal, 100)) {
        TOutcome O;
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
    if (!Responder.Start(&Error))
        throw std::runtime_error("responder: " + Error);
    TRun Run;
    Run.Direct = ProbeAtOnce(Loopback);
    Responder.Stop();
    Run.Requests = Responder.Requests();
    Run.Genuine = Responder.GenuineReplies();
    Run.Forged = Responder.ForgedReplies();
    return Run;
}

// Whether the host's ping_group_range admits one of our groups.
bool HostPingGroupOpen()
{
    long Low = 1, High = 0;
    std::ifstream("/proc/sys/net/ipv4/ping_group_range") >> Low >> High;
    std::vector<gid_t> Groups(size_t(getgroups(0, nullptr)) + 1);
    Groups.resize(size_t(getgroups(int(Groups.size() - 1), Groups.data())));
    Groups.push_back(getegid());
    for (gid_t G : Groups) {
        if (long(G) >= Low && long(G) <= High)
            return true;
    }
    return false;
}

void CheckDirect(const std::vector<TOutcome> &Outcomes, TSocketKind Kind, bool Answered)
{
    QCOMPARE(Outcomes.size(), size_t(Probes));
    for (const TOutcome &O : Outcomes) {
        QCOMPARE(TSocketKind(O.Kind), Kind);
        QCOMPARE(O.NoPermission, Kind == TSocketKind::None);
        QCOMPARE(O.Answered, Answered);
        if (Answered)
            QVERIFY(O.Time >= 0);
        else
            QCOMPARE(O.Time, -1);
        QCOMPARE(O.TTL, 128);
        QCOMPARE(O.Size, 32);
    }
}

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

} // namespace

#define REQUIRE_NETNS()                                                                                      \
    do {                                                                                                     \
        std::string Why;                                                                                     \
        if (!NetNsAvailable(&Why))                                                                           \
            QSKIP(qPrintable(QStringLiteral("cannot create a network namespace (needs root or CAP_SYS_ADMIN): ") \
                             + QString::fromStdString(Why)));                                                \
    } while (false)

class TstIcmp : public QObject {
    Q_OBJECT

private slots:
    void hostProbesAtOnce();
    void hostCycle();
    void freshNamespace_data();
    void freshNamespace();
    void forgedReplies_data();
    void forgedReplies();
};

void TstIcmp::hostProbesAtOnce()
{
    const bool Open = HostPingGroupOpen();
    if (!Open && geteuid() != 0)
        QSKIP("neither a ping socket nor a raw socket is permitted to this user on this host");
    CheckDirect(ProbeAtOnce(Loopback), Open ? TSocketKind::Ping : TSocketKind::Raw, true);
}

void TstIcmp::hostCycle()
{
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

    QTest::newRow("ping socket, echo answered") << true << false << false << true << TSocketKind::Ping << true;
    QTest::newRow("ping socket, echo ignored") << true << true << false << true << TSocketKind::Ping << false;
    QTest::newRow("raw socket, echo answered") << false << false << false << true << TSocketKind::Raw << true;
    QTest::newRow("raw socket, echo ignored") << false << true << false << true << TSocketKind::Raw << false;
    QTest::newRow("ping socket as nobody") << true << false << true << true << TSocketKind::Ping << true;
    QTest::newRow("no socket permitted") << false << false << true << true << TSocketKind::None << false;
    // lo down: not even 127.0.0.1 has a route, sendto fails and nothing leaves.
    QTest::newRow("ping socket, no route") << true << false << false << false << TSocketKind::Ping << false;
    QTest::newRow("raw socket, no route") << false << false << false << false << TSocketKind::Raw << false;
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

    std::string Error;
    const auto Run = InNamespace({pingGroupOpen, echoIgnored, asNobody, loopbackUp}, [] {
        TRun R;
        R.Direct = ProbeAtOnce(Loopback);
        R.Cycle = ProbeCycle(QStringLiteral("127.0.0.1"));
        return R;
    }, Error);
    QVERIFY2(Run, Error.c_str());
    CheckDirect(Run->Direct, kind, answered);
    if (QTest::currentTestFailed())
        return;
    CheckCycle(Run->Cycle, answered, kind == TSocketKind::None);
}

void TstIcmp::forgedReplies_data()
{
    QTest::addColumn<bool>("pingGroupOpen");
    QTest::addColumn<TForgery>("forgery");
    QTest::addColumn<TSocketKind>("kind");

    QTest::newRow("ping socket, forged then genuine") << true << TForgery::BeforeGenuine << TSocketKind::Ping;
    QTest::newRow("raw socket, forged then genuine") << false << TForgery::BeforeGenuine << TSocketKind::Raw;
    QTest::newRow("ping socket, forged only") << true << TForgery::Only << TSocketKind::Ping;
    QTest::newRow("raw socket, forged only") << false << TForgery::Only << TSocketKind::Raw;
}

void TstIcmp::forgedReplies()
{
    REQUIRE_NETNS();
    QFETCH(bool, pingGroupOpen);
    QFETCH(TForgery, forgery);
    QFETCH(TSocketKind, kind);

    TNetNsOptions Options;
    Options.PingGroupOpen = pingGroupOpen;
    Options.EchoIgnored = true;
    std::string Error;
    const auto Run = InNamespace(Options, [forgery] { return ProbeWithResponder({0, forgery}); }, Error);
    QVERIFY2(Run, Error.c_str());

    const bool Genuine = forgery != TForgery::Only;
    CheckDirect(Run->Direct, kind, Genuine);
    if (QTest::currentTestFailed())
        return;
    // Every request met its forgeries, and the genuine reply when there was one.
    QCOMPARE(Run->Requests, Probes);
    QCOMPARE(Run->Genuine, Genuine ? Probes : 0);
    QVERIFY(Run->Forged >= Probes);
}

QTEST_GUILESS_MAIN(TstIcmp)
#include "tst_icmp.moc"
