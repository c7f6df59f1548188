#pragma once

#include "core/config/Configuracao.h"
#include "core/mensagens/Canais.h"
#include "core/mensagens/UClassTelegram.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class TFilaTelegram;

// The event text of the test message.
inline const QString MensagemTeste = QStringLiteral("Testando o envio de novas mensagens para o Telegram...");

// What a message is about and where it goes, as the window has them when it is sent.
struct TAlvoMensagem {
    QString FEndereco; // as typed: an address or a host name
    QString FDescricao;
    // Typed in the window's "Telegram ID": it goes before the settings' chat.
    QString FChat;
    // The address probed (a name's latest); empty before the first.
    QString FIp;
    // "router.lan (192.168.0.7)" for a name, the address alone otherwise.
    QString Mostrado() const
    {
        return FIp.isEmpty() || FIp == FEndereco ? FEndereco : FEndereco + QStringLiteral(" (") + FIp + u')';
    }
};

// A window's messages: composed with this machine's name and sent to each
// bot set, the second one a pause after the first, and to ntfy and the
// webhook, through the hold while "Reenviar" is on. UI thread only; the
// sending itself runs on workers. What the user should read comes back
// through the warning callback.
class TMensageiro : public QObject {
public:
    // For the status bar: why nothing was sent, a channel that did not take
    // a message, a test's outcome. On the UI thread.
    using TAviso = std::function<void(const QString &XTexto)>;

    // Between the first bot's message and the second's.
    static constexpr int PausaEntreBotsMs = 200;

    // XTitulo: the window's title, the first line of every text.
    explicit TMensageiro(const QString &XTitulo, QObject *XParent = nullptr);
    ~TMensageiro() override;

    void DefinirAviso(TAviso XAviso) { FAviso = std::move(XAviso); }
    void DefinirConfig(const TTelegramConfig &XConfig, const TConfigCanais &XCanais);
    // The hold, or null. It may outlive "Reenviar" to deliver what it holds;
    // new messages go through it only while the setting is on.
    void DefinirFila(TFilaTelegram *XFila);

    // XMsg about XAlvo to every bot and channel set. XEvento names it for
    // the webhook: alarme, retorno, degradada, normalizada. Returns at once:
    // both bots' copies are on their way, the second one waiting out the pause.
    // XCausa: an alarm's cause for the webhook (a JSON object's text);
    // XLinhaCausa, when given, ends the text as a line of its own.
    void Enviar(const QString &XMsg, const QString &XEvento, const TAlvoMensagem &XAlvo,
                const QString &XCausa = QString(), const QString &XLinhaCausa = QString());
    // The test message. It is never held: the warning says soon what each
    // bot and channel made of it.
    void EnviarTeste(const TAlvoMensagem &XAlvo);
    // The text of XMsg about XAlvo at XQuando; XEvento gets what the webhook tells besides.
    std::string Compor(const QString &XMsg, const TAlvoMensagem &XAlvo, const QDateTime &XQuando,
                       TEventoCanal &XEvento) const;

    // Second bots' copies the hold gets when their pause is over.
    int Aguardando() const { return int(FAguardando.size()); }
    // Hands them to the hold now: it is about to go.
    void Concluir();

private:
    struct TPronta {
        int64_t FChat = 0;
        std::string FTexto;
        QDateTime FQuando;
        std::array<bool, 2> FBots{};
        TEventoCanal FEvento; // the channels go with or without the bots
    };
    // A second bot's copy for the hold, once the pause is over.
    struct TAguardando {
        int64_t FChat = 0;
        std::string FTexto;
        bool FAlarme = false;
        QDateTime FQuando;
    };

    void Avisar(const QString &XTexto) const
    {
        if (FAviso)
            FAviso(XTexto);
    }
    // The chat and the composed text of XMsg, or false (and why, in a warning).
    bool Preparar(const QString &XMsg, const TAlvoMensagem &XAlvo, TPronta &XPronta);
    // New messages go through the hold.
    bool Reter() const;
    // XBot's worker starts now; with XPausa its request waits out the pause there.
    void DespacharBot(int XBot, const TPronta &XPronta, bool XPausa, TTelegramThread::TFim XFim = {});
    // To each channel set: held with the bots' hold, or sent once.
    void DespacharCanais(const TPronta &XPronta, bool XAlarme);
    void EntregarAguardando();

    QString FTitulo;
    TAviso FAviso;
    TTelegramConfig FConfig;
    TConfigCanais FCanais; // [Ntfy] and [Webhook]
    QPointer<TFilaTelegram> FFila;
    std::deque<TAguardando> FAguardando;
};
