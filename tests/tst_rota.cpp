// The route page's data: per-hop figures, the router-limit rule, the text
// report, and the probing loop against deterministic answers per TTL. Also
// run under ThreadSanitizer: the loop's workers are our own threads.
#include "core/Servicos.h"
#include "core/rota/EstatisticaRota.h"
#include "core/rota/MonitorRota.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <QRegularExpression>

#include <atomic>
#include <climits>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

// Has to stand at global scope, outside the unnamed namespace. It lets QVariant, and through it
// QSignalSpy, carry the hops that Atualizado sends.
Q_DECLARE_METATYPE(std::vector<TSaltoRota>)

namespace {

// A path spelled one letter per TTL: R a router that always answers, P a
// router that answers every other probe, F a router whose address flaps
// between two, S a silent TTL, D the destination (also at every TTL after
// it), X a router saying the destination is unreachable. After the last
// letter: silence, unless it was D.
class TRotasFalsas : public IRotas {
public:
    explicit TRotasFalsas(std::string XCaminho) : FCaminho(std::move(XCaminho)) {}

    TRotaLocal Rota(const std::string &) override { return {}; }

    // Runs on several workers at once. The counters change under the lock; the answer is then
    // worked out without it, from the TTL, this probe's turn and the constant path, so the same
    // turn at the same TTL gets the same answer.
    TSondaSalto Sondar(const std::string &XDestino, int XTtl, int XEsperaMs) override
    {
        int TmpVez = 0;
        {
            std::unique_lock<std::mutex> TmpLock(FMutex);
            // Turns count from 0 for each TTL, as the map creates a missing entry with zero. The
            // first probe is therefore an even turn: P answers it and F gives its 10.0 address.
            TmpVez = FVezes[XTtl]++;
            ++FSondas;
            FMaiorTtl = std::max(FMaiorTtl, XTtl);
            // Counted before the wait and announced at once, so AguardarEmVoo can see probes that
            // are still held. The wait releases the mutex, which lets other workers come in
            // meanwhile; when nothing is held it returns immediately.
            ++FEmVoo;
            FMudou.notify_all();
            // Held: the probe is out until released (or its wait is over).
            FMudou.wait_for(TmpLock, std::chrono::milliseconds(XEsperaMs), [this] { return !FSegurar; });
            --FEmVoo;
        }
        TSondaSalto TmpSonda;
        // Comes before the path is looked at, so every TTL is denied alike. The probe has already
        // been counted in FSondas.
        if (FSemPermissao) {
            TmpSonda.FSemPermissao = true;
            return TmpSonda;
        }
        char TmpLetra = 'S';
        // TTLs start at 1 and the string at 0. With "RRD", TTL 3 reads the D, and TTL 5 lies past
        // the end but still gets D from the branch below; with "RR", TTL 3 stays silent.
        if (XTtl <= int(FCaminho.size()))
            TmpLetra = FCaminho[size_t(XTtl - 1)];
        else if (!FCaminho.empty() && FCaminho.back() == 'D')
            TmpLetra = 'D';
        // The TTL is part of the address: hop 3 is 10.0.3.1. Its times alternate between 3000 and
        // 3500 µs, so its best is 3.0 ms and its worst 3.5 ms.
        const std::string TmpRoteador = "10.0." + std::to_string(XTtl) + ".1";
        // Alternate times: the figures of every hop are known.
        TmpSonda.FTempoUs = XTtl * 1000 + (TmpVez % 2) * 500;
        switch (TmpLetra) {
        case 'R':
            TmpSonda.FTipo = TSondaSalto::Expirou;
            TmpSonda.FEndereco = TmpRoteador;
            break;
        case 'P':
            // Odd turns are lost, so an even number of probes gives exactly 50% loss.
            TmpSonda.FTipo = TmpVez % 2 ? TSondaSalto::Silencio : TSondaSalto::Expirou;
            TmpSonda.FEndereco = TmpVez % 2 ? "" : TmpRoteador;
            break;
        case 'F':
            TmpSonda.FTipo = TSondaSalto::Expirou;
            TmpSonda.FEndereco = TmpVez % 2 ? "10.9." + std::to_string(XTtl) + ".1" : TmpRoteador;
            break;
        case 'D':
            TmpSonda.FTipo = TSondaSalto::Destino;
            TmpSonda.FEndereco = XDestino;
            break;
        case 'X':
            TmpSonda.FTipo = TSondaSalto::Inalcancavel;
            TmpSonda.FEndereco = TmpRoteador;
            break;
        default:
            TmpSonda.FTipo = TSondaSalto::Silencio;
            break;
        }
        // Catches S and the odd turns of P alike: a silent answer must carry neither an address
        // nor the time set above.
        if (TmpSonda.FTipo == TSondaSalto::Silencio) {
            TmpSonda.FEndereco.clear();
            TmpSonda.FTempoUs = -1;
        }
        return TmpSonda;
    }

    // Counts the requests for each address, so the tests can demand exactly one. Only the first
    // router has a name; the others return an empty one.
    std::string NomeReverso(const std::string &XEndereco, int) override
    {
        std::lock_guard<std::mutex> TmpLock(FMutex);
        ++FNomesPedidos[XEndereco];
        return XEndereco == "10.0.1.1" ? "gw.casa" : "";
    }

    // Releasing wakes every held probe, each of which then checks the flag again. Setting it
    // affects only probes that arrive later or are still waiting.
    void Segurar(bool XSegurar)
    {
        std::lock_guard<std::mutex> TmpLock(FMutex);
        FSegurar = XSegurar;
        FMudou.notify_all();
    }
    // Sleeps until at least XMinimo probes are out at the same moment, woken by each new arrival
    // in Sondar. Returns false if that doesn't happen within 10 s.
    bool AguardarEmVoo(int XMinimo)
    {
        std::unique_lock<std::mutex> TmpLock(FMutex);
        return FMudou.wait_for(TmpLock, std::chrono::seconds(10), [&] { return FEmVoo >= XMinimo; });
    }
    int EmVoo()
    {
        std::lock_guard<std::mutex> TmpLock(FMutex);
        return FEmVoo;
    }
    int Sondas()
    {
        std::lock_guard<std::mutex> TmpLock(FMutex);
        return FSondas;
    }
    int MaiorTtl()
    {
        std::lock_guard<std::mutex> TmpLock(FMutex);
        return FMaiorTtl;
    }
    // Lets a test measure from a chosen moment on, leaving out the higher TTLs tried while the
    // path was still being discovered.
    void ZerarMaiorTtl()
    {
        std::lock_guard<std::mutex> TmpLock(FMutex);
        FMaiorTtl = 0;
    }
    // Returns a copy made under the lock, so a test can go through it while workers are still
    // adding names.
    std::map<std::string, int> NomesPedidos()
    {
        std::lock_guard<std::mutex> TmpLock(FMutex);
        return FNomesPedidos;
    }

    // Atomic because Sondar reads it after letting go of the mutex.
    std::atomic<bool> FSemPermissao{false};

private:
    // Never changes after construction, which is why the workers may read it without the lock.
    const std::string FCaminho;
    std::mutex FMutex;
    // Serves two conditions: probes waiting to be released and a test waiting for probes to be
    // out. Both sides therefore use notify_all; waking a single waiter could pick the wrong one.
    std::condition_variable FMudou;
    std::map<int, int> FVezes;
    std::map<std::string, int> FNomesPedidos;
    int FSondas = 0;
    int FMaiorTtl = 0;
    int FEmVoo = 0;
    bool FSegurar = false;
};

// Installs XRotas for the test's scope; the services before come back at
// its end, after the last worker is gone (it may still call XRotas).
class TComRotas {
public:
    // Copies the current services and replaces only the routes. XRotas isn't owned and must
    // outlive this object, so the tests declare the fake first and it is destroyed last. Null
    // means there is no route service.
    explicit TComRotas(IRotas *XRotas) : FAntes(Servicos())
    {
        TServicos TmpServicos = FAntes;
        TmpServicos.FRotas = XRotas;
        InstalarServicos(TmpServicos);
    }
    ~TComRotas()
    {
        TMonitorRota::AguardarTrabalhadores(10000);
        InstalarServicos(FAntes);
    }

private:
    TServicos FAntes;
};

// Builds a hop without probing: the answers first, 1 ms each, then losses up to XEnviados.
// Salto(2, 12, 6) has 6 answers and 6 losses, or 50%. A hop without answers keeps an empty
// address.
TSaltoRota Salto(int XTtl, int XEnviados, int XRespostas)
{
    TSaltoRota S;
    S.FTtl = XTtl;
    for (int I = 0; I < XRespostas; ++I)
        S.FEstatistica.Resposta(1000);
    for (int I = XRespostas; I < XEnviados; ++I)
        S.FEstatistica.Perda();
    if (XRespostas)
        S.FEndereco = QStringLiteral("10.0.%1.1").arg(XTtl);
    return S;
}

} // namespace

// The first tests call the figures, the limit rule and the report directly. The later ones run a
// TMonitorRota against TRotasFalsas and need the event loop, which the QTRY macros and qWait keep
// turning.
class TstRota : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void figuras_data();
    void figuras();
    void limites_data();
    void limites();
    void relatorioAlinhado();
    void caminho_data();
    void caminho();
    void pararComRodadaFora();
    void destruirComRodadaFora();
    void semRotasNaoRastreia();
    void semPermissaoPara();
};

// Makes the type known at run time, before any test has a signal carrying it recorded by a spy or
// queued from another thread.
void TstRota::initTestCase()
{
    qRegisterMetaType<std::vector<TSaltoRota>>();
}

// The input is in microseconds and the expected figures in milliseconds. A figure of -1 means
// there is none yet, which differs from 0.
void TstRota::figuras_data()
{
    QTest::addColumn<QList<int>>("tempos"); // µs; -1 a loss
    QTest::addColumn<int>("snt");
    QTest::addColumn<double>("perda");
    QTest::addColumn<double>("last");
    QTest::addColumn<double>("avg");
    QTest::addColumn<double>("best");
    QTest::addColumn<double>("wrst");
    QTest::addColumn<double>("stdev");

    // With nothing sent the loss is 0%, not the result of dividing by zero.
    QTest::newRow("nada enviado") << QList<int>{} << 0 << 0.0 << -1.0 << -1.0 << -1.0 << -1.0 << -1.0;
    QTest::newRow("tudo perdido") << QList<int>{-1, -1, -1} << 3 << 100.0 << -1.0 << -1.0 << -1.0 << -1.0 << -1.0;
    // A single answer is enough for a deviation, and it is 0.
    QTest::newRow("uma resposta") << QList<int>{1500} << 1 << 0.0 << 1.5 << 1.5 << 1.5 << 1.5 << 0.0;
    // Population deviation of 10, 20, 30: sqrt(200/3).
    QTest::newRow("perda no meio") << QList<int>{10000, 20000, -1, 30000} << 4 << 25.0 << 30.0 << 20.0 << 10.0
                                   << 30.0 << 8.16497;
    // Last is the newest answer, not the newest probe.
    QTest::newRow("perda por último") << QList<int>{40000, 44000, -1} << 3 << 100.0 / 3 << 44.0 << 42.0 << 40.0
                                      << 44.0 << 2.0;
    QTest::newRow("iguais") << QList<int>{7000, 7000, 7000, 7000} << 4 << 0.0 << 7.0 << 7.0 << 7.0 << 7.0 << 0.0;
}

void TstRota::figuras()
{
    QFETCH(QList<int>, tempos);
    QFETCH(int, snt);
    QFETCH(double, perda);
    QFETCH(double, last);
    QFETCH(double, avg);
    QFETCH(double, best);
    QFETCH(double, wrst);
    QFETCH(double, stdev);

    TEstatisticaSalto E;
    for (int T : tempos) {
        if (T < 0)
            E.Perda();
        else
            E.Resposta(T);
    }
    // Expected values such as 8.16497 are rounded to five decimals, and QCOMPARE's relative
    // tolerance for doubles is far too tight for that.
    const auto Perto = [](double A, double B) { return std::abs(A - B) < 1e-4; };
    QCOMPARE(E.Enviados(), snt);
    QVERIFY2(Perto(E.PerdaPct(), perda), qPrintable(QString::number(E.PerdaPct())));
    QVERIFY2(Perto(E.UltimoMs(), last), qPrintable(QString::number(E.UltimoMs())));
    QVERIFY2(Perto(E.MediaMs(), avg), qPrintable(QString::number(E.MediaMs())));
    QVERIFY2(Perto(E.MelhorMs(), best), qPrintable(QString::number(E.MelhorMs())));
    QVERIFY2(Perto(E.PiorMs(), wrst), qPrintable(QString::number(E.PiorMs())));
    QVERIFY2(Perto(E.DesvioMs(), stdev), qPrintable(QString::number(E.DesvioMs())));
}

// The rule under test: loss at a hop counts as real only as far as the hops after it show it too.
// What doesn't carry on is the router limiting its own ICMP replies.
void TstRota::limites_data()
{
    // Per hop "sent/answered"; the marked hops by TTL; the path's loss.
    QTest::addColumn<QStringList>("saltos");
    QTest::addColumn<bool>("destino");
    QTest::addColumn<QList<int>>("marcados");
    QTest::addColumn<double>("perdaCaminho");

    QTest::newRow("limpo") << QStringList{"10/10", "10/10", "10/10"} << true << QList<int>{} << 0.0;
    // Hop 2 loses 40%, yet the hops behind it lose nothing: the packets did get through, so the
    // hop is marked.
    QTest::newRow("limite no meio") << QStringList{"10/10", "10/6", "10/10", "10/10"} << true << QList<int>{2}
                                    << 0.0;
    // The same 40% at hop 2, but here it reaches the destination, so it is path loss and no hop is
    // marked.
    QTest::newRow("perda até o fim") << QStringList{"10/10", "10/6", "10/6", "10/6"} << true << QList<int>{}
                                     << 40.0;
    // Loss grows from 20% to 40% and never falls again, so each hop's share is carried on by the
    // next and nothing is marked.
    QTest::newRow("perda que cresce") << QStringList{"10/10", "10/8", "10/6", "10/6"} << true << QList<int>{}
                                      << 40.0;
    // Hop 2 loses more than the rest carries: the part beyond 20% is its own.
    QTest::newRow("parte não segue") << QStringList{"10/10", "10/5", "10/8", "10/8"} << true << QList<int>{2}
                                     << 20.0;
    // The destination loses nothing, so neither the 30% of hop 1 nor the 20% of hop 3 can be loss
    // on the path.
    QTest::newRow("dois limites") << QStringList{"10/7", "10/10", "10/8", "10/10"} << true << QList<int>{1, 3}
                                  << 0.0;
    // A router that never answers while the path goes on, and one beyond it
    // that limits: a mute hop says nothing about the hops before it.
    QTest::newRow("salto mudo") << QStringList{"10/10", "10/5", "10/0", "10/10"} << true << QList<int>{2, 3}
                                << 0.0;
    // The destination silent: the path breaks there, nothing is a limit.
    QTest::newRow("caminho partido") << QStringList{"10/10", "10/5", "10/0", "10/0"} << false << QList<int>{}
                                     << 100.0;
    // Nothing lies beyond the destination to contradict its loss, so its 30% is the loss of the
    // path.
    QTest::newRow("destino perde") << QStringList{"10/10", "10/10", "10/7"} << true << QList<int>{} << 30.0;
}

void TstRota::limites()
{
    QFETCH(QStringList, saltos);
    QFETCH(bool, destino);
    QFETCH(QList<int>, marcados);
    QFETCH(double, perdaCaminho);

    std::vector<TSaltoRota> TmpSaltos;
    // "10/6" becomes 10 sent and 6 answered; the position in the list gives the TTL, starting at
    // 1.
    for (const QString &S : saltos) {
        const QStringList P = S.split(QLatin1Char('/'));
        TmpSaltos.push_back(Salto(int(TmpSaltos.size()) + 1, P[0].toInt(), P[1].toInt()));
    }
    TmpSaltos.back().FDestino = destino;
    // Needs the complete list, since a hop is judged by those after it, and writes FLimiteIcmp
    // into the hops themselves.
    MarcarLimites(TmpSaltos);
    QList<int> TmpMarcados;
    for (const TSaltoRota &S : TmpSaltos) {
        if (S.FLimiteIcmp) {
            TmpMarcados << S.FTtl;
            QCOMPARE(NotaSalto(S), QStringLiteral("provável limite de ICMP do roteador"));
        }
    }
    QCOMPARE(TmpMarcados, marcados);
    QCOMPARE(PerdaCaminho(TmpSaltos), perdaCaminho);
}

void TstRota::relatorioAlinhado()
{
    // Hop 2 answers half of its probes while hop 3 answers all of them, so the report has one
    // marked row to annotate.
    std::vector<TSaltoRota> TmpSaltos{Salto(1, 12, 12), Salto(2, 12, 6), Salto(3, 12, 12)};
    TmpSaltos[0].FNome = QStringLiteral("gw.casa");
    // A thirteenth answer of 123.456 ms gives hop 1 a figure wider than its neighbours; it puts
    // the alignment to the test and is later looked for as 123.5.
    TmpSaltos[0].FEstatistica.Resposta(123456);
    TmpSaltos[2].FDestino = true;
    TmpSaltos[2].FEndereco = QStringLiteral("10.0.3.9");
    MarcarLimites(TmpSaltos);
    // A fixed moment with a one-digit month, minute and second, so the title also shows whether
    // they are padded with zeros.
    const QDateTime TmpQuando(QDate(2024, 5, 17), QTime(14, 3, 9));
    const QString TmpTexto = RelatorioRota(QStringLiteral("10.0.3.9"), TmpQuando, TmpSaltos);
    QVERIFY2(TmpTexto.startsWith(QStringLiteral("Rota até 10.0.3.9 em 17/05/2024 14:03:09\n")), qPrintable(TmpTexto));
    const QStringList TmpLinhas = TmpTexto.split(QLatin1Char('\n'));
    // On a string list this looks for an entry the pattern matches as a whole, which is why it
    // ends in ".*".
    const qsizetype TmpCab = TmpLinhas.indexOf(QRegularExpression(QStringLiteral("Salto .*")));
    // Checked before any row is indexed: the title has to come before the header, and three hop
    // rows after it.
    QVERIFY2(TmpCab > 0 && TmpLinhas.size() >= TmpCab + 4, qPrintable(TmpTexto));
    const QString TmpCabecalho = TmpLinhas[TmpCab];
    // Every figure ends under the end of its header; the host starts under its own.
    for (const char *Coluna : {"Loss%", "Snt", "Last", "Avg", "Best", "Wrst", "StDev"}) {
        // TmpFim is the position just past the header's last letter. A right-aligned figure has a
        // character just before it, and a space or the end of the line at it.
        const qsizetype TmpFim = TmpCabecalho.indexOf(QLatin1String(Coluna)) + qsizetype(qstrlen(Coluna));
        for (int L = 1; L <= 3; ++L) {
            const QString &TmpLinha = TmpLinhas[TmpCab + L];
            QVERIFY2(TmpLinha.size() >= TmpFim && (TmpLinha.size() == TmpFim || TmpLinha[TmpFim] == QLatin1Char(' ')) &&
                         TmpLinha[TmpFim - 1] != QLatin1Char(' '),
                     qPrintable(QStringLiteral("%1 na linha %2:\n%3").arg(QLatin1String(Coluna)).arg(L).arg(TmpTexto)));
        }
    }
    const qsizetype TmpHost = TmpCabecalho.indexOf(QStringLiteral("Host"));
    QCOMPARE(TmpLinhas[TmpCab + 1].mid(TmpHost, 18), QStringLiteral("gw.casa (10.0.1.1)"));
    QVERIFY(TmpLinhas[TmpCab + 1].contains(QStringLiteral(" 123.5 "))); // worst, one decimal
    QVERIFY(TmpLinhas[TmpCab + 2].endsWith(QStringLiteral("provável limite de ICMP do roteador")));
    QVERIFY(TmpLinhas[TmpCab + 2].contains(QStringLiteral(" 50.0% ")));
    // The path's loss is the destination's, so the 50% at hop 2 doesn't appear here.
    QVERIFY(TmpTexto.contains(QStringLiteral("Perda do caminho (a do destino): 0.0%")));
}

// "linhas" is the number of rows the monitor should settle on, and "segundo" is empty where hop 2
// is silent or doesn't exist.
void TstRota::caminho_data()
{
    QTest::addColumn<QString>("caminho");
    QTest::addColumn<int>("linhas");
    QTest::addColumn<bool>("alcanca");
    QTest::addColumn<QList<int>>("marcados");
    QTest::addColumn<double>("perdaCaminho"); // within one probe's share
    QTest::addColumn<QString>("segundo");     // hop 2's address after the last round

    QTest::newRow("limpo") << "RRRD" << 4 << true << QList<int>{} << 0.0 << "10.0.2.1";
    // P loses every other probe while the destination answers them all, so hop 2 is a limit and
    // the path's loss stays 0.
    QTest::newRow("limite no meio") << "RPRRD" << 5 << true << QList<int>{2} << 0.0 << "10.0.2.1";
    // Not reached: three silent TTLs after the last that answered.
    QTest::newRow("perda até o fim") << "RPPP" << 7 << false << QList<int>{} << 100.0 << "10.0.2.1";
    // Three silent TTLs end the path; the rows show them.
    QTest::newRow("destino mudo") << "RR" << 5 << false << QList<int>{} << 100.0 << "10.0.2.1";
    // A single silent TTL doesn't end the path. It keeps its row without an address and is marked,
    // because the destination behind it answers.
    QTest::newRow("salto mudo no meio") << "RSRD" << 4 << true << QList<int>{2} << 0.0 << "";
    // The unreachable answer ends the path at its own row: two rows, with no silent TTLs tried
    // after it. The destination was never reached, hence 100%.
    QTest::newRow("inalcançável") << "RX" << 2 << false << QList<int>{} << 100.0 << "10.0.2.1";
    QTest::newRow("destino no primeiro") << "D" << 1 << true << QList<int>{} << 0.0 << "";
    // A long path is found within its first rounds, and no further.
    QTest::newRow("longo") << "RRRRRRRRRRRRD" << 13 << true << QList<int>{} << 0.0 << "10.0.2.1";
}

void TstRota::caminho()
{
    QFETCH(QString, caminho);
    QFETCH(int, linhas);
    QFETCH(bool, alcanca);
    QFETCH(QList<int>, marcados);
    QFETCH(double, perdaCaminho);
    QFETCH(QString, segundo);

    // Declared before TmpCom, so it is destroyed after it, when TmpCom has already waited for the
    // workers that call it.
    TRotasFalsas TmpRotas(caminho.toStdString());
    TComRotas TmpCom(&TmpRotas);
    std::vector<TSaltoRota> TmpVistos;
    // The smallest number of probes sent on any row. It is 0 for an empty list, as INT_MAX would
    // make the waits below pass before any result has come.
    const auto MenorSnt = [&TmpVistos] {
        int TmpMenor = TmpVistos.empty() ? 0 : INT_MAX;
        for (const TSaltoRota &S : TmpVistos)
            TmpMenor = std::min(TmpMenor, S.FEstatistica.Enviados());
        return TmpMenor;
    };
    {
        TMonitorRota TmpMonitor;
        // Short times let the fifteen rounds finish quickly. No packet is sent, since TRotasFalsas
        // gives the answers.
        TmpMonitor.DefinirIntervalo(40);
        TmpMonitor.DefinirEspera(30);
        // Each signal replaces the whole list, so after the monitor is gone TmpVistos still holds
        // its last state.
        connect(&TmpMonitor, &TMonitorRota::Atualizado, this,
                [&](const std::vector<TSaltoRota> &XSaltos) { TmpVistos = XSaltos; });
        QVERIFY(TmpMonitor.Iniciar(QStringLiteral("10.0.99.9")));
        QCOMPARE(TmpMonitor.Destino(), QStringLiteral("10.0.99.9"));
        // The length must have settled before the highest TTL is reset below; otherwise probes of
        // the discovery would be counted as ordinary rounds.
        QTRY_VERIFY_WITH_TIMEOUT(int(TmpVistos.size()) == linhas && MenorSnt() >= 4, 20000);
        // Once found, each round probes the path's own length only.
        TmpRotas.ZerarMaiorTtl();
        QTRY_VERIFY_WITH_TIMEOUT(MenorSnt() >= 15, 20000);
        // Equality checks both sides: no round probed past the path's end, and the last hop was
        // still being probed.
        QCOMPARE(TmpRotas.MaiorTtl(), linhas);
        TmpMonitor.Parar();
    }

    QCOMPARE(int(TmpVistos.size()), linhas);
    QList<int> TmpMarcados;
    for (int I = 0; I < linhas; ++I) {
        const TSaltoRota &S = TmpVistos[size_t(I)];
        QCOMPARE(S.FTtl, I + 1);
        if (S.FLimiteIcmp)
            TmpMarcados << S.FTtl;
        // Every hop that always answers has the known times: the TTL in ms and half a ms more.
        if (S.FEstatistica.Respostas() == S.FEstatistica.Enviados()) {
            // Hop 3 answers in 3000 and 3500 µs by turns, so 3.0 and 3.5 are expected. Silent and
            // half-silent hops don't get here, since they have fewer answers than probes.
            QCOMPARE(S.FEstatistica.MelhorMs(), double(S.FTtl));
            QCOMPARE(S.FEstatistica.PiorMs(), S.FTtl + 0.5);
        }
        // Only the last row may be the destination, and only on a path that reaches it.
        QCOMPARE(S.FDestino, alcanca && I == linhas - 1);
    }
    QCOMPARE(TmpMarcados, marcados);
    const TEstatisticaSalto &TmpFim = TmpVistos.back().FEstatistica;
    // Allows one probe of difference: with 15 sent, that is about 6.7 points.
    QVERIFY2(std::abs(PerdaCaminho(TmpVistos) - perdaCaminho) <= 100.0 / TmpFim.Enviados() + 1e-9,
             qPrintable(QString::number(PerdaCaminho(TmpVistos))));
    // The path "D" has a single row, so there is no second one to read.
    if (linhas >= 2)
        QCOMPARE(TmpVistos[1].FEndereco, segundo);
    if (alcanca)
        QCOMPARE(TmpVistos.back().FEndereco, QStringLiteral("10.0.99.9"));
    // One reverse lookup per address, and its name on the row.
    TMonitorRota::AguardarTrabalhadores(10000);
    // Many rounds saw the same addresses, yet each may be looked up only once: the name has to be
    // remembered.
    for (const auto &[TmpEndereco, TmpVezes] : TmpRotas.NomesPedidos())
        QVERIFY2(TmpVezes == 1, TmpEndereco.c_str());
    if (caminho.startsWith(QLatin1Char('R')))
        QCOMPARE(TmpVistos[0].FNome, QStringLiteral("gw.casa"));
}

void TstRota::pararComRodadaFora()
{
    // A router whose address flaps: the row lists the newest.
    TRotasFalsas TmpRotas("RFRD");
    TComRotas TmpCom(&TmpRotas);
    TMonitorRota TmpMonitor;
    TmpMonitor.DefinirIntervalo(40);
    TmpMonitor.DefinirEspera(30);
    QSignalSpy TmpAtualizado(&TmpMonitor, &TMonitorRota::Atualizado);
    QVERIFY(TmpMonitor.Iniciar(QStringLiteral("10.0.99.9")));
    QTRY_VERIFY_WITH_TIMEOUT(TmpAtualizado.size() >= 5 && TmpMonitor.Saltos().size() == 4, 20000);
    QCOMPARE(int(TmpMonitor.Saltos().size()), 4);
    const int TmpVezF = TmpMonitor.Saltos()[1].FEstatistica.Enviados();
    QCOMPARE(TmpMonitor.Saltos()[1].FEndereco,
             TmpVezF % 2 ? QStringLiteral("10.0.2.1") : QStringLiteral("10.9.2.1"));
    // Both of its addresses looked up once, however often it flapped.
    QTRY_COMPARE_WITH_TIMEOUT(TmpRotas.NomesPedidos().count("10.9.2.1"), size_t(1), 5000);
    for (const auto &[TmpEndereco, TmpVezes] : TmpRotas.NomesPedidos())
        QVERIFY2(TmpVezes == 1, TmpEndereco.c_str());

    // Stopped while a round is out: its answers come in and change nothing.
    TmpMonitor.DefinirEspera(5000);
    // The wait was raised to 5 s just before, because a held probe gives up when its wait ends; at
    // 30 ms the round could be over before Parar.
    TmpRotas.Segurar(true);
    // One probe for each of the path's four TTLs: the whole round is out.
    QTRY_COMPARE_WITH_TIMEOUT(TmpRotas.EmVoo(), 4, 10000);
    const std::vector<TSaltoRota> TmpAntes = TmpMonitor.Saltos();
    TmpMonitor.Parar();
    QVERIFY(!TmpMonitor.Ativo());
    // Cleared after the stop, so any signal counted from here on came too late.
    TmpAtualizado.clear();
    const int TmpSondas = TmpRotas.Sondas();
    TmpRotas.Segurar(false);
    QVERIFY(TMonitorRota::AguardarTrabalhadores(10000));
    // Runs the event loop so that results posted by the workers are delivered. 200 ms is also five
    // intervals, enough for a timer still running to start new probes and change the count.
    QTest::qWait(200);
    QCOMPARE(TmpAtualizado.size(), 0);
    QCOMPARE(TmpRotas.Sondas(), TmpSondas);
    QCOMPARE(TmpMonitor.Saltos().size(), TmpAntes.size());
    for (size_t I = 0; I < TmpAntes.size(); ++I)
        QCOMPARE(TmpMonitor.Saltos()[I].FEstatistica.Enviados(), TmpAntes[I].FEstatistica.Enviados());

    // Started again: fresh figures.
    QVERIFY(TmpMonitor.Iniciar(QStringLiteral("10.0.99.9")));
    QTRY_VERIFY_WITH_TIMEOUT(TmpAtualizado.size() >= 1, 20000);
    // At least five updates came before the stop, so a count that carried on from there would be
    // higher, not lower.
    QVERIFY(TmpMonitor.Saltos().back().FEstatistica.Enviados() < TmpAntes.back().FEstatistica.Enviados());
    TmpMonitor.Parar();
}

void TstRota::destruirComRodadaFora()
{
    TRotasFalsas TmpRotas("RRRRD");
    TComRotas TmpCom(&TmpRotas);
    int TmpAtualizados = 0;
    {
        // On the heap so that it can be deleted at a chosen moment, with its probes still out.
        auto *TmpMonitor = new TMonitorRota;
        TmpMonitor->DefinirEspera(5000);
        connect(TmpMonitor, &TMonitorRota::Atualizado, this, [&] { ++TmpAtualizados; });
        // Held before the start, so that not even the first probe gets an answer.
        TmpRotas.Segurar(true);
        QVERIFY(TmpMonitor->Iniciar(QStringLiteral("10.0.99.9")));
        QVERIFY(TmpRotas.AguardarEmVoo(3));
        QVERIFY(TMonitorRota::TrabalhadoresVivos() >= 3);
        // Its answers are due now; the monitor goes first, without waiting for them.
        delete TmpMonitor;
        // The workers are still there right after the delete: the destructor didn't wait for them.
        // They depend on TRotasFalsas, not on the monitor.
        QVERIFY(TMonitorRota::TrabalhadoresVivos() >= 3);
    }
    TmpRotas.Segurar(false);
    QVERIFY(TMonitorRota::AguardarTrabalhadores(10000));
    QTest::qWait(100); // anything they posted would be delivered now
    // The answers came in after the monitor was deleted, so none of them may reach the slot.
    QCOMPARE(TmpAtualizados, 0);
    QCOMPARE(TMonitorRota::TrabalhadoresVivos(), 0);
}

void TstRota::semRotasNaoRastreia()
{
    // Null stands for a machine without a route service.
    TComRotas TmpCom(nullptr);
    TMonitorRota TmpMonitor;
    QSignalSpy TmpFalha(&TmpMonitor, &TMonitorRota::Falha);
    QVERIFY(!TmpMonitor.Iniciar(QStringLiteral("10.0.99.9")));
    // The failure is already there when Iniciar returns, with no event loop run in between.
    QCOMPARE(TmpFalha.size(), 1);
    QVERIFY(TmpFalha[0][0].toString().startsWith(QStringLiteral("Não é possível rastrear a rota")));
    QVERIFY(!TmpMonitor.Ativo());
    QCOMPARE(TMonitorRota::TrabalhadoresVivos(), 0);
}

void TstRota::semPermissaoPara()
{
    TRotasFalsas TmpRotas("RD");
    // Set before the start, so the very first probe is denied.
    TmpRotas.FSemPermissao = true;
    TComRotas TmpCom(&TmpRotas);
    TMonitorRota TmpMonitor;
    TmpMonitor.DefinirIntervalo(40);
    TmpMonitor.DefinirEspera(30);
    QSignalSpy TmpFalha(&TmpMonitor, &TMonitorRota::Falha);
    // The start still succeeds: the missing permission only shows in a probe's answer, so it is
    // reported later, through Falha.
    QVERIFY(TmpMonitor.Iniciar(QStringLiteral("10.0.99.9")));
    QTRY_COMPARE_WITH_TIMEOUT(TmpFalha.size(), 1, 10000);
    // The message has to name the Linux setting that decides which groups may open ping sockets,
    // so the user knows what to change.
    QVERIFY(TmpFalha[0][0].toString().contains(QStringLiteral("ping_group_range")));
    QVERIFY(!TmpMonitor.Ativo());
    QVERIFY(TMonitorRota::AguardarTrabalhadores(10000));
    const int TmpSondas = TmpRotas.Sondas();
    QTest::qWait(200);
    QCOMPARE(TmpRotas.Sondas(), TmpSondas);
    // Several probes may be denied in the same round, but the user is told once.
    QCOMPARE(TmpFalha.size(), 1);
}

QTEST_GUILESS_MAIN(TstRota)
#include "tst_rota.moc"
