// The one symbol libvelmora_graficos.so offers the program.
#include "ui/graficos/JanelaHistorico.h"

extern "C" __attribute__((visibility("default"))) const TModuloGraficos *VelmoraModuloGraficos()
{
    return TabelaGraficos();
}
