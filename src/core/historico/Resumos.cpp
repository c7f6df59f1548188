#include "core/historico/Gravador.h"

#include "core/historico/Esquema.h"
#include "core/historico/Interno.h"

#include <string>
#include <utility>

namespace historico {

// From the rows in the file, so a minute that two windows wrote, or that a
// restart resumed, counts all of its cycles.
int TGravador::Resumir(int64_t XId, int64_t XMinutoMs)
{
    std::vector<TCicloHistorico> TmpCiclos;
    {
        TComando TmpLe = Comando("SELECT inicio, t1, t2, t3 FROM ciclos WHERE endereco = ?1 AND inicio >= ?2 AND "
                                 "inicio < ?3");
        if (!TmpLe.Ok())
            return TmpLe.Erro();
        TmpLe.Ligar(1, XId);
        TmpLe.Ligar(2, XMinutoMs);
        TmpLe.Ligar(3, XMinutoMs + MinutoMs);
        int TmpRc;
        while ((TmpRc = TmpLe.Passo()) == SQLITE_ROW) {
            TCicloHistorico C;
            C.FInicioMs = TmpLe.Inteiro(0);
            for (int I = 0; I < 3; ++I)
                C.FTemposUs[size_t(I)] = TmpLe.Tempo(1 + I);
            TmpCiclos.push_back(C);
        }
        if (TmpRc != SQLITE_DONE)
            return TmpRc;
    }
    if (TmpCiclos.empty())
        return SQLITE_OK;
    const TResumoMinuto R = ResumirMinuto(XMinutoMs, TmpCiclos);
    TComando TmpGrava = Comando("INSERT OR REPLACE INTO minutos VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    TmpGrava.Ligar(1, XId);
    TmpGrava.Ligar(2, XMinutoMs);
    TmpGrava.Ligar(3, R.FEnviados);
    TmpGrava.Ligar(4, R.FPerdidos);
    TmpGrava.LigarTempo(5, R.FMinimoUs);
    TmpGrava.LigarTempo(6, R.FP10Us);
    TmpGrava.LigarTempo(7, R.FP25Us);
    TmpGrava.LigarTempo(8, R.FP50Us);
    TmpGrava.LigarTempo(9, R.FP75Us);
    TmpGrava.LigarTempo(10, R.FP90Us);
    TmpGrava.LigarTempo(11, R.FMaximoUs);
    if (const int TmpRc = TmpGrava.Executar(); TmpRc != SQLITE_OK)
        return TmpRc;
    // Its hour again, from at most 60 minutes: long ranges read hours.
    static const std::string TmpSqlHora = std::string("INSERT OR REPLACE INTO horas ") + SomasDaHora +
                                          " WHERE endereco = ?1 AND minuto >= ?2 AND minuto < ?3 GROUP BY endereco";
    TComando TmpHora = Comando(TmpSqlHora.c_str());
    const int64_t TmpHoraMs = XMinutoMs - ((XMinutoMs % HoraMs) + HoraMs) % HoraMs;
    TmpHora.Ligar(1, XId);
    TmpHora.Ligar(2, TmpHoraMs);
    TmpHora.Ligar(3, TmpHoraMs + HoraMs);
    return TmpHora.Executar();
}

// Every past minute that has cycles and no summary: a crashed window's last
// one, even when later minutes of its address were summarised since. The
// summaries from the oldest cycle on are read in order, and only their gaps
// are sought in the cycles: a few index seeks, not a pass over the cycles.
int TGravador::ResumirFaltantes()
{
    std::vector<int64_t> TmpIds;
    {
        TComando TmpTodos = Comando("SELECT id FROM enderecos");
        if (!TmpTodos.Ok())
            return TmpTodos.Erro();
        int TmpRc;
        while ((TmpRc = TmpTodos.Passo()) == SQLITE_ROW)
            TmpIds.push_back(TmpTodos.Inteiro(0));
        if (TmpRc != SQLITE_DONE)
            return TmpRc;
    }
    // The minute under way is its writers' to summarise.
    const int64_t TmpAgora = MinutoDe(AgoraMs());
    for (int64_t Id : TmpIds) {
        // [de, até) spans with no summary.
        std::vector<std::pair<int64_t, int64_t>> TmpLacunas;
        {
            TComando TmpPrimeiro = Comando("SELECT MIN(inicio) FROM ciclos WHERE endereco = ?1");
            TmpPrimeiro.Ligar(1, Id);
            const int TmpRc = TmpPrimeiro.Passo();
            if (TmpRc != SQLITE_ROW)
                return TmpRc;
            if (TmpPrimeiro.Nulo(0))
                continue;
            int64_t TmpDesde = MinutoDe(TmpPrimeiro.Inteiro(0));
            TComando TmpResumidos =
                Comando("SELECT minuto FROM minutos WHERE endereco = ?1 AND minuto >= ?2 AND minuto < ?3 ORDER BY minuto");
            TmpResumidos.Ligar(1, Id);
            TmpResumidos.Ligar(2, TmpDesde);
            TmpResumidos.Ligar(3, TmpAgora);
            int TmpPasso;
            while ((TmpPasso = TmpResumidos.Passo()) == SQLITE_ROW) {
                const int64_t TmpMinuto = TmpResumidos.Inteiro(0);
                if (TmpMinuto > TmpDesde)
                    TmpLacunas.emplace_back(TmpDesde, TmpMinuto);
                TmpDesde = TmpMinuto + MinutoMs;
            }
            if (TmpPasso != SQLITE_DONE)
                return TmpPasso;
            if (TmpDesde < TmpAgora)
                TmpLacunas.emplace_back(TmpDesde, TmpAgora);
        }
        // One index seek per gap and per minute with cycles in it, a batch of minutes per transaction.
        size_t TmpLacuna = 0;
        while (TmpLacuna < TmpLacunas.size()) {
            size_t TmpIndice = 0;
            int64_t TmpDe = 0;
            const int TmpRc = Transacao([&] {
                // Again from the batch's start when tried again.
                TmpIndice = TmpLacuna;
                TmpDe = TmpLacunas[TmpIndice].first;
                for (int N = 0; N < 200 && TmpIndice < TmpLacunas.size(); ++N) {
                    TComando TmpProximo =
                        Comando("SELECT MIN(inicio) FROM ciclos WHERE endereco = ?1 AND inicio >= ?2 AND inicio < ?3");
                    TmpProximo.Ligar(1, Id);
                    TmpProximo.Ligar(2, TmpDe);
                    TmpProximo.Ligar(3, TmpLacunas[TmpIndice].second);
                    int TmpRc = TmpProximo.Passo();
                    if (TmpRc != SQLITE_ROW)
                        return TmpRc;
                    if (TmpProximo.Nulo(0)) {
                        if (++TmpIndice < TmpLacunas.size())
                            TmpDe = TmpLacunas[TmpIndice].first;
                        continue;
                    }
                    const int64_t TmpMinuto = MinutoDe(TmpProximo.Inteiro(0));
                    if ((TmpRc = Resumir(Id, TmpMinuto)) != SQLITE_OK)
                        return TmpRc;
                    TmpDe = TmpMinuto + MinutoMs;
                }
                return SQLITE_OK;
            });
            if (TmpRc != SQLITE_OK)
                return TmpRc;
            TmpLacuna = TmpIndice;
            if (TmpLacuna < TmpLacunas.size())
                TmpLacunas[TmpLacuna].first = TmpDe;
        }
    }
    return SQLITE_OK;
}

} // namespace historico
