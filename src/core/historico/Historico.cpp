/*
 * Queues what happened on the calling thread and carries it out, one request at a time, on a
 * second thread that owns the only TGravador. The recording methods fill a TPedido and hand it to
 * Enfileirar, which starts the thread at the first request; Executar takes requests from the front
 * and calls the writer with the mutex released. FFila, FPendentes, FFim and FLimpando are shared
 * under FMutex. FMudou serves both directions: it wakes the worker for new work or the end, and
 * Esvaziar when work is done.
 */
#include "core/historico/Historico.h"

#include "core/historico/Gravador.h"

#include <QMetaObject>

#include <memory>
#include <system_error>

using historico::TGravador;
using historico::TRelogio;

// One flat record for every kind of request. Executar reads only the fields that belong to FTipo;
// the others keep their defaults.
struct THistorico::TPedido {
    enum class TTipo { Ciclo, Alarme, Parada, Degradada, Normalizada, Pausa, Retencao, Causa, Rastro, EnderecoDoNome };
    TTipo FTipo = TTipo::Ciclo;
    QString FEndereco;
    TCicloHistorico FCiclo;
    int FConfirmar = 1;
    int64_t FQuandoMs = 0;
    TPausaHistorico FPausa;
    TRetencao FRetencao;
    TCausaHistorico FCausa;
    TRastro FRastro;
    TEnderecoDoNome FMudanca;
};

THistorico::THistorico(const QString &XArquivo, TRetencao XRetencao, QObject *XParent)
    : QObject(XParent), FArquivo(XArquivo), FRetencao(XRetencao)
{
    // Nothing else here: the file and the thread wait for the first request.
}

THistorico::~THistorico()
{
    {
        // Set under the mutex, so the worker cannot miss it between testing FFim and going to
        // sleep on FMudou.
        std::lock_guard<std::mutex> TmpLock(FMutex);
        FFim = true;
    }
    FMudou.notify_all();
    // Joined before QObject goes: every Aviso the thread posted still finds us.
    if (FThread.joinable())
        FThread.join();
    for (TPedido *P : FFila)
        delete P;
}

// Takes ownership of XPedido: it is deleted here when no thread can be started, otherwise by the
// worker once carried out.
void THistorico::Enfileirar(TPedido *XPedido)
{
    {
        std::lock_guard<std::mutex> TmpLock(FMutex);
        // Tested under the mutex, so two callers cannot both start a thread. The new thread needs
        // the same mutex to look at the queue and so finds this request already in it.
        if (!FThread.joinable()) {
            try {
                FThread = std::thread(&THistorico::Executar, this);
            } catch (const std::system_error &) {
                // No thread to be had: this one is dropped, the next tries again.
                delete XPedido;
                return;
            }
        }
        FFila.push_back(XPedido);
        // Counts queued requests plus the one being carried out. With two queued and the first
        // taken, FFila holds one but FPendentes is still 2, so Esvaziar goes on waiting.
        ++FPendentes;
    }
    // The worker and Esvaziar sleep on the same variable: waking just one could pick Esvaziar and
    // leave the worker asleep with work queued.
    FMudou.notify_all();
}

void THistorico::Registrar(const QString &XEndereco, const TCicloHistorico &XCiclo, int XConfirmar)
{
    auto *P = new TPedido;
    P->FTipo = TPedido::TTipo::Ciclo;
    P->FEndereco = XEndereco;
    P->FCiclo = XCiclo;
    P->FConfirmar = XConfirmar;
    Enfileirar(P);
}

void THistorico::Pausa(const QString &XEndereco, const TPausaHistorico &XPausa)
{
    auto *P = new TPedido;
    P->FTipo = TPedido::TTipo::Pausa;
    P->FEndereco = XEndereco;
    P->FPausa = XPausa;
    Enfileirar(P);
}

void THistorico::EnderecoDoNome(const QString &XEndereco, const TEnderecoDoNome &XMudanca)
{
    auto *P = new TPedido;
    P->FTipo = TPedido::TTipo::EnderecoDoNome;
    P->FEndereco = XEndereco;
    P->FMudanca = XMudanca;
    Enfileirar(P);
}

void THistorico::Alarme(const QString &XEndereco, int64_t XQuandoMs)
{
    auto *P = new TPedido;
    P->FTipo = TPedido::TTipo::Alarme;
    P->FEndereco = XEndereco;
    P->FQuandoMs = XQuandoMs;
    Enfileirar(P);
}

void THistorico::Degradada(const QString &XEndereco, int64_t XQuandoMs, bool XDesde)
{
    auto *P = new TPedido;
    // Two kinds carry the flag through the queue; Executar turns them back into the one bool that
    // Degradacao takes.
    P->FTipo = XDesde ? TPedido::TTipo::Degradada : TPedido::TTipo::Normalizada;
    P->FEndereco = XEndereco;
    P->FQuandoMs = XQuandoMs;
    Enfileirar(P);
}

void THistorico::Parada(const QString &XEndereco, int64_t XQuandoMs)
{
    auto *P = new TPedido;
    P->FTipo = TPedido::TTipo::Parada;
    P->FEndereco = XEndereco;
    P->FQuandoMs = XQuandoMs;
    Enfileirar(P);
}

void THistorico::Causa(const QString &XEndereco, const TCausaHistorico &XCausa)
{
    auto *P = new TPedido;
    P->FTipo = TPedido::TTipo::Causa;
    P->FEndereco = XEndereco;
    P->FCausa = XCausa;
    Enfileirar(P);
}

void THistorico::Rastro(const QString &XEndereco, const TRastro &XRastro)
{
    auto *P = new TPedido;
    P->FTipo = TPedido::TTipo::Rastro;
    P->FEndereco = XEndereco;
    P->FRastro = XRastro;
    Enfileirar(P);
}

// Goes through the queue like the rest, so the writer's retention changes only on its own thread
// and after the requests queued before it. FRetencao here keeps the constructor's value.
void THistorico::DefinirRetencao(TRetencao XRetencao)
{
    auto *P = new TPedido;
    P->FTipo = TPedido::TTipo::Retencao;
    P->FRetencao = XRetencao;
    Enfileirar(P);
}

// Blocks without a time limit, and requests that other threads add meanwhile prolong the wait.
void THistorico::Esvaziar()
{
    std::unique_lock<std::mutex> TmpLock(FMutex);
    FMudou.wait(TmpLock, [this] { return FPendentes == 0 && !FLimpando; });
}

// Called on the worker's thread. The queued call emits Aviso in the thread this object lives in,
// once that thread's event loop runs.
void THistorico::Avisar(const QString &XTexto)
{
    QMetaObject::invokeMethod(this, [this, XTexto] { emit Aviso(XTexto); }, Qt::QueuedConnection);
}

void THistorico::Executar()
{
    // Built, used and destroyed on this thread, so the file is closed before the destructor's join
    // returns.
    TGravador G(FArquivo, FRetencao, [this](const QString &XTexto) { Avisar(XTexto); });
    std::unique_lock<std::mutex> TmpLock(FMutex);
    for (;;) {
        if (!FFila.empty()) {
            std::unique_ptr<TPedido> P(FFila.front());
            FFila.pop_front();
            // Released while the file is written, so queueing a request does not wait for the
            // disk.
            TmpLock.unlock();
            switch (P->FTipo) {
            case TPedido::TTipo::Ciclo:
                G.Ciclo(P->FEndereco, P->FCiclo, P->FConfirmar);
                break;
            case TPedido::TTipo::Alarme:
                G.Alarme(P->FEndereco, P->FQuandoMs);
                break;
            case TPedido::TTipo::Degradada:
            case TPedido::TTipo::Normalizada:
                G.Degradacao(P->FEndereco, P->FQuandoMs, P->FTipo == TPedido::TTipo::Degradada);
                break;
            case TPedido::TTipo::Parada:
                G.Parada(P->FEndereco, P->FQuandoMs);
                break;
            case TPedido::TTipo::Pausa:
                G.Pausa(P->FEndereco, P->FPausa);
                break;
            case TPedido::TTipo::EnderecoDoNome:
                G.EnderecoDoNome(P->FEndereco, P->FMudanca);
                break;
            case TPedido::TTipo::Causa:
                G.Causa(P->FEndereco, P->FCausa);
                break;
            case TPedido::TTipo::Rastro:
                G.Rastro(P->FEndereco, P->FRastro);
                break;
            case TPedido::TTipo::Retencao:
                G.DefinirRetencao(P->FRetencao);
                break;
            }
            P.reset();
            // Read without the mutex, since no other thread touches G.
            const bool TmpLimpando = G.TemLimpeza();
            TmpLock.lock();
            // Published in the same locked section that lowers FPendentes; otherwise Esvaziar
            // could see no requests left and miss a pass that is still active.
            FLimpando = TmpLimpando;
            --FPendentes;
            FMudou.notify_all();
            continue;
        }
        // What is queued is written; a retention pass under way waits for the next run.
        if (FFim)
            break;
        if (G.TemLimpeza()) {
            // One step, then the queue again: cycles never wait behind a whole pass.
            TmpLock.unlock();
            G.PassoLimpeza();
            const bool TmpLimpando = G.TemLimpeza();
            TmpLock.lock();
            FLimpando = TmpLimpando;
            FMudou.notify_all();
            continue;
        }
        const TRelogio::time_point TmpProxima = G.ProximaLimpeza();
        // No deadline yet, so the wait has no time limit; a wake without cause just goes round the
        // loop again.
        if (TmpProxima == TRelogio::time_point::max()) {
            FMudou.wait(TmpLock);
            continue;
        }
        // A request or the end may arrive while the mutex is being taken back after the timeout.
        // Those go first; an overdue deadline times out at once on a later round.
        if (FMudou.wait_until(TmpLock, TmpProxima) == std::cv_status::timeout && FFila.empty() && !FFim) {
            TmpLock.unlock();
            G.LimpezaVenceu();
            const bool TmpLimpando = G.TemLimpeza();
            TmpLock.lock();
            FLimpando = TmpLimpando;
        }
    }
}
