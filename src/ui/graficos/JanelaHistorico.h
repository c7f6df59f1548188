#pragma once

#include "core/historico/FatiasHistorico.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class TGraficoHistorico;

struct TModuloGraficos;

// The charts' module: what the program asks of it.
const TModuloGraficos *TabelaGraficos();

// Durations of the outage list: "1h 02m 03s", "12m 05s", "8s".
QString TextoDuracao(int64_t XMs);

// The history of any address in Velmora.db, in a window of its own that
// the user can resize: preset ranges ending now, or any span by wheel and
// drag; the outages of the range; exports of what is shown. Never modal:
// the monitoring loop keeps going while it is open.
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

    // What the export buttons write, once a file is chosen. False with
    // XErro (Portuguese) when it could not be written.
    bool ExportarCiclos(const QString &XArquivo, QString *XErro);
    bool ExportarMinutos(const QString &XArquivo, QString *XErro);
    bool ExportarQuedas(const QString &XArquivo, QString *XErro);
    bool ExportarPng(const QString &XArquivo, QString *XErro);

    TGraficoHistorico *Grafico;
    QComboBox *ComboEndereco;
    QCheckBox *ChkEscala;
    QTableWidget *TabelaQuedas;
    QLabel *LblNumeros;
    QLabel *LblAviso;

private:
    enum class TExportacao { Ciclos, Minutos, Quedas, Png };
    void Escolher(TExportacao XTipo);
    void Recarregar();

    std::unique_ptr<TLeitorHistorico> FLeitor;
    int64_t FDeMs = 0;
    int64_t FAteMs = 0;
};
