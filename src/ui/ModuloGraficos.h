#pragma once

#include "ui/graficos/InterfaceGraficos.h"

#include <QString>

// The module, opened at the first call: beside the executable (a portable
// copy, a build) or in the prefix's lib/velmora (an installed one). Null,
// with the loader's words in XErro, when it cannot be opened.
const TModuloGraficos *ModuloGraficos(QString *XErro = nullptr);

// Code that has the charts linked in (tests, the benchmark) hands them over
// here; the module is then never opened.
void DefinirModuloGraficos(const TModuloGraficos *XModulo);
