// The history as the chart and the exports show it: slices, figures, the
// chart's layers read back as numbers, CSV texts and the PNG.
#include "core/historico/FatiasHistorico.h"
#include "ui/graficos/GraficoHistorico.h"
#include "ui/graficos/JanelaHistorico.h"
#include "ui/graficos/VistaRastros.h"

#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include <QMessageBox>
#include <QApplication>
#include <QTimer>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace {

// A cycle at XMs with three reply times in µs (-1 lost).
TCicloHistorico C(int64_t XMs, int32_t A, int32_t B, int32_t D)
{
    TCicloHistorico Ciclo;
    Ciclo.FInicioMs = XMs;
    Ciclo.FTemposUs = {A, B, D};
    return Ciclo;
}

TFatia F(int64_t XDe, int64_t XAte, int XEnviados, int XPerdidos, int32_t XMin, int32_t XP10, int32_t XP50,
         int32_t XP90, int32_t XMax)
{
    return TFatia{XDe, XAte, XEnviados, XPerdidos, XMin, XP10, XP50, XP90, XMax};
}

// The chart's marks of a name's new address as "192.168.0.7@25" (its label
// and where it is, in s); false when a line and its label disagree, or a
// line is not a dashed one over the full height.
bool MarcasDeEndereco(const QCustomPlot &XPlot, QStringList *XMarcas)
{
    QStringList TmpLinhas, TmpRotulos;
    for (int I = 0; I < XPlot.itemCount(); ++I) {
        QCPAbstractItem *Item = XPlot.item(I);
        if (Item->objectName() != TGraficoHistorico::NomeEndereco)
            continue;
        if (auto *L = qobject_cast<QCPItemLine *>(Item)) {
            if (L->start->coords() != QPointF(L->end->coords().x(), 0) || L->end->coords().y() != 1 ||
                L->pen().style() != Qt::DashLine)
                return false;
            TmpLinhas << QString::number(L->start->coords().x(), 'g', 15);
        } else if (auto *T = qobject_cast<QCPItemText *>(Item)) {
            TmpRotulos << T->text() + u'@' + QString::number(T->position->coords().x(), 'g', 15);
            XMarcas->append(TmpRotulos.last());
        }
    }
    for (QString &R : TmpRotulos)
        R = R.section(u'@', 1);
    return TmpLinhas == TmpRotulos;
}

// The points of a layer, gaps (NaN) as "-".
QStringList Pontos(const QCPGraph *XGrafico)
{
    QStringList TmpPontos;
    for (auto It = XGrafico->data()->constBegin(); It != XGrafico->data()->constEnd(); ++It)
        TmpPontos << (std::isnan(It->value) ? QStringLiteral("-")
                                            : QStringLiteral("%1:%2").arg(It->key).arg(It->value));
    return TmpPontos;
}

// Pixels of exactly XCor inside XArea of XImagem.
int PixelsDaCor(const QImage &XImagem, const QRect &XArea, const QColor &XCor)
{
    int N = 0;
    for (int Y = XArea.top(); Y <= XArea.bottom(); ++Y)
        for (int X = XArea.left(); X <= XArea.right(); ++X)
            N += XImagem.pixelColor(X, Y).rgb() == XCor.rgb() ? 1 : 0;
    return N;
}

QList<QCPGraph *> Camadas(const QCustomPlot &XPlot, const QString &XNome)
{
    QList<QCPGraph *> TmpCamadas;
    for (int I = 0; I < XPlot.graphCount(); ++I)
        if (XPlot.graph(I)->objectName() == XNome)
            TmpCamadas << XPlot.graph(I);
    return TmpCamadas;
}

using TExportacao = TJanelaHistorico::TExportacao;
using TEtapa = TJanelaHistorico::TEtapa;

// Shows [XDe, XAte) and waits until the window has read it.
bool Carregar(TJanelaHistorico &XJanela, int64_t XDe, int64_t XAte)
{
    QSignalSpy TmpCarregado(&XJanela, &TJanelaHistorico::Carregado);
    XJanela.MostrarFaixa(XDe, XAte);
    return TmpCarregado.wait(20000);
}

// Exports and waits for the end; the file's bytes, or XErro.
QByteArray Exportar(TJanelaHistorico &XJanela, TExportacao XTipo, const QString &XArquivo, QString *XErro)
{
    QSignalSpy TmpFim(&XJanela, &TJanelaHistorico::Exportado);
    *XErro = QStringLiteral("não terminou");
    if (!XJanela.Exportar(XTipo, XArquivo) || (TmpFim.isEmpty() && !TmpFim.wait(20000)))
        return {};
    *XErro = TmpFim[0][1].toString();
    if (!TmpFim[0][0].toBool())
        return {};
    QFile TmpArquivo(XArquivo);
    if (!TmpArquivo.open(QIODevice::ReadOnly)) {
        *XErro = TmpArquivo.errorString();
        return {};
    }
    XErro->clear();
    return TmpArquivo.readAll();
}

// Holds one kind of the window's work at its hook, on the worker, until the
// test releases it or the window closes.
struct TPortao {
    std::atomic<bool> Segurando{false};
    QSemaphore Chegou;
    QSemaphore Liberar;

    TJanelaHistorico::TGancho Gancho(TEtapa XEtapa)
    {
        return [this, XEtapa](TEtapa XQual, const std::atomic<bool> &XCancelado) {
            if (XQual != XEtapa)
                return;
            // On the UI thread nothing could release it: not held, which the test sees.
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
                Chegou.release();
                return;
            }
            Segurando = true;
            Chegou.release();
            while (!XCancelado.load() && !Liberar.tryAcquire(1, 10)) {
            }
            Segurando = false;
        };
    }
};

} // namespace

class TstGrafico : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fatiarCiclos_data();
    void fatiarCiclos();
    void tetoDaEscala_data();
    void tetoDaEscala();
    void numeros();
    void csv();
    void camadasDoGrafico();
    void pausasNoGrafico();
    void enderecosNoGrafico_data();
    void enderecosNoGrafico();
    void enderecosDoHistorico_data();
    void enderecosDoHistorico();
    void marcasLocais_data();
    void marcasLocais();
    void grausDePerda_data();
    void grausDePerda();
    void quedaEstreitaEPicos();
    void dicaDaFatia();
    void png();
    void dadosDoHistorico();
    void janelaEExportacao();
    void quedaAteOSono();
    void aberturaNoHostComDados_data();
    void aberturaNoHostComDados();
    void aoVivo();
    void arrastoMesmosDados();
    void apagarEndereco_data();
    void apagarEndereco();
    void exportacaoSemPrenderAJanela_data();
    void exportacaoSemPrenderAJanela();
    void fecharDuranteExportacao();
    void faixaMaisNova();
    void pngDaJanela();
    void abrirQueda_data();
    void abrirQueda();

private:
    // Velmora.db with 3 hours of 10.0.0.1 ending an hour ago (a 30 s outage
    // that raised the alarm in the middle) and 20 minutes of 10.0.0.2 three
    // days ago whose cycles are past their retention.
    void Semear();
    // Velmora.db with a few cycles of 10.0.0.1 on 2025-12-15 whose exports
    // tests/fixtures/historico_*.csv hold, worked out by hand: two outages
    // (one with the alarm, one closed by the stop) and two minutes. The
    // second minute's replies are 0.25, 0.5 (three), 0.999 and 1234.567 ms:
    // its 75th percentile lies at rank 3.75 of 0 to 5, 0.5 + 0.75 * 0.499.
    QString SemearConhecidos();

    QTemporaryDir FDir;
    QString FDb;
    int64_t FT0 = 0;
    std::vector<TCicloHistorico> FCiclos; // those of 10.0.0.1
};

void TstGrafico::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    // Three hours behind UTC, without summer time: an export in local time
    // would not pass for UTC.
    qputenv("TZ", "<-03>3");
    tzset();
}

void TstGrafico::fatiarCiclos_data()
{
    QTest::addColumn<std::vector<TCicloHistorico>>("ciclos");
    QTest::addColumn<std::vector<TFatia>>("fatias"); // slices 10 s wide from 0, up to 60 s

    QTest::newRow("vazio") << std::vector<TCicloHistorico>{} << std::vector<TFatia>{};
    // One slice, six replies: 10th percentile at rank 0.5, 90th at 4.5.
    QTest::newRow("uma fatia") << std::vector<TCicloHistorico>{C(1000, 200, 400, 300), C(5000, 100, 600, 500)}
                               << std::vector<TFatia>{F(0, 10000, 6, 0, 100, 150, 350, 550, 600)};
    // Slices without cycles are left out; a slice may lose some or all.
    QTest::newRow("perdas e lacunas")
        << std::vector<TCicloHistorico>{C(2000, 1000, -1, 3000), C(31000, -1, -1, -1), C(59999, 7, 7, 7)}
        << std::vector<TFatia>{F(0, 10000, 3, 1, 1000, 1200, 2000, 2800, 3000),
                               F(30000, 40000, 3, 3, -1, -1, -1, -1, -1), F(50000, 60000, 3, 0, 7, 7, 7, 7, 7)};
    QTest::newRow("fora da faixa") << std::vector<TCicloHistorico>{C(-1, 5, 5, 5), C(60000, 5, 5, 5)}
                                   << std::vector<TFatia>{};
}

void TstGrafico::fatiarCiclos()
{
    QFETCH(std::vector<TCicloHistorico>, ciclos);
    QFETCH(std::vector<TFatia>, fatias);
    QVERIFY(FatiarCiclos(ciclos, 0, 60000, 10000) == fatias);
}

void TstGrafico::tetoDaEscala_data()
{
    QTest::addColumn<std::vector<int32_t>>("maiores"); // each slice's greatest, µs
    QTest::addColumn<bool>("tudo");
    QTest::addColumn<double>("tetoMs");

    std::vector<int32_t> TmpComPico(199, 20000);
    TmpComPico.push_back(2000000); // one spike of 2 s among 20 ms
    QTest::newRow("um pico nao achata") << TmpComPico << false << 22.0;
    QTest::newRow("escala completa") << TmpComPico << true << 2200.0;
    QTest::newRow("nada respondido") << std::vector<int32_t>{-1, -1} << false << 1.0;
    // A LAN's tenth of a millisecond is not flattened by a scale of whole ms.
    QTest::newRow("submilissegundo") << std::vector<int32_t>{200, 300} << false << 0.3289;
}

void TstGrafico::tetoDaEscala()
{
    QFETCH(std::vector<int32_t>, maiores);
    QFETCH(bool, tudo);
    QFETCH(double, tetoMs);
    std::vector<TFatia> TmpFatias;
    for (const int32_t M : maiores)
        TmpFatias.push_back(F(0, 1, 3, M < 0 ? 3 : 0, M, M, M, M, M));
    QCOMPARE(TetoDaEscalaMs(TmpFatias, tudo), tetoMs);
}

// Loss, median, least, greatest and jitter of a range, and their text.
void TstGrafico::numeros()
{
    const TNumerosFaixa N = NumerosDosCiclos({C(0, 1000, 3000, -1), C(1000, 2000, -1, 1500)});
    QCOMPARE(N.FEnviados, 6);
    QCOMPARE(N.FPerdidos, 2);
    QCOMPARE(N.FMinimoUs, 1000);
    QCOMPARE(N.FMaximoUs, 3000);
    QCOMPARE(N.FMedianaUs, 1750);
    // Replies in order 1000, 3000, 2000, 1500: |2000| + |1000| + |500| over 3.
    QCOMPARE(N.FJitterUs, 3500.0 / 3);
    QCOMPARE(TextoNumeros(N), QStringLiteral("Perda 33,3% · mediana 1,750 ms · mín 1,000 ms · máx 3,000 ms · jitter "
                                             "1,167 ms"));
    QCOMPARE(NumerosDosCiclos({C(0, -1, -1, -1)}).FJitterUs, -1.0);
    QCOMPARE(TextoNumeros(TNumerosFaixa{}), QStringLiteral("Sem ciclos neste intervalo"));
}

void TstGrafico::csv()
{
    const int64_t T = 1765795592123; // 2025-12-15T10:46:32.123Z
    QCOMPARE(CsvCiclos(QStringLiteral("10.0.0.1"), {C(T, 215, -1, 12000345)}),
             QByteArray("inicio,endereco,resposta1_ms,resposta2_ms,resposta3_ms\n"
                        "2025-12-15T10:46:32.123Z,10.0.0.1,0.215,,12000.345\n"));
    TResumoMinuto M;
    M.FMinutoMs = T - 32123;
    M.FEnviados = 138;
    M.FPerdidos = 3;
    M.FMinimoUs = 180;
    M.FP10Us = 190;
    M.FP25Us = 200;
    M.FP50Us = 215;
    M.FP75Us = 230;
    M.FP90Us = 250;
    M.FMaximoUs = 3402;
    QCOMPARE(CsvMinutos(QStringLiteral("10.0.0.1"), {M}),
             QByteArray("minuto,endereco,enviados,perdidos,minimo_ms,p10_ms,p25_ms,p50_ms,p75_ms,p90_ms,maximo_ms\n"
                        "2025-12-15T10:46:00.000Z,10.0.0.1,138,3,0.180,0.190,0.200,0.215,0.230,0.250,3.402\n"));
    QCOMPARE(CsvQuedas(QStringLiteral("a,\"b\""), {TQueda{T, T + 20500, true, false}, TQueda{T, -1, false, true}}),
             QByteArray("inicio,fim,duracao_s,endereco,alarme,encerrada_pela_parada,causa,rota_no_alarme,rota_no_retorno\n"
                        "2025-12-15T10:46:32.123Z,2025-12-15T10:46:52.623Z,20.500,\"a,\"\"b\"\"\",sim,não,,,\n"
                        "2025-12-15T10:46:32.123Z,,,\"a,\"\"b\"\"\",não,sim,,,\n"));
}

// Four slices losing nothing, some, all and nothing again, and an outage
// that raised the alarm: read back from the chart's layers.
void TstGrafico::camadasDoGrafico()
{
    TDadosGrafico D;
    D.FDeMs = 0;
    D.FAteMs = 40000;
    D.FLarguraMs = 10000;
    D.FFatias = {F(0, 10000, 3, 0, 1000, 1000, 2000, 3000, 3000), F(10000, 20000, 3, 1, 4000, 4000, 5000, 6000, 6000),
                 F(20000, 30000, 3, 3, -1, -1, -1, -1, -1), F(30000, 40000, 3, 0, 1000, 1000, 1000, 1000, 1000)};
    D.FQuedas = {TQueda{20000, 30000, true, false}};
    D.FDegradacoes = {TQueda{10000, 20000, false, false}};
    TGraficoHistorico G;
    G.resize(400, 200);
    G.Mostrar(D);

    const QList<QCPGraph *> Medianas = Camadas(G, TGraficoHistorico::NomeMediana);
    QCOMPARE(Medianas.size(), GrausDePerda - 1);
    // No loss: slice 0 alone (slice 3 follows a slice without a median).
    QCOMPARE(Pontos(Medianas[0]), (QStringList{"5:2", "-", "35:1"}));
    // One in three lost, the step "up to 50%": the stretch from slice 0 to slice 1.
    QCOMPARE(Pontos(Medianas[3]), (QStringList{"5:2", "15:5"}));
    for (int I : {1, 2, 4})
        QCOMPARE(Pontos(Medianas[I]), QStringList{});
    QCOMPARE(Pontos(Camadas(G, TGraficoHistorico::NomeTudoPerdido).value(0)), QStringList{"25:0"});
    // The loss on its own axis, 0 to 100%.
    QCPGraph *Perda = Camadas(G, TGraficoHistorico::NomePerda).value(0);
    QVERIFY(Perda);
    QCOMPARE(Perda->valueAxis(), G.yAxis2);
    QCOMPARE(Pontos(Perda), (QStringList{"5:0", QStringLiteral("15:%1").arg(100.0 / 3), "25:100", "35:0"}));
    // The legend names each step.
    QStringList Legenda;
    for (int I = 0; I < G.legend->itemCount(); ++I)
        if (auto *L = qobject_cast<QCPPlottableLegendItem *>(G.legend->item(I)))
            Legenda << L->plottable()->name();
    QCOMPARE(Legenda, (QStringList{"mediana, perda 0%", "até 5%", "até 20%", "até 50%", "menos de 100%",
                                   "tudo perdido", "máximo acima da escala", "perda %"}));
    QCOMPARE(Pontos(Camadas(G, TGraficoHistorico::NomeFaixa).value(0)), (QStringList{"5:3", "15:6", "-", "35:1"}));
    QCOMPARE(Pontos(Camadas(G, TGraficoHistorico::NomeFaixaCentral).value(0)),
             (QStringList{"5:3", "15:6", "-", "35:1"}));

    QCOMPARE(G.itemCount(), 3);
    QCPItemRect *Queda = nullptr, *Degradacao = nullptr;
    QString TextoAlerta;
    for (int I = 0; I < G.itemCount(); ++I) {
        if (auto *T = qobject_cast<QCPItemText *>(G.item(I))) {
            QCOMPARE(T->objectName(), TGraficoHistorico::NomeDegradacao);
            TextoAlerta = T->text();
            continue;
        }
        auto *R = qobject_cast<QCPItemRect *>(G.item(I));
        QVERIFY(R);
        (R->objectName() == TGraficoHistorico::NomeDegradacao ? Degradacao : Queda) = R;
    }
    QVERIFY(Queda && Degradacao);
    // The alert is a band along the top that says so, not a shade over the data.
    QCOMPARE(TextoAlerta, QStringLiteral("alerta"));
    QVERIFY(Degradacao->bottomRight->coords().y() < 0.1);
    QCOMPARE(Queda->objectName(), TGraficoHistorico::NomeQueda);
    QCOMPARE(Queda->topLeft->coords().x(), 20.0);
    QCOMPARE(Queda->bottomRight->coords().x(), 30.0);
    QVERIFY(Queda->pen().style() != Qt::NoPen); // the alarm is outlined
    QCOMPARE(Degradacao->topLeft->coords().x(), 10.0);
    QCOMPARE(Degradacao->bottomRight->coords().x(), 20.0);
    QVERIFY(Degradacao->brush().color().rgb() != Queda->brush().color().rgb()); // a colour of its own
    QCOMPARE(G.xAxis->range().lower, 0.0);
    QCOMPARE(G.xAxis->range().upper, 40.0);
    QCOMPARE(G.yAxis->range().upper, TetoDaEscalaMs(D.FFatias, false));
}

void TstGrafico::marcasLocais_data()
{
    QTest::addColumn<QByteArray>("fuso");      // TZ
    QTest::addColumn<QString>("inicioUtc");   // the range's start, ISO
    QTest::addColumn<int>("horas");           // its length
    QTest::addColumn<QStringList>("rotulos");
    QTest::addColumn<QString>("primeiraUtc"); // the first tick, ISO UTC
    QTest::addColumn<int>("intervaloS");      // from the first tick to the second
    const QStringList Dia{"15/12\n12:00", "18:00", "16/12\n00:00", "06:00"};
    QTest::newRow("Sao Paulo, 24 h") << QByteArray("<-03>3") << "2026-12-15T13:17:00Z" << 24 << Dia
                                     << "2026-12-15T15:00:00Z" << 6 * 3600;
    QTest::newRow("Kolkata, 24 h") << QByteArray("IST-5:30") << "2026-12-15T04:47:00Z" << 24 << Dia
                                   << "2026-12-15T06:30:00Z" << 6 * 3600;
    // Summer time begins at 01:00 UTC: 06:00 is five hours after midnight.
    QTest::newRow("Lisboa, mudanca de horario")
        << QByteArray("WET0WEST,M3.5.0/1,M10.5.0") << "2026-03-28T23:00:00Z" << 24
        << QStringList{"29/03\n00:00", "06:00", "12:00", "18:00", "30/03\n00:00"} << "2026-03-29T00:00:00Z"
        << 5 * 3600;
    QTest::newRow("7 dias") << QByteArray("<-03>3") << "2026-12-09T12:00:00Z" << 7 * 24
                            << QStringList{"11/12", "13/12", "15/12"} << "2026-12-11T03:00:00Z" << 2 * 86400;
    QTest::newRow("1 ano") << QByteArray("<-03>3") << "2025-12-16T12:00:00Z" << 365 * 24
                           << QStringList{"01/2026", "04/2026", "07/2026", "10/2026"} << "2026-01-01T03:00:00Z"
                           << 90 * 86400;
}

// Ticks fall on the local clock's boundaries in any zone, across a change
// of summer time, with the date where the day changes.
void TstGrafico::marcasLocais()
{
    QFETCH(QByteArray, fuso);
    QFETCH(QString, inicioUtc);
    QFETCH(int, horas);
    QFETCH(QStringList, rotulos);
    QFETCH(QString, primeiraUtc);
    QFETCH(int, intervaloS);
    const QByteArray Antes = qgetenv("TZ");
    const auto Restaurar = qScopeGuard([&] {
        qputenv("TZ", Antes);
        tzset();
    });
    qputenv("TZ", fuso);
    tzset();
    const double De = QDateTime::fromString(inicioUtc, Qt::ISODate).toMSecsSinceEpoch() / 1000.0;
    TMarcasTempoLocal Marcas;
    QVector<double> Posicoes;
    QVector<QString> Rotulos;
    Marcas.generate(QCPRange(De, De + horas * 3600.0), QLocale(), u'g', 6, Posicoes, nullptr, &Rotulos);
    QCOMPARE(QStringList(Rotulos.begin(), Rotulos.end()), rotulos);
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(qint64(Posicoes[0] * 1000), Qt::UTC).toString(Qt::ISODate), primeiraUtc);
    QCOMPARE(int(Posicoes[1] - Posicoes[0]), intervaloS);
}

void TstGrafico::grausDePerda_data()
{
    QTest::addColumn<int>("enviados");
    QTest::addColumn<int>("perdidos");
    QTest::addColumn<int>("grau");
    QTest::newRow("nada enviado") << 0 << 0 << -1;
    QTest::newRow("nada perdido") << 60 << 0 << 0;
    QTest::newRow("1 de 60") << 60 << 1 << 1;
    QTest::newRow("5% exatos") << 60 << 3 << 1;
    QTest::newRow("pouco acima de 5%") << 60 << 4 << 2;
    QTest::newRow("20% exatos") << 60 << 12 << 2;
    QTest::newRow("1 de 3") << 3 << 1 << 3;
    QTest::newRow("metade") << 60 << 30 << 3;
    QTest::newRow("quase tudo") << 60 << 59 << 4;
    QTest::newRow("tudo") << 60 << 60 << 5;
}

void TstGrafico::grausDePerda()
{
    QFETCH(int, enviados);
    QFETCH(int, perdidos);
    QFETCH(int, grau);
    TFatia F;
    F.FEnviados = enviados;
    F.FPerdidos = perdidos;
    QCOMPARE(GrauDaPerda(F), grau);
}

// A week on 400 pixels: a 5 s outage is still a few pixels wide, and a
// spike far above the cut scale leaves a mark at its top, as far as the
// full scale and the logarithmic one go.
void TstGrafico::quedaEstreitaEPicos()
{
    TDadosGrafico D;
    D.FDeMs = 0;
    D.FAteMs = 7 * 24 * 3600000LL;
    D.FLarguraMs = 3600000;
    for (int I = 0; I < 168; ++I)
        D.FFatias.push_back(F(I * 3600000LL, (I + 1) * 3600000LL, 3, 0, 1000, 1000, 2000, 3000, I == 100 ? 900000 : 3000));
    D.FQuedas = {TQueda{50 * 3600000LL, 50 * 3600000LL + 5000, false, false}};
    TGraficoHistorico G;
    G.resize(400, 250);
    G.show();
    QVERIFY(QTest::qWaitForWindowExposed(&G));
    G.Mostrar(D);
    auto *Queda = qobject_cast<QCPItemRect *>(G.item(0));
    QVERIFY(Queda);
    const double Largura = G.xAxis->coordToPixel(Queda->bottomRight->coords().x()) -
                           G.xAxis->coordToPixel(Queda->topLeft->coords().x());
    QVERIFY2(Largura >= TGraficoHistorico::LarguraMinimaQuedaPx - 0.5, qPrintable(QString::number(Largura)));
    QCOMPARE(Queda->topLeft->coords().x(), 50 * 3600.0);

    QCPGraph *Acima = Camadas(G, TGraficoHistorico::NomeAcimaDaEscala).value(0);
    QVERIFY(Acima);
    const double Teto = G.yAxis->range().upper;
    QVERIFY(Teto < 900);
    QCOMPARE(Pontos(Acima), QStringList{QStringLiteral("%1:%2").arg(100 * 3600 + 1800).arg(Teto)});
    G.EscalaCompleta(true);
    QCOMPARE(Pontos(Acima), QStringList{});
    QVERIFY(G.yAxis->range().upper >= 900);
    G.EscalaLogaritmica(true);
    QCOMPARE(G.yAxis->scaleType(), QCPAxis::stLogarithmic);
    QVERIFY(G.yAxis->range().lower > 0);
}

// A sleep and a stop greyed out with their names; a clock step draws nothing.
void TstGrafico::pausasNoGrafico()
{
    TDadosGrafico D;
    D.FDeMs = 0;
    D.FAteMs = 40000;
    D.FLarguraMs = 10000;
    D.FFatias = {F(0, 10000, 3, 0, 1000, 1000, 2000, 3000, 3000), F(30000, 40000, 3, 0, 1000, 1000, 1000, 1000, 1000)};
    D.FPausas = {TPausaHistorico{-5000, 20000, TPausaHistorico::Suspenso, 0},
                 TPausaHistorico{25000, 30000, TPausaHistorico::Parado, 0},
                 TPausaHistorico{35000, 35000, TPausaHistorico::Relogio, 3600000}};
    TGraficoHistorico G;
    G.resize(400, 200);
    G.Mostrar(D);
    QStringList Faixas, Textos;
    for (int I = 0; I < G.itemCount(); ++I) {
        QCOMPARE(G.item(I)->objectName(), TGraficoHistorico::NomePausa);
        if (auto *R = qobject_cast<QCPItemRect *>(G.item(I)))
            Faixas << QStringLiteral("%1-%2").arg(R->topLeft->coords().x()).arg(R->bottomRight->coords().x());
        else if (auto *T = qobject_cast<QCPItemText *>(G.item(I)))
            Textos << QStringLiteral("%1@%2").arg(T->text()).arg(T->position->coords().x());
    }
    // Clipped to the range.
    QCOMPARE(Faixas, (QStringList{"0-20", "25-30"}));
    QCOMPARE(Textos, (QStringList{"Suspenso@0", "Parado@25"}));
}

void TstGrafico::enderecosNoGrafico_data()
{
    // "<ms> <ip>; ...": the data's addresses of the name, over [0, 40000)
    // with slices at 0 and 20000.
    QTest::addColumn<QString>("enderecos");
    QTest::addColumn<QStringList>("marcas");
    QTest::addColumn<QString>("dica"); // the address line of the slice at 20000

    // The name's first row ever is no change.
    QTest::newRow("o primeiro de todos") << "5000 192.168.0.3; 25000 192.168.0.7" << QStringList{"192.168.0.7@25"}
                                         << "Endereço: 192.168.0.3 → 192.168.0.7";
    QTest::newRow("nunca mudou") << "5000 192.168.0.3" << QStringList{} << "Endereço: 192.168.0.3";
    // The one in force from before the range, then a change at its very start.
    QTest::newRow("de antes da faixa") << "-10000 192.168.0.3; 0 192.168.0.7; 30000 2001:db8::9"
                                       << QStringList{"192.168.0.7@0", "2001:db8::9@30"} << "Endereço: 192.168.0.7";
    QTest::newRow("sem nome") << "" << QStringList{} << "";
}

// Each change of the address a name was probed at: a dashed line over the
// full height with the new address at its top, and the address in the
// slice's tip.
void TstGrafico::enderecosNoGrafico()
{
    QFETCH(QString, enderecos);
    QFETCH(QStringList, marcas);
    QFETCH(QString, dica);
    TDadosGrafico D;
    D.FDeMs = 0;
    D.FAteMs = 40000;
    D.FLarguraMs = 10000;
    D.FFatias = {F(0, 10000, 3, 0, 1000, 1000, 2000, 3000, 3000), F(20000, 30000, 3, 0, 1000, 1000, 1000, 1000, 1000)};
    for (const QString &E : enderecos.split(u';', Qt::SkipEmptyParts)) {
        const QStringList P = E.trimmed().split(u' ');
        D.FEnderecos.push_back(TEnderecoDoNome{P.value(0).toLongLong(), P.value(1).toStdString()});
    }
    TGraficoHistorico G;
    G.resize(400, 200);
    G.Mostrar(D);
    QStringList Marcas;
    QVERIFY(MarcasDeEndereco(G, &Marcas));
    QCOMPARE(Marcas, marcas);
    QCOMPARE(G.itemCount(), 2 * marcas.size());
    QCOMPARE(G.TextoDica(1).section(u'\n', 4), dica);
}

void TstGrafico::enderecosDoHistorico_data()
{
    // Ms from the name's first row; its rows are at 0, 60000 and 120000.
    QTest::addColumn<int64_t>("de");
    QTest::addColumn<int64_t>("ate");
    QTest::addColumn<QStringList>("marcas"); // s from the first row
    QTest::addColumn<int>("enderecos");

    QTest::newRow("desde o primeiro") << int64_t(0) << int64_t(180000)
                                      << QStringList{"192.168.0.7@60", "192.168.0.9@120"} << 3;
    QTest::newRow("desde a primeira mudanca") << int64_t(60000) << int64_t(180000)
                                              << QStringList{"192.168.0.7@60", "192.168.0.9@120"} << 3;
    QTest::newRow("depois dela") << int64_t(120000) << int64_t(180000) << QStringList{"192.168.0.9@120"} << 2;
    QTest::newRow("so o primeiro") << int64_t(-60000) << int64_t(60000) << QStringList{} << 1;
}

// From the file to the chart: the range's rows with the one in force at
// its start, and a mark for each change only.
void TstGrafico::enderecosDoHistorico()
{
    QFETCH(int64_t, de);
    QFETCH(int64_t, ate);
    QFETCH(QStringList, marcas);
    QFETCH(int, enderecos);
    QTemporaryDir Pasta;
    const QString Db = QDir(Pasta.path()).filePath("Velmora.db");
    const int64_t T = (QDateTime::currentMSecsSinceEpoch() - 3600 * 1000LL) / 60000 * 60000;
    {
        THistorico H(Db);
        H.EnderecoDoNome("router.lan", TEnderecoDoNome{T, "192.168.0.3"});
        H.EnderecoDoNome("router.lan", TEnderecoDoNome{T + 30000, "192.168.0.3"});
        H.EnderecoDoNome("router.lan", TEnderecoDoNome{T + 60000, "192.168.0.7"});
        H.EnderecoDoNome("router.lan", TEnderecoDoNome{T + 120000, "192.168.0.9"});
        H.Esvaziar();
    }
    TLeitorHistorico L(Db);
    const TDadosGrafico D = DadosDoGrafico(L, "router.lan", T + de, T + ate, 60);
    QCOMPARE(D.FDeMs, T + de);
    QCOMPARE(int(D.FEnderecos.size()), enderecos);
    TGraficoHistorico G;
    G.resize(400, 200);
    G.Mostrar(D);
    QStringList Marcas;
    QVERIFY(MarcasDeEndereco(G, &Marcas));
    for (QString &M : Marcas)
        M = M.section(u'@', 0, 0) + u'@' + QString::number(std::llround(M.section(u'@', 1).toDouble() - T / 1000.0));
    QCOMPARE(Marcas, marcas);
}

void TstGrafico::dicaDaFatia()
{
    TDadosGrafico D;
    const int64_t T = QDateTime(QDate(2026, 12, 15), QTime(10, 56)).toMSecsSinceEpoch();
    D.FDeMs = T;
    D.FAteMs = T + 120000;
    D.FFatias = {F(T + 60000, T + 120000, 138, 3, 180, 190, 215, 250, 3402)};
    TGraficoHistorico G;
    G.Mostrar(D);
    QCOMPARE(G.FatiaEm(T + 59999), -1);
    QCOMPARE(G.FatiaEm(T + 60000), 0);
    QCOMPARE(G.FatiaEm(T + 120000), -1);
    QCOMPARE(G.TextoDica(0), QStringLiteral("15/12/2026 10:57:00 – 10:58:00\nMediana: 0,215 ms\nFaixa: 0,180 ms a "
                                            "3,402 ms (10%–90%: 0,190 ms a 0,250 ms)\nPerda: 3 de 138 (2,2%)"));
}

// The PNG of a chart is an image of the chart's size.
void TstGrafico::png()
{
    QTemporaryDir Dir;
    TDadosGrafico D;
    D.FDeMs = 0;
    D.FAteMs = 40000;
    D.FFatias = {F(0, 10000, 3, 0, 1000, 1000, 2000, 3000, 3000)};
    TGraficoHistorico G;
    G.resize(640, 300);
    G.Mostrar(D);
    const QString Arquivo = Dir.filePath("grafico.png");
    QVERIFY(G.savePng(Arquivo, G.width(), G.height()));
    QImage Imagem;
    QVERIFY(Imagem.load(Arquivo, "PNG"));
    QCOMPARE(Imagem.size(), QSize(640, 300));
}

constexpr int CiclosSemeados = 7200; // 3 h, one cycle every 1.5 s
constexpr int InicioQueda = 3000;
constexpr int FimQueda = 3020;

void TstGrafico::Semear()
{
    if (!FCiclos.empty())
        return;
    FDb = FDir.filePath("Velmora.db");
    const int64_t Agora = QDateTime::currentMSecsSinceEpoch();
    FT0 = (Agora - 4 * 3600 * 1000LL) / 60000 * 60000;
    const int64_t T2 = (Agora - 3 * 24 * 3600 * 1000LL) / 60000 * 60000;
    {
        THistorico H(FDb, TRetencao{1000, 1000});
        for (int I = 0; I < CiclosSemeados; ++I) {
            const bool Queda = I >= InicioQueda && I < FimQueda;
            const int32_t T = 1000 + (I % 7) * 100;
            TCicloHistorico Ciclo = C(FT0 + I * 1500LL, Queda ? -1 : T, Queda || I % 10 == 0 ? -1 : T + 50,
                                      Queda ? -1 : T + 200);
            H.Registrar("10.0.0.1", Ciclo);
            FCiclos.push_back(Ciclo);
            if (I == InicioQueda + 10)
                H.Alarme("10.0.0.1", Ciclo.FInicioMs + 1000);
        }
        H.Parada("10.0.0.1", FCiclos.back().FInicioMs + 1500);
        for (int I = 0; I < 800; ++I)
            H.Registrar("10.0.0.2", C(T2 + I * 1500LL, 2000, 2000, 2000));
        H.Parada("10.0.0.2", T2 + 800 * 1500LL);
        H.Esvaziar();
    }
    // Kept for one day only: 10.0.0.2 keeps its minutes, not its cycles. The
    // file opens, and its old rows go, with the first write.
    THistorico H(FDb, TRetencao{1, 400});
    H.Registrar("10.0.0.9", C(QDateTime::currentMSecsSinceEpoch(), 1, 1, 1));
    H.Esvaziar();
}

// A narrow range is drawn from the cycles themselves; the whole 3 hours
// from the minutes, with the same counts; a range whose cycles are gone
// from the minutes too.
void TstGrafico::dadosDoHistorico()
{
    Semear();
    TLeitorHistorico L(FDb);
    const int64_t De = FT0 + 2900 * 1500LL;
    const int64_t Ate = De + 600000;
    const TDadosGrafico D = DadosDoGrafico(L, "10.0.0.1", De, Ate, 600);
    QVERIFY(D.FDeCiclos);
    std::vector<TCicloHistorico> NaFaixa;
    for (const TCicloHistorico &X : FCiclos)
        if (X.FInicioMs >= De && X.FInicioMs < Ate)
            NaFaixa.push_back(X);
    QVERIFY(D.FFatias == FatiarCiclos(NaFaixa, De, Ate, D.FLarguraMs));
    QCOMPARE(D.FQuedas.size(), size_t(1));
    QCOMPARE(D.FQuedas[0].FInicioMs, FCiclos[InicioQueda].FInicioMs);
    QCOMPARE(D.FQuedas[0].FFimMs, FCiclos[FimQueda].FInicioMs);
    QVERIFY(D.FQuedas[0].FAlarme);

    const TDadosGrafico Tudo = DadosDoGrafico(L, "10.0.0.1", FT0, FT0 + 3 * 3600 * 1000LL, 60);
    QVERIFY(!Tudo.FDeCiclos);
    QCOMPARE(Tudo.FLarguraMs, 3 * 60 * 1000LL);
    int64_t Enviados = 0, Perdidos = 0;
    for (const TFatia &F : Tudo.FFatias) {
        Enviados += F.FEnviados;
        Perdidos += F.FPerdidos;
    }
    QCOMPARE(Enviados, 3LL * CiclosSemeados);
    QCOMPARE(Perdidos, 3LL * (FimQueda - InicioQueda) + CiclosSemeados / 10 - 2);

    const int64_t T2 = FT0 + 4 * 3600 * 1000LL - 3 * 24 * 3600 * 1000LL;
    const TDadosGrafico Antigo = DadosDoGrafico(L, "10.0.0.2", T2 - 3600 * 1000LL, T2 + 3600 * 1000LL, 600);
    QVERIFY(!Antigo.FDeCiclos);
    QCOMPARE(Antigo.FLarguraMs, 60000LL);
    int64_t EnviadosAntigos = 0;
    for (const TFatia &F : Antigo.FFatias)
        EnviadosAntigos += F.FEnviados;
    QCOMPARE(EnviadosAntigos, 2400LL);
}

QString TstGrafico::SemearConhecidos()
{
    const QString Db = FDir.filePath("conhecidos.db");
    const int64_t T = QDateTime(QDate(2025, 12, 15), QTime(10, 46), Qt::UTC).toMSecsSinceEpoch();
    THistorico H(Db, TRetencao{100000, 100000});
    H.Registrar("10.0.0.1", C(T, 1000, 2000, 3000));
    H.Registrar("10.0.0.1", C(T + 20000, 4000, -1, 6000));
    H.Registrar("10.0.0.1", C(T + 40000, -1, -1, -1));
    H.Registrar("10.0.0.1", C(T + 60000, -1, -1, -1));
    H.Alarme("10.0.0.1", T + 61000);
    H.Registrar("10.0.0.1", C(T + 70250, 250, 1234567, 999));
    H.Registrar("10.0.0.1", C(T + 90000, 500, 500, 500));
    H.Registrar("10.0.0.1", C(T + 100000, -1, -1, -1));
    H.Parada("10.0.0.1", T + 105000);
    H.Esvaziar();
    return Db;
}

// An outage the machine slept in: it ends where the sleep began, the list
// says why, and the night is greyed out, not counted.
void TstGrafico::quedaAteOSono()
{
    const QString Db = FDir.filePath("sono.db");
    const int64_t T = QDateTime(QDate(2025, 12, 15), QTime(22, 0), Qt::UTC).toMSecsSinceEpoch();
    const int64_t Noite = 8 * 3600000LL;
    {
        THistorico H(Db);
        H.Registrar("10.0.0.1", C(T, 1000, 1000, 1000));
        H.Registrar("10.0.0.1", C(T + 1000, -1, -1, -1));
        H.Registrar("10.0.0.1", C(T + 3000, -1, -1, -1));
        H.Pausa("10.0.0.1", TPausaHistorico{T + 4000, T + 4000 + Noite, TPausaHistorico::Suspenso, 0});
        H.Registrar("10.0.0.1", C(T + Noite + 5000, -1, -1, -1));
        H.Registrar("10.0.0.1", C(T + Noite + 7000, 1000, 1000, 1000));
        H.Esvaziar();
    }
    TJanelaHistorico J(Db, "10.0.0.1");
    J.resize(800, 500);
    J.show();
    QVERIFY(Carregar(J, T - 60000, T + Noite + 60000));
    QCOMPARE(J.TabelaQuedas->rowCount(), 2);
    QVERIFY2(J.TabelaQuedas->item(1, 1)->text().endsWith(QStringLiteral(" (suspenso)")),
             qPrintable(J.TabelaQuedas->item(1, 1)->text()));
    QCOMPARE(J.TabelaQuedas->item(1, 2)->text(), QStringLiteral("3s"));
    QCOMPARE(J.TabelaQuedas->item(0, 2)->text(), QStringLiteral("2s"));
    QCOMPARE(J.Grafico->Dados().FPausas.size(), size_t(1));
}

void TstGrafico::aberturaNoHostComDados_data()
{
    QTest::addColumn<QString>("pedido");  // the address field when the window is opened
    QTest::addColumn<QString>("endereco"); // the address it opens on
    QTest::addColumn<QString>("texto");   // as the list shows it
    QTest::addColumn<qint64>("faixaMs");  // the preset it opens on
    // The design's public address has no history: the host watched last.
    QTest::newRow("sem dados") << "1.1.1.1" << "10.0.0.1" << QStringLiteral("10.0.0.1 — roteador") << 3600000LL;
    QTest::newRow("execucao recente") << "10.0.0.1" << "10.0.0.1" << QStringLiteral("10.0.0.1 — roteador") << 3600000LL;
    QTest::newRow("dois dias atras") << "10.0.0.2" << "10.0.0.2" << "10.0.0.2" << 7 * 24 * 3600000LL;
    // The book's entries of a name and of an IPv6 address, in any spelling, name their keys.
    QTest::newRow("nome") << "roteador.lan" << "roteador.lan" << QStringLiteral("roteador.lan — casa")
                          << 7 * 24 * 3600000LL;
    QTest::newRow("ipv6") << "fd00::7" << "fd00::7" << QStringLiteral("fd00::7 — nas") << 7 * 24 * 3600000LL;
}

// The window opens on a host with data, on the smallest preset holding its
// newest stretch, shows the address book's descriptions, and a longer
// footer never makes it wider.
void TstGrafico::aberturaNoHostComDados()
{
    QFETCH(QString, pedido);
    QFETCH(QString, endereco);
    QFETCH(QString, texto);
    QFETCH(qint64, faixaMs);
    QTemporaryDir Pasta;
    const QString Db = QDir(Pasta.path()).filePath("Velmora.db");
    const int64_t Agora = QDateTime::currentMSecsSinceEpoch();
    {
        THistorico H(Db);
        // A run of 15 minutes ending now, and an older one three days ago.
        for (int64_t T = Agora - 3 * 86400000LL; T < Agora - 3 * 86400000LL + 600000; T += 2000)
            H.Registrar("10.0.0.1", C(T, 1000, 1000, 1000));
        for (int64_t T = Agora - 15 * 60000; T < Agora; T += 2000)
            H.Registrar("10.0.0.1", C(T, 1000, 1000, 1000));
        for (int64_t T = Agora - 2 * 86400000LL; T < Agora - 2 * 86400000LL + 600000; T += 2000)
            for (const char *TmpHost : {"10.0.0.2", "roteador.lan", "fd00::7"})
                H.Registrar(TmpHost, C(T, 1000, 1000, 1000));
        H.Esvaziar();
    }
    QFile Agenda(QDir(Pasta.path()).filePath("Enderecos.txt"));
    QVERIFY(Agenda.open(QIODevice::WriteOnly));
    Agenda.write("10.0.0.1:roteador\n10.0.0.9:outro\nRoteador.LAN:casa\n[FD00:0::7]:nas\n");
    Agenda.close();

    TJanelaHistorico J(Db, pedido);
    J.resize(900, 560);
    QSignalSpy Carregado(&J, &TJanelaHistorico::Carregado);
    J.show();
    QVERIFY(Carregado.count() > 0 || Carregado.wait(20000));
    QCOMPARE(J.Endereco(), endereco);
    QCOMPARE(J.ComboEndereco->currentText(), texto);
    QCOMPARE(J.Grafico->Dados().FAteMs - J.Grafico->Dados().FDeMs, faixaMs);
    QCOMPARE(J.width(), 900);
    // The zone the times are in (the test's: three hours behind UTC).
    QVERIFY2(J.LblNumeros->text().contains(QStringLiteral(" (UTC−03:00): ")), qPrintable(J.LblNumeros->text()));
    J.LblNumeros->setText(QString(600, u'x'));
    QCoreApplication::processEvents();
    QCOMPARE(J.width(), 900);
}

// Live, the window follows the newest cycles as they are written; a range
// in the past leaves live mode, the button returns to it.
void TstGrafico::aoVivo()
{
    QTemporaryDir Pasta;
    const QString Db = QDir(Pasta.path()).filePath("Velmora.db");
    THistorico H(Db);
    const int64_t Agora = QDateTime::currentMSecsSinceEpoch();
    for (int64_t T = Agora - 5 * 60000; T < Agora - 2000; T += 2000)
        H.Registrar("10.0.0.1", C(T, 1000, 1000, 1000));
    H.Esvaziar();
    TJanelaHistorico J(Db, "10.0.0.1");
    J.resize(900, 560);
    QSignalSpy Carregado(&J, &TJanelaHistorico::Carregado);
    J.show();
    QVERIFY(Carregado.count() > 0 || Carregado.wait(20000));
    QVERIFY(J.AoVivo());
    QVERIFY(J.BtnAoVivo->isChecked());
    const auto Maximo = [&J] {
        int32_t M = -1;
        for (const TFatia &F : J.Grafico->Dados().FFatias)
            M = std::max(M, F.FMaximoUs);
        return M;
    };
    QCOMPARE(Maximo(), 1000);
    // Two new cycles, slower than all before.
    H.Registrar("10.0.0.1", C(QDateTime::currentMSecsSinceEpoch(), 77000, 1000, 1000));
    H.Registrar("10.0.0.1", C(QDateTime::currentMSecsSinceEpoch() + 1, 1000, 88000, 1000));
    H.Esvaziar();
    QTRY_COMPARE_WITH_TIMEOUT(Maximo(), 88000, 20000);

    // Dragged into the past: no longer live.
    J.Grafico->xAxis->setRange((Agora - 20 * 60000) / 1000.0, (Agora - 10 * 60000) / 1000.0);
    QTRY_VERIFY_WITH_TIMEOUT(!J.AoVivo(), 10000);
    QVERIFY(!J.BtnAoVivo->isChecked());
    QTest::mouseClick(J.BtnAoVivo, Qt::LeftButton);
    QVERIFY(J.AoVivo());
    QVERIFY(QDateTime::currentMSecsSinceEpoch() - J.Grafico->xAxis->range().upper * 1000 < 60000 ||
            QTest::qWaitFor([&] { return QDateTime::currentMSecsSinceEpoch() - J.Grafico->Dados().FAteMs < 60000; }, 20000));
}

// The frames of a drag: a 10-minute range moved 5 s at a time past a
// single 4.5 ms probe. Each shows the raw cycle (or nothing, with the probe
// outside), never the minute's summary stretched into a triangle.
void TstGrafico::arrastoMesmosDados()
{
    QTemporaryDir Pasta;
    const QString Db = QDir(Pasta.path()).filePath("Velmora.db");
    const int64_t T = QDateTime(QDate(2026, 12, 15), QTime(10, 0, 20), Qt::UTC).toMSecsSinceEpoch();
    {
        THistorico H(Db);
        H.Registrar("10.0.0.1", C(T, 4500, 4500, 4500));
        H.Parada("10.0.0.1", T + 1000); // its minute summarised
        H.Esvaziar();
    }
    TLeitorHistorico Leitor(Db);
    QVERIFY(!Leitor.Minutos("10.0.0.1", 0, T + 60000).empty());
    for (int64_t Desvio = -120000; Desvio <= 120000; Desvio += 5000) {
        const int64_t De = T - 10 * 60000 + Desvio + 7000, Ate = De + 10 * 60000;
        const TDadosGrafico D = DadosDoGrafico(Leitor, "10.0.0.1", De, Ate, 400);
        const QString Quadro = QStringLiteral("desvio %1 s").arg(Desvio / 1000);
        QVERIFY2(D.FDeCiclos, qPrintable(Quadro));
        const bool Dentro = T >= De && T < Ate;
        QCOMPARE(D.FFatias.size(), size_t(Dentro ? 1 : 0));
        if (Dentro)
            QVERIFY2(D.FFatias[0].FFimMs - D.FFatias[0].FInicioMs < 60000 && D.FFatias[0].FMaximoUs == 4500,
                     qPrintable(Quadro));
    }
}

void TstGrafico::apagarEndereco_data()
{
    QTest::addColumn<bool>("confirmar");
    QTest::newRow("confirmado") << true;
    QTest::newRow("cancelado") << false;
}

// "Apagar histórico deste endereço" asks first, then removes that address's
// rows only; another address keeps its own.
void TstGrafico::apagarEndereco()
{
    QFETCH(bool, confirmar);
    QTemporaryDir Pasta;
    const QString Db = QDir(Pasta.path()).filePath("Velmora.db");
    const int64_t Agora = QDateTime::currentMSecsSinceEpoch();
    {
        THistorico H(Db);
        for (const char *E : {"10.0.0.1", "10.0.0.2"}) {
            H.Registrar(E, C(Agora - 60000, 1000, 1000, 1000));
            H.Registrar(E, C(Agora - 58000, -1, -1, -1));
            H.Registrar(E, C(Agora - 56000, 1000, 1000, 1000));
        }
        H.Pausa("10.0.0.1", TPausaHistorico{Agora - 50000, Agora - 40000, TPausaHistorico::Parado, 0});
        H.Esvaziar();
    }
    TJanelaHistorico J(Db, "10.0.0.1");
    J.show();
    QSignalSpy Apagado(&J, &TJanelaHistorico::Apagado);
    bool Perguntou = false;
    QTimer::singleShot(0, &J, [&] {
        auto *Caixa = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        Perguntou = Caixa && Caixa->text().contains(QStringLiteral("10.0.0.1"));
        if (Caixa)
            Caixa->button(confirmar ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    QTest::mouseClick(J.BtnApagar, Qt::LeftButton);
    QVERIFY(Perguntou);
    if (confirmar)
        QVERIFY(Apagado.count() > 0 || Apagado.wait(20000));
    QCOMPARE(Apagado.count(), confirmar ? 1 : 0);
    TLeitorHistorico Leitor(Db);
    QCOMPARE(Leitor.ContarCiclos("10.0.0.1", 0, Agora), confirmar ? 0 : 3);
    QCOMPARE(Leitor.Quedas("10.0.0.1", 0, Agora).size(), size_t(confirmar ? 0 : 1));
    QCOMPARE(Leitor.Pausas("10.0.0.1", 0, Agora).size(), size_t(confirmar ? 0 : 1));
    QCOMPARE(Leitor.ContarCiclos("10.0.0.2", 0, Agora), 3);
    QCOMPARE(Leitor.Quedas("10.0.0.2", 0, Agora).size(), size_t(1));
}

// The window over known rows: its outage list in local time, and exports
// whose text was worked out by hand from the rows.
void TstGrafico::janelaEExportacao()
{
    TJanelaHistorico J(SemearConhecidos(), "10.0.0.1");
    J.resize(800, 500);
    J.show();
    const int64_t De = QDateTime(QDate(2025, 12, 15), QTime(10, 45), Qt::UTC).toMSecsSinceEpoch();
    QVERIFY(Carregar(J, De, De + 5 * 60000));
    QCOMPARE(J.TabelaQuedas->rowCount(), 2);
    QCOMPARE(J.TabelaQuedas->item(1, 0)->text(), QStringLiteral("15/12/2025 07:46:40"));
    QCOMPARE(J.TabelaQuedas->item(1, 2)->text(), QStringLiteral("30s"));
    QCOMPARE(J.TabelaQuedas->item(1, 3)->text(), QStringLiteral("sim"));

    for (const auto &[Nome, Tipo] : {std::pair<QString, TExportacao>{"ciclos", TExportacao::Ciclos},
                                     {"minutos", TExportacao::Minutos},
                                     {"quedas", TExportacao::Quedas}}) {
        QString Erro;
        const QByteArray Exportado = Exportar(J, Tipo, FDir.filePath(Nome + ".csv"), &Erro);
        QVERIFY2(Erro.isEmpty(), qPrintable(Erro));
        QFile Esperado(QFINDTESTDATA("fixtures/historico_" + Nome + ".csv"));
        QVERIFY2(Esperado.open(QIODevice::ReadOnly), qPrintable(Nome));
        QCOMPARE(Exportado, Esperado.readAll());
    }
}

void TstGrafico::exportacaoSemPrenderAJanela_data()
{
    QTest::addColumn<TExportacao>("tipo");
    QTest::newRow("ciclos") << TExportacao::Ciclos;
    QTest::newRow("minutos") << TExportacao::Minutos;
    QTest::newRow("quedas") << TExportacao::Quedas;
}

// An export runs on a worker: held there before its file is written, the
// window says it is busy, refuses a second one, and still answers a click
// on a range with that range's chart. Released, the file holds what the CSV
// functions make of all the rows at once (3 h of cycles, read in parts).
void TstGrafico::exportacaoSemPrenderAJanela()
{
    QFETCH(TExportacao, tipo);
    Semear();
    TPortao Portao;
    TJanelaHistorico J(FDb, "10.0.0.1");
    J.resize(800, 500);
    J.show();
    const int64_t De = FT0 - 60000;
    const int64_t Ate = FT0 + 3 * 3600 * 1000LL + 60000;
    QVERIFY(Carregar(J, De, Ate));
    J.DefinirGancho(Portao.Gancho(TEtapa::Exportacao));
    QSignalSpy Exportado(&J, &TJanelaHistorico::Exportado);
    const QString Arquivo = FDir.filePath(QStringLiteral("segundo-plano-%1.csv").arg(QTest::currentDataTag()));

    QVERIFY(J.Exportar(tipo, Arquivo));
    QVERIFY(Portao.Chegou.tryAcquire(1, 20000));
    QVERIFY(!J.BtnExportar[size_t(tipo)]->isEnabled());
    QVERIFY(!J.BtnExportar[size_t(TExportacao::Png)]->isEnabled());
    QVERIFY2(J.LblAviso->text().startsWith(QStringLiteral("Exportando")), qPrintable(J.LblAviso->text()));
    QVERIFY(!J.Exportar(TExportacao::Quedas, FDir.filePath("outra.csv")));
    QSignalSpy Carregado(&J, &TJanelaHistorico::Carregado);
    QTest::mouseClick(J.BtnIntervalos[1], Qt::LeftButton);
    QVERIFY(Carregado.wait(20000));
    QVERIFY(J.Grafico->Dados().FAteMs > Ate); // the last hour, not the range being exported
    QVERIFY(Exportado.isEmpty());
    QVERIFY(!QFile::exists(Arquivo));
    QVERIFY(Portao.Segurando);

    Portao.Liberar.release();
    QVERIFY(Exportado.wait(20000));
    QVERIFY(Exportado[0][0].toBool());
    QCOMPARE(J.LblAviso->text(), QStringLiteral("Exportado: ") + Arquivo);
    QVERIFY(J.BtnExportar[size_t(tipo)]->isEnabled());
    TLeitorHistorico L(FDb);
    const QByteArray Esperado = tipo == TExportacao::Ciclos    ? CsvCiclos("10.0.0.1", L.Ciclos("10.0.0.1", De, Ate))
                                : tipo == TExportacao::Minutos ? CsvMinutos("10.0.0.1", L.Minutos("10.0.0.1", De, Ate))
                                                               : CsvQuedas("10.0.0.1", L.Quedas("10.0.0.1", De, Ate));
    const int Linhas = tipo == TExportacao::Ciclos ? CiclosSemeados : tipo == TExportacao::Minutos ? 180 : 1;
    QVERIFY(Esperado.count('\n') > Linhas);
    QFile Escrito(Arquivo);
    QVERIFY(Escrito.open(QIODevice::ReadOnly));
    QCOMPARE(Escrito.readAll(), Esperado);
}

// Closed while an export is held: the window goes at once, its worker lets
// go and writes nothing.
void TstGrafico::fecharDuranteExportacao()
{
    Semear();
    TPortao Portao;
    QPointer<TJanelaHistorico> J = new TJanelaHistorico(FDb, "10.0.0.1");
    const auto Fim = qScopeGuard([&] { delete J.data(); });
    J->setAttribute(Qt::WA_DeleteOnClose); // as the program opens it
    J->show();
    J->DefinirGancho(Portao.Gancho(TEtapa::Exportacao));
    const QString Arquivo = FDir.filePath("fechada.csv");
    QVERIFY(J->Exportar(TExportacao::Ciclos, Arquivo));
    QVERIFY(Portao.Chegou.tryAcquire(1, 20000));
    QVERIFY(Portao.Segurando);
    QVERIFY(J->close());
    QTRY_VERIFY(!J);
    QVERIFY(!Portao.Segurando);
    QVERIFY(!QFile::exists(Arquivo));
}

// A range asked for while another is being read: the older answer comes
// first and is dropped, the chart shows the newer one only.
void TstGrafico::faixaMaisNova()
{
    Semear();
    TPortao Portao;
    TJanelaHistorico J(FDb, "10.0.0.1");
    J.show();
    J.DefinirGancho(Portao.Gancho(TEtapa::Grafico));
    const int64_t De = FT0 + 2900 * 1500LL;
    J.MostrarFaixa(De, De + 600000);
    QVERIFY(Portao.Chegou.tryAcquire(1, 20000));
    J.DefinirGancho({});
    QSignalSpy Carregado(&J, &TJanelaHistorico::Carregado);
    J.MostrarFaixa(FT0, FT0 + 3 * 3600 * 1000LL);
    Portao.Liberar.release();
    QVERIFY(Carregado.wait(20000));
    QCOMPARE(Carregado.count(), 1);
    QCOMPARE(J.Grafico->Dados().FDeMs, FT0);
    QCOMPARE(J.Grafico->Dados().FAteMs, FT0 + 3 * 3600 * 1000LL);
}

// The PNG of the window shows the series: the median's colours and the
// outage's red in the plot; an empty chart has none of them.
void TstGrafico::pngDaJanela()
{
    Semear();
    TJanelaHistorico J(FDb, "10.0.0.1");
    J.resize(800, 500);
    J.show();
    const int64_t De = FT0 + 2900 * 1500LL;
    QVERIFY(Carregar(J, De, De + 600000));
    const QString Png = FDir.filePath("grafico.png");
    const auto Cores = [&] {
        QString Erro;
        QImage Imagem;
        if (!J.ExportarPng(Png, &Erro) || !Imagem.load(Png, "PNG") || Imagem.size() != J.Grafico->size())
            return QList<int>();
        const QRect Area = J.Grafico->axisRect()->rect();
        QList<int> N;
        // No loss, some (any step), all.
        int TmpAlguma = 0;
        for (int G = 1; G < GrausDePerda - 1; ++G)
            TmpAlguma += PixelsDaCor(Imagem, Area, TGraficoHistorico::CorDaPerda(G));
        N << PixelsDaCor(Imagem, Area, TGraficoHistorico::CorDaPerda(0)) << TmpAlguma
          << PixelsDaCor(Imagem, Area, TGraficoHistorico::CorDaPerda(GrausDePerda - 1));
        return N;
    };
    const QList<int> ComDados = Cores();
    QCOMPARE(ComDados.size(), 3);
    // The title (host, range and zone) and the legend's figures are in the picture.
    QVERIFY2(J.Grafico->Titulo().startsWith(QStringLiteral("10.0.0.1\n")) &&
                 J.Grafico->Titulo().endsWith(QStringLiteral(" (UTC−03:00)")),
             qPrintable(J.Grafico->Titulo()));
    QVERIFY2(J.Grafico->TextoDaLegenda().startsWith(QStringLiteral("Perda ")), qPrintable(J.Grafico->TextoDaLegenda()));
    {
        QImage Imagem;
        QVERIFY(Imagem.load(Png, "PNG"));
        const int Topo = J.Grafico->axisRect()->outerRect().top();
        QVERIFY(Topo > 10);
        int Escuros = 0;
        for (int Y = 0; Y < Topo; ++Y)
            for (int X = 0; X < Imagem.width(); ++X)
                Escuros += qGray(Imagem.pixel(X, Y)) < 128;
        QVERIFY2(Escuros > 50, qPrintable(QString::number(Escuros)));
    }
    for (const int N : ComDados)
        QVERIFY2(N >= 20, qPrintable(QStringLiteral("%1 %2 %3").arg(ComDados[0]).arg(ComDados[1]).arg(ComDados[2])));
    TDadosGrafico Vazio;
    Vazio.FDeMs = De;
    Vazio.FAteMs = De + 600000;
    J.Grafico->Mostrar(Vazio);
    QCOMPARE(Cores(), QList<int>({0, 0, 0}));
}

void TstGrafico::abrirQueda_data()
{
    QTest::addColumn<bool>("cliqueDuplo"); // or the row chosen, then "Ver rota"
    QTest::newRow("clique duplo") << true;
    QTest::newRow("Ver rota") << false;
}

// The outage list says each outage's latest cause; opening one shows its
// causes and, per trace kept with it, a table of the hops: who answered
// ("???" for none) and the figures of its probes.
void TstGrafico::abrirQueda()
{
    QFETCH(bool, cliqueDuplo);
    QTemporaryDir Pasta;
    const QString Db = QDir(Pasta.path()).filePath("Velmora.db");
    const int64_t T = QDateTime(QDate(2025, 12, 15), QTime(10, 46), Qt::UTC).toMSecsSinceEpoch();
    TRastro Rastro;
    Rastro.FQuandoMs = T + 11000;
    Rastro.FMomento = TRastro::NoAlarme;
    Rastro.FDestino = "10.0.0.1";
    for (const TSaltoRastro &S : {TSaltoRastro{1, "10.91.1.1", 3, 3, {400, 600, 500}, false, false},
                                  TSaltoRastro{2, "", 3, 0, {}, false, false},
                                  TSaltoRastro{3, "198.18.0.1", 3, 2, {12000, 14000}, false, true}})
        Rastro.FSaltos.push_back(S);
    {
        THistorico H(Db, TRetencao{100000, 100000});
        H.Registrar("10.0.0.1", C(T, 1000, 1000, 1000));
        H.Registrar("10.0.0.1", C(T + 2000, -1, -1, -1));
        H.Causa("10.0.0.1", TCausaHistorico{T + 3000, "roteador", "O roteador 10.91.1.1 não responde.", "{}"});
        H.Causa("10.0.0.1", TCausaHistorico{T + 9000, "provedor", "A rede do provedor não responde.", "{}"});
        H.Alarme("10.0.0.1", T + 10000);
        H.Rastro("10.0.0.1", Rastro);
        H.Registrar("10.0.0.1", C(T + 30000, 1000, 1000, 1000));
        H.Registrar("10.0.0.1", C(T + 40000, -1, -1, -1)); // one without cause or trace
        H.Registrar("10.0.0.1", C(T + 42000, 1000, 1000, 1000));
        H.Esvaziar();
    }
    TJanelaHistorico J(Db, "10.0.0.1");
    J.resize(800, 500);
    J.show();
    QVERIFY(Carregar(J, T - 60000, T + 5 * 60000));
    QCOMPARE(J.TabelaQuedas->rowCount(), 2);
    QCOMPARE(J.TabelaQuedas->horizontalHeaderItem(4)->text(), QStringLiteral("Causa"));
    QCOMPARE(J.TabelaQuedas->item(1, 4)->text(), QStringLiteral("provedor")); // the older, its latest cause
    QCOMPARE(J.TabelaQuedas->item(0, 4)->text(), QString());
    QVERIFY(!J.BtnVerRota->isEnabled());

    QSignalSpy Mostrada(&J, &TJanelaHistorico::RotaMostrada);
    const QRect Celula = J.TabelaQuedas->visualItemRect(J.TabelaQuedas->item(1, 0));
    if (cliqueDuplo) {
        // As the mouse does it: a press and release, then the double click.
        QTest::mouseClick(J.TabelaQuedas->viewport(), Qt::LeftButton, {}, Celula.center());
        QTest::mouseDClick(J.TabelaQuedas->viewport(), Qt::LeftButton, {}, Celula.center());
    } else {
        QTest::mouseClick(J.TabelaQuedas->viewport(), Qt::LeftButton, {}, Celula.center());
        QVERIFY(J.BtnVerRota->isEnabled());
        QTest::mouseClick(J.BtnVerRota, Qt::LeftButton);
    }
    QVERIFY(Mostrada.count() > 0 || Mostrada.wait(20000));
    TVistaRastros *V = J.VistaRastros;
    QVERIFY(V && V->isVisible());
    QVERIFY2(V->LblCausas->text().contains(QStringLiteral("O roteador 10.91.1.1 não responde.")) &&
                 V->LblCausas->text().indexOf(QStringLiteral("roteador")) <
                     V->LblCausas->text().indexOf(QStringLiteral("provedor")),
             qPrintable(V->LblCausas->text()));
    QCOMPARE(V->Abas->count(), 1);
    QVERIFY2(V->Abas->tabText(0).startsWith(QStringLiteral("No alarme")), qPrintable(V->Abas->tabText(0)));
    QTableWidget *Tabela = V->Tabela(0);
    QVERIFY(Tabela);
    QStringList Cabecalho;
    for (int Col = 0; Col < Tabela->columnCount(); ++Col)
        Cabecalho << Tabela->horizontalHeaderItem(Col)->text();
    QCOMPARE(Cabecalho, (QStringList{"Salto", "Host", "Loss%", "Snt", "Last", "Avg", "Best", "Wrst", "StDev"}));
    QCOMPARE(Tabela->rowCount(), 3);
    const auto Linha = [Tabela](int L) {
        QStringList Celulas;
        for (int Col = 0; Col < Tabela->columnCount(); ++Col)
            Celulas << Tabela->item(L, Col)->text();
        return Celulas.join(u'|');
    };
    // 0.4, 0.6, 0.5 ms: mean 0.5, deviation sqrt(0.02/3) = 0.08
    QCOMPARE(Linha(0), QStringLiteral("1|10.91.1.1|0.0%|3|0.5|0.5|0.4|0.6|0.1"));
    QCOMPARE(Linha(1), QStringLiteral("2|???|100.0%|3|-|-|-|-|-"));
    QCOMPARE(Linha(2), QStringLiteral("3|198.18.0.1 (inalcançável)|33.3%|3|14.0|13.0|12.0|14.0|1.0"));

    // The other outage: nothing was kept with it, and the view says so.
    Mostrada.clear();
    const QPoint Outra = J.TabelaQuedas->visualItemRect(J.TabelaQuedas->item(0, 0)).center();
    QTest::mouseClick(J.TabelaQuedas->viewport(), Qt::LeftButton, {}, Outra);
    QTest::mouseDClick(J.TabelaQuedas->viewport(), Qt::LeftButton, {}, Outra);
    QVERIFY(Mostrada.count() > 0 || Mostrada.wait(20000));
    QCOMPARE(V->Abas->count(), 0);
    QVERIFY(V->LblSemRastros->isVisible());
}

QTEST_MAIN(TstGrafico)
#include "tst_grafico.moc"
