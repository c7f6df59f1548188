// The hold of Telegram messages that got no reply, against a fake Bot API on
// 127.0.0.1 that is down (connection refused) until the test starts it.
#include "FakeBotApi.h"
#include "core/mensagens/Notificacao.h"
#include "core/mensagens/FilaTelegram.h"
#include "core/mensagens/UClassTelegram.h"
#include "core/config/Configuracao.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// Without a mode of the fake server in them: its --mode answers.
const QString Token1 = QStringLiteral("111:um");
const QString Token2 = QStringLiteral("222:dois");
// Short pauses keep the test quick; the doubling and the order are the same.
const TPausasFila PausasCurtas{200, 800};

QString Texto(const TPedido &XPedido)
{
    return QJsonDocument::fromJson(XPedido.FCorpo).object()["text"].toString();
}

// What reached the server through the bot with XToken, in order.
QStringList Recebidos(const QList<TPedido> &XPedidos, const QString &XToken)
{
    QStringList TmpTextos;
    for (const TPedido &P : XPedidos)
        if (P.FCaminho == QStringLiteral("/bot%1/sendMessage").arg(XToken))
            TmpTextos << Texto(P);
    return TmpTextos;
}

QString Composto(const QString &XMsg, const QDateTime &XQuando)
{
    return TextoNotificacao(QStringLiteral("Velmora  v 1.03"), XQuando, QStringLiteral("Estacao"),
                            QStringLiteral("127.0.0.1"), QStringLiteral("servidor"), XMsg);
}

} // namespace

class TstFilaTelegram : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void ordemEHoraOriginais();
    void alarmesRepetidos_data();
    void alarmesRepetidos();
    void repetidosNoMaximo();
    void limite429();
    void esperaContaOSono();
    void mantidaAteResposta_data();
    void mantidaAteResposta();
    void contaTodasAsRetidas();
    void certificadoDuranteQueda_data();
    void certificadoDuranteQueda();
    void sobreviveAoReinicio();
    void outraJanelaNoutroProcesso();
    void arquivoCorrompido_data();
    void arquivoCorrompido();
    void nadaReenviado_data();
    void nadaReenviado();
    void cinquentaPorBot();

private:
    TTelegramConfig Config(quint16 XPorta, bool XComCa = true);
    std::unique_ptr<TFilaTelegram> Fila(const TTelegramConfig &XConfig);
    // A last message through each of XBots of XFila, waited for until it
    // reached the server, the hold is empty and every worker is done:
    // whatever the hold would still have sent of what came before it went
    // out before it.
    bool Sentinela(TFilaTelegram &XFila, const QList<int> &XBots);
    // Waits until a hold of its own, on a server of its own that answers
    // its first try with a 502, has sent its message again after a pause
    // of twice XMs (1.8 times at the least, with its jitter): by then a try
    // that another hold would start within XMs from now has been made and
    // its outcome handled.
    bool AposPausas(int XMs);
    QString Arquivo() const { return FDir.filePath(QStringLiteral("Velmora.pendentes")); }

    QTemporaryDir FDir;
    std::unique_ptr<TFakeBotApi> FFake;
    QStringList FCaixas; // error boxes the workers asked for
    QStringList FAvisos; // status-bar texts of the hold
};

void TstFilaTelegram::initTestCase()
{
    QVERIFY(FDir.isValid());
    TFakeBotApi::SemProxy();
    TTelegramThread::DefinirAviso([this](int, const QString &XTexto) { FCaixas << XTexto; });
    // The certificates are made once, before any settings name them.
    TFakeBotApi TmpFake(FDir.path());
    QVERIFY(TmpFake.Iniciar(QStringLiteral("ok")) != 0);
}

void TstFilaTelegram::init()
{
    FFake = std::make_unique<TFakeBotApi>(FDir.path());
    QFile::remove(FFake->Log());
    QFile::remove(Arquivo());
    FCaixas.clear();
    FAvisos.clear();
}

void TstFilaTelegram::cleanup()
{
    TTelegramSender::CancelarTodos();
    const bool TmpTerminaram = TTelegramThread::AguardarTodos(10000);
    TTelegramSender::RetomarTodos();
    QCoreApplication::sendPostedEvents();
    FFake.reset();
    QVERIFY(TmpTerminaram);
}

TTelegramConfig TstFilaTelegram::Config(quint16 XPorta, bool XComCa)
{
    [&] { QVERIFY(FFake->EscreverIni(FDir.path(), XPorta, Token1, Token2)); }();
    TTelegramConfig TmpConfig = LerConfiguracao(FDir.path());
    if (!XComCa)
        TmpConfig.FCaFile.clear();
    return TmpConfig;
}

std::unique_ptr<TFilaTelegram> TstFilaTelegram::Fila(const TTelegramConfig &XConfig)
{
    auto F = std::make_unique<TFilaTelegram>(Arquivo(), XConfig, PausasCurtas);
    connect(F.get(), &TFilaTelegram::Aviso, this, [this](const QString &X) { FAvisos << X; });
    return F;
}

bool TstFilaTelegram::Sentinela(TFilaTelegram &XFila, const QList<int> &XBots)
{
    for (int B : XBots)
        XFila.Enviar(B, 42, "sentinela", false, QDateTime::currentDateTime());
    const bool TmpVeio = QTest::qWaitFor(
        [&] {
            const QList<TPedido> TmpPedidos = FFake->Pedidos();
            for (int B : XBots)
                if (!XFila.Mensagens(B).empty() ||
                    !Recebidos(TmpPedidos, B == 1 ? Token1 : Token2).contains(QStringLiteral("sentinela")))
                    return false;
            return true;
        },
        10000);
    return TmpVeio && TTelegramThread::AguardarTodos(10000);
}

bool TstFilaTelegram::AposPausas(int XMs)
{
    const QString TmpDir = FDir.filePath(QStringLiteral("sentinela"));
    const QString TmpToken = QStringLiteral("333:sentinela");
    const quint16 TmpPorta = FFake->Iniciar(QStringLiteral("gateway,ok"));
    if (TmpPorta == 0 || !QDir().mkpath(TmpDir) || !FFake->EscreverIni(TmpDir, TmpPorta, TmpToken, QString()))
        return false;
    QFile::remove(QDir(TmpDir).filePath(QStringLiteral("Velmora.pendentes")));
    TFilaTelegram TmpFila(QDir(TmpDir).filePath(QStringLiteral("Velmora.pendentes")), LerConfiguracao(TmpDir),
                          TPausasFila{2 * XMs, 2 * XMs});
    TmpFila.Enviar(1, 42, "sentinela", false, QDateTime::currentDateTime());
    const bool TmpVeio =
        QTest::qWaitFor([&] { return Recebidos(FFake->Pedidos(), TmpToken).size() == 2; }, 4 * XMs + 10000);
    const bool TmpTerminaram = TTelegramThread::AguardarTodos(10000);
    QCoreApplication::sendPostedEvents();
    return TmpVeio && TmpTerminaram;
}

// With the server down an alarm and then a test message are held; when it
// comes up both arrive once each, in order, exactly as composed.
void TstFilaTelegram::ordemEHoraOriginais()
{
    const quint16 Porta = TFakeBotApi::PortaLivre();
    QVERIFY(Porta != 0);
    auto F = Fila(Config(Porta));
    const QDateTime Agora = QDateTime::currentDateTime();
    const QString Alarme = Composto(MensagemPerda, Agora);
    const QString Teste = Composto(QStringLiteral("Testando o envio de novas mensagens para o Telegram..."), Agora);
    for (const QString &Msg : {Alarme, Teste})
        for (int Bot : {1, 2})
            F->Enviar(Bot, 42, Msg.toStdString(), Msg == Alarme, Agora);

    QTRY_COMPARE(F->Retidas(), 4);
    QCOMPARE(F->Mensagens(1).size(), size_t(2));
    QFile TmpArq(Arquivo());
    QVERIFY(TmpArq.open(QIODevice::ReadOnly));
    const QJsonObject TmpGravado = QJsonDocument::fromJson(TmpArq.readAll()).object();
    QCOMPARE(TmpGravado["bot1"].toArray().size(), 2);
    QCOMPARE(TmpGravado["bot2"].toArray()[0].toObject()["texto"].toString(), Alarme);

    // Later than the messages' own second, so a recomposed text would show.
    QVERIFY(QTest::qWaitFor(
        [&Agora] { return QDateTime::currentSecsSinceEpoch() > Agora.toSecsSinceEpoch(); }, 5000));
    QVERIFY(FFake->Iniciar(QStringLiteral("ok"), QString(), Porta) == Porta);
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 4, 10000);
    QTRY_COMPARE(F->Retidas(), 0);
    QVERIFY(Sentinela(*F, {1, 2}));
    const QList<TPedido> Pedidos = FFake->Pedidos();
    QCOMPARE(Pedidos.size(), 6);
    QCOMPARE(Recebidos(Pedidos, Token1), (QStringList{Alarme, Teste, "sentinela"}));
    QCOMPARE(Recebidos(Pedidos, Token2), (QStringList{Alarme, Teste, "sentinela"}));
    QVERIFY(!QFile::exists(Arquivo()));
    QVERIFY(FCaixas.isEmpty());
}

void TstFilaTelegram::alarmesRepetidos_data()
{
    QTest::addColumn<QStringList>("enviadas"); // "A" an alarm, any other text a message of its own
    QTest::addColumn<QStringList>("recebidas"); // "A+N": an alarm with N repeated after it

    QTest::newRow("tres alarmes") << QStringList{"A", "A", "A"} << QStringList{"A+2"};
    // A later message for the chat ends the folding: the next alarm is said anew.
    QTest::newRow("alarme, retorno, alarme")
        << QStringList{"A", "restabelecida", "A", "A"} << QStringList{"A+0", "restabelecida", "A+1"};
    QTest::newRow("alarme, teste, alarme")
        << QStringList{"A", "teste", "A"} << QStringList{"A+0", "teste", "A+0"};
}

// Alarms while one is held fold into it, unless something was said after it.
void TstFilaTelegram::alarmesRepetidos()
{
    QFETCH(QStringList, enviadas);
    QFETCH(QStringList, recebidas);
    const quint16 Porta = TFakeBotApi::PortaLivre();
    auto F = Fila(Config(Porta));
    const QDateTime T0 = QDateTime::currentDateTime();
    QDateTime TmpUltimo;
    for (qsizetype I = 0; I < enviadas.size(); ++I) {
        // Hours apart, so each alarm's text and time differ.
        const QDateTime TmpQuando = T0.addSecs(3600 * I);
        const bool TmpAlarme = enviadas[I] == u"A";
        const QString TmpMsg = TmpAlarme ? Composto(MensagemPerda, TmpQuando) : enviadas[I];
        F->Enviar(1, 42, TmpMsg.toStdString(), TmpAlarme, TmpQuando);
        if (TmpAlarme)
            TmpUltimo = TmpQuando;
        if (I == 0)
            QTRY_COMPARE(F->Retidas(), 1);
    }
    QCOMPARE(F->Retidas(), int(recebidas.size()));

    QVERIFY(FFake->Iniciar(QStringLiteral("ok"), QString(), Porta) == Porta);
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), recebidas.size(), 10000);
    QTRY_COMPARE(F->Retidas(), 0);
    QVERIFY(Sentinela(*F, {1}));
    recebidas << QStringLiteral("sentinela");
    QStringList TmpRecebidas;
    for (const QString &TmpTexto : Recebidos(FFake->Pedidos(), Token1)) {
        if (!TmpTexto.contains(MensagemPerda)) {
            TmpRecebidas << TmpTexto;
            continue;
        }
        const QString TmpLinha = QStringLiteral("\n\rAlarmes repetidos: ");
        const qsizetype TmpPos = TmpTexto.indexOf(TmpLinha);
        TmpRecebidas << QStringLiteral("A+") +
                            (TmpPos < 0 ? QStringLiteral("0") : TmpTexto.mid(TmpPos + TmpLinha.size()).section(u',', 0, 0));
        if (TmpPos >= 0)
            QVERIFY2(TmpTexto.endsWith(QStringLiteral("o último em ") +
                                       TmpUltimo.toString(QStringLiteral("dd-MM-yyyy HH:mm:ss"))),
                     qPrintable(TmpTexto));
    }
    QCOMPARE(TmpRecebidas, recebidas);
}

// A held alarm repeated as often as an int holds stops counting there: the
// file still reads back, and the count is never shown negative.
void TstFilaTelegram::repetidosNoMaximo()
{
    const quint16 Porta = TFakeBotApi::PortaLivre();
    const TTelegramConfig TmpConfig = Config(Porta);
    QFile TmpArq(Arquivo());
    QVERIFY(TmpArq.open(QIODevice::WriteOnly));
    TmpArq.write(R"({"bot1":[{"chat_id":42,"texto":"caiu","alarme":true,"repetidos":2147483647,"ultimo":"x"}]})");
    TmpArq.close();
    {
        auto F = Fila(TmpConfig);
        F->Carregar();
        QCOMPARE(F->Retidas(), 1);
        F->Enviar(1, 42, "caiu de novo", true, QDateTime::currentDateTime());
        QCOMPARE(F->Mensagens(1).front().FRepetidos, INT_MAX);
    }
    auto F = Fila(TmpConfig);
    F->Carregar();
    QVERIFY2(FAvisos.isEmpty(), qPrintable(FAvisos.join('\n')));
    QCOMPARE(F->Retidas(), 1);
    QCOMPARE(F->Mensagens(1).front().FRepetidos, INT_MAX);
}

// A 429 keeps the message and holds the bot for as long as it asks.
void TstFilaTelegram::limite429()
{
    const quint16 Porta = FFake->Iniciar(QStringLiteral("limit"));
    QVERIFY(Porta != 0);
    auto F = Fila(Config(Porta));
    QSignalSpy Contagens(F.get(), &TFilaTelegram::RetidasMudaram);
    F->Enviar(1, 42, "limitado", false, QDateTime::currentDateTime());

    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 2, 10000);
    const QList<TPedido> Pedidos = FFake->Pedidos();
    QVERIFY2(Pedidos[1].FHora - Pedidos[0].FHora >= 2.0,
             qPrintable(QString::number(Pedidos[1].FHora - Pedidos[0].FHora)));
    QTRY_COMPARE(F->Retidas(), 0);
    QVERIFY(Sentinela(*F, {1}));
    QCOMPARE(Recebidos(FFake->Pedidos(), Token1), (QStringList{"limitado", "limitado", "sentinela"}));
    QCOMPARE(Contagens.size(), 2); // held, then delivered
    QCOMPARE(Contagens[0][0].toInt(), 1);
    // The wait was asked for, not an error to show.
    QVERIFY2(FCaixas.isEmpty(), qPrintable(FCaixas.join('\n')));
}

// A wait of ten minutes asked by the Bot API, and the machine asleep for
// as long: on waking the hold tries again at once. (Its deadline runs on
// the clock that stops in a suspend.)
void TstFilaTelegram::esperaContaOSono()
{
    const quint16 Porta = FFake->Iniciar(QStringLiteral("longlimit"));
    QVERIFY(Porta != 0);
    auto F = Fila(Config(Porta));
    F->Enviar(1, 42, "depois do sono", false, QDateTime::currentDateTime());
    QTRY_COMPARE_WITH_TIMEOUT(F->Retidas(), 1, 10000);
    QCOMPARE(FFake->Pedidos().size(), 1);
    F->Acordou(std::chrono::minutes(10));
    QTRY_COMPARE_WITH_TIMEOUT(F->Retidas(), 0, 10000);
    QCOMPARE(Recebidos(FFake->Pedidos(), Token1), (QStringList{"depois do sono", "depois do sono"}));
}

// What one run held, the next one sends.
void TstFilaTelegram::sobreviveAoReinicio()
{
    const quint16 Porta = TFakeBotApi::PortaLivre();
    const TTelegramConfig TmpConfig = Config(Porta);
    {
        auto F = Fila(TmpConfig);
        F->Enviar(1, 42, "primeira", true, QDateTime::currentDateTime());
        F->Enviar(2, -1001234567890, "segunda", false, QDateTime::currentDateTime());
        QTRY_COMPARE(F->Retidas(), 2);
    } // exit does not wait for them
    QVERIFY(QFile::exists(Arquivo()));

    QVERIFY(FFake->Iniciar(QStringLiteral("ok"), QString(), Porta) == Porta);
    auto F = Fila(TmpConfig);
    F->Carregar();
    QCOMPARE(F->Retidas(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 2, 10000);
    QCOMPARE(Recebidos(FFake->Pedidos(), Token1), QStringList{"primeira"});
    QCOMPARE(QJsonDocument::fromJson(FFake->Pedidos().constFirst().FCorpo).object().size(), 3);
    const QStringList Segunda = Recebidos(FFake->Pedidos(), Token2);
    QCOMPARE(Segunda, QStringList{"segunda"});
    for (const TPedido &P : FFake->Pedidos())
        if (P.FCaminho.contains(Token2))
            QVERIFY(P.FCorpo.startsWith(R"({"chat_id":-1001234567890,)"));
    QTRY_VERIFY(!QFile::exists(Arquivo()));
    QVERIFY(FAvisos.isEmpty());
}

void TstFilaTelegram::mantidaAteResposta_data()
{
    QTest::addColumn<QString>("modo"); // the first reply of each bot, then ok
    QTest::newRow("502 com pagina") << "html,ok";
    QTest::newRow("502 vazio") << "gateway,ok";
    QTest::newRow("408") << "timeout,ok";
    QTest::newRow("500 com JSON") << "down,ok";
}

// A server or proxy that is down for now keeps the message like no reply,
// with no error box: the next try delivers it, once.
void TstFilaTelegram::mantidaAteResposta()
{
    QFETCH(QString, modo);
    const quint16 Porta = FFake->Iniciar(modo);
    QVERIFY(Porta != 0);
    auto F = Fila(Config(Porta));
    QSignalSpy Contagens(F.get(), &TFilaTelegram::RetidasMudaram);
    F->Enviar(1, 42, "uma", true, QDateTime::currentDateTime());

    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 2, 10000);
    QTRY_COMPARE(F->Retidas(), 0);
    QVERIFY(Sentinela(*F, {1}));
    QCOMPARE(Recebidos(FFake->Pedidos(), Token1), (QStringList{"uma", "uma", "sentinela"}));
    QCOMPARE(Contagens.size(), 2); // held, then delivered
    QVERIFY2(FCaixas.isEmpty(), qPrintable(FCaixas.join('\n')));
    QVERIFY(!QFile::exists(Arquivo()));
}

// The count stays while held messages go out one by one.
void TstFilaTelegram::contaTodasAsRetidas()
{
    const quint16 Porta = TFakeBotApi::PortaLivre();
    auto F = Fila(Config(Porta));
    QSignalSpy Contagens(F.get(), &TFilaTelegram::RetidasMudaram);
    F->Enviar(1, 42, "m1", false, QDateTime::currentDateTime());
    QTRY_COMPARE(F->Retidas(), 1);
    F->Enviar(1, 42, "m2", false, QDateTime::currentDateTime());
    F->Enviar(1, 42, "m3", false, QDateTime::currentDateTime());
    QVERIFY(FFake->Iniciar(QStringLiteral("ok"), QString(), Porta) == Porta);
    F->TentarJa();
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 3, 10000);
    QTRY_COMPARE(F->Retidas(), 0);
    QList<int> TmpValores;
    for (const QList<QVariant> &C : Contagens)
        TmpValores << C[0].toInt();
    QCOMPARE(TmpValores, (QList<int>{1, 2, 3, 2, 1, 0}));
}

void TstFilaTelegram::certificadoDuranteQueda_data()
{
    QTest::addColumn<bool>("certoNaVolta"); // the real server is back with the host
    QTest::newRow("portal durante a queda") << true;
    QTest::newRow("certificado errado de verdade") << false;
}

// While the host is down a certificate that fails is most likely a captive
// portal's: the message is kept. It is dropped, and said so, only when the
// host answers again and the certificate still fails.
void TstFilaTelegram::certificadoDuranteQueda()
{
    QFETCH(bool, certoNaVolta);
    const quint16 Porta = FFake->Iniciar(QStringLiteral("ok"), FDir.filePath(QStringLiteral("portal")));
    QVERIFY(Porta != 0);
    auto F = Fila(Config(Porta));
    F->HostResponde(false);
    F->Enviar(1, 42, "caiu", true, QDateTime::currentDateTime());
    QTRY_COMPARE(F->Retidas(), 1);
    // The next two tries (after pauses of 200 and 400 ms, 10% long at
    // most), each refused.
    QVERIFY(AposPausas(PausasCurtas.FPrimeiraMs * 3 * 11 / 10));
    QCOMPARE(F->Retidas(), 1);
    QVERIFY(FAvisos.isEmpty());
    QCOMPARE(Recebidos(FFake->Pedidos(), Token1).size(), 0);

    if (certoNaVolta) {
        FFake->Parar();
        QVERIFY(FFake->Iniciar(QStringLiteral("ok"), QString(), Porta) == Porta);
    }
    F->HostResponde(true);
    QTRY_COMPARE_WITH_TIMEOUT(F->Retidas(), 0, 10000);
    // Behind anything still to go; dropped as well with the wrong certificate.
    F->Enviar(1, 42, "sentinela", false, QDateTime::currentDateTime());
    QTRY_VERIFY_WITH_TIMEOUT(F->Mensagens(1).empty(), 10000);
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    QCOMPARE(Recebidos(FFake->Pedidos(), Token1), certoNaVolta ? (QStringList{"caiu", "sentinela"}) : QStringList());
    QCOMPARE(FAvisos.size(), certoNaVolta ? 0 : 1);
    if (!certoNaVolta)
        QVERIFY(FAvisos.first().contains(QStringLiteral("certificado")));
    QVERIFY(!QFile::exists(Arquivo()));
}

// Two windows on one folder, the other one in a process of its own: each
// keeps its own messages in the shared file, a window that starts takes
// none of a running one's, and what a killed one held is sent by the other,
// once.
void TstFilaTelegram::outraJanelaNoutroProcesso()
{
    const quint16 Porta = TFakeBotApi::PortaLivre();
    auto A = Fila(Config(Porta));
    A->Carregar();
    A->Enviar(1, 42, "a1", false, QDateTime::currentDateTime());
    QTRY_COMPARE(A->Retidas(), 1);

    QProcess B;
    QProcessEnvironment TmpAmbiente = QProcessEnvironment::systemEnvironment();
    TmpAmbiente.insert(QStringLiteral("VELMORA_FILA_FILHO"), FDir.path());
    B.setProcessEnvironment(TmpAmbiente);
    B.start(QCoreApplication::applicationFilePath(), {});
    const auto TmpFim = qScopeGuard([&B] {
        B.kill();
        B.waitForFinished();
    });
    QVERIFY(B.waitForStarted());
    QVERIFY(QTest::qWaitFor([&B] { return B.canReadLine() || B.state() != QProcess::Running; }, 20000));
    // Its own message only: a1 is A's, and A is running.
    QCOMPARE(B.readLine().trimmed(), QByteArray("retidas b1"));

    A->Enviar(1, 42, "a2", false, QDateTime::currentDateTime());
    QCOMPARE(A->Retidas(), 2);
    const auto NoArquivo = [this] {
        QFile TmpArq(Arquivo());
        QStringList TmpTextos;
        if (TmpArq.open(QIODevice::ReadOnly))
            for (const QJsonValue &V : QJsonDocument::fromJson(TmpArq.readAll()).object()["bot1"].toArray())
                TmpTextos << V.toObject()["texto"].toString();
        TmpTextos.sort();
        return TmpTextos;
    };
    QCOMPARE(NoArquivo(), (QStringList{"a1", "a2", "b1"}));

    ::kill(pid_t(B.processId()), SIGKILL);
    QVERIFY(B.waitForFinished(10000));
    QVERIFY(FFake->Iniciar(QStringLiteral("ok"), QString(), Porta) == Porta);
    A->TentarJa();
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 3, 10000);
    QTRY_COMPARE(A->Retidas(), 0);
    QVERIFY(Sentinela(*A, {1}));
    QStringList TmpRecebidas = Recebidos(FFake->Pedidos(), Token1);
    QCOMPARE(TmpRecebidas.takeLast(), QStringLiteral("sentinela"));
    TmpRecebidas.sort();
    QCOMPARE(TmpRecebidas, (QStringList{"a1", "a2", "b1"}));
    QVERIFY(!QFile::exists(Arquivo()));
}

void TstFilaTelegram::arquivoCorrompido_data()
{
    QTest::addColumn<QByteArray>("conteudo");

    QTest::newRow("nao e JSON") << QByteArray("{\"bot1\": [");
    QTest::newRow("lista") << QByteArray("[]");
    QTest::newRow("sem texto") << QByteArray(R"({"bot1":[{"chat_id":42}]})");
    QTest::newRow("chat em texto") << QByteArray(R"({"bot1":[{"chat_id":"42","texto":"x"}]})");
    QTest::newRow("bot desconhecido") << QByteArray(R"({"bot3":[{"chat_id":42,"texto":"x"}]})");
    // Read as one of the two, the other's messages would be lost unsaid.
    QTest::newRow("bot repetido")
        << QByteArray(R"({"bot1":[{"chat_id":42,"texto":"x"}],"bot1":[{"chat_id":42,"texto":"y"}]})");
    QTest::newRow("campo repetido") << QByteArray(R"({"bot1":[{"chat_id":42,"texto":"x","texto":"y"}]})");
    QTest::newRow("repetidos negativos")
        << QByteArray(R"({"bot1":[{"chat_id":42,"texto":"x","alarme":true,"repetidos":-1}]})");
    // Would wrap around to -1: another chat.
    QTest::newRow("chat acima de int64") << QByteArray(R"({"bot1":[{"chat_id":18446744073709551615,"texto":"x"}]})");
    QTest::newRow("chat fracionario") << QByteArray(R"({"bot1":[{"chat_id":4.2e1,"texto":"x"}]})");
    QTest::newRow("vaga fora do limite") << QByteArray(R"({"bot1":[{"chat_id":42,"texto":"x","vaga":99999}]})");
    QTest::newRow("UTF-8 invalido") << QByteArray("{\"bot1\":[{\"chat_id\":42,\"texto\":\"\xC3\x28\"}]}");
    QTest::newRow("grande demais") << QByteArray(R"({"bot1":[{"chat_id":42,"texto":")") +
                                          QByteArray(5 * 1024 * 1024, 'a') + QByteArray(R"("}]})");
}

// A corrupt file is set aside as it was, said so, and nothing of it is sent.
void TstFilaTelegram::arquivoCorrompido()
{
    QFETCH(QByteArray, conteudo);
    const quint16 Porta = FFake->Iniciar(QStringLiteral("ok"));
    QVERIFY(Porta != 0);
    QFile TmpArq(Arquivo());
    QVERIFY(TmpArq.open(QIODevice::WriteOnly));
    QCOMPARE(TmpArq.write(conteudo), qint64(conteudo.size()));
    TmpArq.close();

    auto F = Fila(Config(Porta));
    F->Carregar();
    QCOMPARE(F->Retidas(), 0);
    QVERIFY(!QFile::exists(Arquivo()));
    const QStringList Postos = QDir(FDir.path()).entryList({"Velmora.pendentes.corrompido-*"}, QDir::Files);
    QCOMPARE(Postos.size(), 1);
    QFile TmpPosto(FDir.filePath(Postos.first()));
    QVERIFY(TmpPosto.open(QIODevice::ReadOnly));
    QVERIFY(TmpPosto.readAll() == conteudo);
    QCOMPARE(FAvisos.size(), 1);
    QVERIFY(FAvisos.first().contains(Postos.first()));

    // The hold goes on working with a fresh file.
    F->Enviar(1, 42, "nova", false, QDateTime::currentDateTime());
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 1, 10000);
    QCOMPARE(Texto(FFake->Pedidos().first()), QStringLiteral("nova"));
    QVERIFY(QFile::remove(TmpPosto.fileName()));
}

void TstFilaTelegram::nadaReenviado_data()
{
    QTest::addColumn<QString>("modo");
    QTest::addColumn<bool>("comCa");
    QTest::addColumn<int>("pedidos"); // each message once, or none at all
    QTest::addColumn<int>("caixas");
    QTest::addColumn<int>("avisos");

    QTest::newRow("ok false") << "fail" << true << 2 << 2 << 0;
    // Only a 429 asks for a wait; any other refusal is final.
    QTest::newRow("400 com retry_after") << "wait400" << true << 2 << 2 << 0;
    // The certificate is reported once, for both messages.
    QTest::newRow("certificado nao confiavel") << "ok" << false << 0 << 0 << 1;
}

// A refusal ends the wait, and so does a certificate that fails while the
// host answers.
void TstFilaTelegram::nadaReenviado()
{
    QFETCH(QString, modo);
    QFETCH(bool, comCa);
    QFETCH(int, pedidos);
    QFETCH(int, caixas);
    QFETCH(int, avisos);
    const quint16 Porta = FFake->Iniciar(modo);
    QVERIFY(Porta != 0);
    auto F = Fila(Config(Porta, comCa));
    QSignalSpy Contagens(F.get(), &TFilaTelegram::RetidasMudaram);
    F->Enviar(1, 42, "uma", true, QDateTime::currentDateTime());
    F->Enviar(1, 42, "outra", false, QDateTime::currentDateTime());

    QTRY_VERIFY(F->Mensagens(1).empty());
    // Past the pause after the last refusal: a retry would have come by now.
    QVERIFY(AposPausas(PausasCurtas.FPrimeiraMs * 11 / 10));
    QCOMPARE(Recebidos(FFake->Pedidos(), Token1).size(), pedidos);
    QVERIFY(F->Mensagens(1).empty());
    QVERIFY(Contagens.isEmpty());
    QVERIFY(!QFile::exists(Arquivo()));
    QCOMPARE(FCaixas.size(), caixas);
    QCOMPARE(FAvisos.size(), avisos);
    if (avisos > 0)
        QVERIFY(FAvisos.first().contains(QStringLiteral("certificado")));
}

// At most 50 per bot: past that the oldest goes, and the user is told.
void TstFilaTelegram::cinquentaPorBot()
{
    const quint16 Porta = TFakeBotApi::PortaLivre();
    auto F = Fila(Config(Porta));
    F->Enviar(1, 42, "m1", false, QDateTime::currentDateTime());
    QTRY_COMPARE(F->Retidas(), 1);
    for (int I = 2; I <= TFilaTelegram::MaxPorBot + 1; ++I)
        F->Enviar(1, 42, QStringLiteral("m%1").arg(I).toStdString(), false, QDateTime::currentDateTime());

    QCOMPARE(F->Retidas(), TFilaTelegram::MaxPorBot);
    QCOMPARE(F->Mensagens(1).front().FTexto, std::string("m2"));
    QCOMPARE(F->Mensagens(1).back().FTexto, std::string("m51"));
    QCOMPARE(FAvisos.size(), 1);
    QVERIFY(FAvisos.first().contains(QStringLiteral("descartada")));
    QFile TmpArq(Arquivo());
    QVERIFY(TmpArq.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(TmpArq.readAll()).object()["bot1"].toArray().size(), TFilaTelegram::MaxPorBot);
}

// The other window of outraJanelaNoutroProcesso: holds "b1" in the folder
// it is given, says how many it holds, and runs until it is killed.
int JanelaFilha(int argc, char *argv[])
{
    QCoreApplication TmpApp(argc, argv);
    TFakeBotApi::SemProxy();
    const QString TmpDir = qEnvironmentVariable("VELMORA_FILA_FILHO");
    TFilaTelegram F(QDir(TmpDir).filePath(QStringLiteral("Velmora.pendentes")), LerConfiguracao(TmpDir), PausasCurtas);
    QObject::connect(&F, &TFilaTelegram::RetidasMudaram, &TmpApp, [&F](int N) {
        static bool TmpDito = false;
        if (N > 0 && !TmpDito) {
            TmpDito = true;
            std::string TmpTextos = "retidas";
            for (const TMensagemRetida &M : F.Mensagens(1))
                TmpTextos += " " + M.FTexto;
            std::puts(TmpTextos.c_str());
            std::fflush(stdout);
        }
    });
    F.Carregar();
    F.Enviar(1, 42, "b1", false, QDateTime::currentDateTime());
    return TmpApp.exec();
}

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsEmpty("VELMORA_FILA_FILHO"))
        return JanelaFilha(argc, argv);
    QCoreApplication TmpApp(argc, argv);
    TstFilaTelegram TmpTeste;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&TmpTeste, argc, argv);
}
#include "tst_filatelegram.moc"
