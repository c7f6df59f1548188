/*
 * Resolves a host name with a bounded wait around getaddrinfo, which has no deadline of its own.
 * Resolver takes a slot, starts a detached worker and waits on a state both hold by shared_ptr.
 * The worker runs Consultar, stores the result under the lock, signals and gives the slot back,
 * even when the caller has already left. The slot count is shared by the whole process, so
 * abandoned lookups hold back later callers until they end.
 */
#include "platform/Resolvedor.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

std::atomic<int> GPendentes{0};

// FFeito and FResolucao change only under FTrava. The worker writes them once, so after FFeito is
// seen the result is the caller's to take.
struct TPendente {
    std::mutex FTrava;
    std::condition_variable FPronto;
    bool FFeito = false;
    TResolucao FResolucao;
};

std::string TextoDoErro(int XErro)
{
    switch (XErro) {
    case EAI_NONAME:
        return "nome não encontrado";
#ifdef EAI_NODATA
    case EAI_NODATA:
        return "o nome não tem endereço";
#endif
    case EAI_ADDRFAMILY:
        return "o nome não tem endereço da família pedida";
    case EAI_AGAIN:
        return "o servidor de nomes não respondeu";
    case EAI_FAIL:
        return "falha no servidor de nomes";
    case EAI_MEMORY:
        return "sem memória para resolver o nome";
    default:
        return std::string("falha ao resolver o nome: ") + gai_strerror(XErro);
    }
}

std::string TextoDoPrazo(int XPrazoMs)
{
    // Whole seconds read better: 3000 gives "3 s", 1500 stays "1500 ms".
    if (XPrazoMs % 1000 == 0)
        return "sem resposta do servidor de nomes em " + std::to_string(XPrazoMs / 1000) + " s";
    return "sem resposta do servidor de nomes em " + std::to_string(XPrazoMs) + " ms";
}

// Runs on the worker: nothing here may reach the caller but the result.
TResolucao Consultar(const std::string &XNome, int XFamilia)
{
    addrinfo TmpDica{};
    // No AI_ADDRCONFIG: with only lo up (a namespace, a machine still
    // without its network) it hides every answer. The family asked for is
    // the hint's: with AF_INET6 and no AI_V4MAPPED no IPv4 comes back.
    TmpDica.ai_family = XFamilia == 4 ? AF_INET : XFamilia == 6 ? AF_INET6 : AF_UNSPEC;
    // One entry per address, not one per socket type.
    TmpDica.ai_socktype = SOCK_RAW;
    addrinfo *TmpLista = nullptr;
    const int TmpErro = getaddrinfo(XNome.c_str(), nullptr, &TmpDica, &TmpLista);
    TResolucao TmpResolucao;
    if (TmpErro != 0) {
        // EAI_SYSTEM leaves the real cause in errno, so nothing that may change errno belongs
        // between getaddrinfo and this line.
        TmpResolucao.FErro = TmpErro == EAI_SYSTEM ? "falha ao resolver o nome: " + std::system_category().message(errno)
                                                   : TextoDoErro(TmpErro);
        return TmpResolucao;
    }
    for (const addrinfo *TmpItem = TmpLista; TmpItem; TmpItem = TmpItem->ai_next) {
        char TmpTexto[INET6_ADDRSTRLEN] = {};
        const void *TmpBytes = nullptr;
        if (TmpItem->ai_family == AF_INET)
            TmpBytes = &reinterpret_cast<const sockaddr_in *>(TmpItem->ai_addr)->sin_addr;
        else if (TmpItem->ai_family == AF_INET6)
            TmpBytes = &reinterpret_cast<const sockaddr_in6 *>(TmpItem->ai_addr)->sin6_addr;
        if (!TmpBytes || !inet_ntop(TmpItem->ai_family, TmpBytes, TmpTexto, sizeof TmpTexto))
            continue;
        // Repeated addresses are dropped and the first one keeps its place, so the resolver's
        // order of preference survives.
        if (std::find(TmpResolucao.FEnderecos.begin(), TmpResolucao.FEnderecos.end(), TmpTexto)
            == TmpResolucao.FEnderecos.end())
            TmpResolucao.FEnderecos.emplace_back(TmpTexto);
    }
    freeaddrinfo(TmpLista);
    // A lookup can succeed and still yield no usable address, which is reported as a failure with
    // its own text.
    TmpResolucao.FOk = !TmpResolucao.FEnderecos.empty();
    if (!TmpResolucao.FOk)
        TmpResolucao.FErro = XFamilia == 4   ? "o nome não tem endereço IPv4"
                             : XFamilia == 6 ? "o nome não tem endereço IPv6"
                                             : "o nome não tem endereço";
    return TmpResolucao;
}

} // namespace

TResolucao TResolvedorLinux::Resolver(const std::string &XNome, int XFamilia, int XPrazoMs)
{
    TResolucao TmpFalha;
    // Family 0 takes either kind. Bad input is turned away before it costs a slot or a thread.
    if (XNome.empty() || (XFamilia != 0 && XFamilia != 4 && XFamilia != 6)) {
        TmpFalha.FErro = "nome não encontrado";
        return TmpFalha;
    }
    // fetch_add returns the old count: 0 to 7 may go on, 8 gives its increment back. Adding before
    // testing keeps two callers from both taking the last slot.
    if (GPendentes.fetch_add(1) >= MaxPendentes) {
        GPendentes.fetch_sub(1);
        TmpFalha.FErro = "o servidor de nomes não responde às consultas anteriores";
        TmpFalha.FPrazoEsgotado = true;
        return TmpFalha;
    }
    // The worker owns its inputs and shares only this with us, so it may
    // outlive our wait (a resolver that never answers) without harm.
    auto TmpPendente = std::make_shared<TPendente>();
    try {
        std::thread([TmpPendente, XNome, XFamilia] {
            TResolucao TmpResolucao = Consultar(XNome, XFamilia);
            {
                // The inner block releases the lock before the signal, so the woken caller need
                // not wait for it.
                const std::lock_guard TmpTrava(TmpPendente->FTrava);
                TmpPendente->FResolucao = std::move(TmpResolucao);
                TmpPendente->FFeito = true;
            }
            TmpPendente->FPronto.notify_all();
            GPendentes.fetch_sub(1);
        }).detach();
    } catch (const std::system_error &) {
        // The thread did not start, so its own decrement will not come.
        GPendentes.fetch_sub(1);
        TmpFalha.FErro = "sem recursos para resolver o nome";
        return TmpFalha;
    }
    std::unique_lock TmpTrava(TmpPendente->FTrava);
    // The predicate covers a worker that finished before the wait began, and spurious wakeups. A
    // deadline of zero or less just checks once.
    if (!TmpPendente->FPronto.wait_for(TmpTrava, std::chrono::milliseconds(std::max(XPrazoMs, 0)),
                                       [&] { return TmpPendente->FFeito; })) {
        TmpFalha.FErro = TextoDoPrazo(XPrazoMs);
        TmpFalha.FPrazoEsgotado = true;
        return TmpFalha;
    }
    return std::move(TmpPendente->FResolucao);
}

int TResolvedorLinux::Pendentes()
{
    return GPendentes.load();
}

TResolvedorLinux &ResolvedorLinux()
{
    static TResolvedorLinux GResolvedor;
    return GResolvedor;
}
