#pragma once

#include "core/rota/EstatisticaRota.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;
class TMonitorRota;

// The "Rota" page of the main window: the path to the watched host, hop by
// hop, live while the page is shown, whether or not a run is going on.
// Hidden (another page, the window minimised or closed) it has no monitor
// at all: no timer, no worker, no probe. Shown again it starts afresh.
class TPaginaRota : public QWidget {
    Q_OBJECT
public:
    explicit TPaginaRota(QWidget *XParent = nullptr);
    ~TPaginaRota() override;

    // The watched address as typed; anything but an IPv4 address leaves the
    // page without a destination.
    void DefinirDestino(const QString &XTexto);
    // Puts the table on the clipboard as plain text.
    void Copiar();

    // The monitor while the page is shown, else null.
    TMonitorRota *Monitor() const { return FMonitor; }
    const std::vector<TSaltoRota> &Saltos() const { return FSaltos; }
    // Tests and the benchmark may shorten the rounds.
    void DefinirIntervalo(int XMs) { FIntervaloMs = XMs; }

    QLabel *LblSituacao;
    QTableWidget *Tabela;
    QPushButton *BtnCopiar;

    enum TColuna { ColSalto, ColHost, ColPerda, ColSnt, ColLast, ColAvg, ColBest, ColWrst, ColStDev, ColNota, NumColunas };

protected:
    void showEvent(QShowEvent *XEvento) override;
    void hideEvent(QHideEvent *XEvento) override;
    bool eventFilter(QObject *XObjeto, QEvent *XEvento) override;

private:
    void AplicarDestino();
    void Avaliar();
    void Ligar();
    void Desligar();
    void Mostrar(const std::vector<TSaltoRota> &XSaltos);
    void MostrarSituacao();

    TMonitorRota *FMonitor = nullptr;
    QWidget *FJanelaVigiada = nullptr;
    QString FPendente; // as typed, applied when it stands still
    QTimer FEspera;
    QString FDestino; // normalised; empty: none
    QString FFalha;
    std::vector<TSaltoRota> FSaltos;
    int FIntervaloMs = 1000;
};
