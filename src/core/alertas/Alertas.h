#pragma once

#include "core/alertas/AvisoRetorno.h"

#include <QString>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// Everything the program decides about alerts, without widgets: the
// connection-loss alarm, the notice when the host answers again, the
// degraded-link rules and the acknowledgement. Each evaluated cycle goes in;
// what it caused comes out, and the window sends that to its outputs.

// [Alerta] of Velmora.ini: a link that loses or answers late for a while.
// Off unless a threshold is set.
struct TRegrasDegradacao {
    double FPerdaPct = 0;  // loss over the window at or above this raises it; 0 off
    int FLatenciaMs = 0;   // median reply time over the window at or above this; 0 off
    int FJanelaMin = 5;    // the window, in minutes of cycles

    bool Ligadas() const { return FPerdaPct > 0 || FLatenciaMs > 0; }
};

// The [Alerta] group of Velmora.ini in XDiretorio; what is missing or not a
// positive number stays off (the window: 5 minutes).
TRegrasDegradacao LerRegrasDegradacao(const QString &XDiretorio);

// [Alerta] RepetirMensagemMin of Velmora.ini: how often one outage's alarm
// sends its message (bots, channels, desktop notification) again. The sound,
// the light, the latch and the log follow every alarm whatever it says.
struct TRegrasAlarme {
    // 0 at every alarm (every fifth silent cycle), N at most once in N
    // minutes, -1 only the outage's first.
    int FRepetirMensagemMin = 0;
    // [Alerta] EsperaAoAcordar: after a sleep, the seconds in which silent
    // cycles do not count toward the alarm (Wi-Fi takes a while); 0 off.
    int FEsperaAoAcordarS = 60;
    // [Alerta] ConfirmarRetorno: answered cycles in a row that end an
    // outage (its notice, its end in the history, the alarm's count).
    int FConfirmarRetorno = 1;
    // [Alerta] Referencias: hosts beyond the provider asked, with the
    // router, while the watched host is silent (empty: the router alone).
    std::vector<std::string> FReferencias;
    // [Alerta] CausaNaMensagem=1: the alarm's message says where the break is.
    bool FCausaNaMensagem = false;
};

// [Alerta] Referencias as written: up to three IPv4 addresses, apart by
// commas or blanks, each in its normal form. XErro (when given) gets why a
// text is refused; then what was valid of it is returned.
std::vector<std::string> LerReferencias(const QString &XTexto, QString *XErro = nullptr);

// What is missing or not a whole number in range (-1 to 1440 minutes, 0 to
// 3600 seconds, 1 to 100 cycles) keeps its default.
TRegrasAlarme LerRegrasAlarme(const QString &XDiretorio);

// One evaluated cycle.
struct TCicloAvaliado {
    int FRespostas = 0;
    std::array<int32_t, 3> FTemposUs{-1, -1, -1}; // reply times, -1 lost (or not known)
    int64_t FInicioMs = 0;                        // when its probes went out, wall clock, for the texts
    std::chrono::steady_clock::time_point FInicio; // the same, for durations and windows
};

// What one cycle caused. Texts are the event lines of the notifications.
struct TEventosAlerta {
    bool FAlarme = false;     // the connection-loss alarm (every fifth cycle without an answer)
    bool FSilencioso = false; // ... a repeat the user acknowledged: no sound, notification or message
    QString FRetorno;         // "Conexão restabelecida após Xh Ym Zs", the first answer after an alarm
    QString FDegradada;       // "Conexão degradada: perda de 27% e mediana de 180 ms nos últimos 5 min"
    QString FNormalizada;     // "Conexão normalizada após Xh Ym Zs"
};

class TAlertas {
public:
    // Cycles in a row without an answer that raise the alarm.
    static constexpr int LimiteAlarme = 5;

    explicit TAlertas(const TRegrasDegradacao &XRegras = TRegrasDegradacao{});

    TEventosAlerta Avaliar(const TCicloAvaliado &XCiclo);

    // A run starts, or another host is watched: what was known of the link
    // goes (recovery, degradation, acknowledgement). The loss counter and
    // the alarm latch stay, as the program always had them.
    void Reiniciar();

    // Until the host answers again, repeats of this outage's alarm are
    // silent. False when there is no alarmed outage to acknowledge.
    bool Reconhecer();
    // The machine slept, or the program stood still, and goes on at XAgora.
    // An outage under way ended when it went: it has no recovery notice, and
    // the next alarm is a new outage's, counted from here. For XEspera, or
    // until the first answer, silent cycles do not count toward the alarm;
    // the count from before the sleep stays as it was.
    // XParado: how long nobody watched; the degraded window goes on from
    // where it stopped, as if that time had not been.
    void Acordou(TAvisoRetorno::TInstante XAgora, std::chrono::seconds XEspera,
                 std::chrono::nanoseconds XParado = {});
    // Answered cycles in a row that end an outage: 1 as the program always had it.
    void DefinirConfirmacao(int XCiclos) { FConfirmar = std::max(1, XCiclos); }
    // New degraded-link rules (the settings were saved). The window of
    // cycles stays and the last cycle is judged again under them, so a
    // degraded span goes on or ends here with its "normalizada" (also when
    // the rules are turned off), and a link now found degraded says so at
    // once. Returns only FDegradada/FNormalizada, for the outputs like a
    // cycle's. The alarm's state stays.
    TEventosAlerta DefinirRegras(const TRegrasDegradacao &XRegras);
    bool PodeReconhecer() const { return FAlarmeNaQueda && !FReconhecido; }
    bool Reconhecido() const { return FReconhecido; }
    // An outage that raised the alarm goes on (the host has not answered since).
    bool AlarmeEmCurso() const { return FAlarmeNaQueda; }

    int32_t NumFalha() const { return FNumFalha; }
    bool ComFalha() const { return FComFalha; }
    bool Degradada() const { return FDegradada; }
    // "Conexão degradada desde dd-MM-yyyy HH:mm:ss (perda 27%, mediana 180 ms)" while degraded.
    const QString &TextoDegradada() const { return FTextoDegradada; }
    const TRegrasDegradacao &Regras() const { return FRegras; }

    // "27%" and "180 ms" as the texts show them.
    static QString TextoPerda(double XPct);
    static QString TextoMediana(double XMs);

private:
    struct TEntrada {
        TAvisoRetorno::TInstante FInicio;
        int64_t FInicioMs = 0;
        int FEnviados = 3;
        int FPerdidos = 0;
        std::array<int32_t, 3> FTemposUs{-1, -1, -1};
        bool FQueda = false; // part of an outage that raised the alarm: not a degradation
    };
    struct TEstatistica {
        int64_t FEnviados = 0;
        int64_t FPerdidos = 0;
        double FMedianaMs = -1;
        double PerdaPct() const { return FEnviados > 0 ? 100.0 * double(FPerdidos) / double(FEnviados) : 0; }
    };
    void Degradacao(const TCicloAvaliado &XCiclo, TEventosAlerta &XEventos);
    // The window as it stands after its last cycle; XNovasRegras: just set,
    // so a window under the margin clears at once.
    void Julgar(bool XNovasRegras, TEventosAlerta &XEventos);
    void Normalizar(TAvisoRetorno::TInstante XAgora, TEventosAlerta &XEventos);
    TEstatistica Estatistica() const;

    TRegrasDegradacao FRegras;
    int32_t FNumFalha = 0;
    bool FComFalha = false;
    int FSemRespostaSeguidos = 0;
    int FRespondidosSeguidos = 0;
    int FConfirmar = 1;
    bool FAlarmeNaQueda = false; // an alarm was raised since the host last answered
    bool FReconhecido = false;
    bool FEmEspera = false; // after a wake, until FEsperaAte or an answer
    TAvisoRetorno::TInstante FEsperaAte{};
    TAvisoRetorno FRetorno;

    std::deque<TEntrada> FJanela;
    bool FTemInicio = false;
    TAvisoRetorno::TInstante FInicioJanela{}; // the first cycle since a reset
    bool FDegradada = false;
    TAvisoRetorno::TInstante FDegradadaDesde{};
    QString FTextoDegradada;
    bool FTemBomDesde = false;
    TAvisoRetorno::TInstante FBomDesde{}; // every rule under 80% of its threshold since
};
