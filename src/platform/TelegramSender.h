#pragma once

#include <cstdint>
#include <functional>
#include <string>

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
        Entregue,            // ok, or an empty body
        Recusado,            // any other reply
        SemResposta,         // no reply at all: resolution, connection, timeout
        CertificadoRecusado, // the server's certificate did not verify
        Cancelado            // CancelarTodos
    };

    // True when the server said ok (or answered with an empty body).
    // A refused reply is reported through ErrorMessage; a request that got
    // no reply at all returns false silently.
    bool sendMessage(int64_t ChatId, const std::string &Text);
    TDesfecho Desfecho() const { return FDesfecho; }

    // What sendMessage does with a reply body once it has one.
    bool TratarResposta(const std::string &XResposta);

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
    TDesfecho Transferir(const std::string &XCorpo, std::string &XResposta);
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
};

// The text decoded as UTF-8 (each invalid sequence becomes U+FFFD), then at
// most XMax characters of it, "…" appended when cut. Always valid UTF-8.
std::string CortarTexto(const std::string &XTexto, size_t XMax = 1000);

// XTexto with every XToken in it replaced by "***", in one pass.
std::string OcultarToken(const std::string &XTexto, const std::string &XToken);

// Whether libcurl itself takes XUrl as an https address with a host, and
// nothing that does not belong in a base address (user, query, fragment).
bool UrlValidaParaCurl(const std::string &XUrl);

// The CA bundle this libcurl trusts when it is given none; empty when it has
// no such file (its CA folder, if any, is trusted all the same).
std::string CaPadraoDoCurl();
