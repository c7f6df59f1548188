#include "core/mensagens/FilaTelegram.h"

#include "core/mensagens/Notificacao.h"
#include "core/mensagens/UClassTelegram.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <limits>
#include <set>

namespace {

// 50 messages of a few hundred bytes per bot, for a few windows; anything
// past this was not written by us.
constexpr size_t MaxArquivo = 4u * 1024u * 1024u;
// A window that closed with messages held: another one still running sends them.
constexpr int VerificarMs = 60000;

const char *const Chaves[] = {"bot1", "bot2", "ntfy", "webhook"};

const char *ChaveBot(int XBot)
{
    return Chaves[XBot - 1];
}

TCanal Canal(int XBot)
{
    return XBot == TFilaTelegram::DestinoNtfy ? TCanal::Ntfy : TCanal::Webhook;
}

} // namespace

// Shared with the workers of this queue; only the UI thread reads or
// clears FFila, so a worker that ends after the queue is gone reports to no one.
struct TFilaTelegram::TAlvo {
    TFilaTelegram *FFila = nullptr;
};

std::string TMensagemRetida::TextoEnvio() const
{
    if (FRepetidos <= 0)
        return FTexto;
    return FTexto + (FimLinha + TFilaTelegram::TextoRepetidos(FRepetidos, FUltimo)).toStdString();
}

QString TFilaTelegram::TextoRetidas(int XRetidas)
{
    if (XRetidas <= 0)
        return QString();
    return QStringLiteral("Telegram: %1 mensagem(ns) aguardando envio").arg(XRetidas);
}

QString TFilaTelegram::Nome(int XBot)
{
    return XBot <= Bots ? QStringLiteral("bot %1").arg(XBot) : NomeCanal(Canal(XBot));
}

QString TFilaTelegram::TextoDescartadas(int XBot, bool XVarias)
{
    const QString TmpFim = XVarias ? QStringLiteral("as mais antigas foram descartadas.")
                                   : QStringLiteral("a mais antiga foi descartada.");
    if (XBot <= Bots)
        return QStringLiteral("Telegram: mais de %1 mensagens retidas para o bot %2; %3").arg(MaxPorBot).arg(XBot).arg(TmpFim);
    return QStringLiteral("%1: mais de %2 mensagens retidas; %3").arg(Nome(XBot)).arg(MaxPorBot).arg(TmpFim);
}

QString TFilaTelegram::TextoRetidas() const
{
    int TmpBots = 0;
    QStringList TmpCanais;
    for (int B = 1; B <= Destinos; ++B) {
        int N = 0;
        for (const TMensagemRetida &M : Bot(B).FFila)
            N += M.FRetida ? 1 : 0;
        if (B <= Bots)
            TmpBots += N;
        else if (N > 0)
            TmpCanais << QStringLiteral("%1: %2").arg(Nome(B)).arg(N);
    }
    if (TmpCanais.isEmpty())
        return TextoRetidas(TmpBots);
    if (TmpBots > 0)
        TmpCanais.prepend(QStringLiteral("Telegram: %1").arg(TmpBots));
    return QStringLiteral("Mensagens aguardando envio (%1)").arg(TmpCanais.join(QStringLiteral(", ")));
}

QString TFilaTelegram::TextoRepetidos(int XRepetidos, const QString &XUltimo)
{
    return QStringLiteral("Alarmes repetidos: %1, o último em %2").arg(XRepetidos).arg(XUltimo);
}

TFilaTelegram::TFilaTelegram(const QString &XArquivo, const TTelegramConfig &XConfig, TPausas XPausas,
                             QObject *XParent)
    : QObject(XParent), FArquivo(XArquivo), FConfig(XConfig), FPausas(XPausas),
      FTrava(XArquivo + QStringLiteral(".trava")), FAlvo(std::make_shared<TAlvo>())
{
    FAlvo->FFila = this;
    FTrava.TomarVaga();
    FBots[0].FToken = XConfig.FToken1;
    FBots[1].FToken = XConfig.FToken2;
    for (int B = 1; B <= Destinos; ++B) {
        TBot &TmpBot = Bot(B);
        TmpBot.FPausaMs = FPausas.FPrimeiraMs;
        TmpBot.FTimer.setSingleShot(true);
        // A coarse timer may fire 5% early: a 429 would be answered by another 429.
        TmpBot.FTimer.setTimerType(Qt::PreciseTimer);
        connect(&TmpBot.FTimer, &QTimer::timeout, this, [this, B] { PrazoVenceu(B); });
    }
    FVerificar.setInterval(VerificarMs);
    connect(&FVerificar, &QTimer::timeout, this, [this] {
        // Only when there is a file: nothing to take over otherwise.
        if (QFileInfo::exists(FArquivo) && Sincronizar(false, true)) {
            for (int B = 1; B <= Destinos; ++B)
                if (!Bot(B).FEspera)
                    Tentar(B);
            Mudou();
        }
    });
}

TFilaTelegram::~TFilaTelegram()
{
    // Held messages stay in the file; workers still running report to no one.
    FAlvo->FFila = nullptr;
}

int TFilaTelegram::Retidas() const
{
    int N = 0;
    for (const TBot &TmpBot : FBots)
        for (const TMensagemRetida &M : TmpBot.FFila)
            N += M.FRetida ? 1 : 0;
    return N;
}

void TFilaTelegram::Mudou()
{
    const int N = Retidas();
    if (N != FUltimaContagem) {
        FUltimaContagem = N;
        emit RetidasMudaram(N);
    }
}

void TFilaTelegram::DefinirConfig(const TTelegramConfig &XConfig, const TConfigCanais &XCanais)
{
    std::array<bool, Destinos> TmpSemChave{};
    for (int B = 1; B <= Destinos; ++B)
        TmpSemChave[size_t(B - 1)] = (B <= Bots ? Bot(B).FToken : FCanais.Url(Canal(B))).empty();
    FConfig = XConfig;
    FCanais = XCanais;
    FBots[0].FToken = XConfig.FToken1;
    FBots[1].FToken = XConfig.FToken2;
    for (int B = 1; B <= Destinos; ++B)
        if (TmpSemChave[size_t(B - 1)] && !Bot(B).FTimer.isActive())
            Tentar(B);
}

void TFilaTelegram::Enviar(int XBot, int64_t XChatId, const std::string &XTexto, bool XAlarme,
                           const QDateTime &XQuando)
{
    if (XBot < 1 || XBot > Bots)
        return;
    TMensagemRetida TmpMsg;
    TmpMsg.FChatId = XChatId;
    TmpMsg.FTexto = XTexto;
    TmpMsg.FAlarme = XAlarme;
    Acrescentar(XBot, std::move(TmpMsg), XQuando);
}

void TFilaTelegram::Enviar(TCanal XCanal, const std::string &XTexto, const TEventoCanal &XEvento, bool XAlarme,
                           const QDateTime &XQuando)
{
    TMensagemRetida TmpMsg;
    TmpMsg.FTexto = XTexto;
    TmpMsg.FAlarme = XAlarme;
    TmpMsg.FEvento = XEvento;
    Acrescentar(XCanal == TCanal::Ntfy ? DestinoNtfy : DestinoWebhook, std::move(TmpMsg), XQuando);
}

void TFilaTelegram::Acrescentar(int XBot, TMensagemRetida XMsg, const QDateTime &XQuando)
{
    TBot &B = Bot(XBot);
    if (XMsg.FAlarme) {
        // One alarm per outage reaches the chat, not one per five cycles; but
        // an alarm after a notice of recovery is a new outage, said anew.
        for (auto It = B.FFila.rbegin(); It != B.FFila.rend(); ++It) {
            if (It->FChatId != XMsg.FChatId)
                continue;
            if (It->FAlarme) {
                if (It->FRepetidos < std::numeric_limits<int>::max())
                    ++It->FRepetidos;
                It->FUltimo = XQuando.toString(QStringLiteral("dd-MM-yyyy HH:mm:ss"));
                Gravar();
                return;
            }
            break;
        }
    }
    XMsg.FId = FProximoId++;
    // Behind messages that failed a try it is held too; behind one on its
    // first way it is not, until that try fails.
    XMsg.FRetida = B.FEspera;
    B.FFila.push_back(std::move(XMsg));
    if (B.FFila.size() > size_t(MaxPorBot)) {
        B.FFila.pop_front();
        emit Aviso(TextoDescartadas(XBot, false));
    }
    Gravar();
    Mudou();
    if (!B.FEspera)
        Tentar(XBot);
}

void TFilaTelegram::TentarJa()
{
    for (int B = 1; B <= Destinos; ++B) {
        if (Bot(B).FEspera && Bot(B).FTimer.isActive()) {
            Bot(B).FTimer.stop();
            Tentar(B);
        }
    }
}

void TFilaTelegram::HostResponde(bool XResponde)
{
    const bool TmpVoltou = XResponde && !FHostResponde;
    FHostResponde = XResponde;
    if (TmpVoltou)
        TentarJa();
}

void TFilaTelegram::Tentar(int XBot)
{
    TBot &B = Bot(XBot);
    // A bot or channel no longer configured keeps what it holds, in the file.
    const std::string &TmpChave = XBot <= Bots ? B.FToken : FCanais.Url(Canal(XBot));
    if (B.FEmVoo || B.FFila.empty() || TmpChave.empty() || TTelegramSender::Cancelado())
        return;
    const TMensagemRetida &TmpMsg = B.FFila.front();
    B.FEmVoo = true;
    B.FHostForaNaTentativa = !FHostResponde;
    const uint64_t TmpId = TmpMsg.FId;
    const int TmpRepetidos = TmpMsg.FRepetidos;
    const auto Relatar = [Alvo = FAlvo, XBot, TmpId, TmpRepetidos](TTelegramSender::TDesfecho XDesfecho, int XEspera,
                                                                   const QString &XDetalhe) {
        TTelegramThread::Postar([Alvo, XBot, TmpId, TmpRepetidos, XDesfecho, XEspera, XDetalhe] {
            if (Alvo->FFila)
                Alvo->FFila->Resultado(XBot, TmpId, TmpRepetidos, XDesfecho, XEspera, XDetalhe);
        });
    };
    if (XBot <= Bots) {
        TTelegramThread::Create(B.FToken, TmpMsg.TextoEnvio(), TmpMsg.FChatId, FConfig, XBot,
                                [Relatar](TTelegramSender::TDesfecho XDesfecho, int XEspera, const std::string &) {
                                    Relatar(XDesfecho, XEspera, QString());
                                });
        return;
    }
    TEventoCanal TmpEvento = TmpMsg.FEvento;
    TmpEvento.FRepetidos = TmpMsg.FRepetidos;
    const bool TmpRodando = EnviarCanal(
        PedidoCanal(Canal(XBot), TmpChave, TmpMsg.TextoEnvio(), TmpEvento, FCanais.FCaFile),
        [Relatar](TTelegramSender::TDesfecho XDesfecho, long XStatus, const std::string &XErro) {
            Relatar(XDesfecho, 0, DetalheCanal(XDesfecho, XStatus, XErro));
        });
    if (!TmpRodando)
        Resultado(XBot, TmpId, TmpRepetidos, TTelegramSender::TDesfecho::SemResposta, 0, QString());
}

void TFilaTelegram::Esperar(int XBot, int XMs)
{
    TBot &B = Bot(XBot);
    B.FPrazo.setRemainingTime(std::max(0, XMs), Qt::PreciseTimer);
    B.FTimer.start(std::max(0, XMs));
}

void TFilaTelegram::Acordou(std::chrono::milliseconds XDormido)
{
    // The deadlines run on the monotonic clock, which stood still in the sleep.
    for (int B = 1; B <= Destinos; ++B)
        if (Bot(B).FTimer.isActive())
            Esperar(B, int(std::max<qint64>(0, Bot(B).FPrazo.remainingTime() - XDormido.count())));
}

void TFilaTelegram::PrazoVenceu(int XBot)
{
    TBot &B = Bot(XBot);
    // Fired before its time after all: waits out the rest.
    const qint64 TmpFaltaNs = B.FPrazo.remainingTimeNSecs();
    if (TmpFaltaNs > 0) {
        B.FTimer.start(int((TmpFaltaNs + 999999) / 1000000));
        return;
    }
    Tentar(XBot);
}

void TFilaTelegram::Resultado(int XBot, uint64_t XId, int XRepetidos, TTelegramSender::TDesfecho XDesfecho,
                              int XEspera, const QString &XDetalhe)
{
    using TDesfecho = TTelegramSender::TDesfecho;
    TBot &B = Bot(XBot);
    B.FEmVoo = false;
    if (XDesfecho == TDesfecho::Cancelado)
        return;
    // A certificate that fails while the host is down is likely a captive
    // portal's or a router's: worth another try once the host is back.
    const bool TmpPortal = XDesfecho == TDesfecho::CertificadoRecusado && B.FHostForaNaTentativa;
    if (TTelegramSender::Passageiro(XDesfecho) || TmpPortal) {
        // Kept. Too many requests: the bot waits as long as asked. No reply:
        // the pause grows, with some jitter so that the two bots and other
        // programs on the same uplink do not all come back at the same instant.
        for (TMensagemRetida &M : B.FFila)
            M.FRetida = true;
        B.FEspera = true;
        Mudou();
        if (XDesfecho == TDesfecho::Limitado && XEspera > 0) {
            Esperar(XBot, XEspera * 1000);
        } else if (B.FHostForaNaTentativa && FHostResponde) {
            Esperar(XBot, 0); // the host came back while this try was out
        } else {
            const double TmpFator = 0.9 + 0.2 * QRandomGenerator::global()->generateDouble();
            Esperar(XBot, int(B.FPausaMs * TmpFator));
            B.FPausaMs = int(std::min<int64_t>(int64_t(B.FPausaMs) * 2, FPausas.FMaximaMs));
        }
        return;
    }

    if (XDesfecho == TDesfecho::CertificadoRecusado && !B.FCertificadoAvisado) {
        B.FCertificadoAvisado = true;
        emit Aviso(XBot <= Bots ? QStringLiteral("Telegram: o certificado do servidor não foi aceito (bot %1); a "
                                                 "mensagem não será reenviada. Confira ApiUrl e CaFile em Velmora.ini.")
                                      .arg(XBot)
                                : QStringLiteral("%1: o certificado do servidor não foi aceito; a mensagem não será "
                                                 "reenviada. Confira a Url e CaFile em Velmora.ini.")
                                      .arg(Nome(XBot)));
    }
    // A bot's refusal has its box; a channel's is said here.
    if (XBot > Bots && (XDesfecho == TDesfecho::Recusado || XDesfecho == TDesfecho::ErroLocal))
        emit Aviso(TextoNaoEntregue(Canal(XBot), XDetalhe));
    // A reply ends a message's wait, and so does a certificate to fix or a
    // request that cannot be made here (said in the status bar). It may have
    // been dropped for the limit while on its way; an alarm repeated
    // meanwhile stays, to say so.
    if (!B.FFila.empty() && B.FFila.front().FId == XId &&
        !(XDesfecho == TDesfecho::Entregue && B.FFila.front().FRepetidos > XRepetidos))
        B.FFila.pop_front();
    B.FEspera = false;
    B.FPausaMs = FPausas.FPrimeiraMs;
    Gravar();
    Mudou();
    Tentar(XBot);
}

bool TFilaTelegram::Sincronizar(bool XInicio, bool XSoAdotar)
{
    if (!FGravar)
        return false;
    const TTravado TmpTravado(FTrava);
    const int TmpVaga = FTrava.Vaga();

    std::vector<TEntrada> TmpLidas;
    std::string TmpConteudo;
    switch (LerArquivoComum(QFile::encodeName(FArquivo).toStdString(), MaxArquivo, &TmpConteudo)) {
    case TArquivoComum::Ausente:
        break;
    case TArquivoComum::Lido:
        if (!Ler(TmpConteudo, TmpLidas)) {
            TmpLidas.clear();
            PorDeLado();
        }
        break;
    case TArquivoComum::Grande:
        PorDeLado();
        break;
    case TArquivoComum::Pasta:
    case TArquivoComum::Especial:
    case TArquivoComum::Erro:
        // Not ours to replace: nothing is held in it this run.
        FGravar = false;
        emit Aviso(QStringLiteral("Telegram: %1 não pôde ser lido; mensagens não entregues não serão guardadas.")
                       .arg(FArquivo));
        return false;
    }
    if (!FGravar)
        return false;

    // Ours from memory; a live window's stay as they are; the rest was left
    // by a window that is gone, and is ours to send now. Without a lock file
    // no one can tell who is alive: only the start takes anything over.
    std::vector<TEntrada> TmpOutras;
    std::array<int, Destinos> TmpAdotadas{};
    for (TEntrada &E : TmpLidas) {
        const bool TmpMinha = E.FVaga == TmpVaga;
        bool TmpAdotar = false;
        if (XInicio)
            TmpAdotar = TmpMinha || !FTrava.Aberta() || !FTrava.VagaOcupada(E.FVaga);
        else if (FTrava.Aberta() && !TmpMinha)
            TmpAdotar = !FTrava.VagaOcupada(E.FVaga);
        if (TmpAdotar) {
            E.FMsg.FId = FProximoId++;
            E.FMsg.FRetida = true;
            Bot(E.FBot).FFila.push_back(std::move(E.FMsg));
            ++TmpAdotadas[size_t(E.FBot - 1)];
        } else if (!TmpMinha) {
            TmpOutras.push_back(std::move(E));
        }
    }
    if (XSoAdotar && TmpAdotadas == std::array<int, Destinos>{})
        return false;
    for (int XBot = 1; XBot <= Destinos; ++XBot) {
        auto &TmpFila = Bot(XBot).FFila;
        if (TmpAdotadas[size_t(XBot - 1)] == 0 || TmpFila.size() <= size_t(MaxPorBot))
            continue;
        TmpFila.erase(TmpFila.begin(), TmpFila.end() - MaxPorBot);
        emit Aviso(TextoDescartadas(XBot, true));
    }

    bool TmpVazio = true;
    nlohmann::ordered_json TmpRaiz = nlohmann::ordered_json::object();
    for (int XBot = 1; XBot <= Destinos; ++XBot) {
        nlohmann::ordered_json TmpLista = nlohmann::ordered_json::array();
        const auto Acrescentar = [&](const TMensagemRetida &M, int XVaga) {
            nlohmann::ordered_json TmpItem;
            TmpItem["chat_id"] = M.FChatId;
            TmpItem["texto"] = M.FTexto;
            TmpItem["alarme"] = M.FAlarme;
            TmpItem["repetidos"] = M.FRepetidos;
            TmpItem["ultimo"] = M.FUltimo.toStdString();
            TmpItem["vaga"] = XVaga;
            if (XBot > Bots) {
                TmpItem["evento"] = M.FEvento.FEvento.toStdString();
                TmpItem["endereco"] = M.FEvento.FEndereco.toStdString();
                if (!M.FEvento.FIp.isEmpty())
                    TmpItem["ip"] = M.FEvento.FIp.toStdString();
                TmpItem["descricao"] = M.FEvento.FDescricao.toStdString();
                TmpItem["quando"] = M.FEvento.FQuando.toStdString();
                if (!M.FEvento.FCausa.isEmpty())
                    TmpItem["causa"] = M.FEvento.FCausa.toStdString();
            }
            TmpLista.push_back(std::move(TmpItem));
            TmpVazio = false;
        };
        for (const TEntrada &E : TmpOutras)
            if (E.FBot == XBot)
                Acrescentar(E.FMsg, E.FVaga);
        for (const TMensagemRetida &M : Bot(XBot).FFila)
            Acrescentar(M, TmpVaga);
        // Older versions read only the bots' keys: a channel's appears only when it holds something.
        if (XBot <= Bots || !TmpLista.empty())
            TmpRaiz[ChaveBot(XBot)] = std::move(TmpLista);
    }

    QString TmpErro;
    if (TmpVazio) {
        QFile TmpArq(FArquivo);
        if (TmpArq.exists() && !TmpArq.remove())
            TmpErro = TmpArq.errorString();
    } else {
        const std::string TmpTexto = TmpRaiz.dump(1, '\t', false, nlohmann::ordered_json::error_handler_t::replace);
        GravarArquivo(FArquivo, QByteArray(TmpTexto.data(), qsizetype(TmpTexto.size())), &TmpErro);
    }
    if (!TmpErro.isEmpty() && !FGravacaoAvisada) {
        FGravacaoAvisada = true;
        emit Aviso(QStringLiteral("Telegram: não foi possível gravar %1: %2. As mensagens retidas se perdem ao "
                                  "fechar o programa.")
                       .arg(FArquivo, TmpErro));
    }
    return true;
}

bool TFilaTelegram::Ler(const std::string &XConteudo, std::vector<TEntrada> &XEntradas)
{
    // A key given twice would keep only one of its values: the other's
    // messages would be lost without a word. Such a file is not ours.
    std::vector<std::set<std::string>> TmpChaves;
    bool TmpRepetida = false;
    const auto TmpRaiz = nlohmann::ordered_json::parse(
        XConteudo,
        [&TmpChaves, &TmpRepetida](int, nlohmann::ordered_json::parse_event_t XEvento, nlohmann::ordered_json &XValor) {
            using E = nlohmann::ordered_json::parse_event_t;
            if (XEvento == E::object_start)
                TmpChaves.emplace_back();
            else if (XEvento == E::object_end && !TmpChaves.empty())
                TmpChaves.pop_back();
            else if (XEvento == E::key && !TmpChaves.empty() && !TmpChaves.back().insert(XValor.get<std::string>()).second)
                TmpRepetida = true;
            return true;
        },
        false);
    if (TmpRepetida || !TmpRaiz.is_object())
        return false;
    // An integer that fits, or nothing: a wrapped one would be another value.
    const auto Inteiro = [](const nlohmann::ordered_json &X, int64_t XMin, int64_t XMax, int64_t *XValor) {
        if (X.is_number_unsigned()) {
            if (X.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
                return false;
        } else if (!X.is_number_integer()) {
            return false;
        }
        *XValor = X.get<int64_t>();
        return *XValor >= XMin && *XValor <= XMax;
    };
    constexpr int64_t Menor = std::numeric_limits<int64_t>::min();
    constexpr int64_t Maior = std::numeric_limits<int64_t>::max();
    for (const auto &[TmpChave, TmpValor] : TmpRaiz.items()) {
        int XBot = 0;
        for (int B = 1; B <= Destinos; ++B)
            if (TmpChave == ChaveBot(B))
                XBot = B;
        if (XBot == 0 || !TmpValor.is_array())
            return false;
        for (const auto &TmpItem : TmpValor) {
            if (!TmpItem.is_object())
                return false;
            const auto TmpChat = TmpItem.find("chat_id");
            const auto TmpTexto = TmpItem.find("texto");
            TEntrada E;
            E.FBot = XBot;
            if (TmpChat == TmpItem.end() || !Inteiro(*TmpChat, Menor, Maior, &E.FMsg.FChatId) ||
                TmpTexto == TmpItem.end() || !TmpTexto->is_string())
                return false;
            TMensagemRetida &M = E.FMsg;
            M.FTexto = TmpTexto->get<std::string>();
            if (const auto TmpAlarme = TmpItem.find("alarme"); TmpAlarme != TmpItem.end()) {
                if (!TmpAlarme->is_boolean())
                    return false;
                M.FAlarme = TmpAlarme->get<bool>();
            }
            if (const auto TmpRep = TmpItem.find("repetidos"); TmpRep != TmpItem.end()) {
                int64_t TmpN = 0;
                if (!Inteiro(*TmpRep, 0, INT_MAX, &TmpN))
                    return false;
                M.FRepetidos = int(TmpN);
            }
            if (const auto TmpUlt = TmpItem.find("ultimo"); TmpUlt != TmpItem.end()) {
                if (!TmpUlt->is_string())
                    return false;
                M.FUltimo = QString::fromStdString(TmpUlt->get<std::string>());
            }
            for (const auto &[TmpNome, TmpCampo] :
                 {std::pair{"evento", &M.FEvento.FEvento}, std::pair{"endereco", &M.FEvento.FEndereco},
                  std::pair{"ip", &M.FEvento.FIp},
                  std::pair{"descricao", &M.FEvento.FDescricao}, std::pair{"quando", &M.FEvento.FQuando},
                  std::pair{"causa", &M.FEvento.FCausa}}) {
                const auto TmpValor = TmpItem.find(TmpNome);
                if (TmpValor == TmpItem.end())
                    continue;
                if (!TmpValor->is_string())
                    return false;
                *TmpCampo = QString::fromStdString(TmpValor->get<std::string>());
            }
            if (const auto TmpVaga = TmpItem.find("vaga"); TmpVaga != TmpItem.end()) {
                int64_t TmpN = 0;
                if (!Inteiro(*TmpVaga, 0, TTravaArquivo::MaxVagas, &TmpN))
                    return false;
                E.FVaga = int(TmpN);
            }
            XEntradas.push_back(std::move(E));
        }
    }
    return true;
}

void TFilaTelegram::PorDeLado()
{
    // Kept for whoever wants to look at it; a fresh hold starts empty.
    const QString TmpBase = FArquivo + QStringLiteral(".corrompido-") +
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString TmpNovo = TmpBase;
    for (int N = 1; QFileInfo::exists(TmpNovo) || QFileInfo(TmpNovo).isSymLink(); ++N)
        TmpNovo = TmpBase + QStringLiteral("-%1").arg(N);
    if (QFile::rename(FArquivo, TmpNovo)) {
        emit Aviso(QStringLiteral("Telegram: %1 estava corrompido e foi guardado como %2; nada dele será reenviado.")
                       .arg(FArquivo, TmpNovo));
    } else {
        FGravar = false;
        emit Aviso(QStringLiteral("Telegram: %1 está corrompido e não pôde ser renomeado; ele não será alterado.")
                       .arg(FArquivo));
    }
}

void TFilaTelegram::Carregar()
{
    if (!Sincronizar(true))
        return;
    FVerificar.start();
    // What an earlier run held got no reply then: tried as soon as the
    // event loop runs, not during start-up.
    for (int XBot = 1; XBot <= Destinos; ++XBot) {
        if (!Bot(XBot).FFila.empty()) {
            Bot(XBot).FEspera = true;
            Esperar(XBot, 0);
        }
    }
    Mudou();
}
