/*
 * Creates the history database's tables and brings an older file up to the current version.
 * CriarEsquema runs the whole schema first, then reads the file's version number to decide whether
 * the hours must be filled from the minutes, and writes the new number last. SomasDaHora, the
 * query behind that filling, is visible outside this unit too.
 */
#include "core/historico/Esquema.h"

#include "core/historico/Sqlite.h"

#include <string>

namespace historico {

namespace {

// Compared with SQLite's user_version, which is 0 in a new file. A file below this number is
// brought up to it; one at or above it keeps its own.
constexpr int VersaoEsquema = 5;

// Run at each CriarEsquema call, so each statement must bear repeating. IF NOT EXISTS adds missing
// tables and indexes but leaves an existing table as it is: a column added here would not reach
// older files without a step of its own. The WITHOUT ROWID tables are stored in primary key order,
// which keeps an address's minutes or hours together. The index quedas_abertas holds only outages
// without an end.
const char *const Esquema = R"(
CREATE TABLE IF NOT EXISTS enderecos(
    id INTEGER PRIMARY KEY,
    texto TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS ciclos(
    endereco INTEGER NOT NULL,
    inicio INTEGER NOT NULL,
    t1 INTEGER, t2 INTEGER, t3 INTEGER,
    PRIMARY KEY(endereco, inicio)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS minutos(
    endereco INTEGER NOT NULL,
    minuto INTEGER NOT NULL,
    enviados INTEGER NOT NULL,
    perdidos INTEGER NOT NULL,
    minimo INTEGER, p10 INTEGER, p25 INTEGER, p50 INTEGER, p75 INTEGER, p90 INTEGER, maximo INTEGER,
    PRIMARY KEY(endereco, minuto)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS quedas(
    id INTEGER PRIMARY KEY,
    endereco INTEGER NOT NULL,
    inicio INTEGER NOT NULL,
    fim INTEGER,
    alarme INTEGER NOT NULL DEFAULT 0,
    parada INTEGER NOT NULL DEFAULT 0,
    vaga INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS horas(
    endereco INTEGER NOT NULL,
    hora INTEGER NOT NULL,
    enviados INTEGER NOT NULL,
    perdidos INTEGER NOT NULL,
    minimo INTEGER, maximo INTEGER, s10 INTEGER, s50 INTEGER, s90 INTEGER,
    PRIMARY KEY(endereco, hora)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS degradacoes(
    id INTEGER PRIMARY KEY,
    endereco INTEGER NOT NULL,
    inicio INTEGER NOT NULL,
    fim INTEGER,
    vaga INTEGER NOT NULL DEFAULT 0);
-- The windows running on an address now, by seat: an open outage is theirs
-- until the last of them stops or is gone.
CREATE TABLE IF NOT EXISTS vigias(
    endereco INTEGER NOT NULL,
    vaga INTEGER NOT NULL,
    PRIMARY KEY(endereco, vaga)) WITHOUT ROWID;
-- Sleeps, stops and wall-clock steps: tipo 1 asleep, 2 stopped, 3 clock set by passo ms.
CREATE TABLE IF NOT EXISTS pausas(
    endereco INTEGER NOT NULL,
    inicio INTEGER NOT NULL,
    fim INTEGER NOT NULL,
    tipo INTEGER NOT NULL,
    passo INTEGER NOT NULL DEFAULT 0);
-- What was judged to be behind an outage, each change of it (version 4).
CREATE TABLE IF NOT EXISTS causas(
    id INTEGER PRIMARY KEY,
    queda INTEGER NOT NULL,
    quando INTEGER NOT NULL,
    causa TEXT NOT NULL,
    texto TEXT NOT NULL,
    testemunhas TEXT NOT NULL);
-- Traces of the route kept with an outage: momento 1 at the alarm, 2 at the return.
CREATE TABLE IF NOT EXISTS rastros(
    id INTEGER PRIMARY KEY,
    queda INTEGER NOT NULL,
    quando INTEGER NOT NULL,
    momento INTEGER NOT NULL,
    destino TEXT NOT NULL,
    alcancou INTEGER NOT NULL DEFAULT 0);
-- Each hop of a trace; tempos: the answers' times in µs, in probe order, blank separated.
CREATE TABLE IF NOT EXISTS saltos(
    rastro INTEGER NOT NULL,
    ttl INTEGER NOT NULL,
    endereco TEXT NOT NULL,
    enviados INTEGER NOT NULL,
    respostas INTEGER NOT NULL,
    tempos TEXT NOT NULL,
    destino INTEGER NOT NULL DEFAULT 0,
    inalcancavel INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(rastro, ttl)) WITHOUT ROWID;
-- The address a host name was probed at from quando on, each change of it (version 5).
CREATE TABLE IF NOT EXISTS ips(
    endereco INTEGER NOT NULL,
    quando INTEGER NOT NULL,
    ip TEXT NOT NULL,
    PRIMARY KEY(endereco, quando)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS causas_queda ON causas(queda, quando);
CREATE INDEX IF NOT EXISTS rastros_queda ON rastros(queda, quando);
CREATE INDEX IF NOT EXISTS pausas_endereco ON pausas(endereco, inicio);
CREATE INDEX IF NOT EXISTS degradacoes_endereco ON degradacoes(endereco, inicio);
CREATE INDEX IF NOT EXISTS quedas_endereco ON quedas(endereco, inicio);
CREATE INDEX IF NOT EXISTS quedas_abertas ON quedas(endereco) WHERE fim IS NULL;
)";

} // namespace

// Minutes are in milliseconds: 7260000 % 3600000 is 60000, so that minute falls in the hour
// 7200000. Percentiles are summed weighted by answers, so that dividing by the hour's answers
// gives a weighted mean: p50 of 10 with 60 answers and 40 with 30 sum to 1800, over 90 answers 20.
// SUM skips NULL percentiles. The columns must keep the order of the table horas, as the INSERT
// names none, and the text ends at FROM so that the user can add conditions and grouping.
const char *const SomasDaHora = R"(
SELECT endereco, minuto - minuto % 3600000 AS hora, SUM(enviados), SUM(perdidos), MIN(minimo), MAX(maximo),
    SUM(p10 * (enviados - perdidos)), SUM(p50 * (enviados - perdidos)), SUM(p90 * (enviados - perdidos))
FROM minutos)";

int CriarEsquema(sqlite3 *XDb)
{
    // Goes first because the filling below needs the table horas, which a file of version 1 may
    // lack.
    int TmpRc = ExecutarSql(XDb, Esquema);
    if (TmpRc != SQLITE_OK)
        return TmpRc;
    // A newer program's file keeps its number.
    TComando TmpVersao(XDb, "PRAGMA user_version");
    // Without a row there is no version to go by, so the code is handed back and the file's number
    // stays untouched.
    if ((TmpRc = TmpVersao.Passo()) != SQLITE_ROW)
        return TmpRc;
    const int64_t TmpVersaoAntes = TmpVersao.Inteiro(0);
    if (TmpVersaoAntes >= VersaoEsquema)
        return SQLITE_OK;
    // A file of the first version has its minutes without hours.
    if (TmpVersaoAntes == 1 &&
        (TmpRc = ExecutarSql(XDb, (std::string("INSERT OR REPLACE INTO horas ") + SomasDaHora +
                                   " GROUP BY endereco, hora")
                                      .c_str())) != SQLITE_OK)
        return TmpRc;
    return ExecutarSql(XDb, ("PRAGMA user_version=" + std::to_string(VersaoEsquema)).c_str());
}

} // namespace historico
