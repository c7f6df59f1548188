// The metrics file: its figures after tables of cycles, counters that go on
// after a restart and only ever grow, labels that come back as written, a
// file Velmora did not write left alone, two windows in two processes on one
// file, a reader that never sees half a file, and the real tools: promtool
// accepts it whatever was read, node_exporter serves it.
#include "FakeBotApi.h"
#include "core/metricas/Metricas.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// One address serves as both host and ip label, and as the default series of the helpers below, so
// a test that watches it can call them without naming labels.
const QString Host = QStringLiteral("127.0.0.1");
// Doubles as switch and argument: when it is set, main runs the child window instead of the tests,
// and its value is the path of the metrics file to write.
const char *const VarFilho = "VELMORA_METRICAS_FILHO";

// The labels of a series as written: host and ip escaped.
QString Rotulos(const QString &XHost, const QString &XIp)
{
    // The backslash has to be escaped first. Done last, it would double the backslashes just added
    // for quotes and line breaks, and a"b would come out as a\\"b instead of a\"b.
    const auto E = [](QString X) {
        return X.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\"")).replace(u'\n', QStringLiteral("\\n"));
    };
    return QStringLiteral("{host=\"") + E(XHost) + QStringLiteral("\",ip=\"") + E(XIp) + u'"';
}

// The sample lines of one series, without its labels: "name value" or
// "name{le} value".
QStringList Amostras(const QString &XTexto, const QString &XRotulos = Rotulos(Host, Host))
{
    QStringList L;
    for (const QString &Linha : XTexto.split(u'\n')) {
        // Matching is by plain text, with host before ip. A line with the same labels in another
        // order is not found here, even though TMetricas does accept one when it reads a file.
        const qsizetype P = Linha.indexOf(XRotulos);
        if (Linha.startsWith(u'#') || P < 0)
            continue;
        // Whatever follows the labels decides the form: "x{host=..,ip=..} 4" becomes "x 4", and
        // "x_bucket{host=..,ip=..,le=\"0.0001\"} 4" becomes "x_bucket{le=\"0.0001\"} 4". A series
        // with some other label after ip, such as sala, is a different series and is dropped.
        QString Resto = Linha.mid(P + XRotulos.size());
        if (Resto.startsWith(u'}'))
            L << Linha.left(P) + Resto.mid(1);
        else if (Resto.startsWith(QStringLiteral(",le=")))
            L << Linha.left(P) + u'{' + Resto.mid(1);
    }
    return L;
}

QString Valor(const QString &XTexto, const QString &XNome)
{
    // The space after the name is part of the match, so a name that is merely the start of a
    // longer one does not pick up the wrong sample. The first match wins.
    for (const QString &A : Amostras(XTexto))
        if (A.startsWith(XNome + u' '))
            return A.mid(XNome.size() + 1);
    // A missing sample becomes text that equals no number, so a QCOMPARE against an expected
    // figure fails and shows why.
    return QStringLiteral("(ausente)");
}

// The counters of one series by "name" or "name{le}", as Prometheus reads
// them; gauges left out. Only whole lines in the plain form count.
QMap<QString, double> Contadores(const QByteArray &XTexto, const QString &XRotulos = Rotulos(Host, Host))
{
    // Unsigned decimals pass, with or without fraction and exponent. "-5", "NaN" and "+Inf" do
    // not, nor does "50 1700000000000": V holds everything after the first space, so a timestamp
    // stays in it and breaks the match.
    static const QRegularExpression Numero(QStringLiteral(R"(^[0-9]+(\.[0-9]*)?([eE][+-]?[0-9]+)?$)"));
    QMap<QString, double> R;
    // split gives at least one element even for empty text, so removeLast below has something to
    // remove. For text that ends in a line break that element is empty and nothing is lost.
    QList<QByteArray> TmpLinhas = XTexto.split('\n');
    TmpLinhas.removeLast(); // not ended: may be cut
    for (const QByteArray &Linha : TmpLinhas)
        for (const QString &A : Amostras(QString::fromUtf8(Linha), XRotulos)) {
            const QString N = A.section(u' ', 0, 0), V = A.section(u' ', 1);
            bool TmpOk = false;
            const double D = V.toDouble(&TmpOk);
            // Gauges are recognised by name because they may go down, while the callers check that
            // whatever this map holds only grows. A new gauge whose name fits none of these
            // patterns has to be added here.
            if (N.startsWith(QLatin1String("probe_")) || N.contains(QLatin1String("alarm")) ||
                N.contains(QLatin1String("timestamp")) || !Numero.match(V).hasMatch() || !TmpOk || !std::isfinite(D))
                continue;
            // When a series is repeated the largest value counts, the same rule the "repetida, a
            // maior vale" row expects from TMetricas.
            R[N] = std::max(R.value(N, 0), D);
        }
    return R;
}

QByteArray LerArquivo(const QString &XArquivo)
{
    QFile F(XArquivo);
    // A file that cannot be opened and an empty one both give an empty array; callers that care
    // about the difference have to check it some other way.
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

bool GravarTexto(const QString &XArquivo, const QByteArray &XTexto)
{
    QFile F(XArquivo);
    // WriteOnly empties a file that already exists, so the text replaces the content and is not
    // added to it.
    return F.open(QIODevice::WriteOnly) && F.write(XTexto) == XTexto.size();
}

// promtool check metrics on XTexto: its exit code and what it said, or -1
// when it is not installed.
int Promtool(const QByteArray &XTexto, QByteArray *XSaida)
{
    // Return values: -1 when there is no promtool, -2 when it did not start, ran over 30 seconds
    // or crashed, otherwise its own exit code. XSaida is filled only once the process has
    // finished.
    const QString TmpPromtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (TmpPromtool.isEmpty())
        return -1;
    QProcess P;
    // Complaints may come on either output channel; merged, they all end up in XSaida, where the
    // callers look for them.
    P.setProcessChannelMode(QProcess::MergedChannels);
    P.start(TmpPromtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    if (!P.waitForStarted())
        return -2;
    P.write(XTexto);
    // promtool reads its input to the end before it answers. Without closing the channel it would
    // go on waiting and the call would run into the timeout.
    P.closeWriteChannel();
    if (!P.waitForFinished(30000))
        return -2;
    *XSaida = P.readAll();
    return P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -2;
}

// Accepted and no lint complaint either.
#define VERIFICAR_PROMTOOL(XTexto)                                                                                  \
    do {                                                                                                            \
        QByteArray TmpSaida;                                                                                        \
        const int TmpCodigo = Promtool(XTexto, &TmpSaida);                                                          \
        if (TmpCodigo == -1)                                                                                        \
            QSKIP("promtool is not installed");                                                                     \
        QVERIFY2(TmpCodigo == 0 && TmpSaida.trimmed().isEmpty(), (TmpSaida + "\n" + XTexto).constData());            \
    } while (false)

using TTempos = std::array<int32_t, 3>;

// The bucket limits as written, +Inf last.
const char *const Les[] = {"5e-05",  "0.0001", "0.0002", "0.0004", "0.0008", "0.0016",  "0.0032",
                           "0.0064", "0.0128", "0.0256", "0.0512", "0.1024", "0.2048",  "0.4096",
                           "0.8192", "1.6384", "3.2768", "6.5536", "13.1072", "26.2144", "+Inf"};

struct TCiclo {
    // Reply times in microseconds, one for each of the three requests of a cycle; -1 means no
    // reply came. The tables fill this struct by position, so the order of its fields matters.
    TTempos FTemposUs;
    int64_t FInicioMs;
    bool FAlarme;
};

// A seed of fuzz_metricas: "host<TAB>ip<TAB>cycles" (byte 1 for a line
// break), a line end, then the file as read.
struct TSemente {
    // These defaults stay in force when the first line has no tab, so a seed without labels still
    // works on the usual series.
    QString FHost = Host, FIp = Host;
    QVector<TCiclo> FCiclos;
    QByteArray FArquivo;
};

TSemente LerSemente(const QByteArray &XDados)
{
    TSemente S;
    // Without a line break the whole seed is the header line and the file read is empty.
    const qsizetype F = XDados.indexOf('\n');
    const QList<QByteArray> C = (F < 0 ? XDados : XDados.left(F)).split('\t');
    S.FArquivo = F < 0 ? QByteArray() : XDados.mid(F + 1);
    const auto Texto = [](QByteArray X) { return QString::fromUtf8(X.replace('\1', '\n')); };
    // Host and ip are taken together or not at all. An empty field counts as given, so a seed can
    // also test empty labels.
    if (C.size() > 1) {
        S.FHost = Texto(C[0]);
        S.FIp = Texto(C[1]);
    }
    // The position of a letter picks the row of Tempos below: r all answered, p one answer, q
    // none, a none with the alarm on, l one answer slower than the last finite bucket.
    static const QByteArray Codigos = "rpqal";
    int64_t T = 1'700'000'000'000;
    for (const char K : C.size() > 2 ? C[2] : QByteArray("r")) {
        // Any other byte still gives a cycle, by its value modulo 5, so no seed is rejected: 'b'
        // is 98, 98 % 5 is 3, and that is a lost cycle with the alarm on.
        const qsizetype I = Codigos.contains(K) ? Codigos.indexOf(K) : uint8_t(K) % 5;
        static const std::array<int32_t, 3> Tempos[] = {
            {150, 300, 450}, {-1, 2000, -1}, {-1, -1, -1}, {-1, -1, -1}, {30'000'000, -1, -1}};
        // T moves on before it is stored, so the first cycle starts 2500 ms after the initial
        // value and the starts keep rising, 2.5 seconds apart.
        S.FCiclos.push_back({Tempos[I], T += 2500, I == 3});
    }
    return S;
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
        // With HTTP/1.0 the server closes the connection after its answer, and the read loop below
        // relies on that to find the end.
        const QByteArray P = QByteArray("GET ") + XCaminho + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::write(S, P.constData(), size_t(P.size())) == P.size()) {
            char B[8192];
            for (ssize_t N; (N = ::read(S, B, sizeof B)) > 0;)
                R.append(B, N);
        }
    }
    ::close(S);
    // The body starts after the blank line that ends the headers, 4 being the length of that
    // separator. A refused connection leaves R empty and ends here as an empty result, which
    // nodeExporter takes as "not ready yet".
    const qsizetype C = R.indexOf("\r\n\r\n");
    return C < 0 ? QByteArray() : R.mid(C + 4);
}

// The lines of a file a window of an earlier version wrote, with lines added
// by hand: other labels, odd values, only some families, a family of its own.
const QByteArray ArquivoAntigo = "# HELP smokeping_requests_total Echo requests sent.\n"
                                 "# TYPE smokeping_requests_total counter\n";
// These lines must survive byte for byte. They are chosen so that parsing and printing them again
// would show: 1.5e3 could turn into 1500, 18446744073709551615 is 2^64 - 1 and no double holds it,
// and the second line has ip before host. The first two belong to the family whose header is in
// ArquivoAntigo, so that text has to come before them.
const QList<QByteArray> Alheias = {
    "smokeping_requests_total{host=\"remoto\",ip=\"10.1.2.3\",sala=\"b\"} 1.5e3",
    "smokeping_requests_total{ip=\"10.1.2.4\",host=\"outro\"} 18446744073709551615",
    "# HELP probe_duration_seconds Median reply time of the last cycle; its wait when none came.",
    "# TYPE probe_duration_seconds gauge",
    "probe_duration_seconds{host=\"remoto\",ip=\"10.1.2.3\",sala=\"b\"} 0.000123456789",
    "# HELP temperatura_celsius Temperatura da sala.",
    "# TYPE temperatura_celsius gauge",
    "temperatura_celsius{sala=\"b\"} -3.25",
};

} // namespace

// QTest columns and QFETCH carry values through Qt's metatype system, and these declarations make
// the two types known to it. The macro specialises a Qt template, so it has to stand outside the
// unnamed namespace.
Q_DECLARE_METATYPE(TCiclo)
Q_DECLARE_METATYPE(TTempos)

class TstMetricas : public QObject {
    Q_OBJECT
private slots:
    // QTest pairs the slots by name: figuras_data fills the table, then figuras runs once per row.
    // Renaming one of a pair without the other breaks the link between them.
    void figuras_data();
    void figuras();
    void reinicioContinua();
    void rotulosComoEscritos_data();
    void rotulosComoEscritos();
    void leituraDeVolta_data();
    void leituraDeVolta();
    void arquivoAlheio_data();
    void arquivoAlheio();
    void gravadorAvisaEGuarda();
    void duasJanelasUmArquivo();
    void duasJanelasDoisProcessos();
    void nuncaMeioEscrito();
    void entradasHostis_data();
    void entradasHostis();
    void promtool();
    void nodeExporter();

private:
    // A run with answers, losses, an outage that raised the alarm and a recovery.
    QString ArquivoDeUmaExecucao(const QTemporaryDir &XDir);
};

void TstMetricas::figuras_data()
{
    // The column names and types must match the QFETCH calls of the test, which look them up at
    // run time and not when compiling.
    QTest::addColumn<QVector<TCiclo>>("ciclos");
    QTest::addColumn<QStringList>("esperadas"); // name value, for the names listed

    // The five replies add up to 26000790 microseconds, hence the sum 26.00079. Buckets are
    // cumulative and include their limit: 40 alone is within 5e-05, and the 200 one counts within
    // 0.0002, giving 2. The last cycle has two replies, 40 and 26000000, so its median is their
    // mean, 13.00002 seconds.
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
    // The first outage runs from its first lost cycle at 2000 to the answer at 9000, which is 7
    // seconds. The one at 11000 has just begun: it is counted, giving 2, but adds no time yet. The
    // last cycle had no reply, so its duration is the wait of 1000 ms, written as 1.
    QTest::newRow("queda com alarme e volta")
        << QVector<TCiclo>{{{100, 100, 100}, 0, false},     {{-1, -1, -1}, 2000, false},
                           {{-1, -1, -1}, 4500, false},     {{-1, -1, -1}, 7000, true},
                           {{-1, 200, -1}, 9000, false},    {{-1, -1, -1}, 11000, false}}
        << QStringList{"smokeping_requests_total 18", "smokeping_response_duration_seconds_count 4",
                       "probe_success 0",             "probe_duration_seconds 1",
                       "velmora_alarm_active 0",      "velmora_outages_total 2",
                       "velmora_outage_seconds_total 7"};
    // An outage still going on already adds its time up to the last cycle: from 0 to 2500 ms makes
    // 2.5 seconds.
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
    // Gravar is called without Verificar before it, on a path where nothing exists yet, and must
    // create the file.
    QVERIFY(M.Gravar());
    // Samples are compared as text, so the way a number is printed is checked too: 3000 ms must
    // read "3.000", not "3".
    const QStringList TmpLidas = Amostras(QString::fromUtf8(LerArquivo(Dir.filePath("velmora.prom"))));
    for (const QString &E : esperadas)
        QVERIFY2(TmpLidas.contains(E), qPrintable(E + QStringLiteral(" not in\n") + TmpLidas.join(u'\n')));
}

void TstMetricas::reinicioContinua()
{
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("velmora.prom");
    {
        // The inner block destroys the first TMetricas before the second is made, so whatever the
        // second knows about the earlier cycles can come from nowhere but the file.
        TMetricas M(Arquivo);
        QVERIFY(M.Verificar());
        M.Ciclo(Host, Host, {1000, -1, 3000}, 1000, false, 1000);
        // This leaves the run in the middle of an outage, the state the last two checks are about.
        M.Ciclo(Host, Host, {-1, -1, -1}, 3000, false, 1000);
        QVERIFY(M.Gravar());
    }
    TMetricas M(Arquivo);
    QVERIFY(M.Verificar());
    M.Ciclo(Host, Host, {2000, 2000, 2000}, 60000, false, 1000);
    QVERIFY(M.Gravar());
    const QString T = QString::fromUtf8(LerArquivo(Arquivo));
    // Two cycles of three requests before the restart and one after make 9. The replies are 1000
    // and 3000, then three of 2000: 5 replies and 10000 microseconds, so the sum is 0.01. Within
    // 0.0016 there is just the 1000 one, within 0.0032 all five.
    QCOMPARE(Valor(T, "smokeping_requests_total"), QStringLiteral("9"));
    QCOMPARE(Valor(T, "smokeping_response_duration_seconds_count"), QStringLiteral("5"));
    QCOMPARE(Valor(T, "smokeping_response_duration_seconds_sum"), QStringLiteral("0.01"));
    QCOMPARE(Valor(T, "smokeping_response_duration_seconds_bucket{le=\"0.0016\"}"), QStringLiteral("1"));
    QCOMPARE(Valor(T, "smokeping_response_duration_seconds_bucket{le=\"0.0032\"}"), QStringLiteral("5"));
    // The outage of the last run ended with it: counted, its time unknown.
    QCOMPARE(Valor(T, "velmora_outages_total"), QStringLiteral("1"));
    // The next answer came at 60000, 57 seconds after the outage began, but nobody watched in
    // between, so that gap must not be added as outage time.
    QCOMPARE(Valor(T, "velmora_outage_seconds_total"), QStringLiteral("0"));
}

// Whatever the address and description hold, each line has them as typed,
// escaped as the format asks, and a restart reads them back.
void TstMetricas::rotulosComoEscritos_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("ip");
    // Texts with %1 to %9 would be changed if the lines were built with chained QString::arg
    // calls, since a later call also replaces the markers that an earlier value brought in.
    QTest::newRow("%1 a %9") << QStringLiteral("casa %1 %2 %3 %4 %5 %6 %7 %8 %9") << QStringLiteral("fe80::10%eth0");
    QTest::newRow("%4 no ip") << QStringLiteral("roteador") << QStringLiteral("%4");
    // The ip ends in a backslash. Written unescaped it would escape the closing quote of the label
    // and spoil the rest of the line.
    QTest::newRow("aspas e barras") << QStringLiteral("sala \"b\" \\ c:\\%1") << QStringLiteral("::1\\");
    // A raw line break would split the sample into two lines. The ip has one at its very end,
    // where trimming would lose it.
    QTest::newRow("quebra de linha") << QStringLiteral("linha 1\nlinha 2 %3") << QStringLiteral("10.0.0.1\n");
    QTest::newRow("acentos") << QStringLiteral("escritório ✓") << QStringLiteral("192.168.0.1");
}

void TstMetricas::rotulosComoEscritos()
{
    QFETCH(QString, host);
    QFETCH(QString, ip);
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("velmora.prom");
    // Each pass makes a new TMetricas, so the second has to recognise the escaped labels the first
    // wrote. If it did not, the totals would stay at 3 requests and 2 replies instead of 6 and 4.
    for (int I = 0; I < 2; ++I) { // a restart between the two
        TMetricas M(Arquivo);
        M.Ciclo(host, ip, {80, 90, -1}, 1000 + I * 2500, false, 1000);
        QVERIFY(M.Gravar());
    }
    const QByteArray T = LerArquivo(Arquivo);
    const QString R = Rotulos(host, ip);
    const QStringList L = Amostras(QString::fromUtf8(T), R);
    QVERIFY2(L.contains(QStringLiteral("smokeping_requests_total 6")), T.constData());
    QVERIFY2(L.contains(QStringLiteral("smokeping_response_duration_seconds_bucket{le=\"0.0001\"} 4")), T.constData());
    QVERIFY2(L.contains(QStringLiteral("smokeping_response_duration_seconds_count 4")), T.constData());
    // The median of 80 and 90 microseconds is 85, that is 8.5e-05 seconds.
    QVERIFY2(L.contains(QStringLiteral("probe_duration_seconds 8.5e-05")), T.constData());
    // Every sample line is one of this series.
    for (const QByteArray &Linha : T.split('\n'))
        QVERIFY2(Linha.isEmpty() || Linha.startsWith('#') || QString::fromUtf8(Linha).contains(R), Linha.constData());
    VERIFICAR_PROMTOOL(T);
}

// What a file holds for the watched host is read back as far as it is valid,
// and no counter ever goes down from it.
void TstMetricas::leituraDeVolta_data()
{
    QTest::addColumn<QByteArray>("arquivo"); // after the first line, the host's own lines
    QTest::addColumn<TTempos>("tempos");
    QTest::addColumn<QStringList>("esperadas");
    const QByteArray R = "{host=\"127.0.0.1\",ip=\"127.0.0.1\"}";
    const QByteArray H = "smokeping_response_duration_seconds";
    // Writes bucket lines for the first limits of Les, one per value given. The rows pass 20
    // values, which covers the finite limits and leaves +Inf out.
    const auto Baldes = [&](const QList<int> &XValores) {
        QByteArray B;
        for (int I = 0; I < XValores.size(); ++I)
            B += H + "_bucket{host=\"127.0.0.1\",ip=\"127.0.0.1\",le=\"" + Les[I] + "\"} " +
                 QByteArray::number(XValores[I]) + "\n";
        return B;
    };
    const TTempos Respostas{100, 100, 100}, Nenhuma{-1, -1, -1};

    // The value read is 2^63 + 3 and three requests are added, so the last digits must be exact. A
    // double steps by 2048 at this size and a signed 64 bit integer does not reach it.
    QTest::newRow("acima de 2^63") << "smokeping_requests_total" + R + " 9223372036854775811\n" << Respostas
                                   << QStringList{"smokeping_requests_total 9223372036854775814"};
    // Adding 3 to 2^64 - 1 in 64 bits would wrap round to 2. The expected text is 2^64, the double
    // nearest to the true total of 2^64 + 2.
    QTest::newRow("no limite de 64 bits") << "smokeping_requests_total" + R + " 18446744073709551615\n" << Respostas
                                          << QStringList{"smokeping_requests_total 18446744073709551616"};
    // Too large for an integer, yet a valid sample. At this size the three new requests vanish in
    // the rounding, and the value must still not fall.
    QTest::newRow("1e30") << "smokeping_requests_total" + R + " 1e30\n" + H + "_sum" + R + " 1e30\n" << Respostas
                          << QStringList{"smokeping_requests_total 1e+30", H + "_sum 1e+30"};
    // The line for +Inf is cut off and there is no count, so the total is taken from the buckets:
    // 10 read plus 3 new replies make 13. No sum was read either, so it holds just the new ones,
    // 0.0003.
    QTest::newRow("cortado depois dos baldes")
        << Baldes(QList<int>(20, 10)) + H + "_bucket{host=\"127.0.0.1\",ip=\"127.0.0.1\",le=\"+In" << Respostas
        << QStringList{H + "_count 13", H + "_bucket{le=\"+Inf\"} 13", H + "_bucket{le=\"0.0001\"} 13", H + "_sum 0.0003"};
    // These buckets contradict each other: 7 in the first, 2 in the later ones, and a count of 1.
    // The result must be cumulative without lowering any of them, so everything is raised to 7.
    QTest::newRow("baldes acima do count")
        << Baldes(QList<int>{7} + QList<int>(19, 2)) + H + "_count" + R + " 1\n" << Nenhuma
        << QStringList{H + "_bucket{le=\"0.0001\"} 7", H + "_bucket{le=\"26.2144\"} 7", H + "_count 7",
                       H + "_bucket{le=\"+Inf\"} 7"};
    // The file says the last cycle failed and this run starts with a loss, so it is the same
    // outage going on: 4 stays 4. In the next row the last cycle had succeeded, so the loss opens
    // a new outage and 4 becomes 5.
    QTest::newRow("queda em curso no reinício")
        << "probe_success" + R + " 0\nvelmora_outages_total" + R + " 4\nvelmora_outage_seconds_total" + R + " 10\n"
        << Nenhuma << QStringList{"velmora_outages_total 4", "velmora_outage_seconds_total 10", "probe_success 0"};
    QTest::newRow("queda acabada antes") << "probe_success" + R + " 1\nvelmora_outages_total" + R + " 4\n" << Nenhuma
                                         << QStringList{"velmora_outages_total 5"};
    // None of these values can be a counter, so each counts as absent and the total starts from
    // zero: 3 requests, 1 outage, no replies.
    QTest::newRow("negativo, NaN e lixo")
        << "smokeping_requests_total" + R + " -5\nvelmora_outages_total" + R + " NaN\n" + H + "_count" + R + " %4\n"
        << Nenhuma << QStringList{"smokeping_requests_total 3", "velmora_outages_total 1", H + "_count 0"};
    // Of 5, 9 and 7 the largest is kept and the three new requests are added, 12. Adding the
    // repeated lines together would give 24, and taking the last one 10.
    QTest::newRow("repetida, a maior vale") << "smokeping_requests_total" + R + " 5\nsmokeping_requests_total" + R +
                                                   " 9\nsmokeping_requests_total" + R + " 7\n"
                                            << Nenhuma << QStringList{"smokeping_requests_total 12"};
    QTest::newRow("rótulos em outra ordem")
        << QByteArray("smokeping_requests_total{ip=\"127.0.0.1\",host=\"127.0.0.1\"} 30\n") << Nenhuma
        << QStringList{"smokeping_requests_total 33"};
    // Times are kept in whole units, milliseconds for outages and microseconds for replies. A
    // finer value is rounded up, 2.0001 to 2.001, because rounding down would make the counter
    // fall.
    QTest::newRow("frações abaixo da unidade")
        << "velmora_outage_seconds_total" + R + " 2.0001\n" + H + "_sum" + R + " 0.0000001\n" << Nenhuma
        << QStringList{"velmora_outage_seconds_total 2.001", H + "_sum 0.000001"};
    // A sample with a timestamp after its value is not taken over, so the count holds the new
    // cycle and nothing else.
    QTest::newRow("com carimbo de tempo") << "smokeping_requests_total" + R + " 50 1700000000000\n" << Nenhuma
                                          << QStringList{"smokeping_requests_total 3"};
}

void TstMetricas::leituraDeVolta()
{
    QFETCH(QByteArray, arquivo);
    QFETCH(TTempos, tempos);
    QFETCH(QStringList, esperadas);
    // The path cannot be opened, so the outcome depends on the text handed to Mesclar and the
    // cycles held in memory, and no file is touched.
    TMetricas M(QStringLiteral("/nonexistent/velmora.prom"));
    M.Ciclo(Host, Host, tempos, 1000, false, 1000);
    // The marker line comes first, as in a file TMetricas wrote, and the row's lines follow it.
    const QByteArray T = M.Mesclar(QByteArray(TMetricas::Marca) + '\n' + arquivo);
    const QStringList TmpLidas = Amostras(QString::fromUtf8(T));
    for (const QString &E : esperadas)
        QVERIFY2(TmpLidas.contains(E), qPrintable(E + QStringLiteral(" not in\n") + TmpLidas.join(u'\n')));
    // One line per series: none of those read stays beside the new ones.
    QCOMPARE(TmpLidas.size(), 30);
    // Both sides go through the same reading, so the lines it leaves out, such as -5 or a cut last
    // line, set no lower bound. A counter missing afterwards reads as -1 and fails.
    const QMap<QString, double> Antes = Contadores(arquivo), Depois = Contadores(T);
    for (auto It = Antes.begin(); It != Antes.end(); ++It)
        QVERIFY2(Depois.value(It.key(), -1) >= It.value(), qPrintable(It.key()));
    VERIFICAR_PROMTOOL(T);
}

// A file that is neither absent nor one Velmora wrote is never replaced.
void TstMetricas::arquivoAlheio_data()
{
    QTest::addColumn<QByteArray>("conteudo");
    QTest::addColumn<bool>("existe");
    QTest::addColumn<QString>("motivo"); // empty: it is written
    const QString Alheio = QStringLiteral(" não é um arquivo de métricas do Velmora e não será substituído");
    QTest::newRow("ausente") << QByteArray() << false << QString();
    QTest::newRow("vazio") << QByteArray() << true << QString();
    QTest::newRow("só brancos") << QByteArray("\n  \n") << true << QString();
    // This content has no marker line and is accepted for its header of a known family, so files
    // written before the marker can go on being used.
    QTest::newRow("de uma versão anterior") << ArquivoAntigo << true << QString();
    QTest::newRow("nosso") << QByteArray(TMetricas::Marca) + '\n' << true << QString();
    // A line of ours further down is not enough when the text begins with something else. The next
    // row checks the same for valid metrics of another program.
    QTest::newRow("texto") << QByteArray("lista de compras\nsmokeping_requests_total 3\n") << true << Alheio;
    QTest::newRow("métricas de outro programa")
        << QByteArray("# HELP node_cpu_seconds_total CPU.\n# TYPE node_cpu_seconds_total counter\n"
                      "node_cpu_seconds_total 3\n# HELP smokeping_requests_total Echo requests sent.\n")
        << true << Alheio;
    // The literal is split after \x7f because the E that follows would be read as another hex
    // digit. The length is given because the data holds zero bytes, where a plain conversion would
    // stop.
    QTest::newRow("binário") << QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0", 10) << true << Alheio;
    // existe is false because the test makes a folder in place of the file, and it knows to do so
    // from this very text.
    QTest::newRow("pasta") << QByteArray() << false << QStringLiteral(" é uma pasta");
}

void TstMetricas::arquivoAlheio()
{
    QFETCH(QByteArray, conteudo);
    QFETCH(bool, existe);
    QFETCH(QString, motivo);
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("velmora.prom");
    if (existe)
        QVERIFY(GravarTexto(Arquivo, conteudo));
    if (motivo == QStringLiteral(" é uma pasta"))
        QVERIFY(QDir(Dir.path()).mkdir("velmora.prom"));
    TMetricas M(Arquivo);
    QString TmpVerificado, TmpGravado;
    // The answer is asked for twice on purpose: Verificar tells in advance, and Gravar must decide
    // for itself with the same message, as a caller may go straight to it.
    QCOMPARE(M.Verificar(&TmpVerificado), motivo.isEmpty());
    M.Ciclo(Host, Host, {100, 100, 100}, 1000, false, 1000);
    QCOMPARE(M.Gravar(&TmpGravado), motivo.isEmpty());
    if (motivo.isEmpty()) {
        QVERIFY(LerArquivo(Arquivo).startsWith(QByteArray(TMetricas::Marca) + '\n'));
    } else {
        QCOMPARE(TmpVerificado, Arquivo + motivo);
        QCOMPARE(TmpGravado, TmpVerificado);
        // For the folder row both sides are empty, since a folder cannot be opened as a file.
        QCOMPARE(LerArquivo(Arquivo), conteudo);
    }
}

// The window's writer says once why it does not write, holds the cycles,
// and writes them all once the file may be written.
void TstMetricas::gravadorAvisaEGuarda()
{
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("notas.txt");
    QVERIFY(GravarTexto(Arquivo, "lista de compras\n"));
    // The mutex and the list are declared before the writer, so they outlive it and a callback
    // during its destruction still finds them. The lock is there because the callback may come
    // from another thread.
    std::mutex TmpMutex;
    QStringList TmpFalhas;
    {
        TGravadorMetricas G(Arquivo, [&](const QString &X) {
            std::lock_guard<std::mutex> L(TmpMutex);
            TmpFalhas << X;
        });
        for (int I = 0; I < 2; ++I) {
            G.Ciclo(Host, Host, {100, 100, 100}, 1000 + I * 2500, false, 1000);
            // Waiting after each cycle makes two separate attempts out of the two cycles. Together
            // they could fail in a single attempt, and one message would then prove nothing.
            G.Esvaziar();
        }
        {
            std::lock_guard<std::mutex> L(TmpMutex);
            QCOMPARE(TmpFalhas, QStringList{QStringLiteral("Métricas não gravadas: ") + Arquivo +
                                            QStringLiteral(" não é um arquivo de métricas do Velmora e não será "
                                                           "substituído")});
        }
        QCOMPARE(LerArquivo(Arquivo), QByteArray("lista de compras\n"));
        QVERIFY(QFile::remove(Arquivo));
        // No Esvaziar follows this cycle: leaving the block must be enough for the writer to put
        // out what it still holds.
        G.Ciclo(Host, Host, {100, 100, 100}, 6000, false, 1000);
    }
    // Nine requests are three cycles: the two held back while the file was refused and the one
    // after it was removed.
    QCOMPARE(Valor(QString::fromUtf8(LerArquivo(Arquivo)), "smokeping_requests_total"), QStringLiteral("9"));
    QCOMPARE(TmpFalhas.size(), 1);
}

// One window per host on one file: each keeps the other's series.
void TstMetricas::duasJanelasUmArquivo()
{
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("velmora.prom");
    const QString Outro = QStringLiteral("127.0.0.2");
    TMetricas A(Arquivo), B(Arquivo);
    A.Ciclo(Host, Host, {100, 100, 100}, 1000, false, 1000);
    QVERIFY(A.Gravar());
    B.Ciclo(Outro, Outro, {-1, -1, -1}, 1500, false, 1000);
    QVERIFY(B.Gravar());
    // A writes a second time over a file that already holds its own first cycle. The expected 6
    // shows that it does not add its earlier figures as if someone else had counted them, which
    // would give 9.
    A.Ciclo(Host, Host, {100, 100, 100}, 3000, false, 1000);
    QVERIFY(A.Gravar());
    const QByteArray T = LerArquivo(Arquivo);
    QCOMPARE(Valor(QString::fromUtf8(T), "smokeping_requests_total"), QStringLiteral("6"));
    QVERIFY(Amostras(QString::fromUtf8(T), Rotulos(Outro, Outro)).contains(QStringLiteral("smokeping_requests_total 3")));
    QVERIFY(Amostras(QString::fromUtf8(T), Rotulos(Outro, Outro)).contains(QStringLiteral("probe_success 0")));
    // Each family once, its samples together.
    QCOMPARE(T.count("# TYPE smokeping_requests_total counter"), 1);
    VERIFICAR_PROMTOOL(T);
}

// Two windows in two processes on one file (a file an earlier version wrote,
// with lines added by hand): A watches 127.0.0.1, then moves to 127.0.0.2
// while B goes on with 127.0.0.1. A reader sees the counters of 127.0.0.1
// only grow, and the lines nobody of them owns stay as they were.
void TstMetricas::duasJanelasDoisProcessos()
{
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("velmora.prom");
    QVERIFY(GravarTexto(Arquivo, ArquivoAntigo + Alheias.join('\n') + '\n'));
    QProcessEnvironment TmpAmbiente = QProcessEnvironment::systemEnvironment();
    // Both children run this same program. The variable makes main turn into JanelaFilha, and its
    // value tells them which file to share.
    TmpAmbiente.insert(QString::fromLatin1(VarFilho), Arquivo);
    QProcess A, B;
    for (QProcess *P : {&A, &B}) {
        P->setProcessEnvironment(TmpAmbiente);
        // Standard output stays a pipe because the "ok" answers come through it, while errors go
        // straight to the test's own output.
        P->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        P->start(QCoreApplication::applicationFilePath(), {});
    }
    // A failed QVERIFY returns from the function at once, so the cleanup hangs on a guard. Closing
    // the input ends the child's read loop; a child that is still busy after 10 seconds is killed.
    const auto TmpFim = qScopeGuard([&] {
        for (QProcess *P : {&A, &B}) {
            P->closeWriteChannel();
            if (!P->waitForFinished(10000))
                P->kill();
            P->waitForFinished();
        }
    });
    QVERIFY(A.waitForStarted() && B.waitForStarted());
    // A child that has ended also counts as ready. The wait then stops early and the comparison
    // with "ok" fails with whatever the child said, instead of running out the full minute.
    const auto Pronto = [](QProcess &P) { return P.canReadLine() || P.state() != QProcess::Running; };
    const auto Resposta = [](QProcess &P) { return P.readLine().trimmed(); };

    // The first two commands run one after the other. B starts when A has already written 10
    // cycles of the same host, so it must go on from A's totals.
    A.write("127.0.0.1 10\n");
    QVERIFY(QTest::qWaitFor([&] { return Pronto(A); }, 60000));
    QCOMPARE(Resposta(A), QByteArray("ok"));
    B.write("127.0.0.1 40\n");
    QVERIFY(QTest::qWaitFor([&] { return Pronto(B); }, 60000));
    QCOMPARE(Resposta(B), QByteArray("ok"));

    // From here both write at the same time. A has moved to another host and must leave alone the
    // series it wrote before, because B now raises it.
    A.write("127.0.0.2 150\n");
    B.write("127.0.0.1 150\n");
    QMap<QString, double> TmpAntes;
    int TmpLeituras = 0;
    QElapsedTimer TmpEspera;
    TmpEspera.start();
    bool TmpAPronto = false, TmpBPronto = false;
    while (!(TmpAPronto && TmpBPronto) && TmpEspera.elapsed() < 120000) {
        // QProcess receives output while events are processed. Without this call, canReadLine
        // would not see the answers and the loop would run until its time limit.
        QCoreApplication::processEvents();
        TmpAPronto = TmpAPronto || Pronto(A);
        TmpBPronto = TmpBPronto || Pronto(B);
        const QByteArray T = LerArquivo(Arquivo);
        ++TmpLeituras;
        const QList<QByteArray> L = T.split('\n');
        for (const QByteArray &X : Alheias)
            QVERIFY2(L.contains(X), (X + " not in\n" + T).constData());
        // Two of the lines added by hand carry this host. A third would mean that a merge had
        // copied one of them.
        QCOMPARE(T.count("host=\"remoto\""), 2);
        const QMap<QString, double> TmpAgora = Contadores(T);
        for (auto It = TmpAntes.begin(); It != TmpAntes.end(); ++It)
            QVERIFY2(TmpAgora.value(It.key(), -1) >= It.value(),
                     qPrintable(QStringLiteral("%1 went from %2 to %3 after %4 reads")
                                    .arg(It.key())
                                    .arg(It.value())
                                    .arg(TmpAgora.value(It.key(), -1))
                                    .arg(TmpLeituras)));
        // Each read is compared with the one just before it, so even a short dip between two
        // writes shows if a read falls on it.
        TmpAntes = TmpAgora;
    }
    qInfo("%d reads while both wrote", TmpLeituras);
    QCOMPARE(Resposta(A), QByteArray("ok"));
    QCOMPARE(Resposta(B), QByteArray("ok"));
    const QByteArray T = LerArquivo(Arquivo);
    // 10 cycles from A and 40 + 150 from B are 200 cycles of three requests, 600. The 150 cycles
    // of A on the other host make 450.
    QCOMPARE(Valor(QString::fromUtf8(T), "smokeping_requests_total"), QStringLiteral("600"));
    QVERIFY(Amostras(QString::fromUtf8(T), Rotulos("127.0.0.2", "127.0.0.2"))
                .contains(QStringLiteral("smokeping_requests_total 450")));
    VERIFICAR_PROMTOOL(T);
}

// The other window of duasJanelasDoisProcessos: for each "host cycles" line
// read, that many cycles of that host, each written; then "ok".
int JanelaFilha(int argc, char **argv)
{
    QCoreApplication TmpApp(argc, argv);
    TMetricas M(qEnvironmentVariable(VarFilho));
    // K goes on from one command to the next, so the start times keep rising even when the host
    // changes.
    int64_t K = 0;
    for (std::string Linha; std::getline(std::cin, Linha);) {
        const QStringList P = QString::fromStdString(Linha).split(u' ');
        // A missing or unreadable number becomes 0 and the loop does not run, so P[1] is never
        // needed.
        for (int I = 0; I < P.value(1).toInt(); ++I, ++K) {
            // Every seventh cycle is lost, which makes outages come and go. In the others the
            // second request fails whenever K is a multiple of 3, and the first reply varies from
            // 100 to 149.
            const std::array<int32_t, 3> T = K % 7 == 6 ? std::array<int32_t, 3>{-1, -1, -1}
                                                        : std::array<int32_t, 3>{int32_t(100 + K % 50),
                                                                                 K % 3 ? 2000 : -1, 40000};
            M.Ciclo(P[0], P[0], T, 1'700'000'000'000 + K * 2500, false, 1000);
            QString TmpErro;
            if (!M.Gravar(&TmpErro)) {
                std::printf("%s\n", qPrintable(TmpErro));
                return 1;
            }
        }
        std::printf("ok\n");
        // Output to a pipe is buffered in blocks. Without the flush the parent would wait for an
        // "ok" still sitting here.
        std::fflush(stdout);
    }
    return 0;
}

// A reader polling the file while cycles are written sees whole files only.
void TstMetricas::nuncaMeioEscrito()
{
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("velmora.prom");
    TMetricas M(Arquivo);
    M.Ciclo(Host, Host, {100, 100, 100}, 0, false, 1000);
    // The file must exist before the reader starts, because from then on a failed open counts as a
    // fault.
    QVERIFY(M.Gravar());
    // The file is judged by its two ends: the marker with the first header at the top, the last
    // gauge and a line break at the bottom. Changing the order of the families means changing
    // these two texts.
    const QByteArray Inicio = QByteArray(TMetricas::Marca) + "\n# HELP smokeping_requests_total";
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
            // One open file is read to its end. If the writer changed that same file in place, the
            // reader could catch it empty or cut short.
            const QByteArray B = F.readAll();
            const QList<QByteArray> L = B.trimmed().split('\n');
            if (!B.startsWith(Inicio) || !L.last().startsWith(Fim) || !B.endsWith('\n'))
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
    // Without at least one read, finding no partial files would prove nothing.
    QVERIFY(Lidas > 0);
    QCOMPARE(Partidas.load(), 0);
}

// The seeds of fuzz_metricas through a read, its cycles and a write: what
// promtool cannot check inside the fuzzer. The file is valid text whatever
// was read, the counters read only grow, and a second write keeps every
// line of the first that is not the host's own.
void TstMetricas::entradasHostis_data()
{
    QTest::addColumn<QByteArray>("semente");
    // The folder is looked for relative to the sources, which works because main sets the source
    // path before the tests run.
    const QDir TmpDir(QFINDTESTDATA("fuzz/corpus/fuzz_metricas"));
    const QStringList TmpNomes = TmpDir.entryList(QDir::Files, QDir::Name);
    // An empty or missing corpus must show as a failure, not as a test that had no rows to run.
    QVERIFY(!TmpNomes.isEmpty());
    for (const QString &N : TmpNomes)
        QTest::newRow(qPrintable(N)) << LerArquivo(TmpDir.filePath(N));
}

void TstMetricas::entradasHostis()
{
    QFETCH(QByteArray, semente);
    const TSemente S = LerSemente(semente);
    const QString R = Rotulos(S.FHost, S.FIp);
    TMetricas M(QStringLiteral("/nonexistent/velmora.prom"));
    for (const TCiclo &C : S.FCiclos)
        M.Ciclo(S.FHost, S.FIp, C.FTemposUs, C.FInicioMs, C.FAlarme, 1000);
    // The seed's file part goes in as it is, without a marker line put before it, so Mesclar has
    // to cope with any bytes at all.
    const QByteArray T = M.Mesclar(S.FArquivo);

    QByteArray TmpSaida;
    // The macro is not used here because it allows no complaint. These files may hold other
    // programs' lines, so exit code 3, which promtool gives for lint findings, passes as well and
    // the findings are looked at one by one.
    const int TmpCodigo = Promtool(T, &TmpSaida);
    if (TmpCodigo == -1)
        QSKIP("promtool is not installed");
    // Lint may speak of what others wrote (a family without help), never of ours.
    QVERIFY2(TmpCodigo == 0 || TmpCodigo == 3, (TmpSaida + "\n" + T).constData());
    static const QRegularExpression Nossas(
        QStringLiteral("^(smokeping_|probe_success|probe_duration_seconds|velmora_)"));
    for (const QString &Queixa : QString::fromUtf8(TmpSaida).split(u'\n', Qt::SkipEmptyParts))
        QVERIFY2(!Nossas.match(Queixa).hasMatch(), qPrintable(Queixa + u'\n' + QString::fromUtf8(T)));

    // Picks the lines that hold no sample of this series: headers, blank lines, other hosts,
    // foreign text. Compared as lists, their order counts as well as their content.
    const auto NaoNossas = [&R](const QByteArray &X) {
        QList<QByteArray> L;
        for (const QByteArray &Linha : X.split('\n'))
            if (Amostras(QString::fromUtf8(Linha), R).isEmpty())
                L << Linha;
        return L;
    };
    const QMap<QString, double> Lidos = Contadores(S.FArquivo, R), Escritos = Contadores(T, R);
    for (auto It = Lidos.begin(); It != Lidos.end(); ++It)
        QVERIFY2(Escritos.value(It.key(), -1) >= It.value(), qPrintable(It.key()));
    const QString H = QStringLiteral("smokeping_response_duration_seconds");
    // In a histogram the +Inf bucket and the count are the same number, whatever contradictory
    // values were read.
    QCOMPARE(Escritos.value(H + "_bucket{le=\"+Inf\"}"), Escritos.value(H + "_count"));
    double TmpAnterior = 0;
    for (const char *const Le : Les) {
        // A missing bucket gives -1, below the starting 0, so this loop checks both that each
        // limit is present and that the values do not fall from one to the next.
        const double V = Escritos.value(H + "_bucket{le=\"" + Le + "\"}", -1);
        QVERIFY2(V >= TmpAnterior, qPrintable(Le));
        TmpAnterior = V;
    }

    M.Ciclo(S.FHost, S.FIp, {100, -1, 200}, 1'800'000'000'000, false, 1000);
    // M now merges into its own output. Lines that are not its own must pass through unchanged,
    // otherwise a file would drift a little with each write.
    const QByteArray T2 = M.Mesclar(T);
    QCOMPARE(NaoNossas(T2), NaoNossas(T));
    const QMap<QString, double> Depois = Contadores(T2, R);
    for (auto It = Escritos.begin(); It != Escritos.end(); ++It)
        QVERIFY2(Depois.value(It.key(), -1) >= It.value(), qPrintable(It.key()));
}

QString TstMetricas::ArquivoDeUmaExecucao(const QTemporaryDir &XDir)
{
    // The file lives in the caller's temporary folder and disappears with it, so the caller has to
    // keep XDir until it has finished reading.
    const QString Arquivo = XDir.filePath("velmora.prom");
    TMetricas M(Arquivo);
    int64_t T = 1'700'000'000'000;
    // Three of these five cycles have three replies and two have two, 13 in all. The recovery adds
    // 3, hence the 16 that nodeExporter expects.
    for (int I = 0; I < 5; ++I, T += 2500)
        M.Ciclo(Host, Host, {15000, I % 2 ? -1 : 16000, 14000}, T, false, 1000);
    // Six lost cycles, the alarm on from the fifth. The answer after them starts 6 * 2500 ms after
    // the first loss, so the outage lasts 15 seconds; all twelve cycles together sent 36 requests.
    for (int I = 0; I < 6; ++I, T += 2500)
        M.Ciclo(Host, Host, {-1, -1, -1}, T, I >= 4, 1000);
    M.Ciclo(Host, Host, {15000, 15500, 16000}, T, false, 1000);
    M.Gravar();
    return Arquivo;
}

void TstMetricas::promtool()
{
    QTemporaryDir Dir;
    VERIFICAR_PROMTOOL(LerArquivo(ArquivoDeUmaExecucao(Dir)));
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
    // Group and others must both be able to read. A file left with the private mode 0600, common
    // for temporary files, would fail here. The message shows the mode in octal.
    QVERIFY2((Info.st_mode & 0044) == 0044, qPrintable(QString::number(Info.st_mode & 0777, 8)));

    const quint16 Porta = TFakeBotApi::PortaLivre();
    QProcess P;
    P.setProcessChannelMode(QProcess::MergedChannels);
    // The other collectors are switched off, so the answer depends on the textfile folder and not
    // on the machine the test runs on.
    P.start(Exporter, {QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(Porta),
                       QStringLiteral("--collector.disable-defaults"), QStringLiteral("--collector.textfile"),
                       QStringLiteral("--collector.textfile.directory=") + Dir.path()});
    QVERIFY(P.waitForStarted());
    QByteArray Corpo;
    QElapsedTimer Espera;
    Espera.start();
    // The exporter needs a moment before it listens, so the request is repeated every 100 ms until
    // a body comes, 20 seconds pass or the process ends.
    while (Corpo.isEmpty() && Espera.elapsed() < 20000 && P.state() == QProcess::Running) {
        QTest::qWait(100);
        Corpo = Get(Porta, "/metrics");
    }
    // It is stopped before its output is read, so that the log shown with a failure is as complete
    // as possible.
    P.terminate();
    P.waitForFinished(5000);
    const QByteArray Registro = P.readAll();
    QVERIFY2(!Corpo.isEmpty(), Registro.constData());
    const QString T = QString::fromUtf8(Corpo);
    // The exporter answers even when it could not parse a file and reports that in this gauge, so
    // a body alone is no proof.
    QVERIFY2(T.contains(QStringLiteral("node_textfile_scrape_error 0")), Registro.constData());
    QCOMPARE(Valor(T, "smokeping_requests_total"), QStringLiteral("36"));
    QCOMPARE(Valor(T, "velmora_outages_total"), QStringLiteral("1"));
    QCOMPARE(Valor(T, "velmora_alarm_active"), QStringLiteral("0"));
    QCOMPARE(Valor(T, "velmora_outage_seconds_total"), QStringLiteral("15"));
    QCOMPARE(Valor(T, "smokeping_response_duration_seconds_count"), QStringLiteral("16"));
}

int main(int argc, char **argv)
{
    // This comes before the application object is created: JanelaFilha makes its own, and a
    // process may have just one.
    if (!qEnvironmentVariableIsEmpty(VarFilho))
        return JanelaFilha(argc, argv);
    QCoreApplication TmpApp(argc, argv);
    TstMetricas TmpTeste;
    // Tells QFINDTESTDATA where the sources are; entradasHostis_data finds its corpus through it.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&TmpTeste, argc, argv);
}
#include "tst_metricas.moc"
