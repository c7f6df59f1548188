#include "platform/TelegramSender.h"
#include "platform/Settings.h"

#include <cerrno>
#include <curl/curl.h>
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

// More than any Bot API reply; a runaway body is not kept whole.
constexpr size_t MaxResposta = 4u * 1024u * 1024u;
// A system bundle is a few hundred KiB; anything past this is not a CA list.
constexpr size_t MaxCa = 16u * 1024u * 1024u;
constexpr long MaxConexaoMs = 10000;

std::atomic<bool> GCancelado{false};

// Never destroyed: a worker may still leave a request while the process exits.
std::mutex &MultisMutex()
{
    static auto *TmpMutex = new std::mutex;
    return *TmpMutex;
}

std::set<CURLM *> &Multis()
{
    static auto *TmpSet = new std::set<CURLM *>;
    return *TmpSet;
}

void IniciarCurl()
{
    static std::once_flag TmpOnce;
    std::call_once(TmpOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t Receber(char *XDados, size_t XTam, size_t XNum, void *XDestino)
{
    if (GCancelado.load())
        return 0;
    auto *TmpResposta = static_cast<std::string *>(XDestino);
    const size_t TmpTotal = XTam * XNum;
    if (TmpResposta->size() < MaxResposta)
        TmpResposta->append(XDados, std::min(TmpTotal, MaxResposta - TmpResposta->size()));
    return TmpTotal;
}

int Progresso(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return GCancelado.load() ? 1 : 0;
}

struct TFimEasy {
    void operator()(CURL *X) const { curl_easy_cleanup(X); }
};
struct TFimLista {
    void operator()(curl_slist *X) const { curl_slist_free_all(X); }
};
struct TFimUrl {
    void operator()(CURLU *X) const { curl_url_cleanup(X); }
};

std::string CaPadrao(CURL *XEasy)
{
#if LIBCURL_VERSION_NUM >= 0x075400
    char *TmpCaminho = nullptr;
    if (curl_easy_getinfo(XEasy, CURLINFO_CAINFO, &TmpCaminho) == CURLE_OK && TmpCaminho)
        return TmpCaminho;
#else
    (void)XEasy;
#endif
    return {};
}

// Bytes of the UTF-8 sequence at XTexto[I]. When it is not valid, XValida is
// false and the length is that of its longest valid beginning (at least 1),
// so each broken sequence stands for one U+FFFD, as decoders usually do.
size_t Sequencia(const std::string &XTexto, size_t I, bool &XValida)
{
    const auto Byte = [&XTexto](size_t J) { return static_cast<unsigned char>(XTexto[J]); };
    const unsigned char TmpLider = Byte(I);
    XValida = true;
    if (TmpLider < 0x80)
        return 1;
    size_t TmpTam = 0;
    unsigned char TmpMin = 0x80; // range of the second byte
    unsigned char TmpMax = 0xBF;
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
        if (I + K >= XTexto.size() || Byte(I + K) < TmpMinK || Byte(I + K) > TmpMaxK) {
            XValida = false;
            return K;
        }
    }
    return TmpTam;
}

TTelegramSender::TDesfecho DesfechoDoCurl(CURLcode XCodigo)
{
    using TDesfecho = TTelegramSender::TDesfecho;
    if (GCancelado.load())
        return TDesfecho::Cancelado;
    switch (XCodigo) {
    case CURLE_OK:
        return TDesfecho::Entregue;
    // A setting to fix (CaFile, ApiUrl), not an outage.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return TDesfecho::CertificadoRecusado;
    // This libcurl cannot make the request at all: no later try would.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_FAILED_INIT:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FUNCTION_NOT_FOUND:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
        return TDesfecho::ErroLocal;
    default:
        return TDesfecho::SemResposta;
    }
}

// Why no reply came, as the user can act on it: what curl saw on the way.
// Never the URL, which may carry a secret.
std::string MotivoSemResposta(CURL *XEasy, CURLcode XCodigo)
{
    long TmpErrno = 0;
    if (curl_easy_getinfo(XEasy, CURLINFO_OS_ERRNO, &TmpErrno) != CURLE_OK)
        TmpErrno = 0;
    switch (XCodigo) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return "nome do servidor não resolvido";
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "nome do proxy não resolvido";
    case CURLE_COULDNT_CONNECT:
        if (TmpErrno == ECONNREFUSED)
            return "conexão recusada";
        if (TmpErrno == ENETUNREACH)
            return "rede inalcançável";
        if (TmpErrno == EHOSTUNREACH)
            return "servidor inalcançável";
        return "não foi possível conectar";
    case CURLE_OPERATION_TIMEDOUT:
        return "tempo esgotado";
    case CURLE_GOT_NOTHING:
        return "o servidor fechou a conexão sem responder";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return "conexão interrompida";
    case CURLE_SSL_CONNECT_ERROR:
        return "falha na conexão TLS";
    default:
        return std::string("libcurl: ") + curl_easy_strerror(XCodigo);
    }
}

// parameters.retry_after as a number of any kind, in whole seconds rounded
// up; at most a day, since the wait is kept in milliseconds in an int.
int LerRetryAfter(const nlohmann::ordered_json &XValor)
{
    if (!XValor.is_number())
        return 0;
    const double TmpSegundos = XValor.get<double>();
    if (!(TmpSegundos > 0))
        return 0;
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
    const size_t TmpM = XToken.size();
    if (TmpM == 0)
        return XTexto;
    // Knuth-Morris-Pratt: a reply that repeats most of the token cannot make
    // the search go back over the text.
    std::vector<size_t> TmpBorda(TmpM, 0);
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
            TmpSaida.append(XTexto, TmpCopiado, I + 1 - TmpM - TmpCopiado);
            TmpSaida += "***";
            TmpCopiado = I + 1;
            TmpCasados = 0;
        }
    }
    TmpSaida.append(XTexto, TmpCopiado, std::string::npos);
    return TmpSaida;
}

bool UrlValidaParaCurl(const std::string &XUrl)
{
    // A NUL would end the text where curl reads it, not where we checked it.
    if (XUrl.find('\0') != std::string::npos)
        return false;
    IniciarCurl();
    const std::unique_ptr<CURLU, TFimUrl> TmpUrl(curl_url());
    if (!TmpUrl || curl_url_set(TmpUrl.get(), CURLUPART_URL, XUrl.c_str(), 0) != CURLUE_OK)
        return false;
    const auto Tem = [&TmpUrl](CURLUPart XParte, std::string *XValor = nullptr) {
        char *TmpValor = nullptr;
        const bool TmpTem = curl_url_get(TmpUrl.get(), XParte, &TmpValor, 0) == CURLUE_OK && TmpValor;
        if (TmpTem && XValor)
            *XValor = TmpValor;
        curl_free(TmpValor);
        return TmpTem;
    };
    std::string TmpEsquema;
    std::string TmpHost;
    return Tem(CURLUPART_SCHEME, &TmpEsquema) && TmpEsquema == "https" && Tem(CURLUPART_HOST, &TmpHost) &&
           !TmpHost.empty() && !Tem(CURLUPART_USER) && !Tem(CURLUPART_PASSWORD) && !Tem(CURLUPART_OPTIONS) &&
           !Tem(CURLUPART_QUERY) && !Tem(CURLUPART_FRAGMENT);
}

std::string CaPadraoDoCurl()
{
    IniciarCurl();
    const std::unique_ptr<CURL, TFimEasy> TmpEasy(curl_easy_init());
    return TmpEasy ? CaPadrao(TmpEasy.get()) : std::string();
}

TTelegramSender::TTelegramSender(const std::string &XToken) : FToken(XToken)
{
    IniciarCurl();
}

TTelegramSender::~TTelegramSender() = default;

void TTelegramSender::CancelarTodos()
{
    GCancelado.store(true);
    std::lock_guard<std::mutex> TmpLock(MultisMutex());
    for (CURLM *TmpMulti : Multis())
        curl_multi_wakeup(TmpMulti);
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
    DebugMessage("sendMessage " + TmpCorpo);

    std::string TmpResposta;
    long TmpStatus = 0;
    FDesfecho = Transferir(TmpCorpo, TmpResposta, TmpStatus);
    if (FDesfecho != TDesfecho::Entregue)
        return false;
    return TratarResposta(TmpResposta, TmpStatus);
}

bool TTelegramSender::TratarResposta(const std::string &XResposta, long XStatus)
{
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
    const auto TmpJson = nlohmann::ordered_json::parse(XResposta, nullptr, false);
    if (TmpJson.is_object()) {
        const auto TmpOk = TmpJson.find("ok");
        if (TmpAceito && TmpOk != TmpJson.end() && TmpOk->is_boolean() && TmpOk->get<bool>()) {
            FDesfecho = TDesfecho::Entregue;
            InfoMessage("Message sent");
            return true;
        }
        // Only a code that fits: a wrapped one would name another error.
        const auto TmpCodigo = TmpJson.find("error_code");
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
    ErrorMessage("Error request: " +
                 (XResposta.empty() ? "HTTP " + std::to_string(XStatus) : CortarTexto(Ocultar(XResposta))));
    return false;
}

TTelegramSender::TDesfecho TTelegramSender::Local(const std::string &XErro)
{
    FErroLocal = XErro;
    return TDesfecho::ErroLocal;
}

TTelegramSender::TDesfecho RequisitarHttps(const TPedidoHttps &XPedido, std::string &XResposta, long &XStatus,
                                           std::string *XErroLocal)
{
    using TDesfecho = TTelegramSender::TDesfecho;
    const auto Local = [XErroLocal](const std::string &XErro) {
        if (XErroLocal)
            *XErroLocal = XErro;
        return TDesfecho::ErroLocal;
    };
    if (GCancelado.load())
        return TDesfecho::Cancelado;
    std::string TmpSemCurl;
    if (!CurlDisponivel(&TmpSemCurl))
        return Local("libcurl não pôde ser carregada: " + TmpSemCurl);
    const auto Recusou = [&Local](CURLcode XCodigo) {
        return Local(std::string("libcurl: ") + curl_easy_strerror(XCodigo));
    };
    std::unique_ptr<CURL, TFimEasy> TmpEasy(curl_easy_init());
    if (!TmpEasy)
        return Local("libcurl: curl_easy_init falhou");
    CURL *E = TmpEasy.get();

    const std::string TmpTipo = "Content-Type: " + XPedido.FTipo;
    curl_slist *TmpLista = curl_slist_append(nullptr, TmpTipo.c_str());
    if (TmpLista) {
        // Without this curl waits for a 100 reply before large bodies.
        curl_slist *TmpMais = curl_slist_append(TmpLista, "Expect:");
        if (!TmpMais) {
            curl_slist_free_all(TmpLista);
            return Recusou(CURLE_OUT_OF_MEMORY);
        }
        TmpLista = TmpMais;
    }
    for (const std::string &TmpLinha : XPedido.FCabecalhos) {
        if (!TmpLista)
            break;
        curl_slist *TmpMais = curl_slist_append(TmpLista, TmpLinha.c_str());
        if (!TmpMais) {
            curl_slist_free_all(TmpLista);
            return Recusou(CURLE_OUT_OF_MEMORY);
        }
        TmpLista = TmpMais;
    }
    std::unique_ptr<curl_slist, TFimLista> TmpCabecalhos(TmpLista);
    if (!TmpCabecalhos)
        return Recusou(CURLE_OUT_OF_MEMORY);

    // The URL carries a secret (a token): it is never logged or reported.
    const std::string &TmpUrl = XPedido.FUrl;
    const long TmpTimeout = XPedido.FTimeoutMs > 0 ? XPedido.FTimeoutMs : 12000;

    std::string TmpCa;
    curl_blob TmpBlob{};
    std::string TmpExtra;
    // A CA file that cannot be used (gone, a FIFO, a device, too large) adds
    // nothing: the system's CAs stay, as without one.
    if (!XPedido.FCaFile.empty() && LerArquivoComum(XPedido.FCaFile, MaxCa, &TmpExtra) == TArquivoComum::Lido &&
        !TmpExtra.empty()) {
        // Extra trust, not a replacement: the bundle this libcurl trusts by
        // default goes in first (a blob takes its place), and its CA folder
        // is still searched.
        const std::string TmpPadrao = CaPadrao(E);
        if (!TmpPadrao.empty())
            LerArquivoComum(TmpPadrao, MaxCa, &TmpCa);
        if (!TmpCa.empty() && TmpCa.back() != '\n')
            TmpCa += '\n';
        TmpCa += TmpExtra;
        TmpBlob.data = TmpCa.data();
        TmpBlob.len = TmpCa.size();
        TmpBlob.flags = CURL_BLOB_COPY;
    }

    CURLcode TmpOpcao = CURLE_OK;
    const auto Opcao = [E, &TmpOpcao](CURLoption XOpcao, auto XValor) {
        if (TmpOpcao == CURLE_OK)
            TmpOpcao = curl_easy_setopt(E, XOpcao, XValor);
    };
    Opcao(CURLOPT_URL, TmpUrl.c_str());
    Opcao(CURLOPT_PROTOCOLS_STR, "https");
    Opcao(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    Opcao(CURLOPT_FOLLOWLOCATION, 0L);
    Opcao(CURLOPT_SSL_VERIFYPEER, 1L);
    Opcao(CURLOPT_SSL_VERIFYHOST, 2L);
    Opcao(CURLOPT_NOSIGNAL, 1L);
    if (XPedido.FPost) {
        Opcao(CURLOPT_POST, 1L);
        Opcao(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(XPedido.FCorpo.size()));
        Opcao(CURLOPT_POSTFIELDS, XPedido.FCorpo.c_str());
        Opcao(CURLOPT_HTTPHEADER, TmpCabecalhos.get());
    } else {
        Opcao(CURLOPT_HTTPGET, 1L);
    }
    Opcao(CURLOPT_TIMEOUT_MS, TmpTimeout);
    Opcao(CURLOPT_CONNECTTIMEOUT_MS, std::min(TmpTimeout, MaxConexaoMs));
    Opcao(CURLOPT_WRITEFUNCTION, Receber);
    Opcao(CURLOPT_WRITEDATA, &XResposta);
    Opcao(CURLOPT_NOPROGRESS, 0L);
    Opcao(CURLOPT_XFERINFOFUNCTION, Progresso);
    if (TmpBlob.data)
        Opcao(CURLOPT_CAINFO_BLOB, &TmpBlob);
    if (TmpOpcao != CURLE_OK)
        return Recusou(TmpOpcao);
#if LIBCURL_VERSION_NUM >= 0x075700
    // A name server that never answers holds the resolver's thread: at exit
    // it is left behind instead of waited for. An older libcurl waits.
    curl_easy_setopt(E, CURLOPT_QUICK_EXIT, 1L);
#endif

    CURLM *TmpMulti = curl_multi_init();
    if (!TmpMulti)
        return Recusou(CURLE_OUT_OF_MEMORY);
    if (curl_multi_add_handle(TmpMulti, E) != CURLM_OK) {
        curl_multi_cleanup(TmpMulti);
        return Recusou(CURLE_FAILED_INIT);
    }
    {
        // Registered before the flag is checked again, so CancelarTodos
        // either is seen below or wakes this request up.
        std::lock_guard<std::mutex> TmpLock(MultisMutex());
        Multis().insert(TmpMulti);
    }

    CURLcode TmpResultado = CURLE_ABORTED_BY_CALLBACK;
    int TmpAtivos = 1;
    while (!GCancelado.load()) {
        if (curl_multi_perform(TmpMulti, &TmpAtivos) != CURLM_OK)
            break;
        if (TmpAtivos == 0) {
            int TmpFila = 0;
            while (CURLMsg *TmpMsg = curl_multi_info_read(TmpMulti, &TmpFila))
                if (TmpMsg->msg == CURLMSG_DONE && TmpMsg->easy_handle == E)
                    TmpResultado = TmpMsg->data.result;
            break;
        }
        if (curl_multi_poll(TmpMulti, nullptr, 0, 1000, nullptr) != CURLM_OK)
            break;
    }

    {
        std::lock_guard<std::mutex> TmpLock(MultisMutex());
        Multis().erase(TmpMulti);
    }
    curl_multi_remove_handle(TmpMulti, E);
    curl_multi_cleanup(TmpMulti);
    const TDesfecho TmpDesfecho = DesfechoDoCurl(TmpResultado);
    if (TmpDesfecho == TDesfecho::ErroLocal)
        return Recusou(TmpResultado);
    if (TmpDesfecho == TDesfecho::SemResposta && XErroLocal)
        *XErroLocal = MotivoSemResposta(E, TmpResultado);
    if (TmpDesfecho == TDesfecho::Entregue && curl_easy_getinfo(E, CURLINFO_RESPONSE_CODE, &XStatus) != CURLE_OK)
        XStatus = 0;
    return TmpDesfecho;
}

TTelegramSender::TDesfecho TTelegramSender::Transferir(const std::string &XCorpo, std::string &XResposta,
                                                      long &XStatus)
{
    TPedidoHttps TmpPedido;
    TmpPedido.FUrl = FBaseUrl + "bot" + FToken + "/sendMessage";
    TmpPedido.FPost = true;
    TmpPedido.FCorpo = XCorpo;
    TmpPedido.FCaFile = FCaFile;
    TmpPedido.FTimeoutMs = FTimeoutMs;
    std::string TmpErro;
    const TDesfecho TmpDesfecho = RequisitarHttps(TmpPedido, XResposta, XStatus, &TmpErro);
    if (TmpDesfecho == TDesfecho::SemResposta)
        FMotivoSemResposta = TmpErro;
    return TmpDesfecho == TDesfecho::ErroLocal ? Local(TmpErro) : TmpDesfecho;
}
