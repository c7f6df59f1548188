/*
 * Deletes history rows older than the retention allows, in small batches, and wipes one address
 * from a history file on request. AgendarLimpeza fills FLimpeza with the addresses and the
 * cutoffs; PassoLimpeza then takes one batch per call, going through all addresses for the cycles,
 * then the minutes, then the hours, and keeps its place in FLimpeza between calls. LerRetencao
 * reads the day counts from the settings. ApagarHistorico uses a connection of its own and shares
 * nothing with the pass.
 */
#include "core/historico/Gravador.h"

#include "core/config/Configuracao.h"
#include "core/historico/Esquema.h"
#include "core/historico/Interno.h"

#include <QFile>
#include <QScopeGuard>
#include <QSettings>

#include <string>

#include <sys/stat.h>

namespace historico {

namespace {

// Old rows go in small transactions, so a cycle never waits long behind them.
constexpr int LinhasPorPasso = 1000;
constexpr auto IntervaloLimpeza = std::chrono::hours(1);

} // namespace

void TGravador::AgendarLimpeza()
{
    // Moved on before the query, so the due time is an hour ahead even when the listing below
    // fails.
    FProximaLimpeza = TRelogio::now() + IntervaloLimpeza;
    // A pass still under way is dropped here. Nothing is lost by it: the old rows it had not
    // reached fall under the new cutoffs too.
    FLimpeza = TLimpeza{};
    TComando TmpTodos = Comando("SELECT id FROM enderecos");
    if (!TmpTodos.Ok())
        return;
    while (TmpTodos.Passo() == SQLITE_ROW)
        FLimpeza.FEnderecos.push_back(TmpTodos.Inteiro(0));
    // Both cutoffs come from one clock reading and stay fixed for the whole pass; a row that ages
    // past them meanwhile waits for the next pass.
    const int64_t TmpAgora = AgoraMs();
    // The cast makes the product 64-bit: 30 days are 2,592,000,000 ms, more than a 32-bit int
    // holds.
    FLimpeza.FCorteCiclos = TmpAgora - int64_t(FRetencao.FDiasCiclos) * DiaMs;
    FLimpeza.FCorteMinutos = TmpAgora - int64_t(FRetencao.FDiasMinutos) * DiaMs;
    FLimpeza.FAtiva = !FLimpeza.FEnderecos.empty();
}

void TGravador::LimpezaVenceu()
{
    if (!FDb) {
        // With no file open there is nothing to clean, and the farthest time point keeps the
        // deadline from coming due again until something sets a new one.
        FProximaLimpeza = TRelogio::time_point::max();
        return;
    }
    // A window that crashed since: its outages end here, and its last
    // minute is summarised, not at the next start. A fault here shows at
    // the next write.
    (void)FecharDeixadas(false);
    (void)ResumirFaltantes();
    // Must come after ResumirFaltantes, which builds the missing summaries from the cycles: the
    // pass scheduled here may delete those same cycles.
    AgendarLimpeza();
}

// Does at most one batch for one address in one table, then returns, so the caller has to keep
// calling until the pass is over. A failed batch ends the whole pass, not just this address.
void TGravador::PassoLimpeza()
{
    if (!FDb || FLimpeza.FIndice >= FLimpeza.FEnderecos.size()) {
        FLimpeza = TLimpeza{};
        return;
    }
    const int64_t TmpId = FLimpeza.FEnderecos[FLimpeza.FIndice];
    // Kept outside the body because Transacao may run it again: each try overwrites the count, so
    // the one left belongs to the last try.
    int TmpApagadas = 0;
    const int TmpRc = Transacao([&] {
        // The subselect picks the oldest rows and bounds the batch, since SQLite takes a LIMIT on
        // DELETE itself only when built with that option.
        TComando TmpApaga =
            FLimpeza.FFase == 0   ? Comando("DELETE FROM ciclos WHERE endereco = ?1 AND inicio IN (SELECT inicio FROM "
                                            "ciclos WHERE endereco = ?1 AND inicio < ?2 ORDER BY inicio LIMIT ?3)")
            : FLimpeza.FFase == 1 ? Comando("DELETE FROM minutos WHERE endereco = ?1 AND minuto IN (SELECT minuto FROM "
                                            "minutos WHERE endereco = ?1 AND minuto < ?2 ORDER BY minuto LIMIT ?3)")
                                  : Comando("DELETE FROM horas WHERE endereco = ?1 AND hora IN (SELECT hora FROM horas "
                                            "WHERE endereco = ?1 AND hora < ?2 ORDER BY hora LIMIT ?3)");
        TmpApaga.Ligar(1, TmpId);
        // Hours have no cutoff of their own and go by the minutes' one.
        TmpApaga.Ligar(2, FLimpeza.FFase == 0 ? FLimpeza.FCorteCiclos : FLimpeza.FCorteMinutos);
        TmpApaga.Ligar(3, LinhasPorPasso);
        const int TmpRc = TmpApaga.Executar();
        TmpApagadas = sqlite3_changes(FDb);
        return TmpRc;
    });
    if (TmpRc != SQLITE_OK) {
        // Tried again at the next pass; a corrupt file is dealt with at the next write.
        FLimpeza = TLimpeza{};
        return;
    }
    // A full batch may have left more behind, so the address stays current. With 2,500 old cycles,
    // three calls delete 1,000, 1,000 and 500, and the third moves on; with exactly 1,000, a
    // second call deletes none and moves on.
    if (TmpApagadas >= LinhasPorPasso)
        return;
    if (++FLimpeza.FIndice < FLimpeza.FEnderecos.size())
        return;
    // Phases run 0 cycles, 1 minutes, 2 hours, and each starts over at the first address.
    if (FLimpeza.FFase < 2) {
        ++FLimpeza.FFase;
        FLimpeza.FIndice = 0;
        return;
    }
    FLimpeza = TLimpeza{};
}

} // namespace historico

// Starts from the defaults of TRetencao and replaces a value only when its key holds a usable one,
// so a missing file or a bad key still gives a complete result.
TRetencao LerRetencao(const QString &XDiretorio)
{
    TRetencao TmpRetencao;
    const auto TmpIni = AbrirIni(XDiretorio);
    if (!TmpIni)
        return TmpRetencao;
    TmpIni->beginGroup(QStringLiteral("Historico"));
    const auto Dias = [&TmpIni](const QString &XChave, int XPadrao) {
        // A missing key gives an invalid QVariant, which the type test below turns into the
        // default as well.
        const QVariant TmpValor = TmpIni->value(XChave);
        // A list ("1,2") or anything else that is not one plain number: the default.
        if (TmpValor.typeId() != QMetaType::QString)
            return XPadrao;
        bool TmpOk = false;
        // " 30 " gives 30, while "30d", "0", "-5" or a number too big for an int give the default.
        // A zero let through would put the cutoff at the present and delete everything before it.
        const int TmpDias = TmpValor.toString().trimmed().toInt(&TmpOk);
        return TmpOk && TmpDias > 0 ? TmpDias : XPadrao;
    };
    TmpRetencao.FDiasCiclos = Dias(QStringLiteral("DiasCiclos"), TmpRetencao.FDiasCiclos);
    TmpRetencao.FDiasMinutos = Dias(QStringLiteral("DiasMinutos"), TmpRetencao.FDiasMinutos);
    return TmpRetencao;
}

// True also when the file or the address does not exist: an unknown address makes the subselects
// NULL, which matches no row. The address keeps its row in enderecos. XErro may be null and is
// written only on failure.
bool ApagarHistorico(const QString &XArquivo, const QString &XEndereco, QString *XErro)
{
    using namespace historico;
    const auto Falha = [XErro](const QString &XTexto) {
        if (XErro)
            *XErro = XTexto;
        return false;
    };
    const QByteArray TmpNome = QFile::encodeName(XArquivo);
    struct stat TmpInfo {};
    const TTipoArquivo TmpTipo = TipoArquivo(TmpNome, &TmpInfo);
    if (TmpTipo == TTipoArquivo::Ausente)
        return true; // nothing kept, nothing to remove
    // TipoArquivo does not follow links, so a symbolic link ends here too.
    if (TmpTipo != TTipoArquivo::Comum)
        return Falha(QStringLiteral("%1 não é um arquivo comum").arg(XArquivo));
    sqlite3 *TmpDb = nullptr;
    // Set up before the open, because SQLite can hand back a handle even when opening fails, and
    // that one must be closed too. Closing a null handle does nothing.
    const auto Fechar = qScopeGuard([&TmpDb] { sqlite3_close_v2(TmpDb); });
    // Without the create flag, a file removed since the check above is an error, not a new empty
    // history.
    if (sqlite3_open_v2(TmpNome.constData(), &TmpDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK)
        return Falha(QStringLiteral("não foi possível abrir %1").arg(XArquivo));
    sqlite3_busy_timeout(TmpDb, EsperaOcupadoMs);
    // A file of an older program gets the tables it lacks.
    int TmpRc = CriarEsquema(TmpDb);
    if (TmpRc == SQLITE_OK) {
        // One transaction for all the tables, so a failure midway leaves the address's history
        // whole. The order matters: saltos are found through rastros, and rastros and causas
        // through quedas, so deleting quedas first would leave their rows unreachable.
        TmpRc = Transacao(TmpDb, [&] {
            // What is kept with an outage goes before the outage itself.
            for (const char *TmpSql :
                 {"DELETE FROM saltos WHERE rastro IN (SELECT r.id FROM rastros r, quedas q WHERE r.queda = q.id AND "
                  "q.endereco = (SELECT id FROM enderecos WHERE texto = ?1))",
                  "DELETE FROM rastros WHERE queda IN (SELECT id FROM quedas WHERE endereco = (SELECT id FROM "
                  "enderecos WHERE texto = ?1))",
                  "DELETE FROM causas WHERE queda IN (SELECT id FROM quedas WHERE endereco = (SELECT id FROM "
                  "enderecos WHERE texto = ?1))"}) {
                TComando C(TmpDb, TmpSql);
                C.Ligar(1, XEndereco);
                if (const int Rc = C.Executar(); Rc != SQLITE_OK)
                    return Rc;
            }
            for (const char *TmpTabela : {"ciclos", "minutos", "horas", "quedas", "degradacoes", "pausas", "ips"}) {
                // A table name cannot be a bound parameter, so it is joined in from the fixed list
                // above; the address itself is still bound.
                TComando C(TmpDb, (std::string("DELETE FROM ") + TmpTabela +
                                   " WHERE endereco = (SELECT id FROM enderecos WHERE texto = ?1)")
                                      .c_str());
                C.Ligar(1, XEndereco);
                if (const int Rc = C.Executar(); Rc != SQLITE_OK)
                    return Rc;
            }
            return int(SQLITE_OK);
        });
    }
    if (TmpRc != SQLITE_OK)
        return Falha(QString::fromUtf8(sqlite3_errstr(TmpRc)));
    return true;
}
