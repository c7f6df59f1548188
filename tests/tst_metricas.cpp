// The metrics file: its figures after tables of cycles, counters that go on
// after a restart, two windows on one file, a reader that never sees half a
// file, and the real tools: promtool accepts it, node_exporter serves it.
#include "FakeBotApi.h"
#include "Units/Metricas.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QString Host = QStringLiteral("127.0.0.1");

// The sample lines of one series (host 127.0.0.1), without the labels:
// "name value" or "name{le} value".
QStringList Amostras(const QString &XTexto, const QString &XHost = Host)
{
    QStringList L;
    const QString TmpRotulos = QStringLiteral("{host=\"%1\",ip=\"%1\"").arg(XHost);
    for (const QString &Linha : XTexto.split(u'\n')) {
        const qsizetype P = Linha.indexOf(TmpRotulos);
        if (Linha.startsWith(u'#') || P < 0)
            continue;
        QString Resto = Linha.mid(P + TmpRotulos.size());
        Resto = Resto.startsWith(u'}') ? Resto.mid(1) : QStringLiteral("{") + Resto.mid(1);
        L << Linha.left(P) + Resto;
    }
    return L;
}

QString Valor(const QString &XTexto, const QString &XNome)
{
    for (const QString &A : Amostras(XTexto))
        if (A.startsWith(XNome + u' '))
            return A.mid(XNome.size() + 1);
    return QStringLiteral("(ausente)");
}

// A plain GET on loopback; the body, or empty.
QByteArray Get(quint16 XPorta, const char *XCaminho)
{
    const int S = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (S < 0)
        return {};
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(XPorta);
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray R;
    if (::connect(S, reinterpret_cast<sockaddr *>(&A), sizeof A) == 0) {
        const QByteArray P = QByteArray("GET ") + XCaminho + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::write(S, P.constData(), size_t(P.size())) == P.size()) {
            char B[8192];
            for (ssize_t N; (N = ::read(S, B, sizeof B)) > 0;)
                R.append(B, N);
        }
    }
    ::close(S);
    const qsizetype C = R.indexOf("\r\n\r\n");
    return C < 0 ? QByteArray() : R.mid(C + 4);
}

struct TCiclo {
    std::array<int32_t, 3> FTemposUs;
    int64_t FInicioMs;
    bool FAlarme;
};

} // namespace

Q_DECLARE_METATYPE(TCiclo)

class TstMetricas : public QObject {
    Q_OBJECT
private slots:
    void figuras_data();
    void figuras();
    void reinicioContinua();
    void duasJanelasUmArquivo();
    void nuncaMeioEscrito();
    void promtool();
    void nodeExporter();

private:
    // A run with answers, losses, an outage that raised the alarm and a recovery.
    QString ArquivoDeUmaExecucao(const QTemporaryDir &XDir);
};

void TstMetricas::figuras_data()
{
    QTest::addColumn<QVector<TCiclo>>("ciclos");
    QTest::addColumn<QStringList>("esperadas"); // name value, for the names listed

    QTest::newRow("respostas") << QVector<TCiclo>{{{200, 300, 250}, 1000, false}, {{40, -1, 26'000'000}, 3000, false}}
                               << QStringList{"smokeping_requests_total 6",
                                              "smokeping_response_duration_seconds_count 5",
                                              "smokeping_response_duration_seconds_sum 26.00079",
                                              "smokeping_response_duration_seconds_bucket{le=\"5e-05\"} 1",
                                              "smokeping_response_duration_seconds_bucket{le=\"0.0002\"} 2",
                                              "smokeping_response_duration_seconds_bucket{le=\"0.0004\"} 4",
                                              "smokeping_response_duration_seconds_bucket{le=\"13.1072\"} 4",
                                              "smokeping_response_duration_seconds_bucket{le=\"26.2144\"} 5",
                                              "smokeping_response_duration_seconds_bucket{le=\"+Inf\"} 5",
                                              "probe_success 1",
                                              "probe_duration_seconds 13.00002",
                                              "velmora_outages_total 0",
                                              "velmora_last_cycle_timestamp_seconds 3.000"};
    // Beyond the last bucket: only +Inf has it.
    QTest::newRow("lenta demais") << QVector<TCiclo>{{{30'000'000, -1, -1}, 1000, false}}
                                  << QStringList{"smokeping_response_duration_seconds_bucket{le=\"26.2144\"} 0",
                                                 "smokeping_response_duration_seconds_bucket{le=\"+Inf\"} 1"};
    QTest::newRow("queda com alarme e volta")
        << QVector<TCiclo>{{{100, 100, 100}, 0, false},     {{-1, -1, -1}, 2000, false},
                           {{-1, -1, -1}, 4500, false},     {{-1, -1, -1}, 7000, true},
                           {{-1, 200, -1}, 9000, false},    {{-1, -1, -1}, 11000, false}}
        << QStringList{"smokeping_requests_total 18", "smokeping_response_duration_seconds_count 4",
                       "probe_success 0",             "probe_duration_seconds 1",
                       "velmora_alarm_active 0",      "velmora_outages_total 2",
                       "velmora_outage_seconds_total 7"};
    QTest::newRow("alarme em curso") << QVector<TCiclo>{{{-1, -1, -1}, 0, false}, {{-1, -1, -1}, 2500, true}}
                                     << QStringList{"velmora_alarm_active 1", "velmora_outages_total 1",
                                                    "velmora_outage_seconds_total 2.5", "probe_success 0"};
}

void TstMetricas::figuras()
{
    QFETCH(QVector<TCiclo>, ciclos);
    QFETCH(QStringList, esperadas);
    QTemporaryDir Dir;
    TMetricas M(Dir.filePath("velmora.prom"));
    for (const TCiclo &C : ciclos)
        M.Ciclo(Host, Host, C.FTemposUs, C.FInicioMs, C.FAlarme, 1000);
    QVERIFY(M.Gravar());
    QFile F(Dir.filePath("velmora.prom"));
    QVERIFY(F.open(QIODevice::ReadOnly));
    const QStringList TmpLidas = Amostras(QString::fromUtf8(F.readAll()));
    for (const QString &E : esperadas)
        QVERIFY2(TmpLidas.contains(E), qPrintable(E + QStringLiteral(" not in\n") + TmpLidas.join(u'\n')));
}

void TstMetricas::reinicioContinua()
{
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("velmora.prom");
    {
        TMetricas M(Arquivo);
        QVERIFY(M.Carregar());
        M.Ciclo(Host, Host, {1000, -1, 3000}, 1000, false, 1000);
        M.Ciclo(Host, Host, {-1, -1, -1}, 3000, false, 1000);
        QVERIFY(M.Gravar());
    }
    TMetricas M(Arquivo);
    QVERIFY(M.Carregar());
    M.Ciclo(Host, Host, {2000, 2000, 2000}, 60000, false, 1000);
    QVERIFY(M.Gravar());
    const QString T = M.Texto();
    QCOMPARE(Valor(T, "smokeping_requests_total"), QStringLiteral("9"));
    QCOMPARE(Valor(T, "smokeping_response_duration_seconds_count"), QStringLiteral("5"));
    QCOMPARE(Valor(T, "smokeping_response_duration_seconds_sum"), QStringLiteral("0.01"));
    QCOMPARE(Valor(T, "smokeping_response_duration_seconds_bucket{le=\"0.0016\"}"), QStringLiteral("1"));
    QCOMPARE(Valor(T, "smokeping_response_duration_seconds_bucket{le=\"0.0032\"}"), QStringLiteral("5"));
    // The outage of the last run ended with it: counted, its time unknown.
    QCOMPARE(Valor(T, "velmora_outages_total"), QStringLiteral("1"));
    QCOMPARE(Valor(T, "velmora_outage_seconds_total"), QStringLiteral("0"));
}

// One window per host on one file: each keeps the other's series.
void TstMetricas::duasJanelasUmArquivo()
{
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("velmora.prom");
    const QString Outro = QStringLiteral("127.0.0.2");
    TMetricas A(Arquivo), B(Arquivo);
    QVERIFY(A.Carregar() && B.Carregar());
    A.Ciclo(Host, Host, {100, 100, 100}, 1000, false, 1000);
    QVERIFY(A.Gravar());
    B.Ciclo(Outro, Outro, {-1, -1, -1}, 1500, false, 1000);
    QVERIFY(B.Gravar());
    A.Ciclo(Host, Host, {100, 100, 100}, 3000, false, 1000);
    QVERIFY(A.Gravar());
    QFile F(Arquivo);
    QVERIFY(F.open(QIODevice::ReadOnly));
    const QString T = QString::fromUtf8(F.readAll());
    QCOMPARE(Valor(T, "smokeping_requests_total"), QStringLiteral("6"));
    QVERIFY(Amostras(T, Outro).contains(QStringLiteral("smokeping_requests_total 3")));
    QVERIFY(Amostras(T, Outro).contains(QStringLiteral("probe_success 0")));
    // Each family once, its samples together.
    QCOMPARE(T.count(QStringLiteral("# TYPE smokeping_requests_total counter")), 1);
}

// A reader polling the file while cycles are written sees whole files only.
void TstMetricas::nuncaMeioEscrito()
{
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("velmora.prom");
    TMetricas M(Arquivo);
    M.Ciclo(Host, Host, {100, 100, 100}, 0, false, 1000);
    QVERIFY(M.Gravar());
    const QByteArray Fim = "velmora_last_cycle_timestamp_seconds{host=\"127.0.0.1\",ip=\"127.0.0.1\"}";
    std::atomic<bool> Parar{false};
    std::atomic<int> Lidas{0}, Partidas{0};
    std::thread Leitor([&] {
        while (!Parar) {
            QFile F(Arquivo);
            if (!F.open(QIODevice::ReadOnly)) {
                ++Partidas;
                continue;
            }
            const QByteArray B = F.readAll();
            const QList<QByteArray> L = B.trimmed().split('\n');
            if (!B.startsWith("# HELP smokeping_requests_total") || !L.last().startsWith(Fim) || !B.endsWith('\n'))
                ++Partidas;
            ++Lidas;
        }
    });
    for (int I = 1; I <= 2000; ++I) {
        M.Ciclo(Host, Host, {I, -1, I * 2}, I * 2500, false, 1000);
        QVERIFY(M.Gravar());
    }
    Parar = true;
    Leitor.join();
    qInfo("%d reads during 2000 writes", Lidas.load());
    QVERIFY(Lidas > 0);
    QCOMPARE(Partidas.load(), 0);
}

QString TstMetricas::ArquivoDeUmaExecucao(const QTemporaryDir &XDir)
{
    const QString Arquivo = XDir.filePath("velmora.prom");
    TMetricas M(Arquivo);
    int64_t T = 1'700'000'000'000;
    for (int I = 0; I < 5; ++I, T += 2500)
        M.Ciclo(Host, Host, {15000, I % 2 ? -1 : 16000, 14000}, T, false, 1000);
    for (int I = 0; I < 6; ++I, T += 2500)
        M.Ciclo(Host, Host, {-1, -1, -1}, T, I >= 4, 1000);
    M.Ciclo(Host, Host, {15000, 15500, 16000}, T, false, 1000);
    M.Gravar();
    return Arquivo;
}

void TstMetricas::promtool()
{
    const QString Promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (Promtool.isEmpty())
        QSKIP("promtool is not installed");
    QTemporaryDir Dir;
    QFile F(ArquivoDeUmaExecucao(Dir));
    QVERIFY(F.open(QIODevice::ReadOnly));
    QProcess P;
    P.setProcessChannelMode(QProcess::MergedChannels);
    P.start(Promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    QVERIFY(P.waitForStarted());
    P.write(F.readAll());
    P.closeWriteChannel();
    QVERIFY(P.waitForFinished(30000));
    const QByteArray Saida = P.readAll();
    QVERIFY2(P.exitStatus() == QProcess::NormalExit && P.exitCode() == 0, Saida.constData());
    QVERIFY2(Saida.trimmed().isEmpty(), Saida.constData()); // no lint complaint either
}

void TstMetricas::nodeExporter()
{
    const QString Exporter = QStandardPaths::findExecutable(QStringLiteral("prometheus-node-exporter"));
    if (Exporter.isEmpty())
        QSKIP("prometheus-node-exporter is not installed");
    QTemporaryDir Dir;
    ArquivoDeUmaExecucao(Dir);
    // What the collector must be able to read as another user.
    struct stat Info {};
    QVERIFY(::stat(QFile::encodeName(Dir.filePath("velmora.prom")).constData(), &Info) == 0);
    QVERIFY2((Info.st_mode & 0044) == 0044, qPrintable(QString::number(Info.st_mode & 0777, 8)));

    const quint16 Porta = TFakeBotApi::PortaLivre();
    QProcess P;
    P.setProcessChannelMode(QProcess::MergedChannels);
    P.start(Exporter, {QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(Porta),
                       QStringLiteral("--collector.disable-defaults"), QStringLiteral("--collector.textfile"),
                       QStringLiteral("--collector.textfile.directory=") + Dir.path()});
    QVERIFY(P.waitForStarted());
    QByteArray Corpo;
    QElapsedTimer Espera;
    Espera.start();
    while (Corpo.isEmpty() && Espera.elapsed() < 20000 && P.state() == QProcess::Running) {
        QTest::qWait(100);
        Corpo = Get(Porta, "/metrics");
    }
    P.terminate();
    P.waitForFinished(5000);
    const QByteArray Registro = P.readAll();
    QVERIFY2(!Corpo.isEmpty(), Registro.constData());
    const QString T = QString::fromUtf8(Corpo);
    QVERIFY2(T.contains(QStringLiteral("node_textfile_scrape_error 0")), Registro.constData());
    QCOMPARE(Valor(T, "smokeping_requests_total"), QStringLiteral("36"));
    QCOMPARE(Valor(T, "velmora_outages_total"), QStringLiteral("1"));
    QCOMPARE(Valor(T, "velmora_alarm_active"), QStringLiteral("0"));
    QCOMPARE(Valor(T, "velmora_outage_seconds_total"), QStringLiteral("15"));
    QCOMPARE(Valor(T, "smokeping_response_duration_seconds_count"), QStringLiteral("16"));
}

QTEST_GUILESS_MAIN(TstMetricas)
#include "tst_metricas.moc"
