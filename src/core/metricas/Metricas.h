#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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

// One window's series in a file that several windows share. Each write reads
// the file under a lock, adds the cycles since the last write to what it
// holds for the host watched now, and keeps every other line as it is: the
// counters of a host two windows watch in turn only grow, and what another
// window or another program put there stays byte for byte.
class TMetricas {
public:
    // Series of (host, ip), as labelled in the file.
    using TChave = std::pair<QString, QString>;

    explicit TMetricas(const QString &XArquivo);

    // Whether the file may be written: absent, empty, or one Velmora wrote.
    // XErro, in Portuguese, says why not.
    bool Verificar(QString *XErro = nullptr) const;

    // One evaluated cycle: reply times in µs (-1 lost), when its probes went
    // out, whether an alarmed outage goes on, and how long a probe waits.
    // Counted at the next write.
    void Ciclo(const QString &XHost, const QString &XIp, const std::array<int32_t, 3> &XTemposUs,
               int64_t XInicioMs, bool XAlarme, int XEsperaMs);

    // Under the lock: reads the file, merges and renames a new one over it,
    // so a reader never sees half a file. A file Velmora did not write is
    // left alone; the cycles wait for a write that succeeds.
    bool Gravar(QString *XErro = nullptr);

    // The file's next text from what it holds now, as a write that succeeds
    // makes it: lines that are not valid exposition text are dropped.
    QByteArray Mesclar(const QByteArray &XAtual);

    // Whether XTexto is a metrics file Velmora wrote, or empty.
    static bool DoVelmora(const QByteArray &XTexto);

    // The first line of every file written.
    static const char *const Marca;

private:
    struct TPedido {
        TChave FChave;
        std::array<int32_t, 3> FTemposUs;
        int64_t FInicioMs;
        bool FAlarme;
        int FEsperaMs;
    };
    // The host the last cycle watched, and up to when its outage is counted
    // (-1: not in one, or its start is not known).
    struct TEstado {
        TChave FChave;
        bool FTemChave = false;
        int64_t FContadaAteMs = -1;
    };
    QByteArray Compor(const QByteArray &XAtual, TEstado &XEstado) const;

    QString FArquivo;
    std::deque<TPedido> FPendentes; // cycles not yet in the file
    TEstado FEstado;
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
