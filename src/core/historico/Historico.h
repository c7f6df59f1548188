#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

struct sqlite3;

// The link's history in one SQLite file (Velmora.db): every evaluated
// cycle, per-minute summaries and outages, per watched address. Several
// windows on one folder write the same file at once.

// One evaluated cycle.
struct TCicloHistorico {
    int64_t FInicioMs = 0;                          // when its probes went out, UTC ms
    std::array<int32_t, 3> FTemposUs{-1, -1, -1};   // each probe's reply time in µs, -1 lost

    int Respostas() const;
};

// One minute of one address. Reply times in µs, -1 when nothing answered.
struct TResumoMinuto {
    int64_t FMinutoMs = 0; // start of the minute, UTC ms
    int FEnviados = 0;
    int FPerdidos = 0;
    int32_t FMinimoUs = -1;
    int32_t FP10Us = -1;
    int32_t FP25Us = -1;
    int32_t FP50Us = -1;
    int32_t FP75Us = -1;
    int32_t FP90Us = -1;
    int32_t FMaximoUs = -1;

    bool operator==(const TResumoMinuto &) const = default;
};

// From the first unanswered cycle to the first answered one, by the cycles'
// starts: windows on one address make one outage of their cycles together.
struct TQueda {
    int64_t FInicioMs = 0;
    int64_t FFimMs = -1;  // -1: still open
    bool FAlarme = false; // the connection-loss alarm was raised during it
    bool FParada = false; // closed by the end of the run, not by an answer
};

// One slice of a chart's time axis: [FInicioMs, FFimMs). Reply times in µs,
// -1 when nothing answered in it.
struct TFatia {
    int64_t FInicioMs = 0;
    int64_t FFimMs = 0;
    int FEnviados = 0;
    int FPerdidos = 0;
    int32_t FMinimoUs = -1;
    int32_t FP10Us = -1;
    int32_t FP50Us = -1;
    int32_t FP90Us = -1;
    int32_t FMaximoUs = -1;

    bool operator==(const TFatia &) const = default;
};

// The XQ quantile (0 to 1) of sorted values, interpolated linearly between
// the two nearest ranks; -1 for none.
int32_t Percentil(const std::vector<int32_t> &XOrdenados, double XQ);

// The summary of the cycles of one minute (those outside it are ignored).
TResumoMinuto ResumirMinuto(int64_t XMinutoMs, const std::vector<TCicloHistorico> &XCiclos);

// How long rows are kept; outages are kept for ever.
struct TRetencao {
    int FDiasCiclos = 14;
    int FDiasMinutos = 400;
};

// [Historico] DiasCiclos / DiasMinutos of Velmora.ini in XDiretorio; the
// defaults for what is missing or not a positive number.
TRetencao LerRetencao(const QString &XDiretorio);

// The writer. The UI thread only queues what happened; a thread of its own
// opens the file at the first need and writes each cycle in a transaction
// of its own, so a kill -9 loses at most the cycle being written. Faults
// (a corrupt file set aside, a full disk) are said once each through Aviso.
class THistorico : public QObject {
    Q_OBJECT
public:
    THistorico(const QString &XArquivo, TRetencao XRetencao = TRetencao{}, QObject *XParent = nullptr);
    // Writes what is still queued, then ends its thread.
    ~THistorico() override;

    void Registrar(const QString &XEndereco, const TCicloHistorico &XCiclo);
    // The alarm was raised: marks the open outage of XEndereco.
    void Alarme(const QString &XEndereco, int64_t XQuandoMs);
    // The run ended: an open outage of XEndereco closes at XQuandoMs, as
    // stopped, and so does a degraded span, unless another window is still
    // running on XEndereco (then they are its to end).
    void Parada(const QString &XEndereco, int64_t XQuandoMs);
    // The link to XEndereco was found degraded (XDesde), or normal again, at XQuandoMs.
    void Degradada(const QString &XEndereco, int64_t XQuandoMs, bool XDesde);

    // Waits until everything queued so far is written, and a retention pass
    // under way is done (tests, benchmark).
    void Esvaziar();

    const QString &Arquivo() const { return FArquivo; }

signals:
    void Aviso(const QString &XTexto);

private:
    struct TPedido;
    void Enfileirar(TPedido *XPedido);
    void Executar();
    void Avisar(const QString &XTexto);

    QString FArquivo;
    TRetencao FRetencao;
    std::mutex FMutex;
    std::condition_variable FMudou;
    std::deque<TPedido *> FFila;
    int FPendentes = 0;
    bool FFim = false;
    bool FLimpando = false; // a retention pass is under way; Esvaziar waits for it too
    std::thread FThread;
};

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
    // Rows in [XDeMs, XAteMs), oldest first.
    std::vector<TCicloHistorico> Ciclos(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs);
    std::vector<TResumoMinuto> Minutos(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs);
    // Outages that overlap [XDeMs, XAteMs), oldest first.
    std::vector<TQueda> Quedas(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs);
    // Spans of a degraded link that overlap the range (start and end only).
    std::vector<TQueda> Degradacoes(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs);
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
