#pragma once

#include "core/historico/Leitor.h"
#include "core/historico/Percentis.h"
#include "core/historico/Registros.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

// The link's history in one SQLite file (Velmora.db): every evaluated
// cycle, per-minute summaries and outages, per watched address. Several
// windows on one folder write the same file at once.
//
// The rows are in Registros.h, a minute's maths in Percentis.h and the
// reader in Leitor.h, all of them included here. The writer's work on the
// file (Gravador.h) is for this folder only.

// How long rows are kept; outages, pauses and a name's addresses are kept
// for ever.
struct TRetencao {
    int FDiasCiclos = 14;
    int FDiasMinutos = 400;
};

// [Historico] DiasCiclos / DiasMinutos of Velmora.ini in XDiretorio; the
// defaults for what is missing or not a positive number.
TRetencao LerRetencao(const QString &XDiretorio);

// Removes every row of XEndereco from the file (cycles, summaries, outages
// with their causes and traces, degraded spans, pauses, a name's addresses).
// The address stays known, so a window still writing to it goes on. A
// connection of its own that may wait for other writers: never on the UI
// thread. False with XErro in Portuguese on failure.
bool ApagarHistorico(const QString &XArquivo, const QString &XEndereco, QString *XErro);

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

    // XConfirmar: answered cycles in a row that end an outage.
    void Registrar(const QString &XEndereco, const TCicloHistorico &XCiclo, int XConfirmar = 1);
    // The alarm was raised: marks the open outage of XEndereco.
    void Alarme(const QString &XEndereco, int64_t XQuandoMs);
    // The run ended: an open outage of XEndereco closes at XQuandoMs, as
    // stopped, and so does a degraded span, unless another window is still
    // running on XEndereco (then they are its to end).
    void Parada(const QString &XEndereco, int64_t XQuandoMs);
    // A sleep or a stop of the program: kept as its own span, and an outage
    // open then ends where it began. A clock step is only kept.
    void Pausa(const QString &XEndereco, const TPausaHistorico &XPausa);
    // A host name XEndereco was probed at XMudanca.FIp from XMudanca.FQuandoMs
    // on: kept when it is a change (another FIp than the one in force then,
    // or the name's first), so two windows on one name keep one row per change.
    void EnderecoDoNome(const QString &XEndereco, const TEnderecoDoNome &XMudanca);
    // The link to XEndereco was found degraded (XDesde), or normal again, at XQuandoMs.
    void Degradada(const QString &XEndereco, int64_t XQuandoMs, bool XDesde);
    // What is behind XEndereco's open outage, as judged at XCausa.FQuandoMs:
    // kept when it is a change (another FCausa than the one in force then),
    // dropped when no outage is open. Two windows judging the same outage
    // keep one row per change between them.
    void Causa(const QString &XEndereco, const TCausaHistorico &XCausa);
    // A trace of the route, kept with an outage of XEndereco, hop by hop: one
    // at the alarm goes with the open outage (or the latest, if it closed
    // while the trace ran); one at the return with the latest that ended.
    // Dropped when the address has no outage.
    void Rastro(const QString &XEndereco, const TRastro &XRastro);

    // New retention (the settings were saved): the next pass keeps to it.
    void DefinirRetencao(TRetencao XRetencao);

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
