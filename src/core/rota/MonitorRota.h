#pragma once

#include "core/rota/EstatisticaRota.h"
#include "core/rota/Rota.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// The live route to one host: each round (a second) one probe per TTL from
// 1 up to the destination's hop, each on a worker of its own, the figures
// per hop kept here. The path's length is found as answers come: the
// destination's echo at TTL n ends it; without it, three silent TTLs after
// the last that answered do (30 at most). Each new address gets one reverse
// lookup on a worker. Lives on the thread that drives its timer; workers
// hand their results back through that thread's event loop.
class TMonitorRota : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxSaltos = 30;
    static constexpr int SilenciosFim = 3;

    explicit TMonitorRota(QObject *XPai = nullptr);
    // Never waits: workers still out find nobody to tell and just end
    // (within their wait).
    ~TMonitorRota() override;

    // Rounds toward XDestino (a dotted IPv4 address) from now on, with fresh
    // figures. False, with Falha, when it cannot trace at all.
    bool Iniciar(const QString &XDestino);
    // No more rounds; answers still out are dropped. The figures stay.
    void Parar();
    bool Ativo() const { return FTimer.isActive(); }
    const QString &Destino() const { return FDestino; }
    const std::vector<TSaltoRota> &Saltos() const { return FSaltos; }

    // Tests and the benchmark may shorten the round and the probe's wait.
    void DefinirIntervalo(int XMs) { FIntervaloMs = XMs < 10 ? 10 : XMs; }
    void DefinirEspera(int XMs) { FEsperaMs = XMs < 1 ? 1 : XMs; }

    // Workers of every route monitor still running (probes and lookups).
    static int TrabalhadoresVivos();
    // Waits until none runs, at most XMs; false when some still do.
    static bool AguardarTrabalhadores(int XMs);

signals:
    // After a round's answers are all in (or at the next round for late
    // ones), and when a name arrives: the rows by TTL, limits marked.
    void Atualizado(const std::vector<TSaltoRota> &XSaltos);
    // It cannot trace (no way to probe, no permission for ICMP): it stopped.
    void Falha(const QString &XTexto);

private:
    struct TCanal;

    void Rodada();
    // Takes what the workers handed in; posted by them.
    Q_INVOKABLE void Colher();
    void Lancar(int XTtl);
    void PedirNome(const QString &XEndereco);
    void Receber(int XTtl, const TSondaSalto &XSonda);
    void Publicar();
    bool EmVoo() const;

    std::shared_ptr<TCanal> FCanal;
    QTimer FTimer;
    IRotas *FRotas = nullptr;
    QString FDestino;
    std::string FDestinoStd;
    int FIntervaloMs = 1000;
    int FEsperaMs = 900;
    uint64_t FGeracao = 0;
    std::vector<TSaltoRota> FSaltos; // by TTL, from 1
    std::array<bool, MaxSaltos + 1> FEmVoo{}; // a probe of this generation is out at that TTL
    int FTtlFim = 0;        // where the path ends (destination or unreachable); 0 unknown
    int FMaiorResposta = 0; // the highest TTL that answered
    int FLancadosAte = 0;   // the highest TTL probed in this round
    bool FMudou = false;
    QHash<QString, QString> FNomes; // reverse names, also the empty ones
    QSet<QString> FNomesPedidos;
};
