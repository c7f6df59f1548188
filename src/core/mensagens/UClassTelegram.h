#pragma once

#include "core/config/Configuracao.h"
#include "core/mensagens/TelegramSender.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

// The client as the program uses it: settings applied, refused replies
// handed to the UI thread. Never touches a widget.
class TTelegramApi : public TTelegramSender {
public:
    // XBot: which of the configured bots this is (1 or 2), for the error
    // boxes; negative for a check whose outcome goes to its caller alone.
    TTelegramApi(const std::string &XToken, const TTelegramConfig &XConfig, int XBot = 0);

    // To the settings' chat; nothing is sent when its ChatId is invalid.
    void EnviarMsg(const std::string &XMsg);
    void EnviarMsg(int64_t XID, const std::string &XMsg);

    // A held message: a reply after which the hold keeps it (a 429, a
    // server down for now) shows no error box, since it is sent again.
    void Reter(bool XReter) { FReter = XReter; }

protected:
    void DebugMessage(const std::string &XMsg) override;
    void ErrorMessage(const std::string &XMsg) override;
    void InfoMessage(const std::string &XMsg) override;

private:
    int64_t FChatId = 0;
    bool FChatIdValido = false;
    int FBot = 0;
    bool FReter = false;
};

// One message through one bot, in a worker of its own that releases itself.
class TTelegramThread {
public:
    // XBot names the bot that was refused, never its token.
    using TAvisoErro = std::function<void(int XBot, const QString &XTexto)>;
    // How the send ended, called on the worker when it is done; XDescricao
    // is the Bot API's description of a refusal.
    using TFim =
        std::function<void(TTelegramSender::TDesfecho XDesfecho, int XRetryAfter, const std::string &XDescricao)>;

    // Starts the worker at once; the caller keeps nothing. XBot is handed
    // back with the worker's error text.
    static void Create(const std::string &XToken, const std::string &XMsg, int64_t XChatId,
                       const TTelegramConfig &XConfig, int XBot = 0);
    // The same, and XFim learns the outcome. A held message (XReter: held
    // until the Bot API replies) shows no box for a reply that asks to wait.
    static void Create(const std::string &XToken, const std::string &XMsg, int64_t XChatId,
                       const TTelegramConfig &XConfig, int XBot, TFim XFim, bool XReter = true);

    // Runs XTrabalho (another request of ours, such as the heartbeat) in a
    // worker counted like these, so that exit waits for it the same way.
    // False when no thread could be started.
    static bool Rodar(std::function<void()> XTrabalho);

    // Waits until no worker is alive or XMs have passed; true when none is.
    // At exit: TTelegramSender::CancelarTodos() first, so this ends at once.
    static bool AguardarTodos(int XMs);
    static int Vivos();

    // Receives the error texts on the UI thread; empty to stop receiving.
    static void DefinirAviso(TAvisoErro XAviso);
    // Queues XTexto for the receiver on the thread of QCoreApplication;
    // dropped when there is no application.
    static void Avisar(int XBot, const QString &XTexto);
    // Receives, on the UI thread, why a request could not be made at all
    // (no libcurl, an option refused): a local fault, not the Bot API's.
    static void DefinirFalhaLocal(std::function<void(const QString &XTexto)> XFalha);

    // Runs XFuncao on the thread of QCoreApplication, unless the program is
    // closing: a worker that ends late must not touch an application object
    // that main is destroying.
    static void Postar(std::function<void()> XFuncao);
    // Program exit, after AguardarTodos: from here on workers post nothing.
    static void Encerrar();

private:
    TTelegramThread(const std::string &XToken, const std::string &XMsg, int64_t XChatId,
                    const TTelegramConfig &XConfig, int XBot, TFim XFim, bool XReter);
    void Execute();

    std::string FToken;
    std::string FMsg;
    int64_t FChatId;
    TTelegramConfig FConfig;
    int FBot;
    TFim FFim;
    bool FReter;
};
