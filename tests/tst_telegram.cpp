// The Bot API client, its workers and the Telegram settings, against a fake
// Bot API on 127.0.0.1 that this test starts itself.
#include "support/DestravaFifo.h"
#include "FakeBotApi.h"
#include "core/mensagens/Canais.h"
#include "core/mensagens/UClassTelegram.h"
#include "core/config/Configuracao.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Larger than 32 bits can hold, so a chat id narrowed to int anywhere on the way would change the
// digits that the expected bodies spell out.
constexpr int64_t ChatTeste = 123456789012;
// Every test token carries this mark, so a leak is found by looking for it.
const char *const MarcaToken = "SEGREDO";
// Goes into the request path unescaped: pedidoExato expects
// "/bot123456:SEGREDO-abc_XYZ/sendMessage", with the colon, hyphen and underscore as they stand.
const std::string TokenTeste = "123456:SEGREDO-abc_XYZ";
const std::string Token1Ini = "111:SEGREDO_a"; // as written in the ini rows

// A TCP port on 127.0.0.1 that is bound but never listens: connections are refused.
class TPortaFechada {
public:
    // TmpEnd is zeroed, so bind() is asked for port 0 and the kernel picks a free one;
    // getsockname() then reads back which. listen() is not called, and that is what makes a
    // connection attempt fail at once. If any step fails, FPorta stays 0, which semResposta checks
    // before it uses the port.
    TPortaFechada()
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in TmpEnd{};
        TmpEnd.sin_family = AF_INET;
        TmpEnd.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t TmpTam = sizeof(TmpEnd);
        if (FSocket >= 0 && ::bind(FSocket, reinterpret_cast<sockaddr *>(&TmpEnd), sizeof(TmpEnd)) == 0 &&
            ::getsockname(FSocket, reinterpret_cast<sockaddr *>(&TmpEnd), &TmpTam) == 0)
            FPorta = ntohs(TmpEnd.sin_port);
    }
    // The socket stays open for the whole life of the object. Closing it earlier would give the
    // port back, and another process could start listening there while a test still counts on a
    // refusal.
    ~TPortaFechada()
    {
        if (FSocket >= 0)
            ::close(FSocket);
    }
    quint16 Porta() const { return FPorta; }

private:
    int FSocket = -1;
    quint16 FPorta = 0;
};


// The client with its refused replies kept, for the reply handling alone.
class TClienteAnotado : public TTelegramSender {
public:
    using TTelegramSender::TTelegramSender;
    // In the order they were reported. The tests check the size before they read front(), which
    // must not be called on an empty vector.
    std::vector<std::string> FErros;

protected:
    // Keeps the bare message, so expected texts here begin with "Error request: ". The hand-overs
    // that respostas compares have "Error: " in front of that.
    void ErrorMessage(const std::string &XMsg) override { FErros.push_back(XMsg); }
};

// U+2026 as its three UTF-8 bytes. It follows a shortened text and is not counted in the 1000
// characters kept, so a cut ASCII text is 1003 bytes long.
const QByteArray Reticencias = QByteArrayLiteral("\xe2\x80\xa6");
const QByteArray Substituto = QByteArrayLiteral("\xef\xbf\xbd"); // U+FFFD

// Makes an unusable CA file of the kind XCaso in XDir; its path.
QString CaInutilizavel(const QString &XDir, const QString &XCaso)
{
    // The same name serves every kind, so a folder can hold one of them at a time and callers pass
    // a fresh temporary folder. For a kind that starts with "/dev/", the kind is itself the target
    // of the symbolic link.
    const QString TmpCaminho = QDir(XDir).filePath(QStringLiteral("extra.pem"));
    const QByteArray TmpNome = QFile::encodeName(TmpCaminho);
    // Stays false for an unknown kind as well as for a failed system call, and both then return an
    // empty path. "ausente" creates nothing and counts as done: the path returned names no file.
    // Callers must test for an empty result, because an empty CaFile means "none configured" and
    // would quietly turn the row into another case.
    bool TmpOk = false;
    if (XCaso == u"fifo")
        TmpOk = ::mkfifo(TmpNome.constData(), 0600) == 0;
    else if (XCaso.startsWith(u"/dev/"))
        TmpOk = ::symlink(QFile::encodeName(XCaso).constData(), TmpNome.constData()) == 0;
    else if (XCaso == u"pasta")
        TmpOk = QDir(XDir).mkdir(QStringLiteral("extra.pem"));
    else if (XCaso == u"ausente")
        TmpOk = true;
    return TmpOk ? TmpCaminho : QString();
}

} // namespace

// Qt Test runs each slot once per row of its _data partner, with init() before and cleanup() after
// the row. The networked tests share one path: Iniciar() starts the fake server, Local() builds
// settings that point to it, the client or a worker sends, LerPedidos() reads from the log what
// arrived, and sendPostedEvents() brings pending hand-overs into FAvisos. The later tests of reply
// handling, text helpers and settings call the functions directly, without a server.
class TstTelegram : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void pedidoExato_data();
    void pedidoExato();
    void respostas_data();
    void respostas();
    void respostaEnorme();
    void semResposta_data();
    void semResposta();
    void chatDasConfiguracoes_data();
    void chatDasConfiguracoes();
    void workerEntregaESeLibera();
    void doisWorkersDoisAvisos();
    void cancelamentoNaSaida();
    void caFileInutilizavel_data();
    void caFileInutilizavel();
    void confiancaDoSistema_data();
    void confiancaDoSistema();

    void tratarResposta_data();
    void tratarResposta();
    void desfechoPorStatus_data();
    void desfechoPorStatus();
    void cortarTexto_data();
    void cortarTexto();
    void ocultarToken_data();
    void ocultarToken();

    void configuracao_data();
    void configuracao();
    void caFile_data();
    void caFile();
    void chatId_data();
    void chatId();
    void lerTexto_data();
    void lerTexto();

private:
    // Starts the fake server with its certificates in XCertificados; returns its port.
    quint16 Iniciar(const QString &XModo, const QString &XCertificados = QString());
    TTelegramConfig Local(quint16 XPorta, const QString &XCaFile) const;
    QString CaPrincipal() const { return FFake.CaFile(); }
    QString Log() const { return FFake.Log(); }
    // No hand-over so far carries a token; checked before any text is compared,
    // so a failure never prints one.
    bool SemToken() const;

    // Must stay declared before FFake, whose initialiser reads its path: members are built in
    // order of declaration. They are destroyed in reverse, so the folder also outlives the server
    // object that works in it.
    QTemporaryDir FDir;
    TFakeBotApi FFake{FDir.path()};
    // Filled by the callback that initTestCase installs. It has no lock, as hand-overs are
    // expected on the main thread alone; the flag below records one that came on another thread,
    // and cleanup() then fails the row.
    QStringList FAvisos;
    bool FForaDaThreadPrincipal = false;
};

// Runs once, before the first init(). The callback goes in before any client exists, so no
// hand-over can be lost.
void TstTelegram::initTestCase()
{
    QVERIFY(FDir.isValid());
    TFakeBotApi::SemProxy();
    // The lambda holds this object's address, so it must not stay installed after the object is
    // gone; cleanupTestCase removes it. The int argument is ignored, the tests compare texts
    // alone.
    TTelegramThread::DefinirAviso([this](int, const QString &XTexto) {
        FAvisos << XTexto;
        if (QThread::currentThread() != thread())
            FForaDaThreadPrincipal = true;
    });
    // Both CAs and their server certificates, made once for the whole run.
    QVERIFY(Iniciar(QStringLiteral("ok")) != 0);
    // The folder "outra" gets a CA of its own. semResposta and confiancaDoSistema start the server
    // from it to have a certificate that CaPrincipal() did not sign, and the latter also mounts
    // its ca.crt.
    QVERIFY(Iniciar(QStringLiteral("ok"), FDir.filePath("outra")) != 0);
    // Called by hand to stop the server started above, since Qt Test runs cleanup() after test
    // functions and not after initTestCase().
    cleanup();
}

void TstTelegram::cleanupTestCase()
{
    TTelegramThread::DefinirAviso(nullptr);
}

// Everything a row counts starts from zero here. The log is removed because the tests compare the
// exact number of requests in it; a request left from the row before would turn an expected 1 into
// 2.
void TstTelegram::init()
{
    FAvisos.clear();
    FForaDaThreadPrincipal = false;
    QFile::remove(Log());
}

void TstTelegram::cleanup()
{
    // Workers of a failed test must not outlive it, nor keep the flag set.
    TTelegramSender::CancelarTodos();
    // The result is kept and checked last. QVERIFY returns from the function when it fails, so
    // checking here would skip the steps below and leave the cancel flag set and the server
    // running for the next row.
    const bool TmpTerminaram = TTelegramThread::AguardarTodos(10000);
    TTelegramSender::RetomarTodos();
    // Hand-overs of a failed row must not spill into the next one.
    QCoreApplication::sendPostedEvents();
    // Stopped after the wait for the workers, so that none of them is still talking to the server
    // when it goes away.
    FFake.Parar();
    // From here on a failure can return early without harm to the next row: the flag is reset, the
    // events are delivered and the server is stopped.
    QVERIFY(TmpTerminaram);
    QVERIFY(!FForaDaThreadPrincipal);
}

quint16 TstTelegram::Iniciar(const QString &XModo, const QString &XCertificados)
{
    return FFake.Iniciar(XModo, XCertificados);
}

// Settings built by hand, without LerConfiguracao, so a test can use values that reading an ini
// file would reject. No token is filled in, as the client and the workers get theirs as an
// argument. Chat 42 differs from ChatTeste on purpose of comparison: the body of a request shows
// which of the two was used.
TTelegramConfig TstTelegram::Local(quint16 XPorta, const QString &XCaFile) const
{
    TTelegramConfig TmpConfig;
    TmpConfig.FArquivoExiste = true;
    TmpConfig.FApiUrl = QStringLiteral("https://127.0.0.1:%1/").arg(XPorta).toStdString();
    TmpConfig.FCaFile = XCaFile.toStdString();
    TmpConfig.FChatId = 42;
    TmpConfig.FChatIdPresente = true;
    TmpConfig.FChatIdValido = true;
    return TmpConfig;
}

// Stops at the first text that carries the mark and gives back just a bool. Callers pair it with a
// fixed message in QVERIFY2, since QCOMPARE would print the texts themselves.
bool TstTelegram::SemToken() const
{
    for (const QString &TmpAviso : FAvisos)
        if (TmpAviso.contains(QLatin1String(MarcaToken)))
            return false;
    return true;
}

void TstTelegram::pedidoExato_data()
{
    QTest::addColumn<QByteArray>("texto");
    QTest::addColumn<qint64>("chat");
    QTest::addColumn<QByteArray>("corpo");

    QTest::newRow("acentos") << QByteArray("Máquina: roteador, Endereço: 10.0.0.1") << qint64(ChatTeste)
                             << QByteArray(R"({"chat_id":123456789012,"text":"Máquina: roteador, Endereço: 10.0.0.1",)"
                                           R"("disable_web_page_preview":false})");
    // Line feed before carriage return, the reverse of the usual pair, shows that each is escaped
    // by itself as \n and \r and that the two are neither merged nor reordered.
    QTest::newRow("separadores") << QByteArray("linha 1\x0a\x0dlinha 2") << qint64(ChatTeste)
                                 << QByteArray(R"({"chat_id":123456789012,"text":"linha 1\n\rlinha 2",)"
                                               R"("disable_web_page_preview":false})");
    QTest::newRow("aspas e barras") << QByteArray(R"(diz "caiu" em C:\rede\)") << qint64(ChatTeste)
                                    << QByteArray(R"({"chat_id":123456789012,"text":"diz \"caiu\" em C:\\rede\\",)"
                                                  R"("disable_web_page_preview":false})");
    QTest::newRow("controle") << QByteArray("a\x01" "b\x1f" "c\td") << qint64(ChatTeste)
                              << QByteArray(R"({"chat_id":123456789012,"text":"a\u0001b\u001fc\td",)"
                                            R"("disable_web_page_preview":false})");
    // Group chats have negative ids, so the sign must survive into a plain JSON number.
    QTest::newRow("grupo") << QByteArray("x") << qint64(-1001234567890)
                           << QByteArray(R"({"chat_id":-1001234567890,"text":"x","disable_web_page_preview":false})");
    // Past the size where curl would otherwise ask for "100 Continue".
    const QByteArray TmpLongo(1200 * 1024, 'a');
    // 1200 * 1024 is 1228800 bytes of text, more than 1 MiB before the rest of the body is added.
    // The check on the "Expect" header in pedidoExato depends on this row; the short ones would
    // pass it in any case.
    QTest::newRow("longo") << TmpLongo << qint64(ChatTeste)
                           << QByteArray(R"({"chat_id":123456789012,"text":")") + TmpLongo +
                                  QByteArray(R"(","disable_web_page_preview":false})");
}

// Sends one message and takes apart the single request that the server logged: method, path,
// headers and body.
void TstTelegram::pedidoExato()
{
    QFETCH(QByteArray, texto);
    QFETCH(qint64, chat);
    QFETCH(QByteArray, corpo);
    const quint16 TmpPorta = Iniciar(QStringLiteral("ok"));
    QVERIFY(TmpPorta != 0);

    TTelegramApi TmpApi(TokenTeste, Local(TmpPorta, CaPrincipal()));
    QVERIFY(TmpApi.sendMessage(chat, texto.toStdString()));

    const QList<TPedido> TmpPedidos = LerPedidos(Log());
    QCOMPARE(TmpPedidos.size(), 1);
    const TPedido &TmpPedido = TmpPedidos.first();
    QCOMPARE(TmpPedido.FMetodo, QStringLiteral("POST"));
    // QVERIFY on purpose of silence: when it fails it prints the expression, whereas QCOMPARE
    // would print both paths and the token in them.
    QVERIFY(TmpPedido.FCaminho == QString::fromStdString("/bot" + TokenTeste + "/sendMessage"));
    QCOMPARE(TmpPedido.Cabecalho("Content-Type"), QStringList{"application/json"});
    QCOMPARE(TmpPedido.Cabecalho("Expect"), QStringList());
    QCOMPARE(TmpPedido.FCorpo, corpo);
    // Reads the body back with Qt's own JSON parser. This proves that the escaping means the
    // original text, independently of how the expected bytes were spelled in the table.
    const QJsonObject TmpJson = QJsonDocument::fromJson(TmpPedido.FCorpo).object();
    QCOMPARE(TmpJson["text"].toString(), QString::fromUtf8(texto));

    // Hand-overs wait in the event queue of this thread. Without this call the list would be empty
    // simply because nothing had been delivered yet, and the check below would prove nothing.
    QCoreApplication::sendPostedEvents();
    QVERIFY(FAvisos.isEmpty());
}

// The table names a mode of the fake server and everything the client must make of its reply. A
// code of 0 and an empty description stand for a reply that gave none.
void TstTelegram::respostas_data()
{
    QTest::addColumn<QString>("modo");
    QTest::addColumn<bool>("sucesso");
    QTest::addColumn<QString>("aviso"); // exact; empty for none
    QTest::addColumn<int>("codigo");
    QTest::addColumn<QString>("descricao");
    QTest::addColumn<int>("espera"); // retry_after asked for
    QTest::addColumn<int>("desfecho");

    using TDesfecho = TTelegramSender::TDesfecho;
    const int Entregue = int(TDesfecho::Entregue);
    const int Recusado = int(TDesfecho::Recusado);
    const int Indisponivel = int(TDesfecho::Indisponivel);
    QTest::newRow("ok") << "ok" << true << QString() << 0 << QString() << 0 << Entregue;
    // A 2xx reply with no body counts as delivered; desfechoPorStatus has the same case with a
    // 204.
    QTest::newRow("corpo vazio") << "empty" << true << QString() << 0 << QString() << 0 << Entregue;
    QTest::newRow("ok false") << "fail" << false
                              << R"(Error: Error request: {"ok":false,"error_code":400,"description":"Bad Request: chat not found"})"
                              << 400 << "Bad Request: chat not found" << 0 << Recusado;
    // A proxy's error is the uplink's trouble, not a refusal: held when a
    // hold keeps the message, shown when nothing does.
    QTest::newRow("pagina html")
        << "html" << false
        << "Error: Error request: <html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad "
           "Gateway</h1></body></html>"
        << 0 << QString() << 0 << Indisponivel;
    // There is no body to quote, so the notice falls back to the status: "HTTP 502". The HTML row
    // above does have one, and there the page itself is quoted.
    QTest::newRow("502 vazio") << "gateway" << false << "Error: Error request: HTTP 502" << 0 << QString() << 0
                               << Indisponivel;
    QTest::newRow("408 vazio") << "timeout" << false << "Error: Error request: HTTP 408" << 0 << QString() << 0
                               << Indisponivel;
    // A server that echoes the path would show the token: it is masked.
    QTest::newRow("eco do caminho")
        << "echo" << false
        << R"(Error: Error request: {"ok": false, "error_code": 401, "description": "Unauthorized: /bot***/sendMessage"})"
        << 401 << "Unauthorized: /bot***/sendMessage" << 0 << Recusado;
    // Refused like any other reply when nothing holds the message.
    QTest::newRow("limite 429")
        << "limit" << false
        << R"(Error: Error request: {"ok":false,"error_code":429,"description":"Too Many Requests: retry after 2",)"
           R"("parameters":{"retry_after":2}})"
        << 429 << "Too Many Requests: retry after 2" << 2 << int(TDesfecho::Limitado);
    // Only a 429 asks to wait.
    QTest::newRow("400 com retry_after")
        << "wait400" << false
        << R"(Error: Error request: {"ok":false,"error_code":400,"description":"Bad Request: chat not found",)"
           R"("parameters":{"retry_after":5}})"
        << 400 << "Bad Request: chat not found" << 0 << Recusado;
}

// Checks the three views of one reply together: the return value, the getters on the client, and
// the notice handed to the main thread.
void TstTelegram::respostas()
{
    QFETCH(QString, modo);
    QFETCH(bool, sucesso);
    QFETCH(QString, aviso);
    QFETCH(int, codigo);
    QFETCH(QString, descricao);
    QFETCH(int, espera);
    QFETCH(int, desfecho);
    const quint16 TmpPorta = Iniciar(modo);
    QVERIFY(TmpPorta != 0);

    TTelegramApi TmpApi(TokenTeste, Local(TmpPorta, CaPrincipal()));
    QCOMPARE(TmpApi.sendMessage(ChatTeste, "Máquina caiu"), sucesso);
    // One request even for refusals and for a 429: sendMessage reports the outcome and leaves any
    // new attempt to its caller.
    QCOMPARE(LerPedidos(Log()).size(), 1);
    QCOMPARE(TmpApi.ErrorCode(), codigo);
    QCOMPARE(TmpApi.RetryAfter(), espera);
    QCOMPARE(int(TmpApi.Desfecho()), desfecho);

    // Has to come before the QCOMPARE on the description, which would print the text, token
    // included, if it differed.
    QVERIFY2(TmpApi.ErrorDescription().find(MarcaToken) == std::string::npos, "the description carries a token");
    QCOMPARE(QString::fromStdString(TmpApi.ErrorDescription()), descricao);

    QCoreApplication::sendPostedEvents();
    // Comes before FAvisos is compared for the same reason, and after the events are delivered, as
    // an empty list would pass trivially.
    QVERIFY2(SemToken(), "a hand-over carries a token");
    if (aviso.isEmpty())
        QVERIFY(FAvisos.isEmpty());
    else
        QCOMPARE(FAvisos, QStringList{aviso});
}

// A reply far too long for a message box. The exact length of the excerpt is left open here,
// within bounds; cortarTexto checks the exact cut.
void TstTelegram::respostaEnorme()
{
    const quint16 TmpPorta = Iniciar(QStringLiteral("huge"));
    QVERIFY(TmpPorta != 0);
    TTelegramApi TmpApi(TokenTeste, Local(TmpPorta, CaPrincipal()));
    QVERIFY(!TmpApi.sendMessage(ChatTeste, "Máquina caiu"));

    QCoreApplication::sendPostedEvents();
    QVERIFY2(SemToken(), "a hand-over carries a token");
    QCOMPARE(FAvisos.size(), 1);
    const QString TmpPrefixo = QStringLiteral("Error: Error request: ");
    const QString TmpAviso = FAvisos.first();
    QVERIFY(TmpAviso.startsWith(TmpPrefixo));
    QVERIFY(TmpAviso.endsWith(QChar(0x2026)));
    // A readable piece of the 1 MiB body, cut on a character boundary.
    const QString TmpTrecho = TmpAviso.mid(TmpPrefixo.size()).chopped(1);
    // The prefix and the closing ellipsis are already taken off, so these bounds apply to the
    // quoted reply alone.
    QVERIFY(TmpTrecho.size() >= 200 && TmpTrecho.size() <= 4000);
    // The phrase has 16 characters, so 300 repeats make 4800, longer than the 4000 allowed above
    // and therefore enough to contain any accepted excerpt. A cut through the two bytes of "ã"
    // would leave a character that does not match here.
    QVERIFY(QStringLiteral("conexão perdida ").repeated(300).startsWith(TmpTrecho));
}

// Cases that end without an HTTP reply. The request count tells how far each one got: a
// certificate is refused during the TLS handshake, before any request is written, so the server
// logs none.
void TstTelegram::semResposta_data()
{
    QTest::addColumn<QString>("caso");
    QTest::addColumn<bool>("chegou"); // whether the server saw the request
    // An outage is worth trying again; a certificate that fails is a setting.
    QTest::addColumn<int>("desfecho");

    const int Sem = int(TTelegramSender::TDesfecho::SemResposta);
    const int Certificado = int(TTelegramSender::TDesfecho::CertificadoRecusado);
    QTest::newRow("nunca responde") << "hang" << true << Sem;
    QTest::newRow("conexao recusada") << "recusada" << false << Sem;
    QTest::newRow("certificado de outra CA") << "outraCA" << false << Certificado;
    QTest::newRow("sem CaFile") << "semCa" << false << Certificado;
}

void TstTelegram::semResposta()
{
    QFETCH(QString, caso);
    QFETCH(bool, chegou);
    QFETCH(int, desfecho);
    // Made for every row, though one uses it. It must live to the end of the function, so that the
    // port is still held when sendMessage tries it.
    TPortaFechada TmpFechada;
    TTelegramConfig TmpConfig;
    if (caso == u"recusada") {
        QVERIFY(TmpFechada.Porta() != 0);
        TmpConfig = Local(TmpFechada.Porta(), CaPrincipal());
    } else if (caso == u"outraCA") {
        // Its own CA made the server certificate; the client trusts only ours.
        const quint16 TmpPorta = Iniciar(QStringLiteral("ok"), FDir.filePath("outra"));
        QVERIFY(TmpPorta != 0);
        TmpConfig = Local(TmpPorta, CaPrincipal());
    } else if (caso == u"semCa") {
        const quint16 TmpPorta = Iniciar(QStringLiteral("ok"));
        QVERIFY(TmpPorta != 0);
        // With no extra CA the client has the system's trust alone, and the CA made for this test
        // is not part of it.
        TmpConfig = Local(TmpPorta, QString());
    } else {
        const quint16 TmpPorta = Iniciar(QStringLiteral("hang"));
        QVERIFY(TmpPorta != 0);
        TmpConfig = Local(TmpPorta, CaPrincipal());
        // Room for the TLS handshake of a loaded machine: the request must
        // arrive before the wait for its reply runs out.
        TmpConfig.FTimeoutMs = 3000;
    }

    TTelegramApi TmpApi(TokenTeste, TmpConfig);
    QVERIFY(!TmpApi.sendMessage(ChatTeste, "Máquina caiu"));
    QCOMPARE(LerPedidos(Log()).size(), chegou ? 1 : 0);
    QCOMPARE(int(TmpApi.Desfecho()), desfecho);
    QCoreApplication::sendPostedEvents();
    // Unlike a refusal, a missing reply hands over no notice; the caller learns of it from the
    // return value and from Desfecho().
    QVERIFY(FAvisos.isEmpty());
}

void TstTelegram::chatDasConfiguracoes_data()
{
    QTest::addColumn<bool>("valido");
    QTest::addColumn<int>("pedidos");

    QTest::newRow("valido") << true << 1;
    QTest::newRow("invalido nunca e enviado") << false << 0;
}

// EnviarMsg takes its chat from the settings, while sendMessage is given one. Both rows keep
// FChatId at 42 and differ in FChatIdValido alone, so it must be the flag, not the number, that
// holds the message back.
void TstTelegram::chatDasConfiguracoes()
{
    QFETCH(bool, valido);
    QFETCH(int, pedidos);
    const quint16 TmpPorta = Iniciar(QStringLiteral("ok"));
    QVERIFY(TmpPorta != 0);
    TTelegramConfig TmpConfig = Local(TmpPorta, CaPrincipal());
    TmpConfig.FChatIdValido = valido;

    TTelegramApi TmpApi(TokenTeste, TmpConfig);
    TmpApi.EnviarMsg("Máquina caiu");
    const QList<TPedido> TmpPedidos = LerPedidos(Log());
    QCOMPARE(TmpPedidos.size(), pedidos);
    if (pedidos > 0)
        QCOMPARE(TmpPedidos.first().FCorpo,
                 QByteArray(R"({"chat_id":42,"text":"Máquina caiu","disable_web_page_preview":false})"));
}

// No pointer to the worker is kept here: it is followed through the static functions of its class.
void TstTelegram::workerEntregaESeLibera()
{
    const quint16 TmpPorta = Iniciar(QStringLiteral("ok"));
    QVERIFY(TmpPorta != 0);
    // The chat given to the worker wins over the settings' chat (42).
    TTelegramThread::Create(TokenTeste, "Máquina caiu", ChatTeste, Local(TmpPorta, CaPrincipal()));
    // Waits up to 5000 ms for running workers and gives false if one is left. Reading the log
    // earlier could find it still empty.
    QVERIFY(TTelegramThread::AguardarTodos(5000));
    QCOMPARE(TTelegramThread::Vivos(), 0);

    const QList<TPedido> TmpPedidos = LerPedidos(Log());
    QCOMPARE(TmpPedidos.size(), 1);
    QCOMPARE(TmpPedidos.first().FCorpo,
             QByteArray(R"({"chat_id":123456789012,"text":"Máquina caiu","disable_web_page_preview":false})"));
    QCoreApplication::sendPostedEvents();
    QVERIFY(FAvisos.isEmpty());
}

// Two workers fail at the same time with different tokens. The server's reply is the same for
// both, so two equal notices are expected, and merging duplicates would break the test.
void TstTelegram::doisWorkersDoisAvisos()
{
    const quint16 TmpPorta = Iniciar(QStringLiteral("fail"));
    QVERIFY(TmpPorta != 0);
    const TTelegramConfig TmpConfig = Local(TmpPorta, CaPrincipal());
    TTelegramThread::Create("111:SEGREDO_um", "Máquina caiu", ChatTeste, TmpConfig);
    TTelegramThread::Create("222:SEGREDO_dois", "Máquina caiu", ChatTeste, TmpConfig);

    // qWaitFor runs the event loop while it waits, and this is what lets the notices of the
    // workers arrive. A plain sleep would leave them in the queue.
    QVERIFY(QTest::qWaitFor([this] { return FAvisos.size() >= 2; }, 10000));
    QVERIFY(TTelegramThread::AguardarTodos(5000));
    // Once both workers have ended, nothing new can be queued. Delivering what is left makes the
    // comparison below exact: a third notice would show up in it.
    QCoreApplication::sendPostedEvents();
    const QString TmpEsperado = QStringLiteral(
        R"(Error: Error request: {"ok":false,"error_code":400,"description":"Bad Request: chat not found"})");
    QVERIFY2(SemToken(), "a hand-over carries a token");
    QCOMPARE(FAvisos, (QStringList{TmpEsperado, TmpEsperado}));
    QCOMPARE(LerPedidos(Log()).size(), 2);
}

// Cancelling must end a transfer in progress and also hold for workers created afterwards.
void TstTelegram::cancelamentoNaSaida()
{
    const quint16 TmpPorta = Iniciar(QStringLiteral("hang"));
    QVERIFY(TmpPorta != 0);
    const TTelegramConfig TmpConfig = Local(TmpPorta, CaPrincipal());
    // Checked because the test rests on it. The reply never comes, so a worker left alone would
    // run for 12000 ms; ending within the 5000 ms below points to the cancel, given that the
    // request reached the log soon after the start.
    QCOMPARE(TmpConfig.FTimeoutMs, 12000L);
    TTelegramThread::Create(TokenTeste, "Máquina caiu", ChatTeste, TmpConfig);
    // The worker is now waiting for a reply that never comes.
    QVERIFY(QTest::qWaitFor([this] { return LerPedidos(Log()).size() == 1; }, 10000));
    // Makes sure that there is a worker to cancel. Had it ended already, the wait below would
    // succeed without testing anything.
    QCOMPARE(TTelegramThread::Vivos(), 1);

    // The cancelled state lasts until RetomarTodos(), which cleanup() calls. That is why the
    // second worker below sends nothing and the log stays at one request.
    TTelegramSender::CancelarTodos();
    QVERIFY(TTelegramThread::AguardarTodos(5000));
    // A worker started during exit sends nothing at all.
    TTelegramThread::Create(TokenTeste, "Máquina caiu", ChatTeste, TmpConfig);
    QVERIFY(TTelegramThread::AguardarTodos(5000));
    QCOMPARE(LerPedidos(Log()).size(), 1);
    QCoreApplication::sendPostedEvents();
    QVERIFY(FAvisos.isEmpty());
}

// Paths that exist in a form no certificate can be read from, or do not exist at all. A FIFO
// blocks its reader until somebody writes, and /dev/zero never reaches an end.
void TstTelegram::caFileInutilizavel_data()
{
    QTest::addColumn<QString>("caso");
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("link para /dev/zero") << "/dev/zero";
    QTest::newRow("pasta") << "pasta";
    QTest::newRow("ausente") << "ausente";
}

void TstTelegram::caFileInutilizavel()
{
    // Handed to the client directly, as if it had changed after the settings
    // were read: it adds nothing, so our test CA is not trusted, and the
    // request ends silently instead of hanging or running out of memory.
    QFETCH(QString, caso);
    QTemporaryDir TmpDir;
    const QString TmpCa = CaInutilizavel(TmpDir.path(), caso);
    // An empty path would mean that no CaFile is set. The row would then pass without touching the
    // file it is meant to try.
    QVERIFY(!TmpCa.isEmpty());
    const quint16 TmpPorta = Iniciar(QStringLiteral("ok"));
    QVERIFY(TmpPorta != 0);

    TTelegramApi TmpApi(TokenTeste, Local(TmpPorta, TmpCa));
    // Starts as true so that the check after the block can pass only through the value sendMessage
    // returned.
    bool TmpEnviou = true;
    {
        // Set up before the send, because the open that may block happens inside it. Travou() is
        // asked while the guard still exists, and the block ends its life before the remaining
        // checks.
        TDestravaFifo TmpDestrava(TmpCa);
        TmpEnviou = TmpApi.sendMessage(ChatTeste, "Máquina caiu");
        QVERIFY2(!TmpDestrava.Travou(), "the client blocked opening the CA file");
    }
    QVERIFY(!TmpEnviou);
    QCOMPARE(LerPedidos(Log()).size(), 0);
    QCoreApplication::sendPostedEvents();
    QVERIFY(FAvisos.isEmpty());
}

// The first column picks the CA that signed the server's certificate, the second what the client
// gets as CaFile. Delivery is expected when the signer is the system's CA, whatever CaFile is, or
// when CaFile names the test CA that signed.
void TstTelegram::confiancaDoSistema_data()
{
    QTest::addColumn<bool>("servidorDoSistema"); // its certificate comes from the system's CA
    QTest::addColumn<QString>("caFile");         // "nosso": our test CA; a kind from CaInutilizavel
    QTest::addColumn<bool>("entregue");

    QTest::newRow("sem CaFile, CA do sistema") << true << "" << true;
    QTest::newRow("sem CaFile, nossa CA") << false << "" << false;
    // The server's certificate comes from the CA that plays the system's, and CaFile holds a
    // different one. Delivery therefore needs the extra CA to be added to the system's bundle; if
    // it replaced the bundle, the handshake would fail.
    QTest::newRow("CaFile soma-se ao sistema") << true << "nosso" << true;
    QTest::newRow("CaFile confiado") << false << "nosso" << true;
    // An unusable CaFile must neither block the client nor cost it the system's trust.
    QTest::newRow("CaFile fifo, fica o sistema") << true << "fifo" << true;
    QTest::newRow("CaFile /dev/zero, fica o sistema") << true << "/dev/zero" << true;
}

void TstTelegram::confiancaDoSistema()
{
    // The second test CA stands in for the system's: it is mounted over the
    // bundle this libcurl trusts by default, in a mount namespace that only
    // the sending thread sees.
    QFETCH(bool, servidorDoSistema);
    QFETCH(QString, caFile);
    QFETCH(bool, entregue);
    // The path of the bundle is the mount point used below. Without one there is nothing to mount
    // over, and the rows are skipped.
    const std::string TmpPadrao = CaPadraoDoCurl();
    if (TmpPadrao.empty())
        QSKIP("this libcurl has no CA bundle of its own");
    QTemporaryDir TmpDir;
    QString TmpCa;
    if (caFile == u"nosso")
        TmpCa = CaPrincipal();
    else if (!caFile.isEmpty())
        TmpCa = CaInutilizavel(TmpDir.path(), caFile);
    // Tells a row that wants no CaFile from one whose file could not be made: both leave TmpCa
    // empty.
    QVERIFY(caFile.isEmpty() || !TmpCa.isEmpty());
    const quint16 TmpPorta =
        servidorDoSistema ? Iniciar(QStringLiteral("ok"), FDir.filePath("outra")) : Iniciar(QStringLiteral("ok"));
    QVERIFY(TmpPorta != 0);
    const QByteArray TmpSistema = QFile::encodeName(FDir.filePath("outra/ca.crt"));
    const TTelegramConfig TmpConfig = Local(TmpPorta, TmpCa);

    // Results travel out of the thread in these variables, captured by reference and read after
    // join(), so they need no lock. The thread does not use QVERIFY or QSKIP, since their return
    // would leave the lambda and not the test.
    std::string TmpFalha;
    bool TmpSemNamespace = false;
    bool TmpEnviou = false;
    // unshare(CLONE_NEWNS) moves the calling thread alone into a new mount namespace. Done in the
    // main thread it would stay in effect for the tests that follow; here the namespace and its
    // mounts disappear when the thread ends.
    std::thread TmpThread([&] {
        // Private before anything is mounted, so nothing reaches the machine's own tree.
        if (::unshare(CLONE_NEWNS) != 0) {
            // Kept apart from other failures: lacking the privilege skips the row, whereas a mount
            // that fails afterwards makes it fail.
            TmpSemNamespace = true;
            TmpFalha = std::strerror(errno);
            return;
        }
        // The order matters: the first call cuts propagation for the whole tree, the second lays
        // the test CA over the bundle. errno is read directly after, before another call can
        // change it.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(TmpSistema.constData(), TmpPadrao.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            TmpFalha = std::string("mount: ") + std::strerror(errno);
            return;
        }
        TDestravaFifo TmpDestrava(TmpCa);
        TTelegramApi TmpApi(TokenTeste, TmpConfig);
        TmpEnviou = TmpApi.sendMessage(ChatTeste, "Máquina caiu");
        if (TmpDestrava.Travou())
            TmpFalha = "the client blocked opening the CA file";
    });
    // Must come before anything the thread writes is read, and before TmpDir and the captured
    // variables go out of scope.
    TmpThread.join();
    if (TmpSemNamespace)
        QSKIP(qPrintable(QStringLiteral("cannot make a mount namespace (needs root or CAP_SYS_ADMIN): ") +
                         QString::fromStdString(TmpFalha)));
    QVERIFY2(TmpFalha.empty(), TmpFalha.c_str());
    QCOMPARE(TmpEnviou, entregue);
    QCOMPARE(LerPedidos(Log()).size(), entregue ? 1 : 0);
}

// Replies given straight to the handler, so bodies can be tried that the fake server has no mode
// for. The expected error is the complete text, already masked and cut.
void TstTelegram::tratarResposta_data()
{
    QTest::addColumn<QByteArray>("corpo");
    QTest::addColumn<bool>("sucesso");
    QTest::addColumn<QByteArray>("erro"); // what ErrorMessage gets; empty for nothing
    QTest::addColumn<int>("codigo");
    QTest::addColumn<QByteArray>("descricao");

    const QByteArray TmpToken = QByteArray::fromStdString(TokenTeste);
    QTest::newRow("ok") << QByteArray(R"({"ok":true,"result":{}})") << true << QByteArray() << 0 << QByteArray();
    QTest::newRow("vazio") << QByteArray() << true << QByteArray() << 0 << QByteArray();
    // "ok" has to be the JSON boolean. The string "true" is a refusal, and so is the array in the
    // next row, which has no "ok" at all.
    QTest::newRow("ok como texto") << QByteArray(R"({"ok":"true"})") << false
                                   << QByteArray(R"(Error request: {"ok":"true"})") << 0 << QByteArray();
    QTest::newRow("lista") << QByteArray("[true]") << false << QByteArray("Error request: [true]") << 0
                           << QByteArray();
    // A negative code still fits an int and is kept as it is; the row after this one has a code
    // that does not fit and gives 0.
    QTest::newRow("codigo negativo") << QByteArray(R"({"ok":false,"error_code":-5})") << false
                                     << QByteArray(R"(Error request: {"ok":false,"error_code":-5})") << -5
                                     << QByteArray();
    // 2^32 + 400 would wrap around to 400, another error altogether.
    QTest::newRow("codigo fora de int") << QByteArray(R"({"ok":false,"error_code":4294967696})") << false
                                        << QByteArray(R"(Error request: {"ok":false,"error_code":4294967696})")
                                        << 0 << QByteArray();
    // The token must be masked in two places, the quoted reply and the description taken out of
    // it, since both are shown or kept on their own.
    QTest::newRow("token na descricao")
        << QByteArray(R"({"ok":false,"error_code":401,"description":"no /bot)") + TmpToken + R"(/x"})" << false
        << QByteArray(R"(Error request: {"ok":false,"error_code":401,"description":"no /bot***/x"})") << 401
        << QByteArray("no /bot***/x");
    // Stray bytes are shown one character each, and no more than 1000 of them.
    QTest::newRow("1500 bytes soltos") << QByteArray(1500, '\x80') << false
                                       << "Error request: " + Substituto.repeated(1000) + Reticencias << 0
                                       << QByteArray();
    // A refused reply repeated up to the size kept of any reply.
    const QByteArray TmpRecusa = QByteArray(R"({"ok":false})") + TmpToken;
    // One unit is 12 bytes of JSON plus the 22 of the token, 34 in all, so 4194304 / 34 gives
    // 123361 repeats. Masked, a unit has 15 characters: 1000 of them are 66 whole units and the 10
    // characters {"ok":fals. Getting there requires masking before cutting, because 1000
    // characters of the raw text would shrink to fewer than half once masked.
    QTest::newRow("4 MiB de recusas com o token")
        << TmpRecusa.repeated(4 * 1024 * 1024 / TmpRecusa.size()) << false
        << "Error request: " + QByteArray(R"({"ok":false}***)").repeated(100).left(1000) + Reticencias << 0
        << QByteArray();
}

// Needs neither server nor settings. TratarResposta gets no status here, so its default applies
// and the body decides.
void TstTelegram::tratarResposta()
{
    QFETCH(QByteArray, corpo);
    QFETCH(bool, sucesso);
    QFETCH(QByteArray, erro);
    QFETCH(int, codigo);
    QFETCH(QByteArray, descricao);
    TClienteAnotado TmpCliente(TokenTeste);
    QCOMPARE(TmpCliente.TratarResposta(corpo.toStdString()), sucesso);
    // Both searches for the mark come before the comparisons, which would print the texts on a
    // mismatch.
    for (const std::string &TmpErro : TmpCliente.FErros)
        QVERIFY2(TmpErro.find(MarcaToken) == std::string::npos, "a reported error carries the token");
    QVERIFY2(TmpCliente.ErrorDescription().find(MarcaToken) == std::string::npos, "the description carries a token");
    // A refused reply is reported exactly once, a delivered one not at all. The front() below
    // relies on this check having returned on a mismatch.
    QCOMPARE(TmpCliente.FErros.size(), erro.isEmpty() ? size_t(0) : size_t(1));
    if (!erro.isEmpty())
        QCOMPARE(QByteArray::fromStdString(TmpCliente.FErros.front()), erro);
    QCOMPARE(TmpCliente.ErrorCode(), codigo);
    QCOMPARE(QByteArray::fromStdString(TmpCliente.ErrorDescription()), descricao);
}

// Pairs a status with a body to show which of them wins, then tries the forms a wait can take.
// Status 5xx and 408 mean unavailable, 429 means limited, and the other statuses outside 2xx tried
// here mean refused.
void TstTelegram::desfechoPorStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("corpo");
    QTest::addColumn<int>("desfecho");
    QTest::addColumn<int>("espera");

    using TDesfecho = TTelegramSender::TDesfecho;
    const int Entregue = int(TDesfecho::Entregue);
    const int Recusado = int(TDesfecho::Recusado);
    const int Limitado = int(TDesfecho::Limitado);
    const int Indisponivel = int(TDesfecho::Indisponivel);
    // XValor is pasted in as raw JSON, so the rows choose how the number is written, such as 1e3
    // or a quoted "5". Building the body from a number type would lose exactly that difference.
    const auto Espera = [](const char *XValor) {
        return QByteArray(R"({"ok":false,"error_code":429,"parameters":{"retry_after":)") + XValor + "}}";
    };
    QTest::newRow("200 ok") << 200 << QByteArray(R"({"ok":true})") << Entregue << 0;
    QTest::newRow("204 vazio") << 204 << QByteArray() << Entregue << 0;
    // Only a 2xx was taken, whatever the body says.
    QTest::newRow("502 vazio") << 502 << QByteArray() << Indisponivel << 0;
    // The body claims success, but a 503 is not a 2xx, so the message counts as not delivered.
    QTest::newRow("503 ok true") << 503 << QByteArray(R"({"ok":true})") << Indisponivel << 0;
    QTest::newRow("408 vazio") << 408 << QByteArray() << Indisponivel << 0;
    QTest::newRow("404 vazio") << 404 << QByteArray() << Recusado << 0;
    QTest::newRow("302 vazio") << 302 << QByteArray() << Recusado << 0;
    QTest::newRow("400 com retry_after")
        << 400 << QByteArray(R"({"ok":false,"error_code":400,"parameters":{"retry_after":5}})") << Recusado << 0;
    // Limited without a stated wait: the outcome holds and RetryAfter() is 0.
    QTest::newRow("429 sem espera") << 429 << QByteArray(R"({"ok":false,"error_code":429})") << Limitado << 0;
    // The other direction: the status is fine, but the error_code in the body says 429, and that
    // decides.
    QTest::newRow("429 no corpo de um 200") << 200 << Espera("3") << Limitado << 3;
    QTest::newRow("429 inteiro") << 429 << Espera("2") << Limitado << 2;
    // Rounded up, 2.5 to 3, so that a new attempt does not come before the time asked for.
    QTest::newRow("429 fracao") << 429 << Espera("2.5") << Limitado << 3;
    QTest::newRow("429 expoente") << 429 << Espera("1e3") << Limitado << 1000;
    // 2^64 - 1 does not fit a signed 64-bit integer. The wait is limited to 86400 seconds, one
    // day, instead of wrapping to a negative number; the next row does the same with a value
    // beyond 64 bits altogether.
    QTest::newRow("429 maior que int64") << 429 << Espera("18446744073709551615") << Limitado << 86400;
    QTest::newRow("429 maior que uint64") << 429 << Espera("99999999999999999999999") << Limitado << 86400;
    // A negative wait counts as none, and so does one given as text in the next row.
    QTest::newRow("429 negativo") << 429 << Espera("-5") << Limitado << 0;
    QTest::newRow("429 em texto") << 429 << Espera(R"("5")") << Limitado << 0;
}

// The reply's HTTP status and its body decide together; the hold and the
// error box read the same outcome.
void TstTelegram::desfechoPorStatus()
{
    QFETCH(int, status);
    QFETCH(QByteArray, corpo);
    QFETCH(int, desfecho);
    QFETCH(int, espera);
    TClienteAnotado TmpCliente(TokenTeste);
    // The return value must agree with the outcome: true for Entregue and false for the rest.
    QCOMPARE(TmpCliente.TratarResposta(corpo.toStdString(), status), desfecho == int(TTelegramSender::TDesfecho::Entregue));
    QCOMPARE(int(TmpCliente.Desfecho()), desfecho);
    QCOMPARE(TmpCliente.RetryAfter(), espera);
    QCOMPARE(TmpCliente.FErros.size(), desfecho == int(TTelegramSender::TDesfecho::Entregue) ? size_t(0) : size_t(1));
    // ntfy and the webhook read the status alone: the same outcome, except
    // where only the Bot API's body tells it.
    if (status != 200 || !corpo.contains("error_code"))
        QCOMPARE(int(DesfechoCanal(TTelegramSender::TDesfecho::Entregue, status)), desfecho);
    // With no body to quote, the status becomes the message: 404 gives "Error request: HTTP 404".
    // The test for an empty list leaves out the delivered 204, for which front() would be invalid.
    if (corpo.isEmpty() && !TmpCliente.FErros.empty())
        QCOMPARE(QString::fromStdString(TmpCliente.FErros.front()), QStringLiteral("Error request: HTTP %1").arg(status));
}

// The limit counts characters, not bytes. The pairs around it, 1000 and 1001 letters, fix the
// edge: exactly 1000 pass unchanged and without an ellipsis.
void TstTelegram::cortarTexto_data()
{
    QTest::addColumn<QByteArray>("texto");
    QTest::addColumn<QByteArray>("cortado"); // at most 1000 characters

    const QByteArray TmpCedilha("\xc3\xa7");
    const QByteArray TmpRosto("\xf0\x9f\x98\x80"); // four bytes, one character
    QTest::newRow("curto") << QByteArray("abc") << QByteArray("abc");
    QTest::newRow("vazio") << QByteArray() << QByteArray();
    QTest::newRow("1000 letras") << QByteArray(1000, 'a') << QByteArray(1000, 'a');
    QTest::newRow("1001 letras") << QByteArray(1001, 'a') << QByteArray(1000, 'a') + Reticencias;
    // 1001 letters of two bytes are 2002 bytes, of which 2000 are kept. A limit in bytes would
    // stop after 500 letters.
    QTest::newRow("1001 acentos") << TmpCedilha.repeated(1001) << TmpCedilha.repeated(1000) + Reticencias;
    QTest::newRow("1001 de 4 bytes") << TmpRosto.repeated(1001) << TmpRosto.repeated(1000) + Reticencias;
    QTest::newRow("1500 bytes 0x80") << QByteArray(1500, '\x80') << Substituto.repeated(1000) + Reticencias;
    QTest::newRow("4 MiB de 0x80") << QByteArray(4 * 1024 * 1024, '\x80') << Substituto.repeated(1000) + Reticencias;
    // Replacement triples the size, from 1000 bytes to 3000, yet it is still 1000 characters and
    // therefore not cut.
    QTest::newRow("1000 bytes 0xff") << QByteArray(1000, '\xff') << Substituto.repeated(1000);
    // Each broken sequence is one U+FFFD; the byte that broke it starts anew.
    QTest::newRow("solto no meio") << QByteArray("a\x80" "b") << "a" + Substituto + "b";
    // The first two bytes of a three-byte character make one replacement together, not one each.
    QTest::newRow("cortada no fim") << QByteArray("a\xe2\x82") << "a" + Substituto;
    QTest::newRow("cortada antes de ascii") << QByteArray("\xe2\x82" "a") << Substituto + "a";
    // 0xC0 cannot begin any valid sequence, so it is replaced at once and 0xAF is then a stray
    // byte of its own: two replacements.
    QTest::newRow("sobrelonga") << QByteArray("\xc0\xaf") << Substituto.repeated(2);
    // After 0xED the next byte may go up to 0x9F, as higher ones would encode surrogates. 0xA0
    // breaks the sequence and, like 0x80 after it, cannot start a new one: three replacements.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << Substituto.repeated(3);
    // After 0xF4 the next byte may go up to 0x8F. 0x90 exceeds it, so the four bytes are replaced
    // one by one; the next row is U+10FFFF, the last value accepted.
    QTest::newRow("acima de 10FFFF") << QByteArray("\xf4\x90\x80\x80") << Substituto.repeated(4);
    QTest::newRow("maior valido") << QByteArray("\xf4\x8f\xbf\xbf") << QByteArray("\xf4\x8f\xbf\xbf");
    // The length is given because a constructor without it would stop at the NUL and leave just
    // "a".
    QTest::newRow("nul") << QByteArray("a\0b", 3) << QByteArray("a\0b", 3);
}

void TstTelegram::cortarTexto()
{
    QFETCH(QByteArray, texto);
    QFETCH(QByteArray, cortado);
    QCOMPARE(QByteArray::fromStdString(CortarTexto(texto.toStdString())), cortado);
}

// Each occurrence of the token becomes three asterisks, whatever its length. The search goes from
// left to right and continues after what it has masked.
void TstTelegram::ocultarToken_data()
{
    QTest::addColumn<QByteArray>("texto");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("oculto");

    QTest::newRow("sem token") << QByteArray("nada aqui") << QByteArray("1:ab") << QByteArray("nada aqui");
    QTest::newRow("no caminho") << QByteArray("/bot1:ab/sendMessage") << QByteArray("1:ab")
                                << QByteArray("/bot***/sendMessage");
    // Three tokens in a row give nine asterisks: neighbours are masked one by one and not joined.
    QTest::newRow("colados") << QByteArray("1:ab1:ab1:ab") << QByteArray("1:ab") << QByteArray("*********");
    QTest::newRow("nas pontas") << QByteArray("1:abx1:ab") << QByteArray("1:ab") << QByteArray("***x***");
    // "aba" fits at position 0 and again at 2. The first one is masked and the search goes on at
    // 3, where "ba" is left and does not match.
    QTest::newRow("sobrepostos, o da esquerda") << QByteArray("ababa") << QByteArray("aba") << QByteArray("***ba");
    // The text starts with six ones and the token with four, so the match begins at position 2 and
    // leaves "11" in front. A search that, after failing at 0, skipped the characters it had
    // already compared would miss it. The final "1111:" lacks its "x" and stays.
    QTest::newRow("comeco repetido") << QByteArray("111111:x1111:") << QByteArray("1111:x")
                                     << QByteArray("11***1111:");
    QTest::newRow("quase") << QByteArray("1:a 1:b") << QByteArray("1:ab") << QByteArray("1:a 1:b");
    // An empty token fits at every position. It must mask nothing, and the search must still come
    // to an end.
    QTest::newRow("token vazio") << QByteArray("abc") << QByteArray() << QByteArray("abc");
    QTest::newRow("texto vazio") << QByteArray() << QByteArray("1:ab") << QByteArray();
}

void TstTelegram::ocultarToken()
{
    QFETCH(QByteArray, texto);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, oculto);
    QCOMPARE(QByteArray::fromStdString(OcultarToken(texto.toStdString(), token.toStdString())), oculto);
}

// Each row is an ini file and all that should come out of it: flags, values and the status text.
// Configurado() asks for a valid chat, an accepted address and at least one valid token; other
// problems change the text alone.
void TstTelegram::configuracao_data()
{
    QTest::addColumn<QByteArray>("ini"); // null: no file
    QTest::addColumn<bool>("bot1");
    QTest::addColumn<bool>("bot2");
    QTest::addColumn<bool>("chatValido");
    QTest::addColumn<qint64>("chat");
    QTest::addColumn<QString>("apiUrl");
    QTest::addColumn<bool>("configurado");
    QTest::addColumn<QString>("status"); // %1: the ini file

    const QString TmpPadrao = QStringLiteral("https://api.telegram.org/");
    QTest::newRow("sem arquivo") << QByteArray() << false << false << false << qint64(0) << TmpPadrao << false
                                 << "Telegram não configurado: %1 não encontrado";
    QTest::newRow("completo") << QByteArray("[Telegram]\nToken1=111:SEGREDO_a\nToken2=222:SEGREDO_b\n"
                                            "ChatId=123456789012\n")
                              << true << true << true << qint64(ChatTeste) << TmpPadrao << true
                              << "Telegram configurado (2 bots)";
    // A single bot is enough to be configured. The text then says "1 bot" and does not complain of
    // a missing Token2.
    QTest::newRow("so Token1") << QByteArray("[Telegram]\nToken1=111:SEGREDO_a\nChatId=-1001234567890\n") << true
                               << false << true << qint64(-1001234567890) << TmpPadrao << true
                               << "Telegram configurado (1 bot)";
    QTest::newRow("sem tokens") << QByteArray("[Telegram]\nChatId=5\n") << false << false << true << qint64(5)
                                << TmpPadrao << false << "Telegram não configurado: falta Token1 e Token2 em %1";
    // The keys are right but stand in another group, so they count as missing, ChatId included.
    QTest::newRow("outro grupo") << QByteArray("[Geral]\nToken1=111:SEGREDO_a\nChatId=5\n") << false << false
                                 << false << qint64(0) << TmpPadrao << false
                                 << "Telegram não configurado: falta Token1, Token2 e ChatId em %1";
    QTest::newRow("ApiUrl sem barra")
        << QByteArray("[Telegram]\nToken1=111:SEGREDO_a\nToken2=222:SEGREDO_b\nChatId=5\n"
                      "ApiUrl=https://127.0.0.1:8443/api\n")
        << true << true << true << qint64(5) << "https://127.0.0.1:8443/api/" << true
        << "Telegram configurado (2 bots)";
    // The refused address is still returned as read, with configurado false. The same holds for
    // the other refused addresses below.
    QTest::newRow("ApiUrl http") << QByteArray("[Telegram]\nToken1=111:SEGREDO_a\nChatId=5\nApiUrl=http://127.0.0.1/\n")
                                 << true << false << true << qint64(5) << "http://127.0.0.1/" << false
                                 << "Telegram não configurado: ApiUrl inválido (use https://) em %1";
    QTest::newRow("ChatId com letra") << QByteArray("[Telegram]\nToken1=111:SEGREDO_a\nToken2=222:SEGREDO_b\n"
                                                    "ChatId=12a\n")
                                      << true << true << false << qint64(0) << TmpPadrao << false
                                      << "Telegram não configurado: ChatId inválido em %1";
    // One more than the largest signed 64-bit value, 9223372036854775807. It must be rejected and
    // not wrapped or clipped.
    QTest::newRow("ChatId fora de 64 bits") << QByteArray("[Telegram]\nToken1=111:SEGREDO_a\nToken2=222:SEGREDO_b\n"
                                                          "ChatId=9223372036854775808\n")
                                            << true << true << false << qint64(0) << TmpPadrao << false
                                            << "Telegram não configurado: ChatId inválido em %1";
    // A token pasted into the wrong key must not reach the status bar.
    QTest::newRow("token no ChatId") << QByteArray("[Telegram]\nToken1=111:SEGREDO_a\nToken2=222:SEGREDO_b\n"
                                                   "ChatId=333:SEGREDO_c\n")
                                     << true << true << false << qint64(0) << TmpPadrao << false
                                     << "Telegram não configurado: ChatId inválido em %1";
    // Token1 is dropped because of its slash, but Token2 still makes the whole configured. The
    // text names the bad key instead of counting bots.
    QTest::newRow("Token1 com barra") << QByteArray("[Telegram]\nToken1=111:SEGREDO/a\nToken2=222:SEGREDO_b\n"
                                                    "ChatId=5\n")
                                      << false << true << true << qint64(5) << TmpPadrao << true
                                      << "Telegram: Token1 inválido em %1";
    // An extra CA that cannot be read is a warning: messages can still go out with the system's
    // trust.
    QTest::newRow("CaFile ausente") << QByteArray("[Telegram]\nToken1=111:SEGREDO_a\nToken2=222:SEGREDO_b\n"
                                                  "ChatId=5\nCaFile=nao_existe.pem\n")
                                    << true << true << true << qint64(5) << TmpPadrao << true
                                    << "Telegram: CaFile ilegível em %1";
    // QUrl takes this host, libcurl does not: every message would fail.
    QTest::newRow("ApiUrl que o curl recusa")
        << QByteArray("[Telegram]\nToken1=111:SEGREDO_a\nToken2=222:SEGREDO_b\nChatId=5\nApiUrl=https://+433/\n")
        << true << true << true << qint64(5) << "https://+433/" << false
        << "Telegram não configurado: ApiUrl inválido (use https://) em %1";
    QTest::newRow("ApiUrl com usuario")
        << QByteArray("[Telegram]\nToken1=111:SEGREDO_a\nToken2=222:SEGREDO_b\nChatId=5\n"
                      "ApiUrl=https://eu@127.0.0.1/\n")
        << true << true << true << qint64(5) << "https://eu@127.0.0.1/" << false
        << "Telegram não configurado: ApiUrl inválido (use https://) em %1";
    QTest::newRow("ApiUrl com porta") << QByteArray("[Telegram]\nToken1=111:SEGREDO_a\nToken2=222:SEGREDO_b\n"
                                                    "ChatId=5\nApiUrl=https://[::1]:8443/\n")
                                      << true << true << true << qint64(5) << "https://[::1]:8443/" << true
                                      << "Telegram configurado (2 bots)";
    QTest::newRow("ChatId com zeros a esquerda")
        << QByteArray("[Telegram]\nToken1=111:SEGREDO_a\nToken2=222:SEGREDO_b\nChatId=000000000000000000001\n")
        << true << true << true << qint64(1) << TmpPadrao << true << "Telegram configurado (2 bots)";
}

// Writes the ini into a folder of its own and passes LerConfiguracao the folder, not the file
// name.
void TstTelegram::configuracao()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, bot1);
    QFETCH(bool, bot2);
    QFETCH(bool, chatValido);
    QFETCH(qint64, chat);
    QFETCH(QString, apiUrl);
    QFETCH(bool, configurado);
    QFETCH(QString, status);

    QTemporaryDir TmpDir;
    const QString TmpArquivo = QDir(TmpDir.path()).absoluteFilePath("Velmora.ini");
    // isNull() separates "no file" from an empty file. The block also closes TmpIni at its end, so
    // the content is on disk before it is read.
    if (!ini.isNull()) {
        QFile TmpIni(TmpArquivo);
        QVERIFY(TmpIni.open(QIODevice::WriteOnly));
        TmpIni.write(ini);
    }
    const TTelegramConfig TmpConfig = LerConfiguracao(TmpDir.path());
    QCOMPARE(TmpConfig.Bot1Configurado(), bot1);
    QCOMPARE(TmpConfig.Bot2Configurado(), bot2);
    QCOMPARE(TmpConfig.FChatIdValido, chatValido);
    // The number is compared only when it was accepted; for an invalid chat the flag is what
    // counts.
    if (chatValido)
        QCOMPARE(TmpConfig.FChatId, chat);
    QCOMPARE(QString::fromStdString(TmpConfig.FApiUrl), apiUrl);
    QCOMPARE(TmpConfig.Configurado(), configurado);
    if (bot1)
        QVERIFY(TmpConfig.FToken1 == Token1Ini); // compared silently: never printed

    const QString TmpStatus = TextoStatusTelegram(TmpConfig);
    // Checked before the comparison that would print the text.
    QVERIFY2(!TmpStatus.contains(QLatin1String(MarcaToken)), "the status text carries a token");
    // arg() is used only where the text has a place for it, since QString::arg() warns about a
    // missing marker.
    QCOMPARE(TmpStatus, status.contains(u"%1") ? status.arg(TmpArquivo) : status);
}

// "criar" is either a path of a file to make or the kind of an unusable one. An empty "caminho"
// means that the file must be dropped from the settings.
void TstTelegram::caFile_data()
{
    QTest::addColumn<QString>("valor");   // as written in the ini; %1: the folder of the ini
    QTest::addColumn<QString>("criar");   // what is made in that folder
    QTest::addColumn<QString>("caminho"); // FCaFile; %1: the folder; empty when unusable

    QTest::newRow("ao lado") << "ca.pem" << "ca.pem" << "%1/ca.pem";
    // A path with ".." is expected back in its cleaned form, as the string is compared and not
    // just the file it leads to.
    QTest::newRow("subpasta") << "sub/../sub/ca.pem" << "sub/ca.pem" << "%1/sub/ca.pem";
    QTest::newRow("absoluto") << "%1/sub/ca.pem" << "sub/ca.pem" << "%1/sub/ca.pem";
    // A leading ":" names one of Qt's resources to QDir, not a file of ours.
    QTest::newRow("comeca com dois pontos") << ":/ca.pem" << ":/ca.pem" << "%1/:/ca.pem";
    QTest::newRow("ausente") << "ca.pem" << "" << "";
    QTest::newRow("pasta") << "ca.pem" << "pasta" << "";
    QTest::newRow("fifo") << "ca.pem" << "fifo" << "";
    QTest::newRow("link para /dev/zero") << "ca.pem" << "/dev/zero" << "";
}

// Makes the file, writes the ini that points to it, and checks what the settings and the status
// text make of it.
void TstTelegram::caFile()
{
    QFETCH(QString, valor);
    QFETCH(QString, criar);
    QFETCH(QString, caminho);
    QTemporaryDir TmpDir;
    const QDir TmpPasta(TmpDir.path());
    const QString TmpCa = TmpPasta.filePath(QStringLiteral("ca.pem"));
    if (criar == u"pasta" || criar == u"fifo" || criar.startsWith(u"/dev/")) {
        // All three kinds are made under the name ca.pem, the one that the ini value of those rows
        // refers to.
        QVERIFY(criar == u"pasta" ? TmpPasta.mkdir(QStringLiteral("ca.pem"))
                : criar == u"fifo"
                    ? ::mkfifo(QFile::encodeName(TmpCa).constData(), 0600) == 0
                    : ::symlink(QFile::encodeName(criar).constData(), QFile::encodeName(TmpCa).constData()) == 0);
    } else if (!criar.isEmpty()) {
        // Joined by hand: QDir would take ":/ca.pem" for a resource too.
        const QString TmpArquivo = TmpPasta.absolutePath() + u'/' + criar;
        // The folder of the file may be new: "sub" in two rows, and one called ":" in another.
        QVERIFY(TmpPasta.mkpath(QFileInfo(TmpArquivo).absolutePath()));
        QFile TmpPem(TmpArquivo);
        QVERIFY(TmpPem.open(QIODevice::WriteOnly));
        QVERIFY(TmpPem.write("-----BEGIN CERTIFICATE-----\n") > 0); // only its use is checked
    }
    QFile TmpIni(TmpPasta.filePath(QStringLiteral("Velmora.ini")));
    QVERIFY(TmpIni.open(QIODevice::WriteOnly));
    TmpIni.write("[Telegram]\nToken1=111:SEGREDO_a\nToken2=222:SEGREDO_b\nChatId=5\nCaFile=" +
                 QFile::encodeName(valor.contains(u"%1") ? valor.arg(TmpPasta.absolutePath()) : valor) + "\n");
    // TmpIni is still in scope when the settings are read, so it has to be closed by hand.
    // Otherwise the text could still sit in its buffer and the file would look empty.
    TmpIni.close();

    const TTelegramConfig TmpConfig = LerConfiguracao(TmpDir.path());
    const QString TmpEsperado = caminho.isEmpty() ? QString() : caminho.arg(TmpPasta.absolutePath());
    QCOMPARE(QString::fromStdString(TmpConfig.FCaFile), TmpEsperado);
    QCOMPARE(TmpConfig.FCaFileLegivel, !caminho.isEmpty());
    // Holds for every row: an unusable CaFile does not take away the configuration, it changes the
    // status text.
    QVERIFY(TmpConfig.Configurado());
    QCOMPARE(TextoStatusTelegram(TmpConfig),
             caminho.isEmpty() ? QStringLiteral("Telegram: CaFile ilegível em %1").arg(TmpConfig.FArquivo)
                               : QStringLiteral("Telegram configurado (2 bots)"));
}

// Accepted are an optional minus and ASCII digits whose value fits 64 bits with sign. The third
// column has no meaning where the second is false.
void TstTelegram::chatId_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<bool>("valido");
    QTest::addColumn<qint64>("valor");

    QTest::newRow("usuario") << "123456789012" << true << qint64(123456789012);
    QTest::newRow("grupo") << "-1001234567890" << true << qint64(-1001234567890);
    QTest::newRow("maximo") << "9223372036854775807" << true << std::numeric_limits<qint64>::max();
    // The lowest value has no positive counterpart: its magnitude is one above the maximum.
    // Reading the digits into a positive int64 and negating at the end would overflow.
    QTest::newRow("minimo") << "-9223372036854775808" << true << std::numeric_limits<qint64>::min();
    QTest::newRow("acima do maximo") << "9223372036854775808" << false << qint64(0);
    QTest::newRow("abaixo do minimo") << "-9223372036854775809" << false << qint64(0);
    // The value counts, not the length.
    QTest::newRow("zeros a esquerda") << "000000000000000000001" << true << qint64(1);
    QTest::newRow("minimo com zeros") << "-0009223372036854775808" << true << std::numeric_limits<qint64>::min();
    // 1002 digits with the value 42. A limit on length or a buffer of fixed size would reject it.
    QTest::newRow("mil zeros") << QString(1000, u'0') + "42" << true << qint64(42);
    QTest::newRow("zero negativo") << "-0" << true << qint64(0);
    QTest::newRow("vazio") << "" << false << qint64(0);
    QTest::newRow("so sinal") << "-" << false << qint64(0);
    QTest::newRow("sinal de mais") << "+5" << false << qint64(0);
    QTest::newRow("espaco") << " 5" << false << qint64(0);
    QTest::newRow("hexadecimal") << "0x10" << false << qint64(0);
    // Unicode counts these as decimal digits and QChar::isDigit() accepts them, so the check has
    // to ask for '0' to '9'.
    QTest::newRow("digitos arabes") << QString::fromUtf8("\u0661\u0662") << false << qint64(0);
    QTest::newRow("arroba") << "@canal" << false << qint64(0);
}

void TstTelegram::chatId()
{
    QFETCH(QString, texto);
    QFETCH(bool, valido);
    QFETCH(qint64, valor);
    // Looked at only when the text was accepted. Nothing is asserted about what a rejected text
    // leaves in it.
    int64_t TmpChat = 0;
    QCOMPARE(ValidarChatId(texto, &TmpChat), valido);
    if (valido)
        QCOMPARE(TmpChat, valor);
}

// A value as written by hand, whatever QSettings makes of a ";", and the
// same value after the dialog saved it (QSettings then quotes it).
void TstTelegram::lerTexto_data()
{
    // The raw bytes of the file, so that quoting, escapes and line ends reach the reader exactly
    // as a person would have typed them.
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("grupo"); // opened before reading, when set
    QTest::addColumn<QString>("chave");
    QTest::addColumn<QString>("valor");

    QTest::newRow("ponto e virgula na consulta") << QByteArray("[Webhook]\nUrl=https://example.net/hook?key=a;b\n")
                                                 << "" << "Webhook/Url" << "https://example.net/hook?key=a;b";
    // The rule that tells the two uses apart: a ";" after a blank starts a comment, one that
    // follows another character belongs to the value. The blanks before the comment are dropped
    // too.
    QTest::newRow("varios e comentario")
        << QByteArray("[Webhook]\nUrl=https://x.example/h?a=1;b=2;c=3   ; chave do servico\n") << ""
        << "Webhook/Url" << "https://x.example/h?a=1;b=2;c=3";
    // QSettings turns an unquoted comma into a list of strings; here the value has to come back as
    // one text.
    QTest::newRow("virgula e ponto e virgula") << QByteArray("[Ntfy]\nUrl=https://x.example/t?a=b,c;d\n") << ""
                                               << "Ntfy/Url" << "https://x.example/t?a=b,c;d";
    QTest::newRow("comentario apos branco") << QByteArray("[Telegram]\nChatId=123 ; meu chat\n") << "Telegram"
                                            << "ChatId" << "123";
    const QByteArray TmpExemplo("[Telegram]\nApiUrl=https://api.telegram.org/   ; optional base address\n"
                                "CaFile=                            ; optional PEM file of extra trusted CAs\n");
    QTest::newRow("comentario do exemplo") << TmpExemplo << "" << "Telegram/ApiUrl" << "https://api.telegram.org/";
    QTest::newRow("so comentario") << TmpExemplo << "" << "Telegram/CaFile" << "";
    QTest::newRow("linha de comentario")
        << QByteArray("[Webhook]\n; Url=https://velho.example/?a;b\nUrl=https://novo.example/\n") << ""
        << "Webhook/Url" << "https://novo.example/";
    QTest::newRow("entre aspas") << QByteArray("[Webhook]\nUrl=\"https://x.example/h?k=a;b,c\"\n") << ""
                                 << "Webhook/Url" << "https://x.example/h?k=a;b,c";
    // After the closing quote a ";" starts a comment even without a blank, while the one inside
    // the quotes is part of the value.
    QTest::newRow("comentario apos aspas") << QByteArray("[Webhook]\nUrl=\"https://x.example/h?k=a;b\";c\n") << ""
                                           << "Webhook/Url" << "https://x.example/h?k=a;b";
    // In the file this reads \"a\";b. The escaped quotes become plain ones and do not open a
    // quoted part, so the ";" after them is kept.
    QTest::newRow("aspas escapadas") << QByteArray("[Webhook]\nUrl=https://x.example/h?q=\\\"a\\\";b\n") << ""
                                     << "Webhook/Url" << "https://x.example/h?q=\"a\";b";
    QTest::newRow("barra invertida escapada") << QByteArray("[Webhook]\nUrl=https://x.example/a\\\\b?k;v\n") << ""
                                              << "Webhook/Url" << "https://x.example/a\\b?k;v";
    // The group appears twice and the later line wins. The row after this one swaps the two, so
    // that the line with the ";" is the one that must win.
    QTest::newRow("a ultima linha vale")
        << QByteArray("[Webhook]\nUrl=https://a.example/?x;y\n[Ntfy]\nUrl=https://n.example/\n"
                      "[Webhook]\nUrl=https://b.example/\n")
        << "" << "Webhook/Url" << "https://b.example/";
    QTest::newRow("a ultima linha cortada")
        << QByteArray("[Webhook]\nUrl=https://b.example/\n[Webhook]\nUrl=https://a.example/?x;y\n") << ""
        << "Webhook/Url" << "https://a.example/?x;y";
    // Keys differ by case: "url" comes first and holds a ";", but it must not be taken for "Url".
    QTest::newRow("outra caixa e outra chave")
        << QByteArray("[Webhook]\nurl=https://a.example/?x;y\nUrl=https://b.example/?z\n") << "" << "Webhook/Url"
        << "https://b.example/?z";
    QTest::newRow("outro grupo")
        << QByteArray("[Ntfy]\nUrl=https://n.example/?a;b\n[Webhook]\nUrl=https://w.example/?c;d\n") << ""
        << "Webhook/Url" << "https://w.example/?c;d";
    // The carriage return belongs to the end of the line and must not stay at the end of the
    // value.
    QTest::newRow("CRLF") << QByteArray("[Webhook]\r\nUrl=https://x.example/?a;b\r\nOutra=1\r\n") << ""
                          << "Webhook/Url" << "https://x.example/?a;b";
    QTest::newRow("grupo aberto") << QByteArray("[Externo]\nHeartbeat=https://hc.example/ping/k?a;b\n") << "Externo"
                                  << "Heartbeat" << "https://hc.example/ping/k?a;b";
    QTest::newRow("UTF-8") << QByteArray("[Ntfy]\nUrl=https://x.example/a\xc3\xa7\xc3\xa3o?a;b\n") << "" << "Ntfy/Url"
                           << QString::fromUtf8("https://x.example/a\xc3\xa7\xc3\xa3o?a;b");
}

// Reads the value twice, once from the text written by hand and once after saving it, so that what
// is shown in a dialog survives being stored again.
void TstTelegram::lerTexto()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, grupo);
    QFETCH(QString, chave);
    QFETCH(QString, valor);
    QTemporaryDir TmpDir;
    {
        QFile TmpIni(QDir(TmpDir.path()).filePath(QStringLiteral("Velmora.ini")));
        QVERIFY(TmpIni.open(QIODevice::WriteOnly));
        // Compares the number of bytes written; the end of the block closes the file before
        // AbrirIni opens it.
        QVERIFY(TmpIni.write(ini) == ini.size());
    }
    {
        // Lives in a block of its own, so that this reader is gone before GravarConfiguracao
        // changes the same file.
        const auto TmpLido = AbrirIni(TmpDir.path());
        QVERIFY(TmpLido);
        if (!grupo.isEmpty())
            TmpLido->beginGroup(grupo);
        // With the group open, "chave" is relative to it. In the other rows it carries the group
        // itself, as in "Webhook/Url".
        QCOMPARE(LerTexto(*TmpLido, chave), valor);
    }
    // Saved as the dialog saves what it showed, and read back.
    const QString TmpChave = grupo.isEmpty() ? chave : grupo + u'/' + chave;
    QString TmpErro;
    QVERIFY2(GravarConfiguracao(TmpDir.path(), {{TmpChave, valor}}, &TmpErro), qPrintable(TmpErro));
    const auto TmpRelido = AbrirIni(TmpDir.path());
    QVERIFY(TmpRelido);
    // Reads by the full key without opening a group, so the rows with "Telegram" and "Externo"
    // also show that both ways of naming a key lead to the same value.
    QCOMPARE(LerTexto(*TmpRelido, TmpChave), valor);
}

// Creates a QCoreApplication and no GUI, so the test needs no display, yet has the event queue
// through which notices arrive. The .moc file follows because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TstTelegram)
#include "tst_telegram.moc"
