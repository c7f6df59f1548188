/*
 * Turns stored probe cycles, minute summaries, outages and route traces into chart slices, summary
 * figures and CSV text. DadosDoGrafico does the reading, through the TLeitorHistorico it is given:
 * it chooses between raw cycles, which it cuts with FatiarCiclos, and summaries that come already
 * sliced. Reply times stay in whole µs, a negative one meaning no reply, and instants in ms since
 * the epoch, until a text function formats them. No state is kept between calls, but the functions
 * that walk cycles count on getting them oldest first.
 */
#include "core/historico/FatiasHistorico.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Beyond this many cycles a slice is drawn from the minute summaries: about
// a minute of cycles, the finest a summary resolves.
constexpr int64_t MaxCiclosPorFatia = 50;
// Divides the range to cap the number of slices: 60 s gives 12 at most. A range shorter than this
// still gets one slice, as wide as the range itself.
constexpr int64_t MenorFatiaMs = 5000;
constexpr int64_t HoraMs = 3600 * 1000LL;

// Rounds down to a multiple of XPasso, before 1970 too: % keeps the sign of XMs, so the remainder
// is shifted to be positive first. With a step of 60000, -1 goes to -60000, where a plain division
// would give 0.
int64_t PisoDe(int64_t XMs, int64_t XPasso)
{
    return XMs - ((XMs % XPasso) + XPasso) % XPasso;
}

QByteArray IsoUtc(int64_t XMs)
{
    // The final Z is literal text in the format, true only because the date is built in UTC.
    return QDateTime::fromMSecsSinceEpoch(XMs, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))
        .toLatin1();
}

// Reply time for a CSV: ms with three decimals, empty for none.
QByteArray CsvMs(int32_t XUs)
{
    if (XUs < 0)
        return QByteArray();
    // Whole-number division, so nothing is rounded and the separator is a point in any locale. The
    // padding keeps the decimals in place: 12007 µs is 12.007, not 12.7.
    return QByteArray::number(XUs / 1000) + '.' + QByteArray::number(XUs % 1000).rightJustified(3, '0');
}

// An address is outside input: quoted when it could break the line.
QByteArray CsvTexto(const QString &XTexto)
{
    QByteArray TmpBytes = XTexto.toUtf8();
    if (!TmpBytes.contains(',') && !TmpBytes.contains('"') && !TmpBytes.contains('\n') && !TmpBytes.contains('\r'))
        return TmpBytes;
    // Inner quotes are doubled, the usual CSV escape, so the field still reads back as one value.
    return '"' + TmpBytes.replace('"', "\"\"") + '"';
}

} // namespace

int GrauDaPerda(const TFatia &XFatia)
{
    // Must come before the other tests: with nothing sent, 0 lost would otherwise read as a
    // perfect slice.
    if (XFatia.FEnviados <= 0)
        return -1;
    if (XFatia.FPerdidos <= 0)
        return 0;
    if (XFatia.FPerdidos >= XFatia.FEnviados)
        return GrausDePerda - 1;
    // Whole numbers: 1 of 20 is 5% exactly.
    const int64_t P = XFatia.FPerdidos, E = XFatia.FEnviados;
    // Each limit is tested by multiplying instead of dividing, so the edges belong to the lower
    // step. Of 20 sent, 1 lost is step 1, 4 lost (80 <= 80... as 4 * 5 <= 20) step 2, 10 lost step
    // 3 and 11 lost step 4.
    return P * 20 <= E ? 1 : P * 5 <= E ? 2 : P * 2 <= E ? 3 : 4;
}

QString TextoGrauDePerda(int XGrau)
{
    // In the order of GrauDaPerda's steps, which index it directly; a change to one needs the
    // other.
    static const char *const Textos[GrausDePerda] = {"0%", "até 5%", "até 20%", "até 50%", "menos de 100%", "100%"};
    // The -1 of a slice with nothing sent gives an empty string, as does a step past the table.
    return XGrau >= 0 && XGrau < GrausDePerda ? QString::fromUtf8(Textos[XGrau]) : QString();
}

// Walks the cycles once, holding a single open slice and its reply times, and closes it when a
// cycle falls in another slice. Cycles out of order would therefore produce the same slice more
// than once.
std::vector<TFatia> FatiarCiclos(const std::vector<TCicloHistorico> &XCiclos, int64_t XDeMs, int64_t XAteMs,
                                 int64_t XLarguraMs)
{
    std::vector<TFatia> TmpFatias;
    if (XLarguraMs <= 0 || XAteMs <= XDeMs)
        return TmpFatias;
    std::vector<int32_t> TmpTempos;
    // Finishes the open slice: the times are sorted for the extremes and the percentiles, then
    // cleared for the next one. A slice with no replies is still stored, with its time fields left
    // at their defaults, so that its losses show.
    const auto Fechar = [&](TFatia &F) {
        std::sort(TmpTempos.begin(), TmpTempos.end());
        if (!TmpTempos.empty()) {
            F.FMinimoUs = TmpTempos.front();
            F.FMaximoUs = TmpTempos.back();
            F.FP10Us = Percentil(TmpTempos, 0.10);
            F.FP50Us = Percentil(TmpTempos, 0.50);
            F.FP90Us = Percentil(TmpTempos, 0.90);
        }
        TmpFatias.push_back(F);
        TmpTempos.clear();
    };
    TFatia TmpAtual;
    int64_t TmpIndice = -1;
    for (const TCicloHistorico &C : XCiclos) {
        if (C.FInicioMs < XDeMs || C.FInicioMs >= XAteMs)
            continue;
        // Not negative, because earlier cycles were skipped above; that leaves -1 free to mean
        // that no slice is open yet.
        const int64_t I = (C.FInicioMs - XDeMs) / XLarguraMs;
        if (I != TmpIndice) {
            if (TmpIndice >= 0)
                Fechar(TmpAtual);
            TmpIndice = I;
            TmpAtual = TFatia{};
            TmpAtual.FInicioMs = XDeMs + I * XLarguraMs;
            // The full width even for the last slice, which may end past XAteMs: a range of 100 ms
            // cut by 30 ends its fourth slice at 120.
            TmpAtual.FFimMs = TmpAtual.FInicioMs + XLarguraMs;
        }
        for (const int32_t T : C.FTemposUs) {
            ++TmpAtual.FEnviados;
            if (T < 0)
                ++TmpAtual.FPerdidos;
            else
                TmpTempos.push_back(T);
        }
    }
    // The loop closes a slice only on meeting the next, so the last one is closed here.
    if (TmpIndice >= 0)
        Fechar(TmpAtual);
    return TmpFatias;
}

TDadosGrafico DadosDoGrafico(TLeitorHistorico &XLeitor, const QString &XEndereco, int64_t XDeMs, int64_t XAteMs,
                             int XFatias)
{
    TDadosGrafico D;
    D.FDeMs = XDeMs;
    // At least 1 ms long, so an empty or reversed range still gives a valid width.
    D.FAteMs = std::max(XAteMs, XDeMs + 1);
    // A slice holds a few cycles at the least (one every 1.3 to 3 s): finer
    // ones would be mostly empty, and nothing would join them into a line.
    const int TmpFatias = int(std::clamp<int64_t>((D.FAteMs - D.FDeMs) / MenorFatiaMs, 1, std::max(1, XFatias)));
    // Rounded up so that the slices cover the whole range: 61 s in 12 slices gives 5084 ms each,
    // 61008 in all. Rounding down would leave a tail needing a thirteenth.
    D.FLarguraMs = std::max<int64_t>(1, (D.FAteMs - D.FDeMs + TmpFatias - 1) / TmpFatias);
    D.FQuedas = XLeitor.Quedas(XEndereco, D.FDeMs, D.FAteMs);
    D.FDegradacoes = XLeitor.Degradacoes(XEndereco, D.FDeMs, D.FAteMs);
    D.FPausas = XLeitor.Pausas(XEndereco, D.FDeMs, D.FAteMs);

    // From the summaries, slices are whole minutes from the start of a
    // minute, or whole hours from the start of an hour for long ranges (the
    // file keeps hourly sums of the minutes), so each summary falls in one.
    const int64_t TmpPasso = D.FLarguraMs >= HoraMs ? HoraMs : 60000;
    // Rounded up to whole steps: a width of 90 s becomes 120 s.
    const int64_t TmpLarguraResumos = std::max(TmpPasso, (D.FLarguraMs + TmpPasso - 1) / TmpPasso * TmpPasso);
    const int64_t TmpDeResumos = PisoDe(D.FDeMs, TmpPasso);

    // Cycles while a slice holds few of them, unless some of the range's are
    // gone already (cycles are kept for fewer days than minutes). Both are
    // counted over the same whole minutes (or hours), wherever the range's
    // edges cut them, so a drag does not flip between the two; the minute
    // under way has no summary yet.
    const int64_t TmpAteResumos = PisoDe(D.FAteMs + TmpPasso - 1, TmpPasso);
    // The limit passed is one above the threshold tested below, 601 for 12 slices, so a count that
    // stops there still tells too many cycles from exactly enough.
    const int64_t TmpCiclos =
        XLeitor.ContarCiclos(XEndereco, TmpDeResumos, TmpAteResumos, int64_t(TmpFatias) * MaxCiclosPorFatia + 1);
    std::vector<TFatia> TmpResumos;
    bool TmpDeCiclos = false;
    if (TmpCiclos <= int64_t(TmpFatias) * MaxCiclosPorFatia) {
        TmpResumos = XLeitor.MinutosPorFatia(XEndereco, TmpDeResumos, TmpAteResumos, TmpLarguraResumos);
        int64_t TmpSondasResumos = 0;
        for (const TFatia &F : TmpResumos)
            TmpSondasResumos += F.FEnviados;
        // A cycle is three probes, and raw cycles are used when their probes reach 90% of those in
        // the summaries. With 100 cycles, 300 probes, up to 333 summarised probes pass (3000 >=
        // 2997) and 334 do not. Without any summaries the test holds, so very recent cycles are
        // drawn raw.
        TmpDeCiclos = TmpCiclos * 3 * 10 >= TmpSondasResumos * 9;
    }
    D.FDeCiclos = TmpDeCiclos;
    if (TmpDeCiclos) {
        D.FFatias = FatiarCiclos(XLeitor.Ciclos(XEndereco, D.FDeMs, D.FAteMs), D.FDeMs, D.FAteMs, D.FLarguraMs);
    } else {
        // The start and width move to the summaries' grid, so the caller must draw with the values
        // returned here, not with those it asked for.
        D.FDeMs = TmpDeResumos;
        D.FLarguraMs = TmpLarguraResumos;
        // Under the threshold the summaries were already read for the comparison and are reused;
        // above it that read was skipped and is done now.
        D.FFatias = TmpCiclos <= int64_t(TmpFatias) * MaxCiclosPorFatia
                        ? std::move(TmpResumos)
                        : XLeitor.MinutosPorFatia(XEndereco, TmpDeResumos, D.FAteMs, TmpLarguraResumos);
    }
    // Over the range as drawn: the address in force at its start goes first.
    if (const auto TmpAntes = XLeitor.EnderecoDoNomeAntes(XEndereco, D.FDeMs))
        D.FEnderecos.push_back(*TmpAntes);
    for (TEnderecoDoNome &E : XLeitor.EnderecosDoNome(XEndereco, D.FDeMs, D.FAteMs))
        D.FEnderecos.push_back(std::move(E));
    return D;
}

std::vector<TQueda> QuedasDosCiclos(const std::vector<TCicloHistorico> &XCiclos)
{
    std::vector<TQueda> TmpQuedas;
    for (const TCicloHistorico &C : XCiclos) {
        // A negative end marks an outage still open, and only the last in the list can be.
        const bool TmpAberta = !TmpQuedas.empty() && TmpQuedas.back().FFimMs < 0;
        // One reply among a cycle's probes is enough to count as answered. Cycles at 2 s and 4 s
        // without replies, then one at 6 s with a single reply, make one outage from 2 s to 6 s.
        if (C.Respostas() == 0 && !TmpAberta)
            TmpQuedas.push_back(TQueda{C.FInicioMs, -1, false, false});
        else if (C.Respostas() > 0 && TmpAberta)
            TmpQuedas.back().FFimMs = C.FInicioMs;
    }
    return TmpQuedas;
}

double TetoDaEscalaMs(const std::vector<TFatia> &XFatias, bool XTudo)
{
    std::vector<int32_t> TmpMaiores;
    for (const TFatia &F : XFatias)
        if (F.FMaximoUs >= 0)
            TmpMaiores.push_back(F.FMaximoUs);
    if (TmpMaiores.empty())
        return 1.0;
    std::sort(TmpMaiores.begin(), TmpMaiores.end());
    // Works on each slice's greatest time, not on single replies. A ceiling of 5000 µs becomes 5.5
    // ms with the margin.
    const int32_t TmpTeto = XTudo ? TmpMaiores.back() : Percentil(TmpMaiores, 0.99);
    // A LAN answers in a tenth of a millisecond: the scale goes that low too.
    return std::max(0.01, TmpTeto / 1000.0 * 1.1);
}

TNumerosFaixa NumerosDosCiclos(const std::vector<TCicloHistorico> &XCiclos)
{
    TNumerosFaixa N;
    std::vector<int32_t> TmpTempos;
    double TmpSomaDif = 0;
    int64_t TmpDifs = 0;
    int32_t TmpAnterior = -1;
    for (const TCicloHistorico &C : XCiclos) {
        for (const int32_t T : C.FTemposUs) {
            ++N.FEnviados;
            if (T < 0) {
                ++N.FPerdidos;
                continue;
            }
            // The previous reply survives lost probes, so a loss does not break the chain: 200,
            // lost, 260, 230 gives differences of 60 and 30, a jitter of 45 µs. This has to be
            // done in probe order, before the sort below.
            if (TmpAnterior >= 0) {
                TmpSomaDif += std::abs(double(T) - double(TmpAnterior));
                ++TmpDifs;
            }
            TmpAnterior = T;
            TmpTempos.push_back(T);
        }
    }
    std::sort(TmpTempos.begin(), TmpTempos.end());
    if (!TmpTempos.empty()) {
        N.FMinimoUs = TmpTempos.front();
        N.FMaximoUs = TmpTempos.back();
        N.FMedianaUs = Percentil(TmpTempos, 0.5);
    }
    if (TmpDifs > 0)
        N.FJitterUs = TmpSomaDif / double(TmpDifs);
    return N;
}

QString TextoMs(int32_t XUs)
{
    if (XUs < 0)
        return QStringLiteral("—");
    // Uses the user's locale for the decimal separator, unlike CsvMs, so this text is for display
    // and not for the exports.
    return QLocale().toString(XUs / 1000.0, 'f', 3) + QStringLiteral(" ms");
}

TNumerosFaixa NumerosDasFatias(const std::vector<TFatia> &XFatias)
{
    TNumerosFaixa N;
    std::vector<std::pair<int32_t, int64_t>> TmpMedianas; // each slice's median and its answers
    int64_t TmpRespostas = 0;
    for (const TFatia &F : XFatias) {
        N.FEnviados += F.FEnviados;
        N.FPerdidos += F.FPerdidos;
        // The -1 of a slice without replies would win any minimum, so it is tested for; the
        // maximum below needs no test, as -1 loses to every real time.
        if (F.FMinimoUs >= 0 && (N.FMinimoUs < 0 || F.FMinimoUs < N.FMinimoUs))
            N.FMinimoUs = F.FMinimoUs;
        N.FMaximoUs = std::max(N.FMaximoUs, F.FMaximoUs);
        if (F.FP50Us >= 0 && F.FEnviados > F.FPerdidos) {
            TmpMedianas.emplace_back(F.FP50Us, F.FEnviados - F.FPerdidos);
            TmpRespostas += F.FEnviados - F.FPerdidos;
        }
    }
    std::sort(TmpMedianas.begin(), TmpMedianas.end());
    int64_t TmpConta = 0;
    for (const auto &[Mediana, Respostas] : TmpMedianas) {
        TmpConta += Respostas;
        // The first slice, by ascending median, at which the running answers reach half of the
        // total. Medians 200, 300 and 900 with 30, 50 and 20 answers: 30 is short of half of 100,
        // 80 is past it, so 300. Doubling the count avoids halving an odd total.
        if (2 * TmpConta >= TmpRespostas) {
            N.FMedianaUs = Mediana;
            break;
        }
    }
    return N;
}

QString TextoNumeros(const TNumerosFaixa &XNumeros, bool XJitter)
{
    // Also keeps the percentage below from dividing by zero.
    if (XNumeros.FEnviados == 0)
        return QStringLiteral("Sem ciclos neste intervalo");
    const QLocale TmpLocal;
    const double TmpPerda = 100.0 * double(XNumeros.FPerdidos) / double(XNumeros.FEnviados);
    QString TmpTexto = QStringLiteral("Perda %1% · mediana %2 · mín %3 · máx %4")
                           .arg(TmpLocal.toString(TmpPerda, 'f', 1), TextoMs(XNumeros.FMedianaUs),
                                TextoMs(XNumeros.FMinimoUs), TextoMs(XNumeros.FMaximoUs));
    // An unknown jitter appears as a dash when XJitter asks for it, and is left out otherwise.
    if (XJitter || XNumeros.FJitterUs >= 0)
        TmpTexto += QStringLiteral(" · jitter ") +
                    (XNumeros.FJitterUs < 0 ? QStringLiteral("—") : TextoMs(int32_t(std::lround(XNumeros.FJitterUs))));
    return TmpTexto;
}

QByteArray CsvCiclos(const QString &XEndereco, const std::vector<TCicloHistorico> &XCiclos)
{
    QByteArray TmpCsv("inicio,endereco,resposta1_ms,resposta2_ms,resposta3_ms\n");
    // Escaped once, as it is the same in every row.
    const QByteArray TmpEndereco = CsvTexto(XEndereco);
    for (const TCicloHistorico &C : XCiclos)
        TmpCsv += IsoUtc(C.FInicioMs) + ',' + TmpEndereco + ',' + CsvMs(C.FTemposUs[0]) + ',' + CsvMs(C.FTemposUs[1]) +
                  ',' + CsvMs(C.FTemposUs[2]) + '\n';
    return TmpCsv;
}

QByteArray CsvMinutos(const QString &XEndereco, const std::vector<TResumoMinuto> &XMinutos)
{
    QByteArray TmpCsv("minuto,endereco,enviados,perdidos,minimo_ms,p10_ms,p25_ms,p50_ms,p75_ms,p90_ms,maximo_ms\n");
    const QByteArray TmpEndereco = CsvTexto(XEndereco);
    for (const TResumoMinuto &M : XMinutos)
        TmpCsv += IsoUtc(M.FMinutoMs) + ',' + TmpEndereco + ',' + QByteArray::number(M.FEnviados) + ',' +
                  QByteArray::number(M.FPerdidos) + ',' + CsvMs(M.FMinimoUs) + ',' + CsvMs(M.FP10Us) + ',' +
                  CsvMs(M.FP25Us) + ',' + CsvMs(M.FP50Us) + ',' + CsvMs(M.FP75Us) + ',' + CsvMs(M.FP90Us) + ',' +
                  CsvMs(M.FMaximoUs) + '\n';
    return TmpCsv;
}

QByteArray CsvQuedas(const QString &XEndereco, const std::vector<TQueda> &XQuedas,
                     const std::map<int64_t, std::vector<TRastro>> &XRastros)
{
    QByteArray TmpCsv("inicio,fim,duracao_s,endereco,alarme,encerrada_pela_parada,causa,rota_no_alarme,rota_no_retorno\n");
    const QByteArray TmpEndereco = CsvTexto(XEndereco);
    for (const TQueda &Q : XQuedas) {
        // An outage still open leaves both its end and its duration empty, rather than showing the
        // -1.
        const QByteArray TmpFim = Q.FFimMs < 0 ? QByteArray() : IsoUtc(Q.FFimMs);
        const QByteArray TmpDuracao =
            Q.FFimMs < 0 ? QByteArray() : QByteArray::number(double(Q.FFimMs - Q.FInicioMs) / 1000.0, 'f', 3);
        // Another window may have traced too: the first of each moment is the one nearest it.
        QByteArray TmpRotas[2];
        if (const auto It = XRastros.find(Q.FId); It != XRastros.end())
            for (const TRastro &R : It->second) {
                QByteArray &TmpRota = TmpRotas[R.FMomento == TRastro::NoRetorno ? 1 : 0];
                // Empty means not filled yet, so later traces of the same moment are ignored; one
                // without hops gives an empty line and leaves the place to the next.
                if (TmpRota.isEmpty())
                    TmpRota = CsvTexto(RotaEmLinha(R));
            }
        TmpCsv += IsoUtc(Q.FInicioMs) + ',' + TmpFim + ',' + TmpDuracao + ',' + TmpEndereco + ',' +
                  (Q.FAlarme ? "sim" : "não") + ',' + (Q.FParada ? "sim" : "não") + ',' +
                  CsvTexto(QString::fromStdString(Q.FCausa)) + ',' + TmpRotas[0] + ',' + TmpRotas[1] + '\n';
    }
    return TmpCsv;
}

TEstatisticaSalto EstatisticaDoSalto(const TSaltoRastro &XSalto)
{
    TEstatisticaSalto E;
    for (const int32_t T : XSalto.FTemposUs)
        E.Resposta(T);
    // Losses are added after all the replies, since a hop keeps no record of which probe failed: 2
    // times for 3 sent adds one loss. Nothing is added when the times already match the number
    // sent.
    for (int I = int(XSalto.FTemposUs.size()); I < XSalto.FEnviados; ++I)
        E.Perda();
    return E;
}

QString RotaEmLinha(const TRastro &XRastro)
{
    QStringList TmpSaltos;
    for (const TSaltoRastro &S : XRastro.FSaltos) {
        if (S.FEndereco.empty()) {
            TmpSaltos << QStringLiteral("%1 ???").arg(S.FTtl);
            continue;
        }
        const TEstatisticaSalto E = EstatisticaDoSalto(S);
        QString TmpSalto = QStringLiteral("%1 %2 %3/%4")
                               .arg(S.FTtl)
                               .arg(QString::fromStdString(S.FEndereco))
                               .arg(E.Respostas())
                               .arg(E.Enviados());
        // A hop can have an address and no replies counted; it then shows its 0 of those sent,
        // without a mean.
        if (E.Respostas() > 0)
            TmpSalto += QStringLiteral(" %1ms").arg(E.MediaMs(), 0, 'f', 1);
        if (S.FInalcancavel)
            TmpSalto += QStringLiteral(" inalcançável");
        TmpSaltos << TmpSalto;
    }
    return TmpSaltos.join(QStringLiteral("; "));
}

