/*
 * Sends a Telegram message as JSON and sorts the result into an outcome that tells whether a later
 * try could help. sendMessage builds the body, Transferir adds the URL and goes through
 * RequisitarHttps, and TratarResposta reads the reply and fills the error fields. The reply's
 * description and the reply as logged go through OcultarToken first, since either could repeat the
 * token. GCancelado is shared by the whole process: while it is set, RequisitarHttps turns new
 * requests away. The functions at the end put their questions to the same IHttps service and have
 * an answer for when there is none.
 */
#include "core/mensagens/TelegramSender.h"
#include "core/Servicos.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

// Bytes of the UTF-8 sequence at XTexto[I]. When it is not valid, XValida is
// false and the length is that of its longest valid beginning (at least 1),
// so each broken sequence stands for one U+FFFD, as decoders usually do.
size_t Sequencia(const std::string &XTexto, size_t I, bool &XValida)
{
    // Unsigned, because a plain char may be negative from 0x80 up and the range tests below would
    // fail.
    const auto Byte = [&XTexto](size_t J) { return static_cast<unsigned char>(XTexto[J]); };
    const unsigned char TmpLider = Byte(I);
    XValida = true;
    if (TmpLider < 0x80)
        return 1;
    size_t TmpTam = 0;
    unsigned char TmpMin = 0x80; // range of the second byte
    unsigned char TmpMax = 0xBF;
    // 0xC0 and 0xC1 could only begin overlong forms. They fall to the last branch, as do stray
    // continuation bytes and anything from 0xF5 up.
    if (TmpLider >= 0xC2 && TmpLider <= 0xDF) {
        TmpTam = 2;
    } else if (TmpLider >= 0xE0 && TmpLider <= 0xEF) {
        TmpTam = 3;
        if (TmpLider == 0xE0)
            TmpMin = 0xA0; // overlong
        else if (TmpLider == 0xED)
            TmpMax = 0x9F; // surrogates
    } else if (TmpLider >= 0xF0 && TmpLider <= 0xF4) {
        TmpTam = 4;
        if (TmpLider == 0xF0)
            TmpMin = 0x90; // overlong
        else if (TmpLider == 0xF4)
            TmpMax = 0x8F; // past U+10FFFF
    } else {
        XValida = false;
        return 1;
    }
    for (size_t K = 1; K < TmpTam; ++K) {
        const unsigned char TmpMinK = K == 1 ? TmpMin : 0x80;
        const unsigned char TmpMaxK = K == 1 ? TmpMax : 0xBF;
        // The size is tested before the byte is read. The offending byte is not counted, so it
        // starts the next sequence: in E2 82 41 the third byte fails, 2 is returned, and 41 is
        // then read as "A".
        if (I + K >= XTexto.size() || Byte(I + K) < TmpMinK || Byte(I + K) > TmpMaxK) {
            XValida = false;
            return K;
        }
    }
    return TmpTam;
}

// parameters.retry_after as a number of any kind, in whole seconds rounded
// up; at most a day, since the wait is kept in milliseconds in an int.
int LerRetryAfter(const nlohmann::ordered_json &XValor)
{
    if (!XValor.is_number())
        return 0;
    const double TmpSegundos = XValor.get<double>();
    // Written as a negation so that NaN is turned away too, along with zero and negative waits.
    if (!(TmpSegundos > 0))
        return 0;
    // Limited while still a double, since converting a value too large for an int is undefined:
    // 2.1 gives 3, and 1e12 gives 86400.
    return int(std::min(std::ceil(TmpSegundos), 86400.0));
}

} // namespace

std::string CortarTexto(const std::string &XTexto, size_t XMax)
{
    // Decoded first: a body of stray bytes shows one character per byte.
    std::string TmpSaida;
    TmpSaida.reserve(std::min(XTexto.size(), XMax) + 3);
    size_t TmpChars = 0;
    for (size_t I = 0; I < XTexto.size();) {
        // Tested only while text remains, so a text of exactly XMax characters gets no ellipsis:
        // with XMax 3, "abc" stays whole and "abcd" becomes "abc" and the ellipsis.
        if (TmpChars == XMax)
            return TmpSaida + "\xE2\x80\xA6";
        bool TmpValida = false;
        const size_t TmpTam = Sequencia(XTexto, I, TmpValida);
        if (TmpValida)
            TmpSaida.append(XTexto, I, TmpTam);
        else
            TmpSaida += "\xEF\xBF\xBD";
        I += TmpTam;
        ++TmpChars;
    }
    return TmpSaida;
}

std::string OcultarToken(const std::string &XTexto, const std::string &XToken)
{
    // An empty token would count as found at nearly every character, so the text is returned as it
    // came.
    const size_t TmpM = XToken.size();
    if (TmpM == 0)
        return XTexto;
    // Knuth-Morris-Pratt: a reply that repeats most of the token cannot make
    // the search go back over the text.
    std::vector<size_t> TmpBorda(TmpM, 0);
    // TmpBorda[I] is the length of the longest proper beginning of the token that also ends at I:
    // "abab" gives 0, 0, 1, 2. After a mismatch the search goes on from that length.
    for (size_t I = 1, K = 0; I < TmpM; ++I) {
        while (K > 0 && XToken[I] != XToken[K])
            K = TmpBorda[K - 1];
        if (XToken[I] == XToken[K])
            ++K;
        TmpBorda[I] = K;
    }
    std::string TmpSaida;
    TmpSaida.reserve(XTexto.size());
    size_t TmpCasados = 0;
    size_t TmpCopiado = 0;
    for (size_t I = 0; I < XTexto.size(); ++I) {
        while (TmpCasados > 0 && XTexto[I] != XToken[TmpCasados])
            TmpCasados = TmpBorda[TmpCasados - 1];
        if (XTexto[I] == XToken[TmpCasados])
            ++TmpCasados;
        if (TmpCasados == TmpM) {
            // Copies what lies between the last match and this one. With token "ab" and text
            // "xaby", the match ends at I = 2 and 3 - 2 - 0 = 1 character is copied; the result is
            // "x***y".
            TmpSaida.append(XTexto, TmpCopiado, I + 1 - TmpM - TmpCopiado);
            TmpSaida += "***";
            TmpCopiado = I + 1;
            // Starting again from zero keeps matches from overlapping, so the length computed
            // above cannot go below zero, and keeps the index into XToken in range.
            TmpCasados = 0;
        }
    }
    TmpSaida.append(XTexto, TmpCopiado, std::string::npos);
    return TmpSaida;
}

namespace {

// Atomic because it is set on one thread while workers read it. It stays set until RetomarTodos.
std::atomic<bool> GCancelado{false};

} // namespace

TTelegramSender::TTelegramSender(const std::string &XToken) : FToken(XToken) {}

TTelegramSender::~TTelegramSender() = default;

void TTelegramSender::CancelarTodos()
{
    // Set before the wake-up, so a request begun right after it is already refused.
    GCancelado.store(true);
    if (IHttps *TmpHttps = Servicos().FHttps)
        TmpHttps->Acordar();
}

void TTelegramSender::RetomarTodos()
{
    GCancelado.store(false);
}

bool TTelegramSender::Cancelado()
{
    return GCancelado.load();
}

bool TTelegramSender::Passageiro(TDesfecho XDesfecho)
{
    // The outcomes where the same message may get through later. A refusal, a certificate, a local
    // error or a cancellation is not among them.
    return XDesfecho == TDesfecho::Limitado || XDesfecho == TDesfecho::Indisponivel ||
           XDesfecho == TDesfecho::SemResposta;
}

void TTelegramSender::DebugMessage(const std::string &XMsg)
{
    if (FLogger)
        FLogger(TNivel::Debug, XMsg);
}

void TTelegramSender::ErrorMessage(const std::string &XMsg)
{
    if (FLogger)
        FLogger(TNivel::Error, XMsg);
}

void TTelegramSender::InfoMessage(const std::string &XMsg)
{
    if (FLogger)
        FLogger(TNivel::Info, XMsg);
}

std::string TTelegramSender::Ocultar(const std::string &XTexto) const
{
    // A proxy or a misconfigured server may echo the path back.
    return OcultarToken(XTexto, FToken);
}

bool TTelegramSender::sendMessage(int64_t ChatId, const std::string &Text)
{
    // What the previous call left is cleared first, so the fields speak of this call alone, even
    // when it returns early.
    FErrorCode = 0;
    FErrorDescription.clear();
    FRetryAfter = 0;
    FErroLocal.clear();
    FMotivoSemResposta.clear();
    // Nothing a later try could change.
    FDesfecho = TDesfecho::Recusado;
    if (FToken.empty())
        return false;

    nlohmann::ordered_json TmpPedido;
    TmpPedido["chat_id"] = ChatId;
    TmpPedido["text"] = Text;
    TmpPedido["disable_web_page_preview"] = false;
    // Invalid UTF-8 in the text becomes U+FFFD instead of throwing.
    const std::string TmpCorpo =
        TmpPedido.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // The token travels in the URL, not in this body.
    DebugMessage("sendMessage " + TmpCorpo);

    std::string TmpResposta;
    long TmpStatus = 0;
    // Entregue means here only that a reply arrived; TratarResposta decides whether the message
    // was accepted and sets the outcome again.
    FDesfecho = Transferir(TmpCorpo, TmpResposta, TmpStatus);
    if (FDesfecho != TDesfecho::Entregue)
        return false;
    return TratarResposta(TmpResposta, TmpStatus);
}

bool TTelegramSender::TratarResposta(const std::string &XResposta, long XStatus)
{
    // The status and the body decide together. A 502 with no body gives Indisponivel; a 200 whose
    // body has "ok" false, error_code 429 and retry_after 5 gives Limitado with a wait of 5
    // seconds.
    FErrorCode = 0;
    FErrorDescription.clear();
    FRetryAfter = 0;
    // Only a 2xx says the server took it: a proxy's 502 may come with no body at all.
    const bool TmpAceito = XStatus >= 200 && XStatus < 300;
    if (TmpAceito && XResposta.empty()) {
        FDesfecho = TDesfecho::Entregue;
        InfoMessage("Message sent");
        return true;
    }
    // Parsed without exceptions: a body that is not JSON gives a value that is no object, and the
    // status alone decides.
    const auto TmpJson = nlohmann::ordered_json::parse(XResposta, nullptr, false);
    if (TmpJson.is_object()) {
        const auto TmpOk = TmpJson.find("ok");
        // A 2xx with a body must also say "ok": true. A web page answered with 200 therefore ends
        // as Recusado.
        if (TmpAceito && TmpOk != TmpJson.end() && TmpOk->is_boolean() && TmpOk->get<bool>()) {
            FDesfecho = TDesfecho::Entregue;
            InfoMessage("Message sent");
            return true;
        }
        // Only a code that fits: a wrapped one would name another error.
        const auto TmpCodigo = TmpJson.find("error_code");
        // Unsigned is asked first because is_number_integer is true for it as well, and a very
        // large value would wrap when read as int64_t.
        if (TmpCodigo != TmpJson.end() && TmpCodigo->is_number_unsigned()) {
            if (TmpCodigo->get<uint64_t>() <= uint64_t(INT_MAX))
                FErrorCode = int(TmpCodigo->get<uint64_t>());
        } else if (TmpCodigo != TmpJson.end() && TmpCodigo->is_number_integer()) {
            const int64_t TmpValor = TmpCodigo->get<int64_t>();
            if (TmpValor >= INT_MIN && TmpValor <= INT_MAX)
                FErrorCode = int(TmpValor);
        }
        const auto TmpDescricao = TmpJson.find("description");
        if (TmpDescricao != TmpJson.end() && TmpDescricao->is_string())
            FErrorDescription = Ocultar(TmpDescricao->get<std::string>());
        const auto TmpParametros = TmpJson.find("parameters");
        if (TmpParametros != TmpJson.end() && TmpParametros->is_object()) {
            const auto TmpEspera = TmpParametros->find("retry_after");
            if (TmpEspera != TmpParametros->end())
                FRetryAfter = LerRetryAfter(*TmpEspera);
        }
    }
    // Decided before the report, which the hold reads to keep or show it.
    if (XStatus == 429 || FErrorCode == 429)
        FDesfecho = TDesfecho::Limitado;
    else if (XStatus == 408 || (XStatus >= 500 && XStatus <= 599))
        FDesfecho = TDesfecho::Indisponivel;
    else
        FDesfecho = TDesfecho::Recusado;
    // Only a wait the server asked for with a 429 counts.
    if (FDesfecho != TDesfecho::Limitado)
        FRetryAfter = 0;
    // Masked before it is cut: a cut through the token would leave a piece that no longer matches.
    ErrorMessage("Error request: " +
                 (XResposta.empty() ? "HTTP " + std::to_string(XStatus) : CortarTexto(Ocultar(XResposta))));
    return false;
}

TTelegramSender::TDesfecho TTelegramSender::Local(const std::string &XErro)
{
    FErroLocal = XErro;
    return TDesfecho::ErroLocal;
}

TTelegramSender::TDesfecho TTelegramSender::Transferir(const std::string &XCorpo, std::string &XResposta,
                                                      long &XStatus)
{
    TPedidoHttps TmpPedido;
    // Joined without a separator, so FBaseUrl must end in a slash.
    TmpPedido.FUrl = FBaseUrl + "bot" + FToken + "/sendMessage";
    TmpPedido.FPost = true;
    TmpPedido.FCorpo = XCorpo;
    TmpPedido.FCaFile = FCaFile;
    TmpPedido.FTimeoutMs = FTimeoutMs;
    std::string TmpErro;
    const TDesfecho TmpDesfecho = RequisitarHttps(TmpPedido, XResposta, XStatus, &TmpErro);
    // The reason for a missing reply is kept apart from a local error's, which goes through Local.
    if (TmpDesfecho == TDesfecho::SemResposta)
        FMotivoSemResposta = TmpErro;
    return TmpDesfecho == TDesfecho::ErroLocal ? Local(TmpErro) : TmpDesfecho;
}

TTelegramSender::TDesfecho RequisitarHttps(const TPedidoHttps &XPedido, std::string &XResposta, long &XStatus,
                                           std::string *XErroLocal)
{
    // Asked before the service is looked up. On this return and the next, XResposta and XStatus
    // keep what the caller put in them.
    if (GCancelado.load())
        return TTelegramSender::TDesfecho::Cancelado;
    IHttps *TmpHttps = Servicos().FHttps;
    if (!TmpHttps) {
        if (XErroLocal)
            *XErroLocal = "HTTPS indisponível nesta compilação";
        return TTelegramSender::TDesfecho::ErroLocal;
    }
    return TmpHttps->Requisitar(XPedido, XResposta, XStatus, XErroLocal);
}

bool CurlDisponivel(std::string *XErro)
{
    IHttps *TmpHttps = Servicos().FHttps;
    if (!TmpHttps) {
        // XErro may be null when the caller wants only the answer.
        if (XErro)
            *XErro = "HTTPS indisponível nesta compilação";
        return false;
    }
    return TmpHttps->Disponivel(XErro);
}

bool UrlValidaParaCurl(const std::string &XUrl)
{
    IHttps *TmpHttps = Servicos().FHttps;
    // Without the service no URL counts as valid.
    return TmpHttps && TmpHttps->UrlValida(XUrl);
}

std::string CaPadraoDoCurl()
{
    IHttps *TmpHttps = Servicos().FHttps;
    return TmpHttps ? TmpHttps->CaPadrao() : std::string();
}
