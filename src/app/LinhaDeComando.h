#pragma once

#include <QString>
#include <QStringList>

class TFrmPrincipal;

// What the command line asks: Velmora [--iniciar] [ENDEREÇO[:DESCRIÇÃO]].
struct TLinhaDeComando {
    enum TAcao { Executar, Ajuda, Versao, Erro };
    TAcao FAcao = Executar;
    bool FIniciar = false;
    bool FTemEndereco = false;
    QString FEndereco;
    QString FDescricao; // lower case, as the field takes it
    // For Ajuda, Versao and Erro: what to print (stdout for the first two,
    // stderr for Erro).
    QString FTexto;
};

// XArgs as the program got them, its own name first. Needs no application
// object: --help and --version work without a display.
TLinhaDeComando LerLinhaDeComando(const QStringList &XArgs);

// Whether XArgs hold an option the application object takes for itself
// (-platform, -style, ...): those are read once it exists.
bool TemOpcaoDoQt(const QStringList &XArgs);

// Fills the address and description fields from the command line; the
// address is put as given, also when it is not one, and the run says so.
void AplicarLinhaDeComando(const TLinhaDeComando &XLinha, TFrmPrincipal *XJanela);

// With --iniciar, a continuous run as the Start button starts it, from the
// event loop: call once the window is shown.
void IniciarPelaLinhaDeComando(const TLinhaDeComando &XLinha, TFrmPrincipal *XJanela);
