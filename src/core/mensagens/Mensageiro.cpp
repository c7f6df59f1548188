/*
 * Builds a window's notification and sends it to up to two bots, ntfy and a webhook. Preparar
 * settles the chat, the bots and the text; Enviar then gives each copy to the hold or to a worker,
 * as Reter answers at that moment. When both bots are set, the second copy waits out the pause in
 * FAguardando if it is to be held, or asleep in its own worker if not. What a worker learns comes
 * back through TTelegramThread::Postar, with a QPointer in case the messenger is gone by then.
 * EnviarTeste goes round the hold and joins the outcomes into one warning.
 */
#include "core/mensagens/Mensageiro.h"

#include "core/mensagens/FilaTelegram.h"
#include "core/mensagens/Notificacao.h"

#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// What one bot's test message came to, for the status bar.
QString TextoDesfechoTeste(int XBot, TTelegramSender::TDesfecho XDesfecho, const QString &XDescricao)
{
    using D = TTelegramSender::TDesfecho;
    // Cases that return at once drop XDescricao; those that break get it appended. Recusado for
    // bot 1 with "chat not found" gives "bot 1 recusada pela Bot API (chat not found)".
    QString TmpTexto;
    switch (XDesfecho) {
    case D::Entregue:
        return QStringLiteral("bot %1 aceita pela Bot API").arg(XBot);
    case D::Recusado:
    case D::Limitado:
        TmpTexto = QStringLiteral("bot %1 recusada pela Bot API").arg(XBot);
        break;
    case D::Indisponivel:
        TmpTexto = QStringLiteral("bot %1: Bot API indisponível no momento").arg(XBot);
        break;
    case D::SemResposta:
        TmpTexto = QStringLiteral("bot %1 sem resposta da Bot API").arg(XBot);
        break;
    case D::CertificadoRecusado:
        return QStringLiteral("bot %1: certificado do servidor recusado").arg(XBot);
    case D::ErroLocal:
        TmpTexto = QStringLiteral("bot %1 não enviada").arg(XBot);
        break;
    case D::Cancelado:
        return QStringLiteral("bot %1 cancelada").arg(XBot);
    }
    return XDescricao.isEmpty() ? TmpTexto : TmpTexto + QStringLiteral(" (") + XDescricao + u')';
}

} // namespace

TMensageiro::TMensageiro(const QString &XTitulo, QObject *XParent) : QObject(XParent), FTitulo(XTitulo) {}

// The members are still alive in the destructor's body, so Concluir can use the queue, the hold
// and the settings. Timers still pending have this object as their context and do not fire after
// it.
TMensageiro::~TMensageiro()
{
    // A copy still in its pause is not lost with us.
    Concluir();
}

void TMensageiro::DefinirConfig(const TTelegramConfig &XConfig, const TConfigCanais &XCanais)
{
    // A copy already given to a worker keeps the settings it was captured with. One waiting in
    // FAguardando keeps its chat and text, but takes the second token from here if the hold is
    // gone by its turn.
    FConfig = XConfig;
    FCanais = XCanais;
}

void TMensageiro::DefinirFila(TFilaTelegram *XFila)
{
    // FFila is a QPointer: it turns null by itself when the hold is destroyed, and new messages
    // then go out directly.
    FFila = XFila;
}

bool TMensageiro::Reter() const
{
    return FFila && FConfig.FReenviar;
}

std::string TMensageiro::Compor(const QString &XMsg, const TAlvoMensagem &XAlvo, const QDateTime &XQuando,
                                TEventoCanal &XEvento) const
{
    // The event and the text share XQuando, so both tell the same moment. FEvento and FCausa are
    // left to the caller, which knows them.
    XEvento.FEndereco = XAlvo.FEndereco;
    XEvento.FIp = XAlvo.FIp;
    XEvento.FDescricao = XAlvo.FDescricao;
    XEvento.FQuando = HoraCanal(XQuando);
    return TextoNotificacao(FTitulo, XQuando, NomeDaMaquina(), XAlvo.Mostrado(), XAlvo.FDescricao, XMsg).toStdString();
}

bool TMensageiro::Preparar(const QString &XMsg, const TAlvoMensagem &XAlvo, TPronta &XPronta)
{
    // The settings' chat is the default; a chat typed in the window replaces it through
    // ValidarChatId. A typed chat that is not valid leaves both bots off instead of falling back
    // on the default, so the message cannot land in another chat. The channels still get it.
    XPronta.FChat = FConfig.FChatId;
    XPronta.FBots = {};
    if (!XAlvo.FChat.isEmpty() && !ValidarChatId(XAlvo.FChat, &XPronta.FChat)) {
        Avisar(QStringLiteral("Telegram ID inválido: a mensagem não foi enviada."));
    } else if ((XAlvo.FChat.isEmpty() && !FConfig.FChatIdValido) || !FConfig.FApiUrlValida ||
               (!FConfig.Bot1Configurado() && !FConfig.Bot2Configurado())) {
        // With only a channel set, Telegram is simply not in use.
        if (!FCanais.Algum())
            Avisar(TextoStatusTelegram(FConfig));
    } else {
        XPronta.FBots = {FConfig.Bot1Configurado(), FConfig.Bot2Configurado()};
    }
    // False only when neither a bot nor a channel is left to send to.
    if (!XPronta.FBots[0] && !XPronta.FBots[1] && !FCanais.Algum())
        return false;
    // Taken once, before any pause or hold, so a copy delivered late still tells when the event
    // happened.
    XPronta.FQuando = QDateTime::currentDateTime();
    XPronta.FTexto = Compor(XMsg, XAlvo, XPronta.FQuando, XPronta.FEvento);
    return true;
}

void TMensageiro::Enviar(const QString &XMsg, const QString &XEvento, const TAlvoMensagem &XAlvo,
                         const QString &XCausa, const QString &XLinhaCausa)
{
    TPronta TmpPronta;
    if (!Preparar(XMsg, XAlvo, TmpPronta))
        return;
    TmpPronta.FEvento.FEvento = XEvento;
    TmpPronta.FEvento.FCausa = XCausa;
    // Added before any copy leaves, so the channels and both bots get the same text.
    if (!XLinhaCausa.isEmpty())
        TmpPronta.FTexto += (FimLinha + XLinhaCausa).toStdString();
    // The alarm is known by its text alone: a caller must pass MensagemPerda itself, since any
    // other wording goes out without the alarm flag.
    const bool TmpAlarme = XMsg == MensagemPerda;
    DespacharCanais(TmpPronta, TmpAlarme);
    for (int TmpBot = 1; TmpBot <= 2; ++TmpBot) {
        if (!TmpPronta.FBots[size_t(TmpBot - 1)])
            continue;
        // Only a second copy that follows a first one waits; with bot 2 alone it goes at once.
        const bool TmpPausa = TmpBot == 2 && TmpPronta.FBots[0];
        if (!Reter()) {
            DespacharBot(TmpBot, TmpPronta, TmpPausa);
        } else if (!TmpPausa) {
            FFila->Enviar(TmpBot, TmpPronta.FChat, TmpPronta.FTexto, TmpAlarme, TmpPronta.FQuando);
        } else {
            FAguardando.push_back({TmpPronta.FChat, TmpPronta.FTexto, TmpAlarme, TmpPronta.FQuando});
            // One timer for each queued copy. Each firing takes the oldest entry, not a particular
            // one, so the copies keep their order.
            QTimer::singleShot(PausaEntreBotsMs, Qt::PreciseTimer, this, &TMensageiro::EntregarAguardando);
        }
    }
}

void TMensageiro::EntregarAguardando()
{
    // Concluir may have handed it over already.
    if (FAguardando.empty())
        return;
    // Taken off the queue before it is handed over, so a nested call could not deliver the same
    // copy twice.
    const TAguardando TmpMsg = std::move(FAguardando.front());
    FAguardando.pop_front();
    // Asks for the hold only, not for Reter: a copy queued while "Reenviar" was on still goes
    // through the hold if the setting was turned off during the pause.
    if (FFila)
        FFila->Enviar(2, TmpMsg.FChat, TmpMsg.FTexto, TmpMsg.FAlarme, TmpMsg.FQuando);
    else // the hold went first: sent once, not lost
        TTelegramThread::Create(FConfig.FToken2, TmpMsg.FTexto, TmpMsg.FChat, FConfig, 2);
}

void TMensageiro::Concluir()
{
    // Ends because each call removes one entry.
    while (!FAguardando.empty())
        EntregarAguardando();
}

void TMensageiro::DespacharBot(int XBot, const TPronta &XPronta, bool XPausa, TTelegramThread::TFim XFim)
{
    const std::string &TmpToken = XBot == 1 ? FConfig.FToken1 : FConfig.FToken2;
    if (!XPausa) {
        TTelegramThread::Create(TmpToken, XPronta.FTexto, XPronta.FChat, FConfig, XBot, std::move(XFim), false);
        return;
    }
    // The worker starts now, so whoever waits for the workers (the exit)
    // waits for this one too; the window is not held by the pause.
    const auto TmpPrazo = std::chrono::steady_clock::now() + std::chrono::milliseconds(PausaEntreBotsMs);
    // Everything is captured by value, the token included, since the worker may outlive this
    // object and XPronta. XFim is copied, not moved.
    auto TmpEnvio = [TmpToken, TmpTexto = XPronta.FTexto, TmpChat = XPronta.FChat, TmpConfig = FConfig, XBot,
                     XFim]() mutable {
        TTelegramThread::Create(TmpToken, TmpTexto, TmpChat, TmpConfig, XBot, std::move(XFim), false);
    };
    // The deadline was fixed before the worker started, so its start-up time counts towards the
    // pause. Rodar gets a copy of TmpEnvio; if it cannot start a worker, the original runs here at
    // once, and the message goes early instead of being lost.
    if (!TTelegramThread::Rodar([TmpPrazo, TmpEnvio]() mutable {
            std::this_thread::sleep_until(TmpPrazo);
            TmpEnvio();
        }))
        TmpEnvio();
}

void TMensageiro::DespacharCanais(const TPronta &XPronta, bool XAlarme)
{
    for (const TCanal K : {TCanal::Ntfy, TCanal::Webhook}) {
        const std::string &TmpUrl = FCanais.Url(K);
        if (TmpUrl.empty())
            continue;
        // The hold gets the channel and the contents but not the URL.
        if (Reter()) {
            FFila->Enviar(K, XPronta.FTexto, XPronta.FEvento, XAlarme, XPronta.FQuando);
            continue;
        }
        // Sent once; what went wrong is said without the URL.
        const QPointer<TMensageiro> TmpEste(this);
        EnviarCanal(PedidoCanal(K, TmpUrl, XPronta.FTexto, XPronta.FEvento, FCanais.FCaFile),
                    [TmpEste, K](TTelegramSender::TDesfecho XDesfecho, long XStatus, const std::string &XErro) {
                        // Success needs no warning, and a cancelled request is no failure of the
                        // channel.
                        if (XDesfecho == TTelegramSender::TDesfecho::Entregue ||
                            XDesfecho == TTelegramSender::TDesfecho::Cancelado)
                            return;
                        const QString TmpTexto = TextoNaoEntregue(K, DetalheCanal(XDesfecho, XStatus, XErro));
                        // TmpEste is only copied on the worker and tested in the posted function,
                        // on the messenger's own thread, so it cannot be destroyed between the
                        // test and the call.
                        TTelegramThread::Postar([TmpEste, TmpTexto] {
                            if (TmpEste)
                                TmpEste->Avisar(TmpTexto);
                        });
                    });
    }
}

void TMensageiro::EnviarTeste(const TAlvoMensagem &XAlvo)
{
    TPronta TmpPronta;
    if (!Preparar(MensagemTeste, XAlvo, TmpPronta))
        return;
    TmpPronta.FEvento.FEvento = QStringLiteral("teste");
    // Each bot and channel says whether it got through; the status bar
    // shows them together once all have.
    struct TRelato {
        std::array<QString, 4> FTextos; // bot 1, bot 2, ntfy, webhook
        int FFaltam = 0;
    };
    // Shared by all the callbacks, so it lives until the last of them is gone. It changes only in
    // posted functions, which is why it has no lock.
    auto TmpRelato = std::make_shared<TRelato>();
    const std::array<TCanal, 2> TmpCanais{TCanal::Ntfy, TCanal::Webhook};
    // The count is complete before the first send, so an early report cannot bring it to zero
    // while others are still to start. With bot 1 and ntfy set it is 2: the first report leaves 1,
    // the second shows both.
    for (const TCanal K : TmpCanais)
        TmpRelato->FFaltam += FCanais.Url(K).empty() ? 0 : 1;
    TmpRelato->FFaltam += int(TmpPronta.FBots[0]) + int(TmpPronta.FBots[1]);
    const QPointer<TMensageiro> TmpEste(this);
    Avisar(QStringLiteral("Mensagem de teste: enviando..."));
    const auto Relatar = [TmpEste, TmpRelato](size_t XIndice, const QString &XTexto) {
        TTelegramThread::Postar([TmpEste, TmpRelato, XIndice, XTexto] {
            TmpRelato->FTextos[XIndice] = XTexto;
            if (--TmpRelato->FFaltam > 0 || !TmpEste)
                return;
            QStringList TmpPartes;
            // Shown by index, whatever the order of the replies; an unused destination left its
            // text empty.
            for (const QString &T : TmpRelato->FTextos)
                if (!T.isEmpty())
                    TmpPartes << T;
            TmpEste->Avisar(QStringLiteral("Mensagem de teste: ") + TmpPartes.join(QStringLiteral("; ")));
        });
    };
    for (int TmpBot = 1; TmpBot <= 2; ++TmpBot) {
        if (!TmpPronta.FBots[size_t(TmpBot - 1)])
            continue;
        DespacharBot(TmpBot, TmpPronta, TmpBot == 2 && TmpPronta.FBots[0],
                     [Relatar, TmpBot](TTelegramSender::TDesfecho XDesfecho, int, const std::string &XDescricao) {
                         Relatar(size_t(TmpBot - 1),
                                 TextoDesfechoTeste(TmpBot, XDesfecho, QString::fromStdString(XDescricao)));
                     });
    }
    for (size_t I = 0; I < TmpCanais.size(); ++I) {
        const TCanal K = TmpCanais[I];
        if (FCanais.Url(K).empty())
            continue;
        const bool TmpRodando = EnviarCanal(PedidoCanal(K, FCanais.Url(K), TmpPronta.FTexto, TmpPronta.FEvento,
                                                        FCanais.FCaFile),
                                            [Relatar, I, K](TTelegramSender::TDesfecho XDesfecho, long XStatus,
                                                            const std::string &XErro) {
                                                // The bots have indexes 0 and 1, so ntfy reports at
                                                // 2 and the webhook at 3.
                                                Relatar(2 + I, TextoDesfechoCanal(K, XDesfecho, XStatus, XErro));
                                            });
        // The request did not start, so its report is made here; without it the count would stay
        // above zero and the outcome would not be shown.
        if (!TmpRodando)
            Relatar(2 + I, TextoDesfechoCanal(K, TTelegramSender::TDesfecho::ErroLocal, 0));
    }
}
