#include "core/Servicos.h"

#include <cstdio>
#include <cstdlib>

namespace {

TServicos &Instalados()
{
    static TServicos TmpServicos;
    return TmpServicos;
}

} // namespace

void InstalarServicos(TServicos XServicos)
{
    Instalados() = std::move(XServicos);
}

const TServicos &Servicos()
{
    return Instalados();
}

TEchoAnswer EchoReal(const std::string &IP, int Index)
{
    const TEchoFunc &TmpEco = Servicos().FEco;
    if (!TmpEco) {
        // A build that forgot to wire the platform: loud, never a lost link.
        std::fputs("Velmora: nenhum envio de eco instalado\n", stderr);
        std::abort();
    }
    return TmpEco(IP, Index);
}
