/*
 * Keeps one queue of Telegram messages per bot and sends each from its front, one message in
 * flight at a time. Enviar appends and saves; Tentar hands the front to a worker; the outcome
 * comes back through the event loop to Resultado, which removes the message or arms the bot's
 * timer. FEmVoo blocks a second send meanwhile, and FEspera keeps new messages from cutting a
 * pause short. Carregar replaces the queues with what the file holds, so it belongs before the
 * first Enviar.
 */
#include "Units/FilaTelegram.h"

#include "Notificacao.h"
#include "Units/UClassTelegram.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>

namespace {

// 50 messages of a few hundred bytes per bot; anything past this was not
// written by us.
constexpr size_t MaxArquivo = 4u * 1024u * 1024u;

// Key of a bot's list in the file. Ler knows the same two names and rejects a file with another,
// so both places change together.
const char *ChaveBot(int XBot)
{
    return XBot == 1 ? "bot1" : "bot2";
}

} // namespace

// Shared with the workers of this queue; only the UI thread reads or
// clears FFila, so a worker that ends after the queue is gone reports to no one.
struct TFilaTelegram::TAlvo {
    // The workers' callbacks share ownership of this struct, so the pointer can still be read
    // after the queue is destroyed.
    TFilaTelegram *FFila = nullptr;
};

std::string TMensagemRetida::TextoEnvio() const
{
    if (FRepetidos <= 0)
        return FTexto;
    // Added at each try and not stored in FTexto, so a retry carries the newest count: with
    // FRepetidos at 3 the last line begins "Alarmes repetidos: 3".
    return FTexto + (FimLinha + TFilaTelegram::TextoRepetidos(FRepetidos, FUltimo)).toStdString();
}

QString TFilaTelegram::TextoRetidas(int XRetidas)
{
    if (XRetidas <= 0)
        return QString();
    return QStringLiteral("Telegram: %1 mensagem(ns) aguardando envio").arg(XRetidas);
}

QString TFilaTelegram::TextoRepetidos(int XRepetidos, const QString &XUltimo)
{
    return QStringLiteral("Alarmes repetidos: %1, o último em %2").arg(XRepetidos).arg(XUltimo);
}

TFilaTelegram::TFilaTelegram(const QString &XArquivo, const TTelegramConfig &XConfig, TPausas XPausas,
                             QObject *XParent)
    : QObject(XParent), FArquivo(XArquivo), FConfig(XConfig), FPausas(XPausas), FAlvo(std::make_shared<TAlvo>())
{
    FAlvo->FFila = this;
    FBots[0].FToken = XConfig.FToken1;
    FBots[1].FToken = XConfig.FToken2;
    for (int B = 1; B <= Bots; ++B) {
        TBot &TmpBot = Bot(B);
        TmpBot.FPausaMs = FPausas.FPrimeiraMs;
        // Single shot: one timeout gives one try, and only its outcome decides whether the timer
        // starts again.
        TmpBot.FTimer.setSingleShot(true);
        connect(&TmpBot.FTimer, &QTimer::timeout, this, [this, B] { Tentar(B); });
    }
}

TFilaTelegram::~TFilaTelegram()
{
    // Held messages stay in the file; workers still running report to no one.
    FAlvo->FFila = nullptr;
}

int TFilaTelegram::Retidas() const
{
    int N = 0;
    // A bot adds its whole queue or nothing: 3 messages count as 3 while FEspera is set, and as 0
    // while the bot is sending normally.
    for (const TBot &TmpBot : FBots)
        if (TmpBot.FEspera)
            N += int(TmpBot.FFila.size());
    return N;
}

void TFilaTelegram::Mudou()
{
    // Compared with the last total announced, so this can follow any step that might change the
    // count without repeating a signal.
    const int N = Retidas();
    if (N != FUltimaContagem) {
        FUltimaContagem = N;
        emit RetidasMudaram(N);
    }
}

void TFilaTelegram::Enviar(int XBot, int64_t XChatId, const std::string &XTexto, bool XAlarme,
                           const QDateTime &XQuando)
{
    // Bot() does not check its index, so the range is checked here; a message for another number
    // is dropped.
    if (XBot < 1 || XBot > Bots)
        return;
    TBot &B = Bot(XBot);
    if (XAlarme) {
        // One alarm per outage reaches the chat, not one per five cycles.
        for (auto It = B.FFila.rbegin(); It != B.FFila.rend(); ++It) {
            if (It->FAlarme && It->FChatId == XChatId) {
                // The repeat's own text is not kept, only the count and its time. The held alarm
                // may be in flight now; Resultado compares this count with the one that was sent.
                ++It->FRepetidos;
                It->FUltimo = XQuando.toString(QStringLiteral("dd-MM-yyyy HH:mm:ss"));
                Gravar();
                return;
            }
        }
    }
    TMensagemRetida TmpMsg;
    // Resultado recognizes the message by this id, since the front of the queue can change while a
    // send is running.
    TmpMsg.FId = FProximoId++;
    TmpMsg.FChatId = XChatId;
    TmpMsg.FTexto = XTexto;
    TmpMsg.FAlarme = XAlarme;
    B.FFila.push_back(std::move(TmpMsg));
    // The new message counts too: the 51st pushes out the 1st, even one in flight. Resultado then
    // finds another id at the front and removes nothing.
    if (B.FFila.size() > size_t(MaxPorBot)) {
        B.FFila.pop_front();
        emit Aviso(QStringLiteral("Telegram: mais de %1 mensagens retidas para o bot %2; a mais antiga foi descartada.")
                       .arg(MaxPorBot)
                       .arg(XBot));
    }
    Gravar();
    Mudou();
    // During a wait the timer or TentarJa makes the next try. Otherwise Tentar sends now, or
    // returns at once when a send is in flight, and Resultado goes on with the queue.
    if (!B.FEspera)
        Tentar(XBot);
}

void TFilaTelegram::TentarJa()
{
    for (int B = 1; B <= Bots; ++B) {
        // FEspera stays set while a retry is in flight, when the timer no longer runs; such a bot
        // is left to that try.
        if (Bot(B).FEspera && Bot(B).FTimer.isActive()) {
            // Stopped so that the old timeout does not cause another try. FPausaMs keeps its grown
            // value, so a failure now goes on with the longer pause.
            Bot(B).FTimer.stop();
            Tentar(B);
        }
    }
}

void TFilaTelegram::Tentar(int XBot)
{
    TBot &B = Bot(XBot);
    // A bot no longer configured keeps what it holds, in the file.
    if (B.FEmVoo || B.FFila.empty() || B.FToken.empty() || TTelegramSender::Cancelado())
        return;
    const TMensagemRetida &TmpMsg = B.FFila.front();
    // Raised before the worker is created and lowered in Resultado; until then each further Tentar
    // for this bot returns early.
    B.FEmVoo = true;
    // Id and repeat count are copied as they were sent, because both the front and its count may
    // differ when the outcome arrives.
    const uint64_t TmpId = TmpMsg.FId;
    const int TmpRepetidos = TmpMsg.FRepetidos;
    TTelegramThread::Create(
        B.FToken, TmpMsg.TextoEnvio(), TmpMsg.FChatId, FConfig, XBot,
        [Alvo = FAlvo, XBot, TmpId, TmpRepetidos](TTelegramSender::TDesfecho XDesfecho, int XEspera) {
            // Without an application object there is no event loop to post to, and the outcome is
            // dropped.
            QCoreApplication *TmpApp = QCoreApplication::instance();
            if (!TmpApp)
                return;
            // Queued, so Resultado runs on the application's thread and not on the worker's. The
            // receiver is the application and not the queue, which may be gone by then; FFila is
            // tested on the thread where the destructor clears it, so the two cannot interleave.
            QMetaObject::invokeMethod(
                TmpApp,
                [Alvo, XBot, TmpId, TmpRepetidos, XDesfecho, XEspera] {
                    if (Alvo->FFila)
                        Alvo->FFila->Resultado(XBot, TmpId, TmpRepetidos, XDesfecho, XEspera);
                },
                Qt::QueuedConnection);
        });
}

void TFilaTelegram::Esperar(int XBot, int XMs)
{
    // Starting a running timer replaces its remaining time, so a bot has at most one pending try.
    // Zero fires on the next pass of the event loop.
    Bot(XBot).FTimer.start(std::max(0, XMs));
}

void TFilaTelegram::Resultado(int XBot, uint64_t XId, int XRepetidos, TTelegramSender::TDesfecho XDesfecho,
                              int XEspera)
{
    using TDesfecho = TTelegramSender::TDesfecho;
    TBot &B = Bot(XBot);
    B.FEmVoo = false;
    // A cancelled send leaves its message queued and sets no timer.
    if (XDesfecho == TDesfecho::Cancelado)
        return;
    // Recusado without a wait is a final answer: it goes on below, where the message is dropped.
    if (XDesfecho == TDesfecho::SemResposta || (XDesfecho == TDesfecho::Recusado && XEspera > 0)) {
        // Kept. Too many requests: the bot waits as long as asked. No reply:
        // the pause grows, with some jitter so that the two bots and other
        // programs on the same uplink do not all come back at the same instant.
        B.FEspera = true;
        Mudou();
        // The wait comes in seconds and the timer takes milliseconds: 30 becomes 30000. FPausaMs
        // does not grow on this path.
        if (XEspera > 0) {
            Esperar(XBot, XEspera * 1000);
        } else {
            // The factor runs from 0.9 to just under 1.1, so a pause of 5000 ms becomes 4500 to
            // 5499 ms.
            const double TmpFator = 0.9 + 0.2 * QRandomGenerator::global()->generateDouble();
            Esperar(XBot, int(B.FPausaMs * TmpFator));
            // Doubles the pause without its jitter. The default values give 5, 10, 20, 40, 80, 160
            // and then 300 s, as 320 is cut to the maximum. The product is formed in 64 bits so
            // that it cannot overflow an int.
            B.FPausaMs = int(std::min<int64_t>(int64_t(B.FPausaMs) * 2, FPausas.FMaximaMs));
        }
        return;
    }

    if (XDesfecho == TDesfecho::CertificadoRecusado && !B.FCertificadoAvisado) {
        // Not reset later, so each bot gives this warning once in the life of the queue.
        B.FCertificadoAvisado = true;
        emit Aviso(QStringLiteral("Telegram: o certificado do servidor não foi aceito (bot %1); a mensagem não "
                                  "será reenviada. Confira ApiUrl e CaFile em Velmora.ini.")
                       .arg(XBot));
    }
    // A reply ends a message's wait, and so does a certificate to fix. It
    // may have been dropped for the limit while on its way; an alarm
    // repeated meanwhile stays, to say so.
    if (!B.FFila.empty() && B.FFila.front().FId == XId &&
        !(XDesfecho == TDesfecho::Entregue && B.FFila.front().FRepetidos > XRepetidos))
        B.FFila.pop_front();
    // Lowered before Mudou counts, so what is left in this bot's queue no longer counts as held.
    B.FEspera = false;
    B.FPausaMs = FPausas.FPrimeiraMs;
    Gravar();
    Mudou();
    // Goes on with the new front. An alarm sent with 0 repeats that gained 2 on its way is still
    // there, and now goes out again with the line on 2 repeats.
    Tentar(XBot);
}

void TFilaTelegram::Gravar()
{
    // Sending goes on without the file; the queues then live in memory only.
    if (!FGravar)
        return;
    bool TmpVazio = true;
    nlohmann::ordered_json TmpRaiz = nlohmann::ordered_json::object();
    for (int XBot = 1; XBot <= Bots; ++XBot) {
        nlohmann::ordered_json TmpLista = nlohmann::ordered_json::array();
        for (const TMensagemRetida &M : Bot(XBot).FFila) {
            nlohmann::ordered_json TmpItem;
            // The id is left out: Ler gives each loaded message a new one.
            TmpItem["chat_id"] = M.FChatId;
            TmpItem["texto"] = M.FTexto;
            TmpItem["alarme"] = M.FAlarme;
            TmpItem["repetidos"] = M.FRepetidos;
            TmpItem["ultimo"] = M.FUltimo.toStdString();
            TmpLista.push_back(std::move(TmpItem));
            TmpVazio = false;
        }
        TmpRaiz[ChaveBot(XBot)] = std::move(TmpLista);
    }

    QString TmpErro;
    // Empty queues leave no file behind, which Carregar takes as nothing to send.
    if (TmpVazio) {
        QFile TmpArq(FArquivo);
        // Removing a missing file would fail and be reported as an error, so its presence is
        // tested first.
        if (TmpArq.exists() && !TmpArq.remove())
            TmpErro = TmpArq.errorString();
    } else {
        // Bytes that are not valid UTF-8 are replaced; with the default handler dump would throw
        // on them.
        const std::string TmpTexto = TmpRaiz.dump(1, '\t', false, nlohmann::ordered_json::error_handler_t::replace);
        // Written beside and renamed over: a crash leaves the old file or the new.
        QSaveFile TmpArq(FArquivo);
        // The steps stop at the first failure, and a short write counts as one. Without commit the
        // old file stays in place.
        if (!TmpArq.open(QIODevice::WriteOnly) || TmpArq.write(TmpTexto.data(), qint64(TmpTexto.size())) !=
                                                     qint64(TmpTexto.size()) ||
            !TmpArq.commit())
            TmpErro = TmpArq.errorString();
    }
    if (!TmpErro.isEmpty() && !FGravacaoAvisada) {
        FGravacaoAvisada = true;
        emit Aviso(QStringLiteral("Telegram: não foi possível gravar %1: %2. As mensagens retidas se perdem ao "
                                  "fechar o programa.")
                       .arg(FArquivo, TmpErro));
    }
}

bool TFilaTelegram::Ler(const std::string &XConteudo)
{
    // The last argument turns exceptions off: broken JSON gives a discarded value, which is no
    // object and so fails the next test.
    const auto TmpRaiz = nlohmann::ordered_json::parse(XConteudo, nullptr, false);
    if (!TmpRaiz.is_object())
        return false;
    // Filled apart and moved into the bots at the end, so a bad entry anywhere rejects the file
    // without leaving half of it loaded.
    std::array<std::deque<TMensagemRetida>, Bots> TmpFilas;
    for (const auto &[TmpChave, TmpValor] : TmpRaiz.items()) {
        const int XBot = TmpChave == "bot1" ? 1 : TmpChave == "bot2" ? 2 : 0;
        if (XBot == 0 || !TmpValor.is_array())
            return false;
        for (const auto &TmpItem : TmpValor) {
            if (!TmpItem.is_object())
                return false;
            const auto TmpChat = TmpItem.find("chat_id");
            const auto TmpTexto = TmpItem.find("texto");
            // Chat and text are required. The three fields below may be missing and then keep
            // their defaults, but a wrong type rejects the file.
            if (TmpChat == TmpItem.end() || !TmpChat->is_number_integer() || TmpTexto == TmpItem.end() ||
                !TmpTexto->is_string())
                return false;
            TMensagemRetida M;
            M.FId = FProximoId++;
            M.FChatId = TmpChat->get<int64_t>();
            M.FTexto = TmpTexto->get<std::string>();
            if (const auto TmpAlarme = TmpItem.find("alarme"); TmpAlarme != TmpItem.end()) {
                if (!TmpAlarme->is_boolean())
                    return false;
                M.FAlarme = TmpAlarme->get<bool>();
            }
            if (const auto TmpRep = TmpItem.find("repetidos"); TmpRep != TmpItem.end()) {
                // Checked in 64 bits before narrowing: 2147483648 is one past INT_MAX and rejects
                // the file.
                if (!TmpRep->is_number_integer() || TmpRep->get<int64_t>() < 0 || TmpRep->get<int64_t>() > INT_MAX)
                    return false;
                M.FRepetidos = int(TmpRep->get<int64_t>());
            }
            if (const auto TmpUlt = TmpItem.find("ultimo"); TmpUlt != TmpItem.end()) {
                if (!TmpUlt->is_string())
                    return false;
                M.FUltimo = QString::fromStdString(TmpUlt->get<std::string>());
            }
            TmpFilas[size_t(XBot - 1)].push_back(std::move(M));
        }
    }
    for (int XBot = 1; XBot <= Bots; ++XBot) {
        auto &TmpFila = TmpFilas[size_t(XBot - 1)];
        if (TmpFila.size() > size_t(MaxPorBot)) {
            // The oldest are at the front: of 53 entries the first 3 go and the newest 50 keep
            // their order.
            TmpFila.erase(TmpFila.begin(), TmpFila.end() - MaxPorBot);
            emit Aviso(QStringLiteral("Telegram: mais de %1 mensagens retidas para o bot %2; as mais antigas foram "
                                      "descartadas.")
                           .arg(MaxPorBot)
                           .arg(XBot));
        }
        Bot(XBot).FFila = std::move(TmpFila);
    }
    return true;
}

void TFilaTelegram::PorDeLado()
{
    // Kept for whoever wants to look at it; a fresh hold starts empty.
    const QString TmpBase = FArquivo + QStringLiteral(".corrompido-") +
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString TmpNovo = TmpBase;
    // Tries the plain name, then -1, -2 and so on. Links are asked for separately, because exists
    // follows them and is false for one whose target is missing.
    for (int N = 1; QFileInfo::exists(TmpNovo) || QFileInfo(TmpNovo).isSymLink(); ++N)
        TmpNovo = TmpBase + QStringLiteral("-%1").arg(N);
    if (QFile::rename(FArquivo, TmpNovo)) {
        emit Aviso(QStringLiteral("Telegram: %1 estava corrompido e foi guardado como %2; nada dele será reenviado.")
                       .arg(FArquivo, TmpNovo));
    } else {
        // Gravar would otherwise replace the file that could not be moved.
        FGravar = false;
        emit Aviso(QStringLiteral("Telegram: %1 está corrompido e não pôde ser renomeado; ele não será alterado.")
                       .arg(FArquivo));
    }
}

void TFilaTelegram::Carregar()
{
    std::string TmpConteudo;
    switch (LerArquivoComum(QFile::encodeName(FArquivo).toStdString(), MaxArquivo, &TmpConteudo)) {
    case TArquivoComum::Ausente:
        return;
    case TArquivoComum::Lido:
        if (!Ler(TmpConteudo)) {
            for (TBot &B : FBots)
                B.FFila.clear();
            PorDeLado();
            return;
        }
        break;
    // Too large to be parsed at all, so it is handled like a corrupt one.
    case TArquivoComum::Grande:
        PorDeLado();
        return;
    case TArquivoComum::Pasta:
    case TArquivoComum::Especial:
    case TArquivoComum::Erro:
        // Not ours to replace: nothing is held in it this run.
        FGravar = false;
        emit Aviso(QStringLiteral("Telegram: %1 não pôde ser lido; mensagens não entregues não serão guardadas.")
                       .arg(FArquivo));
        return;
    }
    // What an earlier run held got no reply then: tried as soon as the
    // event loop runs, not during start-up.
    for (int XBot = 1; XBot <= Bots; ++XBot) {
        if (!Bot(XBot).FFila.empty()) {
            // Makes Mudou count the loaded messages as held, and an Enviar before the timer fires
            // only queues behind them.
            Bot(XBot).FEspera = true;
            Esperar(XBot, 0);
        }
    }
    Mudou();
}
