#include "core/historico/Gravador.h"

#include <optional>
#include <set>
#include <utility>

namespace historico {

bool TGravador::VigiaViva(int64_t XVaga, bool XAbertura) const
{
    return XVaga > 0 && XVaga <= TTravaArquivo::MaxVagas && FTrava && FTrava->Aberta() &&
           FTrava->VagaOcupada(int(XVaga)) && !(XAbertura && XVaga == FVaga);
}

// Outages by the order cycles started, whatever the order they come in: two
// windows on one address write each cycle as it ends, a silent one 2.3 s
// after its start and an answered one 1.3 s. An outage runs from a silent
// cycle to the next answered one, so a cycle that comes late joins, starts
// earlier or cuts the outage its start falls in, and the rows are those the
// cycles would have made in order.
int TGravador::AnotarQueda(int64_t XId, int64_t XInicioMs, bool XRespondido, int XConfirmar)
{
    // The first answered (or silent) cycle after XDe, up to XAte.
    const auto Primeiro = [&](int64_t XDe, std::optional<int64_t> XAte, bool XResposta,
                              std::optional<int64_t> *XInicio) {
        // In the key's order, stopping at the first: MIN() would read the whole range.
        TComando C = Comando(XResposta ? "SELECT inicio FROM ciclos WHERE endereco = ?1 AND inicio > ?2 AND inicio <= ?3 "
                                         "AND (t1 IS NOT NULL OR t2 IS NOT NULL OR t3 IS NOT NULL) ORDER BY inicio LIMIT 1"
                                       : "SELECT inicio FROM ciclos WHERE endereco = ?1 AND inicio > ?2 AND inicio <= ?3 "
                                         "AND t1 IS NULL AND t2 IS NULL AND t3 IS NULL ORDER BY inicio LIMIT 1");
        C.Ligar(1, XId);
        C.Ligar(2, XDe);
        C.Ligar(3, XAte.value_or(std::numeric_limits<int64_t>::max()));
        const int TmpRc = C.Passo();
        if (TmpRc != SQLITE_ROW && TmpRc != SQLITE_DONE)
            return TmpRc;
        *XInicio = TmpRc == SQLITE_ROW ? std::optional<int64_t>(C.Inteiro(0)) : std::nullopt;
        return SQLITE_OK;
    };

    // The latest outage begun by this cycle's start.
    int64_t TmpQueda = -1;
    std::optional<int64_t> TmpFim;
    bool TmpParada = false;
    {
        TComando C = Comando("SELECT id, fim, parada FROM quedas WHERE endereco = ?1 AND inicio <= ?2 ORDER BY "
                             "inicio DESC, id DESC LIMIT 1");
        C.Ligar(1, XId);
        C.Ligar(2, XInicioMs);
        const int TmpRc = C.Passo();
        if (TmpRc == SQLITE_ROW) {
            TmpQueda = C.Inteiro(0);
            if (!C.Nulo(1))
                TmpFim = C.Inteiro(1);
            TmpParada = C.Inteiro(2) != 0;
        } else if (TmpRc != SQLITE_DONE) {
            return TmpRc;
        }
    }
    int TmpRc = SQLITE_OK;

    if (!XRespondido) {
        // Inside it: nothing changes. A stop or a crash ends one at or after its last cycle.
        if (TmpQueda >= 0 && (!TmpFim || XInicioMs <= *TmpFim))
            return SQLITE_OK;
        std::optional<int64_t> TmpResposta;
        if ((TmpRc = Primeiro(XInicioMs, std::nullopt, true, &TmpResposta)) != SQLITE_OK)
            return TmpRc;
        // An outage that begins later with no answer in between begins here.
        {
            TComando C = Comando("SELECT id, inicio FROM quedas WHERE endereco = ?1 AND inicio > ?2 ORDER BY inicio, "
                                 "id LIMIT 1");
            C.Ligar(1, XId);
            C.Ligar(2, XInicioMs);
            TmpRc = C.Passo();
            if (TmpRc == SQLITE_ROW && (!TmpResposta || C.Inteiro(1) < *TmpResposta)) {
                TComando TmpAntecipa = Comando("UPDATE quedas SET inicio = ?2 WHERE id = ?1");
                TmpAntecipa.Ligar(1, C.Inteiro(0));
                TmpAntecipa.Ligar(2, XInicioMs);
                return TmpAntecipa.Executar();
            }
            if (TmpRc != SQLITE_ROW && TmpRc != SQLITE_DONE)
                return TmpRc;
        }
        // A new one, already over when an answered cycle after it is written.
        TComando TmpAbre = Comando("INSERT INTO quedas(endereco, inicio, fim, vaga) VALUES(?1, ?2, ?3, ?4)");
        TmpAbre.Ligar(1, XId);
        TmpAbre.Ligar(2, XInicioMs);
        TmpAbre.LigarOpcional(3, TmpResposta);
        TmpAbre.Ligar(4, FVaga);
        return TmpAbre.Executar();
    }

    // An answer ends the outage it falls in, once it is the last of
    // XConfirmar answered cycles in a row: the outage ends at their first.
    if (TmpQueda < 0 || (TmpFim && XInicioMs >= *TmpFim))
        return SQLITE_OK;
    int64_t TmpFimNovo = XInicioMs;
    if (XConfirmar > 1) {
        TComando C = Comando("SELECT c.inicio, (c.t1 IS NOT NULL OR c.t2 IS NOT NULL OR c.t3 IS NOT NULL) FROM ciclos c, "
                             "quedas q WHERE q.id = ?1 AND c.endereco = q.endereco AND c.inicio > q.inicio AND "
                             "c.inicio <= ?2 ORDER BY c.inicio DESC LIMIT ?3");
        C.Ligar(1, TmpQueda);
        C.Ligar(2, XInicioMs);
        C.Ligar(3, int64_t(XConfirmar));
        int TmpSeguidos = 0;
        while ((TmpRc = C.Passo()) == SQLITE_ROW && C.Inteiro(1) != 0) {
            ++TmpSeguidos;
            TmpFimNovo = C.Inteiro(0);
        }
        if (TmpRc != SQLITE_ROW && TmpRc != SQLITE_DONE)
            return TmpRc;
        if (TmpSeguidos < XConfirmar)
            return SQLITE_OK;
    }
    {
        TComando TmpFecha = Comando("UPDATE quedas SET fim = MAX(inicio, ?2), parada = 0 WHERE id = ?1");
        TmpFecha.Ligar(1, TmpQueda);
        TmpFecha.Ligar(2, TmpFimNovo);
        if ((TmpRc = TmpFecha.Executar()) != SQLITE_OK)
            return TmpRc;
    }
    // Silent cycles already written after it are an outage of their own,
    // ending where the old one ended.
    std::optional<int64_t> TmpMudo, TmpResposta;
    if ((TmpRc = Primeiro(XInicioMs, TmpFim, false, &TmpMudo)) != SQLITE_OK || !TmpMudo)
        return TmpRc;
    if ((TmpRc = Primeiro(*TmpMudo, TmpFim, true, &TmpResposta)) != SQLITE_OK)
        return TmpRc;
    TComando TmpResto = Comando("INSERT INTO quedas(endereco, inicio, fim, parada, vaga) VALUES(?1, ?2, ?3, ?4, ?5)");
    TmpResto.Ligar(1, XId);
    TmpResto.Ligar(2, *TmpMudo);
    TmpResto.LigarOpcional(3, TmpResposta ? TmpResposta : TmpFim);
    TmpResto.Ligar(4, int64_t(!TmpResposta && TmpParada));
    TmpResto.Ligar(5, FVaga);
    if ((TmpRc = TmpResto.Executar()) != SQLITE_OK)
        return TmpRc;
    // What was judged, or traced at the alarm, in the part cut off goes with
    // it; a trace at the return stays with the return it followed.
    const int64_t TmpNova = sqlite3_last_insert_rowid(FDb);
    for (const char *TmpSql : {"UPDATE causas SET queda = ?2 WHERE queda = ?1 AND quando >= ?3",
                               "UPDATE rastros SET queda = ?2 WHERE queda = ?1 AND quando >= ?3 AND momento = 1"}) {
        TComando TmpMuda = Comando(TmpSql);
        TmpMuda.Ligar(1, TmpQueda);
        TmpMuda.Ligar(2, TmpNova);
        TmpMuda.Ligar(3, *TmpMudo);
        if ((TmpRc = TmpMuda.Executar()) != SQLITE_OK)
            return TmpRc;
    }
    return SQLITE_OK;
}

// Outages and degraded spans still open on an address no live window is
// running on (the seats in vigias are all free) end at the address's last
// cycle, as stopped. At the first opening our own seat was free a moment
// ago: what it holds is a dead window's too.
int TGravador::FecharDeixadas(bool XAbertura)
{
    return Transacao([&] {
        std::set<int64_t> TmpVigiados;
        {
            std::vector<std::pair<int64_t, int64_t>> TmpMortas;
            {
                TComando TmpVigias = Comando("SELECT endereco, vaga FROM vigias");
                if (!TmpVigias.Ok())
                    return TmpVigias.Erro();
                int TmpRc;
                while ((TmpRc = TmpVigias.Passo()) == SQLITE_ROW) {
                    if (VigiaViva(TmpVigias.Inteiro(1), XAbertura))
                        TmpVigiados.insert(TmpVigias.Inteiro(0));
                    else
                        TmpMortas.emplace_back(TmpVigias.Inteiro(0), TmpVigias.Inteiro(1));
                }
                if (TmpRc != SQLITE_DONE)
                    return TmpRc;
            }
            for (const auto &[Endereco, Vaga] : TmpMortas) {
                TComando TmpApaga = Comando("DELETE FROM vigias WHERE endereco = ?1 AND vaga = ?2");
                TmpApaga.Ligar(1, Endereco);
                TmpApaga.Ligar(2, Vaga);
                if (const int TmpRc = TmpApaga.Executar(); TmpRc != SQLITE_OK)
                    return TmpRc;
            }
        }
        for (const bool TmpQuedas : {true, false}) {
            std::vector<int64_t> TmpDeixadas;
            {
                TComando TmpAbertas = Comando(TmpQuedas ? "SELECT id, endereco FROM quedas WHERE fim IS NULL"
                                                        : "SELECT id, endereco FROM degradacoes WHERE fim IS NULL");
                if (!TmpAbertas.Ok())
                    return TmpAbertas.Erro();
                int TmpRc;
                while ((TmpRc = TmpAbertas.Passo()) == SQLITE_ROW)
                    if (!TmpVigiados.count(TmpAbertas.Inteiro(1)))
                        TmpDeixadas.push_back(TmpAbertas.Inteiro(0));
                if (TmpRc != SQLITE_DONE)
                    return TmpRc;
            }
            for (int64_t Id : TmpDeixadas) {
                TComando TmpFecha = Comando(
                    TmpQuedas ? "UPDATE quedas SET parada = 1, fim = COALESCE((SELECT MAX(c.inicio) FROM ciclos c WHERE "
                                "c.endereco = quedas.endereco AND c.inicio >= quedas.inicio), inicio) WHERE id = ?1 AND "
                                "fim IS NULL"
                              : "UPDATE degradacoes SET fim = COALESCE((SELECT MAX(c.inicio) FROM ciclos c WHERE "
                                "c.endereco = degradacoes.endereco AND c.inicio >= degradacoes.inicio), inicio) WHERE "
                                "id = ?1 AND fim IS NULL");
                TmpFecha.Ligar(1, Id);
                if (const int TmpRc = TmpFecha.Executar(); TmpRc != SQLITE_OK)
                    return TmpRc;
            }
        }
        return SQLITE_OK;
    });
}

// A cause belongs to the open outage. Two windows judge it each on their
// own and their rows reach the file in any order: each cause is compared
// with the one in force when it was judged, and one that now repeats the
// cause just placed before it is no change any more.
void TGravador::Causa(const QString &XEndereco, const TCausaHistorico &XCausa)
{
    const QString TmpCausa = QString::fromStdString(XCausa.FCausa);
    Gravar([&] {
        return Transacao([&] {
            int64_t TmpQueda = -1;
            {
                TComando C = Comando("SELECT id FROM quedas WHERE endereco = (SELECT id FROM enderecos WHERE texto = ?1) "
                                     "AND fim IS NULL ORDER BY inicio DESC, id DESC LIMIT 1");
                C.Ligar(1, XEndereco);
                const int TmpRc = C.Passo();
                if (TmpRc == SQLITE_DONE)
                    return int(SQLITE_OK); // no outage open: nothing to explain
                if (TmpRc != SQLITE_ROW)
                    return TmpRc;
                TmpQueda = C.Inteiro(0);
            }
            {
                TComando C = Comando("SELECT causa FROM causas WHERE queda = ?1 AND quando <= ?2 ORDER BY quando DESC, "
                                     "id DESC LIMIT 1");
                C.Ligar(1, TmpQueda);
                C.Ligar(2, XCausa.FQuandoMs);
                const int TmpRc = C.Passo();
                if (TmpRc == SQLITE_ROW && C.Texto(0) == TmpCausa)
                    return int(SQLITE_OK);
                if (TmpRc != SQLITE_ROW && TmpRc != SQLITE_DONE)
                    return TmpRc;
            }
            {
                TComando C = Comando("INSERT INTO causas(queda, quando, causa, texto, testemunhas) VALUES(?1, ?2, ?3, ?4, ?5)");
                C.Ligar(1, TmpQueda);
                C.Ligar(2, XCausa.FQuandoMs);
                C.Ligar(3, TmpCausa);
                C.Ligar(4, QString::fromStdString(XCausa.FTexto));
                C.Ligar(5, QString::fromStdString(XCausa.FTestemunhas));
                if (const int TmpRc = C.Executar(); TmpRc != SQLITE_OK)
                    return TmpRc;
            }
            TComando TmpSeguinte = Comando("SELECT id, causa FROM causas WHERE queda = ?1 AND quando > ?2 ORDER BY "
                                           "quando, id LIMIT 1");
            TmpSeguinte.Ligar(1, TmpQueda);
            TmpSeguinte.Ligar(2, XCausa.FQuandoMs);
            const int TmpRc = TmpSeguinte.Passo();
            if (TmpRc == SQLITE_ROW && TmpSeguinte.Texto(1) == TmpCausa) {
                TComando TmpApaga = Comando("DELETE FROM causas WHERE id = ?1");
                TmpApaga.Ligar(1, TmpSeguinte.Inteiro(0));
                return TmpApaga.Executar();
            }
            return TmpRc == SQLITE_ROW || TmpRc == SQLITE_DONE ? int(SQLITE_OK) : TmpRc;
        });
    });
}

// The trace at the alarm may end after the host came back: then the outage
// it was taken for is the latest. The one at the return follows the end of
// an outage, and another may have opened since.
void TGravador::Rastro(const QString &XEndereco, const TRastro &XRastro)
{
    const bool TmpNoAlarme = XRastro.FMomento == TRastro::NoAlarme;
    Gravar([&] {
        return Transacao([&] {
            int64_t TmpQueda = -1;
            {
                TComando C = Comando(
                    TmpNoAlarme ? "SELECT id FROM quedas WHERE endereco = (SELECT id FROM enderecos WHERE texto = ?1) "
                                  "ORDER BY fim IS NULL DESC, inicio DESC, id DESC LIMIT 1"
                                : "SELECT id FROM quedas WHERE endereco = (SELECT id FROM enderecos WHERE texto = ?1) "
                                  "ORDER BY fim IS NOT NULL DESC, inicio DESC, id DESC LIMIT 1");
                C.Ligar(1, XEndereco);
                const int TmpRc = C.Passo();
                if (TmpRc == SQLITE_DONE)
                    return int(SQLITE_OK);
                if (TmpRc != SQLITE_ROW)
                    return TmpRc;
                TmpQueda = C.Inteiro(0);
            }
            {
                TComando C = Comando("INSERT INTO rastros(queda, quando, momento, destino, alcancou) VALUES(?1, ?2, ?3, "
                                     "?4, ?5)");
                C.Ligar(1, TmpQueda);
                C.Ligar(2, XRastro.FQuandoMs);
                C.Ligar(3, int64_t(XRastro.FMomento));
                C.Ligar(4, QString::fromStdString(XRastro.FDestino));
                C.Ligar(5, int64_t(XRastro.FAlcancou));
                if (const int TmpRc = C.Executar(); TmpRc != SQLITE_OK)
                    return TmpRc;
            }
            const int64_t TmpRastro = sqlite3_last_insert_rowid(FDb);
            for (const TSaltoRastro &S : XRastro.FSaltos) {
                QString TmpTempos;
                for (const int32_t T : S.FTemposUs)
                    TmpTempos += (TmpTempos.isEmpty() ? QString() : QStringLiteral(" ")) + QString::number(T);
                // A TTL given twice keeps its first hop.
                TComando C = Comando("INSERT OR IGNORE INTO saltos(rastro, ttl, endereco, enviados, respostas, tempos, "
                                     "destino, inalcancavel) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
                C.Ligar(1, TmpRastro);
                C.Ligar(2, int64_t(S.FTtl));
                C.Ligar(3, QString::fromStdString(S.FEndereco));
                C.Ligar(4, int64_t(S.FEnviados));
                C.Ligar(5, int64_t(S.FRespostas));
                C.Ligar(6, TmpTempos);
                C.Ligar(7, int64_t(S.FDestino));
                C.Ligar(8, int64_t(S.FInalcancavel));
                if (const int TmpRc = C.Executar(); TmpRc != SQLITE_OK)
                    return TmpRc;
            }
            return int(SQLITE_OK);
        });
    });
}

} // namespace historico
