#pragma once

struct sqlite3;

// The file's tables and their versions.
namespace historico {

// An hour's row: the sums of its minutes, each minute's percentiles
// weighted by its answers (a minute's times are NULL exactly when nothing
// answered), so that any whole number of hours adds up from it.
extern const char *const SomasDaHora;

// Makes the tables a file lacks and brings an older file's up to this
// program's version; inside the caller's write transaction.
int CriarEsquema(sqlite3 *XDb);

} // namespace historico
