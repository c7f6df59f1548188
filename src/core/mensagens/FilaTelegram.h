#pragma once

#include "core/mensagens/Canais.h"
#include "core/comum/ArquivoCompartilhado.h"
#include "core/config/Configuracao.h"
#include "core/mensagens/TelegramSender.h"

#include <QDateTime>
#include <QDeadlineTimer>

#include <chrono>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// One message waiting for a reply of the Bot API, or of a channel.
struct TMensagemRetida {
    uint64_t FId = 0; // in memory only
    int64_t FChatId = 0;
    std::string FTexto; // as composed, its time is the event's
    bool FAlarme = false;
    int FRepetidos = 0; // later alarms folded into this one
    QString FUltimo;    // time of the latest of them
    TEventoCanal FEvento; // what a channel tells besides the text
    // Waits past a try that got no reply, or behind such a message: what
    // "aguardando" counts.
    bool FRetida = false;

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
// in a file so that it outlives the program. Several windows may share that
// file: each keeps its own messages in it, under a seat of a lock file, and
// takes over only those of a window that is no longer running. UI thread
// only: each try runs on a sender worker of its own, and only its outcome
// comes back.
class TFilaTelegram : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxPorBot = 50;
    static constexpr int Bots = 2;
    // Each bot, then each channel, holds its own messages.
    static constexpr int DestinoNtfy = 3;
    static constexpr int DestinoWebhook = 4;
    static constexpr int Destinos = 4;

    using TPausas = TPausasFila;

    // XArquivo: Velmora.pendentes. XConfig gives the tokens, the address of
    // the Bot API and its CA file.
    TFilaTelegram(const QString &XArquivo, const TTelegramConfig &XConfig, TPausas XPausas = TPausas{},
                  QObject *XParent = nullptr);
    ~TFilaTelegram() override;

    // The channels' URLs; before Carregar. A channel not set keeps what it
    // holds in the file, like a bot without a token.
    void DefinirCanais(const TConfigCanais &XCanais) { FCanais = XCanais; }

    // Saved settings: what is held goes on with the new bots and channels,
    // in this same hold (a try on its way ends as it began, and is not made
    // twice). A destination set only now gets what waited for it.
    void DefinirConfig(const TTelegramConfig &XConfig, const TConfigCanais &XCanais);

    // Reads what an earlier run, or a window that has closed since, held and
    // starts sending it. A corrupt file is renamed aside, never removed.
    void Carregar();

    // A message for bot XBot (1 or 2). It goes behind what that bot holds;
    // an alarm is folded into a held alarm when nothing was held for that
    // chat after it.
    void Enviar(int XBot, int64_t XChatId, const std::string &XTexto, bool XAlarme, const QDateTime &XQuando);
    // The same message for a channel, with what its request tells besides.
    void Enviar(TCanal XCanal, const std::string &XTexto, const TEventoCanal &XEvento, bool XAlarme,
                const QDateTime &XQuando);

    // The watched host answers again, so likely the uplink does too: held
    // messages are tried now instead of at the end of their pause.
    void TentarJa();

    // After every evaluated cycle. While the host does not answer, a
    // certificate that fails is likely a captive portal's or a router's:
    // the message is kept until the host answers and it still fails. When
    // the host comes back, held messages are tried at once.
    void HostResponde(bool XResponde);
    // The machine slept XDormido: a bot's wait counts that time as passed.
    void Acordou(std::chrono::milliseconds XDormido);

    // Held messages: those waiting after a try that got no reply, or behind one
    // that did, also while one of them is on its way again.
    int Retidas() const;
    const std::deque<TMensagemRetida> &Mensagens(int XBot) const { return Bot(XBot).FFila; }

    // "Telegram: N mensagem(ns) aguardando envio", empty for none.
    static QString TextoRetidas(int XRetidas);
    // The same for what is held now, with the channels named when they hold any.
    QString TextoRetidas() const;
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
        bool FHostForaNaTentativa = false; // the host did not answer when the last try went out
        // Precise, and checked against the deadline when it fires: a wait
        // the server asked for is never cut short.
        QTimer FTimer;
        QDeadlineTimer FPrazo;
    };
    struct TAlvo; // what a finished worker reports to, while this object lives
    // One message as the file keeps it: which bot, and which window's seat.
    struct TEntrada {
        int FBot = 0;
        int FVaga = 0; // 0: written before seats existed
        TMensagemRetida FMsg;
    };

    TBot &Bot(int XBot) { return FBots[size_t(XBot - 1)]; }
    const TBot &Bot(int XBot) const { return FBots[size_t(XBot - 1)]; }
    void Acrescentar(int XBot, TMensagemRetida XMsg, const QDateTime &XQuando);
    void Tentar(int XBot);
    // "bot 1", "ntfy"…
    static QString Nome(int XBot);
    // The cap of XBot's hold was passed: one message (or, XVarias, several) dropped.
    static QString TextoDescartadas(int XBot, bool XVarias);
    // XDetalhe: a channel's status or local fault, for the status bar.
    void Resultado(int XBot, uint64_t XId, int XRepetidos, TTelegramSender::TDesfecho XDesfecho, int XEspera,
                   const QString &XDetalhe);
    void Esperar(int XBot, int XMs);
    void PrazoVenceu(int XBot);
    void Gravar() { Sincronizar(false); }
    // Under the lock: reads the file, takes over what gone windows left in
    // it (at start also what the last holder of our seat left), and writes
    // back the others' messages with ours. False when the file is not ours
    // to touch, or, with XSoAdotar, when there was nothing to take over.
    bool Sincronizar(bool XInicio, bool XSoAdotar = false);
    bool Ler(const std::string &XConteudo, std::vector<TEntrada> &XEntradas);
    void PorDeLado();
    void Mudou();

    QString FArquivo;
    TTelegramConfig FConfig;
    TPausas FPausas;
    std::array<TBot, Destinos> FBots;
    TConfigCanais FCanais;
    uint64_t FProximoId = 1;
    bool FGravar = true; // false when the file could not be read: it is left as it is
    bool FGravacaoAvisada = false;
    bool FHostResponde = true; // until a cycle says otherwise
    int FUltimaContagem = 0;
    TTravaArquivo FTrava;
    QTimer FVerificar; // picks up what a window that closed meanwhile left
    std::shared_ptr<TAlvo> FAlvo;
};
