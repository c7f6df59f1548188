#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The result of one probe.
struct TPingResult {
    std::string IPAdress = "0.0.0.0";
    bool Exists = false;
    int32_t PingTime = 0;
    int32_t PingTimeUs = -1; // µs, for the history; -1 when not answered
    int32_t PingTTL = 0;
    int32_t PingBytes = 0;
    // No ICMP socket could be opened at all: not a lost connection.
    bool SemPermissao = false;
};

// What one echo request answered.
struct TEchoAnswer {
    bool Exists = false;
    int PingTime = -1;
    int PingTimeUs = -1; // when not given, PingTime in µs
    int TTL = 128;
    int PacketSize = 32;
    bool SemPermissao = false;
};

// Sends one echo request to IP; Index is the probe's place in its cycle.
// Must be callable from several threads at once.
using TEchoFunc = std::function<TEchoAnswer(const std::string &IP, int Index)>;

// The installed requester: the platform's ICMP socket with the 2000 ms timeout.
TEchoAnswer EchoReal(const std::string &IP, int Index);

// The echo worker: starts at once, fills PingResult, then publishes Ready.
// It does not release itself; its owner does, after reading the result.
class TPingThread {
public:
    TPingThread(const TPingResult &Ping, int Index, TEchoFunc Echo = EchoReal);
    ~TPingThread();
    TPingThread(const TPingThread &) = delete;
    TPingThread &operator=(const TPingThread &) = delete;

    // Acquire pairs with the release in Execute: once true, PingResult is complete.
    bool Ready() const { return FReady.load(std::memory_order_acquire); }
    // Read only after Ready() returned true.
    const TPingResult &PingResult() const { return FPingResult; }

private:
    void Execute();

    TPingResult FPingResult;
    int FIndex;
    TEchoFunc FEcho;
    std::atomic<bool> FReady{false};
    std::thread FThread;
};

// The workers of one cycle in probe order; empty entries when none was started.
using TThreadArray = std::vector<std::unique_ptr<TPingThread>>;

// Pauses of the cycle in ms. The program keeps these; tests and benchmarks
// shorten them by dividing through XDivisor.
constexpr int EspacamentoInicio = 100;
constexpr int IntervaloConsulta = 1000;
// How long a probe waits for its reply, in ms.
constexpr int EsperaResposta = 2000;
// A gap between two cycles this much longer than the longest cycle (2.3 s)
// is time nobody watched: a sleep, a stopped process, a paused machine.
constexpr int LimiteParadoMs = 15000;

// Validates and normalises IP, starts Count workers EspacamentoInicio apart
// and polls every IntervaloConsulta until all are ready. An invalid address
// gives Count empty entries and sends nothing.
TThreadArray DispararCiclo(const QString &IP, int Count, const TEchoFunc &Echo, int XDivisor = 1);

// Whether the cycle started its workers (false for an invalid address).
bool CicloIniciado(const TThreadArray &Threads);
