/*
 * Reads the history file over a read-only SQLite connection and turns its rows into records. Each
 * query first goes through Abrir, which keeps the connection while the path still names the same
 * file, then prepares a statement, binds its numbered parameters and steps through the rows. When
 * the file cannot be opened or a statement cannot be prepared, the answer is simply empty, or -1
 * or 0 where a number is asked. Ranges are in milliseconds and take in their start but not their
 * end. The connection and the file's identity are shared by the methods with no lock here.
 */
#include "core/historico/Leitor.h"

#include "core/historico/Interno.h"
#include "core/historico/Sqlite.h"

#include <QFile>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include <sys/stat.h>

using historico::EsperaOcupadoMs;
using historico::HoraMs;
using historico::TComando;
using historico::TipoArquivo;
using historico::TTipoArquivo;

TLeitorHistorico::TLeitorHistorico(const QString &XArquivo) : FArquivo(XArquivo) {}

TLeitorHistorico::~TLeitorHistorico()
{
    if (FDb)
        sqlite3_close_v2(FDb);
}

// Run before each query, not just once, because the file may be removed or replaced between two of
// them. On false FDb is null; on true it is open on the file the path names now.
bool TLeitorHistorico::Abrir()
{
    const QByteArray TmpNome = QFile::encodeName(FArquivo);
    struct stat TmpInfo {};
    // Anything but a regular file also drops an open connection, which would otherwise go on
    // reading a file that no longer has this name.
    if (TipoArquivo(TmpNome, &TmpInfo) != TTipoArquivo::Comum) {
        if (FDb)
            sqlite3_close_v2(FDb);
        FDb = nullptr;
        return false;
    }
    // A file set aside and started anew is another file: read the new one.
    if (FDb && (TmpInfo.st_dev != FDispositivo || TmpInfo.st_ino != FInode)) {
        sqlite3_close_v2(FDb);
        FDb = nullptr;
    }
    if (FDb)
        return true;
    // Without the create flag a missing file stays missing: making it is the writer's work. A
    // symbolic link is refused.
    if (sqlite3_open_v2(TmpNome.constData(), &FDb, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails, and it must still be
        // closed; closing null does nothing.
        sqlite3_close_v2(FDb);
        FDb = nullptr;
        return false;
    }
    // A lock held by a writer makes a query wait up to this long before it fails as busy.
    sqlite3_busy_timeout(FDb, EsperaOcupadoMs);
    // Kept only after a successful open, so device and inode describe the file behind FDb. Both
    // are needed: an inode number is unique only within its device.
    FDispositivo = TmpInfo.st_dev;
    FInode = TmpInfo.st_ino;
    return true;
}

// Lists the known addresses, including those with no rows left, since ApagarHistorico keeps the
// address itself.
QStringList TLeitorHistorico::Enderecos()
{
    QStringList TmpLista;
    if (!Abrir())
        return TmpLista;
    TComando C(FDb, "SELECT texto FROM enderecos ORDER BY texto");
    if (!C.Ok())
        return TmpLista;
    while (C.Passo() == SQLITE_ROW)
        TmpLista << C.Texto(0);
    return TmpLista;
}

std::vector<TCicloHistorico> TLeitorHistorico::Ciclos(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs)
{
    std::vector<TCicloHistorico> TmpCiclos;
    if (!Abrir())
        return TmpCiclos;
    // For an unknown address the inner SELECT gives NULL, which equals nothing, so no row matches.
    // The half-open range lets neighbours join without repeats: 0 to 60000 leaves a cycle at 60000
    // to the range that starts there.
    TComando C(FDb, "SELECT inicio, t1, t2, t3 FROM ciclos WHERE endereco = (SELECT id FROM enderecos WHERE texto "
                    "= ?1) AND inicio >= ?2 AND inicio < ?3 ORDER BY inicio");
    if (!C.Ok())
        return TmpCiclos;
    C.Ligar(1, XEndereco);
    C.Ligar(2, XDeMs);
    C.Ligar(3, XAteMs);
    while (C.Passo() == SQLITE_ROW) {
        TCicloHistorico Ciclo;
        Ciclo.FInicioMs = C.Inteiro(0);
        for (int I = 0; I < 3; ++I)
            Ciclo.FTemposUs[size_t(I)] = C.Tempo(1 + I);
        TmpCiclos.push_back(Ciclo);
    }
    return TmpCiclos;
}

// A minute is chosen by its start alone. With XDeMs at 90000 the minute of 60000 is left out,
// though half of it lies in the range, and the first one read is 120000.
std::vector<TResumoMinuto> TLeitorHistorico::Minutos(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs)
{
    std::vector<TResumoMinuto> TmpMinutos;
    if (!Abrir())
        return TmpMinutos;
    TComando C(FDb, "SELECT minuto, enviados, perdidos, minimo, p10, p25, p50, p75, p90, maximo FROM minutos WHERE "
                    "endereco = (SELECT id FROM enderecos WHERE texto = ?1) AND minuto >= ?2 AND minuto < ?3 "
                    "ORDER BY minuto");
    if (!C.Ok())
        return TmpMinutos;
    C.Ligar(1, XEndereco);
    C.Ligar(2, XDeMs);
    C.Ligar(3, XAteMs);
    while (C.Passo() == SQLITE_ROW) {
        TResumoMinuto R;
        R.FMinutoMs = C.Inteiro(0);
        R.FEnviados = int(C.Inteiro(1));
        R.FPerdidos = int(C.Inteiro(2));
        R.FMinimoUs = C.Tempo(3);
        R.FP10Us = C.Tempo(4);
        R.FP25Us = C.Tempo(5);
        R.FP50Us = C.Tempo(6);
        R.FP75Us = C.Tempo(7);
        R.FP90Us = C.Tempo(8);
        R.FMaximoUs = C.Tempo(9);
        TmpMinutos.push_back(R);
    }
    return TmpMinutos;
}

// Reads the spans that touch the range, for outages and degraded spans alike. For 1000 to 2000 it
// takes 500-1500, 1000-1000 and one open since 500, but not 500-1000, which ended as the range
// began. XTabela becomes part of the SQL text, as a table name cannot be bound, so it must be one
// of the fixed names passed below.
std::vector<TQueda> TLeitorHistorico::Spans(const char *XTabela, const QString &XEndereco, int64_t XDeMs,
                                            int64_t XAteMs)
{
    std::vector<TQueda> TmpSpans;
    if (!Abrir())
        return TmpSpans;
    const bool TmpQuedas = std::strcmp(XTabela, "quedas") == 0;
    // A span that began and ended in the same millisecond still counts when
    // that millisecond is in the range.
    const std::string TmpOnde = std::string(" FROM ") + XTabela +
                                " WHERE endereco = (SELECT id FROM enderecos WHERE texto = ?1) AND inicio < ?3 AND (fim "
                                "IS NULL OR fim > ?2 OR inicio >= ?2) ORDER BY inicio, id";
    // The first three columns are the same for both tables; the outage's own follow them, so the
    // indexes read below hold in each case. The cause is the latest by time, and by id when two
    // share a millisecond.
    const std::string TmpSql =
        std::string("SELECT inicio, fim, id") +
        (TmpQuedas ? ", alarme, parada, (SELECT causa FROM causas c WHERE c.queda = quedas.id ORDER BY c.quando DESC, "
                     "c.id DESC LIMIT 1)"
                   : "") +
        TmpOnde;
    // Held in an optional so that a second statement can take the place of the first when that one
    // cannot be prepared.
    std::optional<TComando> C;
    C.emplace(FDb, TmpSql.c_str());
    // A file no writer has opened since causes were kept: its outages all the same.
    if (!C->Ok() && TmpQuedas)
        C.emplace(FDb, ("SELECT inicio, fim, id, alarme, parada, NULL" + TmpOnde).c_str());
    if (!C->Ok())
        return TmpSpans;
    C->Ligar(1, XEndereco);
    C->Ligar(2, XDeMs);
    C->Ligar(3, XAteMs);
    while (C->Passo() == SQLITE_ROW) {
        TQueda Q;
        Q.FInicioMs = C->Inteiro(0);
        // An end of -1 means the span is still open.
        Q.FFimMs = C->Nulo(1) ? -1 : C->Inteiro(1);
        Q.FId = C->Inteiro(2);
        if (TmpQuedas) {
            Q.FAlarme = C->Inteiro(3) != 0;
            Q.FParada = C->Inteiro(4) != 0;
            // With no cause kept, FCausa stays at its default.
            if (!C->Nulo(5))
                Q.FCausa = C->Texto(5).toStdString();
        }
        TmpSpans.push_back(Q);
    }
    return TmpSpans;
}

std::vector<TQueda> TLeitorHistorico::Quedas(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs)
{
    return Spans("quedas", XEndereco, XDeMs, XAteMs);
}

// These spans have no alarm, stop or cause: those fields of TQueda keep their defaults.
std::vector<TQueda> TLeitorHistorico::Degradacoes(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs)
{
    return Spans("degradacoes", XEndereco, XDeMs, XAteMs);
}

// Start of the latest cycle; -1 when the address is unknown, has no cycles or the file cannot be
// read.
int64_t TLeitorHistorico::UltimoCiclo(const QString &XEndereco)
{
    if (!Abrir())
        return -1;
    // The key's last row: no scan.
    TComando C(FDb, "SELECT inicio FROM ciclos WHERE endereco = (SELECT id FROM enderecos WHERE texto = ?1) ORDER BY "
                    "inicio DESC LIMIT 1");
    if (!C.Ok())
        return -1;
    C.Ligar(1, XEndereco);
    return C.Passo() == SQLITE_ROW ? C.Inteiro(0) : -1;
}

std::vector<TPausaHistorico> TLeitorHistorico::Pausas(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs)
{
    std::vector<TPausaHistorico> TmpPausas;
    if (!Abrir())
        return TmpPausas;
    // Touching the range is enough, as for outages. The test on inicio keeps a pause whose end
    // equals its start, which fim > ?2 alone would lose at the very start of the range.
    TComando C(FDb, "SELECT inicio, fim, tipo, passo FROM pausas WHERE endereco = (SELECT id FROM enderecos WHERE "
                    "texto = ?1) AND inicio < ?3 AND (fim > ?2 OR inicio >= ?2) ORDER BY inicio");
    if (!C.Ok())
        return TmpPausas; // a file from before pauses were kept
    C.Ligar(1, XEndereco);
    C.Ligar(2, XDeMs);
    C.Ligar(3, XAteMs);
    while (C.Passo() == SQLITE_ROW)
        TmpPausas.push_back(TPausaHistorico{C.Inteiro(0), C.Inteiro(1), int(C.Inteiro(2)), C.Inteiro(3)});
    return TmpPausas;
}

// Gives only the changes inside the range; the address in force when it began comes from
// EnderecoDoNomeAntes with the same XDeMs. With changes at 100 and 900 and a range of 500 to 1000,
// this gives 900 and the other gives 100.
std::vector<TEnderecoDoNome> TLeitorHistorico::EnderecosDoNome(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs)
{
    std::vector<TEnderecoDoNome> TmpEnderecos;
    if (!Abrir())
        return TmpEnderecos;
    TComando C(FDb, "SELECT quando, ip FROM ips WHERE endereco = (SELECT id FROM enderecos WHERE texto = ?1) AND "
                    "quando >= ?2 AND quando < ?3 ORDER BY quando");
    if (!C.Ok())
        return TmpEnderecos; // a file from before names were watched
    C.Ligar(1, XEndereco);
    C.Ligar(2, XDeMs);
    C.Ligar(3, XAteMs);
    while (C.Passo() == SQLITE_ROW)
        TmpEnderecos.push_back(TEnderecoDoNome{C.Inteiro(0), C.Texto(1).toStdString()});
    return TmpEnderecos;
}

std::optional<TEnderecoDoNome> TLeitorHistorico::EnderecoDoNomeAntes(const QString &XEndereco, int64_t XAntesDeMs)
{
    if (!Abrir())
        return std::nullopt;
    // Strictly before, so a change exactly at the start of a range is found by EnderecosDoNome and
    // not here as well.
    TComando C(FDb, "SELECT quando, ip FROM ips WHERE endereco = (SELECT id FROM enderecos WHERE texto = ?1) AND "
                    "quando < ?2 ORDER BY quando DESC LIMIT 1");
    if (!C.Ok())
        return std::nullopt;
    C.Ligar(1, XEndereco);
    C.Ligar(2, XAntesDeMs);
    if (C.Passo() != SQLITE_ROW)
        return std::nullopt;
    return TEnderecoDoNome{C.Inteiro(0), C.Texto(1).toStdString()};
}

// Counts up to XLimite, so a result equal to it means "at least that many": 5000 cycles with a
// limit of 1000 give 1000.
int64_t TLeitorHistorico::ContarCiclos(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs, int64_t XLimite)
{
    // SQLite takes a negative LIMIT as no limit, which would count the whole range.
    if (!Abrir() || XLimite <= 0)
        return 0;
    // Stops at the limit: a year holds a million cycles, and only "few or many" is asked.
    TComando C(FDb, "SELECT COUNT(*) FROM (SELECT 1 FROM ciclos WHERE endereco = (SELECT id FROM enderecos WHERE "
                    "texto = ?1) AND inicio >= ?2 AND inicio < ?3 LIMIT ?4)");
    if (!C.Ok())
        return 0;
    C.Ligar(1, XEndereco);
    C.Ligar(2, XDeMs);
    C.Ligar(3, XAteMs);
    C.Ligar(4, XLimite);
    return C.Passo() == SQLITE_ROW ? C.Inteiro(0) : 0;
}

// Splits the range into slices counted from XDeMs, not from the clock. From 0 with a width of
// 300000, the minute at 420000 falls in slice 1, which runs from 300000 to 600000. Slices with no
// rows are left out, so the result may have gaps, and the last slice may end after XAteMs.
std::vector<TFatia> TLeitorHistorico::MinutosPorFatia(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs,
                                                      int64_t XLarguraMs)
{
    std::vector<TFatia> TmpFatias;
    // A width of zero or less would make the division in the SQL meaningless, so it is refused
    // before the file is touched.
    if (XLarguraMs <= 0 || XAteMs <= XDeMs || !Abrir())
        return TmpFatias;
    // A minute's times are NULL exactly when nothing answered in it, so the
    // weights of the means add up to the answers of the slice. The sums are
    // all the work SQL does per row. Slices of whole hours from the start of
    // an hour add up the hours' rows instead: a year is 8760 of them, not
    // half a million minutes.
    const bool TmpHoras = XLarguraMs % HoraMs == 0 && XDeMs % HoraMs == 0;
    // Both statements give the same eight columns in the same order, so one loop reads either.
    // Two-hour slices from 3600000 use horas; the same slices from 1800000 need minutos, as an
    // hour's row cannot be split. The sums s10, s50 and s90 must therefore hold percentile times
    // answers, as the products over minutos do. An hour that starts before XAteMs counts whole.
    TComando C(FDb, TmpHoras ? R"(
SELECT (hora - ?2) / ?4 AS fatia, SUM(enviados), SUM(perdidos), MIN(minimo), MAX(maximo), SUM(s10), SUM(s50), SUM(s90)
FROM horas
WHERE endereco = (SELECT id FROM enderecos WHERE texto = ?1) AND hora >= ?2 AND hora < ?3
GROUP BY fatia ORDER BY fatia)"
                             : R"(
SELECT (minuto - ?2) / ?4 AS fatia, SUM(enviados), SUM(perdidos), MIN(minimo), MAX(maximo),
    SUM(p10 * (enviados - perdidos)), SUM(p50 * (enviados - perdidos)), SUM(p90 * (enviados - perdidos))
FROM minutos
WHERE endereco = (SELECT id FROM enderecos WHERE texto = ?1) AND minuto >= ?2 AND minuto < ?3
GROUP BY fatia ORDER BY fatia)");
    if (!C.Ok())
        return TmpFatias;
    C.Ligar(1, XEndereco);
    C.Ligar(2, XDeMs);
    C.Ligar(3, XAteMs);
    C.Ligar(4, XLarguraMs);
    while (C.Passo() == SQLITE_ROW) {
        TFatia F;
        // Absurd widths saturate instead of wrapping around.
        int64_t TmpDesvio = 0;
        // Turns the slice's number back into a time: slice 2 of width 300000 from 600000 starts at
        // 1200000.
        if (__builtin_mul_overflow(C.Inteiro(0), XLarguraMs, &TmpDesvio) ||
            __builtin_add_overflow(XDeMs, TmpDesvio, &F.FInicioMs))
            F.FInicioMs = std::numeric_limits<int64_t>::max();
        // Checked apart from the start: a start already at the maximum overflows here too, and the
        // slice then has both ends there.
        if (__builtin_add_overflow(F.FInicioMs, XLarguraMs, &F.FFimMs))
            F.FFimMs = std::numeric_limits<int64_t>::max();
        F.FEnviados = int(C.Inteiro(1));
        F.FPerdidos = int(C.Inteiro(2));
        F.FMinimoUs = C.Tempo(3);
        F.FMaximoUs = C.Tempo(4);
        // Means weighted by answers, to the nearest µs.
        const int64_t TmpRespostas = int64_t(F.FEnviados) - F.FPerdidos;
        // Divides a weighted sum by the slice's answers. A minute with p50 of 10000 and 60 answers
        // and one with 20000 and 30 give 1200000 / 90, rounded to 13333. With no answers the
        // result is -1, which also avoids dividing by zero.
        const auto Media = [&](int XColuna) {
            return TmpRespostas <= 0 || C.Nulo(XColuna)
                       ? int32_t(-1)
                       : int32_t(std::llround(double(C.Inteiro(XColuna)) / double(TmpRespostas)));
        };
        F.FP10Us = Media(5);
        F.FP50Us = Media(6);
        F.FP90Us = Media(7);
        TmpFatias.push_back(F);
    }
    return TmpFatias;
}

// Oldest first, by the same time and id order that Spans uses, so the last one here is the cause
// given with the outage. XQuedaId is the FId of a TQueda from Quedas.
std::vector<TCausaHistorico> TLeitorHistorico::Causas(int64_t XQuedaId)
{
    std::vector<TCausaHistorico> TmpCausas;
    if (!Abrir())
        return TmpCausas;
    TComando C(FDb, "SELECT quando, causa, texto, testemunhas FROM causas WHERE queda = ?1 ORDER BY quando, id");
    if (!C.Ok())
        return TmpCausas; // a file from before causes were kept
    C.Ligar(1, XQuedaId);
    while (C.Passo() == SQLITE_ROW)
        TmpCausas.push_back(TCausaHistorico{C.Inteiro(0), C.Texto(1).toStdString(), C.Texto(2).toStdString(),
                                            C.Texto(3).toStdString()});
    return TmpCausas;
}

// Works in two passes: first the outage's traces, then the hops of each, in order of TTL.
std::vector<TRastro> TLeitorHistorico::Rastros(int64_t XQuedaId)
{
    std::vector<TRastro> TmpRastros;
    if (!Abrir())
        return TmpRastros;
    std::vector<int64_t> TmpIds;
    {
        TComando C(FDb, "SELECT id, quando, momento, destino, alcancou FROM rastros WHERE queda = ?1 ORDER BY quando, id");
        if (!C.Ok())
            return TmpRastros;
        C.Ligar(1, XQuedaId);
        while (C.Passo() == SQLITE_ROW) {
            TRastro R;
            TmpIds.push_back(C.Inteiro(0));
            R.FQuandoMs = C.Inteiro(1);
            R.FMomento = int(C.Inteiro(2));
            R.FDestino = C.Texto(3).toStdString();
            R.FAlcancou = C.Inteiro(4) != 0;
            TmpRastros.push_back(std::move(R));
        }
    }
    // A few traces an outage: a statement each.
    for (size_t I = 0; I < TmpIds.size(); ++I) {
        TComando Saltos(FDb, "SELECT ttl, endereco, enviados, respostas, tempos, destino, inalcancavel FROM saltos "
                             "WHERE rastro = ?1 ORDER BY ttl");
        // When the hops cannot be read nothing is returned, rather than traces that look as if
        // they had no hops.
        if (!Saltos.Ok())
            return {};
        Saltos.Ligar(1, TmpIds[I]);
        while (Saltos.Passo() == SQLITE_ROW) {
            TSaltoRastro S;
            S.FTtl = int(Saltos.Inteiro(0));
            S.FEndereco = Saltos.Texto(1).toStdString();
            S.FEnviados = int(Saltos.Inteiro(2));
            S.FRespostas = int(Saltos.Inteiro(3));
            // The times are kept as one text with spaces between them: "1200 1350" gives two
            // values, and an empty text gives none, because empty parts are skipped.
            for (const QString &T : Saltos.Texto(4).split(u' ', Qt::SkipEmptyParts))
                S.FTemposUs.push_back(int32_t(T.toInt()));
            S.FDestino = Saltos.Inteiro(5) != 0;
            S.FInalcancavel = Saltos.Inteiro(6) != 0;
            TmpRastros[I].FSaltos.push_back(std::move(S));
        }
    }
    return TmpRastros;
}
