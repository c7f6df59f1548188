/*
 * Runs each echo request on a thread of its own and hands back the result behind a ready flag. The
 * constructor starts Execute, which publishes one result, and the destructor waits for it.
 * DispararCiclo blocks its caller while it starts the workers in turn and polls them.
 */
#include "core/monitor/PingThread.h"

#include "core/monitor/IPUtils.h"

#include <chrono>

TPingThread::TPingThread(const TPingResult &Ping, int Index, TEchoFunc Echo)
    : FIndex(Index), FEcho(std::move(Echo))
{
    // Only the address is taken over; everything else starts at zero.
    FPingResult.IPAdress = Ping.IPAdress;
    // Started last, because Execute reads the address, index and echo function at once.
    FThread = std::thread(&TPingThread::Execute, this);
}

TPingThread::~TPingThread()
{
    // Execute still writes to this object until it returns, so the members must outlive it.
    if (FThread.joinable())
        FThread.join();
}

void TPingThread::Execute()
{
    FReady.store(false, std::memory_order_relaxed);
    TPingResult Result;
    Result.IPAdress = FPingResult.IPAdress;
    try {
        const TEchoAnswer Answer = FEcho(Result.IPAdress, FIndex);
        Result.Exists = Answer.Exists;
        Result.PingTime = Answer.PingTime < 0 ? 0 : Answer.PingTime;
        Result.PingTTL = Answer.TTL;
        Result.PingBytes = Answer.PacketSize;
        Result.SemPermissao = Answer.SemPermissao;
        if (Result.Exists)
            Result.PingTimeUs = Answer.PingTimeUs >= 0 ? Answer.PingTimeUs : Result.PingTime * 1000;
        else
            Result.PingTime = 0;
    } catch (...) {
        // A failed body still ends as an unanswered probe, so the cycle never
        // waits for a worker that has gone.
        Result.Exists = false;
        Result.PingTime = 0;
    }
    // Must stay ahead of the release store: a reader that sees Ready() true then reads a finished
    // result.
    FPingResult = Result;
    FReady.store(true, std::memory_order_release);
}

namespace {

void Pausa(int Ms, int XDivisor)
{
    // Counted in microseconds so that a large divisor still leaves a pause: 100 ms through 1000 is
    // 100 µs, not 0.
    const auto Us = std::chrono::microseconds(int64_t(Ms) * 1000 / (XDivisor < 1 ? 1 : XDivisor));
    std::this_thread::sleep_for(Us);
}

} // namespace

TThreadArray DispararCiclo(const QString &IP, int Count, const TEchoFunc &Echo, int XDivisor)
{
    TThreadArray Threads(Count < 0 ? 0 : size_t(Count));
    if (!IsIPAdress(IP))
        return Threads;

    TPingResult Ping;
    Ping.IPAdress = IPToStr(CardinalToIP(IPToCardinal(StrToIP(IP)))).toStdString();
    for (int I = 0; I < Count; ++I) {
        Threads[size_t(I)] = std::make_unique<TPingThread>(Ping, I, Echo);
        Pausa(EspacamentoInicio, XDivisor);
    }

    // Has no time limit of its own; it ends because Execute sets Ready even when the echo function
    // throws.
    for (;;) {
        Pausa(IntervaloConsulta, XDivisor);
        bool Todos = true;
        for (const auto &Thread : Threads) {
            if (!Thread->Ready()) {
                Todos = false;
                break;
            }
        }
        if (Todos)
            break;
    }
    return Threads;
}

bool CicloIniciado(const TThreadArray &Threads)
{
    for (const auto &Thread : Threads) {
        if (!Thread)
            return false;
    }
    return !Threads.empty();
}
