#pragma once

#include "platform/Settings.h"
#include "platform/TelegramSender.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

// The client as the program uses it: settings applied, refused replies
// handed to the UI thread. Never touches a widget.
class TTelegramApi : public TTelegramSender {
public:
    // XBot: which of the configured bots this is (1 or 2), for the error boxes.
    TTelegramApi(const std::string &XToken, const TTelegramConfig &XConfig, int XBot = 0);

    // To the settings' chat; nothing is sent when its ChatId is invalid.
    void EnviarMsg(const std::string &XMsg);
    void EnviarMsg(int64_t XID, const std::string &XMsg);

    // A refused reply that asks to wait (429 with retry_after) shows no
    // error box: the message is held and sent again after the wait.
    void ReterLimite(bool XReter) { FReterLimite = XReter; }

protected:
    void DebugMessage(const std::string &XMsg) override;
    void ErrorMessage(const std::string &XMsg) override;
    void InfoMessage(const std::string &XMsg) override;

private:
    int64_t FChatId = 0;
    bool FChatIdValido = false;
    int FBot = 0;
    bool FReterLimite = false;
};

// One message through one bot, in a worker of its own that releases itself.
class TTelegramThread {
public:
    // XBot names the bot that was refused, never its token.
    using TAvisoErro = std::function<void(int XBot, const QString &XTexto)>;
    // How the send ended, called on the worker when it is done.
    using TFim = std::function<void(TTelegramSender::TDesfecho XDesfecho, int XRetryAfter)>;

    // Starts the worker at once; the caller keeps nothing. XBot is handed
    // back with the worker's error text.
    static void Create(const std::string &XToken, const std::string &XMsg, int64_t XChatId,
                       const TTelegramConfig &XConfig, int XBot = 0);
    // The same for a message that is held until the Bot API replies: XFim
    // learns the outcome, and a reply that asks to wait shows no box.
    static void Create(const std::string &XToken, const std::string &XMsg, int64_t XChatId,
                       const TTelegramConfig &XConfig, int XBot, TFim XFim);

    // Waits until no worker is alive or XMs have passed; true when none is.
    // At exit: TTelegramSender::CancelarTodos() first, so this ends at once.
    static bool AguardarTodos(int XMs);
    static int Vivos();

    // Receives the error texts on the UI thread; empty to stop receiving.
    static void DefinirAviso(TAvisoErro XAviso);
    // Queues XTexto for the receiver on the thread of QCoreApplication;
    // dropped when there is no application.
    static void Avisar(int XBot, const QString &XTexto);

private:
    TTelegramThread(const std::string &XToken, const std::string &XMsg, int64_t XChatId,
                    const TTelegramConfig &XConfig, int XBot, TFim XFim);
    void Execute();

    std::string FToken;
    std::string FMsg;
    int64_t FChatId;
    TTelegramConfig FConfig;
    int FBot;
    TFim FFim;
};
