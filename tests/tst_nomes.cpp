// Host names and IPv6 in the real window, with the real resolver and echo.
// The test's main thread takes a mount namespace whose /etc/hosts,
// resolv.conf and nsswitch.conf are the test's, and a network namespace of
// its own (loopback, fd00::7 on it, a name server on 127.0.0.1 that never
// answers); every thread and process it starts afterwards is in them.
// Nothing leaves this machine.
#include "Execucao.h"
#include "FakeBotApi.h"
#include "NetNs.h"
#include "core/historico/Leitor.h"
#include "core/mensagens/UClassTelegram.h"
#include "ui/uprincipal.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>

namespace {

constexpr int64_t Sempre = std::numeric_limits<int64_t>::max();

// The C library gives up on the silent name server after 3 s, later than
// any deadline of the windows here, so the lookups they abandon end soon
// (the platform leaves only a few of them hanging at once).
const QByteArray ServidorLento = "nameserver 127.0.0.1\noptions timeout:3 attempts:1\n";
// For a resolver that never answers: far longer than anything here waits.
const QByteArray ServidorMudo = "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";

const QByteArray HostsBase = "127.0.0.1 localhost\n::1 localhost\n127.0.0.2 roteador.lan\n127.0.0.4 ambos.lan\n"
                             "fd00::7 ambos.lan\n127.0.0.5 so4.lan\n";

// Written in place: the bind mount holds the file, not its name.
bool Escrever(const QString &XCaminho, const QByteArray &XTexto)
{
    std::ofstream TmpArquivo(XCaminho.toStdString(), std::ios::trunc);
    TmpArquivo << XTexto.toStdString();
    return bool(TmpArquivo.flush());
}

// The whole file; empty when it cannot be read.
QString LerTexto(const QString &XCaminho)
{
    QFile TmpArquivo(XCaminho);
    return TmpArquivo.open(QIODevice::ReadOnly) ? QString::fromUtf8(TmpArquivo.readAll()) : QString();
}

QStringList Log(const TFrmPrincipal &XJanela)
{
    return XJanela.MemStatus->toPlainText().split(u'\n');
}

// Runs until XFeito holds after a cycle (or XMaximo cycles), then stops as a click on Stop does.
bool RodarAte(TFrmPrincipal &XJanela, const std::function<bool()> &XFeito, int XMaximo = 30)
{
    int TmpCiclos = 0;
    const auto TmpLigacao = QObject::connect(&XJanela, &TFrmPrincipal::CicloAvaliado, &XJanela, [&](int) {
        if (XFeito() || ++TmpCiclos >= XMaximo)
            QMetaObject::invokeMethod(XJanela.BtnIniciar, &QPushButton::click, Qt::QueuedConnection);
    });
    const bool TmpFim = ClicarEAguardar(XJanela, XJanela.BtnIniciar, 120000);
    QObject::disconnect(TmpLigacao);
    return TmpFim && TmpCiclos < XMaximo;
}

int Sistema(const QString &XComando)
{
    return std::system(XComando.toLocal8Bit().constData());
}

} // namespace

class TstNomes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void nomeMudaDeEndereco();
    void nomeSemEndereco();
    void familia_data();
    void familia();
    void resolvedorMudo();
    void ipv6Loopback();
    void ipv6QuedaEAlarme();

private:
    std::unique_ptr<TFrmPrincipal> Janela(const QString &XEndereco, int XIntervaloMs = 300000, int XPrazoMs = 5000);
    QString Hosts() const { return FNomes.filePath(QStringLiteral("hosts")); }
    QTemporaryDir FNomes;
    std::unique_ptr<QTemporaryDir> FDir;
    QString FMetricas;
    int FServidorMudo = -1;
};

void TstNomes::initTestCase()
{
    std::string TmpPorque;
    if (geteuid() != 0 || !NetNsAvailable(&TmpPorque))
        QSKIP(qPrintable(QStringLiteral("needs root for its namespaces: %1").arg(QString::fromStdString(TmpPorque))));
    // This thread only (and whatever it starts from now on).
    QVERIFY2(unshare(CLONE_NEWNS | CLONE_NEWNET) == 0, std::strerror(errno));
    QVERIFY(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
    QVERIFY(Escrever(Hosts(), HostsBase));
    QVERIFY(Escrever(FNomes.filePath("resolv.conf"), ServidorLento));
    QVERIFY(Escrever(FNomes.filePath("nsswitch.conf"), "hosts: files dns\n"));
    for (const char *TmpArquivo : {"hosts", "resolv.conf", "nsswitch.conf"}) {
        const QByteArray TmpDestino = QByteArray("/etc/") + TmpArquivo;
        QVERIFY2(mount(FNomes.filePath(TmpArquivo).toLocal8Bit().constData(), TmpDestino.constData(), nullptr,
                       MS_BIND, nullptr) == 0,
                 std::strerror(errno));
    }
    QCOMPARE(Sistema("ip link set lo up && ip -6 addr add fd00::7/128 dev lo nodad"), 0);
    QVERIFY(Escrever(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"), "0 2147483647"));
    // A name server that takes every query and never answers.
    FServidorMudo = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in TmpEndereco{};
    TmpEndereco.sin_family = AF_INET;
    TmpEndereco.sin_port = htons(53);
    TmpEndereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QVERIFY(FServidorMudo >= 0 &&
            bind(FServidorMudo, reinterpret_cast<sockaddr *>(&TmpEndereco), sizeof TmpEndereco) == 0);
}

void TstNomes::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    FMetricas = FDir->filePath(QStringLiteral("velmora.prom"));
    QVERIFY(Escrever(FDir->filePath("Velmora.ini"), "[Metricas]\nArquivo=" + FMetricas.toUtf8() + "\n"));
    QVERIFY(Escrever(Hosts(), HostsBase));
    QVERIFY(Escrever(FNomes.filePath("resolv.conf"), ServidorLento));
    QCOMPARE(Sistema("sysctl -qw net.ipv6.icmp.echo_ignore_all=0"), 0);
}

void TstNomes::cleanup()
{
    QVERIFY(TTelegramThread::AguardarTodos(20000));
}

std::unique_ptr<TFrmPrincipal> TstNomes::Janela(const QString &XEndereco, int XIntervaloMs, int XPrazoMs)
{
    auto J = std::make_unique<TFrmPrincipal>(FDir->path());
    J->DefinirIntervaloResolucao(XIntervaloMs, XPrazoMs);
    J->EditEndereco->setEditText(XEndereco);
    J->EditDescricao->setText(QStringLiteral("casa"));
    J->show();
    return J;
}

// A run on a name probes the address the hosts file gives; the file changed
// during the run moves it at the next lookup (said in the log, kept in the
// history under the name, the metrics' ip label follows); a lookup that
// fails then leaves the probing where it was and is said once.
void TstNomes::nomeMudaDeEndereco()
{
    auto J = Janela(QStringLiteral("Roteador.LAN"), 1500, 2000);
    int TmpFase = 0;
    int TmpDepoisDaFalha = 0;
    int TmpFalhasDitas = 0;
    QStringList TmpTudo;
    connect(J->MemStatus, &QPlainTextEdit::textChanged, J.get(), [&] { TmpTudo << J->MemStatus->toPlainText(); });
    // Cycles whose log tells the failure: each cycle's log is its own.
    connect(J.get(), &TFrmPrincipal::CicloAvaliado, J.get(), [&](int) {
        TmpFalhasDitas += J->MemStatus->toPlainText().contains(QStringLiteral("Falha ao resolver")) ? 1 : 0;
    });
    bool TmpEscreveu = true;
    QVERIFY(RodarAte(*J, [&] {
        const QString TmpLog = J->MemStatus->toPlainText();
        if (TmpFase == 0 && TmpLog.contains(QStringLiteral(" 127.0.0.2 Bytes:"))) {
            TmpEscreveu = TmpEscreveu && Escrever(Hosts(), "127.0.0.3 roteador.lan\n");
            TmpFase = 1;
        } else if (TmpFase == 1 && TmpLog.contains(QStringLiteral(" 127.0.0.3 Bytes:"))) {
            // The name leaves the file: the lookups go to the silent name server and time out.
            TmpEscreveu = TmpEscreveu && Escrever(Hosts(), "127.0.0.1 localhost\n");
            TmpFase = 2;
        } else if (TmpFase == 2 && TmpFalhasDitas > 0) {
            TmpFase = 3;
        } else if (TmpFase == 3) {
            // Some 10 s more: four more lookups fail meanwhile.
            return ++TmpDepoisDaFalha >= 8;
        }
        return false;
    }, 60));
    QVERIFY(TmpEscreveu);
    QCOMPARE(TmpFalhasDitas, 1);

    const QString TmpTodos = TmpTudo.join(u'\n');
    QVERIFY2(TmpTodos.contains(QStringLiteral("Disparando roteador.lan (127.0.0.2) [casa]")) ||
                 TmpTodos.contains(QStringLiteral("Disparando Roteador.LAN (127.0.0.2) [casa]")),
             qPrintable(TmpTudo.first()));
    // The log lines of a name's address keep the design's columns.
    QVERIFY(QRegularExpression(QStringLiteral("\\n\\d{5}       127\\.0\\.0\\.2 Bytes: +\\d+ TTL: +\\d+ Tempo: +\\d+ms -> OK"))
                .match(TmpTodos)
                .hasMatch());
    QVERIFY2(TmpTodos.contains(QStringLiteral("\nroteador.lan agora é 127.0.0.3\n")), qPrintable(TmpTodos));
    QVERIFY(TmpTodos.contains(QStringLiteral("Falha ao resolver roteador.lan (")));
    QVERIFY(TmpTodos.contains(QStringLiteral("o monitoramento continua em 127.0.0.3")));
    // Probing went on at the last address after the failure.
    QVERIFY(Log(*J).filter(QStringLiteral(" 127.0.0.3 Bytes:")).size() >= 1);
    QCOMPARE(J->NumFalha(), 0);

    // The book keeps the name, in its one spelling.
    QVERIFY2(J->Enderecos().contains(QStringLiteral("roteador.lan:casa")), qPrintable(J->Enderecos().join('|')));

    const QString Arquivo = J->ArquivoHistorico();
    J.reset();
    TLeitorHistorico Leitor(Arquivo);
    const auto TmpCiclos = Leitor.Ciclos(QStringLiteral("roteador.lan"), 0, Sempre);
    QVERIFY(TmpCiclos.size() >= 4);
    QVERIFY(Leitor.Ciclos(QStringLiteral("127.0.0.2"), 0, Sempre).empty());
    const auto TmpEnderecos = Leitor.EnderecosDoNome(QStringLiteral("roteador.lan"), 0, Sempre);
    QCOMPARE(TmpEnderecos.size(), size_t(2));
    QCOMPARE(QString::fromStdString(TmpEnderecos[0].FIp), QStringLiteral("127.0.0.2"));
    QCOMPARE(QString::fromStdString(TmpEnderecos[1].FIp), QStringLiteral("127.0.0.3"));
    QVERIFY(TmpEnderecos[0].FQuandoMs < TmpEnderecos[1].FQuandoMs);

    const QString TmpTexto = LerTexto(FMetricas);
    QVERIFY2(TmpTexto.contains(QStringLiteral("host=\"Roteador.LAN\",ip=\"127.0.0.3\"")), qPrintable(TmpTexto));
}

// No address at all: the window says so, the light stays white, nothing is
// counted and no alarm comes, however long it lasts; Stop ends it at once,
// and a Test says why it sent nothing.
void TstNomes::nomeSemEndereco()
{
    // Its lookups time out at the silent name server after 1 s each.
    auto J = Janela(QStringLiteral("sumido.lan"), 300000, 1000);
    QSignalSpy TmpFim(J.get(), &TFrmPrincipal::ExecucaoTerminada);
    QTest::mouseClick(J->BtnIniciar, Qt::LeftButton);
    // Long enough for five silent cycles and two more lookups.
    QTest::qWait(11000);
    QVERIFY(TmpFim.isEmpty());
    QVERIFY(J->Executando());
    const QString TmpLog = J->MemStatus->toPlainText();
    QVERIFY2(TmpLog.contains(QStringLiteral("sumido.lan não resolvido: ")), qPrintable(TmpLog));
    QVERIFY(J->StatusBar1->currentMessage().contains(QStringLiteral("Sem endereço para monitorar")));
    for (const QColor &TmpCor : J->CoresSemaforo())
        QCOMPARE(TmpCor, QColor(Qt::white));
    QVERIFY(!J->LblAlarme->isVisible());
    QCOMPARE(J->NumFalha(), 0);
    QCOMPARE(J->Resultado().Contador, 0);
    QVERIFY(!TmpLog.contains(QStringLiteral(" -> ")));

    QElapsedTimer TmpRelogio;
    TmpRelogio.start();
    QTest::mouseClick(J->BtnIniciar, Qt::LeftButton);
    QVERIFY(TmpFim.wait(3000));
    QVERIFY(J->MemResult->toPlainText().isEmpty()); // nothing sent, nothing lost
    QVERIFY(ClicarEAguardar(*J, J->BtnTestar, 20000));
    QVERIFY2(J->StatusBar1->currentMessage().startsWith(QStringLiteral("Não foi possível resolver sumido.lan: ")),
             qPrintable(J->StatusBar1->currentMessage()));
    const QString Arquivo = J->ArquivoHistorico();
    J.reset();
    QVERIFY(!QFile::exists(Arquivo) || TLeitorHistorico(Arquivo).Ciclos(QStringLiteral("sumido.lan"), 0, Sempre).empty());
}

// [Geral] Familia picks among a name's addresses: IPv4 first unless told.
void TstNomes::familia_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QByteArray>("geral"); // [Geral] of Velmora.ini
    QTest::addColumn<QString>("esperado");  // in each probe line, or the Test's message

    QTest::newRow("auto, os dois") << "ambos.lan" << QByteArray() << " 127.0.0.4 Bytes:";
    QTest::newRow("auto escrito") << "ambos.lan" << QByteArray("Familia=auto\n") << " 127.0.0.4 Bytes:";
    QTest::newRow("4, os dois") << "ambos.lan" << QByteArray("Familia=4\n") << " 127.0.0.4 Bytes:";
    QTest::newRow("6, os dois") << "ambos.lan" << QByteArray("Familia=6\n") << " fd00::7 Bytes:";
    QTest::newRow("6 sem IPv6") << "so4.lan" << QByteArray("Familia=6\n")
                                << "Não foi possível resolver so4.lan: ";
}

void TstNomes::familia()
{
    QFETCH(QString, nome);
    QFETCH(QByteArray, geral);
    QFETCH(QString, esperado);
    QVERIFY(Escrever(FDir->filePath("Velmora.ini"), "[Geral]\n" + geral));
    // Not in the hosts file, the lookup goes on to the silent name server.
    auto J = Janela(nome, 300000, 1000);
    QVERIFY(ClicarEAguardar(*J, J->BtnTestar, 20000));
    const QStringList TmpLinhas = Log(*J).filter(QStringLiteral(" -> "));
    if (esperado.endsWith(QStringLiteral("Bytes:"))) {
        QVERIFY2(TmpLinhas.size() == 3, qPrintable(J->StatusBar1->currentMessage()));
        for (const QString &TmpLinha : TmpLinhas)
            QVERIFY2(TmpLinha.contains(esperado), qPrintable(TmpLinha));
    } else {
        QVERIFY(TmpLinhas.isEmpty());
        QVERIFY2(J->StatusBar1->currentMessage().startsWith(esperado), qPrintable(J->StatusBar1->currentMessage()));
    }
}

// A name server that never answers: the window keeps answering, Stop ends
// the run and the window closes without waiting for the lookup.
void TstNomes::resolvedorMudo()
{
    QVERIFY(Escrever(FNomes.filePath("resolv.conf"), ServidorMudo));
    auto J = Janela(QStringLiteral("mudo.example"), 300000, 20000);
    QSignalSpy TmpFim(J.get(), &TFrmPrincipal::ExecucaoTerminada);
    QTest::mouseClick(J->BtnIniciar, Qt::LeftButton);
    QVERIFY(J->StatusBar1->currentMessage().startsWith(QStringLiteral("Resolvendo mudo.example")));
    // The event loop turns while the lookup hangs: many short timers fire.
    int TmpVoltas = 0;
    QTimer TmpTique;
    connect(&TmpTique, &QTimer::timeout, [&] { ++TmpVoltas; });
    TmpTique.start(50);
    QTest::qWait(3000);
    QVERIFY2(TmpVoltas >= 20, qPrintable(QString::number(TmpVoltas)));
    QVERIFY(TmpFim.isEmpty());
    QTest::mouseClick(J->BtnIniciar, Qt::LeftButton);
    QVERIFY(TmpFim.wait(3000));
    // Again, and closed with the lookup still out.
    QTest::mouseClick(J->BtnIniciar, Qt::LeftButton);
    QTest::qWait(500);
    QElapsedTimer TmpRelogio;
    TmpRelogio.start();
    J->close();
    J.reset();
    QVERIFY2(TmpRelogio.elapsed() < 3000, qPrintable(QString::number(TmpRelogio.elapsed())));
}

// ::1 typed in any spelling: the ICMPv6 answers in the log's wider column,
// the history and the metrics under its one spelling.
void TstNomes::ipv6Loopback()
{
    auto J = Janela(QStringLiteral("0:0::0001"));
    QVERIFY(ClicarEAguardar(*J, J->BtnTestar, 20000));
    const QStringList TmpLinhas = Log(*J).filter(QStringLiteral(" -> "));
    QCOMPARE(TmpLinhas.size(), 3);
    for (const QString &TmpLinha : TmpLinhas)
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{5} {37}::1 Bytes: +\\d+ TTL: +\\d+ Tempo: +\\d+ms -> OK$"))
                     .match(TmpLinha)
                     .hasMatch(),
                 qPrintable(TmpLinha));
    for (const QColor &TmpCor : J->CoresSemaforo())
        QVERIFY(TmpCor == QColor(Qt::white) || TmpCor == QColor(0x00, 0xFF, 0x00));
    QCOMPARE(J->CoresSemaforo()[2], QColor(0x00, 0xFF, 0x00));
    QVERIFY2(J->Enderecos().contains(QStringLiteral("[::1]:casa")), qPrintable(J->Enderecos().join('|')));
    const QString Arquivo = J->ArquivoHistorico();
    J.reset();
    const auto TmpCiclos = TLeitorHistorico(Arquivo).Ciclos(QStringLiteral("::1"), 0, Sempre);
    QCOMPARE(TmpCiclos.size(), size_t(1));
    for (const int32_t TmpTempo : TmpCiclos[0].FTemposUs)
        QVERIFY(TmpTempo >= 0);
    QVERIFY(LerTexto(FMetricas).contains(QStringLiteral("ip=\"::1\"")));
}

// An IPv6 host in the namespace goes silent: five silent cycles raise the
// alarm (latch, webhook), its answer ends the outage, and the history and
// the metrics keep it under the address's one spelling.
void TstNomes::ipv6QuedaEAlarme()
{
    TFakeBotApi TmpFake(FDir->path());
    const quint16 TmpPorta = TmpFake.Iniciar(QStringLiteral("ok"));
    QVERIFY(TmpPorta != 0);
    QVERIFY(TmpFake.EscreverIni(FDir->path(), TmpPorta, QString(), QString()));
    QVERIFY(TFakeBotApi::AcrescentarAoIni(
        FDir->path(), QStringLiteral("[Webhook]\nUrl=https://127.0.0.1:%1/hook/x\n[Metricas]\nArquivo=%2\n")
                          .arg(TmpPorta)
                          .arg(FMetricas)
                          .toUtf8()));
    auto J = Janela(QStringLiteral("FD00:0:0::7"));
    int TmpFase = 0;
    int TmpRespondidos = 0;
    QVERIFY(RodarAte(*J, [&] {
        if (TmpFase == 0 && ++TmpRespondidos >= 2) {
            TmpFase = Sistema("sysctl -qw net.ipv6.icmp.echo_ignore_all=1") == 0 ? 1 : 9;
        } else if (TmpFase == 1 && J->LblAlarme->isVisible()) {
            TmpFase = Sistema("sysctl -qw net.ipv6.icmp.echo_ignore_all=0") == 0 ? 2 : 9;
        } else if (TmpFase == 2 && J->CoresSemaforo()[2] == QColor(0x00, 0xFF, 0x00)) {
            TmpFase = 3;
        }
        return TmpFase >= 3;
    }));
    QCOMPARE(TmpFase, 3);
    QVERIFY2(J->LblAlarme->text().startsWith(QStringLiteral("Alarme: perda de conexão em ")),
             qPrintable(J->LblAlarme->text()));
    // No witnesses or route for IPv6: the latch has the alarm alone.
    QVERIFY(!J->LblAlarme->text().contains(QStringLiteral(" — ")));
    QVERIFY(J->MemStatus->toPlainText().contains(QStringLiteral("                                 fd00::7 Bytes:")));

    QJsonObject TmpAlarme;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const TPedido &P : TmpFake.Pedidos()) {
                const QJsonObject O = QJsonDocument::fromJson(P.FCorpo).object();
                if (O.value(QLatin1String("evento")).toString() == QLatin1String("alarme"))
                    TmpAlarme = O;
            }
            return !TmpAlarme.isEmpty();
        }(),
        20000);
    QCOMPARE(TmpAlarme.value(QLatin1String("endereco")).toString(), QStringLiteral("FD00:0:0::7"));
    QVERIFY(TmpAlarme.value(QLatin1String("texto")).toString().contains(QStringLiteral("Endereço: FD00:0:0::7 [casa]")));

    const QString Arquivo = J->ArquivoHistorico();
    J.reset();
    TLeitorHistorico Leitor(Arquivo);
    const auto TmpQuedas = Leitor.Quedas(QStringLiteral("fd00::7"), 0, Sempre);
    QCOMPARE(TmpQuedas.size(), size_t(1));
    QVERIFY(TmpQuedas[0].FAlarme);
    QVERIFY(TmpQuedas[0].FFimMs > TmpQuedas[0].FInicioMs);
    const QString TmpTexto = LerTexto(FMetricas);
    QVERIFY2(TmpTexto.contains(QStringLiteral("host=\"FD00:0:0::7\",ip=\"fd00::7\"")), qPrintable(TmpTexto));
}

QTEST_MAIN(TstNomes)
#include "tst_nomes.moc"
