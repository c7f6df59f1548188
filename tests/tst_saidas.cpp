// Where each evaluated cycle goes, without a window: the light, the sound
// and the desktop notifier (recorded by fakes), the history's cycles, and
// the settings applied in the middle of a degraded span. The clock is the
// test's, so a window of minutes takes no time.
#include "core/Saidas.h"
#include "core/Servicos.h"
#include "core/historico/Leitor.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <ctime>
#include <limits>
#include <memory>

namespace {

struct TRegistro {
    int FAcender = 0, FApagar = 0, FSons = 0, FAlarmes = 0, FRetornos = 0;
    QString FRetorno; // the last recovery notice
    QString FCausaNotificada; // the cause the last alarm's notification gave
    bool FLuzAcesa = false;
    QStringList FDegradacoes; // "+texto" degraded, "-texto" normal again
};
TRegistro GRegistro;
std::chrono::steady_clock::time_point GAgora{};
int64_t GAgoraMs = 1'700'000'000'000;
int64_t GSonoNs = 0; // time asleep, as the boot clock tells it

class TLuzFalsa : public ILuzAlarme {
public:
    bool Acender() override { ++GRegistro.FAcender; return GRegistro.FLuzAcesa = true; }
    bool Apagar() override { ++GRegistro.FApagar; GRegistro.FLuzAcesa = false; return true; }
};

class TSomFalso : public ISomAlarme {
public:
    bool Tocar(const QString &) override { ++GRegistro.FSons; return true; }
};

class TNotificadorFalso : public INotificador {
public:
    bool Ligado() const override { return true; }
    void Notificar(const QString &, const QString &, const QDateTime &, const QString &XCausa) override
    {
        ++GRegistro.FAlarmes;
        GRegistro.FCausaNotificada = XCausa;
    }
    void NotificarRetorno(const QString &, const QString &, const QString &XTexto) override
    {
        ++GRegistro.FRetornos;
        GRegistro.FRetorno = XTexto;
    }
    void NotificarDegradacao(const QString &, const QString &, const QString &XTexto, bool XNormal) override
    {
        GRegistro.FDegradacoes << (XNormal ? u'-' : u'+') + XTexto;
    }
};

// The machine's routes as a case of the cause test has them: the gateway
// 10.0.0.1, echo answered by the hosts in GEcoam, TTL-expired probes
// answered by the gateway when GPrimeiroSalto. Every question is counted.
bool GTemRota = true;
bool GLocal = false; // the host is this machine
QStringList GEcoam;
bool GPrimeiroSalto = false;
std::atomic<int> GPerguntas{0};

class TRotasFalsas : public IRotas {
public:
    TRotaLocal Rota(const std::string &) override
    {
        ++GPerguntas;
        TRotaLocal R;
        R.FTemRota = GTemRota;
        R.FLocal = GLocal;
        R.FGateway = GTemRota && !GLocal ? "10.0.0.1" : "";
        R.FErro = GTemRota ? "" : "sem rota para 127.0.0.1";
        return R;
    }
    TSondaSalto Sondar(const std::string &, int XTtl, int) override
    {
        ++GPerguntas;
        TSondaSalto S;
        if (XTtl == 1 && GPrimeiroSalto) {
            S.FTipo = TSondaSalto::Expirou;
            S.FEndereco = "10.0.0.1";
            S.FTempoUs = 500;
        }
        return S;
    }
    std::string NomeReverso(const std::string &, int) override { return {}; }
};

TEchoAnswer EcoFalso(const std::string &XIP, int)
{
    ++GPerguntas;
    TEchoAnswer A;
    A.Exists = GEcoam.contains(QString::fromStdString(XIP));
    A.PingTime = A.Exists ? 1 : -1;
    return A;
}

std::vector<TPingResult> Respostas(int XRespostas, int XTempoUs)
{
    std::vector<TPingResult> R(3);
    for (int I = 0; I < XRespostas; ++I) {
        R[size_t(I)].Exists = true;
        R[size_t(I)].PingTimeUs = XTempoUs;
    }
    return R;
}

} // namespace

class TstSaidas : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void alarmeERetorno();
    void outroHostRecomeca();
    void nomeQueMudaDeEndereco();
    void repeticoesDaMensagem_data();
    void repeticoesDaMensagem();
    void aoAcordar_data();
    void aoAcordar();
    void relogios_data();
    void relogios();
    void pausaComQuedaAoFim();
    void pausaSemQuedaAoFim();
    void regrasMudadasDuranteDegradacao_data();
    void regrasMudadasDuranteDegradacao();
    void causaDaQueda_data();
    void causaDaQueda();

private:
    // One cycle of XRespostas answers, 1.3 s after the last one.
    void Ciclo(TSaidas &XSaidas, int XRespostas, const QString &XEndereco = QStringLiteral("127.0.0.1"),
               int XTempoUs = 100'000);
    void Escrever(const QByteArray &XIni);
    std::unique_ptr<TSaidas> Criar();

    std::unique_ptr<QTemporaryDir> FDir;
};

void TstSaidas::initTestCase()
{
    TServicos TmpServicos = Servicos();
    TmpServicos.FLuz = [] { return std::make_unique<TLuzFalsa>(); };
    TmpServicos.FSom = [] { return std::make_unique<TSomFalso>(); };
    TmpServicos.FNotificador = [](bool) { return std::make_unique<TNotificadorFalso>(); };
    TmpServicos.FRelogio.FContinuo = [] { return GAgora; };
    TmpServicos.FRelogio.FParedeMs = [] { return GAgoraMs; };
    TmpServicos.FRelogio.FSonoNs = [] { return GSonoNs; };
    InstalarServicos(TmpServicos);
}

void TstSaidas::init()
{
    GRegistro = TRegistro{};
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
}

void TstSaidas::Escrever(const QByteArray &XIni)
{
    QFile F(FDir->filePath(QStringLiteral("Velmora.ini")));
    QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
    F.write(XIni);
}

std::unique_ptr<TSaidas> TstSaidas::Criar()
{
    auto S = std::make_unique<TSaidas>(TLocaisArquivos::Portatil(FDir->path()), QStringLiteral("Velmora"));
    S->DefinirAlvo([] { return TAlvoMensagem{QStringLiteral("127.0.0.1"), QStringLiteral("teste"), QString(), QString()}; });
    S->Iniciar();
    return S;
}

void TstSaidas::Ciclo(TSaidas &XSaidas, int XRespostas, const QString &XEndereco, int XTempoUs)
{
    GAgora += std::chrono::milliseconds(1300);
    GAgoraMs += 1300;
    XSaidas.InicioCiclo(XEndereco);
    XSaidas.Registrar(Respostas(XRespostas, XTempoUs));
    XSaidas.Avaliar(XRespostas);
}

void TstSaidas::alarmeERetorno()
{
    Escrever("[Telegram]\nAvisarRetorno=1\n");
    auto S = Criar();
    QSignalSpy Alarmes(S.get(), &TSaidas::Alarme);
    QSignalSpy Registrados(S.get(), &TSaidas::Registrado);
    for (int I = 0; I < 4; ++I)
        Ciclo(*S, 0, QStringLiteral("127.000.000.001"));
    QCOMPARE(Alarmes.count(), 0);
    QVERIFY(!GRegistro.FLuzAcesa);
    // Every cycle reaches the history, under one key for every spelling.
    QCOMPARE(Registrados.count(), 4);
    QCOMPARE(Registrados.last().at(0).toString(), QStringLiteral("127.0.0.1"));

    Ciclo(*S, 0, QStringLiteral("127.000.000.001"));
    QCOMPARE(Alarmes.count(), 1);
    QVERIFY(GRegistro.FLuzAcesa);
    QCOMPARE(GRegistro.FSons, 1);
    QCOMPARE(GRegistro.FAlarmes, 1);
    QVERIFY(S->Alertas().PodeReconhecer());

    // Acknowledged: the next repeat lights and latches, in silence.
    S->Reconhecer();
    for (int I = 0; I < 5; ++I)
        Ciclo(*S, 0, QStringLiteral("127.000.000.001"));
    QCOMPARE(Alarmes.count(), 2);
    QCOMPARE(GRegistro.FSons, 1);
    QCOMPARE(GRegistro.FAlarmes, 1);

    // One answer ends the outage and is told; the light stays, as the latch does.
    Ciclo(*S, 1, QStringLiteral("127.000.000.001"));
    QCOMPARE(GRegistro.FRetornos, 1);
    QVERIFY(GRegistro.FLuzAcesa);
    QVERIFY(!S->Alertas().PodeReconhecer());
}

// A name whose address moves is the same host: its outage goes on at the
// new address and ends there, told as a recovery; its cycles are the name's.
void TstSaidas::nomeQueMudaDeEndereco()
{
    Escrever("[Telegram]\nAvisarRetorno=1\n");
    auto S = Criar();
    S->DefinirAlvo([] { return TAlvoMensagem{QStringLiteral("roteador.lan"), QStringLiteral("teste"), QString(), QString()}; });
    QSignalSpy Alarmes(S.get(), &TSaidas::Alarme);
    QSignalSpy Registrados(S.get(), &TSaidas::Registrado);
    for (int I = 0; I < 5; ++I)
        Ciclo(*S, 0, QStringLiteral("10.0.0.1"));
    QCOMPARE(Alarmes.count(), 1);
    Ciclo(*S, 3, QStringLiteral("10.0.0.2"));
    QCOMPARE(GRegistro.FRetornos, 1);
    QCOMPARE(Registrados.count(), 6);
    for (const QList<QVariant> &R : Registrados)
        QCOMPARE(R.at(0).toString(), QStringLiteral("roteador.lan"));
}

void TstSaidas::outroHostRecomeca()
{
    Escrever("[Telegram]\nAvisarRetorno=1\n");
    auto S = Criar();
    for (int I = 0; I < 5; ++I)
        Ciclo(*S, 0);
    QVERIFY(S->Alertas().PodeReconhecer());
    QSignalSpy Mudaram(S.get(), &TSaidas::AlertasMudaram);
    // 127.0.0.1's outage has no recovery to tell on another host, nor an
    // alarm to acknowledge there.
    Ciclo(*S, 3, QStringLiteral("127.0.0.2"));
    QCOMPARE(GRegistro.FRetornos, 0);
    QVERIFY(!S->Alertas().PodeReconhecer());
    QVERIFY(Mudaram.count() >= 1);
}

void TstSaidas::repeticoesDaMensagem_data()
{
    QTest::addColumn<QByteArray>("valor");
    QTest::addColumn<int>("mensagens");
    // 100 silent cycles 1.3 s apart are 20 alarms, 6.5 s apart; then an
    // answer, and a second outage's first alarm.
    QTest::newRow("0: a cada alarme") << QByteArray("0") << 21;
    QTest::newRow("1 min") << QByteArray("1") << 3; // 6.5 s, 71.5 s; the second outage
    QTest::newRow("-1: a primeira de cada queda") << QByteArray("-1") << 2;
    QTest::newRow("invalido: como 0") << QByteArray("meia hora") << 21;
}

void TstSaidas::repeticoesDaMensagem()
{
    QFETCH(QByteArray, valor);
    QFETCH(int, mensagens);
    Escrever("[Alerta]\nRepetirMensagemMin=" + valor + "\n");
    auto S = Criar();
    QSignalSpy Alarmes(S.get(), &TSaidas::Alarme);
    for (int I = 0; I < 100; ++I)
        Ciclo(*S, 0);
    Ciclo(*S, 3);
    for (int I = 0; I < 5; ++I)
        Ciclo(*S, 0);
    // The messages as the rule says; the sound and the latch at every alarm.
    QCOMPARE(Alarmes.count(), 21);
    QCOMPARE(GRegistro.FSons, 21);
    QCOMPARE(GRegistro.FAlarmes, mensagens);
}

void TstSaidas::aoAcordar_data()
{
    QTest::addColumn<int>("dormidoMs");      // the boot clock's jump
    QTest::addColumn<int>("paradoMs");       // more steady time than a cycle
    QTest::addColumn<QByteArray>("espera");  // [Alerta] EsperaAoAcordar
    QTest::addColumn<bool>("novaExecucao");  // the gap is between two runs
    QTest::addColumn<QString>("retomado");   // the log's line
    QTest::addColumn<QList<int>>("depois");  // answers of the cycles after
    QTest::addColumn<int>("primeiroAlarme"); // among them; -1 none
    const QList<int> Silencio(60, 0);
    // Three silent cycles always go before: with two more the design alarms.
    QTest::newRow("suspensao, silencio na espera") << 8 * 3600'000 << 0 << QByteArray() << false
                                                  << "Retomado após suspensão de 8h 00m" << QList<int>{0, 0, 0, 0} << -1;
    // The wait covers the cycles 0 to 46 (1.3 s apart); 47 and 48 make the five.
    QTest::newRow("suspensao, silencio alem da espera") << 8 * 3600'000 << 0 << QByteArray() << false
                                                       << "Retomado após suspensão de 8h 00m" << Silencio << 48;
    QTest::newRow("resposta encerra a espera") << 90'000 << 0 << QByteArray() << false
                                               << "Retomado após suspensão de 1m 30s" << QList<int>{0, 2, 0, 0, 0, 0, 0} << 6;
    QTest::newRow("sem espera") << 90'000 << 0 << QByteArray("0") << false << "Retomado após suspensão de 1m 30s"
                                << QList<int>{0, 0} << 1;
    QTest::newRow("programa parado") << 0 << 38'700 << QByteArray() << false << "Retomado após 40s parado"
                                     << QList<int>{0, 0, 0, 0} << -1;
    QTest::newRow("meio segundo nao e sono") << 500 << 0 << QByteArray() << false << QString() << QList<int>{0, 0} << 1;
    QTest::newRow("entre duas execucoes") << 0 << 40'000 << QByteArray() << true << QString() << QList<int>{0, 0} << 1;
}

void TstSaidas::aoAcordar()
{
    QFETCH(int, dormidoMs);
    QFETCH(int, paradoMs);
    QFETCH(QByteArray, espera);
    QFETCH(bool, novaExecucao);
    QFETCH(QString, retomado);
    QFETCH(QList<int>, depois);
    QFETCH(int, primeiroAlarme);
    Escrever("[Telegram]\nAvisarRetorno=1\n" + (espera.isEmpty() ? QByteArray() : "[Alerta]\nEsperaAoAcordar=" + espera + "\n"));
    auto S = Criar();
    QSignalSpy Retomados(S.get(), &TSaidas::Retomado);
    QSignalSpy Alarmes(S.get(), &TSaidas::Alarme);
    S->InicioExecucao();
    for (int I = 0; I < 3; ++I)
        Ciclo(*S, 0);
    GSonoNs += int64_t(dormidoMs) * 1'000'000;
    GAgora += std::chrono::milliseconds(dormidoMs + paradoMs);
    GAgoraMs += dormidoMs + paradoMs;
    if (novaExecucao)
        S->InicioExecucao();
    int TmpPrimeiro = -1;
    for (int I = 0; I < depois.size(); ++I) {
        Ciclo(*S, depois[I]);
        if (TmpPrimeiro < 0 && Alarmes.count() > 0)
            TmpPrimeiro = I;
    }
    QCOMPARE(Retomados.count(), retomado.isEmpty() ? 0 : 1);
    if (!retomado.isEmpty())
        QCOMPARE(Retomados.first().first().toString(), retomado);
    QCOMPARE(TmpPrimeiro, primeiroAlarme);
    if (TmpPrimeiro < 0 || retomado.isEmpty())
        return;
    // The outage began at the first silent cycle after the wake, not with
    // the three before the sleep.
    int TmpInicio = 0;
    for (int I = 0; I < depois.size(); ++I)
        if (depois[I] > 0)
            TmpInicio = I + 1;
    Ciclo(*S, 3);
    QCOMPARE(GRegistro.FRetornos, 1);
    const auto TmpDuracao = std::chrono::milliseconds(1300 * (depois.size() - TmpInicio));
    QCOMPARE(GRegistro.FRetorno, QStringLiteral("Conexão restabelecida após ") + TAvisoRetorno::Duracao(TmpDuracao));
}

// The outside review's sequence and its kin, through every output that
// tells a duration: the recovery notice, the history's outages, pauses and
// cycle times, and the metrics' outage seconds. Cycles are 1.3 s apart.
void TstSaidas::relogios_data()
{
    QTest::addColumn<QString>("evento");      // sono, parado, relogio or fuso, after the cycles "antes"
    QTest::addColumn<qint64>("quantoMs");     // how long, or how far the wall clock moves
    QTest::addColumn<QByteArray>("alerta");   // more of [Alerta]
    QTest::addColumn<QList<int>>("antes");
    QTest::addColumn<QList<int>>("depois");
    QTest::addColumn<QString>("linha");       // the log's line, if any
    QTest::addColumn<QString>("aviso");       // the recovery notice, if any
    QTest::addColumn<QList<qint64>>("quedas"); // the history's outages, ms
    QTest::addColumn<QList<int>>("pausas");    // the history's pauses, by kind
    QTest::addColumn<QString>("segundos");    // velmora_outage_seconds_total
    const QList<int> Antes{3, 0, 0, 0};
    const qint64 Hora = 3600'000;
    QTest::newRow("8h de tampa fechada") << "sono" << 8 * Hora << QByteArray() << Antes << QList<int>{0, 0, 0, 0, 3}
                                         << "Retomado após suspensão de 8h 00m" << QString()
                                         << QList<qint64>{2600, 5200} << QList<int>{TPausaHistorico::Suspenso}
                                         << "7.8";
    QTest::newRow("8h, sem espera") << "sono" << 8 * Hora << QByteArray("EsperaAoAcordar=0\n") << Antes
                                    << QList<int>{0, 0, 0, 0, 3} << "Retomado após suspensão de 8h 00m"
                                    << "Conexão restabelecida após 0h 0m 5s" << QList<qint64>{2600, 5200}
                                    << QList<int>{TPausaHistorico::Suspenso} << "7.8";
    QTest::newRow("processo parado") << "parado" << qint64(40'000) << QByteArray("EsperaAoAcordar=0\n") << Antes
                                     << QList<int>{0, 0, 0, 0, 3} << "Retomado após 41s parado"
                                     << "Conexão restabelecida após 0h 0m 5s" << QList<qint64>{2600, 5200}
                                     << QList<int>{TPausaHistorico::Parado} << "7.8";
    QTest::newRow("relogio adiantado") << "relogio" << Hora << QByteArray() << Antes << QList<int>{0, 0, 0, 3}
                                       << "Relógio do sistema ajustado em +1h 00m"
                                       << "Conexão restabelecida após 0h 0m 8s" << QList<qint64>{7800}
                                       << QList<int>{TPausaHistorico::Relogio} << "7.8";
    QTest::newRow("relogio atrasado") << "relogio" << -5 * 60'000LL << QByteArray() << Antes << QList<int>{0, 0, 0, 3}
                                      << "Relógio do sistema ajustado em −5m 00s"
                                      << "Conexão restabelecida após 0h 0m 8s" << QList<qint64>{7800}
                                      << QList<int>{TPausaHistorico::Relogio} << "7.8";
    // Summer time moves the local hour, not the UTC clock: nothing to tell.
    QTest::newRow("horario de verao") << "fuso" << qint64(0) << QByteArray() << Antes << QList<int>{0, 0, 0, 3}
                                      << QString() << "Conexão restabelecida após 0h 0m 8s" << QList<qint64>{7800}
                                      << QList<int>{} << "7.8";
}

void TstSaidas::relogios()
{
    QFETCH(QString, evento);
    QFETCH(qint64, quantoMs);
    QFETCH(QByteArray, alerta);
    QFETCH(QList<int>, antes);
    QFETCH(QList<int>, depois);
    QFETCH(QString, linha);
    QFETCH(QString, aviso);
    QFETCH(QList<qint64>, quedas);
    QFETCH(QList<int>, pausas);
    QFETCH(QString, segundos);
    const QString Metricas = FDir->filePath(QStringLiteral("velmora.prom"));
    Escrever("[Telegram]\nAvisarRetorno=1\n[Metricas]\nArquivo=" + Metricas.toUtf8() + "\n[Alerta]\n" + alerta);
    const QByteArray TzAntes = qgetenv("TZ");
    const auto RestaurarTz = qScopeGuard([&] {
        qputenv("TZ", TzAntes);
        tzset();
    });
    qputenv("TZ", "America/Sao_Paulo");
    tzset();
    auto S = Criar();
    QSignalSpy Linhas(S.get(), &TSaidas::Retomado);
    QList<int64_t> Inicios;
    connect(S.get(), &TSaidas::Registrado, this,
            [&](const QString &, const TCicloHistorico &C) { Inicios << C.FInicioMs; });
    S->InicioExecucao();
    for (int R : antes)
        Ciclo(*S, R);
    if (evento == "sono") {
        GSonoNs += quantoMs * 1'000'000;
        GAgora += std::chrono::milliseconds(quantoMs);
        GAgoraMs += quantoMs;
    } else if (evento == "parado") {
        GAgora += std::chrono::milliseconds(quantoMs);
        GAgoraMs += quantoMs;
    } else if (evento == "relogio") {
        GAgoraMs += quantoMs;
    } else {
        qputenv("TZ", "Europe/Lisbon");
        tzset();
    }
    for (int R : depois)
        Ciclo(*S, R);

    QCOMPARE(Linhas.count(), linha.isEmpty() ? 0 : 1);
    if (!linha.isEmpty())
        QCOMPARE(Linhas.first().first().toString(), linha);
    QCOMPARE(GRegistro.FRetornos, aviso.isEmpty() ? 0 : 1);
    QCOMPARE(GRegistro.FRetorno, aviso);
    // A step of the wall clock leaves the cycles 1.3 s apart, without a gap or an overlap.
    for (qsizetype I = 1; I < Inicios.size(); ++I)
        if (I != antes.size() || evento != "sono")
            QCOMPARE(Inicios[I] - Inicios[I - 1], evento == "parado" && I == antes.size() ? 1300 + quantoMs : 1300);

    const QString Arquivo = S->Historico()->Arquivo();
    S.reset();
    TLeitorHistorico Leitor(Arquivo);
    QList<qint64> TmpQuedas;
    for (const TQueda &Q : Leitor.Quedas("127.0.0.1", 0, std::numeric_limits<int64_t>::max()))
        TmpQuedas << Q.FFimMs - Q.FInicioMs;
    QCOMPARE(TmpQuedas, quedas);
    QList<int> TmpPausas;
    for (const TPausaHistorico &P : Leitor.Pausas("127.0.0.1", 0, std::numeric_limits<int64_t>::max())) {
        TmpPausas << P.FTipo;
        if (P.FTipo == TPausaHistorico::Relogio)
            QCOMPARE(P.FPassoMs, quantoMs);
        else
            QVERIFY2(P.FFimMs - P.FInicioMs >= quantoMs, qPrintable(QString::number(P.FFimMs - P.FInicioMs)));
    }
    QCOMPARE(TmpPausas, pausas);
    QFile F(Metricas);
    QVERIFY(F.open(QIODevice::ReadOnly));
    const auto M = QRegularExpression(QStringLiteral(R"(\nvelmora_outage_seconds_total\{[^}]*\} (\S+))"))
                       .match(QString::fromUtf8(F.readAll()));
    QVERIFY(M.hasMatch());
    QCOMPARE(M.captured(1), segundos);
}

void TstSaidas::pausaComQuedaAoFim()
{
    Escrever("[Telegram]\nAvisarRetorno=1\n");
    auto S = Criar();
    QSignalSpy Alarmes(S.get(), &TSaidas::Alarme);
    const int64_t TmpFim = GAgoraMs + 15 * 60'000;
    QVERIFY(S->PausarAte(TmpFim));
    QCOMPARE(S->TextoPausa(),
             QStringLiteral("Alarmes pausados até ") + QDateTime::fromMSecsSinceEpoch(TmpFim).toString(QStringLiteral("HH:mm")));
    // Another window on the folder, or the program started again, is paused too.
    QVERIFY(Criar()->Pausado());

    // Two alarms' worth of silence: nothing lit, played, notified or latched.
    for (int I = 0; I < 10; ++I)
        Ciclo(*S, 0);
    QCOMPARE(Alarmes.count(), 0);
    QCOMPARE(GRegistro.FSons, 0);
    QCOMPARE(GRegistro.FAlarmes, 0);
    QVERIFY(!GRegistro.FLuzAcesa);

    // The pause runs out with the host still silent: the alarm, once, at once.
    // (The wall clock alone: a gap in the cycles would be a sleep.)
    GAgoraMs += 15 * 60'000;
    Ciclo(*S, 0);
    QVERIFY(!S->Pausado());
    QCOMPARE(Alarmes.count(), 1);
    QCOMPARE(GRegistro.FSons, 1);
    QCOMPARE(GRegistro.FAlarmes, 1);
    QVERIFY(GRegistro.FLuzAcesa);
    // Then the repeats, every fifth silent cycle as always.
    for (int I = 0; I < 3; ++I)
        Ciclo(*S, 0);
    QCOMPARE(Alarmes.count(), 1);
    Ciclo(*S, 0);
    QCOMPARE(Alarmes.count(), 2);
    // The recovery of an outage that alarmed is told.
    Ciclo(*S, 3);
    QCOMPARE(GRegistro.FRetornos, 1);
}

void TstSaidas::pausaSemQuedaAoFim()
{
    Escrever("[Telegram]\nAvisarRetorno=1\n");
    auto S = Criar();
    QSignalSpy Alarmes(S.get(), &TSaidas::Alarme);
    QSignalSpy Mudou(S.get(), &TSaidas::PausaMudou);
    QVERIFY(S->PausarAteIniciar());
    QCOMPARE(S->TextoPausa(), QStringLiteral("Alarmes pausados até iniciar o monitoramento"));
    for (int I = 0; I < 6; ++I)
        Ciclo(*S, 0);
    // Back during the pause: no notice of an outage nobody was told of.
    Ciclo(*S, 3);
    QCOMPARE(GRegistro.FRetornos, 0);
    S->InicioMonitoramento();
    QVERIFY(!S->Pausado());
    QCOMPARE(Mudou.count(), 2);
    QCOMPARE(Alarmes.count(), 0);
    QCOMPARE(GRegistro.FSons, 0);
    // Gone from the file too: a restart is not paused.
    QVERIFY(!Criar()->Pausado());
}

void TstSaidas::regrasMudadasDuranteDegradacao_data()
{
    QTest::addColumn<QByteArray>("novas");
    QTest::addColumn<bool>("normalizada");
    QTest::newRow("regras retiradas") << QByteArray("") << true;
    QTest::newRow("limite acima da mediana") << QByteArray("[Alerta]\nLatenciaMs=500\nJanelaMin=1\n") << true;
    QTest::newRow("as mesmas regras") << QByteArray("[Alerta]\nLatenciaMs=50\nJanelaMin=1\n") << false;
}

void TstSaidas::regrasMudadasDuranteDegradacao()
{
    QFETCH(QByteArray, novas);
    QFETCH(bool, normalizada);
    Escrever("[Alerta]\nLatenciaMs=50\nJanelaMin=1\n");
    auto S = Criar();
    // A minute of cycles answered in 100 ms: degraded.
    for (int I = 0; I < 60 && !S->Alertas().Degradada(); ++I)
        Ciclo(*S, 3);
    QVERIFY(S->Alertas().Degradada());
    QCOMPARE(GRegistro.FDegradacoes.size(), 1);
    QVERIFY(GRegistro.FDegradacoes[0].startsWith(u'+'));

    QSignalSpy Mudaram(S.get(), &TSaidas::AlertasMudaram);
    Escrever(novas);
    S->Aplicar();
    QVERIFY(Mudaram.count() >= 1);
    QCOMPARE(S->Alertas().Degradada(), !normalizada);
    if (normalizada) {
        QCOMPARE(GRegistro.FDegradacoes.size(), 2);
        QVERIFY2(GRegistro.FDegradacoes[1].startsWith(QStringLiteral("-Conexão normalizada")),
                 qPrintable(GRegistro.FDegradacoes[1]));
    } else {
        QCOMPARE(GRegistro.FDegradacoes.size(), 1);
    }
    // The next cycles, as slow as before, go on from there: no second notice.
    for (int I = 0; I < 5; ++I)
        Ciclo(*S, 3);
    QCOMPARE(GRegistro.FDegradacoes.size(), normalizada ? 2 : 1);
}

void TstSaidas::causaDaQueda_data()
{
    QTest::addColumn<bool>("rota");
    QTest::addColumn<bool>("local");
    QTest::addColumn<QStringList>("ecoam");        // of 10.0.0.1 (gateway), 10.0.9.1 and 10.0.9.2 (references)
    QTest::addColumn<bool>("primeiroSalto");       // the gateway says so when a probe's TTL ends there
    QTest::addColumn<QByteArray>("referencias");   // [Alerta] Referencias
    QTest::addColumn<QString>("causa");
    QTest::addColumn<QString>("texto");

    const QStringList Nenhum;
    const QStringList Gateway{QStringLiteral("10.0.0.1")};
    // Nothing between this machine and itself: no cause, nothing asked but the route.
    QTest::newRow("o proprio computador") << true << true << Nenhum << false << QByteArray("10.0.9.1") << ""
                                          << "";
    QTest::newRow("sem rota") << false << false << Nenhum << false << QByteArray("10.0.9.1") << "sem rede"
                              << "sem rede: sem rota para 127.0.0.1";
    QTest::newRow("roteador mudo") << true << false << Nenhum << false << QByteArray("10.0.9.1, 10.0.9.2") << "roteador"
                                   << "o roteador 10.0.0.1 também não responde";
    QTest::newRow("provedor") << true << false << Gateway << false << QByteArray("10.0.9.1 10.0.9.2") << "provedor"
                              << "o roteador 10.0.0.1 responde, mas nenhum host de referência: provável falha "
                                 "do provedor";
    QTest::newRow("destino, a segunda referência responde")
        << true << false << QStringList{QStringLiteral("10.0.0.1"), QStringLiteral("10.0.9.2")} << false << QByteArray("10.0.9.1,10.0.9.2") << "destino"
        << "o roteador 10.0.0.1 e o host de referência 10.0.9.2 respondem; só o destino não responde";
    QTest::newRow("roteador sem ping, sem referência")
        << true << false << Nenhum << true << QByteArray() << "indeterminada"
        << "causa indeterminada: o roteador 10.0.0.1 não responde a ping e não há host de referência";
    QTest::newRow("roteador sem ping, com referência")
        << true << false << QStringList{QStringLiteral("10.0.9.1")} << true << QByteArray("10.0.9.1") << "destino"
        << "o roteador 10.0.0.1 encaminha (sem responder a ping) e o host de referência 10.0.9.1 responde; só o "
           "destino não responde";
    QTest::newRow("roteador sem ICMP algum, com referência")
        << true << false << QStringList{QStringLiteral("10.0.9.1")} << false << QByteArray("10.0.9.1") << "destino"
        << "o host de referência 10.0.9.1 responde; só o destino não responde";
    QTest::newRow("roteador sem ping, referência muda")
        << true << false << Nenhum << true << QByteArray("10.0.9.1") << "provedor"
        << "o roteador 10.0.0.1 encaminha (sem responder a ping), mas nenhum host de referência responde: provável "
           "falha do provedor";
}

// The witnesses of a silent host through a fake route table and echo: what
// each case is judged, the notification and the history saying it, and no
// question asked while the host answers or at its first silent cycle.
void TstSaidas::causaDaQueda()
{
    QFETCH(bool, rota);
    QFETCH(bool, local);
    QFETCH(QStringList, ecoam);
    QFETCH(bool, primeiroSalto);
    QFETCH(QByteArray, referencias);
    QFETCH(QString, causa);
    QFETCH(QString, texto);

    TRotasFalsas TmpRotas;
    const TServicos TmpAntes = Servicos();
    TServicos TmpServicos = TmpAntes;
    TmpServicos.FRotas = &TmpRotas;
    TmpServicos.FEco = EcoFalso;
    InstalarServicos(TmpServicos);
    const auto TmpVolta = qScopeGuard([&] { InstalarServicos(TmpAntes); });
    GTemRota = rota;
    GLocal = local;
    GEcoam = ecoam;
    GPrimeiroSalto = primeiroSalto;
    GPerguntas = 0;

    Escrever("[Alerta]\nReferencias=" + referencias + "\n");
    auto S = Criar();
    QSignalSpy Mudou(S.get(), &TSaidas::CausaMudou);
    const auto Ciclar = [&](int XRespostas) {
        Ciclo(*S, XRespostas);
        S->Trabalhos().Esperar();
    };
    for (int I = 0; I < 3; ++I)
        Ciclar(3);
    Ciclar(0);
    QCOMPARE(GPerguntas.load(), 0);
    QCOMPARE(S->Causa(), TCausa::Nenhuma);
    Ciclar(0);
    QVERIFY(GPerguntas.load() > 0);
    QCOMPARE(NomeCausa(S->Causa()), causa);
    QCOMPARE(S->TextoDaCausa(), texto);
    const int TmpMudancas = causa.isEmpty() ? 0 : 1;
    QCOMPARE(Mudou.count(), TmpMudancas);
    for (int I = 0; I < 3; ++I)
        Ciclar(0);
    // The alarm's notification says it; the same cause again is no change.
    QCOMPARE(GRegistro.FAlarmes, 1);
    QCOMPARE(GRegistro.FCausaNotificada, texto);
    QCOMPARE(Mudou.count(), TmpMudancas);

    // The host answers: the cause goes, and nothing more is asked.
    Ciclar(3);
    QCOMPARE(S->Causa(), TCausa::Nenhuma);
    QCOMPARE(Mudou.count(), 2 * TmpMudancas);
    const int TmpPerguntas = GPerguntas.load();
    for (int I = 0; I < 3; ++I)
        Ciclar(3);
    QCOMPARE(GPerguntas.load(), TmpPerguntas);

    const QString Arquivo = S->Historico()->Arquivo();
    S.reset();
    TLeitorHistorico Leitor(Arquivo);
    const auto TmpQuedas = Leitor.Quedas("127.0.0.1", 0, std::numeric_limits<int64_t>::max());
    QCOMPARE(TmpQuedas.size(), size_t(1));
    QCOMPARE(QString::fromStdString(TmpQuedas[0].FCausa), causa);
    const auto TmpCausas = Leitor.Causas(TmpQuedas[0].FId);
    QCOMPARE(TmpCausas.size(), size_t(TmpMudancas));
    if (causa.isEmpty())
        return;
    QCOMPARE(QString::fromStdString(TmpCausas[0].FTexto), texto);
    QVERIFY(QString::fromStdString(TmpCausas[0].FTestemunhas).contains(QStringLiteral("\"tipo\":\"%1\"").arg(causa)));
}

QTEST_GUILESS_MAIN(TstSaidas)
#include "tst_saidas.moc"
