#pragma once

#include "core/historico/FatiasHistorico.h"
#include "ui/graficos/InterfaceGraficos.h"

#include <qcustomplot.h>

#include <QTimer>

// Time ticks on local boundaries (whole hours, local midnights, the first
// days of months and years) whatever the zone's offset or a change of
// summer time; the first tick and each one where the day changes carry the
// date.
class TMarcasTempoLocal : public QCPAxisTicker {
public:
    void generate(const QCPRange &XFaixa, const QLocale &XLocal, QChar XFormato, int XPrecisao, QVector<double> &XMarcas,
                  QVector<double> *XSubMarcas, QVector<QString> *XRotulos) override;
};

// The chart of one range: per slice the spread of the reply times (least to
// greatest, and the 10th to 90th percentile darker), the median as a line
// coloured by the slice's loss in steps, the loss in % on its own axis at
// the right, slices that lost everything marked at the bottom and those
// whose greatest time is above the scale marked at the top, outages shaded
// (never thinner than a few pixels) and those that raised the alarm
// outlined, the degraded-link alert as a band along the top, time nobody
// watched (asleep, stopped) greyed out, each change of the address a host
// name was probed at as a dashed line with the new address, and a legend
// below. The user zooms with the wheel and drags along the time axis; the
// chart then asks for the data of the new range.
class TGraficoHistorico : public QCustomPlot, public IGraficoHistorico {
    Q_OBJECT
public:
    explicit TGraficoHistorico(QWidget *XParent = nullptr);

    QWidget *Widget() override { return this; }
    void Mostrar(const TDadosGrafico &XDados) override;
    const TDadosGrafico &Dados() const { return FDados; }
    // The whole spread, spikes included, instead of the 99th percentile.
    void EscalaCompleta(bool XTudo);
    bool EscalaCompleta() const { return FTudo; }
    // Zoom and drag on or off (the live page follows the clock instead).
    void Interativo(bool XSim) override;
    // A title above the plot, and a legend with the range's figures below
    // it: the history window's chart and its PNG; the live page keeps the
    // plot alone.
    void Completar();
    void DefinirTitulo(const QString &XTitulo);
    QString Titulo() const;
    // "Perda 4,2% · mediana 12,500 ms · mín 11,000 ms · máx 480,000 ms"
    QString TextoDaLegenda() const;
    // Reply times on a logarithmic scale: 1 ms and 100 ms both readable.
    void EscalaLogaritmica(bool XLog);
    bool EscalaLogaritmica() const { return FLog; }

    // The legend wraps to the width: it never makes the window wider.
    QSize minimumSizeHint() const override { return QSize(320, 200); }
    // The slice at time XMs, or -1.
    int FatiaEm(int64_t XMs) const;
    // "15/12/2026 10:56:00 – 10:57:00\nMediana …\nFaixa …\nPerda …", and the
    // name's address then ("\nEndereço: …") when it is known.
    QString TextoDica(int XFatia) const;

    // Names of the layers, for whoever reads the chart back.
    static const QString NomeFaixa, NomeFaixaCentral, NomeMediana, NomeTudoPerdido, NomePerda, NomeAcimaDaEscala;
    // Names of the shaded spans.
    static const QString NomeQueda, NomeDegradacao;
    // A sleep or a stop: greyed out, "Suspenso" or "Parado" written on it.
    static const QString NomePausa;
    // A name's new address: a dashed line over the full height, the address at its top.
    static const QString NomeEndereco;
    // The median's colour for each step of loss (GrauDaPerda).
    static QColor CorDaPerda(int XGrau);
    // An outage is never drawn thinner than this, at any zoom.
    static constexpr int LarguraMinimaQuedaPx = 4;

signals:
    // The user moved or zoomed the time axis: data for this range is wanted.
    void FaixaPedida(int64_t XDeMs, int64_t XAteMs);

protected:
    void mouseMoveEvent(QMouseEvent *XEvento) override;
    void resizeEvent(QResizeEvent *XEvento) override;

private:
    void Desenhar();
    void AjustarLegenda();

    TDadosGrafico FDados;
    bool FTudo = false;
    bool FLog = false;
    bool FAjustando = false; // the range is being set here, not by the user
    QTimer FPedido;          // gathers the steps of one wheel turn or drag
    QCPGraph *FMinimo = nullptr;
    QCPGraph *FMaximo = nullptr;
    QCPGraph *FP10 = nullptr;
    QCPGraph *FP90 = nullptr;
    QCPGraph *FMediana[GrausDePerda - 1] = {}; // all lost has no median
    QCPGraph *FPerdidos = nullptr;
    QCPGraph *FPerda = nullptr; // % on the right-hand axis
    QCPGraph *FAcima = nullptr; // greatest time above the scale
    QCPTextElement *FTitulo = nullptr;
    QCPTextElement *FNumeros = nullptr;
    bool FCompleto = false;
};
