// libcurl, loaded at the first request instead of at start: with the TLS
// libraries it pulls in, it cost about a fifth of the program's start-up
// time and memory, for messages that most runs never send.
//
// The functions the sender uses are defined here and forward to the real
// library, opened once with dlopen. Without it every call fails, and the
// sender reports the loader's words (CurlCarregado) as a local error.
// The forwarders below have the plain signatures; the type-checking macros
// of the header would take their names.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "platform/HttpsCurl.h"

#include <cstdarg>
#include <dlfcn.h>
#include <mutex>
#include <string>

namespace {

struct TBiblioteca {
    void *FHandle = nullptr;
    std::string FErro; // dlerror() of the first name tried, when none opened
};

const TBiblioteca &Carregada()
{
    // Never destroyed: a worker may still make a request while the process exits.
    static const TBiblioteca *TmpBiblioteca = [] {
        auto *B = new TBiblioteca;
        B->FHandle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!B->FHandle) {
            const char *TmpErro = dlerror();
            B->FErro = TmpErro ? TmpErro : "libcurl.so.4";
            B->FHandle = dlopen("libcurl.so", RTLD_NOW | RTLD_LOCAL);
        }
        return B;
    }();
    return *TmpBiblioteca;
}

void *Biblioteca()
{
    return Carregada().FHandle;
}

template <typename TFuncao> TFuncao Real(const char *XNome)
{
    void *TmpBiblioteca = Biblioteca();
    return TmpBiblioteca ? reinterpret_cast<TFuncao>(dlsym(TmpBiblioteca, XNome)) : nullptr;
}

} // namespace

bool CurlCarregado(std::string *XErro)
{
    const TBiblioteca &B = Carregada();
    if (!B.FHandle && XErro)
        *XErro = B.FErro;
    return B.FHandle != nullptr;
}

// Each forwarder resolves its function once; a missing one answers XFalha.
#define VELMORA_CURL(XRetorno, XNome, XFalha, XParametros, XArgumentos)                                              \
    extern "C" XRetorno XNome XParametros                                                                              \
    {                                                                                                                  \
        using TFuncao = XRetorno(*) XParametros;                                                                       \
        static const TFuncao TmpReal = Real<TFuncao>(#XNome);                                                          \
        if (!TmpReal)                                                                                                  \
            return XFalha;                                                                                             \
        return TmpReal XArgumentos;                                                                                    \
    }

VELMORA_CURL(CURLcode, curl_global_init, CURLE_FAILED_INIT, (long XFlags), (XFlags))
VELMORA_CURL(CURL *, curl_easy_init, nullptr, (void), ())
VELMORA_CURL(CURLM *, curl_multi_init, nullptr, (void), ())
VELMORA_CURL(CURLMcode, curl_multi_add_handle, CURLM_INTERNAL_ERROR, (CURLM * XMulti, CURL *XEasy), (XMulti, XEasy))
VELMORA_CURL(CURLMcode, curl_multi_remove_handle, CURLM_INTERNAL_ERROR, (CURLM * XMulti, CURL *XEasy),
             (XMulti, XEasy))
VELMORA_CURL(CURLMcode, curl_multi_cleanup, CURLM_INTERNAL_ERROR, (CURLM * XMulti), (XMulti))
VELMORA_CURL(CURLMcode, curl_multi_perform, CURLM_INTERNAL_ERROR, (CURLM * XMulti, int *XAtivos), (XMulti, XAtivos))
VELMORA_CURL(CURLMcode, curl_multi_poll, CURLM_INTERNAL_ERROR,
             (CURLM * XMulti, struct curl_waitfd XExtras[], unsigned int XNumExtras, int XTimeoutMs, int *XProntos),
             (XMulti, XExtras, XNumExtras, XTimeoutMs, XProntos))
VELMORA_CURL(CURLMcode, curl_multi_wakeup, CURLM_INTERNAL_ERROR, (CURLM * XMulti), (XMulti))
VELMORA_CURL(CURLMsg *, curl_multi_info_read, nullptr, (CURLM * XMulti, int *XNaFila), (XMulti, XNaFila))
VELMORA_CURL(struct curl_slist *, curl_slist_append, nullptr, (struct curl_slist * XLista, const char *XTexto),
             (XLista, XTexto))
VELMORA_CURL(CURLU *, curl_url, nullptr, (void), ())
VELMORA_CURL(CURLUcode, curl_url_set, CURLUE_OUT_OF_MEMORY,
             (CURLU * XUrl, CURLUPart XParte, const char *XTexto, unsigned int XFlags), (XUrl, XParte, XTexto, XFlags))
VELMORA_CURL(const char *, curl_easy_strerror, "libcurl indisponível", (CURLcode XCodigo), (XCodigo))
VELMORA_CURL(CURLUcode, curl_url_get, CURLUE_OUT_OF_MEMORY,
             (CURLU * XUrl, CURLUPart XParte, char **XTexto, unsigned int XFlags), (XUrl, XParte, XTexto, XFlags))

#undef VELMORA_CURL

// Those that return nothing.
extern "C" void curl_easy_cleanup(CURL *XEasy)
{
    static const auto TmpReal = Real<void (*)(CURL *)>("curl_easy_cleanup");
    if (TmpReal)
        TmpReal(XEasy);
}

extern "C" void curl_slist_free_all(struct curl_slist *XLista)
{
    static const auto TmpReal = Real<void (*)(struct curl_slist *)>("curl_slist_free_all");
    if (TmpReal)
        TmpReal(XLista);
}

extern "C" void curl_url_cleanup(CURLU *XUrl)
{
    static const auto TmpReal = Real<void (*)(CURLU *)>("curl_url_cleanup");
    if (TmpReal)
        TmpReal(XUrl);
}

extern "C" void curl_free(void *XPonteiro)
{
    static const auto TmpReal = Real<void (*)(void *)>("curl_free");
    if (TmpReal)
        TmpReal(XPonteiro);
}

// The variadic two: every option and every information this program passes
// is a long, a curl_off_t or a pointer, all one 64-bit integer argument on
// the platforms Qt 6 runs this on, so one is passed on as it came.
static_assert(sizeof(long) == sizeof(void *) && sizeof(curl_off_t) == sizeof(void *));

extern "C" CURLcode curl_easy_setopt(CURL *XEasy, CURLoption XOpcao, ...)
{
    static const auto TmpReal = Real<CURLcode (*)(CURL *, CURLoption, ...)>("curl_easy_setopt");
    if (!TmpReal)
        return CURLE_FAILED_INIT;
    va_list TmpArgs;
    va_start(TmpArgs, XOpcao);
    void *const TmpValor = va_arg(TmpArgs, void *);
    va_end(TmpArgs);
    return TmpReal(XEasy, XOpcao, TmpValor);
}

extern "C" CURLcode curl_easy_getinfo(CURL *XEasy, CURLINFO XInfo, ...)
{
    static const auto TmpReal = Real<CURLcode (*)(CURL *, CURLINFO, ...)>("curl_easy_getinfo");
    if (!TmpReal)
        return CURLE_FAILED_INIT;
    va_list TmpArgs;
    va_start(TmpArgs, XInfo);
    void *const TmpDestino = va_arg(TmpArgs, void *);
    va_end(TmpArgs);
    return TmpReal(XEasy, XInfo, TmpDestino);
}
