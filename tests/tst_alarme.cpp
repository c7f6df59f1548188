// Cycle evaluation and the connection-loss alarm in the real window: the
// traffic light, the Scroll Lock light of a private Xvfb, and the
// notification at a fake Bot API.
#include "Execucao.h"
#include "FakeBotApi.h"
#include "NetNs.h"
#include "PulseAudio.h"
#include "core/historico/Leitor.h"
#include "core/mensagens/UClassTelegram.h"
#include "Xvfb.h"
#include "ui/uprincipal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QColor R(0xFF, 0x00, 0x00), Y(0xFF, 0xFF, 0x00), G(0x00, 0xFF, 0x00), W(0xFF, 0xFF, 0xFF);

QList<QColor> Cores(const TFrmPrincipal &J)
{
    return {J.Shape1->BrushColor(), J.Shape2->BrushColor(), J.Shape3->BrushColor()};
}

// Notifications of the alarm that reached the fake Bot API.
int Alarmes(const TFakeBotApi &Fake)
{
    return int(TextosCom(Fake.Pedidos(), QStringLiteral("Mensagem: Perda de conexão!")).size());
}

QStringList Avisos(const TFakeBotApi &Fake)
{
    return TextosCom(Fake.Pedidos(), QStringLiteral("Mensagem: Conexão restabelecida após "));
}

// Inside the test's namespace: whether its kernel answers echo requests.
bool EcoDoKernel(bool XResponde)
{
    QFile F(QStringLiteral("/proc/sys/net/ipv4/icmp_echo_ignore_all"));
    return F.open(QIODevice::WriteOnly) && F.write(XResponde ? "0\n" : "1\n") == 2;
}

} // namespace

class TstAlarme : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void avaliacao_data();
    void avaliacao();
    void contagemPassaDeUmaExecucaoAOutra();
    void semLuzOAlarmeFicaNaJanela();
    void duasJanelasUmaLuz();
    void fimAFim();
    void retornoFimAFim();
    void retornoConfirmado();

private:
    // Settings from XDir, the test's folder when empty.
    std::unique_ptr<TFrmPrincipal> Janela(const QString &XDir = QString());
    bool Luz() const { return FXvfb.Indicator("Scroll Lock").value_or(false); }
    // True in the copy of this test that runs inside a fresh network
    // namespace whose kernel ignores echo requests; the outer copy starts it
    // for the current test function, waits and leaves XDentro false.
    void NoNamespace(bool &XDentro);

    QTemporaryDir FDir;
    TXvfb FXvfb;
    std::unique_ptr<TFakeBotApi> FFake;
    quint16 FPorta = 0;
};

void TstAlarme::initTestCase()
{
    if (!TXvfb::Installed())
        QSKIP("Xvfb is not installed");
    std::string Erro;
    QVERIFY2(FXvfb.Start(&Erro), Erro.c_str());
    qputenv("DISPLAY", FXvfb.DisplayName().c_str());

    FFake = std::make_unique<TFakeBotApi>(FDir.path());
    FPorta = FFake->Iniciar(QStringLiteral("ok"));
    QVERIFY(FPorta != 0);
    QVERIFY(FFake->EscreverIni(FDir.path(), FPorta));
}

void TstAlarme::cleanupTestCase()
{
    TTelegramSender::CancelarTodos();
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    FFake.reset();
}

void TstAlarme::init()
{
    QVERIFY(TTelegramThread::AguardarTodos(20000));
    QFile::remove(FFake->Log());
    QVERIFY(FXvfb.SetIndicator("Scroll Lock", false));
}

std::unique_ptr<TFrmPrincipal> TstAlarme::Janela(const QString &XDir)
{
    auto J = std::make_unique<TFrmPrincipal>(XDir.isEmpty() ? FDir.path() : XDir);
    J->EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
    J->EditDescricao->setText(QStringLiteral("servidor"));
    J->show();
    return J;
}

void TstAlarme::avaliacao_data()
{
    QTest::addColumn<bool>("luzAntes");              // switched on by hand before any alarm
    QTest::addColumn<QVector<int>>("respostas");     // answers of each evaluated cycle
    QTest::addColumn<QVector<int>>("alarmesDepois"); // alarms raised so far, after each cycle
    QTest::addColumn<QList<QColor>>("cores");        // top, middle, bottom at the end
    QTest::addColumn<int>("numFalha");

    QTest::newRow("cinco sem resposta") << false << QVector<int>{0, 0, 0, 0, 0} << QVector<int>{0, 0, 0, 0, 1}
                                        << QList<QColor>{R, R, R} << 0;
    QTest::newRow("resposta no quinto reinicia")
        << false << QVector<int>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0} << QVector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}
        << QList<QColor>{R, R, R} << 0;
    QTest::newRow("alarme a cada cinco") << false << QVector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}
                                         << QVector<int>{0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2} << QList<QColor>{R, R, R}
                                         << 1;
    QTest::newRow("volta a responder, luz fica") << false << QVector<int>{0, 0, 0, 0, 0, 3}
                                                 << QVector<int>{0, 0, 0, 0, 1, 1} << QList<QColor>{W, W, G} << 0;
    QTest::newRow("luz ligada a mao se apaga") << true << QVector<int>{2} << QVector<int>{0} << QList<QColor>{W, Y, W}
                                               << 0;
    QTest::newRow("uma resposta") << false << QVector<int>{0, 1} << QVector<int>{0, 0} << QList<QColor>{R, W, W} << 0;
}

void TstAlarme::avaliacao()
{
    QFETCH(bool, luzAntes);
    QFETCH(QVector<int>, respostas);
    QFETCH(QVector<int>, alarmesDepois);
    QFETCH(QList<QColor>, cores);
    QFETCH(int, numFalha);

    QVERIFY(FXvfb.SetIndicator("Scroll Lock", luzAntes));
    auto J = Janela();
    QCOMPARE(Cores(*J), (QList<QColor>{W, W, W}));
    for (int I = 0; I < respostas.size(); ++I) {
        J->SetStatus(respostas[I]);
        // Off after every cycle until the first alarm, never switched off after it.
        QCOMPARE(Luz(), alarmesDepois[I] > 0);
        QCOMPARE(J->ComFalha(), alarmesDepois[I] > 0);
    }
    QCOMPARE(Cores(*J), cores);
    QCOMPARE(J->NumFalha(), numFalha);
    QTRY_COMPARE_WITH_TIMEOUT(Alarmes(*FFake), 2 * alarmesDepois.last(), 20000); // both bots, every alarm
    // The window shows the latch too: a keyboard light may not be seen.
    QCOMPARE(J->LblAlarme->isVisibleTo(J.get()), alarmesDepois.last() > 0);
    if (alarmesDepois.last() > 0)
        QVERIFY2(QRegularExpression("^Alarme: perda de conexão em \\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d$")
                     .match(J->LblAlarme->text())
                     .hasMatch(),
                 qPrintable(J->LblAlarme->text()));
}

void TstAlarme::contagemPassaDeUmaExecucaoAOutra()
{
    auto J = Janela();
    J->DefinirDivisorPausa(1000);
    J->DefinirEcho([](const std::string &, int) { return TEchoAnswer{}; });

    // Four unanswered cycles, then Stop in the fifth: it is not evaluated.
    bool Parado = false;
    auto Ligacao = connect(J->MemStatus, &QPlainTextEdit::textChanged, J.get(), [&] {
        if (!Parado && J->Resultado().Contador == 13) {
            Parado = true;
            QMetaObject::invokeMethod(J->BtnIniciar, &QPushButton::click, Qt::QueuedConnection);
        }
    });
    QVERIFY(ClicarEAguardar(*J, J->BtnIniciar));
    disconnect(Ligacao);
    QCOMPARE(J->NumFalha(), 4);
    QVERIFY(!J->ComFalha());
    QCOMPARE(Cores(*J), (QList<QColor>{R, R, R}));

    // The next run: the light keeps its colours through its first cycle, and
    // that cycle is the fifth in a row.
    QList<QColor> NoInicio;
    Ligacao = connect(J->MemStatus, &QPlainTextEdit::textChanged, J.get(), [&] {
        if (NoInicio.isEmpty() && J->Resultado().Contador == 1) {
            NoInicio = Cores(*J);
            J->Shape1->SetBrushColor(W); // shows whether the cycle is evaluated afterwards
        }
    });
    QVERIFY(ClicarEAguardar(*J, J->BtnTestar));
    disconnect(Ligacao);
    QCOMPARE(NoInicio, (QList<QColor>{R, R, R}));
    QCOMPARE(Cores(*J), (QList<QColor>{R, R, R}));
    QVERIFY(J->ComFalha());
    QCOMPARE(J->NumFalha(), 0);
    QVERIFY(Luz());
    QTRY_COMPARE_WITH_TIMEOUT(Alarmes(*FFake), 2, 20000);
}

// One window per watched host: a healthy one's cycles leave the light of
// another's alarm on, and put it out once that window is gone.
void TstAlarme::duasJanelasUmaLuz()
{
    auto A = Janela();
    for (int I = 0; I < 5; ++I)
        A->SetStatus(0);
    QVERIFY(Luz());
    auto B = Janela();
    B->SetStatus(3);
    B->SetStatus(2);
    QVERIFY(Luz());
    QVERIFY(!B->ComFalha());
    A.reset();
    B->SetStatus(3);
    QVERIFY(!Luz());
    QTRY_COMPARE_WITH_TIMEOUT(Alarmes(*FFake), 2, 20000);
}

void TstAlarme::semLuzOAlarmeFicaNaJanela()
{
    const QByteArray Display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    auto J = Janela();
    for (int I = 0; I < 5; ++I)
        J->SetStatus(0);
    qputenv("DISPLAY", Display);
    QVERIFY(J->ComFalha());
    QVERIFY(!Luz());
    QVERIFY(J->LblAlarme->isVisibleTo(J.get()));
    QVERIFY(J->LblAlarme->text().startsWith("Alarme: perda de conexão em "));
    QTRY_COMPARE_WITH_TIMEOUT(Alarmes(*FFake), 2, 20000);
}

// The whole program against 127.0.0.1 in a fresh network namespace whose
// kernel ignores echo requests: the real sockets, the real pauses, a private
// sound server. The test runs itself again inside that namespace.
void TstAlarme::NoNamespace(bool &XDentro)
{
    XDentro = !qEnvironmentVariableIsEmpty("VELMORA_FIM_A_FIM");
    if (XDentro)
        return;
    std::string Motivo;
    if (!NetNsAvailable(&Motivo))
        QSKIP(Motivo.c_str());
    QProcess Dentro;
    QProcessEnvironment Ambiente = QProcessEnvironment::systemEnvironment();
    Ambiente.insert("VELMORA_FIM_A_FIM", "1");
    Ambiente.insert("QT_QPA_PLATFORM", "offscreen");
    Dentro.setProcessEnvironment(Ambiente);
    Dentro.setProcessChannelMode(QProcess::MergedChannels);
    Dentro.start("unshare", {"-n", "sh", "-c",
                             "ip link set lo up && sysctl -q -w net.ipv4.icmp_echo_ignore_all=1 && "
                             "exec \"$0\" \"$1\"",
                             QCoreApplication::applicationFilePath(), QString::fromLatin1(QTest::currentTestFunction())});
    QVERIFY(Dentro.waitForFinished(180000));
    const QByteArray Saida = Dentro.readAll();
    QVERIFY2(Dentro.exitStatus() == QProcess::NormalExit && Dentro.exitCode() == 0, Saida.constData());
    QVERIFY2(!Saida.contains("SKIP"), Saida.constData());
}

void TstAlarme::fimAFim()
{
    bool Dentro = false;
    NoNamespace(Dentro);
    if (!Dentro)
        return;

    QString Falta;
    if (!TPulseAudio::Instalado(&Falta))
        QSKIP(qPrintable(Falta));
    TPulseAudio Som;
    QString Erro;
    QVERIFY2(Som.Iniciar(&Erro), qPrintable(Erro));
    qputenv("PULSE_SERVER", Som.Servidor().toUtf8());
    QFile::remove(FDir.filePath("Error.wav"));
    QVERIFY(QFile::copy(QStringLiteral(VELMORA_ERROR_WAV), FDir.filePath("Error.wav")));
    QVERIFY(Som.IniciarGravacao(&Erro));

    auto J = Janela();
    bool Parado = false;
    connect(J->MemStatus, &QPlainTextEdit::textChanged, J.get(), [&] {
        if (!Parado && (J->ComFalha() || J->Resultado().Contador > 30)) {
            Parado = true;
            QMetaObject::invokeMethod(J->BtnIniciar, &QPushButton::click, Qt::QueuedConnection);
        }
    });
    QVERIFY(ClicarEAguardar(*J, J->BtnIniciar));

    QVERIFY(J->ComFalha());
    QCOMPARE(J->Resultado().Count(), 0);
    QVERIFY(Luz());
    QTRY_COMPARE_WITH_TIMEOUT(Alarmes(*FFake), 2, 20000);
    for (const TPedido &Pedido : FFake->Pedidos()) {
        const QString Texto = QJsonDocument::fromJson(Pedido.FCorpo).object()["text"].toString();
        QVERIFY2(Texto.contains("\n\rEndereço: 127.0.0.1 [servidor]\n\r"), qPrintable(Texto));
    }
    QTest::qWait(1500); // let the alarm sound play
    QVERIFY(TPulseAudio::Pico(Som.PararGravacao()) > 1000);
}

// The real loop in a namespace: echo ignored until the alarm, then answered.
// The recovery notice arrives once, with the outage's length to within a cycle.
void TstAlarme::retornoFimAFim()
{
    bool Dentro = false;
    NoNamespace(Dentro);
    if (!Dentro)
        return;
    QTemporaryDir Dir;
    QVERIFY(FFake->EscreverIni(Dir.path(), FPorta));
    QVERIFY(TFakeBotApi::AcrescentarAoIni(Dir.path(), "AvisarRetorno=1\n"));
    auto J = Janela(Dir.path());

    QElapsedTimer Relogio;
    qint64 EcoLigado = -1;
    int Ciclos = 0;
    int Respondidos = 0;
    bool EcoOk = true;
    connect(J.get(), &TFrmPrincipal::CicloAvaliado, J.get(), [&](int XRespostas) {
        ++Ciclos;
        if (J->ComFalha() && EcoLigado < 0) {
            EcoOk = EcoDoKernel(true);
            EcoLigado = Relogio.elapsed();
        }
        // A few answered cycles: the notice must not come again.
        if ((XRespostas > 0 && ++Respondidos == 3) || Ciclos > 30)
            QMetaObject::invokeMethod(J->BtnIniciar, &QPushButton::click, Qt::QueuedConnection);
    });
    Relogio.start();
    QVERIFY(ClicarEAguardar(*J, J->BtnIniciar));
    const qint64 Ciclo = Relogio.elapsed() / Ciclos;
    QVERIFY(EcoOk);
    QCOMPARE(Respondidos, 3);

    QTRY_COMPARE_WITH_TIMEOUT(Avisos(*FFake).size(), 2, 20000); // one per bot
    QTest::qWait(500);
    QCOMPARE(Avisos(*FFake).size(), 2);
    QCOMPARE(Alarmes(*FFake), 2);
    const QRegularExpressionMatch M =
        QRegularExpression(QStringLiteral("após (\\d+)h (\\d+)m (\\d+)s$")).match(Avisos(*FFake).first());
    QVERIFY(M.hasMatch());
    const qint64 Dito = (M.captured(1).toLongLong() * 3600 + M.captured(2).toLongLong() * 60 +
                         M.captured(3).toLongLong()) * 1000;
    qInfo("outage said %lld ms, echo back at %lld ms, cycle %lld ms", Dito, EcoLigado, Ciclo);
    // Whole seconds in the text: half a second of rounding on top of the cycle.
    QVERIFY2(qAbs(Dito - EcoLigado) <= Ciclo + 500,
             qPrintable(QStringLiteral("dito %1 ms, eco ligado em %2 ms, ciclo %3 ms").arg(Dito).arg(EcoLigado).arg(Ciclo)));
}

// A link that comes back for one cycle in four for a minute, then for
// good, with [Alerta] ConfirmarRetorno=3: one outage, one alarm message and
// one recovery notice per bot. (As the program always had it, with 1, the
// three silent cycles between answers never reach five: no alarm at all.)
void TstAlarme::retornoConfirmado()
{
    bool Dentro = false;
    NoNamespace(Dentro);
    if (!Dentro)
        return;
    QTemporaryDir Dir;
    QVERIFY(FFake->EscreverIni(Dir.path(), FPorta));
    QVERIFY(TFakeBotApi::AcrescentarAoIni(Dir.path(), "AvisarRetorno=1\n[Alerta]\nConfirmarRetorno=3\n"
                                                      "RepetirMensagemMin=-1\n"));
    auto J = Janela(Dir.path());
    int Ciclos = 0;
    int Seguidos = 0;
    bool EcoOk = true;
    connect(J.get(), &TFrmPrincipal::CicloAvaliado, J.get(), [&](int XRespostas) {
        ++Ciclos;
        Seguidos = XRespostas > 0 ? Seguidos + 1 : 0;
        // Cycles 4, 8, 12, ... answer for a minute's worth; then all of them.
        EcoOk = EcoDoKernel(Ciclos >= 24 || Ciclos % 4 == 3) && EcoOk;
        if ((Ciclos > 24 && Seguidos == 4) || Ciclos > 40)
            QMetaObject::invokeMethod(J->BtnIniciar, &QPushButton::click, Qt::QueuedConnection);
    });
    QVERIFY(ClicarEAguardar(*J, J->BtnIniciar));
    QVERIFY(EcoOk);
    QCOMPARE(Seguidos, 4);

    QTRY_COMPARE_WITH_TIMEOUT(Avisos(*FFake).size(), 2, 20000); // one per bot
    QCOMPARE(Alarmes(*FFake), 2);
    J.reset();
    TLeitorHistorico Leitor(QDir(Dir.path()).filePath("Velmora.db"));
    const std::vector<TQueda> Quedas = Leitor.Quedas("127.0.0.1", 0, std::numeric_limits<int64_t>::max());
    QCOMPARE(Quedas.size(), size_t(1));
    QVERIFY(Quedas[0].FAlarme);
    QVERIFY(Quedas[0].FFimMs > Quedas[0].FInicioMs);
}

QTEST_MAIN(TstAlarme)
#include "tst_alarme.moc"
