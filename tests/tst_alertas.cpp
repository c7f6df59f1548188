// The alert decisions, cycle by cycle, without a window: the connection-loss
// alarm, the recovery notice, the degraded-link rules and the
// acknowledgement.
#include "core/alertas/Alertas.h"

#include <QTemporaryDir>
#include <QTest>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// A script of cycles: "N×R" is N cycles with R answers, "N×R@T" with reply
// times of T ms, one every 1.5 s; "reiniciar" resets, "reconhecer"
// acknowledges, "regras=P/L/J" sets new rules (loss %, median ms, window
// min), "estado" tells whether the link is degraded, "dormir=S" is a sleep
// of S seconds (no wait after it) and "confirmar=N" the answered cycles in
// a row that end an outage. What happened comes
// back as "index:event" lines, "index regras:event" for the new rules' own.
QStringList Rodar(const TRegrasDegradacao &XRegras, const QStringList &XRoteiro)
{
    TAlertas A(XRegras);
    QStringList TmpEventos;
    auto T0 = std::chrono::steady_clock::time_point{} + 1000h;
    int I = 0;
    for (const QString &Passo : XRoteiro) {
        if (Passo.startsWith(u"dormir=")) {
            const auto TmpSono = std::chrono::seconds(Passo.sliced(7).toInt());
            T0 += TmpSono;
            A.Acordou(T0 + std::chrono::milliseconds(int64_t(I) * 1500), 0s, TmpSono);
            continue;
        }
        if (Passo.startsWith(u"confirmar=")) {
            A.DefinirConfirmacao(Passo.sliced(10).toInt());
            continue;
        }
        if (Passo == u"reiniciar") {
            A.Reiniciar();
            continue;
        }
        if (Passo == u"reconhecer") {
            TmpEventos << QStringLiteral("%1:reconhecer=%2").arg(I).arg(A.Reconhecer());
            continue;
        }
        if (Passo == u"estado") {
            TmpEventos << QStringLiteral("%1:degradada=%2").arg(I).arg(A.Degradada());
            continue;
        }
        if (Passo.startsWith(u"regras=")) {
            const QStringList Valores = Passo.sliced(7).split(u'/');
            TRegrasDegradacao R;
            R.FPerdaPct = Valores[0].toDouble();
            R.FLatenciaMs = Valores[1].toInt();
            R.FJanelaMin = Valores[2].toInt();
            const TEventosAlerta E = A.DefinirRegras(R);
            for (const QString &Texto : {E.FDegradada, E.FNormalizada})
                if (!Texto.isEmpty())
                    TmpEventos << QStringLiteral("%1 regras:%2").arg(I).arg(Texto);
            continue;
        }
        const QStringList Partes = Passo.split(u'@');
        const int N = Partes[0].section(u'x', 0, 0).toInt();
        const int R = Partes[0].section(u'x', 1, 1).toInt();
        const int32_t Us = Partes.size() > 1 ? int32_t(Partes[1].toDouble() * 1000) : 1000;
        for (int K = 0; K < N; ++K, ++I) {
            TCicloAvaliado C;
            C.FRespostas = R;
            for (int P = 0; P < R; ++P)
                C.FTemposUs[size_t(P)] = Us;
            C.FInicio = T0 + std::chrono::milliseconds(int64_t(I) * 1500);
            C.FInicioMs = 1765800000000 + int64_t(I) * 1500;
            const TEventosAlerta E = A.Avaliar(C);
            if (E.FAlarme)
                TmpEventos << QStringLiteral("%1:alarme%2").arg(I).arg(E.FSilencioso ? " silencioso" : "");
            if (!E.FRetorno.isEmpty())
                TmpEventos << QStringLiteral("%1:%2").arg(I).arg(E.FRetorno);
            if (!E.FDegradada.isEmpty())
                TmpEventos << QStringLiteral("%1:%2").arg(I).arg(E.FDegradada);
            if (!E.FNormalizada.isEmpty())
                TmpEventos << QStringLiteral("%1:%2").arg(I).arg(E.FNormalizada);
        }
    }
    return TmpEventos;
}

} // namespace

class TstAlertas : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void ciclos_data();
    void ciclos();
    void contadorEAviso();
    void regrasDoIni_data();
    void regrasDoIni();
};

void TstAlertas::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
}

void TstAlertas::ciclos_data()
{
    QTest::addColumn<double>("perdaPct");
    QTest::addColumn<int>("latenciaMs");
    QTest::addColumn<QStringList>("roteiro");
    QTest::addColumn<QStringList>("eventos");

    // The connection-loss alarm, as the program always had it.
    QTest::newRow("cinco sem resposta") << 0.0 << 0 << QStringList{"5x0"} << QStringList{"4:alarme"};
    QTest::newRow("uma resposta zera") << 0.0 << 0 << QStringList{"4x0", "1x1", "5x0"} << QStringList{"9:alarme"};
    QTest::newRow("repete a cada cinco") << 0.0 << 0 << QStringList{"12x0"} << QStringList{"4:alarme", "9:alarme"};
    // The notice is for the host of the alarm, once.
    QTest::newRow("retorno depois do alarme")
        << 0.0 << 0 << QStringList{"6x0", "3x3", "2x0", "1x2"}
        << QStringList{"4:alarme", "6:Conexão restabelecida após 0h 0m 9s"};
    QTest::newRow("sem alarme, sem retorno") << 0.0 << 0 << QStringList{"4x0", "1x3"} << QStringList{};
    QTest::newRow("outro host, sem retorno")
        << 0.0 << 0 << QStringList{"5x0", "reiniciar", "1x3"} << QStringList{"4:alarme"};
    // Acknowledged: the repeats of that outage are silent, the next outage is not.
    QTest::newRow("reconhecido")
        << 0.0 << 0 << QStringList{"reconhecer", "5x0", "reconhecer", "10x0", "1x3", "5x0"}
        << QStringList{"0:reconhecer=0", "4:alarme", "5:reconhecer=1", "9:alarme silencioso", "14:alarme silencioso",
                       "15:Conexão restabelecida após 0h 0m 23s", "20:alarme"};
    QTest::newRow("reconhecer duas vezes")
        << 0.0 << 0 << QStringList{"5x0", "reconhecer", "reconhecer"}
        << QStringList{"4:alarme", "5:reconhecer=1", "5:reconhecer=0"};

    // One probe in three lost, a cycle every 1.5 s: judged once a minute of
    // cycles is in (cycle 40), raised once. The window [I-40, I] holds fewer
    // than 20 lossy cycles (under 16%) from cycle 101; a minute later it clears.
    QTest::newRow("perda sobe e normaliza")
        << 20.0 << 0 << QStringList{"80x2@20", "200x3@20"}
        << QStringList{"40:Conexão degradada: perda de 33% e mediana de 20 ms nos últimos 1 min",
                       "141:Conexão normalizada após 0h 2m 32s"};
    QTest::newRow("janela ainda incompleta") << 20.0 << 0 << QStringList{"39x1@20"} << QStringList{};
    // On the edge, one probe in six lost (16.7%): between the two marks it
    // neither clears nor rises again.
    QStringList TmpBeira{"50x2@20"};
    for (int I = 0; I < 100; ++I)
        TmpBeira << "1x2@20" << "1x3@20";
    QTest::newRow("na beira nao oscila")
        << 20.0 << 0 << TmpBeira
        << QStringList{"40:Conexão degradada: perda de 33% e mediana de 20 ms nos últimos 1 min"};
    // An outage is the alarm's: its lost cycles do not make the link degraded.
    QTest::newRow("queda nao e degradacao")
        << 20.0 << 0 << QStringList{"40x3@20", "20x0", "60x3@20"}
        << QStringList{"44:alarme", "49:alarme", "54:alarme", "59:alarme",
                       "60:Conexão restabelecida após 0h 0m 30s"};
    // Median under 120 ms once fewer than half the window is slow (cycle 65), clear a minute later.
    QTest::newRow("latencia") << 0.0 << 150 << QStringList{"45x3@200", "100x3@20"}
                              << QStringList{"40:Conexão degradada: perda de 0,0% e mediana de 200 ms nos últimos 1 min",
                                             "105:Conexão normalizada após 0h 1m 38s"};
    // New rules while degraded: the window stays and is judged again under
    // them, at once. Still degraded: nothing is said again; it clears later
    // as usual.
    QTest::newRow("regras mudadas, ainda degradada")
        << 20.0 << 0 << QStringList{"50x2@20", "regras=25/0/1", "estado", "50x2@20", "200x3@20"}
        << QStringList{"40:Conexão degradada: perda de 33% e mediana de 20 ms nos últimos 1 min", "50:degradada=1",
                       "156:Conexão normalizada após 0h 2m 54s"};
    // Loosened so that the window is under the new margin: normal at once.
    QTest::newRow("regras afrouxadas, normaliza")
        << 20.0 << 0 << QStringList{"50x2@20", "regras=50/0/1", "estado", "50x2@20"}
        << QStringList{"40:Conexão degradada: perda de 33% e mediana de 20 ms nos últimos 1 min",
                       "50 regras:Conexão normalizada após 0h 0m 14s", "50:degradada=0"};
    // Loosened to just above the loss, not under the margin: it goes on.
    QTest::newRow("regras afrouxadas na beira")
        << 20.0 << 0 << QStringList{"50x2@20", "regras=40/0/1", "estado", "200x3@20"}
        << QStringList{"40:Conexão degradada: perda de 33% e mediana de 20 ms nos últimos 1 min", "50:degradada=1",
                       "91:Conexão normalizada após 0h 1m 17s"};
    // Turned off: normal at once; turned on again, a window starts afresh.
    QTest::newRow("regras desligadas")
        << 20.0 << 0 << QStringList{"50x2@20", "regras=0/0/1", "estado", "50x2@20", "regras=20/0/1", "50x2@20"}
        << QStringList{"40:Conexão degradada: perda de 33% e mediana de 20 ms nos últimos 1 min",
                       "50 regras:Conexão normalizada após 0h 0m 14s", "50:degradada=0",
                       "140:Conexão degradada: perda de 33% e mediana de 20 ms nos últimos 1 min"};
    // A longer window is judged once it is whole again.
    QTest::newRow("janela maior")
        << 20.0 << 0 << QStringList{"50x2@20", "regras=20/0/2", "estado", "300x3@20"}
        << QStringList{"40:Conexão degradada: perda de 33% e mediana de 20 ms nos últimos 1 min", "50:degradada=1",
                       "172:Conexão normalizada após 0h 3m 18s"};
    // Tightened over a link that was fine: judged at once, said once.
    QStringList TmpApertada;
    for (int I = 0; I < 30; ++I)
        TmpApertada << "1x2@20" << "1x3@20";
    TmpApertada << "regras=10/0/1" << "estado" << "60x2@20";
    QTest::newRow("regras apertadas")
        << 20.0 << 0 << TmpApertada
        << QStringList{"60 regras:Conexão degradada: perda de 16% e mediana de 20 ms nos últimos 1 min",
                       "60:degradada=1"};
    // ... with a longer window: not before a whole one of cycles is in.
    TmpApertada.replace(TmpApertada.indexOf("regras=10/0/1"), "regras=10/0/2");
    QTest::newRow("regras apertadas, janela maior")
        << 20.0 << 0 << TmpApertada
        << QStringList{"60:degradada=0", "99:Conexão degradada: perda de 25% e mediana de 20 ms nos últimos 2 min"};
    // A night asleep in the middle: the window goes on from where it
    // stopped, as if the night had not been. Judged after a whole minute of
    // cycles, not at the first after the wake; normal again after as long.
    QTest::newRow("sono no meio da janela")
        << 20.0 << 0 << QStringList{"30x2@20", "dormir=28800", "20x2@20"}
        << QStringList{"40:Conexão degradada: perda de 33% e mediana de 20 ms nos últimos 1 min"};
    QTest::newRow("sono durante a degradacao")
        << 20.0 << 0 << QStringList{"80x2@20", "dormir=28800", "200x3@20"}
        << QStringList{"40:Conexão degradada: perda de 33% e mediana de 20 ms nos últimos 1 min",
                       "141:Conexão normalizada após 0h 2m 32s"};
    // A link back for one cycle in four: with three answers in a row asked
    // for, one outage, its alarm, and one notice from its first silent cycle
    // to the first of the three. As the program always had it, no alarm.
    QTest::newRow("retorno confirmado")
        << 0.0 << 0 << QStringList{"confirmar=3", "3x0", "1x3", "3x0", "1x3", "3x0", "3x3"}
        << QStringList{"5:alarme", "13:Conexão restabelecida após 0h 0m 17s"};
    QTest::newRow("retorno de um ciclo") << 0.0 << 0 << QStringList{"3x0", "1x3", "3x0", "1x3", "3x0", "3x3"}
                                         << QStringList{};
    QTest::newRow("reiniciar esquece") << 0.0 << 150 << QStringList{"45x3@200", "reiniciar", "39x3@200"}
                                       << QStringList{"40:Conexão degradada: perda de 0,0% e mediana de 200 ms nos "
                                                      "últimos 1 min"};
}

void TstAlertas::ciclos()
{
    QFETCH(double, perdaPct);
    QFETCH(int, latenciaMs);
    QFETCH(QStringList, roteiro);
    QFETCH(QStringList, eventos);
    TRegrasDegradacao Regras;
    Regras.FPerdaPct = perdaPct;
    Regras.FLatenciaMs = latenciaMs;
    Regras.FJanelaMin = 1;
    QCOMPARE(Rodar(Regras, roteiro), eventos);
}

// The counter and the latch as the window shows them, and the degraded latch.
void TstAlertas::contadorEAviso()
{
    TRegrasDegradacao Regras;
    Regras.FLatenciaMs = 150;
    Regras.FJanelaMin = 1;
    TAlertas A(Regras);
    TCicloAvaliado C;
    C.FInicio = std::chrono::steady_clock::time_point{} + 1000h;
    C.FInicioMs = QDateTime(QDate(2026, 12, 15), QTime(14, 2, 11)).toMSecsSinceEpoch();
    C.FRespostas = 0;
    for (int I = 0; I < 4; ++I)
        A.Avaliar(C);
    QCOMPARE(A.NumFalha(), 4);
    QVERIFY(!A.ComFalha());
    A.Avaliar(C);
    QCOMPARE(A.NumFalha(), 0);
    QVERIFY(A.ComFalha() && A.PodeReconhecer());
    // A new run keeps the counter and the latch, as the program always did.
    A.Avaliar(C);
    A.Reiniciar();
    QCOMPARE(A.NumFalha(), 1);
    QVERIFY(A.ComFalha() && !A.PodeReconhecer());

    C.FRespostas = 3;
    C.FTemposUs = {180000, 180000, 180000};
    for (int I = 0; I <= 40; ++I) {
        A.Avaliar(C);
        C.FInicio += 1500ms;
        C.FInicioMs += 1500;
    }
    QVERIFY(A.Degradada());
    QCOMPARE(A.TextoDegradada(), QStringLiteral("Conexão degradada desde 15-12-2026 14:03:11 (perda 0,0%, mediana 180 ms)"));
}

void TstAlertas::regrasDoIni_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<double>("perdaPct");
    QTest::addColumn<int>("latenciaMs");
    QTest::addColumn<int>("janelaMin");

    QTest::newRow("sem grupo") << QByteArray("[Telegram]\n") << 0.0 << 0 << 5;
    QTest::newRow("as tres") << QByteArray("[Alerta]\nPerdaPct=20\nLatenciaMs=150\nJanelaMin=10\n") << 20.0 << 150 << 10;
    QTest::newRow("so perda fracionaria") << QByteArray("[Alerta]\nPerdaPct=2.5\n") << 2.5 << 0 << 5;
    QTest::newRow("invalidos ficam desligados")
        << QByteArray("[Alerta]\nPerdaPct=-3\nLatenciaMs=abc\nJanelaMin=0\n") << 0.0 << 0 << 5;
    QTest::newRow("perda acima de 100") << QByteArray("[Alerta]\nPerdaPct=150\n") << 0.0 << 0 << 5;
}

void TstAlertas::regrasDoIni()
{
    QFETCH(QByteArray, ini);
    QFETCH(double, perdaPct);
    QFETCH(int, latenciaMs);
    QFETCH(int, janelaMin);
    QTemporaryDir Dir;
    QFile Arquivo(Dir.filePath("Velmora.ini"));
    QVERIFY(Arquivo.open(QIODevice::WriteOnly));
    Arquivo.write(ini);
    Arquivo.close();
    const TRegrasDegradacao R = LerRegrasDegradacao(Dir.path());
    QCOMPARE(R.FPerdaPct, perdaPct);
    QCOMPARE(R.FLatenciaMs, latenciaMs);
    QCOMPARE(R.FJanelaMin, janelaMin);
}

QTEST_GUILESS_MAIN(TstAlertas)
#include "tst_alertas.moc"
