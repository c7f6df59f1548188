/*
 * Keeps one process-wide set of platform services and reads the clocks and the echo through it; a
 * missing clock has a fallback, a missing echo ends the program.
 */
#include "core/Servicos.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

TServicos &Instalados()
{
    // Built on the first call, so code running during static initialisation finds it ready.
    static TServicos TmpServicos;
    return TmpServicos;
}

} // namespace

void InstalarServicos(TServicos XServicos)
{
    // Replaces the whole set: a function left empty in XServicos is not kept from before.
    Instalados() = std::move(XServicos);
}

const TServicos &Servicos()
{
    return Instalados();
}

std::chrono::steady_clock::time_point AgoraContinuo()
{
    const auto &TmpRelogio = Servicos().FRelogio.FContinuo;
    if (TmpRelogio)
        return TmpRelogio();
    timespec TmpBoot{};
    // Counts suspended time, which steady_clock::now() on Linux leaves out, so the two must not be
    // subtracted.
    clock_gettime(CLOCK_BOOTTIME, &TmpBoot);
    return std::chrono::steady_clock::time_point(std::chrono::seconds(TmpBoot.tv_sec) +
                                                 std::chrono::nanoseconds(TmpBoot.tv_nsec));
}

int64_t AgoraMs()
{
    const auto &TmpRelogio = Servicos().FRelogio.FParedeMs;
    return TmpRelogio ? TmpRelogio() : QDateTime::currentMSecsSinceEpoch();
}

int64_t SonoNs()
{
    const auto &TmpRelogio = Servicos().FRelogio.FSonoNs;
    // Without a source, the difference between two readings is also 0.
    return TmpRelogio ? TmpRelogio() : 0;
}

TEchoAnswer EchoReal(const std::string &IP, int Index)
{
    const TEchoFunc &TmpEco = Servicos().FEco;
    if (!TmpEco) {
        // A build that forgot to wire the platform: loud, never a lost link.
        std::fputs("Velmora: nenhum envio de eco instalado\n", stderr);
        std::abort();
    }
    return TmpEco(IP, Index);
}
