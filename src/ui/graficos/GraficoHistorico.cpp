/*
 * Draws response times and losses over a period as a chart on a local-time axis. Mostrar stores
 * the data in FDados and Desenhar turns it into graph layers, spans, labels and axis ranges; a
 * change of scale sets a flag and goes through Desenhar too. The layers are created once and
 * refilled, while spans and labels are rebuilt at each drawing. Control also flows back: a drag or
 * zoom starts the FPedido timer, which emits FaixaPedida, and FAjustando keeps Desenhar's own
 * range changes from doing so. The mouse position is turned into a slice of FDados for the
 * tooltip.
 */
#include "ui/graficos/GraficoHistorico.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// QCustomPlot interrupts a line at a NaN value, so this stands for "no figure here" and makes the
// gaps in the graphs.
constexpr double Nada = std::numeric_limits<double>::quiet_NaN();

// The time axis counts seconds since the epoch while the data counts milliseconds: 1500 becomes
// 1.5.
double Segundos(int64_t XMs)
{
    return double(XMs) / 1000.0;
}

// A negative time means there is no figure and becomes a gap; 2500 µs becomes 2.5 ms.
double Ms(int32_t XUs)
{
    return XUs < 0 ? Nada : XUs / 1000.0;
}

// The object name identifies the series and the legend text is what the user reads. Without a
// legend text the layer is taken out of the legend, where addGraph puts it by default. A null
// value axis means the left one.
QCPGraph *Camada(QCustomPlot *XPlot, const QString &XNome, const QPen &XCaneta, const QString &XLegenda = QString(),
                 QCPAxis *XEixoY = nullptr)
{
    QCPGraph *G = XPlot->addGraph(nullptr, XEixoY);
    G->setObjectName(XNome);
    G->setName(XLegenda.isEmpty() ? XNome : XLegenda);
    G->setPen(XCaneta);
    G->setAdaptiveSampling(true);
    if (XLegenda.isEmpty())
        G->removeFromLegend();
    return G;
}

// The lowest time a logarithmic scale shows, in ms.
constexpr double PisoLogMs = 0.1;

} // namespace

void TMarcasTempoLocal::generate(const QCPRange &XFaixa, const QLocale &, QChar, int, QVector<double> &XMarcas,
                                 QVector<double> *XSubMarcas, QVector<QString> *XRotulos)
{
    XMarcas.clear();
    if (XSubMarcas)
        XSubMarcas->clear();
    if (XRotulos)
        XRotulos->clear();
    const double Vao = XFaixa.upper - XFaixa.lower;
    // Written this way round, the test also turns away a NaN span.
    if (!(Vao > 0))
        return;
    // Steps in seconds up to a week, then in months.
    static const int64_t Passos[] = {1,    2,     5,     10,    15,    30,    60,     120,    300,      600,
                                     900,  1800,  3600,  7200,  10800, 21600, 43200, 86400, 2 * 86400, 7 * 86400};
    static const int Meses[] = {1, 2, 3, 6, 12, 24, 60, 120};
    // The smallest step not below span / tickCount is taken: 6 h with 5 ticks gives 4320 s, so
    // marks fall every 7200 s.
    const double Ideal = Vao / std::max(1, tickCount());
    // Both ends are rounded outwards to whole milliseconds, so a mark lying exactly on an edge is
    // not lost.
    const QDateTime De = QDateTime::fromMSecsSinceEpoch(int64_t(std::floor(XFaixa.lower * 1000)));
    const QDateTime Ate = QDateTime::fromMSecsSinceEpoch(int64_t(std::ceil(XFaixa.upper * 1000)));
    std::vector<QDateTime> TmpMarcas;
    // Keeps the marks inside the range and strictly rising. Around a summer-time change two
    // wall-clock times can resolve to the same instant, and the second is dropped.
    const auto Acrescentar = [&](const QDateTime &T) {
        if (T >= De && T <= Ate && (TmpMarcas.empty() || TmpMarcas.back() < T))
            TmpMarcas.push_back(T);
    };
    // Stays 0 when even a week is too short a step. The month branch then stores minus the number
    // of months, so the sign tells the label code below which unit it has.
    int64_t TmpPasso = 0;
    for (const int64_t P : Passos)
        if (TmpPasso == 0 && P >= Ideal)
            TmpPasso = P;
    if (TmpPasso > 0 && TmpPasso < 86400) {
        // Times of the local day, day by day: a summer-time change moves them
        // with the clock on the wall.
        for (QDate D = De.date(); D <= Ate.date(); D = D.addDays(1)) {
            // The first day starts at the multiple at or before De: from 10:50 in steps of 3600 s,
            // K is 10. Its 10:00 is dropped by Acrescentar and 11:00 becomes the first mark. Later
            // days start at midnight.
            int64_t K = D == De.date() ? QTime(0, 0).secsTo(De.time()) / TmpPasso : 0;
            for (; K * TmpPasso < 86400; ++K) {
                const QDateTime T(D, QTime::fromMSecsSinceStartOfDay(int(K * TmpPasso * 1000)));
                if (T > Ate)
                    break;
                Acrescentar(T);
            }
        }
    } else if (TmpPasso > 0) {
        // Local midnights, every n-th day counted from a fixed one.
        const int64_t N = TmpPasso / 86400;
        // Counting from a fixed day rather than from De keeps the marks on the same dates while
        // the chart is dragged. With N = 7 they fall on Mondays.
        for (QDate D = De.date(); D <= Ate.date(); D = D.addDays(1))
            if (D.toJulianDay() % N == 0)
                Acrescentar(QDateTime(D, QTime(0, 0)));
    } else {
        // The longest step is the fallback when none of the list is long enough.
        int TmpMeses = Meses[std::size(Meses) - 1];
        for (const int M : Meses)
            if (M * 30.44 * 86400 >= Ideal) {
                TmpMeses = M;
                break;
            }
        // Months are counted from year 0, so the marks do not depend on where the range begins: a
        // step of 3 gives January, April, July and October.
        for (QDate D(De.date().year(), De.date().month(), 1); D <= Ate.date(); D = D.addMonths(1))
            if ((D.year() * 12 + D.month() - 1) % TmpMeses == 0)
                Acrescentar(QDateTime(D, QTime(0, 0)));
        TmpPasso = -TmpMeses;
    }
    // Starts as an invalid date, which differs from any real one, so the first label gets its
    // date.
    QDate TmpDiaAnterior;
    for (const QDateTime &T : TmpMarcas) {
        XMarcas.append(T.toMSecsSinceEpoch() / 1000.0);
        if (!XRotulos)
            continue;
        QString TmpRotulo;
        // Steps of whole years show just the year, shorter month steps the month as well.
        if (TmpPasso < 0)
            TmpRotulo = T.toString(TmpPasso <= -12 ? QStringLiteral("yyyy") : QStringLiteral("MM/yyyy"));
        else if (TmpPasso >= 86400)
            TmpRotulo = T.toString(QStringLiteral("dd/MM"));
        else {
            TmpRotulo = T.toString(TmpPasso < 60 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
            // Where the day changes, and at the first tick, the date above the time.
            if (T.date() != TmpDiaAnterior)
                TmpRotulo = T.toString(QStringLiteral("dd/MM")) + u'\n' + TmpRotulo;
        }
        TmpDiaAnterior = T.date();
        XRotulos->append(TmpRotulo);
    }
}

const QString TGraficoHistorico::NomeFaixa = QStringLiteral("faixa");
const QString TGraficoHistorico::NomeFaixaCentral = QStringLiteral("faixa central");
const QString TGraficoHistorico::NomeMediana = QStringLiteral("mediana");
const QString TGraficoHistorico::NomeTudoPerdido = QStringLiteral("tudo perdido");
const QString TGraficoHistorico::NomePerda = QStringLiteral("perda");
const QString TGraficoHistorico::NomeAcimaDaEscala = QStringLiteral("acima da escala");
const QString TGraficoHistorico::NomeQueda = QStringLiteral("queda");
const QString TGraficoHistorico::NomeDegradacao = QStringLiteral("degradação");
const QString TGraficoHistorico::NomePausa = QStringLiteral("pausa");
const QString TGraficoHistorico::NomeEndereco = QStringLiteral("endereço");

QColor TGraficoHistorico::CorDaPerda(int XGrau)
{
    // Green to red through yellow: a glance tells 1% from 30%.
    static const QColor Cores[GrausDePerda] = {QColor(0x1B, 0x8A, 0x2F), QColor(0x7A, 0xB8, 0x00),
                                               QColor(0xD8, 0xB0, 0x00), QColor(0xE8, 0x70, 0x00),
                                               QColor(0xD8, 0x38, 0x00), QColor(0xD0, 0x00, 0x00)};
    // Clamping keeps an out-of-range grade inside the table. The last colour goes to the marks for
    // slices with everything lost, so the median uses one colour fewer than there are grades.
    return Cores[std::clamp(XGrau, 0, GrausDePerda - 1)];
}

TGraficoHistorico::TGraficoHistorico(QWidget *XParent) : QCustomPlot(XParent)
{
    setNoAntialiasingOnDrag(true);
    setMouseTracking(true);
    xAxis->setTicker(QSharedPointer<TMarcasTempoLocal>::create());
    yAxis->setLabel(QStringLiteral("ms"));
    yAxis->setRangeLower(0);

    // The spread first, so the median is drawn over it.
    FMinimo = Camada(this, NomeFaixa + QStringLiteral(" (mínimo)"), Qt::NoPen);
    FMaximo = Camada(this, NomeFaixa, Qt::NoPen);
    FMaximo->setBrush(QColor(0x60, 0x80, 0xB0, 60));
    // The brush fills the area between this graph and FMinimo. Neither has a pen, so just the band
    // shows; FP90 and FP10 work the same way.
    FMaximo->setChannelFillGraph(FMinimo);
    FP10 = Camada(this, NomeFaixaCentral + QStringLiteral(" (10%)"), Qt::NoPen);
    FP90 = Camada(this, NomeFaixaCentral, Qt::NoPen);
    FP90->setBrush(QColor(0x30, 0x50, 0x90, 110));
    FP90->setChannelFillGraph(FP10);
    // The median's line in the colour of each step of loss.
    for (int I = 0; I < GrausDePerda - 1; ++I)
        FMediana[I] = Camada(this, NomeMediana, QPen(CorDaPerda(I), 2),
                             I == 0 ? QStringLiteral("mediana, perda 0%") : TextoGrauDePerda(I));
    FPerdidos = Camada(this, NomeTudoPerdido, Qt::NoPen, QStringLiteral("tudo perdido"));
    FPerdidos->setLineStyle(QCPGraph::lsNone);
    FPerdidos->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssTriangleInverted, CorDaPerda(GrausDePerda - 1),
                                               CorDaPerda(GrausDePerda - 1), 7));
    FAcima = Camada(this, NomeAcimaDaEscala, Qt::NoPen, QStringLiteral("máximo acima da escala"));
    FAcima->setLineStyle(QCPGraph::lsNone);
    FAcima->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssTriangle, QColor(0x30, 0x50, 0x90), QColor(0x30, 0x50, 0x90), 6));
    // Loss as its own series, 0 to 100% on the right.
    yAxis2->setVisible(true);
    yAxis2->setLabel(QStringLiteral("perda %"));
    yAxis2->setRange(0, 100);
    FPerda = Camada(this, NomePerda, QPen(QColor(0xD0, 0x00, 0x00, 200), 1), QStringLiteral("perda %"), yAxis2);
    // Each slice's loss is drawn as a level step around its centre, since a slope between two
    // slices would suggest values nobody measured.
    FPerda->setLineStyle(QCPGraph::lsStepCenter);
    FPerda->setBrush(QColor(0xD0, 0x00, 0x00, 35));

    // The legend goes in a row of its own below the plot, wrapping, once
    // the chart is made whole (Completar).
    axisRect()->insetLayout()->take(legend);
    axisRect()->insetLayout()->simplify();
    legend->setVisible(false);
    legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    legend->setBorderPen(Qt::NoPen);
    QFont TmpFonte = font();
    TmpFonte.setPointSizeF(TmpFonte.pointSizeF() * 0.85);
    legend->setFont(TmpFonte);
    QFont TmpNegrito = font();
    TmpNegrito.setBold(true);
    // Both texts exist from the start, so DefinirTitulo and Desenhar can fill them before
    // Completar places them in the layout.
    FTitulo = new QCPTextElement(this, QString(), TmpNegrito);
    FNumeros = new QCPTextElement(this, QString(), font());

    // Dragging and zooming act on time alone; the vertical range is set by Desenhar from the data.
    axisRect()->setRangeDrag(Qt::Horizontal);
    axisRect()->setRangeZoom(Qt::Horizontal);
    Interativo(true);

    // Each range change restarts the 150 ms, so a drag leads to one request after it comes to rest
    // rather than one per mouse move.
    FPedido.setSingleShot(true);
    FPedido.setInterval(150);
    connect(&FPedido, &QTimer::timeout, this, [this] {
        // Rounding, not truncating, undoes the conversion to seconds: a value a hair below 1.5
        // must still give 1500 ms.
        const QCPRange R = xAxis->range();
        emit FaixaPedida(int64_t(std::llround(R.lower * 1000.0)), int64_t(std::llround(R.upper * 1000.0)));
    });
    connect(xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this, [this] {
        if (!FAjustando)
            FPedido.start();
    });
}

void TGraficoHistorico::Completar()
{
    // A second call would insert the rows again. The flag is also set before AjustarLegenda, which
    // does nothing without it.
    if (std::exchange(FCompleto, true))
        return;
    // The new row moves the plot from row 0 to row 1, so title, plot, legend and numbers occupy
    // rows 0 to 3. The tiny stretch factors leave the spare height to the plot.
    plotLayout()->insertRow(0);
    plotLayout()->addElement(0, 0, FTitulo);
    plotLayout()->addElement(2, 0, legend);
    plotLayout()->addElement(3, 0, FNumeros);
    for (const int L : {0, 2, 3})
        plotLayout()->setRowStretchFactor(L, 0.001);
    legend->setVisible(true);
    AjustarLegenda();
    replot();
}

void TGraficoHistorico::DefinirTitulo(const QString &XTitulo)
{
    FTitulo->setText(XTitulo);
    replot();
}

QString TGraficoHistorico::Titulo() const
{
    return FTitulo->text();
}

QString TGraficoHistorico::TextoDaLegenda() const
{
    return FNumeros->text();
}

void TGraficoHistorico::Interativo(bool XSim)
{
    setInteractions(XSim ? QCP::iRangeDrag | QCP::iRangeZoom : QCP::Interactions());
}

void TGraficoHistorico::EscalaCompleta(bool XTudo)
{
    if (FTudo == XTudo)
        return;
    FTudo = XTudo;
    // The marks above the scale move with it.
    Desenhar();
}

void TGraficoHistorico::EscalaLogaritmica(bool XLog)
{
    if (FLog == XLog)
        return;
    FLog = XLog;
    // The scale type does not bring its own tick marks, so the ticker is exchanged with it.
    // Desenhar then sets a lower limit that fits, as a logarithmic axis cannot start at 0.
    yAxis->setScaleType(XLog ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
    if (XLog)
        yAxis->setTicker(QSharedPointer<QCPAxisTickerLog>::create());
    else
        yAxis->setTicker(QSharedPointer<QCPAxisTicker>::create());
    Desenhar();
}

void TGraficoHistorico::Mostrar(const TDadosGrafico &XDados)
{
    // A copy is kept because later scale changes and the tooltip read the data again long after
    // this call.
    FDados = XDados;
    Desenhar();
}

// Walks the slices once to collect the points of each layer, hands them over, rebuilds spans and
// labels, and sets the ranges last. The slices must be in time order: joins are judged against the
// previous slice and the points are passed on as already sorted.
void TGraficoHistorico::Desenhar()
{
    const std::vector<TFatia> &Fatias = FDados.FFatias;
    QVector<double> TmpX, TmpMin, TmpMax, TmpP10, TmpP90;
    constexpr int Cores = GrausDePerda - 1;
    QVector<double> TmpMedX[Cores], TmpMedY[Cores], TmpPerdX, TmpPerdY, TmpPctX, TmpPctY, TmpAcimaX, TmpAcimaY;
    const double TmpTeto = TetoDaEscalaMs(Fatias, FTudo);
    const double TmpPiso = FLog ? PisoLogMs : 0;
    TmpX.reserve(qsizetype(Fatias.size()));
    // A slice is plotted at its middle: one from 60000 to 120000 ms stands at 90 s.
    const auto Centro = [](const TFatia &F) { return Segundos(F.FInicioMs + (F.FFimMs - F.FInicioMs) / 2); };
    // Appends to one colour of the median, first breaking its line when its
    // last point is not XDe (NaN between two keys makes the gap).
    const auto Ligar = [&](int XCor, double XDe, double YDe, bool XTemDe, double X, double Y) {
        QVector<double> &Xs = TmpMedX[XCor];
        QVector<double> &Ys = TmpMedY[XCor];
        // Take centres at 30, 90, 150 and 210 s, green except for the third stretch's yellow end
        // at 150. Green gets 30 and 90; yellow gets 90 and 150, so the colours meet. For 210
        // green's last point is 90, not 150, so NaN goes in at 120, followed by 150 and 210. The
        // exact comparison of doubles holds because both come from Centro on the same slice.
        const bool TmpContinua = XTemDe && !Xs.isEmpty() && Xs.last() == XDe && !std::isnan(Ys.last());
        if (!TmpContinua) {
            const double TmpInicio = XTemDe ? XDe : X;
            if (!Xs.isEmpty()) {
                Xs.append((Xs.last() + TmpInicio) / 2);
                Ys.append(Nada);
            }
            if (XTemDe) {
                Xs.append(XDe);
                Ys.append(YDe);
            }
        }
        Xs.append(X);
        Ys.append(Y);
    };
    for (size_t I = 0; I < Fatias.size(); ++I) {
        const TFatia &F = Fatias[I];
        const double X = Centro(F);
        // A gap in time (no run then) breaks every line; one empty slice
        // between two is only a cycle that fell on either side.
        const bool TmpColado = I > 0 && Fatias[I - 1].FFimMs + (F.FFimMs - F.FInicioMs) >= F.FInicioMs;
        // A missing stretch up to one slice long is bridged: with 60 s slices, one ending at 60 s
        // joins one starting at 120 s but not one at 180 s. The NaN sits at the previous slice's
        // end, between the two centres, which keeps the keys sorted.
        if (I > 0 && !TmpColado) {
            TmpX.append(Segundos(Fatias[I - 1].FFimMs));
            for (QVector<double> *V : {&TmpMin, &TmpMax, &TmpP10, &TmpP90})
                V->append(Nada);
            TmpPctX.append(Segundos(Fatias[I - 1].FFimMs));
            TmpPctY.append(Nada);
        }
        TmpX.append(X);
        TmpMin.append(Ms(F.FMinimoUs));
        TmpMax.append(Ms(F.FMaximoUs));
        TmpP10.append(Ms(F.FP10Us));
        TmpP90.append(Ms(F.FP90Us));

        // A negative grade means there is no loss to show, and the slice adds no point to that
        // series. Otherwise 3 lost out of 12 is plotted as 25%.
        const int TmpGrau = GrauDaPerda(F);
        if (TmpGrau >= 0) {
            TmpPctX.append(X);
            TmpPctY.append(100.0 * F.FPerdidos / F.FEnviados);
        }
        // Spikes cut off by the scale still show, as a mark at its top.
        if (F.FMaximoUs >= 0 && Ms(F.FMaximoUs) > TmpTeto) {
            TmpAcimaX.append(X);
            TmpAcimaY.append(TmpTeto);
        }
        // Without a median there is nothing for Ligar to join. If the slice has a grade, its mark
        // goes to the bottom of the scale, which is PisoLogMs on a logarithmic axis because 0 has
        // no place there.
        if (F.FP50Us < 0) {
            if (TmpGrau >= 0) {
                TmpPerdX.append(X);
                TmpPerdY.append(TmpPiso);
            }
            continue;
        }
        // Each stretch of the median takes the colour of the slice it ends in.
        const bool TmpTemDe = TmpColado && Fatias[I - 1].FP50Us >= 0;
        // The grade picks the array inside Ligar, so a slice with a median needs a grade of 0 or
        // more; the upper end is capped here. The start point counts only if the previous slice is
        // joined and has a median.
        Ligar(std::min(TmpGrau, Cores - 1), TmpTemDe ? Centro(Fatias[I - 1]) : 0, TmpTemDe ? Ms(Fatias[I - 1].FP50Us) : 0, TmpTemDe, X,
              Ms(F.FP50Us));
    }
    // The final true tells QCustomPlot that the keys are already sorted, so it does not sort them
    // itself.
    FMinimo->setData(TmpX, TmpMin, true);
    FMaximo->setData(TmpX, TmpMax, true);
    FP10->setData(TmpX, TmpP10, true);
    FP90->setData(TmpX, TmpP90, true);
    for (int I = 0; I < Cores; ++I)
        FMediana[I]->setData(TmpMedX[I], TmpMedY[I], true);
    FPerdidos->setData(TmpPerdX, TmpPerdY, true);
    FPerda->setData(TmpPctX, TmpPctY, true);
    FAcima->setData(TmpAcimaX, TmpAcimaY, true);
    FNumeros->setText(TextoNumeros(NumerosDasFatias(Fatias), false));

    // Deletes the spans, labels and lines of the previous drawing; without it they would pile up.
    // The plot owns its items, so those created below need no deleting here.
    clearItems();
    // A span of the range from XTopo to XBase (fractions of the plot's
    // height), clipped to the range, at least XMinimoMs wide.
    const auto Faixa = [this](const TQueda &Q, const QString &XNome, const QBrush &XFundo, const QPen &XBorda,
                              double XTopo = 0, double XBase = 1, int64_t XMinimoMs = 0) {
        auto *R = new QCPItemRect(this);
        R->setObjectName(XNome);
        // Horizontally the span is tied to time and follows a drag; vertically it uses fractions
        // of the plot, 0 at the top and 1 at the bottom, so it ignores the ms scale.
        R->topLeft->setTypeX(QCPItemPosition::ptPlotCoords);
        R->topLeft->setTypeY(QCPItemPosition::ptAxisRectRatio);
        R->bottomRight->setTypeX(QCPItemPosition::ptPlotCoords);
        R->bottomRight->setTypeY(QCPItemPosition::ptAxisRectRatio);
        const int64_t TmpInicio = std::max(Q.FInicioMs, FDados.FDeMs);
        // A negative end means still going on, so the span runs to the end of the range. The
        // minimum width is applied after the clipping, and whatever then sticks out is cut off by
        // the axis rect.
        int64_t TmpFim = Q.FFimMs < 0 ? FDados.FAteMs : std::min(Q.FFimMs, FDados.FAteMs);
        TmpFim = std::max(TmpFim, TmpInicio + XMinimoMs);
        R->topLeft->setCoords(Segundos(TmpInicio), XTopo);
        R->bottomRight->setCoords(Segundos(TmpFim), XBase);
        R->setBrush(XFundo);
        R->setPen(XBorda);
        R->setClipToAxisRect(true);
        return R;
    };
    const auto Rotulo = [this](const QString &XNome, int64_t XMs, double XAltura, const QString &XTexto,
                               const QColor &XCor) {
        auto *T = new QCPItemText(this);
        T->setObjectName(XNome);
        T->position->setTypeX(QCPItemPosition::ptPlotCoords);
        T->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        // Something that began before the range has its label held at the left edge, where it can
        // still be read.
        T->position->setCoords(Segundos(std::max(XMs, FDados.FDeMs)), XAltura);
        T->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
        T->setPadding(QMargins(3, 1, 3, 1));
        T->setColor(XCor);
        T->setText(XTexto);
        T->setClipToAxisRect(true);
    };
    // The degraded-link alert: a band along the top that says so. When the
    // link was bad, the loss colours and the loss series show.
    for (const TQueda &Q : FDados.FDegradacoes) {
        Faixa(Q, NomeDegradacao, QColor(0xF0, 0xA0, 0x00, 110), QPen(QColor(0xC0, 0x80, 0x00)), 0, 0.06);
        Rotulo(NomeDegradacao, Q.FInicioMs, 0, QStringLiteral("alerta"), QColor(0x70, 0x48, 0x00));
    }
    // A 5 s outage in a week is still a few pixels wide (the axis rect
    // laid out for the widget's size, which may not have been drawn yet).
    updateLayout();
    // Time per pixel times the minimum width in pixels. A week across 800 px is 756000 ms per
    // pixel, so 5 s alone would be under a hundredth of one. Multiplying first keeps the integer
    // division exact enough, and max avoids dividing by 0.
    const int64_t TmpMinimoQuedaMs =
        (FDados.FAteMs - FDados.FDeMs) * LarguraMinimaQuedaPx / std::max(1, axisRect()->width());
    for (const TQueda &Q : FDados.FQuedas)
        Faixa(Q, NomeQueda, QColor(0xD0, 0x00, 0x00, Q.FAlarme ? 70 : 40),
              Q.FAlarme ? QPen(QColor(0xD0, 0x00, 0x00), 1.5) : QPen(Qt::NoPen), 0, 1, TmpMinimoQuedaMs);
    // Time nobody watched is neither loss nor an outage: grey, and named.
    for (const TPausaHistorico &P : FDados.FPausas) {
        if (P.FTipo == TPausaHistorico::Relogio || P.FFimMs <= FDados.FDeMs)
            continue;
        // TQueda serves here merely as a pair of times for Faixa. The label starts at 0.06, just
        // below the band of the degraded-link alert.
        Faixa(TQueda{P.FInicioMs, P.FFimMs}, NomePausa, QColor(0x80, 0x80, 0x80, 60), QPen(Qt::NoPen));
        Rotulo(NomePausa, P.FInicioMs, 0.06,
               P.FTipo == TPausaHistorico::Suspenso ? QStringLiteral("Suspenso") : QStringLiteral("Parado"),
               QColor(0x50, 0x50, 0x50));
    }
    // A name probed at another address: a thin line where it changed, out of
    // the way of the data, and the address at its top.
    const QColor TmpCorEndereco(0x60, 0x70, 0x88);
    // Starts at 1 because the first entry is the address the name began with, not a change.
    for (size_t I = 1; I < FDados.FEnderecos.size(); ++I) {
        const TEnderecoDoNome &E = FDados.FEnderecos[I];
        if (E.FQuandoMs < FDados.FDeMs || E.FQuandoMs >= FDados.FAteMs)
            continue;
        auto *L = new QCPItemLine(this);
        L->setObjectName(NomeEndereco);
        for (QCPItemPosition *P : {L->start, L->end}) {
            P->setTypeX(QCPItemPosition::ptPlotCoords);
            P->setTypeY(QCPItemPosition::ptAxisRectRatio);
        }
        L->start->setCoords(Segundos(E.FQuandoMs), 0);
        L->end->setCoords(Segundos(E.FQuandoMs), 1);
        L->setPen(QPen(TmpCorEndereco, 1, Qt::DashLine));
        L->setClipToAxisRect(true);
        Rotulo(NomeEndereco, E.FQuandoMs, 0, QString::fromStdString(E.FIp), TmpCorEndereco.darker(140));
    }

    // setRange signals rangeChanged at once. Without the flag each drawing would look like a drag
    // and request the same range again.
    FAjustando = true;
    xAxis->setRange(Segundos(FDados.FDeMs), Segundos(FDados.FAteMs));
    // The upper limit is at least ten times the floor, so a logarithmic axis covers a full decade,
    // 0.1 to 1 ms, even when the times are tiny. On a linear axis the floor is 0 and the ceiling
    // alone decides.
    yAxis->setRange(TmpPiso, std::max(TmpTeto, TmpPiso * 10));
    FAjustando = false;
    replot();
}

// Finds the first slice starting after XMs and steps back one. With slices 0–60 and 120–180, 90
// leads back to the first, which has ended, so the result is -1. A slice's end belongs to the next
// one.
int TGraficoHistorico::FatiaEm(int64_t XMs) const
{
    const auto &Fatias = FDados.FFatias;
    const auto It = std::upper_bound(Fatias.begin(), Fatias.end(), XMs,
                                     [](int64_t X, const TFatia &F) { return X < F.FInicioMs; });
    if (It == Fatias.begin())
        return -1;
    const auto Antes = std::prev(It);
    return XMs < Antes->FFimMs ? int(Antes - Fatias.begin()) : -1;
}

QString TGraficoHistorico::TextoDica(int XFatia) const
{
    if (XFatia < 0 || size_t(XFatia) >= FDados.FFatias.size())
        return QString();
    const TFatia &F = FDados.FFatias[size_t(XFatia)];
    const QDateTime De = QDateTime::fromMSecsSinceEpoch(F.FInicioMs);
    const QDateTime Ate = QDateTime::fromMSecsSinceEpoch(F.FFimMs);
    const QString TmpAte = De.date() == Ate.date() ? Ate.toString(QStringLiteral("HH:mm:ss"))
                                                   : Ate.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    // A slice in which nothing was sent counts as 0% instead of dividing by zero.
    const double TmpPerda = F.FEnviados > 0 ? 100.0 * F.FPerdidos / F.FEnviados : 0;
    QString TmpDica =
        QStringLiteral("%1 – %2\nMediana: %3\nFaixa: %4 a %5 (10%–90%: %6 a %7)\nPerda: %8 de %9 (%10%)")
            .arg(De.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")), TmpAte, TextoMs(F.FP50Us), TextoMs(F.FMinimoUs),
                 TextoMs(F.FMaximoUs), TextoMs(F.FP10Us), TextoMs(F.FP90Us))
            .arg(F.FPerdidos)
            .arg(F.FEnviados)
            .arg(QLocale().toString(TmpPerda, 'f', 1));
    // The address in force at the slice's start, and each it changed to within it.
    QStringList TmpIps;
    // Relies on the addresses being in time order. With A at 0, B at 100 and C at 150, a slice
    // from 120 to 180 drops A when B is reached and shows "B → C".
    for (const TEnderecoDoNome &E : FDados.FEnderecos) {
        if (E.FQuandoMs >= F.FFimMs)
            break;
        if (E.FQuandoMs <= F.FInicioMs)
            TmpIps.clear();
        TmpIps << QString::fromStdString(E.FIp);
    }
    if (!TmpIps.isEmpty())
        TmpDica += QStringLiteral("\nEndereço: ") + TmpIps.join(QStringLiteral(" → "));
    return TmpDica;
}

void TGraficoHistorico::AjustarLegenda()
{
    if (!FCompleto)
        return;
    // Starting at 1 keeps the division below valid for an empty legend. With a widest entry of
    // 120, spacing 10 and a width of 800, 780 / 130 gives 6 columns.
    int TmpItem = 1;
    for (int I = 0; I < legend->itemCount(); ++I)
        if (legend->item(I))
            TmpItem = std::max(TmpItem, legend->item(I)->minimumOuterSizeHint().width());
    const int TmpColunas = std::max(1, (width() - 20) / (TmpItem + legend->columnSpacing()));
    if (TmpColunas != legend->wrap()) {
        // A new wrap affects only entries added later, so the fill order is set again with true to
        // rearrange those already there.
        legend->setWrap(TmpColunas);
        legend->setFillOrder(QCPLayoutGrid::foColumnsFirst, true);
    }
}

void TGraficoHistorico::resizeEvent(QResizeEvent *XEvento)
{
    // Done before the base class handles the new size, so the layout it draws already has the
    // right number of columns.
    AjustarLegenda();
    QCustomPlot::resizeEvent(XEvento);
}

void TGraficoHistorico::mouseMoveEvent(QMouseEvent *XEvento)
{
    QCustomPlot::mouseMoveEvent(XEvento);
    // With a button held the user is dragging the chart, and a tooltip would get in the way.
    if (XEvento->buttons() != Qt::NoButton)
        return;
    const double X = xAxis->pixelToCoord(XEvento->position().x());
    const int TmpFatia = FatiaEm(int64_t(std::llround(X * 1000.0)));
    if (TmpFatia < 0)
        QToolTip::hideText();
    else
        QToolTip::showText(XEvento->globalPosition().toPoint(), TextoDica(TmpFatia), this);
}
