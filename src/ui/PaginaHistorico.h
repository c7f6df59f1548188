#pragma once

#include "core/historico/FatiasHistorico.h"

#include <QWidget>

#include <deque>
#include <functional>

class IGraficoHistorico;
class QLabel;
class QPushButton;

// The "Histórico" page of the main window: the last 10 minutes of the
// watched host, redrawn after every cycle while the page is shown, and the
// figures of that range. Its chart is built the first time it is shown.
class TPaginaHistorico : public QWidget {
    Q_OBJECT
public:
    static constexpr int64_t JanelaMs = 10 * 60 * 1000;

    // XArquivoDb is read for what came before this run; XEndereco names the
    // watched host when the page is shown before any cycle.
    TPaginaHistorico(const QString &XArquivoDb, std::function<QString()> XEndereco, QWidget *XParent = nullptr);
    ~TPaginaHistorico() override;

    // After every evaluated cycle: kept for 10 minutes, drawn when shown.
    void Ciclo(const QString &XEndereco, const TCicloHistorico &XCiclo);

    IGraficoHistorico *Grafico = nullptr; // null until first shown (or without the charts module)
    QLabel *LblNumeros;
    QPushButton *BtnAbrir;
    const std::deque<TCicloHistorico> &Recentes() const { return FRecentes; }

signals:
    void AbrirHistorico();

protected:
    void showEvent(QShowEvent *XEvento) override;

private:
    void Atualizar();
    void Semear();

    QString FArquivoDb;
    std::function<QString()> FEnderecoAtual;
    QString FEndereco;
    std::deque<TCicloHistorico> FRecentes;
    bool FSemeado = false;
    bool FSemGraficos = false; // the module could not be opened: the figures only
};
