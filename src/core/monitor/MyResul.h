#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>

struct TPingResult;

// Run counters of one monitoring run. Reply times are kept as running
// values (count, sum, least, greatest): all the summary needs, in constant
// memory however long the run.
class TMyResul {
public:
    int64_t Contador = 0; // probes counted, answered or not
    int64_t Falhas = 0;   // probes without an answer
    int32_t Media = 0;    // average reply time; written by the summary only

    // Media survives: it keeps the last summary's value.
    void Clear();
    int64_t Count() const { return FRespondidos; } // answered probes
    void AddTempo(int32_t XTempo);
    void IncFalha();

    int64_t Soma() const { return FSoma; }
    // Only meaningful once Count() is at least 1.
    int32_t Menor() const { return FMenor; }
    int32_t Maior() const { return FMaior; }

private:
    int64_t FRespondidos = 0;
    int64_t FSoma = 0;
    int32_t FMenor = 0;
    int32_t FMaior = 0;
};

// One probe line: sequence number, address, payload, TTL, reply time.
// The verdict (" -> OK" / " -> NO") is appended by the loop.
QString LinhaSonda(int64_t XSequencia, const TPingResult &XResult);

// " (33.33% de perda)": ASCII digits with the separators of XLocale.
QString TextoPerda(double XPercent, const QLocale &XLocale);

// The summary lines of a run. Stores the mean reply time in XResult.Media.
QStringList TextoResumo(TMyResul &XResult, const QLocale &XLocale = QLocale());

// Messages the loop writes when a cycle cannot run at all.
QString TextoEnderecoInvalido(const QString &XEndereco);
// A Test on a name that gave no address.
QString TextoNomeNaoResolvido(const QString &XNome, const QString &XErro);
QString TextoSemPermissaoICMP();
