#include "platform/Plataforma.h"

#include "core/Servicos.h"
#include "platform/HttpsCurl.h"
#include "platform/LuzAlarme.h"
#include "platform/NomeMaquina.h"
#include "platform/PingSend.h"
#ifdef VELMORA_DESKTOP
#include "platform/NotificadorDesktop.h"
#include "platform/SomAlarme.h"
#endif

TEchoAnswer EchoIcmp(const std::string &IP, int /*Index*/)
{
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
#endif
    TmpServicos.FNomeMaquina = NomeDoComputador;
    InstalarServicos(std::move(TmpServicos));
}
