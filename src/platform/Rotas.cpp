/*
 * Answers three questions about the IPv4 path to a host: which route this machine would take, who
 * answers a probe with a given TTL, and what name an address has. Rota asks the kernel over
 * netlink and then checks the outgoing interface. Sondar sends one echo request and waits for the
 * first answer that provably concerns it, read by LerFilaDeErros on a ping socket or by LerRaw on
 * a raw one. NomeReverso runs the lookup on a detached worker so that it can give up on time.
 * Calls open their own sockets and share only atomic counters, apart from the configurable socket
 * opener.
 */
#include "platform/Rotas.h"

#include "core/comum/ArquivoCompartilhado.h"
#include "platform/PingSend.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using TRelogio = std::chrono::steady_clock;

constexpr size_t CabecalhoIcmp = 8;
// With the ICMP header this makes a 40-byte request, whose first 8 payload bytes differ from one
// request to the next.
constexpr int PayloadSonda = 32;
// Reverse lookups still running after their callers gave up: past this
// many, a resolver that does not answer gets no more threads.
constexpr int MaxNomesPendentes = 16;
constexpr int EsperaNetlinkMs = 1000;


std::string TextoEndereco(in_addr XEndereco)
{
    char TmpTexto[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &XEndereco, TmpTexto, sizeof TmpTexto);
    return TmpTexto;
}

// XErro is a positive errno, either the kernel's refusal with its sign turned or one Rota picks
// from the route type. EINVAL is how Linux refuses a blackhole route, hence "bloqueada".
std::string ErroSemRota(int XErro, const std::string &XDestino)
{
    switch (XErro) {
    case ENETUNREACH:
        return "rede inalcançável: sem rota para " + XDestino;
    case EHOSTUNREACH:
        return "sem rota para " + XDestino;
    case EACCES:
    case EPERM:
        return "rota para " + XDestino + " proibida";
    case EINVAL:
        return "sem rota para " + XDestino + " (bloqueada)";
    default:
        return "sem rota para " + XDestino + " (erro " + std::to_string(XErro) + ")";
    }
}

// Whether the outgoing interface can carry packets now: up, with carrier.
std::string EstadoInterface(const std::string &XNome)
{
    // Any IPv4 socket serves as a handle for interface ioctls. An empty return means no objection,
    // also when the question could not be asked, so a failure here does not discard a route the
    // kernel gave.
    const TDescritor TmpSocket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!TmpSocket.Valido())
        return {};
    ifreq TmpPedido{};
    // At most 15 characters are copied into the zeroed 16-byte field, so the name stays
    // terminated.
    std::strncpy(TmpPedido.ifr_name, XNome.c_str(), IFNAMSIZ - 1);
    if (ioctl(TmpSocket.Fd(), SIOCGIFFLAGS, &TmpPedido) != 0)
        return {};
    // Tested before IFF_RUNNING, because an interface that is down would otherwise be reported as
    // merely lacking a connection.
    if (!(TmpPedido.ifr_flags & IFF_UP))
        return "interface " + XNome + " desligada";
    if (!(TmpPedido.ifr_flags & IFF_RUNNING))
        return "interface " + XNome + " sem conexão";
    return {};
}

// Whether Xdado (what came back quoted in an ICMP error, from its ICMP
// header on) is the start of our request: type, identifier, sequence number
// and as much of the payload as the router quoted. The checksum is left
// out: a ping socket's kernel fills it in.
bool CitaNossoPedido(const uint8_t *XDado, size_t XTamanho, const std::vector<uint8_t> &XPedido)
{
    if (XTamanho < CabecalhoIcmp || XPedido.size() < CabecalhoIcmp)
        return false;
    if (XDado[0] != XPedido[0] || XDado[1] != XPedido[1])
        return false;
    // At least 8 bytes here, so the subtraction below cannot wrap. A router that quotes only the
    // ICMP header gets 4 bytes compared, identifier and sequence number; a full 40-byte quote gets
    // 36. Quoted bytes past our request are ignored.
    const size_t TmpComparar = std::min(XTamanho, XPedido.size());
    return std::memcmp(XDado + 4, XPedido.data() + 4, TmpComparar - 4) == 0;
}

// Silencio makes the callers go on waiting, so an ICMP type outside these two does not end a
// probe.
TSondaSalto::TTipo TipoErro(int XTipoIcmp)
{
    if (XTipoIcmp == ICMP_TIME_EXCEEDED)
        return TSondaSalto::Expirou;
    if (XTipoIcmp == ICMP_DEST_UNREACH)
        return TSondaSalto::Inalcancavel;
    return TSondaSalto::Silencio;
}

// One ICMP error read from a ping socket's error queue. Silencio when it is
// not about our request.
TSondaSalto LerFilaDeErros(int XFd, const std::vector<uint8_t> &XPedido, in_addr XDestino)
{
    TSondaSalto TmpSonda;
    std::vector<uint8_t> TmpDado(XPedido.size() + 1);
    iovec TmpVetor{TmpDado.data(), TmpDado.size()};
    // The CMSG macros read cmsghdr structures in place, so the buffer needs their alignment.
    alignas(cmsghdr) char TmpControle[512];
    // On the error queue msg_name is the address the failed datagram was sent to, not the router
    // that complained. That is why it is compared with XDestino below, while the router comes from
    // SO_EE_OFFENDER.
    sockaddr_in TmpOriginal{};
    msghdr TmpMsg{};
    TmpMsg.msg_name = &TmpOriginal;
    TmpMsg.msg_namelen = sizeof TmpOriginal;
    TmpMsg.msg_iov = &TmpVetor;
    TmpMsg.msg_iovlen = 1;
    TmpMsg.msg_control = TmpControle;
    TmpMsg.msg_controllen = sizeof TmpControle;
    const ssize_t TmpLidos = recvmsg(XFd, &TmpMsg, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (TmpLidos < 0) {
        // Only the socket's pending error, without a queued message: clear it.
        int TmpErro = 0;
        socklen_t TmpTam = sizeof TmpErro;
        // Reading SO_ERROR resets it. Left pending, it would make poll return POLLERR at once on
        // every turn of Sondar's loop.
        getsockopt(XFd, SOL_SOCKET, SO_ERROR, &TmpErro, &TmpTam);
        return TmpSonda;
    }
    if (TmpMsg.msg_namelen < sizeof TmpOriginal || TmpOriginal.sin_addr.s_addr != XDestino.s_addr)
        return TmpSonda;
    if (!CitaNossoPedido(TmpDado.data(), size_t(TmpLidos), XPedido))
        return TmpSonda;
    for (cmsghdr *TmpC = CMSG_FIRSTHDR(&TmpMsg); TmpC; TmpC = CMSG_NXTHDR(&TmpMsg, TmpC)) {
        if (TmpC->cmsg_level != SOL_IP || TmpC->cmsg_type != IP_RECVERR)
            continue;
        const auto *TmpErro = reinterpret_cast<const sock_extended_err *>(CMSG_DATA(TmpC));
        if (TmpErro->ee_origin == SO_EE_ORIGIN_ICMP) {
            TmpSonda.FTipo = TipoErro(TmpErro->ee_type);
            // The offender's address follows the error structure in the same control message. Its
            // family is checked because the kernel may not know the sender; the hop then keeps its
            // type without an address.
            const auto *TmpQuem = reinterpret_cast<const sockaddr_in *>(SO_EE_OFFENDER(TmpErro));
            if (TmpSonda.FTipo != TSondaSalto::Silencio && TmpQuem->sin_family == AF_INET)
                TmpSonda.FEndereco = TextoEndereco(TmpQuem->sin_addr);
        } else if (TmpErro->ee_origin == SO_EE_ORIGIN_LOCAL
                   && (TmpErro->ee_errno == EHOSTUNREACH || TmpErro->ee_errno == ENETUNREACH)) {
            // This machine found no neighbour to hand it to.
            TmpSonda.FTipo = TSondaSalto::Inalcancavel;
        }
    }
    return TmpSonda;
}

// What a raw socket received: our echo reply, an ICMP error quoting our
// request, or nothing of ours (Silencio).
TSondaSalto LerRaw(const uint8_t *XDado, size_t XTamanho, const std::vector<uint8_t> &XPedido, in_addr XDestino,
                   in_addr XDe)
{
    TSondaSalto TmpSonda;
    // Goes first because an echo reply quotes no request and would fail the checks for errors
    // below. IsEchoReply checks lengths and the IP header itself.
    if (XDe.s_addr == XDestino.s_addr && IsEchoReply(TSocketKind::Raw, XDado, XTamanho, XPedido)) {
        TmpSonda.FTipo = TSondaSalto::Destino;
        TmpSonda.FEndereco = TextoEndereco(XDe);
        return TmpSonda;
    }
    if (XTamanho < 20 || (XDado[0] >> 4) != 4)
        return TmpSonda;
    // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes.
    const size_t TmpExterno = size_t(XDado[0] & 0x0f) * 4;
    // Makes sure the fixed part of the quoted IP header is there before bytes 0, 9 and 16 of it
    // are read. With a 20-byte outer header that takes 20 + 8 + 20 = 48 bytes.
    if (TmpExterno < 20 || XTamanho < TmpExterno + CabecalhoIcmp + 20)
        return TmpSonda;
    const uint8_t *TmpIcmp = XDado + TmpExterno;
    const TSondaSalto::TTipo TmpTipo = TipoErro(TmpIcmp[0]);
    // A raw IPv4 socket delivers ICMP without the kernel's checksum test, so damaged errors are
    // dropped here. The sum over an intact message is 0.
    if (TmpTipo == TSondaSalto::Silencio || Checksum(TmpIcmp, XTamanho - TmpExterno) != 0)
        return TmpSonda;
    // The request's IP header as the router saw it, then our ICMP header.
    const uint8_t *TmpInterno = TmpIcmp + CabecalhoIcmp;
    const size_t TmpResto = XTamanho - TmpExterno - CabecalhoIcmp;
    const size_t TmpIhl = size_t(TmpInterno[0] & 0x0f) * 4;
    // The quoted header may carry options, so its own length decides where our ICMP header starts,
    // and 8 bytes must remain after it. Byte 9 is the protocol.
    if ((TmpInterno[0] >> 4) != 4 || TmpIhl < 20 || TmpResto < TmpIhl + CabecalhoIcmp || TmpInterno[9] != IPPROTO_ICMP)
        return TmpSonda;
    // Bytes 16 to 19 hold the destination, in network order on both sides. An error about a packet
    // to another host is not ours.
    if (std::memcmp(TmpInterno + 16, &XDestino.s_addr, 4) != 0)
        return TmpSonda;
    if (!CitaNossoPedido(TmpInterno + TmpIhl, TmpResto - TmpIhl, XPedido))
        return TmpSonda;
    TmpSonda.FTipo = TmpTipo;
    TmpSonda.FEndereco = TextoEndereco(XDe);
    return TmpSonda;
}

// Held by both the worker and the waiting caller. FNome is written before FFeito under the same
// lock, and stays empty when the address has no name.
struct TNomePendente {
    std::mutex FTrava;
    std::condition_variable FPronto;
    bool FFeito = false;
    std::string FNome;
};

std::atomic<int> GNomesPendentes{0};

} // namespace

TRotasLinux &RotasLinux()
{
    static TRotasLinux GRotas;
    return GRotas;
}

// FErro is filled on every return that leaves FTemRota unset. Interface, gateway and source may be
// filled even then, when a route was found but leads nowhere.
TRotaLocal TRotasLinux::Rota(const std::string &XDestino)
{
    TRotaLocal TmpRota;
    in_addr TmpAlvo{};
    if (inet_pton(AF_INET, XDestino.c_str(), &TmpAlvo) != 1) {
        TmpRota.FErro = "endereço inválido: " + XDestino;
        return TmpRota;
    }
    const TDescritor TmpSocket(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!TmpSocket.Valido()) {
        TmpRota.FErro = "rota não consultada: " + std::string(std::strerror(errno));
        return TmpRota;
    }

    struct {
        nlmsghdr FCab;
        rtmsg FRota;
        char FAtributos[64];
    } TmpPedido{};
    static std::atomic<uint32_t> GSequencia{0};
    const uint32_t TmpSeq = GSequencia.fetch_add(1) + 1;
    // The length grows in two steps. Netlink header and rtmsg make 16 + 12 = 28 bytes, which is
    // where the attribute is placed; its 4-byte header and the 4-byte address bring the total to
    // 36.
    TmpPedido.FCab.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    TmpPedido.FCab.nlmsg_type = RTM_GETROUTE;
    TmpPedido.FCab.nlmsg_flags = NLM_F_REQUEST;
    TmpPedido.FCab.nlmsg_seq = TmpSeq;
    TmpPedido.FRota.rtm_family = AF_INET;
    // All 32 bits count: the question is about this one host, not a network.
    TmpPedido.FRota.rtm_dst_len = 32;
    auto *TmpAtributo = reinterpret_cast<rtattr *>(reinterpret_cast<char *>(&TmpPedido) + NLMSG_ALIGN(TmpPedido.FCab.nlmsg_len));
    TmpAtributo->rta_type = RTA_DST;
    TmpAtributo->rta_len = RTA_LENGTH(sizeof TmpAlvo);
    std::memcpy(RTA_DATA(TmpAtributo), &TmpAlvo, sizeof TmpAlvo);
    TmpPedido.FCab.nlmsg_len = NLMSG_ALIGN(TmpPedido.FCab.nlmsg_len) + RTA_ALIGN(TmpAtributo->rta_len);

    // The zeroed nl_pid addresses the kernel.
    sockaddr_nl TmpKernel{};
    TmpKernel.nl_family = AF_NETLINK;
    if (sendto(TmpSocket.Fd(), &TmpPedido, TmpPedido.FCab.nlmsg_len, 0, reinterpret_cast<sockaddr *>(&TmpKernel),
               sizeof TmpKernel)
        < 0) {
        TmpRota.FErro = "rota não consultada: " + std::string(std::strerror(errno));
        return TmpRota;
    }

    alignas(nlmsghdr) char TmpResposta[8192];
    const TRelogio::time_point TmpPrazo = TRelogio::now() + std::chrono::milliseconds(EsperaNetlinkMs);
    for (;;) {
        // Taken anew each turn, so interruptions and foreign messages do not stretch the total
        // wait. Rounding up keeps a remaining 0.4 ms from becoming a poll of 0 ms that spins.
        const auto TmpResta = std::chrono::ceil<std::chrono::milliseconds>(TmpPrazo - TRelogio::now()).count();
        if (TmpResta <= 0)
            break;
        pollfd TmpEspera{TmpSocket.Fd(), POLLIN, 0};
        const int TmpPronto = poll(&TmpEspera, 1, int(TmpResta));
        if (TmpPronto < 0 && errno == EINTR)
            continue;
        if (TmpPronto <= 0)
            break;
        const ssize_t TmpLidos = recv(TmpSocket.Fd(), TmpResposta, sizeof TmpResposta, MSG_DONTWAIT);
        if (TmpLidos < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            break;
        }
        int TmpResto = int(TmpLidos);
        for (auto *TmpMsg = reinterpret_cast<nlmsghdr *>(TmpResposta); NLMSG_OK(TmpMsg, TmpResto);
             TmpMsg = NLMSG_NEXT(TmpMsg, TmpResto)) {
            if (TmpMsg->nlmsg_seq != TmpSeq)
                continue;
            if (TmpMsg->nlmsg_type == NLMSG_ERROR) {
                const auto *TmpErro = static_cast<const nlmsgerr *>(NLMSG_DATA(TmpMsg));
                // Error 0 is an acknowledgement, not the route, so reading goes on. A real refusal
                // arrives as a negative errno and is turned positive for ErroSemRota.
                if (TmpErro->error == 0)
                    continue;
                TmpRota.FErro = ErroSemRota(-TmpErro->error, XDestino);
                return TmpRota;
            }
            if (TmpMsg->nlmsg_type != RTM_NEWROUTE)
                continue;
            const auto *TmpRtm = static_cast<const rtmsg *>(NLMSG_DATA(TmpMsg));
            int TmpOif = 0;
            int TmpTamAtr = int(RTM_PAYLOAD(TmpMsg));
            // Attributes come in no promised order, so they are gathered first and judged after
            // the loop. The size tests keep each memcpy within its attribute.
            for (const rtattr *TmpA = RTM_RTA(TmpRtm); RTA_OK(TmpA, TmpTamAtr); TmpA = RTA_NEXT(TmpA, TmpTamAtr)) {
                const size_t TmpTam = RTA_PAYLOAD(TmpA);
                if ((TmpA->rta_type == RTA_GATEWAY || TmpA->rta_type == RTA_PREFSRC) && TmpTam == sizeof(in_addr)) {
                    in_addr TmpEnd{};
                    std::memcpy(&TmpEnd, RTA_DATA(TmpA), sizeof TmpEnd);
                    (TmpA->rta_type == RTA_GATEWAY ? TmpRota.FGateway : TmpRota.FOrigem) = TextoEndereco(TmpEnd);
                } else if (TmpA->rta_type == RTA_OIF && TmpTam == sizeof(int)) {
                    std::memcpy(&TmpOif, RTA_DATA(TmpA), sizeof TmpOif);
                }
            }
            char TmpNome[IF_NAMESIZE] = {};
            // If the interface vanished since the answer, the name stays empty and EstadoInterface
            // is not asked.
            if (TmpOif > 0 && if_indextoname(unsigned(TmpOif), TmpNome))
                TmpRota.FInterface = TmpNome;
            if (TmpRtm->rtm_type == RTN_LOCAL) {
                // This machine's own address: no gateway, nothing to lose on the way.
                TmpRota.FGateway.clear();
                TmpRota.FTemRota = true;
                TmpRota.FLocal = true;
                return TmpRota;
            }
            // Only a unicast route leads out of the machine. A prohibited one gets the "proibida"
            // text, the other types plain "sem rota".
            if (TmpRtm->rtm_type != RTN_UNICAST) {
                TmpRota.FErro = ErroSemRota(TmpRtm->rtm_type == RTN_PROHIBIT ? EACCES : EHOSTUNREACH, XDestino);
                return TmpRota;
            }
            // A route over an interface without carrier is no way out.
            std::string TmpEstado;
            // The kernel's own flag settles the matter; the interface is queried only when it is
            // not set.
            if (TmpRtm->rtm_flags & RTNH_F_LINKDOWN)
                TmpEstado = "interface " + TmpRota.FInterface + " sem conexão";
            if (TmpEstado.empty() && !TmpRota.FInterface.empty())
                TmpEstado = EstadoInterface(TmpRota.FInterface);
            if (!TmpEstado.empty()) {
                TmpRota.FErro = TmpEstado;
                return TmpRota;
            }
            TmpRota.FTemRota = true;
            return TmpRota;
        }
    }
    // Reached on timeout and on a failed poll or recv alike.
    TmpRota.FErro = "rota não consultada: o kernel não respondeu";
    return TmpRota;
}

// Silencio covers both a probe nobody answered and one that could not be made; FSemPermissao, set
// by OpenIcmpSocket, tells when the sockets were refused for good. An answer carries the time
// since sending in microseconds.
TSondaSalto TRotasLinux::Sondar(const std::string &XDestino, int XTtl, int XEsperaMs)
{
    TSondaSalto TmpSonda;
    in_addr TmpAlvo{};
    if (inet_pton(AF_INET, XDestino.c_str(), &TmpAlvo) != 1 || XTtl < 1 || XTtl > 255)
        return TmpSonda;

    TSocketKind TmpTipo = TSocketKind::None;
    const TDescritor TmpSocket(OpenIcmpSocket(FAbrirSocket ? FAbrirSocket : ::socket, TmpTipo, TmpSonda.FSemPermissao));
    if (!TmpSocket.Valido())
        return TmpSonda;
    const int TmpTtl = XTtl;
    if (setsockopt(TmpSocket.Fd(), IPPROTO_IP, IP_TTL, &TmpTtl, sizeof TmpTtl) != 0)
        return TmpSonda;
    if (TmpTipo == TSocketKind::Ping) {
        // The routers' answers come back on the error queue.
        const int TmpLigado = 1;
        // Unlike the raw filter below, this must succeed: without the error queue a ping socket
        // could not tell which router answered.
        if (setsockopt(TmpSocket.Fd(), IPPROTO_IP, IP_RECVERR, &TmpLigado, sizeof TmpLigado) != 0)
            return TmpSonda;
    } else {
        icmp_filter TmpFiltro{};
        // A set bit blocks that ICMP type, so the three wanted ones are cleared. The result is not
        // checked, because LerRaw tests each packet anyway and the filter only spares wakeups.
        TmpFiltro.data = ~((1U << ICMP_ECHOREPLY) | (1U << ICMP_DEST_UNREACH) | (1U << ICMP_TIME_EXCEEDED));
        setsockopt(TmpSocket.Fd(), SOL_RAW, ICMP_FILTER, &TmpFiltro, sizeof TmpFiltro);
    }
    uint16_t TmpId = 0;
    // Comes before the request is built, which needs the identifier, and before sending, since a
    // ping socket gets its port by being bound here.
    if (!IcmpIdentifier(TmpSocket.Fd(), TmpTipo, TmpId))
        return TmpSonda;
    const std::vector<uint8_t> TmpPedido = EchoRequest(TmpId, PayloadSonda);

    sockaddr_in TmpPara{};
    TmpPara.sin_family = AF_INET;
    TmpPara.sin_addr = TmpAlvo;
    const TRelogio::time_point TmpInicio = TRelogio::now();
    ssize_t TmpEnviados;
    do {
        TmpEnviados = sendto(TmpSocket.Fd(), TmpPedido.data(), TmpPedido.size(), 0,
                             reinterpret_cast<const sockaddr *>(&TmpPara), sizeof TmpPara);
    } while (TmpEnviados < 0 && errno == EINTR);
    // A local refusal is an answer, not silence: it returns at once with time 0 and no router
    // address.
    if (TmpEnviados < 0 && (errno == ENETUNREACH || errno == EHOSTUNREACH)) {
        // This machine itself has no way there.
        TmpSonda.FTipo = TSondaSalto::Inalcancavel;
        TmpSonda.FTempoUs = 0;
        return TmpSonda;
    }
    if (TmpEnviados != ssize_t(TmpPedido.size()))
        return TmpSonda;

    const TRelogio::time_point TmpPrazo = TmpInicio + std::chrono::milliseconds(std::max(XEsperaMs, 0));
    // Room for two IP headers, an ICMP error's header and our request whole.
    std::vector<uint8_t> TmpBuffer(60 + CabecalhoIcmp + 60 + TmpPedido.size() + 1);
    // Takes its argument by value and stamps the copy, so both kinds of socket measure from the
    // same start: an arrival 12.3 ms after it becomes 12300.
    auto Achou = [&](TSondaSalto XSonda, TRelogio::time_point XChegada) {
        XSonda.FTempoUs = int32_t(std::chrono::duration_cast<std::chrono::microseconds>(XChegada - TmpInicio).count());
        XSonda.FSemPermissao = false;
        return XSonda;
    };
    for (;;) {
        const TRelogio::time_point TmpAgora = TRelogio::now();
        if (TmpAgora >= TmpPrazo)
            return TmpSonda;
        const auto TmpResta = std::chrono::ceil<std::chrono::milliseconds>(TmpPrazo - TmpAgora).count();
        pollfd TmpEspera{TmpSocket.Fd(), POLLIN, 0};
        const int TmpPronto = poll(&TmpEspera, 1, int(TmpResta));
        if (TmpPronto < 0 && errno != EINTR)
            return TmpSonda;
        if (TmpPronto <= 0)
            continue;

        // poll reports POLLERR without being asked. One queued error is read per turn; if it is
        // not ours, an echo reply that is also waiting is still read below.
        if (TmpEspera.revents & POLLERR) {
            const TSondaSalto TmpErro = LerFilaDeErros(TmpSocket.Fd(), TmpPedido, TmpAlvo);
            if (TmpErro.FTipo != TSondaSalto::Silencio)
                return Achou(TmpErro, TRelogio::now());
            if (!(TmpEspera.revents & POLLIN))
                continue;
        }
        sockaddr_in TmpDe{};
        socklen_t TmpTamDe = sizeof TmpDe;
        const ssize_t TmpLidos = recvfrom(TmpSocket.Fd(), TmpBuffer.data(), TmpBuffer.size(), MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr *>(&TmpDe), &TmpTamDe);
        // Read before the packet is examined, so checking it does not count as travel time.
        const TRelogio::time_point TmpChegada = TRelogio::now();
        if (TmpLidos < 0)
            continue; // EAGAIN, EINTR, or a pending ICMP error the queue gives us next
        if (TmpTamDe < sizeof TmpDe || TmpDe.sin_family != AF_INET)
            continue;
        // A ping socket delivers the ICMP message without an IP header and routers' errors through
        // the queue, so only the target's echo reply is expected here.
        if (TmpTipo == TSocketKind::Ping) {
            if (TmpDe.sin_addr.s_addr == TmpAlvo.s_addr
                && IsEchoReply(TSocketKind::Ping, TmpBuffer.data(), size_t(TmpLidos), TmpPedido)) {
                TSondaSalto TmpResposta;
                TmpResposta.FTipo = TSondaSalto::Destino;
                TmpResposta.FEndereco = XDestino;
                return Achou(TmpResposta, TmpChegada);
            }
            continue;
        }
        // A raw socket also sees the ICMP traffic of other programs and probes, so a packet that
        // does not match just sends the loop round again.
        const TSondaSalto TmpRaw = LerRaw(TmpBuffer.data(), size_t(TmpLidos), TmpPedido, TmpAlvo, TmpDe.sin_addr);
        if (TmpRaw.FTipo != TSondaSalto::Silencio)
            return Achou(TmpRaw, TmpChegada);
    }
}

// An empty string stands for every failure alike: bad address, no time given, too many lookups
// out, no thread, no name or no answer in time.
std::string TRotasLinux::NomeReverso(const std::string &XEndereco, int XEsperaMs)
{
    sockaddr_in TmpEndereco{};
    TmpEndereco.sin_family = AF_INET;
    if (inet_pton(AF_INET, XEndereco.c_str(), &TmpEndereco.sin_addr) != 1 || XEsperaMs <= 0)
        return {};
    // The old count decides: 15 takes the last slot, 16 is refused and undone. A slot belongs to
    // the worker, so a caller that gives up does not free it.
    if (GNomesPendentes.fetch_add(1) >= MaxNomesPendentes) {
        GNomesPendentes.fetch_sub(1);
        return {};
    }
    // The worker owns its inputs and shares only this with us, so it may
    // outlive our wait (a resolver that never answers) without harm.
    auto TmpPendente = std::make_shared<TNomePendente>();
    try {
        std::thread([TmpPendente, TmpEndereco] {
            char TmpNome[NI_MAXHOST] = {};
            // NI_NAMEREQD makes a missing name an error. Without it getnameinfo would return the
            // address itself as text, and that would pass for a name.
            const int TmpErro = getnameinfo(reinterpret_cast<const sockaddr *>(&TmpEndereco), sizeof TmpEndereco,
                                            TmpNome, sizeof TmpNome, nullptr, 0, NI_NAMEREQD);
            {
                const std::lock_guard TmpTrava(TmpPendente->FTrava);
                if (TmpErro == 0)
                    TmpPendente->FNome = TmpNome;
                TmpPendente->FFeito = true;
            }
            TmpPendente->FPronto.notify_all();
            GNomesPendentes.fetch_sub(1);
        }).detach();
    } catch (const std::system_error &) {
        // No worker runs, so the slot is given back here.
        GNomesPendentes.fetch_sub(1);
        return {};
    }
    std::unique_lock TmpTrava(TmpPendente->FTrava);
    // The predicate also catches a worker that finished before this wait started. On timeout the
    // worker keeps the shared state alive and frees it when it ends.
    if (!TmpPendente->FPronto.wait_for(TmpTrava, std::chrono::milliseconds(XEsperaMs), [&] { return TmpPendente->FFeito; }))
        return {};
    return TmpPendente->FNome;
}
