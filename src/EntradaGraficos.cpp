// The one symbol libvelmora_graficos.so offers the program.
#include "JanelaHistorico.h"

extern "C" __attribute__((visibility("default"))) const TModuloGraficos *VelmoraModuloGraficos()
{
    return TabelaGraficos();
}
