#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Our small Bot API client: one sendMessage over HTTPS.
// One object per thread; several objects may work in parallel.
class TTelegramSender {
public:
    enum class TNivel { Debug, Error, Info };
    using TLogger = std::function<void(TNivel XNivel, const std::string &XTexto)>;

    explicit TTelegramSender(const std::string &XToken);
    virtual ~TTelegramSender();
    TTelegramSender(const TTelegramSender &) = delete;
    TTelegramSender &operator=(const TTelegramSender &) = delete;

    // Must end with "/"; only https is ever used.
    void SetBaseUrl(const std::string &XUrl) { FBaseUrl = XUrl; }
    const std::string &BaseUrl() const { return FBaseUrl; }
    // PEM file trusted in addition to the system's CAs; empty for none.
    void SetCaFile(const std::string &XArquivo) { FCaFile = XArquivo; }
    const std::string &CaFile() const { return FCaFile; }
    void SetTimeoutMs(long XMs) { FTimeoutMs = XMs; }
    long TimeoutMs() const { return FTimeoutMs; }
    void SetLogger(TLogger XLogger) { FLogger = std::move(XLogger); }

    // How the last sendMessage ended.
    enum class TDesfecho {
        Entregue,            // a 2xx with ok, or a 2xx with an empty body
        Recusado,            // any other reply: a later try would get the same
        Limitado,            // 429 Too Many Requests: again after RetryAfter()
        Indisponivel,        // 5xx or 408: the server, or a proxy on the way, is down for now
        SemResposta,         // no reply at all: resolution, connection, timeout
        CertificadoRecusado, // the server's certificate did not verify
        ErroLocal,           // the request could not be made here: no libcurl, an option refused
        Cancelado            // CancelarTodos
    };
    // Whether the server may take the message later: the hold keeps it, and
    // a refusal of this kind is no error to show while it is kept.
    static bool Passageiro(TDesfecho XDesfecho);

    // True when the server took the message (a 2xx with ok, or with an
    // empty body). Any other reply is reported through ErrorMessage; a
    // request that got no reply, or could not be made, returns false silently.
    bool sendMessage(int64_t ChatId, const std::string &Text);
    TDesfecho Desfecho() const { return FDesfecho; }
    // Why the request could not be made (ErroLocal): the library's own words.
    const std::string &ErroLocal() const { return FErroLocal; }
    // Why no reply came (SemResposta): name not resolved, refused, timed out.
    const std::string &MotivoSemResposta() const { return FMotivoSemResposta; }

    // What sendMessage does with a reply once it has one: XStatus is its HTTP status.
    bool TratarResposta(const std::string &XResposta, long XStatus = 200);

    // From the last refused reply, when the server gave them.
    int ErrorCode() const { return FErrorCode; }
    const std::string &ErrorDescription() const { return FErrorDescription; }
    // Seconds the server asked to wait (parameters.retry_after), 0 for none.
    int RetryAfter() const { return FRetryAfter; }

    // Program exit: every running request aborts at once and new ones are
    // not sent, silently.
    static void CancelarTodos();
    // Allows requests again after CancelarTodos.
    static void RetomarTodos();
    static bool Cancelado();

protected:
    virtual void DebugMessage(const std::string &XMsg);
    virtual void ErrorMessage(const std::string &XMsg);
    virtual void InfoMessage(const std::string &XMsg);

private:
    TDesfecho Transferir(const std::string &XCorpo, std::string &XResposta, long &XStatus);
    TDesfecho Local(const std::string &XErro);
    std::string Ocultar(const std::string &XTexto) const;

    std::string FToken;
    std::string FBaseUrl = "https://api.telegram.org/";
    std::string FCaFile;
    long FTimeoutMs = 12000;
    TLogger FLogger;
    int FErrorCode = 0;
    std::string FErrorDescription;
    int FRetryAfter = 0;
    TDesfecho FDesfecho = TDesfecho::SemResposta;
    std::string FErroLocal;
    std::string FMotivoSemResposta;
};

// One HTTPS request through the Bot API's libcurl path and TLS rules: https
// only, no redirects, the system's CAs plus FCaFile.
struct TPedidoHttps {
    std::string FUrl; // may hold a secret: never logged or reported
    bool FPost = false;
    std::string FCorpo;
    std::string FTipo = "application/json"; // of a POST's body
    std::vector<std::string> FCabecalhos;   // more headers of a POST, "Name: value"
    std::string FCaFile;
    long FTimeoutMs = 12000;
};

// How it ended: Entregue when a reply came (XStatus says which), the other
// outcomes as for sendMessage; XErroLocal gets why for ErroLocal, and what
// curl saw for SemResposta (in Portuguese, without the URL).
TTelegramSender::TDesfecho RequisitarHttps(const TPedidoHttps &XPedido, std::string &XResposta, long &XStatus,
                                           std::string *XErroLocal = nullptr);

// The text decoded as UTF-8 (each invalid sequence becomes U+FFFD), then at
// most XMax characters of it, "…" appended when cut. Always valid UTF-8.
std::string CortarTexto(const std::string &XTexto, size_t XMax = 1000);

// XTexto with every XToken in it replaced by "***", in one pass.
std::string OcultarToken(const std::string &XTexto, const std::string &XToken);

// Whether libcurl itself takes XUrl as an https address with a host, and
// nothing that does not belong in a base address (user, query, fragment).
bool UrlValidaParaCurl(const std::string &XUrl);

// Whether libcurl could be opened; XErro gets the loader's words when not.
bool CurlDisponivel(std::string *XErro = nullptr);

// The CA bundle this libcurl trusts when it is given none; empty when it has
// no such file (its CA folder, if any, is trusted all the same).
std::string CaPadraoDoCurl();
