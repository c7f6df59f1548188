// The machine's sleep as the window lives it: logind's word on a private
// bus that the program takes for the system bus, and the real program
// stopped and continued in the middle of a run.
#include "Execucao.h"
#include "FakeBotApi.h"
#include "LogindFalso.h"
#include "SessaoDBus.h"
#include "core/historico/Leitor.h"
#include "core/mensagens/UClassTelegram.h"
#include "ui/ModuloGraficos.h"
#include "ui/graficos/JanelaHistorico.h"
#include "ui/uprincipal.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <limits>
#include <memory>

namespace {

constexpr int64_t Sempre = std::numeric_limits<int64_t>::max();


} // namespace

// What the program hears from logind, heard on the same connection: when
// this slot runs, the window's has run with the same signal.
class TOuvinteSono : public QObject {
    Q_OBJECT
public:
    std::function<void(bool)> FAviso;
public slots:
    void PrepareForSleep(bool XDormindo) { FAviso(XDormindo); }
};

class TstSono : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void logind_data();
    void logind();
    void processoParado();

private:
    std::unique_ptr<TSessaoDBus> FBarramento; // the "system bus"; null without dbus-daemon
    std::unique_ptr<QTemporaryDir> FDir;
};

void TstSono::initTestCase()
{
    DefinirModuloGraficos(TabelaGraficos());
    if (!TSessaoDBus::Instalado())
        return;
    FBarramento = std::make_unique<TSessaoDBus>();
    std::string TmpErro;
    QVERIFY2(FBarramento->Iniciar(&TmpErro), TmpErro.c_str());
    // Before anything here asks for the system bus: Qt keeps the first.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray::fromStdString(FBarramento->Endereco()));
}

void TstSono::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
}

void TstSono::cleanup()
{
    FDir.reset();
}

void TstSono::logind_data()
{
    QTest::addColumn<QByteArray>("alerta"); // [Alerta] of Velmora.ini
    QTest::addColumn<bool>("volta");        // the host answers again 11 cycles after the wake
    QTest::addColumn<bool>("alarme");
    QTest::newRow("volta dentro da espera") << QByteArray() << true << false;
    QTest::newRow("silencio alem da espera") << QByteArray("EsperaAoAcordar=1\n") << false << true;
    // As before the wait: the first five silent cycles after the wake alarm.
    QTest::newRow("sem espera") << QByteArray("EsperaAoAcordar=0\n") << true << true;
}

// logind says "sleeping" twice and "awake" twice around a run whose host
// goes silent with the sleep. Within the wait after the wake no silent
// cycle counts toward the alarm; a host still silent after it is alarmed,
// its outage starting at the wake.
void TstSono::logind()
{
    QFETCH(QByteArray, alerta);
    QFETCH(bool, volta);
    QFETCH(bool, alarme);
    if (!FBarramento)
        QSKIP("dbus-daemon is not installed");
    TLogindFalso Logind(QString::fromStdString(FBarramento->Endereco()));
    QVERIFY(Logind.Iniciar());
    TFakeBotApi Fake(FDir->path());
    const quint16 Porta = Fake.Iniciar(QStringLiteral("ok"));
    QVERIFY(Porta != 0);
    QVERIFY(Fake.EscreverIni(FDir->path(), Porta));
    QVERIFY(TFakeBotApi::AcrescentarAoIni(FDir->path(), "[Alerta]\n" + alerta));
    const auto Mensagens = [&Fake] {
        return int(TextosCom(Fake.Pedidos(), QStringLiteral("Mensagem: Perda de conexão!")).size());
    };
    const auto Fim = qScopeGuard([] { TTelegramThread::AguardarTodos(20000); });

    std::atomic<bool> Mudo{false};
    auto Janela = std::make_unique<TFrmPrincipal>(FDir->path());
    Janela->DefinirEcho([&Mudo](const std::string &, int) {
        TEchoAnswer A;
        A.Exists = !Mudo.load();
        A.PingTime = A.Exists ? 5 : -1;
        A.PingTimeUs = A.Exists ? 5000 : -1;
        A.TTL = 64;
        A.PacketSize = 32;
        return A;
    });
    Janela->DefinirDivisorPausa(100);
    Janela->EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
    Janela->EditDescricao->setText(QStringLiteral("local"));
    Janela->show();

    int Alarmes = 0;
    int Retomados = 0; // the log keeps one cycle's lines: counted cycle by cycle
    connect(Janela.get(), &TFrmPrincipal::CicloAvaliado, Janela.get(), [&] {
        Retomados += int(Janela->MemStatus->toPlainText().count(QStringLiteral("Retomado após suspensão de ")));
        if (Janela->ComFalha() && Alarmes++ == 0)
            QMetaObject::invokeMethod(Janela->BtnIniciar, &QPushButton::click, Qt::QueuedConnection);
    });
    // Asleep from the fifth probe: the host is silent from the moment the
    // program knows.
    TOuvinteSono Ouvinte;
    Ouvinte.FAviso = [&Mudo](bool XDormindo) { Mudo = Mudo || XDormindo; };
    QVERIFY(QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"),
                                                 QStringLiteral("/org/freedesktop/login1"),
                                                 QStringLiteral("org.freedesktop.login1.Manager"),
                                                 QStringLiteral("PrepareForSleep"), &Ouvinte,
                                                 SLOT(PrepareForSleep(bool))));
    AoVerLinha(*Janela, "00005", [&] {
        QVERIFY(Logind.PrepararSono(true));
        QVERIFY(Logind.PrepararSono(true));
    });
    AoVerLinha(*Janela, "00016", [&] {
        QVERIFY(Logind.PrepararSono(false));
        QVERIFY(Logind.PrepararSono(false));
    });
    if (volta) {
        AoVerLinha(*Janela, "00049", [&] { Mudo = false; });
        AoVerLinha(*Janela, "00061", [&] { QTest::mouseClick(Janela->BtnIniciar, Qt::LeftButton); });
    } else {
        // Far past the wait: stopped here only if the alarm never came.
        AoVerLinha(*Janela, "03000", [&] { QTest::mouseClick(Janela->BtnIniciar, Qt::LeftButton); });
    }
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnIniciar));
    QCOMPARE(Retomados, 1);
    QCOMPARE(Janela->ComFalha(), alarme);
    QCOMPARE(Alarmes > 0, alarme);
    // One message per bot for the one alarm; none without it.
    if (alarme)
        QTRY_COMPARE_WITH_TIMEOUT(Mensagens(), 2, 20000);
    QVERIFY(TTelegramThread::AguardarTodos(20000));
    QCOMPARE(Mensagens(), alarme ? 2 : 0);
    qInfo("%s: %d alarme(s), %d mensagem(ns)", QTest::currentDataTag(), Alarmes > 0 ? 1 : 0, Mensagens());
    Janela.reset();

    TLeitorHistorico Leitor(FDir->filePath("Velmora.db"));
    const std::vector<TPausaHistorico> Pausas = Leitor.Pausas("127.0.0.1", 0, Sempre);
    QCOMPARE(Pausas.size(), size_t(1));
    QCOMPARE(Pausas[0].FTipo, int(TPausaHistorico::Suspenso));
    int TmpComAlarme = 0;
    for (const TQueda &Q : Leitor.Quedas("127.0.0.1", 0, Sempre)) {
        if (!Q.FAlarme)
            continue;
        ++TmpComAlarme;
        QVERIFY2(Q.FInicioMs >= Pausas[0].FFimMs, qPrintable(QStringLiteral("%1 < %2").arg(Q.FInicioMs).arg(Pausas[0].FFimMs)));
    }
    QCOMPARE(TmpComAlarme, alarme ? 1 : 0);
}

// The real program answered by loopback throughout, stopped for 30 s and
// continued: no outage, no alarm, and the 30 s kept as a stop.
void TstSono::processoParado()
{
    const QString Programa = FDir->filePath("Velmora");
    QVERIFY(QFile::copy(QStringLiteral(VELMORA_BIN), Programa));
    QProcess Processo;
    QProcessEnvironment Ambiente = QProcessEnvironment::systemEnvironment();
    Ambiente.insert("QT_QPA_PLATFORM", "offscreen");
    Processo.setProcessEnvironment(Ambiente);
    Processo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Processo.start(Programa, {QStringLiteral("--iniciar"), QStringLiteral("127.0.0.1:local")});
    QVERIFY(Processo.waitForStarted());
    const auto Fim = qScopeGuard([&] {
        if (Processo.state() != QProcess::NotRunning) {
            ::kill(pid_t(Processo.processId()), SIGCONT);
            Processo.kill();
            Processo.waitForFinished();
        }
    });
    TLeitorHistorico Leitor(FDir->filePath("Velmora.db"));
    const auto Ciclos = [&] { return Leitor.ContarCiclos("127.0.0.1", 0, Sempre); };
    QTRY_VERIFY_WITH_TIMEOUT(Ciclos() >= 2, 30000);
    ::kill(pid_t(Processo.processId()), SIGSTOP);
    const int64_t Antes = Ciclos();
    QTest::qWait(30000); // the stop under test
    ::kill(pid_t(Processo.processId()), SIGCONT);
    QTRY_VERIFY_WITH_TIMEOUT(Ciclos() >= Antes + 2, 30000);
    Processo.terminate();
    QVERIFY(Processo.waitForFinished(20000));
    QCOMPARE(Processo.exitCode(), 0);

    const std::vector<TPausaHistorico> Pausas = Leitor.Pausas("127.0.0.1", 0, Sempre);
    QCOMPARE(Pausas.size(), size_t(1));
    QCOMPARE(Pausas[0].FTipo, int(TPausaHistorico::Parado));
    const int64_t TmpDuracao = Pausas[0].FFimMs - Pausas[0].FInicioMs;
    qInfo("parado: %lld ms", static_cast<long long>(TmpDuracao));
    QVERIFY2(TmpDuracao >= 29000 && TmpDuracao < 40000, qPrintable(QString::number(TmpDuracao)));
    for (const TQueda &Q : Leitor.Quedas("127.0.0.1", 0, Sempre))
        QVERIFY(!Q.FAlarme);
}

QTEST_MAIN(TstSono)
#include "tst_sono.moc"
