/*
 * Gathers what the witnesses around a silent host answer and turns it into a cause, a sentence and
 * a JSON text. OuvirTestemunhas fills one TTestemunhas; JulgarCausa decides from that alone, and
 * TextoCausa and JsonCausa expect the cause judged from the same witnesses. TTrabalhos stands
 * apart from the judging: it runs blocking work on threads and hands each result back through its
 * own event queue.
 */
#include "core/rota/Causa.h"

#include <QCoreApplication>
#include <QEvent>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>

namespace {

constexpr int EcosPorTestemunha = 3;
constexpr int EsperaSaltoMs = 1000;

// One answer is enough: 1 of 3 echoes counts as alive, so a lossy link is not taken for a dead
// one. A witness that was not asked has 0 answers and counts as silent.
bool Respondeu(const TRespostaTestemunha &X)
{
    return X.FRespostas > 0;
}

QString Q(const std::string &X)
{
    return QString::fromStdString(X);
}

// Three echoes at once to XEndereco.
TRespostaTestemunha Ecoar(const TEchoFunc &XEco, const std::string &XEndereco)
{
    TRespostaTestemunha R{XEndereco, EcosPorTestemunha, 0};
    std::vector<std::future<bool>> TmpEcos;
    // Each echo gets a thread, so three silent ones cost about one wait, not three. XEco can be
    // held by reference because every future is collected before the return.
    for (int I = 0; I < EcosPorTestemunha; ++I)
        TmpEcos.push_back(std::async(std::launch::async, [&XEco, XEndereco, I] { return XEco(XEndereco, I).Exists; }));
    for (auto &F : TmpEcos)
        R.FRespostas += F.get() ? 1 : 0;
    return R;
}

} // namespace

// The order of the tests is the rule: each one relies on those above it having failed. A reference
// that answers is looked at before the router, so a gateway that ignores ping is not blamed while
// traffic gets through it.
TCausa JulgarCausa(const TTestemunhas &X)
{
    if (!X.FRota.FTemRota)
        return TCausa::SemRede;
    // Nothing stands between this machine and itself.
    if (X.FRota.FLocal)
        return TCausa::Nenhuma;
    // The host is on this machine's own link: nothing stands between.
    if (X.FGateway.FEndereco.empty())
        return TCausa::Destino;
    // A reference host answers: the way out works, only the host is silent.
    if (std::any_of(X.FReferencias.begin(), X.FReferencias.end(), Respondeu))
        return TCausa::Destino;
    // Both must be silent: a gateway with 0 of 3 echoes but 2 expired probes still forwards, and
    // the search moves on past it.
    if (!Respondeu(X.FGateway) && !Respondeu(X.FPrimeiroSalto))
        return TCausa::Roteador;
    // The router works and every reference asked was silent, so the break lies beyond the router.
    if (!X.FReferencias.empty())
        return TCausa::Provedor;
    // The router is there, but nothing beyond it tells the provider from the host.
    return TCausa::Indeterminada;
}

QString NomeCausa(TCausa XCausa)
{
    switch (XCausa) {
    case TCausa::SemRede:
        return QStringLiteral("sem rede");
    case TCausa::Roteador:
        return QStringLiteral("roteador");
    case TCausa::Provedor:
        return QStringLiteral("provedor");
    case TCausa::Destino:
        return QStringLiteral("destino");
    case TCausa::Indeterminada:
        return QStringLiteral("indeterminada");
    case TCausa::Nenhuma:
        break;
    }
    return {};
}

QString TextoCausa(TCausa XCausa, const TTestemunhas &X)
{
    const QString TmpGateway = Q(X.FGateway.FEndereco);
    switch (XCausa) {
    case TCausa::SemRede:
        // The route's own error, when there is one, says more than the bare destination.
        return X.FRota.FErro.empty()
                   ? QStringLiteral("sem rede: este computador não tem rota para %1").arg(Q(X.FDestino))
                   : QStringLiteral("sem rede: %1").arg(Q(X.FRota.FErro));
    case TCausa::Roteador:
        return QStringLiteral("o roteador %1 também não responde").arg(TmpGateway);
    case TCausa::Provedor:
        // With a cause from JulgarCausa, a gateway silent here did answer as first hop, or the
        // cause would be Roteador; hence the wording that it forwards.
        return Respondeu(X.FGateway)
                   ? QStringLiteral("o roteador %1 responde, mas nenhum host de referência: provável falha do provedor")
                         .arg(TmpGateway)
                   : QStringLiteral("o roteador %1 encaminha (sem responder a ping), mas nenhum host de referência "
                                    "responde: provável falha do provedor")
                         .arg(TmpGateway);
    case TCausa::Destino: {
        if (TmpGateway.isEmpty())
            return QStringLiteral("a rede local funciona; só o destino não responde");
        // The first reference that answered is named, in the order they were given. The check for
        // the end keeps a cause that does not match the witnesses from reading past the list.
        const auto TmpRef = std::find_if(X.FReferencias.begin(), X.FReferencias.end(), Respondeu);
        const QString TmpReferencia = TmpRef != X.FReferencias.end() ? Q(TmpRef->FEndereco) : QString();
        if (Respondeu(X.FGateway))
            return QStringLiteral("o roteador %1 e o host de referência %2 respondem; só o destino não responde")
                .arg(TmpGateway, TmpReferencia);
        if (Respondeu(X.FPrimeiroSalto))
            return QStringLiteral("o roteador %1 encaminha (sem responder a ping) e o host de referência %2 "
                                  "responde; só o destino não responde")
                .arg(TmpGateway, TmpReferencia);
        // Neither the gateway nor the first hop answered, yet a reference did: the text leaves the
        // router out rather than claim anything about it.
        return QStringLiteral("o host de referência %1 responde; só o destino não responde").arg(TmpReferencia);
    }
    case TCausa::Indeterminada:
        return Respondeu(X.FGateway)
                   ? QStringLiteral("causa indeterminada: o roteador %1 responde, e sem host de referência não se "
                                    "sabe se é o provedor ou o destino")
                         .arg(TmpGateway)
                   : QStringLiteral("causa indeterminada: o roteador %1 não responde a ping e não há host de "
                                    "referência")
                         .arg(TmpGateway);
    case TCausa::Nenhuma:
        break;
    }
    return {};
}

// The keys come out in the order they are set here, as ordered_json keeps it. "interface" and
// "gateway" are left out when empty, so a reader must not count on them.
std::string JsonCausa(TCausa XCausa, const TTestemunhas &X)
{
    const auto Testemunha = [](const TRespostaTestemunha &T) {
        nlohmann::ordered_json J;
        J["endereco"] = T.FEndereco;
        J["enviados"] = T.FEnviados;
        J["respostas"] = T.FRespostas;
        return J;
    };
    nlohmann::ordered_json J;
    J["tipo"] = NomeCausa(XCausa).toStdString();
    J["texto"] = TextoCausa(XCausa, X).toStdString();
    J["rota"] = X.FRota.FTemRota;
    if (!X.FRota.FInterface.empty())
        J["interface"] = X.FRota.FInterface;
    if (!X.FGateway.FEndereco.empty()) {
        J["gateway"] = Testemunha(X.FGateway);
        // FEnviados above 0 tells that the first hop was asked at all; without it, 0 expired
        // answers could not be told from a probe never sent.
        if (X.FPrimeiroSalto.FEnviados > 0)
            J["gateway"]["ttl_expirado"] = X.FPrimeiroSalto.FRespostas;
    }
    // Set as an array first, so that no references gives [] and not a missing key.
    J["referencias"] = nlohmann::ordered_json::array();
    for (const auto &R : X.FReferencias)
        J["referencias"].push_back(Testemunha(R));
    // Compact, with accents kept as UTF-8. The replace handler matters: by default dump throws on
    // a string that is not valid UTF-8, such as a system error text in another encoding.
    return J.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TTestemunhas OuvirTestemunhas(IRotas &XRotas, const TEchoFunc &XEco, const std::string &XDestino,
                              const std::vector<std::string> &XReferencias, const std::atomic<bool> *XCancelado)
{
    TTestemunhas T;
    T.FDestino = XDestino;
    T.FRota = XRotas.Rota(XDestino);
    // Without a route, or with this machine as the host, the verdict is already settled and no
    // echo is sent.
    if (!T.FRota.FTemRota || T.FRota.FLocal)
        return T;
    T.FGateway.FEndereco = T.FRota.FGateway;
    std::future<TRespostaTestemunha> TmpGateway;
    if (!T.FRota.FGateway.empty())
        TmpGateway = std::async(std::launch::async, [&] { return Ecoar(XEco, T.FRota.FGateway); });
    std::vector<std::future<TRespostaTestemunha>> TmpRefs;
    for (const std::string &R : XReferencias)
        TmpRefs.push_back(std::async(std::launch::async, [&XEco, R] { return Ecoar(XEco, R); }));
    // The gateway's task reads T.FRota while it runs, so T.FRota must not change before this get.
    if (TmpGateway.valid())
        T.FGateway = TmpGateway.get();
    // Collected in the order of XReferencias, whichever answers first.
    for (auto &F : TmpRefs)
        T.FReferencias.push_back(F.get());
    // Silent to echo: does it still forward, and say so when the time-to-live ends there?
    if (!T.FRota.FGateway.empty() && T.FGateway.FRespostas == 0 && !(XCancelado && XCancelado->load())) {
        T.FPrimeiroSalto = {T.FRota.FGateway, EcosPorTestemunha, 0};
        std::vector<std::future<TSondaSalto>> TmpSondas;
        for (int I = 0; I < EcosPorTestemunha; ++I)
            TmpSondas.push_back(std::async(std::launch::async, [&XRotas, &XDestino] {
                return XRotas.Sondar(XDestino, 1, EsperaSaltoMs);
            }));
        for (auto &F : TmpSondas) {
            const TSondaSalto S = F.get();
            // Only an expiry reported by the gateway itself counts; one from another address does
            // not prove that this router forwarded the probe.
            if (S.FTipo == TSondaSalto::Expirou && S.FEndereco == T.FRota.FGateway)
                ++T.FPrimeiroSalto.FRespostas;
        }
    }
    return T;
}

TTrabalhos::~TTrabalhos()
{
    // Set before the joins, so that work polling Cancelado() can stop early instead of holding up
    // the end.
    FCancelado = true;
    // The joins run with FMutex held, here and in Esperar, so work must not call Rodar from its
    // own thread: it would wait for the lock while being waited for.
    std::lock_guard TmpTrava(FMutex);
    for (TLinha &L : FLinhas)
        if (L.FThread.joinable())
            L.FThread.join();
}

void TTrabalhos::Colher()
{
    std::lock_guard TmpTrava(FMutex);
    for (auto It = FLinhas.begin(); It != FLinhas.end();) {
        // FFim is the last thing a worker sets, so this join returns almost at once and Rodar does
        // not block on work still running.
        if (It->FFim.load()) {
            It->FThread.join();
            It = FLinhas.erase(It);
        } else {
            ++It;
        }
    }
}

void TTrabalhos::Rodar(std::function<std::function<void()>()> XTrabalho)
{
    // Before the lock, as Colher takes the same mutex and it is not recursive.
    Colher();
    std::lock_guard TmpTrava(FMutex);
    // The thread keeps a reference to its row; a list leaves it valid while other rows come and
    // go.
    TLinha &L = FLinhas.emplace_back();
    L.FThread = std::thread([this, &L, XTrabalho = std::move(XTrabalho)] {
        std::function<void()> TmpFim = XTrabalho();
        // Queued to this object: dropped if it is gone by then (its end waits for us first).
        QMetaObject::invokeMethod(
            this,
            [this, TmpFim = std::move(TmpFim)] {
                if (TmpFim && !FCancelado)
                    TmpFim();
            },
            Qt::QueuedConnection);
        // After the result is queued, and last: once it is true, Colher may join the thread and
        // erase the row.
        L.FFim = true;
    });
}

void TTrabalhos::Esperar()
{
    {
        // The lock ends with this block, before the results run: a result that calls Rodar needs
        // the mutex.
        std::lock_guard TmpTrava(FMutex);
        for (TLinha &L : FLinhas)
            if (L.FThread.joinable())
                L.FThread.join();
        FLinhas.clear();
    }
    // Runs the queued results now, without an event loop; to be called on this object's thread.
    // Work that those results start is not waited for.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}
