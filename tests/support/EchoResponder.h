#pragma once

#include <atomic>
#include <string>
#include <thread>

// What the responder sends for each echo request.
enum class TForgery {
    None,          // the genuine reply only
    BeforeGenuine, // forged replies first, then the genuine one
    Only,          // forged replies only
};

struct TEchoResponderOptions {
    int DelayMs = 0; // each request is answered this long after its own arrival
    TForgery Forgery = TForgery::None;
    int DropEvery = 0; // every Nth request gets no answer at all; 0 answers all
    bool IPv6 = false; // answers ICMPv6 echo requests between ::1 and ::1 instead
};

// Answers ICMP echo requests from userspace through raw sockets, for a
// network namespace whose kernel ignores them (icmp_echo_ignore_all=1).
// Only requests between loopback addresses (127.0.0.0/8) are answered, so
// it never sends anything off this machine. Needs CAP_NET_RAW.
//
// Forged replies, each of which a requester must reject: wrong identifier,
// wrong sequence number, one payload byte changed, payload one byte short,
// non-zero code, bad checksum, and the genuine reply from another source
// address (127.0.0.9; with IPv6 fd00::9, a unique local address that only
// ever travels over lo to ::1).
class TEchoResponder {
public:
    explicit TEchoResponder(const TEchoResponderOptions &Options = {});
    ~TEchoResponder(); // stops
    TEchoResponder(const TEchoResponder &) = delete;
    TEchoResponder &operator=(const TEchoResponder &) = delete;

    // Opens the sockets and starts answering; requests sent after it returned
    // true are seen. Error says what failed otherwise.
    bool Start(std::string *Error = nullptr);
    // Ends the worker thread; replies still waiting for their delay are dropped.
    void Stop();

    // A link that changes while it is watched: from the next request on.
    void SetDelayMs(int XMs) { FDelayMs.store(XMs); }
    void SetDropEvery(int XN) { FDropEvery.store(XN); }

    int Requests() const { return FRequests.load(); }       // echo requests taken in
    int GenuineReplies() const { return FGenuine.load(); }  // genuine replies sent
    int ForgedReplies() const { return FForged.load(); }    // forged replies sent

private:
    void Run();
    void Run6();
    void CloseAll();

    TEchoResponderOptions FOptions;
    int FListen = -1; // raw ICMP (ICMPv6) socket, echo requests only
    int FSend = -1;   // raw socket with our own IP (IPv6) header
    int FStop[2] = {-1, -1};
    std::thread FThread;
    std::atomic<int> FRequests{0};
    std::atomic<int> FDelayMs{0};
    std::atomic<int> FDropEvery{0};
    std::atomic<int> FGenuine{0};
    std::atomic<int> FForged{0};
};
