#pragma once

#include "core/historico/Historico.h"
#include "core/rota/EstatisticaRota.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

// What a chart of the history shows, as numbers: no widgets here.

// How much of a slice went unanswered, in the steps the chart colours its
// median with: none, up to 5%, up to 20%, up to 50%, less than all, all.
// -1 when nothing was sent in it.
constexpr int GrausDePerda = 6;
int GrauDaPerda(const TFatia &XFatia);
// The legend's words for a step: "0%", "até 5%", ..., "100%".
QString TextoGrauDePerda(int XGrau);

// Raw cycles into slices XLarguraMs wide from XDeMs, up to XAteMs: one
// TFatia per slice that holds any cycle, with exact percentiles of its
// replies.
std::vector<TFatia> FatiarCiclos(const std::vector<TCicloHistorico> &XCiclos, int64_t XDeMs, int64_t XAteMs,
                                 int64_t XLarguraMs);

// One range of one address, ready to draw.
struct TDadosGrafico {
    int64_t FDeMs = 0;
    int64_t FAteMs = 0;
    int64_t FLarguraMs = 0;
    bool FDeCiclos = true;          // slices of raw cycles, or of minute summaries
    std::vector<TFatia> FFatias;    // oldest first; slices without probes left out
    std::vector<TQueda> FQuedas;    // those that overlap the range
    std::vector<TQueda> FDegradacoes; // spans of a degraded link that overlap it
    std::vector<TPausaHistorico> FPausas; // sleeps, stops and clock steps in it
    // The name's address from each of these on. The first is the one in
    // force at FDeMs, from before it or the name's first ever: never a
    // change, so a name that never moved shows none.
    std::vector<TEnderecoDoNome> FEnderecos;
};

// Slices of at most XFatias across [XDeMs, XAteMs), none narrower than a
// few cycles. Raw cycles while a
// slice would hold few of them and the file still has them all (they are
// kept for fewer days than the minutes); minute summaries otherwise.
TDadosGrafico DadosDoGrafico(TLeitorHistorico &XLeitor, const QString &XEndereco, int64_t XDeMs, int64_t XAteMs,
                             int XFatias);

// The outages a run of cycles shows, as the history records them: from the
// first unanswered cycle to the first answered one (still open at the end).
std::vector<TQueda> QuedasDosCiclos(const std::vector<TCicloHistorico> &XCiclos);

// The top of the vertical scale: the 99th percentile of the slices'
// greatest times, so that one spike does not flatten the rest; with XTudo
// the greatest of all. In ms, with some room above; 1 ms when nothing answered.
double TetoDaEscalaMs(const std::vector<TFatia> &XFatias, bool XTudo);

// The figures a person looks for in a range.
struct TNumerosFaixa {
    int64_t FEnviados = 0;
    int64_t FPerdidos = 0;
    int32_t FMedianaUs = -1;
    int32_t FMinimoUs = -1;
    int32_t FMaximoUs = -1;
    double FJitterUs = -1; // mean absolute difference between consecutive replies; -1 for fewer than two
};
TNumerosFaixa NumerosDosCiclos(const std::vector<TCicloHistorico> &XCiclos);
// The same from slices, which may be of minute summaries: the median is
// the slices' medians weighted by their answers, and there is no jitter.
TNumerosFaixa NumerosDasFatias(const std::vector<TFatia> &XFatias);
// "Perda 1,2% · mediana 0,215 ms · mín 0,180 · máx 3,402 · jitter 0,041 ms"
// (without jitter when it is not known and XJitter is false).
QString TextoNumeros(const TNumerosFaixa &XNumeros, bool XJitter = true);

// Exports. Times in ISO 8601 UTC with milliseconds, reply times in ms with
// three decimals, empty for lost; comma separated, a header line first.
QByteArray CsvCiclos(const QString &XEndereco, const std::vector<TCicloHistorico> &XCiclos);
QByteArray CsvMinutos(const QString &XEndereco, const std::vector<TResumoMinuto> &XMinutos);
// The outages' latest cause, and the first trace at the alarm and at the
// return of each (XRastros by TQueda::FId, as TLeitorHistorico::Rastros
// gives them) in one column each, by RotaEmLinha: one row per outage.
QByteArray CsvQuedas(const QString &XEndereco, const std::vector<TQueda> &XQuedas,
                     const std::map<int64_t, std::vector<TRastro>> &XRastros = {});

// A trace in one line: each hop's TTL, who answered ("???" for none), the
// answers of those sent and their mean, "; " between hops:
// "1 10.91.1.1 3/3 0.4ms; 2 ???; 3 198.18.0.1 2/3 12.5ms".
QString RotaEmLinha(const TRastro &XRastro);

// One hop of a trace in the route page's figures: its answers in probe
// order, the rest of those sent lost.
TEstatisticaSalto EstatisticaDoSalto(const TSaltoRastro &XSalto);

// "12,345 ms"-style figures: µs shown as ms with three decimals.
QString TextoMs(int32_t XUs);
