#pragma once

#include "core/config/LocaisArquivos.h"

// Decides for the program in XDirPrograma by its layout alone: installed
// when it is the bin folder of a prefix that has share/velmora, portable
// otherwise. Never by what the folder allows or holds: any run, root's
// among them, can leave a file there.
TLocaisArquivos LocalizarArquivos(const QString &XDirPrograma);
