#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

// The figures of one hop on the route page: every probe sent at its TTL
// ends as an answer (with its time) or a loss.
class TEstatisticaSalto {
public:
    void Resposta(int32_t XTempoUs);
    void Perda();

    int Enviados() const { return FEnviados; }
    int Respostas() const { return FRespostas; }
    // 0..100; 0 before the first probe.
    double PerdaPct() const;
    // In ms; -1 before the first answer. Last is the newest answer's time.
    double UltimoMs() const { return FRespostas ? FUltimoUs / 1000.0 : -1; }
    double MediaMs() const { return FRespostas ? FMediaUs / 1000.0 : -1; }
    double MelhorMs() const { return FRespostas ? FMelhorUs / 1000.0 : -1; }
    double PiorMs() const { return FRespostas ? FPiorUs / 1000.0 : -1; }
    // Population standard deviation of the answers' times.
    double DesvioMs() const;

private:
    int FEnviados = 0;
    int FRespostas = 0;
    int32_t FUltimoUs = 0;
    int32_t FMelhorUs = 0;
    int32_t FPiorUs = 0;
    // Welford's running mean and sum of squared deviations: no loss of
    // precision after hours of near-equal times.
    double FMediaUs = 0;
    double FM2 = 0;
};

// One row of the route page.
struct TSaltoRota {
    int FTtl = 0;
    QString FEndereco;  // the newest address that answered at this TTL; empty: silent so far
    QString FNome;      // its reverse name, when one came
    TEstatisticaSalto FEstatistica;
    bool FDestino = false;      // the destination answered at this TTL
    bool FInalcancavel = false; // FEndereco said the destination is unreachable
    bool FLimiteIcmp = false;   // its loss does not carry on: see MarcarLimites
};

// Marks the hops whose loss does not carry on to the path after them: a hop
// whose loss is greater than that of every later hop that answered at all
// is a router that rate-limits its own ICMP answers, not a lossy link. The
// last hop (the destination) is never marked; a hop with no later answering
// hop neither (the path may well break there).
void MarcarLimites(std::vector<TSaltoRota> &XSaltos);

// The path's loss, in percent: the destination's own. A path whose end did
// not answer (not reached, or unreachable) loses everything once probed.
double PerdaCaminho(const std::vector<TSaltoRota> &XSaltos);

// Text of the text "Nota" column for a hop.
QString NotaSalto(const TSaltoRota &XSalto);
// The host column: "name (address)", the address alone, or "???" when silent.
QString HostSalto(const TSaltoRota &XSalto);
// One figure of a cell as shown: ms with one decimal, "-" before any answer.
QString TextoMs(double XMs);
QString TextoPerda(const TSaltoRota &XSalto);

// The table as plain text with aligned columns, headed by the destination
// and the time, for a support desk's ticket.
QString RelatorioRota(const QString &XDestino, const QDateTime &XQuando, const std::vector<TSaltoRota> &XSaltos);
