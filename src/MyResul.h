#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

struct TPingResult;

// Run counters of one monitoring run.
class TMyResul {
public:
    int32_t Contador = 0; // probes counted, answered or not
    int32_t Falhas = 0;   // probes without an answer
    int32_t Media = 0;    // average reply time; written by the summary only
    QVector<int32_t> TempoList; // reply time of every answered probe

    // Media survives: it keeps the last summary's value.
    void Clear();
    int Count() const { return int(TempoList.size()); }
    void AddTempo(int32_t XTempo);
    void IncFalha();
};

// One probe line: sequence number, address, payload, TTL, reply time.
// The verdict (" -> OK" / " -> NO") is appended by the loop.
QString LinhaSonda(int32_t XSequencia, const TPingResult &XResult);

// " (33.33% de perda)", with the separators of XLocale.
QString TextoPerda(double XPercent, const QLocale &XLocale);

// The summary lines of a run. Stores the mean reply time in XResult.Media.
QStringList TextoResumo(TMyResul &XResult, const QLocale &XLocale = QLocale());

// Messages the loop writes when a cycle cannot run at all.
QString TextoEnderecoInvalido(const QString &XEndereco);
QString TextoSemPermissaoICMP();
