// The window with the Telegram hold and the recovery notice switched on in
// Velmora.ini, against a fake Bot API on 127.0.0.1 that is down (connection
// refused) until the test starts it.
#include "FakeBotApi.h"
#include "Units/FilaTelegram.h"
#include "Units/UClassTelegram.h"
#include "uprincipal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <dlfcn.h>
#include <link.h>
#include <memory>

namespace {

const char *const VarSemCurl = "VELMORA_SEM_LIBCURL";

// The file the loader opens for libcurl.so.4, all links followed.
QString ArquivoDaLibcurl()
{
    void *TmpBib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!TmpBib)
        return QString();
    link_map *TmpMapa = nullptr;
    QString TmpCaminho;
    if (dlinfo(TmpBib, RTLD_DI_LINKMAP, &TmpMapa) == 0 && TmpMapa && TmpMapa->l_name)
        TmpCaminho = QFileInfo(QFile::decodeName(TmpMapa->l_name)).canonicalFilePath();
    dlclose(TmpBib);
    return TmpCaminho;
}

int CaixasAbertas()
{
    int N = 0;
    for (QWidget *W : QApplication::topLevelWidgets())
        N += qobject_cast<QMessageBox *>(W) && W->isVisible() ? 1 : 0;
    return N;
}

QStringList Mensagens(const QList<TPedido> &XPedidos, const QString &XToken)
{
    QStringList TmpLista;
    for (const TPedido &P : XPedidos) {
        if (!P.FCaminho.contains(XToken))
            continue;
        const QString TmpTexto = QJsonDocument::fromJson(P.FCorpo).object()["text"].toString();
        TmpLista << TmpTexto.section(QStringLiteral("Mensagem: "), -1);
    }
    return TmpLista;
}

} // namespace

class TstReenvio : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void semReenviarNadaERetido();
    void avisoDeRetorno_data();
    void avisoDeRetorno();
    void arquivoCorrompidoNaBarra();
    void retornoSoDoMesmoHost_data();
    void retornoSoDoMesmoHost();
    void reconhecerSilenciaRepeticoes();
    void mensagemDeTestePorBot_data();
    void mensagemDeTestePorBot();
    void heartbeatDaJanela();
    void semLibcurl_data();
    void semLibcurl();

private:
    // Velmora.ini for the fake server on XPorta plus the lines in XExtra.
    void Ini(quint16 XPorta, const QByteArray &XExtra);
    std::unique_ptr<TFrmPrincipal> Janela();
    void Alarme(TFrmPrincipal &J);

    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TFakeBotApi> FFake;
};

void TstReenvio::initTestCase()
{
    TFakeBotApi::SemProxy();
}

void TstReenvio::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    FFake = std::make_unique<TFakeBotApi>(FDir->path());
    // The certificates exist before the settings name them.
    QVERIFY(FFake->Iniciar(QStringLiteral("ok")) != 0);
    FFake->Parar();
    QFile::remove(FFake->Log());
}

void TstReenvio::cleanup()
{
    TTelegramSender::CancelarTodos();
    const bool TmpTerminaram = TTelegramThread::AguardarTodos(10000);
    TTelegramSender::RetomarTodos();
    QCoreApplication::sendPostedEvents();
    FFake.reset();
    FDir.reset();
    QVERIFY(TmpTerminaram);
}

void TstReenvio::Ini(quint16 XPorta, const QByteArray &XExtra)
{
    QVERIFY(FFake->EscreverIni(FDir->path(), XPorta));
    QVERIFY(TFakeBotApi::AcrescentarAoIni(FDir->path(), XExtra));
}

std::unique_ptr<TFrmPrincipal> TstReenvio::Janela()
{
    auto J = std::make_unique<TFrmPrincipal>(FDir->path());
    J->EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
    J->EditDescricao->setText(QStringLiteral("servidor"));
    J->show();
    return J;
}

void TstReenvio::Alarme(TFrmPrincipal &J)
{
    for (int I = 0; I < 5; ++I)
        J.SetStatus(0);
    QVERIFY(J.ComFalha());
}

// Without the setting a message that got no reply is gone, as before.
void TstReenvio::semReenviarNadaERetido()
{
    const quint16 Porta = TFakeBotApi::PortaLivre();
    Ini(Porta, "AvisarRetorno=0\n");
    auto J = Janela();
    QVERIFY(!J->FilaTelegram());
    J->StatusBar1DblClick();
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    QVERIFY(FFake->Iniciar(QStringLiteral("ok"), QString(), Porta) == Porta);
    QTest::qWait(1500);
    QCOMPARE(FFake->Pedidos().size(), 0);
    QVERIFY(!QFile::exists(FDir->filePath("Velmora.pendentes")));
    QVERIFY(!J->LblPendentes->isVisibleTo(J.get()));
}

void TstReenvio::avisoDeRetorno_data()
{
    QTest::addColumn<bool>("reenviar");
    QTest::newRow("servidor no ar") << false;
    // The alarm is held while the server is down; the notice goes behind it.
    QTest::newRow("alarme retido") << true;
}

// After an alarm the first answered cycle sends how long the host was gone,
// once; the next notice needs another alarm.
void TstReenvio::avisoDeRetorno()
{
    QFETCH(bool, reenviar);
    quint16 Porta = TFakeBotApi::PortaLivre();
    Ini(Porta, reenviar ? "Reenviar=1\nAvisarRetorno=1\n" : "AvisarRetorno=1\n");
    if (!reenviar)
        QVERIFY(FFake->Iniciar(QStringLiteral("ok"), QString(), Porta) == Porta);
    auto J = Janela();
    QCOMPARE(J->FilaTelegram() != nullptr, reenviar);

    Alarme(*J);
    if (reenviar) {
        QTRY_COMPARE(J->LblPendentes->text(), QStringLiteral("Telegram: 2 mensagem(ns) aguardando envio"));
        QVERIFY(J->LblPendentes->isVisibleTo(J.get()));
        QVERIFY(QFile::exists(FDir->filePath("Velmora.pendentes")));
        QVERIFY(FFake->Iniciar(QStringLiteral("ok"), QString(), Porta) == Porta);
    }
    // The held alarm goes at once, not after its pause of 5 s.
    J->SetStatus(3);
    J->SetStatus(2);
    J->SetStatus(0);
    J->SetStatus(1);
    // The outage lasted from the first unanswered cycle to the answered one:
    // a second or so here, while the hold waited.
    const QRegularExpression Retorno(QStringLiteral("^Conexão restabelecida após 0h 0m \\ds$"));
    const auto Conferir = [&Retorno](const QStringList &XMensagens, int XVezes) {
        QCOMPARE(XMensagens.size(), 2 * XVezes);
        for (int I = 0; I < XVezes; ++I) {
            QCOMPARE(XMensagens[2 * I], QStringLiteral("Perda de conexão!"));
            QVERIFY2(Retorno.match(XMensagens[2 * I + 1]).hasMatch(), qPrintable(XMensagens[2 * I + 1]));
        }
    };
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 4, 4000);
    QTest::qWait(500);
    Conferir(Mensagens(FFake->Pedidos(), "111:ok"), 1);
    Conferir(Mensagens(FFake->Pedidos(), "222:ok"), 1);
    QVERIFY(J->ComFalha()); // the light stays on
    QTRY_VERIFY(!J->LblPendentes->isVisibleTo(J.get()));
    QTRY_VERIFY(!QFile::exists(FDir->filePath("Velmora.pendentes")));

    Alarme(*J);
    J->SetStatus(3);
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 8, 4000);
    Conferir(Mensagens(FFake->Pedidos(), "111:ok"), 2);
}

// A hold file that cannot be read back is set aside, and the start says so.
void TstReenvio::arquivoCorrompidoNaBarra()
{
    Ini(TFakeBotApi::PortaLivre(), "Reenviar=1\n");
    QFile TmpArq(FDir->filePath("Velmora.pendentes"));
    QVERIFY(TmpArq.open(QIODevice::WriteOnly));
    TmpArq.write("{\"bot1\": [{\"chat_id\": 42, \"texto\": ");
    TmpArq.close();
    auto J = Janela();
    const QString TmpBarra = J->StatusBar1->currentMessage();
    QVERIFY2(TmpBarra.contains(QStringLiteral("corrompido e foi guardado como")), qPrintable(TmpBarra));
    QCOMPARE(QDir(FDir->path()).entryList({"Velmora.pendentes.corrompido-*"}).size(), 1);
    QVERIFY(!J->LblPendentes->isVisibleTo(J.get()));
}

void TstReenvio::retornoSoDoMesmoHost_data()
{
    QTest::addColumn<bool>("execucao"); // B watched in a run, or in one Test cycle
    QTest::newRow("nova execucao") << true;
    QTest::newRow("botao teste") << false;
}

// An alarm for host A, then host B answers: no recovery notice, since B was
// never down. The notice is only ever for the host of the alarm.
void TstReenvio::retornoSoDoMesmoHost()
{
    QFETCH(bool, execucao);
    const quint16 Porta = FFake->Iniciar(QStringLiteral("ok"));
    QVERIFY(Porta != 0);
    Ini(Porta, "AvisarRetorno=1\n");
    auto J = Janela();
    std::atomic<bool> Responde{false};
    J->DefinirEcho([&Responde](const std::string &, int) {
        TEchoAnswer R;
        R.Exists = Responde.load();
        R.PingTime = R.Exists ? 1 : -1;
        return R;
    });
    J->DefinirDivisorPausa(1000);
    int Respondidos = 0;
    connect(J.get(), &TFrmPrincipal::CicloAvaliado, J.get(), [&](int XRespostas) {
        Respondidos += XRespostas > 0 ? 1 : 0;
        if ((J->ComFalha() && !Responde) || Respondidos == 3)
            J->BtnIniciar->Tag = 0; // Stop, as the button does in a run
    });
    QTest::mouseClick(J->BtnIniciar, Qt::LeftButton);
    QVERIFY(J->ComFalha());
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 2, 10000);

    J->EditEndereco->setEditText(QStringLiteral("127.0.0.2"));
    Responde = true;
    if (execucao)
        QTest::mouseClick(J->BtnIniciar, Qt::LeftButton);
    else
        QTest::mouseClick(J->BtnTestar, Qt::LeftButton);
    QVERIFY(Respondidos > 0);
    QTest::qWait(1000);
    QStringList TmpTextos = Mensagens(FFake->Pedidos(), "111:ok");
    QCOMPARE(TmpTextos, QStringList{QStringLiteral("Perda de conexão!")});
}

// Acknowledged, the repeats of one outage send nothing while the latch and
// the light go on; the next outage alarms as usual.
void TstReenvio::reconhecerSilenciaRepeticoes()
{
    const quint16 Porta = FFake->Iniciar(QStringLiteral("ok"));
    QVERIFY(Porta != 0);
    Ini(Porta, "");
    auto J = Janela();
    QVERIFY(!J->BtnReconhecer->isVisibleTo(J.get()));
    Alarme(*J);
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 2, 10000);
    QVERIFY(J->BtnReconhecer->isVisibleTo(J.get()));
    QTest::mouseClick(J->BtnReconhecer, Qt::LeftButton);
    QVERIFY(!J->BtnReconhecer->isVisibleTo(J.get()));
    for (int I = 0; I < 10; ++I)
        J->SetStatus(0);
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    QTest::qWait(300);
    QCOMPARE(FFake->Pedidos().size(), 2);
    QVERIFY(J->LblAlarme->isVisibleTo(J.get()));

    J->SetStatus(3);
    Alarme(*J);
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 4, 10000);
    QVERIFY(J->BtnReconhecer->isVisibleTo(J.get()));
}

void TstReenvio::mensagemDeTestePorBot_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::newRow("sem reenvio") << QByteArray();
    // A test says now what each bot got: it is not held, even with the hold on.
    QTest::newRow("com reenvio") << QByteArray("Reenviar=1\n");
}

// After the status bar's double click it says, per bot, whether the Bot API
// took the test message.
void TstReenvio::mensagemDeTestePorBot()
{
    QFETCH(QByteArray, extra);
    const quint16 Porta = FFake->Iniciar(QStringLiteral("ok"));
    QVERIFY(Porta != 0);
    QVERIFY(FFake->EscreverIni(FDir->path(), Porta, QStringLiteral("111:ok"), QStringLiteral("222:fail")));
    QVERIFY(TFakeBotApi::AcrescentarAoIni(FDir->path(), extra));
    auto J = Janela();
    QVERIFY(J->StatusBar1->toolTip().contains(QStringLiteral("Clique duplo: envia uma mensagem de teste")));
    QTest::mouseDClick(J->StatusBar1, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(J->StatusBar1->currentMessage(),
                              QStringLiteral("Mensagem de teste: bot 1 aceita pela Bot API; bot 2 recusada pela Bot API "
                                             "(Bad Request: chat not found)"),
                              10000);
    QCOMPARE(FFake->Pedidos().size(), 2);
    QVERIFY(!QFile::exists(FDir->filePath("Velmora.pendentes")));
    // The refusal also has its box, as every refusal does.
    QTRY_VERIFY(!J->findChildren<QMessageBox *>().isEmpty());
    // A window closed before the replies came is not touched.
    QTest::mouseDClick(J->StatusBar1, Qt::LeftButton);
    J.reset();
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    QCoreApplication::sendPostedEvents();
}

// The window calls the heartbeat after answered cycles and its failure form
// on the alarm, through the same server rules as the bots.
void TstReenvio::heartbeatDaJanela()
{
    const quint16 Porta = FFake->Iniciar(QStringLiteral("ok"));
    QVERIFY(Porta != 0);
    Ini(Porta, QStringLiteral("[Externo]\nHeartbeat=https://127.0.0.1:%1/ping/k9\nHeartbeatSeg=3600\n")
                   .arg(Porta)
                   .toUtf8());
    auto J = Janela();
    const auto Chamadas = [this] {
        QStringList L;
        for (const TPedido &P : FFake->Pedidos())
            if (P.FCaminho.startsWith(QStringLiteral("/ping/")))
                L << P.FCaminho;
        return L;
    };
    for (int I = 0; I < 3; ++I)
        J->SetStatus(3);
    QTRY_COMPARE_WITH_TIMEOUT(Chamadas(), QStringList{"/ping/k9"}, 10000);
    Alarme(*J);
    for (int I = 0; I < 5; ++I) // a repeated alarm says nothing new
        J->SetStatus(0);
    QTRY_COMPARE_WITH_TIMEOUT(Chamadas(), (QStringList{"/ping/k9", "/ping/k9/fail"}), 10000);
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    QCOMPARE(Chamadas().size(), 2);
    QVERIFY(!J->StatusBar1->toolTip().contains(QStringLiteral("Heartbeat")));
}

void TstReenvio::semLibcurl_data()
{
    QTest::addColumn<bool>("reenviar");
    QTest::newRow("sem reenvio") << false;
    QTest::newRow("com reenvio") << true;
}

// Without libcurl no request can be made: that is said once in the status
// bar, with the loader's words, and nothing is held as if the Bot API were
// down. Runs again in a child that cannot see libcurl.so.4.
void TstReenvio::semLibcurl()
{
    QFETCH(bool, reenviar);
    if (qEnvironmentVariableIsEmpty(VarSemCurl)) {
        if (::geteuid() != 0)
            QSKIP("needs root: libcurl is hidden in a mount namespace");
        const QString TmpLib = ArquivoDaLibcurl();
        QVERIFY2(!TmpLib.isEmpty(), "libcurl.so.4 not found");
        QProcess TmpFilho;
        QProcessEnvironment TmpAmbiente = QProcessEnvironment::systemEnvironment();
        TmpAmbiente.insert(VarSemCurl, "1");
        TmpFilho.setProcessEnvironment(TmpAmbiente);
        TmpFilho.setProcessChannelMode(QProcess::MergedChannels);
        TmpFilho.start("unshare", {"-m", "--propagation", "private", "sh", "-c",
                                   "mount --bind /dev/null \"$0\" && exec \"$@\"", TmpLib,
                                   QCoreApplication::applicationFilePath(),
                                   QStringLiteral("semLibcurl:") + QString::fromLatin1(QTest::currentDataTag())});
        QVERIFY(TmpFilho.waitForFinished(60000));
        const QByteArray TmpSaida = TmpFilho.readAll();
        QVERIFY2(TmpFilho.exitStatus() == QProcess::NormalExit && TmpFilho.exitCode() == 0, TmpSaida.constData());
        QVERIFY2(TmpSaida.contains("PASS   : TstReenvio::semLibcurl("), TmpSaida.constData());
        return;
    }

    QVERIFY(dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD) == nullptr);
    Ini(TFakeBotApi::PortaLivre(), reenviar ? "Reenviar=1\n" : "");
    auto J = Janela();
    QCOMPARE(J->FilaTelegram() != nullptr, reenviar);
    Alarme(*J);
    const QString TmpFalha = QStringLiteral("Telegram: mensagem não enviada (libcurl não pôde ser carregada: ");
    QTRY_VERIFY_WITH_TIMEOUT(J->StatusBar1->currentMessage().startsWith(TmpFalha), 10000);
    QVERIFY2(J->StatusBar1->currentMessage().contains("libcurl.so.4"), qPrintable(J->StatusBar1->currentMessage()));
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    QCoreApplication::processEvents();
    QVERIFY(!J->LblPendentes->isVisibleTo(J.get()));
    QVERIFY(!QFile::exists(FDir->filePath("Velmora.pendentes")));
    QCOMPARE(CaixasAbertas(), 0);

    // Once: the next alarm fails the same way and says nothing new.
    J->StatusBar1->showMessage(QStringLiteral("outra coisa"));
    Alarme(*J);
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    QTest::qWait(300);
    QCOMPARE(J->StatusBar1->currentMessage(), QStringLiteral("outra coisa"));
    QVERIFY(!QFile::exists(FDir->filePath("Velmora.pendentes")));
}

QTEST_MAIN(TstReenvio)
#include "tst_reenvio.moc"
