#include "platform/TelegramSender.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>

namespace {

constexpr const char *CaSistema = "/etc/ssl/certs/ca-certificates.crt";
// More than any Bot API reply; a runaway body is not kept whole.
constexpr size_t MaxResposta = 4u * 1024u * 1024u;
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

bool LerArquivo(const std::string &XArquivo, std::string &XConteudo)
{
    std::ifstream TmpArq(XArquivo, std::ios::binary);
    if (!TmpArq)
        return false;
    XConteudo.assign(std::istreambuf_iterator<char>(TmpArq), std::istreambuf_iterator<char>());
    return !TmpArq.bad();
}

struct TFimEasy {
    void operator()(CURL *X) const { curl_easy_cleanup(X); }
};
struct TFimLista {
    void operator()(curl_slist *X) const { curl_slist_free_all(X); }
};

} // namespace

std::string CortarTexto(const std::string &XTexto, size_t XMax)
{
    size_t TmpChars = 0;
    for (size_t I = 0; I < XTexto.size(); ++I) {
        // Count lead bytes only, so a character is never split.
        if ((static_cast<unsigned char>(XTexto[I]) & 0xC0) != 0x80) {
            if (TmpChars == XMax)
                return XTexto.substr(0, I) + "\xE2\x80\xA6";
            ++TmpChars;
        }
    }
    return XTexto;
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

std::string TTelegramSender::Ocultar(std::string XTexto) const
{
    // A proxy or a misconfigured server may echo the path back.
    if (FToken.empty())
        return XTexto;
    for (size_t TmpPos = XTexto.find(FToken); TmpPos != std::string::npos;
         TmpPos = XTexto.find(FToken, TmpPos + 3))
        XTexto.replace(TmpPos, FToken.size(), "***");
    return XTexto;
}

bool TTelegramSender::sendMessage(int64_t ChatId, const std::string &Text)
{
    FErrorCode = 0;
    FErrorDescription.clear();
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
    if (!Transferir(TmpCorpo, TmpResposta))
        return false;

    if (TmpResposta.empty()) {
        InfoMessage("Message sent");
        return true;
    }
    const auto TmpJson = nlohmann::ordered_json::parse(TmpResposta, nullptr, false);
    if (TmpJson.is_object()) {
        const auto TmpOk = TmpJson.find("ok");
        if (TmpOk != TmpJson.end() && TmpOk->is_boolean() && TmpOk->get<bool>()) {
            InfoMessage("Message sent");
            return true;
        }
        const auto TmpCodigo = TmpJson.find("error_code");
        if (TmpCodigo != TmpJson.end() && TmpCodigo->is_number_integer())
            FErrorCode = TmpCodigo->get<int>();
        const auto TmpDescricao = TmpJson.find("description");
        if (TmpDescricao != TmpJson.end() && TmpDescricao->is_string())
            FErrorDescription = Ocultar(TmpDescricao->get<std::string>());
    }
    ErrorMessage("Error request: " + CortarTexto(Ocultar(TmpResposta)));
    return false;
}

bool TTelegramSender::Transferir(const std::string &XCorpo, std::string &XResposta)
{
    if (GCancelado.load())
        return false;
    std::unique_ptr<CURL, TFimEasy> TmpEasy(curl_easy_init());
    if (!TmpEasy)
        return false;
    CURL *E = TmpEasy.get();

    curl_slist *TmpLista = curl_slist_append(nullptr, "Content-Type: application/json");
    if (TmpLista) {
        // Without this curl waits for a 100 reply before large bodies.
        curl_slist *TmpMais = curl_slist_append(TmpLista, "Expect:");
        if (!TmpMais) {
            curl_slist_free_all(TmpLista);
            return false;
        }
        TmpLista = TmpMais;
    }
    std::unique_ptr<curl_slist, TFimLista> TmpCabecalhos(TmpLista);
    if (!TmpCabecalhos)
        return false;

    // The URL carries the token: it is never logged or reported.
    const std::string TmpUrl = FBaseUrl + "bot" + FToken + "/sendMessage";
    const long TmpTimeout = FTimeoutMs > 0 ? FTimeoutMs : 12000;

    std::string TmpCa;
    curl_blob TmpBlob{};
    if (!FCaFile.empty()) {
        // Extra trust, not a replacement: the system bundle stays in.
        std::string TmpExtra;
        LerArquivo(CaSistema, TmpCa);
        if (!TmpCa.empty() && TmpCa.back() != '\n')
            TmpCa += '\n';
        if (LerArquivo(FCaFile, TmpExtra))
            TmpCa += TmpExtra;
        TmpBlob.data = TmpCa.data();
        TmpBlob.len = TmpCa.size();
        TmpBlob.flags = CURL_BLOB_COPY;
    }

    bool TmpOk = curl_easy_setopt(E, CURLOPT_URL, TmpUrl.c_str()) == CURLE_OK &&
                 curl_easy_setopt(E, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
                 curl_easy_setopt(E, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
                 curl_easy_setopt(E, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                 curl_easy_setopt(E, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                 curl_easy_setopt(E, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                 curl_easy_setopt(E, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                 curl_easy_setopt(E, CURLOPT_POST, 1L) == CURLE_OK &&
                 curl_easy_setopt(E, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(XCorpo.size())) == CURLE_OK &&
                 curl_easy_setopt(E, CURLOPT_POSTFIELDS, XCorpo.c_str()) == CURLE_OK &&
                 curl_easy_setopt(E, CURLOPT_HTTPHEADER, TmpCabecalhos.get()) == CURLE_OK &&
                 curl_easy_setopt(E, CURLOPT_TIMEOUT_MS, TmpTimeout) == CURLE_OK &&
                 curl_easy_setopt(E, CURLOPT_CONNECTTIMEOUT_MS, std::min(TmpTimeout, MaxConexaoMs)) == CURLE_OK &&
                 curl_easy_setopt(E, CURLOPT_WRITEFUNCTION, Receber) == CURLE_OK &&
                 curl_easy_setopt(E, CURLOPT_WRITEDATA, &XResposta) == CURLE_OK &&
                 curl_easy_setopt(E, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
                 curl_easy_setopt(E, CURLOPT_XFERINFOFUNCTION, Progresso) == CURLE_OK;
    if (TmpOk && TmpBlob.data)
        TmpOk = curl_easy_setopt(E, CURLOPT_CAINFO_BLOB, &TmpBlob) == CURLE_OK;
    if (!TmpOk)
        return false;

    CURLM *TmpMulti = curl_multi_init();
    if (!TmpMulti)
        return false;
    if (curl_multi_add_handle(TmpMulti, E) != CURLM_OK) {
        curl_multi_cleanup(TmpMulti);
        return false;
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
    return TmpResultado == CURLE_OK;
}
