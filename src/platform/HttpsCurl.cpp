#include "platform/HttpsCurl.h"

#include "core/config/Configuracao.h"

#include <cerrno>
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

namespace {

bool Cancelado()
{
    return TTelegramSender::Cancelado();
}

// More than any Bot API reply; a runaway body is not kept whole.
constexpr size_t MaxResposta = 4u * 1024u * 1024u;
// A system bundle is a few hundred KiB; anything past this is not a CA list.
constexpr size_t MaxCa = 16u * 1024u * 1024u;
constexpr long MaxConexaoMs = 10000;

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
    if (Cancelado())
        return 0;
    auto *TmpResposta = static_cast<std::string *>(XDestino);
    const size_t TmpTotal = XTam * XNum;
    if (TmpResposta->size() < MaxResposta)
        TmpResposta->append(XDados, std::min(TmpTotal, MaxResposta - TmpResposta->size()));
    return TmpTotal;
}

int Progresso(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return Cancelado() ? 1 : 0;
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

TTelegramSender::TDesfecho DesfechoDoCurl(CURLcode XCodigo)
{
    using TDesfecho = TTelegramSender::TDesfecho;
    if (Cancelado())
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

} // namespace

bool THttpsCurl::UrlValida(const std::string &XUrl)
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

std::string THttpsCurl::CaPadrao()
{
    IniciarCurl();
    const std::unique_ptr<CURL, TFimEasy> TmpEasy(curl_easy_init());
    return TmpEasy ? ::CaPadrao(TmpEasy.get()) : std::string();
}

TTelegramSender::TDesfecho THttpsCurl::Requisitar(const TPedidoHttps &XPedido, std::string &XResposta,
                                                   long &XStatus, std::string *XErroLocal)
{
    using TDesfecho = TTelegramSender::TDesfecho;
    const auto Local = [XErroLocal](const std::string &XErro) {
        if (XErroLocal)
            *XErroLocal = XErro;
        return TDesfecho::ErroLocal;
    };
    if (Cancelado())
        return TDesfecho::Cancelado;
    std::string TmpSemCurl;
    if (!CurlCarregado(&TmpSemCurl))
        return Local("libcurl não pôde ser carregada: " + TmpSemCurl);
    IniciarCurl();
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
        const std::string TmpPadrao = ::CaPadrao(E);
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
    while (!Cancelado()) {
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

bool THttpsCurl::Disponivel(std::string *XErro)
{
    return CurlCarregado(XErro);
}

void THttpsCurl::Acordar()
{
    std::lock_guard<std::mutex> TmpLock(MultisMutex());
    for (CURLM *TmpMulti : Multis())
        curl_multi_wakeup(TmpMulti);
}

THttpsCurl &HttpsCurl()
{
    // Never destroyed: a worker may still make a request while the process exits.
    static auto *TmpHttps = new THttpsCurl;
    return *TmpHttps;
}
