/*
 * Pools the answered times of a minute's cycles, sorts them once and reads the least, greatest and
 * interpolated percentiles from that order; negative times count only as lost.
 */
#include "core/historico/Percentis.h"

#include "core/historico/Interno.h"

#include <algorithm>
#include <cmath>

using historico::MinutoMs;

int TCicloHistorico::Respostas() const
{
    return int(std::count_if(FTemposUs.begin(), FTemposUs.end(), [](int32_t T) { return T >= 0; }));
}

int32_t Percentil(const std::vector<int32_t> &XOrdenados, double XQ)
{
    if (XOrdenados.empty())
        return -1;
    const double TmpQ = XQ >= 0.0 ? std::min(XQ, 1.0) : 0.0; // NaN too
    // A fractional rank: for 10, 20, 30, 40 and XQ 0.90 it is 2.7, which gives 30 + 0.7 * 10 = 37.
    const double TmpPosto = TmpQ * double(XOrdenados.size() - 1);
    const size_t TmpAbaixo = size_t(std::floor(TmpPosto));
    // The last rank has no neighbour above to interpolate with, as for XQ 1 or a single value.
    if (TmpAbaixo + 1 >= XOrdenados.size())
        return XOrdenados.back();
    const double TmpFracao = TmpPosto - double(TmpAbaixo);
    const double TmpA = XOrdenados[TmpAbaixo];
    const double TmpB = XOrdenados[TmpAbaixo + 1];
    return int32_t(std::llround(TmpA + TmpFracao * (TmpB - TmpA)));
}

TResumoMinuto ResumirMinuto(int64_t XMinutoMs, const std::vector<TCicloHistorico> &XCiclos)
{
    TResumoMinuto R;
    R.FMinutoMs = XMinutoMs;
    std::vector<int32_t> TmpTempos;
    for (const TCicloHistorico &C : XCiclos) {
        // Half-open, so a cycle starting on the boundary counts only in the later minute.
        if (C.FInicioMs < XMinutoMs || C.FInicioMs >= XMinutoMs + MinutoMs)
            continue;
        R.FEnviados += 3;
        for (int32_t T : C.FTemposUs) {
            if (T < 0)
                ++R.FPerdidos;
            else
                TmpTempos.push_back(T);
        }
    }
    // A wholly silent minute still reports its sent and lost counts.
    if (TmpTempos.empty())
        return R;
    std::sort(TmpTempos.begin(), TmpTempos.end());
    R.FMinimoUs = TmpTempos.front();
    R.FP10Us = Percentil(TmpTempos, 0.10);
    R.FP25Us = Percentil(TmpTempos, 0.25);
    R.FP50Us = Percentil(TmpTempos, 0.50);
    R.FP75Us = Percentil(TmpTempos, 0.75);
    R.FP90Us = Percentil(TmpTempos, 0.90);
    R.FMaximoUs = TmpTempos.back();
    return R;
}
