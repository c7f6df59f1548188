#pragma once

#include <QString>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// The figures of the watched host in the Prometheus text format, for
// node_exporter's textfile collector: written after every cycle to a file
// beside it and renamed over the old one. No widgets, no threads.

// [Metricas] Arquivo= of Velmora.ini in XDiretorio; empty when not set.
QString LerArquivoMetricas(const QString &XDiretorio);

// The median of a cycle's answered reply times, in µs; -1 when none came.
double MedianaDoCicloUs(const std::array<int32_t, 3> &XTemposUs);

// One watched host's series, as the file holds them.
struct TSerieMetricas {
    // Reply-time buckets: 50 µs doubling up to about 26 s, then +Inf.
    static constexpr int NumBaldes = 20;
    static double LimiteBalde(int XIndice) { return 50e-6 * double(uint64_t(1) << XIndice); }

    std::array<uint64_t, NumBaldes> FBaldes{}; // answers at or under each limit (cumulative)
    uint64_t FRespostas = 0;                   // the histogram's _count
    double FSomaSegundos = 0;                  // its _sum
    uint64_t FPedidos = 0;                     // probes sent
    int FSucesso = 0;                          // the last cycle got an answer
    double FDuracaoSegundos = 0;               // the last cycle's median reply time (its wait when none)
    int FAlarme = 0;                           // an alarmed outage goes on
    uint64_t FQuedas = 0;                      // outages begun (cycles without any answer)
    double FSegundosQueda = 0;                 // time spent in them
    double FUltimoCiclo = 0;                   // Unix time of the last cycle

    // Private to the writer: where an outage going on began, in ms.
    int64_t FQuedaDesdeMs = -1;
    int64_t FQuedaContadaAteMs = -1;
};

class TMetricas {
public:
    // Series of (host, ip), as labelled in the file.
    using TChave = std::pair<QString, QString>;

    explicit TMetricas(const QString &XArquivo);

    // Reads what the file holds now, so counters go on from their last
    // values after a restart, and the series of other windows stay.
    // A missing file is no fault.
    bool Carregar(QString *XErro = nullptr);

    // One evaluated cycle: reply times in µs (-1 lost), when its probes went
    // out, whether an alarmed outage goes on, and how long a probe waits.
    void Ciclo(const QString &XHost, const QString &XIp, const std::array<int32_t, 3> &XTemposUs,
               int64_t XInicioMs, bool XAlarme, int XEsperaMs);

    // The file's text, every series, families grouped as the format asks.
    QString Texto() const;

    // Merges with what the file holds now (another window may watch another
    // host) under a lock, writes a temporary file in the same folder and
    // renames it over the old one: a reader never sees half a file.
    bool Gravar(QString *XErro = nullptr);

    const std::map<TChave, TSerieMetricas> &Series() const { return FSeries; }

    // Parses exposition text into series; lines of other names are dropped.
    static std::map<TChave, TSerieMetricas> Ler(const QString &XTexto);

private:
    QString FArquivo;
    std::map<TChave, TSerieMetricas> FSeries;
    std::vector<TChave> FNossas; // the series this window writes
};

// Writes the metrics file on a thread of its own: the rename and the flush
// to disk stay off the probe timing.
class TGravadorMetricas {
public:
    // XFalha is called on the writer's thread, once per distinct text.
    TGravadorMetricas(const QString &XArquivo, std::function<void(const QString &)> XFalha);
    // Writes what is queued, then ends its thread.
    ~TGravadorMetricas();
    TGravadorMetricas(const TGravadorMetricas &) = delete;
    TGravadorMetricas &operator=(const TGravadorMetricas &) = delete;

    void Ciclo(const QString &XHost, const QString &XIp, const std::array<int32_t, 3> &XTemposUs, int64_t XInicioMs,
               bool XAlarme, int XEsperaMs);
    // Waits until everything queued so far is written (tests).
    void Esvaziar();

private:
    struct TPedido {
        QString FHost, FIp;
        std::array<int32_t, 3> FTemposUs;
        int64_t FInicioMs;
        bool FAlarme;
        int FEsperaMs;
    };
    void Rodar();

    TMetricas FMetricas;
    std::function<void(const QString &)> FFalha;
    QString FUltimaFalha;
    std::mutex FMutex;
    std::condition_variable FMudou;
    std::deque<TPedido> FFila;
    bool FOcupado = false;
    bool FFim = false;
    std::thread FThread;
};
