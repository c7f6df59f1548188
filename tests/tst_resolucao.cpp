// Choosing the address among a lookup's answers, telling a name from an
// address, and the periodic lookup against a resolver whose answers the
// test gives, one of which never comes back until released. Also run under
// ThreadSanitizer: the lookups run on our own threads.
#include "core/resolucao/Nomes.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

using TLista = std::vector<std::string>;

// Answers per name in the order given (the last one repeats); a name in
// FPresos blocks until Soltar. Never destroyed: abandoned workers may still
// be inside it; every test releases its own at the end, also on failure.
class TResolvedorRoteiro : public IResolvedor {
public:
    // Runs on the lookup's own thread while the test thread reads the counters, so everything from
    // the call count to the copy of the answer happens under FTrava. Only the wait for a held name
    // gives the lock up.
    TResolucao Resolver(const std::string &XNome, int XFamilia, int) override
    {
        std::unique_lock TmpTrava(FTrava);
        ++FChamadas;
        FFamilias.push_back(XFamilia);
        FThreads.push_back(std::this_thread::get_id());
        // Wakes EsperarChamadas, which counts calls on entry. A call counted here may still be
        // blocked or not yet have its answer.
        FMudou.notify_all();
        if (FPresos.count(XNome)) {
            ++FDentro;
            FMudou.notify_all();
            // The wait releases FTrava, so the test can go on calling the other methods while this
            // worker is held. It looks at FSolto alone, so a Prender that follows Soltar at once
            // could hold the worker again; wait for EsperarSaidas in between.
            FMudou.wait(TmpTrava, [&] { return FSolto; });
            --FDentro;
            // Counted before the answer is picked, but the lock is kept until return, so whoever
            // sees the new count knows that the answer has left the queue. What the caller then
            // does with it may still be pending.
            ++FSaidas;
            FMudou.notify_all();
        }
        // A name without a script gets an empty queue here and a default TResolucao as its answer.
        std::deque<TResolucao> &TmpFila = FRespostas[XNome];
        if (TmpFila.empty())
            return {};
        TResolucao TmpResposta = TmpFila.front();
        // Keeps the last answer in place. With A, B scripted, the calls get A, B, B and so on.
        if (TmpFila.size() > 1)
            TmpFila.pop_front();
        return TmpResposta;
    }

    void Responder(const std::string &XNome, std::vector<TResolucao> XRespostas)
    {
        const std::lock_guard TmpTrava(FTrava);
        // Replaces the whole queue of that name, including answers not yet given.
        FRespostas[XNome].assign(XRespostas.begin(), XRespostas.end());
    }
    void Prender(const std::string &XNome)
    {
        const std::lock_guard TmpTrava(FTrava);
        FPresos.insert({XNome, true});
        // Closes the gate again for the whole resolver, since an earlier Soltar leaves it open.
        FSolto = false;
    }
    bool EsperarDentro(int XQuantos)
    {
        std::unique_lock TmpTrava(FTrava);
        // Returns false after ten seconds instead of hanging, so the caller's QVERIFY fails.
        // FDentro falls again when workers leave, so this is about lookups held now, not lookups
        // ever held.
        return FMudou.wait_for(TmpTrava, std::chrono::seconds(10), [&] { return FDentro >= XQuantos; });
    }
    bool EsperarChamadas(int XQuantas)
    {
        std::unique_lock TmpTrava(FTrava);
        return FMudou.wait_for(TmpTrava, std::chrono::seconds(10), [&] { return FChamadas >= XQuantas; });
    }
    void Soltar()
    {
        const std::lock_guard TmpTrava(FTrava);
        FSolto = true;
        // Later calls for these names no longer block, and calling this twice does no harm, so the
        // scope guards can repeat a release the test already did.
        FPresos.clear();
        FMudou.notify_all();
    }
    bool EsperarSaidas(int XQuantas)
    {
        std::unique_lock TmpTrava(FTrava);
        return FMudou.wait_for(TmpTrava, std::chrono::seconds(10), [&] { return FSaidas >= XQuantas; });
    }
    int Saidas()
    {
        const std::lock_guard TmpTrava(FTrava);
        return FSaidas;
    }
    std::vector<std::thread::id> Threads()
    {
        const std::lock_guard TmpTrava(FTrava);
        return FThreads;
    }
    std::vector<int> Familias()
    {
        const std::lock_guard TmpTrava(FTrava);
        return FFamilias;
    }

private:
    // Guards all the fields below. The accessors return copies, so the test never walks a vector
    // that a worker is appending to.
    std::mutex FTrava;
    // One condition serves waiters with different predicates, hence notify_all: notify_one could
    // wake a waiter whose condition is still false and leave the right one asleep.
    std::condition_variable FMudou;
    std::map<std::string, std::deque<TResolucao>> FRespostas;
    // Only the presence of the key counts; the bool is never read.
    std::map<std::string, bool> FPresos;
    bool FSolto = false;
    int FDentro = 0;
    int FSaidas = 0;
    int FChamadas = 0;
    std::vector<int> FFamilias;
    std::vector<std::thread::id> FThreads;
};

TResolucao Achou(TLista XEnderecos)
{
    TResolucao TmpR;
    TmpR.FOk = true;
    TmpR.FEnderecos = std::move(XEnderecos);
    return TmpR;
}

// Leaves FOk at its default and the address list empty; only the error text and the timeout flag
// are set.
TResolucao Erro(std::string XErro, bool XPrazo = false)
{
    TResolucao TmpR;
    TmpR.FErro = std::move(XErro);
    TmpR.FPrazoEsgotado = XPrazo;
    return TmpR;
}

// Let the abandoned workers finish their last steps before the test ends.
void Assentar()
{
    QTest::qWait(100);
}

} // namespace

// Lets the list travel through the QVariant-based test columns. The macro specialises a Qt
// template, so it must stay outside the anonymous namespace.
Q_DECLARE_METATYPE(TLista)

class TstResolucao : public QObject {
    Q_OBJECT
private slots:
    void escolherEndereco_data();
    void escolherEndereco();
    void pareceNome_data();
    void pareceNome();
    void tipoDoAlvo_data();
    void tipoDoAlvo();
    void periodicoResolveEFalha();
    void periodicoFamiliaSemEndereco();
    void pararComResolucaoPresa();
    void destruirComResolucaoPresa();
    void rodadaVelhaDescartada();
    void resultadoJaPostadoDescartado();
};

void TstResolucao::escolherEndereco_data()
{
    QTest::addColumn<TLista>("respostas");
    QTest::addColumn<QString>("atual");
    QTest::addColumn<int>("familia");
    QTest::addColumn<QString>("esperado");

    const TLista TmpAmbos{"fd00::7", "10.0.0.7", "fd00::8", "10.0.0.8"};
    QTest::newRow("auto prefere IPv4") << TmpAmbos << "" << 0 << "10.0.0.7";
    QTest::newRow("auto so IPv6") << TLista{"fd00::7", "fd00::8"} << "" << 0 << "fd00::7";
    QTest::newRow("4 forca IPv4") << TmpAmbos << "" << 4 << "10.0.0.7";
    QTest::newRow("6 forca IPv6") << TmpAmbos << "" << 6 << "fd00::7";
    QTest::newRow("4 sem IPv4") << TLista{"fd00::7"} << "" << 4 << "";
    QTest::newRow("6 sem IPv6") << TLista{"10.0.0.7"} << "" << 6 << "";
    // The current address is not kept when the answers are empty.
    QTest::newRow("nenhuma resposta") << TLista{} << "10.0.0.7" << 0 << "";
    QTest::newRow("atual fica enquanto listado") << TmpAmbos << "10.0.0.8" << 0 << "10.0.0.8";
    QTest::newRow("atual IPv6 fica em auto") << TmpAmbos << "fd00::8" << 0 << "fd00::8";
    QTest::newRow("atual saiu das respostas") << TmpAmbos << "10.0.0.9" << 0 << "10.0.0.7";
    QTest::newRow("atual de outra familia") << TmpAmbos << "10.0.0.8" << 6 << "fd00::7";
    QTest::newRow("atual IPv6 com 4") << TmpAmbos << "fd00::8" << 4 << "10.0.0.7";
    QTest::newRow("atual nao e prefixo") << TLista{"10.0.0.70", "10.0.0.71"} << "10.0.0.7" << 0 << "10.0.0.70";
}

void TstResolucao::escolherEndereco()
{
    QFETCH(TLista, respostas);
    QFETCH(QString, atual);
    QFETCH(int, familia);
    QFETCH(QString, esperado);
    QCOMPARE(QString::fromStdString(EscolherEndereco(respostas, atual.toStdString(), familia)), esperado);
}

void TstResolucao::pareceNome_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<bool>("nome");

    QTest::newRow("simples") << "roteador" << true;
    QTest::newRow("com dominio") << "router.lan" << true;
    QTest::newRow("ponto final") << "router.lan." << true;
    QTest::newRow("digito no inicio") << "3com.example" << true;
    QTest::newRow("hifen no meio") << "meu-roteador.casa" << true;
    QTest::newRow("maiusculas") << "NAS.Local" << true;
    QTest::newRow("rotulo de 63") << QString(63, u'a') + ".lan" << true;
    QTest::newRow("rotulo de 64") << QString(64, u'a') + ".lan" << false;
    // Three labels of 63 plus their dots make 192, and 61 more make 253. The next row adds one
    // letter, and as its labels are still within 63, only the total can refuse it.
    QTest::newRow("253 no total") << (QString(63, u'a') + ".").repeated(3) + QString(61, u'b') << true;
    QTest::newRow("254 no total") << (QString(63, u'a') + ".").repeated(3) + QString(62, u'b') << false;
    QTest::newRow("vazio") << "" << false;
    QTest::newRow("so ponto") << "." << false;
    QTest::newRow("rotulo vazio") << "router..lan" << false;
    QTest::newRow("ponto no inicio") << ".router" << false;
    QTest::newRow("hifen no inicio") << "-router.lan" << false;
    QTest::newRow("hifen no fim do rotulo") << "router-.lan" << false;
    QTest::newRow("sublinhado") << "meu_roteador" << false;
    QTest::newRow("espaco") << "meu roteador" << false;
    QTest::newRow("acento") << "roteador.café" << false;
    QTest::newRow("IPv4") << "192.168.0.1" << false;
    QTest::newRow("IPv4 curto") << "10.1" << false;
    QTest::newRow("numero so") << "2130706433" << false;
    QTest::newRow("hexa") << "0x7f000001" << false;
    QTest::newRow("IPv4 ponto final") << "192.168.0.1." << false;
    QTest::newRow("IPv6") << "fd00::1" << false;
    QTest::newRow("IPv6 laco") << "::1" << false;
    QTest::newRow("IPv6 com zona") << "fe80::1%eth0" << false;
    // Numeric labels alone do not make an address: compare 10.1 above, refused, where the last
    // label is a number too.
    QTest::newRow("numero no meio") << "10.0.0.lan" << true;
}

void TstResolucao::pareceNome()
{
    QFETCH(QString, texto);
    QFETCH(bool, nome);
    QCOMPARE(PareceNome(texto), nome);
}

void TstResolucao::tipoDoAlvo_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<int>("tipo");
    QTest::addColumn<QString>("chave");

    // Leading zeros are dropped and the digits read as decimal, so different spellings of one
    // address share a key.
    QTest::newRow("IPv4 com zeros") << "192.168.000.001" << int(TTipoAlvo::IPv4) << "192.168.0.1";
    QTest::newRow("IPv6 longo") << "FD00:0000:0:0::0007" << int(TTipoAlvo::IPv6) << "fd00::7";
    QTest::newRow("IPv6 laco") << "0:0:0:0:0:0:0:1" << int(TTipoAlvo::IPv6) << "::1";
    QTest::newRow("nome") << "Roteador.LAN." << int(TTipoAlvo::Nome) << "roteador.lan";
    QTest::newRow("nada") << "" << int(TTipoAlvo::Invalido) << "";
    // An address out of range is invalid and does not fall back to being a name.
    QTest::newRow("IPv4 ruim") << "192.168.0.256" << int(TTipoAlvo::Invalido) << "";
    QTest::newRow("dois ::") << "fd00::1::2" << int(TTipoAlvo::Invalido) << "";
}

void TstResolucao::tipoDoAlvo()
{
    QFETCH(QString, texto);
    QFETCH(int, tipo);
    QFETCH(QString, chave);
    // A non-empty start value shows that the invalid rows really clear the output instead of
    // leaving it untouched.
    QString TmpNormal = QStringLiteral("antes");
    QCOMPARE(int(TipoDoAlvo(texto, &TmpNormal)), tipo);
    QCOMPARE(TmpNormal, chave);
    QCOMPARE(ChaveDoAlvo(texto), chave);
}

void TstResolucao::periodicoResolveEFalha()
{
    static TResolvedorRoteiro &GRoteiro = *new TResolvedorRoteiro;
    // Declared before the periodic object and so run after its destructor. The resolver is static,
    // so the lambda needs no capture.
    const auto TmpSoltar = qScopeGuard([] { GRoteiro.Soltar(); });
    GRoteiro.Responder("router.lan", {Achou({"10.0.0.1", "10.0.0.2"}), Achou({"10.0.0.2", "10.0.0.1"}),
                                      Erro("nome não encontrado"), Achou({"10.0.0.3"})});
    TResolvedorPeriodico TmpPeriodico(&GRoteiro, 20, 1000);
    QSignalSpy TmpResolvidos(&TmpPeriodico, &TResolvedorPeriodico::Resolvido);
    QSignalSpy TmpFalhas(&TmpPeriodico, &TResolvedorPeriodico::Falhou);
    TmpPeriodico.Iniciar("router.lan", 0);
    // At least three, since at this short interval further rounds may arrive before the check
    // runs. The error is not the last answer, so it still occurs just once.
    QTRY_VERIFY_WITH_TIMEOUT(TmpResolvidos.size() >= 3, 10000);
    TmpPeriodico.Parar();
    QVERIFY(!TmpPeriodico.Ativo());

    // The second argument tells whether the address differs from the one held before; the first
    // result counts as a change.
    QCOMPARE(TmpResolvidos[0], (QVariantList{"10.0.0.1", true}));
    QCOMPARE(TmpResolvidos[1], (QVariantList{"10.0.0.1", false}));
    QCOMPARE(TmpResolvidos[2], (QVariantList{"10.0.0.3", true}));
    QCOMPARE(TmpFalhas.size(), 1);
    QCOMPARE(TmpFalhas[0][0].toString(), QStringLiteral("nome não encontrado"));
    QCOMPARE(TmpPeriodico.Endereco(), QStringLiteral("10.0.0.3"));
    for (const std::thread::id TmpId : GRoteiro.Threads())
        QVERIFY(TmpId != std::this_thread::get_id());
    Assentar();
}

void TstResolucao::periodicoFamiliaSemEndereco()
{
    static TResolvedorRoteiro &GRoteiro = *new TResolvedorRoteiro;
    const auto TmpSoltar = qScopeGuard([] { GRoteiro.Soltar(); });
    GRoteiro.Responder("nas.lan", {Achou({"10.0.0.5"})});
    TResolvedorPeriodico TmpPeriodico(&GRoteiro, TResolvedorPeriodico::IntervaloPadraoMs, 1000);
    QSignalSpy TmpResolvidos(&TmpPeriodico, &TResolvedorPeriodico::Resolvido);
    QSignalSpy TmpFalhas(&TmpPeriodico, &TResolvedorPeriodico::Falhou);
    TmpPeriodico.Iniciar("nas.lan", 6);
    QTRY_COMPARE_WITH_TIMEOUT(TmpFalhas.size(), 1, 10000);
    // The lookup itself succeeded with an IPv4 address. The scripted resolver ignores the family,
    // so the failure comes from choosing among the answers.
    QCOMPARE(TmpFalhas[0][0].toString(), QStringLiteral("o nome não tem endereço IPv6"));
    QCOMPARE(TmpResolvidos.size(), 0);
    // Checks both that the family reaches the resolver and that only one lookup was made.
    QCOMPARE(GRoteiro.Familias(), std::vector<int>{6});
    Assentar();
}

void TstResolucao::pararComResolucaoPresa()
{
    static TResolvedorRoteiro &GRoteiro = *new TResolvedorRoteiro;
    const auto TmpSoltar = qScopeGuard([] { GRoteiro.Soltar(); });
    GRoteiro.Responder("preso.lan", {Achou({"10.0.0.1"})});
    GRoteiro.Prender("preso.lan");
    TResolvedorPeriodico TmpPeriodico(&GRoteiro, 20, 1000);
    QSignalSpy TmpResolvidos(&TmpPeriodico, &TResolvedorPeriodico::Resolvido);
    QSignalSpy TmpFalhas(&TmpPeriodico, &TResolvedorPeriodico::Falhou);
    TmpPeriodico.Iniciar("preso.lan", 0);
    QVERIFY(GRoteiro.EsperarDentro(1));
    // Further ticks while one lookup is out start no other.
    QTest::qWait(100);
    // Must return without waiting for the worker, which is released only further down; a join here
    // would hang the test.
    TmpPeriodico.Parar();
    // Parar came back while the resolver still holds its caller.
    QCOMPARE(GRoteiro.Saidas(), 0);
    // Each call adds one entry, so the ticks that fell due during the wait started no second
    // lookup.
    QCOMPARE(GRoteiro.Threads().size(), size_t(1));
    GRoteiro.Soltar();
    QVERIFY(GRoteiro.EsperarSaidas(1));
    // Runs the event loop, so that a late answer would be delivered and show up in the spies.
    QTest::qWait(200);
    QCOMPARE(TmpResolvidos.size(), 0);
    QCOMPARE(TmpFalhas.size(), 0);
    QCOMPARE(TmpPeriodico.Endereco(), QString());
}

void TstResolucao::destruirComResolucaoPresa()
{
    static TResolvedorRoteiro &GRoteiro = *new TResolvedorRoteiro;
    const auto TmpSoltar = qScopeGuard([] { GRoteiro.Soltar(); });
    GRoteiro.Responder("preso.lan", {Achou({"10.0.0.1"})});
    GRoteiro.Prender("preso.lan");
    int TmpSinais = 0;
    {
        auto *TmpPeriodico = new TResolvedorPeriodico(&GRoteiro, 20, 1000);
        connect(TmpPeriodico, &TResolvedorPeriodico::Resolvido, this, [&] { ++TmpSinais; });
        TmpPeriodico->Iniciar("preso.lan", 0);
        QVERIFY(GRoteiro.EsperarDentro(1));
        // Destroys the object with its lookup still held, so the destructor cannot wait for the
        // worker either.
        delete TmpPeriodico;
        QCOMPARE(GRoteiro.Saidas(), 0);
    }
    // The worker's late answer must find nothing freed to post to.
    GRoteiro.Soltar();
    QVERIFY(GRoteiro.EsperarSaidas(1));
    QTest::qWait(200);
    QCOMPARE(TmpSinais, 0);
}

void TstResolucao::rodadaVelhaDescartada()
{
    static TResolvedorRoteiro &GRoteiro = *new TResolvedorRoteiro;
    const auto TmpSoltar = qScopeGuard([] { GRoteiro.Soltar(); });
    GRoteiro.Responder("velho.lan", {Achou({"10.0.0.1"})});
    GRoteiro.Responder("novo.lan", {Achou({"10.0.0.9"})});
    GRoteiro.Prender("velho.lan");
    // A short interval would add more results for novo.lan and spoil the exact count of one below.
    TResolvedorPeriodico TmpPeriodico(&GRoteiro, TResolvedorPeriodico::IntervaloPadraoMs, 1000);
    QSignalSpy TmpResolvidos(&TmpPeriodico, &TResolvedorPeriodico::Resolvido);
    TmpPeriodico.Iniciar("velho.lan", 0);
    QVERIFY(GRoteiro.EsperarDentro(1));
    // Only velho.lan is held, so the new lookup can finish while the old one is still blocked.
    TmpPeriodico.Iniciar("novo.lan", 0);
    QTRY_COMPARE_WITH_TIMEOUT(TmpResolvidos.size(), 1, 10000);
    GRoteiro.Soltar();
    QVERIFY(GRoteiro.EsperarSaidas(1));
    QTest::qWait(200);
    QCOMPARE(TmpResolvidos.size(), 1);
    QCOMPARE(TmpResolvidos[0], (QVariantList{"10.0.0.9", true}));
    QCOMPARE(TmpPeriodico.Endereco(), QStringLiteral("10.0.0.9"));
}

void TstResolucao::resultadoJaPostadoDescartado()
{
    static TResolvedorRoteiro &GRoteiro = *new TResolvedorRoteiro;
    const auto TmpSoltar = qScopeGuard([] { GRoteiro.Soltar(); });
    GRoteiro.Responder("velho.lan", {Achou({"10.0.0.1"})});
    GRoteiro.Responder("novo.lan", {Achou({"10.0.0.9"})});
    TResolvedorPeriodico TmpPeriodico(&GRoteiro, TResolvedorPeriodico::IntervaloPadraoMs, 1000);
    QSignalSpy TmpResolvidos(&TmpPeriodico, &TResolvedorPeriodico::Resolvido);
    TmpPeriodico.Iniciar("velho.lan", 0);
    // The old answer is posted while this thread handles no events; then a
    // new name starts before it is delivered.
    QVERIFY(GRoteiro.EsperarChamadas(1));
    // Sleeps instead of using qWait, which would deliver the posted answer too early. The wait
    // above only proves that the lookup had begun, so this gives it time to post.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // With the new name held, a signal during the next wait could only come from the old answer.
    GRoteiro.Prender("novo.lan");
    TmpPeriodico.Iniciar("novo.lan", 0);
    QVERIFY(GRoteiro.EsperarDentro(1));
    QTest::qWait(200);
    QCOMPARE(TmpResolvidos.size(), 0);
    GRoteiro.Soltar();
    QTRY_COMPARE_WITH_TIMEOUT(TmpResolvidos.size(), 1, 10000);
    QCOMPARE(TmpResolvidos[0], (QVariantList{"10.0.0.9", true}));
}

// The tests need an event loop for posted results and timers, but no GUI.
QTEST_GUILESS_MAIN(TstResolucao)
#include "tst_resolucao.moc"
