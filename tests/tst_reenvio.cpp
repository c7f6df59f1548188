// The window with the Telegram hold and the recovery notice switched on in
// Velmora.ini, against a fake Bot API on 127.0.0.1 that is down (connection
// refused) until the test starts it.
#include "Execucao.h"
#include "FakeBotApi.h"
#include "core/mensagens/FilaTelegram.h"
#include "core/mensagens/UClassTelegram.h"
#include "core/config/Configuracao.h"
#include "ui/uprincipal.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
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

QJsonObject Json(const TPedido &XPedido)
{
    return QJsonDocument::fromJson(XPedido.FCorpo).object();
}

// Handles what the workers posted to this thread before now.
bool Escoar()
{
    const auto TmpVez = std::make_shared<bool>(false);
    TTelegramThread::Postar([TmpVez] { *TmpVez = true; });
    return QTest::qWaitFor([&TmpVez] { return *TmpVez; }, 10000);
}

} // namespace

class TstReenvio : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void semReenviarNadaERetido();
    void chatDeOutraJanela();
    void desligarReenviarComRetidas();
    void salvarComAlarmeEmVoo_data();
    void salvarComAlarmeEmVoo();
    void heartbeatRefeitoNaQueda();
    void avisoDeRetorno_data();
    void avisoDeRetorno();
    void arquivoCorrompidoNaBarra();
    void retornoSoDoMesmoHost_data();
    void retornoSoDoMesmoHost();
    void reconhecerSilenciaRepeticoes();
    void mensagemDeTestePorBot_data();
    void mensagemDeTestePorBot();
    void heartbeatDaJanela_data();
    void heartbeatDaJanela();
    void heartbeatFalhaSemSegredo();
    void canaisComOsBots_data();
    void canaisComOsBots();
    void canaisRetidosAteVoltar();
    void canalRecusado_data();
    void canalRecusado();
    void semLibcurl_data();
    void semLibcurl();

private:
    // Velmora.ini for the fake server on XPorta plus the lines in XExtra.
    void Ini(quint16 XPorta, const QByteArray &XExtra);
    std::unique_ptr<TFrmPrincipal> Janela();
    void Alarme(TFrmPrincipal &J);
    // The heartbeat's calls the fake server got, in order.
    QStringList ChamadasHeartbeat() const;
    // [Ntfy] and [Webhook] at the fake server on XPorta, with a secret in each URL.
    static QByteArray Canais(quint16 XPorta, const QString &XWebhook = QStringLiteral("hook"));
    // What the fake server got at paths starting with XPrefixo.
    QList<TPedido> Pedidos(const QString &XPrefixo) const;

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

QStringList TstReenvio::ChamadasHeartbeat() const
{
    QStringList L;
    for (const TPedido &P : FFake->Pedidos())
        if (P.FCaminho.startsWith(QStringLiteral("/ping/")))
            L << P.FCaminho;
    return L;
}

// Without the setting a message that got no reply is gone, as before.
void TstReenvio::semReenviarNadaERetido()
{
    const quint16 Porta = TFakeBotApi::PortaLivre();
    Ini(Porta, "AvisarRetorno=0\n");
    auto J = Janela();
    QVERIFY(!J->FilaTelegram());
    Alarme(*J); // what the hold would keep
    QVERIFY(TTelegramThread::AguardarTodos(10000));

    // A hold of our own fails after the window's messages did and waits
    // longer than the window's hold would, jitter and all: by the time its
    // message is sent again, any of the window's would have been too.
    TTelegramConfig TmpConfig = LerConfiguracao(FDir->path());
    TmpConfig.FToken1 = "333:ok";
    TmpConfig.FToken2.clear();
    QVERIFY(QDir(FDir->path()).mkdir(QStringLiteral("sentinela")));
    const TPausasFila TmpDaJanela;
    TFilaTelegram TmpSentinela(FDir->filePath(QStringLiteral("sentinela/Velmora.pendentes")), TmpConfig,
                               TPausasFila{TmpDaJanela.FPrimeiraMs * 3 / 2, TmpDaJanela.FMaximaMs});
    TmpSentinela.Enviar(1, 42, "sentinela", false, QDateTime::currentDateTime());
    QTRY_COMPARE(TmpSentinela.Retidas(), 1);

    QVERIFY(FFake->Iniciar(QStringLiteral("ok"), QString(), Porta) == Porta);
    QTRY_COMPARE_WITH_TIMEOUT(Mensagens(FFake->Pedidos(), "333:ok"), QStringList{"sentinela"},
                              TmpDaJanela.FPrimeiraMs * 3 + 5000);
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    QCOMPARE(FFake->Pedidos().size(), 1);
    QVERIFY(!QFile::exists(FDir->filePath("Velmora.pendentes")));
    QVERIFY(!J->LblPendentes->isVisibleTo(J.get()));
}

// Another window (or the user, by hand) saves a new chat into the shared
// Velmora.ini: this window's next alarm goes there, without a restart.
void TstReenvio::chatDeOutraJanela()
{
    const quint16 Porta = FFake->Iniciar(QStringLiteral("ok"));
    QVERIFY(Porta != 0);
    Ini(Porta, "AvisarRetorno=0\n");
    auto J = Janela();
    const QString TmpIni = FDir->filePath(QStringLiteral("Velmora.ini"));
    QFile TmpLido(TmpIni);
    QVERIFY(TmpLido.open(QIODevice::ReadOnly));
    QByteArray TmpTexto = TmpLido.readAll();
    TmpLido.close();
    QVERIFY(TmpTexto.contains("ChatId=42\n"));
    TmpTexto.replace("ChatId=42\n", "ChatId=-100777\n");
    // Written as a save does: a new file put in place of the old one.
    QSaveFile TmpNovo(TmpIni);
    QVERIFY(TmpNovo.open(QIODevice::WriteOnly));
    TmpNovo.write(TmpTexto);
    QVERIFY(TmpNovo.commit());
    QTRY_VERIFY_WITH_TIMEOUT(J->StatusBar1->currentMessage().startsWith(QStringLiteral("Configurações aplicadas")),
                             10000);

    Alarme(*J);
    QTRY_VERIFY_WITH_TIMEOUT(!FFake->Pedidos().isEmpty(), 10000);
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    for (const TPedido &P : FFake->Pedidos())
        QCOMPARE(Json(P)["chat_id"].toInteger(), -100777);
}

// "Reenviar" unticked while messages are held: each is still sent once, when
// the Bot API answers again, and the count stays in view until then.
void TstReenvio::desligarReenviarComRetidas()
{
    const quint16 Porta = TFakeBotApi::PortaLivre();
    Ini(Porta, "Reenviar=1\nAvisarRetorno=0\n");
    auto J = Janela();
    QVERIFY(J->FilaTelegram());
    Alarme(*J);
    QTRY_COMPARE_WITH_TIMEOUT(J->FilaTelegram()->Retidas(), 2, 20000);
    QTRY_VERIFY(J->LblPendentes->isVisibleTo(J.get()));

    QString TmpErro;
    QVERIFY2(GravarConfiguracao(FDir->path(), {{QStringLiteral("Telegram/Reenviar"), QStringLiteral("0")}}, &TmpErro),
             qPrintable(TmpErro));
    J->AplicarConfiguracao(); // as the dialog's save does
    QCOMPARE(J->FilaTelegram()->Retidas(), 2);
    QVERIFY(J->LblPendentes->isVisibleTo(J.get()));
    QVERIFY(J->LblPendentes->text().contains(QStringLiteral("2")));

    QVERIFY(FFake->Iniciar(QStringLiteral("ok"), QString(), Porta) == Porta);
    QTRY_COMPARE_WITH_TIMEOUT(J->FilaTelegram()->Retidas(), 0, 60000);
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    QTRY_VERIFY(!J->LblPendentes->isVisibleTo(J.get()));
    QStringList TmpTextos;
    for (const TPedido &P : FFake->Pedidos())
        TmpTextos << P.FCaminho.section(u'/', 1, 1) + u' ' + Json(P)["text"].toString().section(QStringLiteral("Mensagem: "), -1);
    TmpTextos.sort();
    QCOMPARE(TmpTextos.size(), 2);
    QVERIFY2(TmpTextos.at(0).endsWith(QStringLiteral("Perda de conexão!")) &&
                 TmpTextos.at(1).endsWith(QStringLiteral("Perda de conexão!")) &&
                 TmpTextos.at(0).section(u' ', 0, 0) != TmpTextos.at(1).section(u' ', 0, 0),
             qPrintable(TmpTextos.join(u'|')));
}

// A save while the alarm is on its way to a slow Bot API: the hold that
// sends it goes on, and nothing is sent a second time.
void TstReenvio::salvarComAlarmeEmVoo_data()
{
    QTest::addColumn<QString>("chave");
    QTest::addColumn<QString>("valor");
    QTest::newRow("outra chave") << QStringLiteral("Telegram/AvisarRetorno") << QStringLiteral("1");
    QTest::newRow("Reenviar desligado") << QStringLiteral("Telegram/Reenviar") << QStringLiteral("0");
}

void TstReenvio::salvarComAlarmeEmVoo()
{
    QFETCH(QString, chave);
    QFETCH(QString, valor);
    const quint16 Porta = FFake->Iniciar(QStringLiteral("slow"));
    QVERIFY(Porta != 0);
    Ini(Porta, "Reenviar=1\nAvisarRetorno=0\n");
    auto J = Janela();
    Alarme(*J);
    // Both bots' requests have arrived; their replies are 2 s away.
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 2, 10000);
    QString TmpErro;
    QVERIFY2(GravarConfiguracao(FDir->path(), {{chave, valor}}, &TmpErro), qPrintable(TmpErro));
    J->AplicarConfiguracao(); // as the dialog's save does
    QTRY_COMPARE_WITH_TIMEOUT(J->FilaTelegram()->Retidas(), 0, 20000);
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    // Longer than a resend of the held copies would take to arrive.
    QTest::qWait(3000);
    QCOMPARE(FFake->Pedidos().size(), 2);
}

// The heartbeat's settings changed during an alarm: the new one takes over
// the outage already told, so nothing is called again for it.
void TstReenvio::heartbeatRefeitoNaQueda()
{
    const quint16 Porta = FFake->Iniciar(QStringLiteral("ok"));
    QVERIFY(Porta != 0);
    Ini(Porta, QStringLiteral("[Externo]\nHeartbeat=https://127.0.0.1:%1/ping/k9\nHeartbeatSeg=3600\n")
                   .arg(Porta)
                   .toUtf8());
    auto J = Janela();
    J->SetStatus(3);
    QTRY_COMPARE_WITH_TIMEOUT(ChamadasHeartbeat(), QStringList{"/ping/k9"}, 10000);
    Alarme(*J);
    QTRY_COMPARE_WITH_TIMEOUT(ChamadasHeartbeat(), (QStringList{"/ping/k9", "/ping/k9/fail"}), 10000);

    QString TmpErro;
    QVERIFY2(GravarConfiguracao(FDir->path(), {{QStringLiteral("Externo/HeartbeatSeg"), QStringLiteral("1800")}},
                                &TmpErro),
             qPrintable(TmpErro));
    J->AplicarConfiguracao();
    for (int I = 0; I < 5; ++I)
        J->SetStatus(0);
    J->SetStatus(3); // back, within the new interval of the last call
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    // A test message after those cycles: a call they caused was on its way before it.
    J->StatusBar1DblClick();
    QTRY_VERIFY_WITH_TIMEOUT(!Mensagens(FFake->Pedidos(), QStringLiteral("bot")).filter(QStringLiteral("Testando")).isEmpty(),
                             10000);
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    QCOMPARE(ChamadasHeartbeat(), (QStringList{"/ping/k9", "/ping/k9/fail"}));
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
    } else {
        // Sent on workers of their own: the notice must not pass it.
        QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 2, 10000);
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
    QVERIFY(J->ComFalha()); // the light stays on
    QTRY_VERIFY(!J->LblPendentes->isVisibleTo(J.get()));
    QTRY_VERIFY(!QFile::exists(FDir->filePath("Velmora.pendentes")));
    QVERIFY(TTelegramThread::AguardarTodos(10000));

    // The next outage's alarm and notice go behind anything more of the
    // first: each bot gets the pair twice, nothing in between.
    Alarme(*J);
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 6, 10000);
    J->SetStatus(3);
    QTRY_VERIFY_WITH_TIMEOUT(Mensagens(FFake->Pedidos(), "111:ok").size() >= 4 &&
                                 Mensagens(FFake->Pedidos(), "222:ok").size() >= 4,
                             10000);
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    Conferir(Mensagens(FFake->Pedidos(), "111:ok"), 2);
    Conferir(Mensagens(FFake->Pedidos(), "222:ok"), 2);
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
    QVERIFY(ClicarEAguardar(*J, J->BtnIniciar));
    QVERIFY(J->ComFalha());
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 2, 10000);

    J->EditEndereco->setEditText(QStringLiteral("127.0.0.2"));
    Responde = true;
    QVERIFY(ClicarEAguardar(*J, execucao ? static_cast<QPushButton *>(J->BtnIniciar) : J->BtnTestar));
    QVERIFY(Respondidos > 0);
    // A test message after B's cycles: a notice they caused would be on
    // its way before it.
    const QString Teste = QStringLiteral("Testando o envio de novas mensagens para o Telegram...");
    J->StatusBar1DblClick();
    QTRY_VERIFY_WITH_TIMEOUT(Mensagens(FFake->Pedidos(), "111:ok").contains(Teste) &&
                                 Mensagens(FFake->Pedidos(), "222:ok").contains(Teste),
                             10000);
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    for (const char *Token : {"111:ok", "222:ok"}) {
        QStringList TmpTextos = Mensagens(FFake->Pedidos(), Token);
        TmpTextos.sort();
        QCOMPARE(TmpTextos, (QStringList{QStringLiteral("Perda de conexão!"), Teste}));
    }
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
    QCOMPARE(FFake->Pedidos().size(), 2);
    QVERIFY(J->LblAlarme->isVisibleTo(J.get()));

    // Its alarm goes behind anything the repeats had sent.
    J->SetStatus(3);
    Alarme(*J);
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 4, 10000);
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    for (const char *Token : {"111:ok", "222:ok"})
        QCOMPARE(Mensagens(FFake->Pedidos(), Token), QStringList(2, QStringLiteral("Perda de conexão!")));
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
    QVERIFY(TFakeBotApi::AcrescentarAoIni(FDir->path(), extra + Canais(Porta, QStringLiteral("hook:fail"))));
    auto J = Janela();
    QVERIFY(J->StatusBar1->toolTip().contains(QStringLiteral("Clique duplo: envia uma mensagem de teste")));
    QTest::mouseDClick(J->StatusBar1, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(J->StatusBar1->currentMessage(),
                              QStringLiteral("Mensagem de teste: bot 1 aceita pela Bot API; bot 2 recusada pela Bot API "
                                             "(Bad Request: chat not found); ntfy aceita; webhook recusada (HTTP 400)"),
                              10000);
    QCOMPARE(FFake->Pedidos().size(), 4);
    QCOMPARE(Json(Pedidos(QStringLiteral("/hook:fail/"))[0])["evento"].toString(), QStringLiteral("teste"));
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
void TstReenvio::heartbeatDaJanela_data()
{
    QTest::addColumn<bool>("caRelativo");
    QTest::newRow("CaFile completo") << false;
    // Taken from the ini's folder, as the bots take it.
    QTest::newRow("CaFile relativo") << true;
}

void TstReenvio::heartbeatDaJanela()
{
    QFETCH(bool, caRelativo);
    const quint16 Porta = FFake->Iniciar(QStringLiteral("ok"));
    QVERIFY(Porta != 0);
    Ini(Porta, QStringLiteral("[Externo]\nHeartbeat=https://127.0.0.1:%1/ping/k9\nHeartbeatSeg=3600\n")
                   .arg(Porta)
                   .toUtf8());
    if (caRelativo) {
        QFile F(QDir(FDir->path()).filePath(QStringLiteral("Velmora.ini")));
        QVERIFY(F.open(QIODevice::ReadOnly));
        QByteArray TmpIni = F.readAll();
        F.close();
        TmpIni.replace(QDir(FDir->path()).filePath(QStringLiteral("ca/ca.crt")).toUtf8(), "ca/ca.crt");
        QVERIFY(TmpIni.contains("CaFile=ca/ca.crt"));
        QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
        F.write(TmpIni);
    }
    auto J = Janela();
    for (int I = 0; I < 3; ++I)
        J->SetStatus(3);
    QTRY_COMPARE_WITH_TIMEOUT(ChamadasHeartbeat(), QStringList{"/ping/k9"}, 10000);
    Alarme(*J);
    for (int I = 0; I < 5; ++I) // a repeated alarm says nothing new
        J->SetStatus(0);
    QTRY_COMPARE_WITH_TIMEOUT(ChamadasHeartbeat(), (QStringList{"/ping/k9", "/ping/k9/fail"}), 10000);
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    QCOMPARE(ChamadasHeartbeat().size(), 2);
    QVERIFY(!J->StatusBar1->toolTip().contains(QStringLiteral("Heartbeat")));
}

// A heartbeat that fails: counted where the user sees it, and its URL (a
// secret) in none of the window's texts, tooltips or the hold's file.
void TstReenvio::heartbeatFalhaSemSegredo()
{
    const quint16 Porta = FFake->Iniciar(QStringLiteral("ok"));
    QVERIFY(Porta != 0);
    const QString Segredo = QStringLiteral("s3gr3d0k9");
    Ini(Porta, QStringLiteral("Reenviar=1\n[Externo]\nHeartbeat=https://127.0.0.1:%1/ping:down/%2\nHeartbeatSeg=3600\n")
                   .arg(Porta)
                   .arg(Segredo)
                   .toUtf8());
    auto J = Janela();
    J->SetStatus(3);
    QTRY_VERIFY_WITH_TIMEOUT(J->StatusBar1->toolTip().contains(QStringLiteral("Heartbeat: 1 ")), 10000);
    Alarme(*J);
    QTRY_VERIFY_WITH_TIMEOUT(J->StatusBar1->toolTip().contains(QStringLiteral("Heartbeat: 2 ")), 10000);
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    QStringList TmpTextos{J->StatusBar1->currentMessage(), J->StatusBar1->toolTip(),
                          J->LblAlarme->text(),            J->LblAlarme->toolTip(),
                          J->LblAlarme->accessibleName(),  J->LblAlarme->accessibleDescription(),
                          J->LblPendentes->text(),         J->LblPendentes->toolTip()};
    QFile F(FDir->filePath(QStringLiteral("Velmora.pendentes")));
    if (F.open(QIODevice::ReadOnly))
        TmpTextos << QString::fromUtf8(F.readAll());
    QVERIFY2(TmpTextos[1].contains(QStringLiteral("Heartbeat: 2 ")), qPrintable(TmpTextos[1]));
    for (const QString &T : TmpTextos)
        QVERIFY2(!T.contains(Segredo), qPrintable(T));
}

QByteArray TstReenvio::Canais(quint16 XPorta, const QString &XWebhook)
{
    return QStringLiteral("[Ntfy]\nUrl=https://127.0.0.1:%1/ntfy/alertas-k7\n[Webhook]\nUrl=https://127.0.0.1:%1/%2/"
                          "x?chave=s3gr3d0\n")
        .arg(XPorta)
        .arg(XWebhook)
        .toUtf8();
}

QList<TPedido> TstReenvio::Pedidos(const QString &XPrefixo) const
{
    QList<TPedido> L;
    for (const TPedido &P : FFake->Pedidos())
        if (P.FCaminho.startsWith(XPrefixo))
            L << P;
    return L;
}

void TstReenvio::canaisComOsBots_data()
{
    QTest::addColumn<QByteArray>("reenviar");
    QTest::addColumn<bool>("bots");
    QTest::newRow("sem reter") << QByteArray("Reenviar=0\n") << true;
    QTest::newRow("com reter") << QByteArray("Reenviar=1\n") << true;
    // Someone who uses only ntfy: Telegram is simply not set.
    QTest::newRow("so canais") << QByteArray("Reenviar=1\n") << false;
}

// The alarm and the recovery notice go to ntfy (the text as the body) and
// to the webhook (JSON), as the bots get them; no URL is ever shown.
void TstReenvio::canaisComOsBots()
{
    QFETCH(QByteArray, reenviar);
    QFETCH(bool, bots);
    const quint16 Porta = FFake->Iniciar(QStringLiteral("ok"));
    QVERIFY(Porta != 0);
    QVERIFY(FFake->EscreverIni(FDir->path(), Porta, bots ? QStringLiteral("111:ok") : QString(),
                               bots ? QStringLiteral("222:ok") : QString()));
    QVERIFY(TFakeBotApi::AcrescentarAoIni(FDir->path(), reenviar + "AvisarRetorno=1\n" + Canais(Porta)));
    auto J = Janela();
    Alarme(*J);
    // Without the hold the two messages would race each other on their workers.
    QTRY_COMPARE_WITH_TIMEOUT(Pedidos(QStringLiteral("/ntfy/")).size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(Pedidos(QStringLiteral("/hook/")).size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(Pedidos(QStringLiteral("/bot")).size(), bots ? 2 : 0, 10000);
    J->SetStatus(3);
    QTRY_COMPARE_WITH_TIMEOUT(Pedidos(QStringLiteral("/ntfy/")).size(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(Pedidos(QStringLiteral("/hook/")).size(), 2, 10000);
    // With the hold a bot's second message starts only once its first is back.
    QTRY_COMPARE_WITH_TIMEOUT(Pedidos(QStringLiteral("/bot")).size(), bots ? 4 : 0, 10000);
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    const QList<TPedido> Ntfy = Pedidos(QStringLiteral("/ntfy/"));
    const QList<TPedido> Hook = Pedidos(QStringLiteral("/hook/"));
    QCOMPARE(Pedidos(QStringLiteral("/bot")).size(), bots ? 4 : 0);
    QCOMPARE(Ntfy.size(), 2);
    QCOMPARE(Hook.size(), 2);

    for (int I = 0; I < 2; ++I) {
        const TPedido &N = Ntfy[I];
        QCOMPARE(N.FMetodo, QStringLiteral("POST"));
        QCOMPARE(N.FCaminho, QStringLiteral("/ntfy/alertas-k7"));
        QVERIFY(N.Cabecalho(QStringLiteral("Content-Type")).value(0).startsWith(QStringLiteral("text/plain")));
        const QString Texto = QString::fromUtf8(N.FCorpo);
        QVERIFY2(Texto.contains(QStringLiteral("127.0.0.1")) && Texto.contains(QStringLiteral("servidor")),
                 qPrintable(Texto));
        // The phone rings for the loss, not for the recovery.
        QCOMPARE(N.Cabecalho(QStringLiteral("Priority")), I == 0 ? QStringList{"urgent"} : QStringList{});
        if (bots) {
            const QString DoBot = Json(Pedidos(QStringLiteral("/bot111:ok/"))[I])["text"].toString();
            QCOMPARE(Texto, DoBot);
        }

        const TPedido &H = Hook[I];
        QCOMPARE(H.FMetodo, QStringLiteral("POST"));
        QCOMPARE(H.FCaminho, QStringLiteral("/hook/x?chave=s3gr3d0"));
        QCOMPARE(H.Cabecalho(QStringLiteral("Content-Type")), QStringList{"application/json"});
        const QJsonObject O = Json(H);
        QCOMPARE(O.keys(), (QStringList{"descricao", "endereco", "evento", "quando", "texto"}));
        QCOMPARE(O["evento"].toString(), I == 0 ? QStringLiteral("alarme") : QStringLiteral("retorno"));
        QCOMPARE(O["endereco"].toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(O["descricao"].toString(), QStringLiteral("servidor"));
        QCOMPARE(O["texto"].toString(), Texto);
        const QDateTime Quando = QDateTime::fromString(O["quando"].toString(), Qt::ISODate);
        QVERIFY2(Quando.isValid() && qAbs(Quando.secsTo(QDateTime::currentDateTime())) < 60,
                 qPrintable(O["quando"].toString()));
        QVERIFY(O["quando"].toString().contains(QRegularExpression(QStringLiteral("(Z|[+-]\\d\\d:\\d\\d)$"))));
    }
    QTRY_VERIFY(!QFile::exists(FDir->filePath("Velmora.pendentes")));
    for (const QString &T : {J->StatusBar1->currentMessage(), J->StatusBar1->toolTip()})
        QVERIFY2(!T.contains(QStringLiteral("alertas-k7")) && !T.contains(QStringLiteral("s3gr3d0")), qPrintable(T));
}

// With the hold, a channel that got no reply keeps the message like a bot:
// in the file across a restart, the repeated alarm folded in, sent once
// when the server is back.
void TstReenvio::canaisRetidosAteVoltar()
{
    const quint16 Porta = TFakeBotApi::PortaLivre();
    Ini(Porta, "Reenviar=1\n" + Canais(Porta));
    {
        auto J = Janela();
        Alarme(*J);
        QTRY_COMPARE_WITH_TIMEOUT(J->FilaTelegram()->Retidas(), 4, 10000);
        for (int I = 0; I < 5; ++I) // the same outage, still
            J->SetStatus(0);
        QCOMPARE(J->FilaTelegram()->Retidas(), 4);
        QCOMPARE(J->LblPendentes->text(),
                 QStringLiteral("Mensagens aguardando envio (Telegram: 2, ntfy: 1, webhook: 1)"));
        QVERIFY(TTelegramThread::AguardarTodos(10000));
    }
    QCoreApplication::sendPostedEvents();
    const QJsonObject Arquivo =
        QJsonDocument::fromJson([this] {
            QFile F(FDir->filePath("Velmora.pendentes"));
            return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
        }()).object();
    QCOMPARE(Arquivo["ntfy"].toArray().size(), 1);
    QCOMPARE(Arquivo["webhook"].toArray().size(), 1);

    QCOMPARE(FFake->Iniciar(QStringLiteral("ok"), QString(), Porta), Porta);
    auto J = Janela();
    QTRY_COMPARE_WITH_TIMEOUT(Pedidos(QStringLiteral("/ntfy/")).size(), 1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(Pedidos(QStringLiteral("/hook/")).size(), 1, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(FDir->filePath("Velmora.pendentes")), 15000);
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    QCOMPARE(Pedidos(QStringLiteral("/ntfy/")).size(), 1);
    QCOMPARE(Pedidos(QStringLiteral("/hook/")).size(), 1);
    QCOMPARE(Pedidos(QStringLiteral("/bot")).size(), 2);
    const QString Ntfy = QString::fromUtf8(Pedidos(QStringLiteral("/ntfy/"))[0].FCorpo);
    QVERIFY2(Ntfy.contains(QStringLiteral("Alarmes repetidos: 1, o último em ")), qPrintable(Ntfy));
    const QJsonObject Hook = Json(Pedidos(QStringLiteral("/hook/"))[0]);
    QCOMPARE(Hook["evento"].toString(), QStringLiteral("alarme"));
    QCOMPARE(Hook["endereco"].toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(Hook["repetidos"].toInt(), 1);
    QCOMPARE(Hook["texto"].toString(), Ntfy);
    QTRY_VERIFY(!J->LblPendentes->isVisibleTo(J.get()));
}

void TstReenvio::canalRecusado_data()
{
    QTest::addColumn<QByteArray>("reenviar");
    QTest::newRow("sem reter") << QByteArray("Reenviar=0\n");
    QTest::newRow("com reter") << QByteArray("Reenviar=1\n");
}

// A refusal is said in the status bar, without the URL and without a box,
// and is not sent again: a later try would get the same.
void TstReenvio::canalRecusado()
{
    QFETCH(QByteArray, reenviar);
    const quint16 Porta = FFake->Iniciar(QStringLiteral("ok"));
    QVERIFY(Porta != 0);
    Ini(Porta, reenviar + "AvisarRetorno=1\n" + Canais(Porta, QStringLiteral("hook:fail")));
    auto J = Janela();
    Alarme(*J);
    QTRY_COMPARE_WITH_TIMEOUT(J->StatusBar1->currentMessage(),
                              QStringLiteral("webhook: mensagem não entregue (HTTP 400)"), 10000);
    // The recovery notice goes behind the alarm, were it held for another
    // try: it comes only after that try would have.
    J->SetStatus(3);
    const auto Eventos = [this] {
        QStringList L;
        for (const TPedido &P : Pedidos(QStringLiteral("/hook:fail/")))
            L << Json(P)["evento"].toString();
        return L;
    };
    QTRY_VERIFY_WITH_TIMEOUT(Eventos().contains(QStringLiteral("retorno")), 15000);
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    QVERIFY(Escoar());
    QCOMPARE(Eventos(), (QStringList{"alarme", "retorno"}));
    QTRY_VERIFY(!QFile::exists(FDir->filePath("Velmora.pendentes")));
    QCOMPARE(CaixasAbertas(), 0);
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
    QVERIFY(Escoar());
    QCOMPARE(J->StatusBar1->currentMessage(), QStringLiteral("outra coisa"));
    QVERIFY(!QFile::exists(FDir->filePath("Velmora.pendentes")));
}

QTEST_MAIN(TstReenvio)
#include "tst_reenvio.moc"
