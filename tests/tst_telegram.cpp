// The Bot API client, its workers and the Telegram settings, against a fake
// Bot API on 127.0.0.1 that this test starts itself.
#include "FakeBotApi.h"
#include "Units/UClassTelegram.h"
#include "platform/Settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <limits>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t ChatTeste = 123456789012;
// Every test token carries this mark, so a leak is found by looking for it.
const char *const MarcaToken = "SEGREDO";
const std::string TokenTeste = "123456:SEGREDO-abc_XYZ";
const std::string Token1Ini = "111:SEGREDO_a"; // as written in the ini rows

// A TCP port on 127.0.0.1 that is bound but never listens: connections are refused.
class TPortaFechada {
public:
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

} // namespace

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

    void configuracao_data();
    void configuracao();
    void chatId_data();
    void chatId();

private:
    // Starts the fake server with its certificates in XCertificados; returns its port.
    quint16 Iniciar(const QString &XModo, const QString &XCertificados = QString());
    TTelegramConfig Local(quint16 XPorta, const QString &XCaFile) const;
    QString CaPrincipal() const { return FFake.CaFile(); }
    QString Log() const { return FFake.Log(); }
    // No hand-over so far carries a token; checked before any text is compared,
    // so a failure never prints one.
    bool SemToken() const;

    QTemporaryDir FDir;
    TFakeBotApi FFake{FDir.path()};
    QStringList FAvisos;
    bool FForaDaThreadPrincipal = false;
};

void TstTelegram::initTestCase()
{
    QVERIFY(FDir.isValid());
    // Nothing may leave through a proxy: every request goes to 127.0.0.1 directly.
    for (const char *TmpVar : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(TmpVar);
    qputenv("no_proxy", "*");
    qputenv("NO_PROXY", "*");
    TTelegramThread::DefinirAviso([this](int, const QString &XTexto) {
        FAvisos << XTexto;
        if (QThread::currentThread() != thread())
            FForaDaThreadPrincipal = true;
    });
    // Both CAs and their server certificates, made once for the whole run.
    QVERIFY(Iniciar(QStringLiteral("ok")) != 0);
    QVERIFY(Iniciar(QStringLiteral("ok"), FDir.filePath("outra")) != 0);
    cleanup();
}

void TstTelegram::cleanupTestCase()
{
    TTelegramThread::DefinirAviso(nullptr);
}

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
    const bool TmpTerminaram = TTelegramThread::AguardarTodos(10000);
    TTelegramSender::RetomarTodos();
    // Hand-overs of a failed row must not spill into the next one.
    QCoreApplication::sendPostedEvents();
    FFake.Parar();
    QVERIFY(TmpTerminaram);
    QVERIFY(!FForaDaThreadPrincipal);
}

quint16 TstTelegram::Iniciar(const QString &XModo, const QString &XCertificados)
{
    return FFake.Iniciar(XModo, XCertificados);
}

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
    QTest::newRow("separadores") << QByteArray("linha 1\x0a\x0dlinha 2") << qint64(ChatTeste)
                                 << QByteArray(R"({"chat_id":123456789012,"text":"linha 1\n\rlinha 2",)"
                                               R"("disable_web_page_preview":false})");
    QTest::newRow("aspas e barras") << QByteArray(R"(diz "caiu" em C:\rede\)") << qint64(ChatTeste)
                                    << QByteArray(R"({"chat_id":123456789012,"text":"diz \"caiu\" em C:\\rede\\",)"
                                                  R"("disable_web_page_preview":false})");
    QTest::newRow("controle") << QByteArray("a\x01" "b\x1f" "c\td") << qint64(ChatTeste)
                              << QByteArray(R"({"chat_id":123456789012,"text":"a\u0001b\u001fc\td",)"
                                            R"("disable_web_page_preview":false})");
    QTest::newRow("grupo") << QByteArray("x") << qint64(-1001234567890)
                           << QByteArray(R"({"chat_id":-1001234567890,"text":"x","disable_web_page_preview":false})");
    // Past the size where curl would otherwise ask for "100 Continue".
    const QByteArray TmpLongo(1200 * 1024, 'a');
    QTest::newRow("longo") << TmpLongo << qint64(ChatTeste)
                           << QByteArray(R"({"chat_id":123456789012,"text":")") + TmpLongo +
                                  QByteArray(R"(","disable_web_page_preview":false})");
}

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
    QVERIFY(TmpPedido.FCaminho == QString::fromStdString("/bot" + TokenTeste + "/sendMessage"));
    QCOMPARE(TmpPedido.Cabecalho("Content-Type"), QStringList{"application/json"});
    QCOMPARE(TmpPedido.Cabecalho("Expect"), QStringList());
    QCOMPARE(TmpPedido.FCorpo, corpo);
    const QJsonObject TmpJson = QJsonDocument::fromJson(TmpPedido.FCorpo).object();
    QCOMPARE(TmpJson["text"].toString(), QString::fromUtf8(texto));

    QCoreApplication::sendPostedEvents();
    QVERIFY(FAvisos.isEmpty());
}

void TstTelegram::respostas_data()
{
    QTest::addColumn<QString>("modo");
    QTest::addColumn<bool>("sucesso");
    QTest::addColumn<QString>("aviso"); // exact; empty for none
    QTest::addColumn<int>("codigo");
    QTest::addColumn<QString>("descricao");

    QTest::newRow("ok") << "ok" << true << QString() << 0 << QString();
    QTest::newRow("corpo vazio") << "empty" << true << QString() << 0 << QString();
    QTest::newRow("ok false") << "fail" << false
                              << R"(Error: Error request: {"ok":false,"error_code":400,"description":"Bad Request: chat not found"})"
                              << 400 << "Bad Request: chat not found";
    QTest::newRow("pagina html")
        << "html" << false
        << "Error: Error request: <html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad "
           "Gateway</h1></body></html>"
        << 0 << QString();
    // A server that echoes the path would show the token: it is masked.
    QTest::newRow("eco do caminho")
        << "echo" << false
        << R"(Error: Error request: {"ok": false, "error_code": 401, "description": "Unauthorized: /bot***/sendMessage"})"
        << 401 << "Unauthorized: /bot***/sendMessage";
}

void TstTelegram::respostas()
{
    QFETCH(QString, modo);
    QFETCH(bool, sucesso);
    QFETCH(QString, aviso);
    QFETCH(int, codigo);
    QFETCH(QString, descricao);
    const quint16 TmpPorta = Iniciar(modo);
    QVERIFY(TmpPorta != 0);

    TTelegramApi TmpApi(TokenTeste, Local(TmpPorta, CaPrincipal()));
    QCOMPARE(TmpApi.sendMessage(ChatTeste, "Máquina caiu"), sucesso);
    QCOMPARE(LerPedidos(Log()).size(), 1);
    QCOMPARE(TmpApi.ErrorCode(), codigo);

    QVERIFY2(TmpApi.ErrorDescription().find(MarcaToken) == std::string::npos, "the description carries a token");
    QCOMPARE(QString::fromStdString(TmpApi.ErrorDescription()), descricao);

    QCoreApplication::sendPostedEvents();
    QVERIFY2(SemToken(), "a hand-over carries a token");
    if (aviso.isEmpty())
        QVERIFY(FAvisos.isEmpty());
    else
        QCOMPARE(FAvisos, QStringList{aviso});
}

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
    QVERIFY(TmpTrecho.size() >= 200 && TmpTrecho.size() <= 4000);
    QVERIFY(QStringLiteral("conexão perdida ").repeated(300).startsWith(TmpTrecho));
}

void TstTelegram::semResposta_data()
{
    QTest::addColumn<QString>("caso");
    QTest::addColumn<bool>("chegou"); // whether the server saw the request

    QTest::newRow("nunca responde") << "hang" << true;
    QTest::newRow("conexao recusada") << "recusada" << false;
    QTest::newRow("certificado de outra CA") << "outraCA" << false;
    QTest::newRow("sem CaFile") << "semCa" << false;
}

void TstTelegram::semResposta()
{
    QFETCH(QString, caso);
    QFETCH(bool, chegou);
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
        TmpConfig = Local(TmpPorta, QString());
    } else {
        const quint16 TmpPorta = Iniciar(QStringLiteral("hang"));
        QVERIFY(TmpPorta != 0);
        TmpConfig = Local(TmpPorta, CaPrincipal());
        TmpConfig.FTimeoutMs = 500;
    }

    TTelegramApi TmpApi(TokenTeste, TmpConfig);
    QVERIFY(!TmpApi.sendMessage(ChatTeste, "Máquina caiu"));
    QCOMPARE(LerPedidos(Log()).size(), chegou ? 1 : 0);
    QCoreApplication::sendPostedEvents();
    QVERIFY(FAvisos.isEmpty());
}

void TstTelegram::chatDasConfiguracoes_data()
{
    QTest::addColumn<bool>("valido");
    QTest::addColumn<int>("pedidos");

    QTest::newRow("valido") << true << 1;
    QTest::newRow("invalido nunca e enviado") << false << 0;
}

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

void TstTelegram::workerEntregaESeLibera()
{
    const quint16 TmpPorta = Iniciar(QStringLiteral("ok"));
    QVERIFY(TmpPorta != 0);
    // The chat given to the worker wins over the settings' chat (42).
    TTelegramThread::Create(TokenTeste, "Máquina caiu", ChatTeste, Local(TmpPorta, CaPrincipal()));
    QVERIFY(TTelegramThread::AguardarTodos(5000));
    QCOMPARE(TTelegramThread::Vivos(), 0);

    const QList<TPedido> TmpPedidos = LerPedidos(Log());
    QCOMPARE(TmpPedidos.size(), 1);
    QCOMPARE(TmpPedidos.first().FCorpo,
             QByteArray(R"({"chat_id":123456789012,"text":"Máquina caiu","disable_web_page_preview":false})"));
    QCoreApplication::sendPostedEvents();
    QVERIFY(FAvisos.isEmpty());
}

void TstTelegram::doisWorkersDoisAvisos()
{
    const quint16 TmpPorta = Iniciar(QStringLiteral("fail"));
    QVERIFY(TmpPorta != 0);
    const TTelegramConfig TmpConfig = Local(TmpPorta, CaPrincipal());
    TTelegramThread::Create("111:SEGREDO_um", "Máquina caiu", ChatTeste, TmpConfig);
    TTelegramThread::Create("222:SEGREDO_dois", "Máquina caiu", ChatTeste, TmpConfig);

    QVERIFY(QTest::qWaitFor([this] { return FAvisos.size() >= 2; }, 10000));
    QVERIFY(TTelegramThread::AguardarTodos(5000));
    QCoreApplication::sendPostedEvents();
    const QString TmpEsperado = QStringLiteral(
        R"(Error: Error request: {"ok":false,"error_code":400,"description":"Bad Request: chat not found"})");
    QVERIFY2(SemToken(), "a hand-over carries a token");
    QCOMPARE(FAvisos, (QStringList{TmpEsperado, TmpEsperado}));
    QCOMPARE(LerPedidos(Log()).size(), 2);
}

void TstTelegram::cancelamentoNaSaida()
{
    const quint16 TmpPorta = Iniciar(QStringLiteral("hang"));
    QVERIFY(TmpPorta != 0);
    const TTelegramConfig TmpConfig = Local(TmpPorta, CaPrincipal());
    QCOMPARE(TmpConfig.FTimeoutMs, 12000L);
    TTelegramThread::Create(TokenTeste, "Máquina caiu", ChatTeste, TmpConfig);
    // The worker is now waiting for a reply that never comes.
    QVERIFY(QTest::qWaitFor([this] { return LerPedidos(Log()).size() == 1; }, 10000));
    QCOMPARE(TTelegramThread::Vivos(), 1);

    TTelegramSender::CancelarTodos();
    QVERIFY(TTelegramThread::AguardarTodos(5000));
    // A worker started during exit sends nothing at all.
    TTelegramThread::Create(TokenTeste, "Máquina caiu", ChatTeste, TmpConfig);
    QVERIFY(TTelegramThread::AguardarTodos(5000));
    QCOMPARE(LerPedidos(Log()).size(), 1);
    QCoreApplication::sendPostedEvents();
    QVERIFY(FAvisos.isEmpty());
}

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
    QTest::newRow("so Token1") << QByteArray("[Telegram]\nToken1=111:SEGREDO_a\nChatId=-1001234567890\n") << true
                               << false << true << qint64(-1001234567890) << TmpPadrao << true
                               << "Telegram: falta Token2 em %1";
    QTest::newRow("sem tokens") << QByteArray("[Telegram]\nChatId=5\n") << false << false << true << qint64(5)
                                << TmpPadrao << false << "Telegram não configurado: falta Token1 e Token2 em %1";
    QTest::newRow("outro grupo") << QByteArray("[Geral]\nToken1=111:SEGREDO_a\nChatId=5\n") << false << false
                                 << false << qint64(0) << TmpPadrao << false
                                 << "Telegram não configurado: falta Token1, Token2 e ChatId em %1";
    QTest::newRow("ApiUrl sem barra")
        << QByteArray("[Telegram]\nToken1=111:SEGREDO_a\nToken2=222:SEGREDO_b\nChatId=5\n"
                      "ApiUrl=https://127.0.0.1:8443/api\n")
        << true << true << true << qint64(5) << "https://127.0.0.1:8443/api/" << true
        << "Telegram configurado (2 bots)";
    QTest::newRow("ApiUrl http") << QByteArray("[Telegram]\nToken1=111:SEGREDO_a\nChatId=5\nApiUrl=http://127.0.0.1/\n")
                                 << true << false << true << qint64(5) << "http://127.0.0.1/" << false
                                 << "Telegram não configurado: falta Token2; ApiUrl inválido (use https://) em %1";
    QTest::newRow("ChatId com letra") << QByteArray("[Telegram]\nToken1=111:SEGREDO_a\nToken2=222:SEGREDO_b\n"
                                                    "ChatId=12a\n")
                                      << true << true << false << qint64(0) << TmpPadrao << false
                                      << "Telegram não configurado: ChatId inválido em %1";
    QTest::newRow("ChatId fora de 64 bits") << QByteArray("[Telegram]\nToken1=111:SEGREDO_a\nToken2=222:SEGREDO_b\n"
                                                          "ChatId=9223372036854775808\n")
                                            << true << true << false << qint64(0) << TmpPadrao << false
                                            << "Telegram não configurado: ChatId inválido em %1";
    // A token pasted into the wrong key must not reach the status bar.
    QTest::newRow("token no ChatId") << QByteArray("[Telegram]\nToken1=111:SEGREDO_a\nToken2=222:SEGREDO_b\n"
                                                   "ChatId=333:SEGREDO_c\n")
                                     << true << true << false << qint64(0) << TmpPadrao << false
                                     << "Telegram não configurado: ChatId inválido em %1";
    QTest::newRow("Token1 com barra") << QByteArray("[Telegram]\nToken1=111:SEGREDO/a\nToken2=222:SEGREDO_b\n"
                                                    "ChatId=5\n")
                                      << false << true << true << qint64(5) << TmpPadrao << true
                                      << "Telegram: Token1 inválido em %1";
    QTest::newRow("CaFile ausente") << QByteArray("[Telegram]\nToken1=111:SEGREDO_a\nToken2=222:SEGREDO_b\n"
                                                  "ChatId=5\nCaFile=nao_existe.pem\n")
                                    << true << true << true << qint64(5) << TmpPadrao << true
                                    << "Telegram: CaFile ilegível em %1";
}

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
    if (!ini.isNull()) {
        QFile TmpIni(TmpArquivo);
        QVERIFY(TmpIni.open(QIODevice::WriteOnly));
        TmpIni.write(ini);
    }
    const TTelegramConfig TmpConfig = LerConfiguracao(TmpDir.path());
    QCOMPARE(TmpConfig.Bot1Configurado(), bot1);
    QCOMPARE(TmpConfig.Bot2Configurado(), bot2);
    QCOMPARE(TmpConfig.FChatIdValido, chatValido);
    if (chatValido)
        QCOMPARE(TmpConfig.FChatId, chat);
    QCOMPARE(QString::fromStdString(TmpConfig.FApiUrl), apiUrl);
    QCOMPARE(TmpConfig.Configurado(), configurado);
    if (bot1)
        QVERIFY(TmpConfig.FToken1 == Token1Ini); // compared silently: never printed

    const QString TmpStatus = TextoStatusTelegram(TmpConfig);
    QVERIFY2(!TmpStatus.contains(QLatin1String(MarcaToken)), "the status text carries a token");
    QCOMPARE(TmpStatus, status.contains(u"%1") ? status.arg(TmpArquivo) : status);
}

void TstTelegram::chatId_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<bool>("valido");
    QTest::addColumn<qint64>("valor");

    QTest::newRow("usuario") << "123456789012" << true << qint64(123456789012);
    QTest::newRow("grupo") << "-1001234567890" << true << qint64(-1001234567890);
    QTest::newRow("maximo") << "9223372036854775807" << true << std::numeric_limits<qint64>::max();
    QTest::newRow("minimo") << "-9223372036854775808" << true << std::numeric_limits<qint64>::min();
    QTest::newRow("acima do maximo") << "9223372036854775808" << false << qint64(0);
    QTest::newRow("vazio") << "" << false << qint64(0);
    QTest::newRow("so sinal") << "-" << false << qint64(0);
    QTest::newRow("sinal de mais") << "+5" << false << qint64(0);
    QTest::newRow("espaco") << " 5" << false << qint64(0);
    QTest::newRow("hexadecimal") << "0x10" << false << qint64(0);
    QTest::newRow("digitos arabes") << QString::fromUtf8("\u0661\u0662") << false << qint64(0);
    QTest::newRow("arroba") << "@canal" << false << qint64(0);
}

void TstTelegram::chatId()
{
    QFETCH(QString, texto);
    QFETCH(bool, valido);
    QFETCH(qint64, valor);
    int64_t TmpChat = 0;
    QCOMPARE(ValidarChatId(texto, &TmpChat), valido);
    if (valido)
        QCOMPARE(TmpChat, valor);
}

QTEST_GUILESS_MAIN(TstTelegram)
#include "tst_telegram.moc"
