#pragma once

#include "core/historico/Registros.h"
#include "core/rota/Rota.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;

// One outage's causes and the traces of its route kept with it, each trace
// a table of its hops as the route page shows them. Only shows what it is
// given: the history window reads it.
class TVistaRastros : public QWidget {
    Q_OBJECT
public:
    explicit TVistaRastros(QWidget *XParent = nullptr);

    // XTitulo says which outage; causes and traces oldest first.
    void Mostrar(const QString &XTitulo, const std::vector<TCausaHistorico> &XCausas,
                 const std::vector<TRastro> &XRastros);

    // The hop table of trace XIndice, in Mostrar's order; nullptr beyond them.
    QTableWidget *Tabela(int XIndice) const;

    QLabel *LblTitulo;
    QLabel *LblCausas;
    QLabel *LblSemRastros; // in place of the pages when the outage has none
    QTabWidget *Abas;      // one page per trace
    QPushButton *BtnCopiar;

private:
    std::vector<TRastro> FRastros;
};
