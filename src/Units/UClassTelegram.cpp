/*
 * Sends each message on a detached thread of its own and passes error texts to the application
 * object's thread. Create counts a worker in and starts it; the worker builds a TTelegramApi,
 * sends, deletes itself and is counted out. One mutex guards the count and the receiver of error
 * texts, and AguardarTodos sleeps on the condition variable until the count is zero.
 */
#include "Units/UClassTelegram.h"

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
    int FVivos = 0;
    TTelegramThread::TAvisoErro FAviso;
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
    TTelegramSender::ErrorMessage(XMsg);
    TTelegramThread::Avisar(FBot, QString::fromStdString("Error: " + XMsg));
}

void TTelegramApi::InfoMessage(const std::string &XMsg)
{
    TTelegramSender::InfoMessage(XMsg);
}

TTelegramThread::TTelegramThread(const std::string &XToken, const std::string &XMsg, int64_t XChatId,
                                 const TTelegramConfig &XConfig, int XBot)
    : FToken(XToken), FMsg(XMsg), FChatId(XChatId), FConfig(XConfig), FBot(XBot)
{
}

void TTelegramThread::Create(const std::string &XToken, const std::string &XMsg, int64_t XChatId,
                             const TTelegramConfig &XConfig, int XBot)
{
    auto *TmpThread = new TTelegramThread(XToken, XMsg, XChatId, XConfig, XBot);
    {
        // Counted before the thread exists: counted inside it, AguardarTodos could still read 0
        // and return true with a send about to begin.
        std::lock_guard<std::mutex> TmpLock(Estado().FMutex);
        ++Estado().FVivos;
    }
    try {
        std::thread([TmpThread] {
            TmpThread->Execute();
            delete TmpThread;
            WorkerTerminou();
        }).detach();
    } catch (...) {
        // Reached when no thread could be started: the lambda never ran, so the object and the
        // count are undone here, and the message is dropped.
        delete TmpThread;
        WorkerTerminou();
    }
}

void TTelegramThread::Execute()
{
    // An exception leaving a thread's function would end the process through std::terminate.
    try {
        TTelegramApi TmpApi(FToken, FConfig, FBot);
        TmpApi.EnviarMsg(FChatId, FMsg);
    } catch (...) {
        // Out of memory or the like: the message is lost, the program goes on.
    }
}

bool TTelegramThread::AguardarTodos(int XMs)
{
    std::unique_lock<std::mutex> TmpLock(Estado().FMutex);
    // The count is tested before any waiting, so an XMs of 0 or less returns at once with the
    // present state. After a timeout the result is that of a last test.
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
    QCoreApplication *TmpApp = QCoreApplication::instance();
    if (!TmpApp)
        return;
    QMetaObject::invokeMethod(
        TmpApp,
        [XBot, XTexto] {
            // Taken when it runs, so a receiver removed meanwhile is not called.
            TAvisoErro TmpAviso;
            {
                // Copied under the lock and called after its release: a receiver that calls
                // DefinirAviso or Vivos would otherwise block on the mutex its own thread holds.
                std::lock_guard<std::mutex> TmpLock(Estado().FMutex);
                TmpAviso = Estado().FAviso;
            }
            if (TmpAviso)
                TmpAviso(XBot, XTexto);
        },
        Qt::QueuedConnection);
}
