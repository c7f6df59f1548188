#pragma once

#include "core/historico/Registros.h"
#include "core/rota/Rota.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

struct sqlite3;

// The reader, for charts and exports: its own read-only connection, opened
// at the first query. Queries of a missing or unreadable file give nothing.
// UI thread.
class TLeitorHistorico {
public:
    explicit TLeitorHistorico(const QString &XArquivo);
    ~TLeitorHistorico();
    TLeitorHistorico(const TLeitorHistorico &) = delete;
    TLeitorHistorico &operator=(const TLeitorHistorico &) = delete;

    QStringList Enderecos();
    // When XEndereco's newest cycle went out; -1 when it has none.
    int64_t UltimoCiclo(const QString &XEndereco);
    // Rows in [XDeMs, XAteMs), oldest first.
    std::vector<TCicloHistorico> Ciclos(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs);
    std::vector<TResumoMinuto> Minutos(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs);
    // Outages that overlap [XDeMs, XAteMs), oldest first, with their ids and
    // latest causes.
    std::vector<TQueda> Quedas(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs);
    // What was judged to be behind outage XQuedaId (TQueda::FId), each change
    // of it, and the traces kept with it: oldest first.
    std::vector<TCausaHistorico> Causas(int64_t XQuedaId);
    std::vector<TRastro> Rastros(int64_t XQuedaId);
    // Spans of a degraded link that overlap the range (start and end only).
    std::vector<TQueda> Degradacoes(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs);
    // Sleeps, stops and clock steps that overlap the range, oldest first.
    std::vector<TPausaHistorico> Pausas(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs);
    // The addresses a host name was probed at, from each row's FQuandoMs on:
    // those in [XDeMs, XAteMs), oldest first, and the one in force before
    // XAntesDeMs (none when the name has no row before it).
    std::vector<TEnderecoDoNome> EnderecosDoNome(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs);
    std::optional<TEnderecoDoNome> EnderecoDoNomeAntes(const QString &XEndereco, int64_t XAntesDeMs);
    // How many raw cycles fall in the range, to choose between rows and
    // summaries; counting stops at XLimite.
    int64_t ContarCiclos(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs,
                         int64_t XLimite = std::numeric_limits<int64_t>::max());
    // The minute summaries of [XDeMs, XAteMs) gathered into slices XLarguraMs
    // wide from XDeMs, in SQL, one TFatia per slice that has any minute:
    // counts summed, least of the least, greatest of the greatest, and the
    // 10th, 50th and 90th percentiles as means of the minutes' weighted by
    // their answers (an approximation: the raw times are gone). Slices of
    // whole hours from the start of an hour read the hourly sums, which give
    // the same figures.
    std::vector<TFatia> MinutosPorFatia(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs, int64_t XLarguraMs);

private:
    bool Abrir();
    // Outages ("quedas", with their flags) or degraded spans ("degradacoes").
    std::vector<TQueda> Spans(const char *XTabela, const QString &XEndereco, int64_t XDeMs, int64_t XAteMs);

    QString FArquivo;
    sqlite3 *FDb = nullptr;
    // The file the connection has open: another one under the name is opened anew.
    uint64_t FDispositivo = 0;
    uint64_t FInode = 0;
};
