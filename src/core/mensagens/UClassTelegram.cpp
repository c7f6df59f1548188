/*
 * Sends Telegram messages on detached threads and brings their errors back to the application's
 * thread. Create counts a worker and starts it; the worker sends through a TTelegramApi, reports
 * the outcome to the caller's callback, frees itself and lowers the count. Error texts travel
 * through Postar, which queues them on the application's event loop. One mutex guards the count,
 * the two receivers and the closing flag. At exit the order matters: cancel the requests, wait
 * with AguardarTodos, then call Encerrar.
 */
#include "core/mensagens/UClassTelegram.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Never destroyed: a detached worker may still finish while the process exits.
struct TEstado {
    std::mutex FMutex;
    std::condition_variable FFim;
    // Raised before a thread starts and lowered as its last step, so zero means no worker is
    // running or about to start.
    int FVivos = 0;
    TTelegramThread::TAvisoErro FAviso;
    std::function<void(const QString &)> FFalhaLocal;
    bool FEncerrando = false;
};

TEstado &Estado()
{
    static auto *TmpEstado = new TEstado;
    return *TmpEstado;
}

// Last touch of shared state by a worker: AguardarTodos may return right after.
void WorkerTerminou()
{
    std::lock_guard<std::mutex> TmpLock(Estado().FMutex);
    --Estado().FVivos;
    Estado().FFim.notify_all();
}

} // namespace

TTelegramApi::TTelegramApi(const std::string &XToken, const TTelegramConfig &XConfig, int XBot)
    : TTelegramSender(XToken), FChatId(XConfig.FChatId), FChatIdValido(XConfig.FChatIdValido), FBot(XBot)
{
    SetBaseUrl(XConfig.FApiUrl);
    SetCaFile(XConfig.FCaFile);
    SetTimeoutMs(XConfig.FTimeoutMs);
}

void TTelegramApi::EnviarMsg(const std::string &XMsg)
{
    if (FChatIdValido)
        EnviarMsg(FChatId, XMsg);
}

void TTelegramApi::EnviarMsg(int64_t XID, const std::string &XMsg)
{
    sendMessage(XID, XMsg);
}

void TTelegramApi::DebugMessage(const std::string &XMsg)
{
    TTelegramSender::DebugMessage(XMsg);
}

void TTelegramApi::ErrorMessage(const std::string &XMsg)
{
    // Desfecho() must already hold this reply's outcome when the base class calls here, since the
    // choice to show a box reads it.
    TTelegramSender::ErrorMessage(XMsg);
    // A held message that is sent again, or a check whose outcome goes to
    // its caller (a negative bot number): no box.
    if ((FReter && Passageiro(Desfecho())) || FBot < 0)
        return;
    TTelegramThread::Avisar(FBot, QString::fromStdString("Error: " + XMsg));
}

void TTelegramApi::InfoMessage(const std::string &XMsg)
{
    TTelegramSender::InfoMessage(XMsg);
}

// FReter is computed from the member FFim, because XFim has been moved from by then; FFim must
// therefore stay declared before FReter. Without a callback nobody could keep the message, so it
// is not treated as held.
TTelegramThread::TTelegramThread(const std::string &XToken, const std::string &XMsg, int64_t XChatId,
                                 const TTelegramConfig &XConfig, int XBot, TFim XFim, bool XReter)
    : FToken(XToken), FMsg(XMsg), FChatId(XChatId), FConfig(XConfig), FBot(XBot), FFim(std::move(XFim)),
      FReter(XReter && FFim)
{
}

void TTelegramThread::Create(const std::string &XToken, const std::string &XMsg, int64_t XChatId,
                             const TTelegramConfig &XConfig, int XBot)
{
    Create(XToken, XMsg, XChatId, XConfig, XBot, nullptr, false);
}

void TTelegramThread::Create(const std::string &XToken, const std::string &XMsg, int64_t XChatId,
                             const TTelegramConfig &XConfig, int XBot, TFim XFim, bool XReter)
{
    auto *TmpThread = new TTelegramThread(XToken, XMsg, XChatId, XConfig, XBot, std::move(XFim), XReter);
    {
        std::lock_guard<std::mutex> TmpLock(Estado().FMutex);
        // Counted here and not inside the worker: otherwise AguardarTodos could see zero while a
        // new thread had yet to run.
        ++Estado().FVivos;
    }
    try {
        std::thread([TmpThread] {
            TmpThread->Execute();
            // Deleted before the count drops, so whatever the callback captured is also released
            // while AguardarTodos still waits.
            delete TmpThread;
            WorkerTerminou();
        }).detach();
    } catch (...) {
        // No thread: told like a request that got no reply, so a held
        // message is tried again.
        if (TmpThread->FFim)
            TmpThread->FFim(TTelegramSender::TDesfecho::SemResposta, 0, std::string());
        // The thread never started, so the object still belongs to this call. In this case the
        // callback has run on the caller's thread, not on a worker.
        delete TmpThread;
        WorkerTerminou();
    }
}

bool TTelegramThread::Rodar(std::function<void()> XTrabalho)
{
    {
        std::lock_guard<std::mutex> TmpLock(Estado().FMutex);
        ++Estado().FVivos;
    }
    try {
        std::thread([XTrabalho = std::move(XTrabalho)] {
            // An exception leaving a thread's function would end the whole process.
            try {
                XTrabalho();
            } catch (...) {
            }
            WorkerTerminou();
        }).detach();
        // True only says that the thread started, not that XTrabalho succeeded.
        return true;
    } catch (...) {
        WorkerTerminou();
        return false;
    }
}

void TTelegramThread::Execute()
{
    // The outcome reported if an exception strikes before the real one is read.
    auto TmpDesfecho = TTelegramSender::TDesfecho::SemResposta;
    int TmpEspera = 0;
    std::string TmpDescricao;
    try {
        TTelegramApi TmpApi(FToken, FConfig, FBot);
        // Must precede EnviarMsg, as ErrorMessage consults it during the send.
        TmpApi.Reter(FReter);
        TmpApi.EnviarMsg(FChatId, FMsg);
        TmpDesfecho = TmpApi.Desfecho();
        TmpEspera = TmpApi.RetryAfter();
        TmpDescricao = TmpDesfecho == TTelegramSender::TDesfecho::ErroLocal      ? TmpApi.ErroLocal()
                       : TmpDesfecho == TTelegramSender::TDesfecho::SemResposta ? TmpApi.MotivoSemResposta()
                                                                                : TmpApi.ErrorDescription();
        if (TmpDesfecho == TTelegramSender::TDesfecho::ErroLocal) {
            const QString TmpTexto = QString::fromStdString(TmpApi.ErroLocal());
            Postar([TmpTexto] {
                std::function<void(const QString &)> TmpFalha;
                {
                    // Copied under the lock but called after releasing it: the mutex is not
                    // recursive, so a receiver that called Avisar or DefinirFalhaLocal would
                    // otherwise deadlock.
                    std::lock_guard<std::mutex> TmpLock(Estado().FMutex);
                    TmpFalha = Estado().FFalhaLocal;
                }
                if (TmpFalha)
                    TmpFalha(TmpTexto);
            });
        }
    } catch (...) {
        // Out of memory or the like: a plain message is lost, a held one
        // stays held; the program goes on.
    }
    if (FFim) {
        // A separate try, so the callback still learns the outcome when the send above threw.
        try {
            FFim(TmpDesfecho, TmpEspera, TmpDescricao);
        } catch (...) {
        }
    }
}

bool TTelegramThread::AguardarTodos(int XMs)
{
    std::unique_lock<std::mutex> TmpLock(Estado().FMutex);
    // The wait releases the mutex, which lets workers lower the count. A negative XMs becomes 0:
    // with -5 the count is checked and the call returns without waiting for workers.
    return Estado().FFim.wait_for(TmpLock, std::chrono::milliseconds(XMs < 0 ? 0 : XMs),
                                  [] { return Estado().FVivos == 0; });
}

int TTelegramThread::Vivos()
{
    std::lock_guard<std::mutex> TmpLock(Estado().FMutex);
    return Estado().FVivos;
}

void TTelegramThread::DefinirAviso(TAvisoErro XAviso)
{
    std::lock_guard<std::mutex> TmpLock(Estado().FMutex);
    Estado().FAviso = std::move(XAviso);
}

void TTelegramThread::Avisar(int XBot, const QString &XTexto)
{
    Postar([XBot, XTexto] {
        // Taken when it runs, so a receiver removed meanwhile is not called.
        TAvisoErro TmpAviso;
        {
            std::lock_guard<std::mutex> TmpLock(Estado().FMutex);
            TmpAviso = Estado().FAviso;
        }
        if (TmpAviso)
            TmpAviso(XBot, XTexto);
    });
}

void TTelegramThread::DefinirFalhaLocal(std::function<void(const QString &XTexto)> XFalha)
{
    std::lock_guard<std::mutex> TmpLock(Estado().FMutex);
    Estado().FFalhaLocal = std::move(XFalha);
}

void TTelegramThread::Postar(std::function<void()> XFuncao)
{
    // Under the lock that Encerrar takes: the application cannot begin to
    // go away between the check and the post.
    std::lock_guard<std::mutex> TmpLock(Estado().FMutex);
    QCoreApplication *TmpApp = QCoreApplication::instance();
    if (Estado().FEncerrando || !TmpApp)
        return;
    // Queued even when the caller is already on the application's thread: a direct call would run
    // XFuncao with the mutex held, and the functions posted here lock it again.
    QMetaObject::invokeMethod(TmpApp, std::move(XFuncao), Qt::QueuedConnection);
}

void TTelegramThread::Encerrar()
{
    std::lock_guard<std::mutex> TmpLock(Estado().FMutex);
    // Once this returns, a Postar already under way has finished posting and later ones drop their
    // function. Functions queued earlier are not removed.
    Estado().FEncerrando = true;
}
