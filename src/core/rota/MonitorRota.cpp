#include "core/rota/MonitorRota.h"

#include "core/Servicos.h"
#include "core/monitor/IPUtils.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Every route worker of the process, so that a test or the program's end
// can wait for the last one.
struct TVivos {
    std::mutex FMutex;
    std::condition_variable FFim;
    int FContagem = 0;
};

TVivos &Vivos()
{
    static TVivos TmpVivos;
    return TmpVivos;
}

void WorkerComecou()
{
    std::lock_guard<std::mutex> TmpLock(Vivos().FMutex);
    ++Vivos().FContagem;
}

void WorkerTerminou()
{
    std::lock_guard<std::mutex> TmpLock(Vivos().FMutex);
    --Vivos().FContagem;
    Vivos().FFim.notify_all();
}

struct TSondaRecebida {
    uint64_t FGeracao = 0;
    int FTtl = 0;
    TSondaSalto FSonda;
};

} // namespace

// What the workers share with their monitor. The monitor lets go of it when
// it is destroyed (FDono null under the lock), so a worker that ends later
// posts nothing; one that posted before finds its event removed with the
// object.
struct TMonitorRota::TCanal {
    std::mutex FMutex;
    TMonitorRota *FDono = nullptr;
    bool FAvisado = false; // a Colher is posted and not yet run
    std::vector<TSondaRecebida> FSondas;
    std::vector<std::pair<QString, QString>> FNomes;

    template <typename F> void Entregar(F &&XGuardar)
    {
        std::lock_guard<std::mutex> TmpLock(FMutex);
        if (!FDono)
            return;
        XGuardar();
        if (!FAvisado) {
            FAvisado = true;
            // By name: the event is Qt's own, nothing of this thread is read
            // on the monitor's before Colher takes the lock.
            QMetaObject::invokeMethod(FDono, "Colher", Qt::QueuedConnection);
        }
    }
};

TMonitorRota::TMonitorRota(QObject *XPai) : QObject(XPai), FCanal(std::make_shared<TCanal>())
{
    FCanal->FDono = this;
    FTimer.setTimerType(Qt::CoarseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TMonitorRota::Rodada);
}

TMonitorRota::~TMonitorRota()
{
    std::lock_guard<std::mutex> TmpLock(FCanal->FMutex);
    FCanal->FDono = nullptr;
    FCanal->FSondas.clear();
    FCanal->FNomes.clear();
}

bool TMonitorRota::Iniciar(const QString &XDestino)
{
    Parar();
    FSaltos.clear();
    FTtlFim = 0;
    FMaiorResposta = 0;
    FMudou = false;
    FRotas = Servicos().FRotas;
    const QString TmpDestino = XDestino.trimmed();
    if (!FRotas) {
        emit Falha(QStringLiteral("Não é possível rastrear a rota: esta instalação não sabe sondar os saltos."));
        return false;
    }
    if (!IsIPAdress(TmpDestino)) {
        emit Falha(QStringLiteral("Não é possível rastrear a rota: \"") + TmpDestino +
                   QStringLiteral("\" não é um endereço IPv4."));
        return false;
    }
    FDestino = IPToStr(StrToIP(TmpDestino));
    FDestinoStd = FDestino.toStdString();
    FTimer.start(FIntervaloMs);
    Rodada();
    return true;
}

void TMonitorRota::Parar()
{
    FTimer.stop();
    // Answers of the rounds before are told apart by their generation.
    ++FGeracao;
    FEmVoo.fill(false);
    std::lock_guard<std::mutex> TmpLock(FCanal->FMutex);
    FCanal->FSondas.clear();
}

int TMonitorRota::TrabalhadoresVivos()
{
    std::lock_guard<std::mutex> TmpLock(Vivos().FMutex);
    return Vivos().FContagem;
}

bool TMonitorRota::AguardarTrabalhadores(int XMs)
{
    std::unique_lock<std::mutex> TmpLock(Vivos().FMutex);
    return Vivos().FFim.wait_for(TmpLock, std::chrono::milliseconds(XMs < 0 ? 0 : XMs),
                                 [] { return Vivos().FContagem == 0; });
}

bool TMonitorRota::EmVoo() const
{
    return std::any_of(FEmVoo.begin(), FEmVoo.end(), [](bool B) { return B; });
}

void TMonitorRota::Rodada()
{
    // Late answers of the round before are shown now.
    if (FMudou)
        Publicar();
    const int TmpLimite =
        FTtlFim ? FTtlFim : std::min(MaxSaltos, std::max(SilenciosFim, FMaiorResposta + SilenciosFim));
    FLancadosAte = TmpLimite;
    for (int TmpTtl = 1; TmpTtl <= TmpLimite && Ativo(); ++TmpTtl) {
        // One probe per TTL out at a time: a slow one is not doubled.
        if (!FEmVoo[TmpTtl])
            Lancar(TmpTtl);
    }
}

void TMonitorRota::Lancar(int XTtl)
{
    IRotas *TmpRotas = FRotas;
    std::shared_ptr<TCanal> TmpCanal = FCanal;
    const std::string TmpDestino = FDestinoStd;
    const int TmpEspera = FEsperaMs;
    const uint64_t TmpGeracao = FGeracao;
    WorkerComecou();
    try {
        std::thread([TmpRotas, TmpCanal, TmpDestino, TmpEspera, TmpGeracao, XTtl]() mutable {
            TSondaSalto TmpSonda;
            try {
                TmpSonda = TmpRotas->Sondar(TmpDestino, XTtl, TmpEspera);
            } catch (...) {
                TmpSonda = TSondaSalto{}; // told as silence
            }
            try {
                TmpCanal->Entregar([&] { TmpCanal->FSondas.push_back({TmpGeracao, XTtl, std::move(TmpSonda)}); });
            } catch (...) {
            }
            TmpCanal.reset();
            WorkerTerminou();
        }).detach();
        FEmVoo[XTtl] = true;
    } catch (...) {
        // No thread now: this TTL waits for the next round.
        WorkerTerminou();
    }
}

void TMonitorRota::PedirNome(const QString &XEndereco)
{
    if (XEndereco.isEmpty() || FNomesPedidos.contains(XEndereco))
        return;
    FNomesPedidos.insert(XEndereco);
    IRotas *TmpRotas = FRotas;
    std::shared_ptr<TCanal> TmpCanal = FCanal;
    const std::string TmpEndereco = XEndereco.toStdString();
    WorkerComecou();
    try {
        std::thread([TmpRotas, TmpCanal, TmpEndereco]() mutable {
            std::string TmpNome;
            try {
                TmpNome = TmpRotas->NomeReverso(TmpEndereco, 1000);
            } catch (...) {
            }
            try {
                TmpCanal->Entregar([&] {
                    TmpCanal->FNomes.emplace_back(QString::fromStdString(TmpEndereco), QString::fromStdString(TmpNome));
                });
            } catch (...) {
            }
            TmpCanal.reset();
            WorkerTerminou();
        }).detach();
    } catch (...) {
        FNomesPedidos.remove(XEndereco); // asked again with its next answer
        WorkerTerminou();
    }
}

void TMonitorRota::Colher()
{
    std::vector<TSondaRecebida> TmpSondas;
    std::vector<std::pair<QString, QString>> TmpNomes;
    {
        std::lock_guard<std::mutex> TmpLock(FCanal->FMutex);
        FCanal->FAvisado = false;
        TmpSondas.swap(FCanal->FSondas);
        TmpNomes.swap(FCanal->FNomes);
    }
    bool TmpNovosNomes = false;
    for (const auto &[TmpEndereco, TmpNome] : TmpNomes) {
        FNomes.insert(TmpEndereco, TmpNome);
        for (TSaltoRota &S : FSaltos) {
            if (S.FEndereco == TmpEndereco && S.FNome != TmpNome) {
                S.FNome = TmpNome;
                TmpNovosNomes = true;
            }
        }
    }
    bool TmpRecebeu = false;
    for (const TSondaRecebida &R : TmpSondas) {
        if (R.FGeracao != FGeracao || !Ativo())
            continue;
        FEmVoo[R.FTtl] = false;
        TmpRecebeu = true;
        if (R.FSonda.FSemPermissao) {
            Parar();
            emit Falha(QStringLiteral("Não é possível rastrear a rota: sem permissão para enviar ICMP "
                                      "(net.ipv4.ping_group_range)."));
            return;
        }
        Receber(R.FTtl, R.FSonda);
    }
    if ((TmpRecebeu && !EmVoo()) || (TmpNovosNomes && !EmVoo()))
        Publicar();
    else if (TmpNovosNomes)
        FMudou = true;
}

void TMonitorRota::Receber(int XTtl, const TSondaSalto &XSonda)
{
    // Beyond the path's end: nothing to show there.
    if (FTtlFim && XTtl > FTtlFim)
        return;
    if (int(FSaltos.size()) < XTtl) {
        const int TmpAntes = int(FSaltos.size());
        FSaltos.resize(XTtl);
        for (int I = TmpAntes; I < XTtl; ++I)
            FSaltos[I].FTtl = I + 1;
    }
    TSaltoRota &TmpSalto = FSaltos[XTtl - 1];
    FMudou = true;
    if (XSonda.FTipo == TSondaSalto::Silencio) {
        TmpSalto.FEstatistica.Perda();
        return;
    }
    TmpSalto.FEstatistica.Resposta(XSonda.FTempoUs);
    const QString TmpEndereco = QString::fromStdString(XSonda.FEndereco);
    // A route that flaps shows its newest address.
    if (!TmpEndereco.isEmpty() && TmpEndereco != TmpSalto.FEndereco) {
        TmpSalto.FEndereco = TmpEndereco;
        TmpSalto.FNome = FNomes.value(TmpEndereco);
        PedirNome(TmpEndereco);
    }
    FMaiorResposta = std::max(FMaiorResposta, XTtl);
    switch (XSonda.FTipo) {
    case TSondaSalto::Destino:
    case TSondaSalto::Inalcancavel:
        TmpSalto.FDestino = XSonda.FTipo == TSondaSalto::Destino;
        TmpSalto.FInalcancavel = XSonda.FTipo == TSondaSalto::Inalcancavel;
        if (!FTtlFim || XTtl < FTtlFim) {
            FTtlFim = XTtl;
            FSaltos.resize(XTtl);
            FMaiorResposta = std::min(FMaiorResposta, XTtl);
        }
        break;
    case TSondaSalto::Expirou:
    default:
        TmpSalto.FDestino = false;
        TmpSalto.FInalcancavel = false;
        // The path grew: where it ended is a router now.
        if (FTtlFim == XTtl)
            FTtlFim = 0;
        if (!FTtlFim) {
            // Further hops are probed as soon as this one answered.
            const int TmpAte = std::min(MaxSaltos, XTtl + SilenciosFim);
            for (int TmpTtl = FLancadosAte + 1; TmpTtl <= TmpAte && Ativo(); ++TmpTtl) {
                if (!FEmVoo[TmpTtl])
                    Lancar(TmpTtl);
            }
            FLancadosAte = std::max(FLancadosAte, TmpAte);
        }
        break;
    }
}

void TMonitorRota::Publicar()
{
    FMudou = false;
    MarcarLimites(FSaltos);
    emit Atualizado(FSaltos);
}
