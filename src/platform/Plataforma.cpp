/*
 * Collects this machine's implementations in one table and installs it in a single step at the
 * end, after the last field is set. HTTPS, routes and resolver go in as pointers to shared
 * instances, while light, sound, notifier and sleep watcher go in as factories that build an
 * object per call.
 */
#include "platform/Plataforma.h"

#include "core/Servicos.h"
#include "platform/HttpsCurl.h"
#include "platform/LuzAlarme.h"
#include "platform/NomeMaquina.h"
#include "platform/PingSend.h"
#include "platform/Resolvedor.h"
#include "platform/Rotas.h"
#ifdef VELMORA_DESKTOP
#include "platform/NotificadorDesktop.h"
#include "platform/SomAlarme.h"
#include "platform/VigiaSono.h"

#include <ctime>
#endif

TEchoAnswer EchoIcmp(const std::string &IP, int /*Index*/)
{
    // A new requester per call keeps timeout, result and socket apart between concurrent probes.
    TPINGSend Requester;
    Requester.Timeout = EsperaResposta;
    TEchoAnswer Answer;
    Answer.Exists = Requester.Ping(IP);
    Answer.PingTime = Requester.PingTime;
    Answer.PingTimeUs = Requester.PingTimeUs;
    Answer.TTL = Requester.TTL;
    Answer.PacketSize = Requester.PacketSize;
    Answer.SemPermissao = Requester.NoPermission;
    return Answer;
}

void InstalarPlataforma()
{
    TServicos TmpServicos;
    TmpServicos.FEco = EchoIcmp;
    TmpServicos.FHttps = &HttpsCurl();
    TmpServicos.FLuz = [] { return std::make_unique<TLuzAlarme>(); };
#ifdef VELMORA_DESKTOP
    TmpServicos.FSom = [] { return std::make_unique<TSomAlarme>(); };
    TmpServicos.FNotificador = [](bool XLigado) { return std::make_unique<TNotificadorDesktop>(XLigado); };
    TmpServicos.FVigiaSono = [](std::function<void(bool)> XAviso) {
        return std::make_unique<TVigiaSono>(std::move(XAviso));
    };
#endif
    TmpServicos.FNomeMaquina = NomeDoComputador;
    TmpServicos.FRotas = &RotasLinux();
    TmpServicos.FResolvedor = &ResolvedorLinux();
    // The boot clock goes on in a suspend, the monotonic one stops.
    TmpServicos.FRelogio.FSonoNs = [] {
        timespec TmpBoot{}, TmpMono{};
        clock_gettime(CLOCK_BOOTTIME, &TmpBoot);
        clock_gettime(CLOCK_MONOTONIC, &TmpMono);
        // The nanosecond difference may be negative and still adds up: boot 100.2 s and monotonic
        // 90.7 s give 10 s minus 0.5 s, 9500000000 ns asleep.
        return (int64_t(TmpBoot.tv_sec) - TmpMono.tv_sec) * 1'000'000'000 + (TmpBoot.tv_nsec - TmpMono.tv_nsec);
    };
    InstalarServicos(std::move(TmpServicos));
}
