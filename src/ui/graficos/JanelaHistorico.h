#pragma once

#include "core/historico/FatiasHistorico.h"

#include <QMap>
#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;
class TGraficoHistorico;
class TTrabalhadorHistorico;
class TVistaRastros;

struct TModuloGraficos;

// The charts' module: what the program asks of it.
const TModuloGraficos *TabelaGraficos();

// Durations of the outage list: "1h 02m 03s", "12m 05s", "8s".
QString TextoDuracao(int64_t XMs);

// The history of any address in Velmora.db, in a window of its own that
// the user can resize: preset ranges ending now, or any span by wheel and
// drag; the outages of the range; exports of what is shown. Never modal:
// the monitoring loop keeps going while it is open. The file is read on
// threads of the window's own, so it answers while a range or an export is
// being read.
class TJanelaHistorico : public QWidget {
    Q_OBJECT
public:
    TJanelaHistorico(const QString &XArquivoDb, const QString &XEndereco, QWidget *XParent = nullptr);
    ~TJanelaHistorico() override;

    // The preset ranges, shortest first.
    static const std::vector<std::pair<QString, int64_t>> &Intervalos();
    void MostrarIntervalo(int XIndice);
    void MostrarFaixa(int64_t XDeMs, int64_t XAteMs);
    void MostrarEndereco(const QString &XEndereco);
    QString Endereco() const;

    enum class TExportacao { Ciclos, Minutos, Quedas, Png };
    // What the export buttons start once a file is chosen. A CSV's rows are
    // read and written on a worker, one export at a time; Exportado tells
    // the end. False, and nothing started, while another one runs.
    bool Exportar(TExportacao XTipo, const QString &XArquivo);
    bool Exportando() const { return FExportando; }
    // The image is drawn from the widgets, so it is written here and at once.
    // False with XErro (Portuguese) when it could not be written.
    bool ExportarPng(const QString &XArquivo, QString *XErro);

    // Tests only: called on a worker when its work is done, before the result
    // is handed over (an export's before its file is written). XCancelado
    // turns true when the window closes. Each piece of work takes the hook
    // set when it was asked for.
    enum class TEtapa { Grafico, Exportacao };
    using TGancho = std::function<void(TEtapa XEtapa, const std::atomic<bool> &XCancelado)>;
    void DefinirGancho(TGancho XGancho) { FGancho = std::move(XGancho); }

    TGraficoHistorico *Grafico;
    QComboBox *ComboEndereco;
    QCheckBox *ChkEscala;
    QCheckBox *ChkLog;
    // Newest first: start, end, duration, alarm, latest cause.
    QTableWidget *TabelaQuedas;
    // Opens the outage on row XLinha of the list (a double click, "Ver rota"):
    // its causes and traces, read on a worker, in VistaRastros.
    void AbrirQueda(int XLinha);
    QPushButton *BtnVerRota;
    // Made at the first outage opened; a window of its own, closed with this one.
    TVistaRastros *VistaRastros = nullptr;
    QLabel *LblNumeros;
    QLabel *LblAviso;
    // The preset ranges' buttons, and the export buttons in TExportacao's order.
    std::vector<QPushButton *> BtnIntervalos;
    // "Ao vivo": the range follows the newest data while its right edge is
    // now; a drag or zoom into the past leaves it, the button returns.
    QPushButton *BtnAoVivo;
    // "Apagar histórico deste endereço", after a confirmation.
    QPushButton *BtnApagar;
    bool AoVivo() const { return FAoVivo; }
    std::array<QPushButton *, 4> BtnExportar{};

signals:
    // The chart and the outage list show the newest range asked for.
    void Carregado();
    // An export ended; XTexto is what the window then says of it.
    void Exportado(bool XOk, const QString &XTexto);
    // The address's history was removed (or could not be).
    void Apagado(bool XOk);
    // VistaRastros shows the outage last opened.
    void RotaMostrada();

private:
    void Escolher(TExportacao XTipo);
    void Recarregar();
    // The preset a window opens on, by Intervalos()' index.
    static int IntervaloInicial(TLeitorHistorico &XLeitor, const QString &XEndereco, int64_t XUltimoMs,
                                int64_t XAgoraMs);
    // Address -> description, from the address book beside the file.
    static QMap<QString, QString> DescricoesDaAgenda(const QString &XArquivo);
    void AcrescentarEndereco(const QString &XEndereco);
    QMap<QString, QString> FDescricoes;
    void MostrarDados(uint64_t XPedido, const TDadosGrafico &XDados, int64_t XDeMs, int64_t XAteMs);
    void Exportou(bool XOk, const QString &XTexto);

    int64_t FDeMs = 0;
    int64_t FAteMs = 0;
    bool FAoVivo = true;
    QTimer *FVivo = nullptr;
    void DefinirAoVivo(bool XSim);
    void ApagarEndereco();
    QString FArquivoDb;
    // One thread reads the chart's ranges, another the exports: a long export
    // does not hold back the chart.
    std::unique_ptr<TTrabalhadorHistorico> FLeitura;
    std::unique_ptr<TTrabalhadorHistorico> FExportacao;
    // A third for the outage opened: neither a range nor an export pushes it out.
    std::unique_ptr<TTrabalhadorHistorico> FRotas;
    uint64_t FPedidoRota = 0; // the outage opened last; older answers are dropped
    uint64_t FPedido = 0; // the newest range asked for; older answers are dropped
    bool FExportando = false;
    TGancho FGancho;
};
