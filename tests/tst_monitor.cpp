// Run counters, the probe line and the run summary.
#include "core/monitor/MyResul.h"
#include "core/monitor/PingThread.h"

#include <QTest>

#include <limits>

// Qt Test runs each private slot as a test and feeds the ones with a matching _data slot one row
// at a time. The checks build TMyResul and TPingResult values by hand, so no real probe is sent:
// the counters first, then the texts made from them.
class TstMonitor : public QObject {
    Q_OBJECT
private slots:
    void contadores();
    void linhaSonda_data();
    void linhaSonda();
    void resumo_data();
    void resumo();
    void mediaSobreviveAoClear();
    void textoPerda_data();
    void textoPerda();
    void contadorAlemDe32Bits();
};

// Two replies and one failure, interleaved: a failure raises Contador and Falhas but leaves the
// count of replies, their sum (10 + 30 = 40) and the extremes alone.
void TstMonitor::contadores()
{
    TMyResul R;
    R.AddTempo(10);
    R.IncFalha();
    R.AddTempo(30);
    QCOMPARE(R.Contador, 3);
    QCOMPARE(R.Falhas, 1);
    QCOMPARE(R.Count(), 2);
    QCOMPARE(R.Soma(), 40);
    QCOMPARE(R.Menor(), 10);
    QCOMPARE(R.Maior(), 30);
    // The rule the summary rests on: probes sent = replies + failures, here 3 = 2 + 1.
    QCOMPARE(R.Contador, R.Count() + R.Falhas);
    R.Clear();
    R.AddTempo(50); // the least and greatest start afresh after Clear
    QCOMPARE(R.Menor(), 50);
    QCOMPARE(R.Maior(), 50);
}

// Column names and types must match the QFETCH calls in linhaSonda. The sequence is zero-padded to
// five digits, the address right-aligned in 15 and the time in 4.
void TstMonitor::linhaSonda_data()
{
    QTest::addColumn<int>("sequencia");
    QTest::addColumn<QString>("endereco");
    QTest::addColumn<int>("tempo");
    QTest::addColumn<QString>("linha");

    QTest::newRow("primeira") << 1 << "127.0.0.1" << 0 << "00001       127.0.0.1 Bytes: 32 TTL: 128 Tempo:   0ms";
    // This address has exactly 15 characters, so it fills its column with no padding.
    QTest::newRow("endereco cheio") << 42 << "255.255.255.255" << 1234
                                    << "00042 255.255.255.255 Bytes: 32 TTL: 128 Tempo:1234ms";
    // A sixth digit widens the line instead of being cut; the same holds for the five-digit time
    // in the next row.
    QTest::newRow("seis digitos") << 100000 << "10.1.1.1" << 75 << "100000        10.1.1.1 Bytes: 32 TTL: 128 Tempo:  75ms";
    QTest::newRow("tempo largo") << 7 << "10.1.1.1" << 12345 << "00007        10.1.1.1 Bytes: 32 TTL: 128 Tempo:12345ms";
}

void TstMonitor::linhaSonda()
{
    QFETCH(int, sequencia);
    QFETCH(QString, endereco);
    QFETCH(int, tempo);
    QFETCH(QString, linha);

    TPingResult R;
    R.IPAdress = endereco.toStdString();
    R.PingTime = tempo;
    R.PingTTL = 128;
    R.PingBytes = 32;
    QCOMPARE(LinhaSonda(sequencia, R), linha);
    // With both numbers inside their columns the line has 53 characters, and the 6 of " -> OK"
    // make 59. The two overflowing rows are one longer, hence the guard.
    if (sequencia < 100000 && tempo < 10000)
        QCOMPARE((LinhaSonda(sequencia, R) + " -> OK").size(), 59);
}

void TstMonitor::resumo_data()
{
    QTest::addColumn<QVector<int>>("tempos"); // -1: a probe without answer
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("linhas");

    const QString Cab = QStringLiteral("Pacotes:");
    QTest::newRow("tres respondidos")
        << QVector<int>{10, 20, 30} << "en_US"
        << QStringList{Cab, "  Enviados....: 3", "  Recebidos...: 3", "  Perdidos....: 0 (0% de perda)",
                       "  Menor Tempo.: 10ms", "  Maior Tempo.: 30ms", "  Tempo Médio.: 20ms"};
    // The mean is over the replies received: 15, not 30/3.
    QTest::newRow("dois de tres")
        << QVector<int>{10, 20, -1} << "en_US"
        << QStringList{Cab, "  Enviados....: 3", "  Recebidos...: 2", "  Perdidos....: 1 (33.33% de perda)",
                       "  Menor Tempo.: 10ms", "  Maior Tempo.: 20ms", "  Tempo Médio.: 15ms"};
    QTest::newRow("virgula decimal")
        << QVector<int>{10, 20, -1} << "pt_BR"
        << QStringList{Cab, "  Enviados....: 3", "  Recebidos...: 2", "  Perdidos....: 1 (33,33% de perda)",
                       "  Menor Tempo.: 10ms", "  Maior Tempo.: 20ms", "  Tempo Médio.: 15ms"};
    // Without a reply there is no least, greatest or mean time, so the list ends after the loss
    // line.
    QTest::newRow("nenhum respondido")
        << QVector<int>{-1, -1, -1, -1, -1, -1} << "en_US"
        << QStringList{Cab, "  Enviados....: 6", "  Recebidos...: 0", "  Perdidos....: 6 (100% de perda)"};
    // Nothing sent still reads as 100% loss, with zero lost.
    QTest::newRow("nenhuma sonda") << QVector<int>{} << "pt_BR"
                                   << QStringList{Cab, "  Enviados....: 0", "  Recebidos...: 0",
                                                  "  Perdidos....: 0 (100% de perda)"};
    // 5 + 5 + 6 = 16 over 3 replies is 5.33, shown as 5ms; the loss is 4 of 7, 57.14%.
    QTest::newRow("media truncada, empates")
        << QVector<int>{5, 5, 6, -1, -1, -1, -1} << "en_US"
        << QStringList{Cab, "  Enviados....: 7", "  Recebidos...: 3", "  Perdidos....: 4 (57.14% de perda)",
                       "  Menor Tempo.: 5ms", "  Maior Tempo.: 6ms", "  Tempo Médio.: 5ms"};
    QTest::newRow("meia casa") << QVector<int>{1, -1} << "en_US"
                               << QStringList{Cab, "  Enviados....: 2", "  Recebidos...: 1",
                                              "  Perdidos....: 1 (50% de perda)", "  Menor Tempo.: 1ms",
                                              "  Maior Tempo.: 1ms", "  Tempo Médio.: 1ms"};
}

// Replays the row into a fresh TMyResul; a time of 0 would count as a reply, since only negatives
// mean failure. Comparing whole lists also fixes the order and number of lines, and the explicit
// locale keeps the result independent of the machine's.
void TstMonitor::resumo()
{
    QFETCH(QVector<int>, tempos);
    QFETCH(QString, locale);
    QFETCH(QStringList, linhas);

    TMyResul R;
    for (int Tempo : tempos) {
        if (Tempo < 0)
            R.IncFalha();
        else
            R.AddTempo(Tempo);
    }
    QCOMPARE(TextoResumo(R, QLocale(locale)), linhas);
}

// Clear resets the counters but not Media. The summary's text is dropped here, as only the state
// left in R matters.
void TstMonitor::mediaSobreviveAoClear()
{
    TMyResul R;
    R.AddTempo(10);
    R.AddTempo(20);
    TextoResumo(R, QLocale::c());
    QCOMPARE(R.Media, 15);
    R.Clear();
    QCOMPARE(R.Media, 15);
    QCOMPARE(R.Contador, 0);
    QCOMPARE(R.Count(), 0);
    R.IncFalha();
    TextoResumo(R, QLocale::c()); // nothing answered: the old mean stays
    QCOMPARE(R.Media, 15);
}

void TstMonitor::textoPerda_data()
{
    QTest::addColumn<double>("percent");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("texto");

    QTest::newRow("inteiro") << 100.0 << "en_US" << " (100% de perda)";
    QTest::newRow("zero") << 0.0 << "pt_BR" << " (0% de perda)";
    QTest::newRow("virgula") << 100.0 / 3 << "pt_BR" << " (33,33% de perda)";
    // 66.666… becomes 66.67: the percentage is rounded to two places, unlike the mean, which is
    // cut to whole milliseconds.
    QTest::newRow("ponto") << 200.0 / 3 << "en_US" << " (66.67% de perda)";
    QTest::newRow("uma casa") << 12.5 << "de_DE" << " (12,5% de perda)";
    // No loss rate gets this high; the value is there to show the thousands separator.
    QTest::newRow("milhar agrupado") << 1234.5 << "en_US" << " (1,234.5% de perda)";
    // Locales with digits of their own: their separators, ASCII digits, no trailing zeros.
    QTest::newRow("arabe, inteiro") << 100.0 << "ar_PS" << " (100% de perda)";
    QTest::newRow("arabe, decimais") << 100.0 / 3 << "ar_PS" << QString::fromUtf8(" (33\u066b33% de perda)");
    QTest::newRow("persa") << 50.0 << "fa_IR" << " (50% de perda)";
    QTest::newRow("bengali") << 100.0 << "bn_BD" << " (100% de perda)";
}

void TstMonitor::textoPerda()
{
    QFETCH(double, percent);
    QFETCH(QString, locale);
    QFETCH(QString, texto);
    QCOMPARE(TextoPerda(percent, QLocale(locale)), texto);
}

// Three probes every 1.3 s pass 2^31 after some 29 years: the count goes on.
void TstMonitor::contadorAlemDe32Bits()
{
    TMyResul R;
    // Starting at 2147483647 spares the test two billion calls. Falhas gets the same value so that
    // sent = replies + failures still holds with no replies yet.
    R.Contador = std::numeric_limits<int32_t>::max();
    R.Falhas = R.Contador;
    R.IncFalha();
    R.AddTempo(7);
    // Widened before the addition, as max + 2 would overflow in 32 bits. One failure and one reply
    // bring the count to 2147483649.
    QCOMPARE(R.Contador, int64_t(std::numeric_limits<int32_t>::max()) + 2);
    TPingResult P;
    P.IPAdress = "10.1.1.1";
    P.PingBytes = 32;
    P.PingTTL = 128;
    // The trailing space in the prefix proves that the number ends there.
    QVERIFY(LinhaSonda(R.Contador + 1, P).startsWith("2147483650 "));
    QVERIFY(TextoResumo(R, QLocale::c()).contains("  Enviados....: 2147483649"));
}

QTEST_GUILESS_MAIN(TstMonitor)
#include "tst_monitor.moc"
