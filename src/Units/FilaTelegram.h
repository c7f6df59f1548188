#pragma once

#include "platform/Settings.h"
#include "platform/TelegramSender.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// One message waiting for a reply of the Bot API.
struct TMensagemRetida {
    uint64_t FId = 0; // in memory only
    int64_t FChatId = 0;
    std::string FTexto; // as composed, its time is the event's
    bool FAlarme = false;
    int FRepetidos = 0; // later alarms folded into this one
    QString FUltimo;    // time of the latest of them

    // FTexto, plus the line on repeated alarms when there were any.
    std::string TextoEnvio() const;
};

// Pauses between tries of one bot: the first, doubled up to the last.
struct TPausasFila {
    int FPrimeiraMs = 5000;
    int FMaximaMs = 300000;
};

// Messages that got no reply at all (the uplink is down, the usual case
// when the watched host is the Internet) are held per bot, in order, and
// sent again with growing pauses until the Bot API replies. The hold lives
// in a file so that it outlives the program. UI thread only: each try runs
// on a sender worker of its own, and only its outcome comes back.
class TFilaTelegram : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxPorBot = 50;
    static constexpr int Bots = 2;

    using TPausas = TPausasFila;

    // XArquivo: Velmora.pendentes. XConfig gives the tokens, the address of
    // the Bot API and its CA file.
    TFilaTelegram(const QString &XArquivo, const TTelegramConfig &XConfig, TPausas XPausas = TPausas{},
                  QObject *XParent = nullptr);
    ~TFilaTelegram() override;

    // Reads what an earlier run held and starts sending it. A corrupt file
    // is renamed aside, never removed.
    void Carregar();

    // A message for bot XBot (1 or 2). It goes behind what that bot holds;
    // an alarm is folded into an alarm that bot still holds for the chat.
    void Enviar(int XBot, int64_t XChatId, const std::string &XTexto, bool XAlarme, const QDateTime &XQuando);

    // The watched host answers again, so likely the uplink does too: held
    // messages are tried now instead of at the end of their pause.
    void TentarJa();

    // Messages waiting after a try that got no reply.
    int Retidas() const;
    const std::deque<TMensagemRetida> &Mensagens(int XBot) const { return Bot(XBot).FFila; }

    // "Telegram: N mensagem(ns) aguardando envio", empty for none.
    static QString TextoRetidas(int XRetidas);
    // "Alarmes repetidos: N, o último em …": the line a held alarm gets.
    static QString TextoRepetidos(int XRepetidos, const QString &XUltimo);

signals:
    void RetidasMudaram(int XRetidas);
    // Something the user should know (a dropped message, a corrupt file):
    // Portuguese, for the status bar.
    void Aviso(const QString &XTexto);

private:
    struct TBot {
        std::deque<TMensagemRetida> FFila;
        std::string FToken;
        bool FEmVoo = false;
        bool FEspera = false; // the last try got no reply: the next waits for the timer
        int FPausaMs = 0;
        bool FCertificadoAvisado = false;
        QTimer FTimer;
    };
    struct TAlvo; // what a finished worker reports to, while this object lives

    TBot &Bot(int XBot) { return FBots[size_t(XBot - 1)]; }
    const TBot &Bot(int XBot) const { return FBots[size_t(XBot - 1)]; }
    void Tentar(int XBot);
    void Resultado(int XBot, uint64_t XId, int XRepetidos, TTelegramSender::TDesfecho XDesfecho, int XEspera);
    void Esperar(int XBot, int XMs);
    void Gravar();
    bool Ler(const std::string &XConteudo);
    void PorDeLado();
    void Mudou();

    QString FArquivo;
    TTelegramConfig FConfig;
    TPausas FPausas;
    std::array<TBot, Bots> FBots;
    uint64_t FProximoId = 1;
    bool FGravar = true; // false when the file could not be read: it is left as it is
    bool FGravacaoAvisada = false;
    int FUltimaContagem = 0;
    std::shared_ptr<TAlvo> FAlvo;
};
