// The hold of Telegram messages that got no reply, against a fake Bot API on
// 127.0.0.1 that is down (connection refused) until the test starts it.
#include "FakeBotApi.h"
#include "Notificacao.h"
#include "Units/FilaTelegram.h"
#include "Units/UClassTelegram.h"
#include "platform/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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
    void alarmesRepetidosViramUm();
    void limite429();
    void sobreviveAoReinicio();
    void arquivoCorrompido_data();
    void arquivoCorrompido();
    void nadaReenviado_data();
    void nadaReenviado();
    void cinquentaPorBot();

private:
    TTelegramConfig Config(quint16 XPorta, bool XComCa = true);
    std::unique_ptr<TFilaTelegram> Fila(const TTelegramConfig &XConfig);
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
    QTest::qWait(1100);
    QVERIFY(FFake->Iniciar(QStringLiteral("ok"), QString(), Porta) == Porta);
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 4, 10000);
    QTRY_COMPARE(F->Retidas(), 0);
    QTest::qWait(500);
    const QList<TPedido> Pedidos = FFake->Pedidos();
    QCOMPARE(Pedidos.size(), 4);
    QCOMPARE(Recebidos(Pedidos, Token1), (QStringList{Alarme, Teste}));
    QCOMPARE(Recebidos(Pedidos, Token2), (QStringList{Alarme, Teste}));
    QVERIFY(!QFile::exists(Arquivo()));
    QVERIFY(FCaixas.isEmpty());
}

// Alarms while one is held fold into it; a test message keeps its place.
void TstFilaTelegram::alarmesRepetidosViramUm()
{
    const quint16 Porta = TFakeBotApi::PortaLivre();
    auto F = Fila(Config(Porta));
    const QDateTime T0 = QDateTime::currentDateTime();
    const QString Alarme = Composto(MensagemPerda, T0);
    const QString Teste = Composto(QStringLiteral("Testando"), T0);
    F->Enviar(1, 42, Alarme.toStdString(), true, T0);
    QTRY_COMPARE(F->Retidas(), 1);
    F->Enviar(1, 42, Teste.toStdString(), false, T0);
    F->Enviar(1, 42, Composto(MensagemPerda, T0.addSecs(7)).toStdString(), true, T0.addSecs(7));
    const QDateTime T2 = T0.addSecs(3600 + 14);
    F->Enviar(1, 42, Composto(MensagemPerda, T2).toStdString(), true, T2);
    QCOMPARE(F->Retidas(), 2);

    QVERIFY(FFake->Iniciar(QStringLiteral("ok"), QString(), Porta) == Porta);
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 2, 10000);
    QTRY_COMPARE(F->Retidas(), 0);
    QTest::qWait(300);
    const QString Repetidos = QStringLiteral("\n\rAlarmes repetidos: 2, o último em ") +
                              T2.toString(QStringLiteral("dd-MM-yyyy HH:mm:ss"));
    QCOMPARE(Recebidos(FFake->Pedidos(), Token1), (QStringList{Alarme + Repetidos, Teste}));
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
    QCOMPARE(Contagens.size(), 2); // held, then delivered
    QCOMPARE(Contagens[0][0].toInt(), 1);
    QTest::qWait(300);
    QCOMPARE(FFake->Pedidos().size(), 2);
    // The wait was asked for, not an error to show.
    QVERIFY2(FCaixas.isEmpty(), qPrintable(FCaixas.join('\n')));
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

void TstFilaTelegram::arquivoCorrompido_data()
{
    QTest::addColumn<QByteArray>("conteudo");

    QTest::newRow("nao e JSON") << QByteArray("{\"bot1\": [");
    QTest::newRow("lista") << QByteArray("[]");
    QTest::newRow("sem texto") << QByteArray(R"({"bot1":[{"chat_id":42}]})");
    QTest::newRow("chat em texto") << QByteArray(R"({"bot1":[{"chat_id":"42","texto":"x"}]})");
    QTest::newRow("bot desconhecido") << QByteArray(R"({"bot3":[{"chat_id":42,"texto":"x"}]})");
    QTest::newRow("repetidos negativos")
        << QByteArray(R"({"bot1":[{"chat_id":42,"texto":"x","alarme":true,"repetidos":-1}]})");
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
    QTest::newRow("pagina html") << "html" << true << 2 << 2 << 0;
    // The certificate is reported once, for both messages.
    QTest::newRow("certificado nao confiavel") << "ok" << false << 0 << 0 << 1;
}

// A reply of any kind ends the wait, and so does a certificate that fails.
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
    // Several of the short pauses: a retry would have come by now.
    QTest::qWait(1500);
    QCOMPARE(FFake->Pedidos().size(), pedidos);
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

QTEST_GUILESS_MAIN(TstFilaTelegram)
#include "tst_filatelegram.moc"
