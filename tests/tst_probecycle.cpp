// The probe cycle with deterministic echo answers; also run under
// ThreadSanitizer, since the workers are our own threads.
#include "core/monitor/PingThread.h"

#include <QTest>

#include <atomic>
#include <mutex>
#include <set>

// Runs ping cycles against fake echo functions, so each expected value comes from the test itself
// and not from a network reply. DispararCiclo takes the address text, the number of workers and
// the echo function, and the tests then read each worker through Ready and PingResult. The fakes
// run on worker threads, so what they record needs a lock or an atomic. The last test builds a
// TPingThread directly, to check the handover of the result by itself.
Q_DECLARE_METATYPE(std::string)

class TstProbeCycle : public QObject {
    Q_OBJECT
private slots:
    void ciclo_data();
    void ciclo();
    void enderecoInvalidoNaoDispara();
    void falhaDoCorpoAindaTermina();
    void resultadoCompletoAoFicarPronto();
};

void TstProbeCycle::ciclo_data()
{
    QTest::addColumn<QString>("endereco");
    QTest::addColumn<bool>("responde");
    QTest::addColumn<QString>("sondado");

    QTest::newRow("respondido") << "127.0.0.1" << true << "127.0.0.1";
    QTest::newRow("sem resposta") << "127.0.0.1" << false << "127.0.0.1";
    QTest::newRow("normalizado") << "127.000.0.0001" << true << "127.0.0.1";
}

void TstProbeCycle::ciclo()
{
    QFETCH(QString, endereco);
    QFETCH(bool, responde);
    QFETCH(QString, sondado);

    std::mutex Trava;
    // A multiset, because the three workers probe the same address and a plain set would count it
    // once.
    std::multiset<std::string> Alvos;
    std::set<int> Indices;
    const TEchoFunc Echo = [&](const std::string &IP, int Index) {
        {
            std::lock_guard<std::mutex> Guard(Trava);
            Alvos.insert(IP);
            Indices.insert(Index);
        }
        TEchoAnswer Answer;
        Answer.Exists = responde;
        // The index makes each time distinct: worker 2 answers 9 ms, so results stored in the
        // wrong slot would show.
        Answer.PingTime = responde ? 7 + Index : -1;
        return Answer;
    };

    const TThreadArray Threads = DispararCiclo(endereco, 3, Echo, 100);
    QCOMPARE(Threads.size(), size_t(3));
    QVERIFY(CicloIniciado(Threads));
    // Read without Trava, which relies on DispararCiclo returning only after the workers have made
    // their calls.
    QCOMPARE(Alvos.count(sondado.toStdString()), size_t(3));
    QCOMPARE(Indices, (std::set<int>{0, 1, 2}));
    for (size_t I = 0; I < Threads.size(); ++I) {
        QVERIFY(Threads[I]->Ready());
        const TPingResult &R = Threads[I]->PingResult();
        QCOMPARE(QString::fromStdString(R.IPAdress), sondado);
        QCOMPARE(R.Exists, responde);
        QCOMPARE(R.PingTime, responde ? 7 + int(I) : 0); // no reply reads as 0 ms
        // The fake sets neither TTL nor size, so 128 and 32 are expected even without a reply.
        QCOMPARE(R.PingTTL, 128);
        QCOMPARE(R.PingBytes, 32);
    }
}

void TstProbeCycle::enderecoInvalidoNaoDispara()
{
    std::atomic<int> Chamadas{0};
    const TEchoFunc Echo = [&](const std::string &, int) {
        ++Chamadas;
        return TEchoAnswer{};
    };
    for (const QString &Texto : {QStringLiteral("abc"), QStringLiteral(""), QStringLiteral("::1"), QString(300, u'1')}) {
        const TThreadArray Threads = DispararCiclo(Texto, 3, Echo, 100);
        // A rejected address still gives three slots, all null, so callers must check
        // CicloIniciado before dereferencing one.
        QCOMPARE(Threads.size(), size_t(3));
        QVERIFY(!CicloIniciado(Threads));
        for (const auto &Thread : Threads)
            QVERIFY(!Thread);
    }
    QCOMPARE(Chamadas.load(), 0);
}

void TstProbeCycle::falhaDoCorpoAindaTermina()
{
    const TEchoFunc Echo = [](const std::string &, int Index) -> TEchoAnswer {
        // Only the middle worker throws. An exception leaving a std::thread's function would end
        // the process, so it has to be caught there and read as no reply.
        if (Index == 1)
            throw std::runtime_error("falha no envio");
        return TEchoAnswer{true, 3, 128, 32, false};
    };
    const TThreadArray Threads = DispararCiclo(QStringLiteral("127.0.0.1"), 3, Echo, 100);
    QVERIFY(CicloIniciado(Threads));
    QVERIFY(Threads[0]->PingResult().Exists);
    QVERIFY(Threads[1]->Ready());
    QVERIFY(!Threads[1]->PingResult().Exists);
    QCOMPARE(Threads[1]->PingResult().PingTime, 0);
    QVERIFY(Threads[2]->PingResult().Exists);
}

void TstProbeCycle::resultadoCompletoAoFicarPronto()
{
    // Polls Ready without the cycle's pauses: once it reads true, every field
    // must be visible (ThreadSanitizer reports a missing release/acquire).
    for (int Vez = 0; Vez < 200; ++Vez) {
        TPingResult Ping;
        Ping.IPAdress = "127.0.0.1";
        TPingThread Thread(Ping, 0, [](const std::string &, int) { return TEchoAnswer{true, 42, 128, 32, false}; });
        // Ready is the only synchronisation before the fields are read.
        while (!Thread.Ready())
            std::this_thread::yield();
        QCOMPARE(Thread.PingResult().PingTime, 42);
        QCOMPARE(Thread.PingResult().IPAdress, std::string("127.0.0.1"));
    }
}

QTEST_GUILESS_MAIN(TstProbeCycle)
#include "tst_probecycle.moc"
