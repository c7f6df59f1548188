#pragma once

#include "core/mensagens/TelegramSender.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

// Channels besides the bots: an ntfy topic (the message as the body of a
// POST) and a generic webhook (a POST of JSON). Each gets every message the
// bots get, through the same libcurl path and TLS rules. Their URLs may hold
// a secret (a topic name is one), so they are never printed.

enum class TCanal { Ntfy, Webhook };

// [Ntfy] Url and [Webhook] Url of Velmora.ini.
struct TConfigCanais {
    std::string FNtfy;    // empty: off
    std::string FWebhook; // empty: off
    std::string FCaFile;  // the Bot API's CaFile, already checked
    QStringList FErros;   // why a channel that is set is not used

    const std::string &Url(TCanal XCanal) const { return XCanal == TCanal::Ntfy ? FNtfy : FWebhook; }
    bool Algum() const { return !FNtfy.empty() || !FWebhook.empty(); }
};
TConfigCanais LerCanais(const QString &XDiretorio, const std::string &XCaFile);

// "ntfy" or "webhook", as the status bar names them.
QString NomeCanal(TCanal XCanal);

// What the webhook tells besides the text.
struct TEventoCanal {
    QString FEvento; // alarme, teste, retorno, degradada, normalizada
    QString FEndereco; // as typed: an address or a host name
    QString FIp;       // the address probed; empty before the first
    QString FDescricao;
    QString FQuando; // ISO 8601 with the offset
    int FRepetidos = 0;
    QString FCausa; // an alarm's: where the break is and what each witness answered, a JSON object; empty: not known
};

// XQuando as the webhook gives it: ISO 8601 with the local offset.
QString HoraCanal(const QDateTime &XQuando);

// The request one message makes on XCanal.
TPedidoHttps PedidoCanal(TCanal XCanal, const std::string &XUrl, const std::string &XTexto,
                         const TEventoCanal &XEvento, const std::string &XCaFile);

// A reply's status as the hold reads it: 2xx delivered, 429 wait, 408 and
// 5xx down for now, anything else refused.
TTelegramSender::TDesfecho DesfechoCanal(TTelegramSender::TDesfecho XRede, long XStatus);

// Sends on a worker; XFim runs there with the outcome, the HTTP status (0
// without a reply) and, for ErroLocal, why. False when no worker started.
using TFimCanal = std::function<void(TTelegramSender::TDesfecho XDesfecho, long XStatus, const std::string &XErro)>;
bool EnviarCanal(TPedidoHttps XPedido, TFimCanal XFim);

// Why a channel's message did not arrive, in a few words: "HTTP 404",
// "sem resposta", or the local fault XErro.
QString DetalheCanal(TTelegramSender::TDesfecho XDesfecho, long XStatus, const std::string &XErro);

// "webhook: mensagem não entregue (HTTP 404)": for the status bar.
QString TextoNaoEntregue(TCanal XCanal, const QString &XDetalhe);

// "ntfy aceita", "webhook recusada (HTTP 404)"…: a test's outcome in a few words.
QString TextoDesfechoCanal(TCanal XCanal, TTelegramSender::TDesfecho XDesfecho, long XStatus,
                           const std::string &XErro = std::string());
