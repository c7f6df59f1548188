#pragma once

#include "core/Servicos.h"
#include "core/alertas/Alertas.h"
#include "core/config/Configuracao.h"
#include "core/config/LocaisArquivos.h"
#include "core/historico/Historico.h"
#include "core/mensagens/Canais.h"
#include "core/mensagens/Heartbeat.h"
#include "core/mensagens/Mensageiro.h"
#include "core/rota/Causa.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class TFilaTelegram;
class TGravadorMetricas;

// Where each evaluated cycle goes: the alarm decision, the history, the
// metrics, the heartbeat, the hold, the light, the sound, the desktop
// notifier and the messages. It also owns the settings' life: reading
// Velmora.ini at start and, on a change, rebuilding only the services whose
// settings changed. What a window must show comes back as signals.
// UI thread only.
class TSaidas : public QObject {
    Q_OBJECT
public:
    // XTitulo: the window's title, the first line of every message.
    TSaidas(const TLocaisArquivos &XLocais, const QString &XTitulo, QObject *XParent = nullptr);
    // Writes what is queued (history, metrics); held messages stay in their file.
    ~TSaidas() override;

    // What a message is about, as the window shows it when it is sent.
    void DefinirAlvo(std::function<TAlvoMensagem()> XAlvo) { FAlvo = std::move(XAlvo); }

    // Reads Velmora.ini and starts the services; returns what the status line should say.
    QStringList Iniciar();
    // Reads Velmora.ini again: only what changed is rebuilt, and a rebuilt
    // service takes over its predecessor's state.
    QStringList Aplicar();

    // A run (or a test) starts: the time since the last cycle was not a
    // sleep, and the history's times are the wall clock's again.
    void InicioExecucao();
    // A cycle on XEndereco starts: another host's alarm and degradation end
    // here, and a sleep (or a stop of the program) since the last cycle is seen.
    void InicioCiclo(const QString &XEndereco);
    // Its answers (for the history and the metrics), before Avaliar.
    void Registrar(const std::vector<TPingResult> &XResultados);
    // The cycle's outcome: XRespostas of three. A call without Registrar
    // before it has the answers only.
    TEventosAlerta Avaliar(int XRespostas);
    // The run has ended: an outage still open closes, as stopped.
    void Parada();
    // The machine is about to sleep (true) or has woken (false), as the
    // system says; the same twice is nothing. Cycles in between count for
    // nothing. Without such word, the next cycle sees the sleep itself.
    void Dormir(bool XDormindo);

    void ReiniciarAlertas();
    void Reconhecer();

    // Where the break of the outage under way is, judged from witnesses (the
    // router, the reference hosts) asked on workers from its second silent
    // cycle; Nenhuma while the host answers or before the first judgement.
    TCausa Causa() const { return FCausa; }
    // "o roteador 192.168.0.1 também não responde"; empty without a cause.
    QString TextoDaCausa() const { return FCausa == TCausa::Nenhuma ? QString() : TextoCausa(FCausa, FTestemunhas); }
    // The probes of the run answered by XEco (tests, pictures): the
    // witnesses ask it too, and the routes and traces go to XRotas, none
    // when null, so no packet of theirs leaves for a real router.
    void DefinirSondas(TEchoFunc XEco, IRotas *XRotas);
    // The witnesses' and traces' workers (tests wait for them).
    TTrabalhos &Trabalhos() { return *FTrabalhos; }
    const TAlertas &Alertas() const { return FAlertas; }

    // Alarms paused: the light, the log, the history, the metrics and the
    // heartbeat go on; an alarm or a degraded link plays, lights, notifies
    // and sends nothing. Until XAteMs (UTC), or until a run is started
    // again. Kept in Velmora.ini ([Alerta] PausadoAte) for every window of
    // the folder and for a restart. An alarm held back fires once at the
    // end if the host is still silent.
    bool PausarAte(int64_t XAteMs, QString *XErro = nullptr);
    bool PausarAteIniciar(QString *XErro = nullptr);
    bool Retomar(QString *XErro = nullptr);
    bool Pausado() const { return FPausa.Ativa(); }
    // "Alarmes pausados até 14:30", "... até 16/12 14:30" on another day,
    // "... até iniciar o monitoramento"; empty when not paused.
    QString TextoPausa() const;
    // A run (not a test) starts: a pause until then ends.
    void InicioMonitoramento();

    void Luz(bool XAcesa);
    void Enviar(const QString &XMsg, const QString &XEvento);
    TMensageiro *Mensageiro() const { return FMensageiro; }
    const TTelegramConfig &Config() const { return FConfig; }

    TFilaTelegram *Fila() const { return FFila.get(); }
    // Opened with the first cycle; null before.
    THistorico *Historico() const { return FHistorico.get(); }
    // Everything on its way is sent to the hold or written; the services end.
    void Concluir();

signals:
    // The connection-loss alarm went off (also when acknowledged: the latch shows it).
    void Alarme();
    // Degraded, normal again, acknowledged, another host: the alert state to show.
    void AlertasMudaram();
    void RetidasMudaram(int XRetidas, const QString &XTexto);
    // For the status bar.
    void Aviso(const QString &XTexto);
    // A file of ours could not be written.
    void AvisoArquivo(const QString &XTexto);
    void FalhasHeartbeat(int XFalhas);
    // A line for the log: the machine woke, or the program went on after
    // standing still ("Retomado após suspensão de 8h 02m"), or the wall
    // clock was set ("Relógio do sistema ajustado em +1h 00m").
    void Retomado(const QString &XTexto);
    // Paused or resumed, here or in another window.
    void PausaMudou();
    // A cycle went to the history, in the history's key for its host.
    void Registrado(const QString &XEndereco, const TCicloHistorico &XCiclo);
    // The outage's cause was judged, changed, or ended with it.
    void CausaMudou();
    // A trace of the route was made (at the alarm, or when the host answered again).
    void Rastreado(const TRastro &XRastro);

private:
    QStringList IniciarFila();
    QStringList IniciarExternos();
    void Avisar(const TEventosAlerta &XEventos);
    // Whether this alarm sends its message: always the outage's first
    // (XRepeticao false), its repeats as [Alerta] RepetirMensagemMin says.
    bool MensagemDoAlarme(bool XRepeticao, TAvisoRetorno::TInstante XAgora);
    // Whether the machine slept, or the program stood still, since the
    // last cycle's start or end: the alerts, the history and the log are
    // told, and a cycle that spans it counts for nothing.
    bool VerSono(TAvisoRetorno::TInstante XAgora);
    // Nobody watched from XInicioMs (the history's time) for XParado: the
    // alerts, the history, the hold and the log are told.
    void Acordar(int XTipo, int64_t XInicioMs, std::chrono::nanoseconds XParado, TAvisoRetorno::TInstante XAgora);
    // The history's time of XAgora: the wall clock at the run's start (or
    // at a wake) carried on by the steady clock, so that setting the wall
    // clock makes no gap, no overlap and no false duration.
    int64_t TempoMs(TAvisoRetorno::TInstante XAgora);
    void Ancorar(TAvisoRetorno::TInstante XAgora, int64_t XParedeMs);
    struct TPausa {
        bool FAteIniciar = false;
        int64_t FAteMs = 0; // UTC; 0 none
        bool Ativa() const { return FAteIniciar || FAteMs > 0; }
        bool operator==(const TPausa &) const = default;
    };
    static TPausa LerPausa(const QString &XDiretorio);
    bool PausaTerminou() const { return FPausa.FAteMs > 0 && AgoraMs() >= FPausa.FAteMs; }
    bool GravarPausa(const QString &XValor, QString *XErro);
    // The pause as Velmora.ini has it now, or as it ends.
    void DefinirPausa(const TPausa &XPausa);
    // The alarm of a silent host, at once: light, latch, message, sound, notification.
    void Alarmar(bool XRepeticao, TAvisoRetorno::TInstante XAgora);
    // The history's key of the watched host (a name's is the name); empty for none.
    QString EnderecoDoHistorico() const;
    bool AlvoEhNome() const;
    // The address the cycle under way probes, in its one spelling; before
    // any cycle, the typed address's (a name has none then).
    QString IpDoCiclo() const;
    TAlvoMensagem Alvo() const { return FAlvo ? FAlvo() : TAlvoMensagem{}; }
    // The witnesses of XEndereco's silence, unless a round is still out.
    void OuvirTestemunhas(const QString &XEndereco, const QString &XIp);
    void NovasTestemunhas(uint64_t XQueda, const QString &XEndereco, const TTestemunhas &XTestemunhas);
    // The route to the watched host, kept with its outage.
    void Rastrear(int XMomento);
    // The outage is over (an answer, a stop, a sleep, another host): its cause goes.
    void FimDaQueda();

    TLocaisArquivos FLocais;
    QString FDiretorio; // holds Velmora.ini
    std::function<TAlvoMensagem()> FAlvo;
    TTelegramConfig FConfig;
    TConfigCanais FCanais; // [Ntfy] and [Webhook]
    TMensageiro *FMensageiro = nullptr;
    std::unique_ptr<TFilaTelegram> FFila; // made with "Reenviar=1"
    TAlertas FAlertas;
    TRegrasAlarme FRegrasAlarme;
    TAvisoRetorno::TInstante FUltimaMensagemAlarme{}; // of the outage under way
    TPausa FPausa;
    QTimer FFimPausa;
    bool FAlarmeRetido = false; // raised during the pause, the host silent since
    bool FTemReferencia = false;
    TAvisoRetorno::TInstante FUltimoInicio{}; // the last start or end of a cycle
    int64_t FUltimoSonoNs = 0;
    int64_t FUltimaParedeMs = 0;
    int64_t FUltimoInicioMs = 0; // the same, in the history's time
    bool FCicloDescartado = false; // the cycle under way spans a sleep or a stop
    bool FTemAncora = false;
    TAvisoRetorno::TInstante FAncora{};
    int64_t FAncoraMs = 0;
    bool FDormindo = false; // between the system's "sleeping" and "awake"
    TAvisoRetorno::TInstante FInicioSono{};
    int64_t FInicioSonoMs = 0;
    QString FEnderecoAlertas; // the address the cycle under way probes
    QString FQuemAlertas;     // the host FAlertas follows: that address, or the name it belongs to
    QString FNomeGravado, FIpGravado; // the name's address the history was last given
    // The cycle Avaliar evaluates, with its reply times.
    TCicloAvaliado FCicloAtual;
    bool FTemCicloAtual = false;
    std::unique_ptr<ILuzAlarme> FLuz; // shared with the user's other windows
    std::unique_ptr<ISomAlarme> FSom;
    std::unique_ptr<IVigiaSono> FVigiaSono; // from the first run: start-up waits for no bus
    bool FSomAvisado = false; // "Som do alarme indisponível" said once
    std::unique_ptr<INotificador> FNotificador;
    std::unique_ptr<THistorico> FHistorico;
    std::unique_ptr<TGravadorMetricas> FMetricas; // [Metricas] Arquivo= set
    QString FArquivoMetricas;
    std::unique_ptr<THeartbeat> FHeartbeat; // [Externo] Heartbeat= set
    TConfigHeartbeat FConfigHeartbeat;      // as FHeartbeat was made with
    TTrabalhos *FTrabalhos;                 // witnesses and traces
    int FSilenciosos = 0;                   // cycles in a row without an answer
    uint64_t FQueda = 0;                    // outages ended so far: a late round of an ended one is dropped
    bool FOuvindo = false;                  // a round of witnesses is out
    TCausa FCausa = TCausa::Nenhuma;
    TTestemunhas FTestemunhas;              // the round FCausa was judged from
    bool FIndeterminadaAvisada = false;     // the hint to set reference hosts, said once
    bool FSondasProprias = false;           // DefinirSondas was called: the services' are not used
    TEchoFunc FEcoSondas;
    IRotas *FRotasSondas = nullptr;
    IRotas *Rotas() const { return FSondasProprias ? FRotasSondas : Servicos().FRotas; }
};
