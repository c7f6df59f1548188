#pragma once

#include "core/historico/Registros.h"

#include <cstdint>
#include <vector>

// The XQ quantile (0 to 1) of sorted values, interpolated linearly between
// the two nearest ranks; -1 for none.
int32_t Percentil(const std::vector<int32_t> &XOrdenados, double XQ);

// The summary of the cycles of one minute (those outside it are ignored).
TResumoMinuto ResumirMinuto(int64_t XMinutoMs, const std::vector<TCicloHistorico> &XCiclos);
