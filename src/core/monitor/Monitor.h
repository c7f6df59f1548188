#pragma once

#include "core/monitor/MyResul.h"
#include "core/monitor/PingThread.h"
#include "core/resolucao/Nomes.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

// The run: probe cycles with their pauses (three probes 100 ms apart, then
// a look every second until all are in), the run counters, and the run flag
// examined after every probe line. Driven by timers on the thread that owns
// it, so the window answers at once during the waits; what is shown, and
// when, is what the blocking loop showed.
class TMonitor : public QObject {
    Q_OBJECT
public:
    explicit TMonitor(QObject *XPai = nullptr);
    // A cycle in progress is dropped: its workers are waited for (at most
    // the probe's own timeout).
    ~TMonitor() override;

    // The address of each cycle, read when it starts.
    void DefinirEndereco(std::function<QString()> XEndereco) { FEndereco = std::move(XEndereco); }
    // The run flag: false ends the run at the next probe line.
    void DefinirContinuar(std::function<bool()> XContinuar) { FContinuar = std::move(XContinuar); }
    void DefinirEco(TEchoFunc XEco) { FEco = std::move(XEco); }
    // Where host names are looked up (the services' resolver unless set),
    // how often during a run, and for how long each lookup may take.
    void DefinirResolvedor(IResolvedor *XResolvedor, int XIntervaloMs = TResolvedorPeriodico::IntervaloPadraoMs,
                           int XPrazoMs = TResolvedorPeriodico::PrazoPadraoMs);
    // [Geral] Familia: 0 either (IPv4 first), 4 or 6; for names only.
    void DefinirFamilia(int XFamilia) { FFamilia = XFamilia; }
    // The name watched (its one spelling); empty for an address.
    QString Nome() const { return FNome; }
    // The address probed: the name's latest, or the address typed; empty
    // while a name has none yet.
    QString Ip() const { return FIp; }
    // Tests and the benchmark shorten the pauses; the program keeps them.
    void DefinirDivisorPausa(int XDivisor) { FDivisor = XDivisor < 1 ? 1 : XDivisor; }

    // Starts a run (XUmCiclo: one cycle only, the Test button). False while one runs.
    bool Iniciar(bool XUmCiclo);
    // Ends a run at once, without evaluating the cycle under way (the window closes).
    void Encerrar();
    bool Executando() const { return FExecutando; }

    TMyResul &Resultado() { return FResultado; }
    const TMyResul &Resultado() const { return FResultado; }

signals:
    // A cycle begins on XIP: its probes go out right after.
    void CicloIniciando(const QString &XIP);
    // A name is looked up: the run waits for its first address.
    void Resolvendo(const QString &XNome);
    // The name's address: XAntes empty for the first one of the run.
    void NomeResolvido(const QString &XNome, const QString &XAntes, const QString &XAgora);
    // The name did not resolve: XIp is the address probing goes on at,
    // empty when there is none (then it is tried again every few seconds).
    // Said once while an address is known, until a lookup succeeds.
    void NomeFalhou(const QString &XNome, const QString &XErro, const QString &XIp);
    // One probe's line, "... -> OK" or "... -> NO", counted already.
    void Sonda(const QString &XLinha);
    // All three lines are out and the flag held: the cycle to evaluate.
    void CicloCompleto(int XRespostas, const std::vector<TPingResult> &XResultados);
    // The run ended; XErro says why when a cycle could not probe at all.
    void Terminado(const QString &XErro);

private:
    void NovoCiclo();
    // The cycle's probes go out to XIp.
    void Lancar(const QString &XIp);
    void Resolvido(const QString &XIp, bool XMudou);
    void Falhou(const QString &XErro);
    void OlharParada();
    void Passo();
    void Concluir();
    void Linha();
    void AposLinha();
    void Terminar(const QString &XErro);
    int Pausa(int XMs) const { return XMs / FDivisor; }

    std::function<QString()> FEndereco;
    std::function<bool()> FContinuar;
    TEchoFunc FEco = EchoReal;
    int FDivisor = 1;
    TMyResul FResultado;
    bool FExecutando = false;
    bool FUmCiclo = false;
    QTimer FTimer;
    TThreadArray FThreads;
    TPingResult FAlvo;
    size_t FLancadas = 0;  // probes of this cycle sent so far
    bool FOlhando = false; // all sent: looking for their answers
    TThreadArray FProntas;  // all in: their lines go out one by one
    std::vector<TPingResult> FResultados;
    int FRespostas = 0;
    std::unique_ptr<TResolvedorPeriodico> FNomes;
    int FFamilia = 0;
    int FFamiliaNome = 0; // the family FNome is being looked up in
    QString FNome;
    QString FIp;
    bool FAguardandoNome = false; // the cycle waits for the name's first address
    bool FFalhaAvisada = false;
    QTimer FEspera;     // while waiting: the Stop is looked at
    QTimer FRetentar;   // a name with no address yet is tried again
};
