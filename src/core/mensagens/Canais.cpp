/*
 * Reads the ntfy and webhook addresses from the settings, builds the HTTPS POST that carries a
 * message to one of them, sends it on a worker and words the outcome. PedidoCanal's request goes
 * to EnviarCanal, which joins the network result and the HTTP status through DesfechoCanal and
 * hands the outcome to a callback; the text functions turn that outcome into Portuguese for the
 * user. No state is kept between calls.
 */
#include "core/mensagens/Canais.h"

#include "core/mensagens/UClassTelegram.h"
#include "core/config/Configuracao.h"

#include <QSettings>

#include <nlohmann/json.hpp>

namespace {

// Short enough that a hung server does not hold a worker through the next alarm.
constexpr long EsperaMs = 12000;

} // namespace

QString NomeCanal(TCanal XCanal)
{
    return XCanal == TCanal::Ntfy ? QStringLiteral("ntfy") : QStringLiteral("webhook");
}

// Each channel is judged alone: a refused URL leaves its field empty, which means off, and adds
// the reason to FErros, while the other channel still works. Without an ini file both stay off and
// no error is noted.
TConfigCanais LerCanais(const QString &XDiretorio, const std::string &XCaFile)
{
    TConfigCanais C;
    C.FCaFile = XCaFile;
    const auto S = AbrirIni(XDiretorio);
    if (!S)
        return C;
    for (const TCanal K : {TCanal::Ntfy, TCanal::Webhook}) {
        const QString TmpGrupo = K == TCanal::Ntfy ? QStringLiteral("Ntfy") : QStringLiteral("Webhook");
        const QString TmpUrl = LerTexto(*S, TmpGrupo + QStringLiteral("/Url"));
        if (TmpUrl.isEmpty())
            continue;
        if (const QString TmpMotivo = MotivoUrlSecreta(TmpUrl); !TmpMotivo.isEmpty()) {
            C.FErros << QStringLiteral("%1 ignorado: %2").arg(NomeCanal(K), TmpMotivo);
            continue;
        }
        (K == TCanal::Ntfy ? C.FNtfy : C.FWebhook) = TmpUrl.toStdString();
    }
    return C;
}

QString HoraCanal(const QDateTime &XQuando)
{
    // Qt::ISODate leaves the offset out for a local time. Converting to a fixed offset first makes
    // it appear, as in 2024-05-01T14:00:00-03:00.
    return XQuando.toOffsetFromUtc(XQuando.offsetFromUtc()).toString(Qt::ISODate);
}

// For ntfy only XTexto travels, with the event choosing the headers; the other event fields reach
// just the webhook, as JSON.
TPedidoHttps PedidoCanal(TCanal XCanal, const std::string &XUrl, const std::string &XTexto,
                         const TEventoCanal &XEvento, const std::string &XCaFile)
{
    TPedidoHttps P;
    P.FUrl = XUrl;
    P.FPost = true;
    P.FCaFile = XCaFile;
    P.FTimeoutMs = EsperaMs;
    if (XCanal == TCanal::Ntfy) {
        P.FCorpo = XTexto;
        P.FTipo = "text/plain; charset=utf-8";
        // The phone rings for a loss, not for a test or a recovery.
        if (XEvento.FEvento == QLatin1String("alarme"))
            P.FCabecalhos = {"Priority: urgent", "Tags: rotating_light"};
        else if (XEvento.FEvento == QLatin1String("degradada"))
            P.FCabecalhos = {"Priority: high", "Tags: warning"};
        return P;
    }
    // The ordered type keeps the keys in the order they are set here. Fields that may be unknown
    // (ip, causa, repetidos) are left out rather than sent empty or zero.
    nlohmann::ordered_json J;
    J["evento"] = XEvento.FEvento.toStdString();
    J["endereco"] = XEvento.FEndereco.toStdString();
    if (!XEvento.FIp.isEmpty())
        J["ip"] = XEvento.FIp.toStdString();
    J["descricao"] = XEvento.FDescricao.toStdString();
    J["texto"] = XTexto;
    J["quando"] = XEvento.FQuando.toStdString();
    if (!XEvento.FCausa.isEmpty()) {
        // Parsed so that the cause is nested as an object, not sent as a quoted string. With
        // exceptions off, malformed text gives a discarded value, which is no object, and the
        // message goes without a cause.
        auto TmpCausa = nlohmann::ordered_json::parse(XEvento.FCausa.toStdString(), nullptr, false);
        if (TmpCausa.is_object())
            J["causa"] = std::move(TmpCausa);
    }
    if (XEvento.FRepetidos > 0)
        J["repetidos"] = XEvento.FRepetidos;
    // Bytes that are not valid UTF-8 become the replacement character; the default handler would
    // throw and the message would not go out at all. The -1 keeps the JSON on one line.
    P.FCorpo = J.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    P.FTipo = "application/json";
    return P;
}

// Entregue in XRede means only that a reply came, and the status then decides: 204 is delivered,
// 429 is Limitado, 503 is Indisponivel, 302 or 404 is Recusado. Without a reply the network
// outcome passes through and the status is not looked at.
TTelegramSender::TDesfecho DesfechoCanal(TTelegramSender::TDesfecho XRede, long XStatus)
{
    using D = TTelegramSender::TDesfecho;
    if (XRede != D::Entregue)
        return XRede;
    if (XStatus >= 200 && XStatus < 300)
        return D::Entregue;
    if (XStatus == 429)
        return D::Limitado;
    if (XStatus == 408 || (XStatus >= 500 && XStatus <= 599))
        return D::Indisponivel;
    return D::Recusado;
}

// The request and the callback are moved into the worker's function, so nothing of the caller's
// has to outlive the call. On false the caller settles the message itself, as
// TFilaTelegram::Tentar does by reporting SemResposta.
bool EnviarCanal(TPedidoHttps XPedido, TFimCanal XFim)
{
    return TTelegramThread::Rodar([P = std::move(XPedido), XFim = std::move(XFim)] {
        std::string TmpResposta;
        std::string TmpErro;
        long TmpStatus = 0;
        const auto TmpRede = RequisitarHttps(P, TmpResposta, TmpStatus, &TmpErro);
        // The status is passed on only when a reply came, so XFim never takes a leftover number
        // for an answer.
        if (XFim)
            XFim(DesfechoCanal(TmpRede, TmpStatus), TmpRede == TTelegramSender::TDesfecho::Entregue ? TmpStatus : 0,
                 TmpErro);
    });
}

QString DetalheCanal(TTelegramSender::TDesfecho XDesfecho, long XStatus, const std::string &XErro)
{
    using D = TTelegramSender::TDesfecho;
    switch (XDesfecho) {
    case D::SemResposta:
        return XErro.empty() ? QStringLiteral("sem resposta")
                             : QStringLiteral("sem resposta: ") + QString::fromStdString(XErro);
    case D::CertificadoRecusado:
        return QStringLiteral("certificado do servidor recusado");
    case D::ErroLocal:
        return QString::fromStdString(XErro);
    case D::Cancelado:
        return QStringLiteral("cancelada");
    // The outcomes that rest on a reply end here, where the status says the most.
    default:
        return QStringLiteral("HTTP %1").arg(XStatus);
    }
}

QString TextoNaoEntregue(TCanal XCanal, const QString &XDetalhe)
{
    return QStringLiteral("%1: mensagem não entregue (%2)").arg(NomeCanal(XCanal), XDetalhe);
}

// Covers success too, unlike DetalheCanal. A 429 reads as refused, like a 404, and the status
// tells them apart; a local fault is named without its reason, since XErro is used only for
// SemResposta.
QString TextoDesfechoCanal(TCanal XCanal, TTelegramSender::TDesfecho XDesfecho, long XStatus, const std::string &XErro)
{
    using D = TTelegramSender::TDesfecho;
    const QString N = NomeCanal(XCanal);
    switch (XDesfecho) {
    case D::Entregue:
        return QStringLiteral("%1 aceita").arg(N);
    case D::Recusado:
    case D::Limitado:
        return QStringLiteral("%1 recusada (HTTP %2)").arg(N).arg(XStatus);
    case D::Indisponivel:
        return QStringLiteral("%1 indisponível no momento (HTTP %2)").arg(N).arg(XStatus);
    case D::SemResposta:
        return XErro.empty() ? N + QStringLiteral(" sem resposta")
                             : N + QStringLiteral(" sem resposta (") + QString::fromStdString(XErro) + u')';
    case D::CertificadoRecusado:
        return QStringLiteral("%1: certificado do servidor recusado").arg(N);
    case D::ErroLocal:
        return QStringLiteral("%1 não enviada").arg(N);
    case D::Cancelado:
        return QStringLiteral("%1 cancelada").arg(N);
    }
    // Reached only by a value outside the cases above; the channel's name alone is still something
    // to show.
    return N;
}
