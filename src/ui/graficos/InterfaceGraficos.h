#pragma once

#include "core/historico/FatiasHistorico.h"

#include <QString>

class QWidget;

// The charts (QCustomPlot and Qt's print support under it) live in a module
// of their own, libvelmora_graficos.so, opened the first time a chart is
// shown: they cost start-up time and memory that most runs never use.

// A chart of the history, as the program sees it.
class IGraficoHistorico {
public:
    virtual ~IGraficoHistorico() = default;
    virtual QWidget *Widget() = 0;
    virtual void Mostrar(const TDadosGrafico &XDados) = 0;
    // Zoom and drag on or off (the live page follows the clock instead).
    virtual void Interativo(bool XSim) = 0;
};

// What the module offers.
struct TModuloGraficos {
    // A chart owned by XPai.
    IGraficoHistorico *(*CriarGrafico)(QWidget *XPai);
    // The history window over Velmora.db, showing XEndereco; a top-level
    // widget the caller owns.
    QWidget *(*CriarJanela)(const QString &XArquivoDb, const QString &XEndereco);
    // An open history window turns to XEndereco.
    void (*MostrarEndereco)(QWidget *XJanela, const QString &XEndereco);
};
