/*
 * Keeps the running figures of each hop, judges which losses belong to the path, and lays the
 * table out as plain text. Resposta and Perda feed a hop's figures one probe at a time, without
 * storing the times. MarcarLimites must run over the whole list after the figures change, since
 * NotaSalto, and through it RelatorioRota, only reads the mark it leaves.
 */
#include "core/rota/EstatisticaRota.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

void TEstatisticaSalto::Resposta(int32_t XTempoUs)
{
    // A negative time would show as "-", the sign for no answer, so it counts as 0.
    if (XTempoUs < 0)
        XTempoUs = 0;
    ++FEnviados;
    ++FRespostas;
    FUltimoUs = XTempoUs;
    // The first answer sets both ends; otherwise the initial 0 would stay as the best time.
    if (FRespostas == 1) {
        FMelhorUs = FPiorUs = XTempoUs;
    } else {
        FMelhorUs = std::min(FMelhorUs, XTempoUs);
        FPiorUs = std::max(FPiorUs, XTempoUs);
    }
    const double TmpDelta = XTempoUs - FMediaUs;
    FMediaUs += TmpDelta / FRespostas;
    // One factor uses the mean before this answer, the other the mean after it. Times of 10000 and
    // 20000 us: the mean goes from 10000 to 15000, and FM2 grows by 10000 * 5000 = 50000000.
    FM2 += TmpDelta * (XTempoUs - FMediaUs);
}

void TEstatisticaSalto::Perda()
{
    // Only the sent count grows; the loss is the gap between sent and answered, so 10 sent and 9
    // answered give 10%.
    ++FEnviados;
}

double TEstatisticaSalto::PerdaPct() const
{
    if (FEnviados == 0)
        return 0;
    return 100.0 * (FEnviados - FRespostas) / FEnviados;
}

double TEstatisticaSalto::DesvioMs() const
{
    if (FRespostas == 0)
        return -1;
    // Variance is FM2 over the answers: 50000000 / 2 gives 25000000, whose root is 5000 us, or 5.0
    // ms. The max keeps a rounding error below zero out of the root.
    return std::sqrt(std::max(0.0, FM2 / FRespostas)) / 1000.0;
}

void MarcarLimites(std::vector<TSaltoRota> &XSaltos)
{
    // From the end: the greatest loss among the later hops that answered.
    double TmpMaiorDepois = -1; // none yet
    // Losses of 0, 40, 0 and 5%, all hops answering: from the end the greatest is 5, so the 40 is
    // marked and nothing else. Each pass rewrites every mark, so old ones clear themselves.
    for (auto It = XSaltos.rbegin(); It != XSaltos.rend(); ++It) {
        const double TmpPerda = It->FEstatistica.PerdaPct();
        It->FLimiteIcmp = TmpMaiorDepois >= 0 && It->FEstatistica.Enviados() > 0 && TmpPerda > TmpMaiorDepois;
        // A hop that never answered says nothing of the path after it.
        if (It->FEstatistica.Respostas() > 0)
            TmpMaiorDepois = std::max(TmpMaiorDepois, TmpPerda);
    }
}

double PerdaCaminho(const std::vector<TSaltoRota> &XSaltos)
{
    if (XSaltos.empty())
        return 0;
    const TSaltoRota &TmpFim = XSaltos.back();
    // The last row speaks for the path only if the destination answered there; losses at hops in
    // between do not count.
    if (TmpFim.FDestino)
        return TmpFim.FEstatistica.PerdaPct();
    for (const TSaltoRota &S : XSaltos) {
        if (S.FEstatistica.Enviados() > 0)
            return 100;
    }
    return 0;
}

QString NotaSalto(const TSaltoRota &XSalto)
{
    if (XSalto.FLimiteIcmp)
        return QStringLiteral("provável limite de ICMP do roteador");
    if (XSalto.FInalcancavel)
        return QStringLiteral("destino inalcançável");
    return QString();
}

QString HostSalto(const TSaltoRota &XSalto)
{
    if (XSalto.FEndereco.isEmpty())
        return QStringLiteral("???");
    // A reverse name that merely repeats the address is not shown twice.
    if (XSalto.FNome.isEmpty() || XSalto.FNome == XSalto.FEndereco)
        return XSalto.FEndereco;
    return XSalto.FNome + QStringLiteral(" (") + XSalto.FEndereco + QLatin1Char(')');
}

QString TextoMs(double XMs)
{
    return XMs < 0 ? QStringLiteral("-") : QString::number(XMs, 'f', 1);
}

QString TextoPerda(const TSaltoRota &XSalto)
{
    return QString::number(XSalto.FEstatistica.PerdaPct(), 'f', 1) + QLatin1Char('%');
}

QString RelatorioRota(const QString &XDestino, const QDateTime &XQuando, const std::vector<TSaltoRota> &XSaltos)
{
    // Host and note left-aligned, the figures right-aligned under their headers.
    const QStringList TmpCabecalho{QStringLiteral("Salto"), QStringLiteral("Host"),  QStringLiteral("Loss%"),
                                   QStringLiteral("Snt"),   QStringLiteral("Last"),  QStringLiteral("Avg"),
                                   QStringLiteral("Best"),  QStringLiteral("Wrst"),  QStringLiteral("StDev"),
                                   QStringLiteral("Nota")};
    // The header is a row like the others, so its words count in the column widths too.
    std::vector<QStringList> TmpLinhas{TmpCabecalho};
    for (const TSaltoRota &S : XSaltos) {
        const TEstatisticaSalto &E = S.FEstatistica;
        // The cells must follow the order and number of TmpCabecalho: the widths are indexed by
        // column.
        TmpLinhas.push_back({QString::number(S.FTtl) + QLatin1Char('.'), HostSalto(S), TextoPerda(S),
                             QString::number(E.Enviados()), TextoMs(E.UltimoMs()), TextoMs(E.MediaMs()),
                             TextoMs(E.MelhorMs()), TextoMs(E.PiorMs()), TextoMs(E.DesvioMs()), NotaSalto(S)});
    }
    std::vector<qsizetype> TmpLarguras(TmpCabecalho.size(), 0);
    for (const QStringList &L : TmpLinhas) {
        for (qsizetype I = 0; I < L.size(); ++I)
            TmpLarguras[I] = std::max(TmpLarguras[I], L[I].size());
    }
    QString TmpTexto = QStringLiteral("Rota até ") + XDestino + QStringLiteral(" em ") +
                       XQuando.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) + QLatin1Char('\n');
    TmpTexto += QStringLiteral("Perda do caminho (a do destino): ") +
                QString::number(PerdaCaminho(XSaltos), 'f', 1) + QStringLiteral("%\n");
    TmpTexto += QStringLiteral("Tempos em ms.\n\n");
    for (const QStringList &L : TmpLinhas) {
        QString TmpLinha;
        for (qsizetype I = 0; I < L.size(); ++I) {
            // Column 1 is the host and the last one the note. The rest are figures: "5.0" under
            // "StDev" gets two spaces in front.
            const bool TmpEsquerda = I == 1 || I == L.size() - 1;
            if (I > 0)
                TmpLinha += QStringLiteral("  ");
            TmpLinha += TmpEsquerda ? L[I].leftJustified(TmpLarguras[I]) : L[I].rightJustified(TmpLarguras[I]);
        }
        // An empty note is padded to its column's width; the blanks are cut from the line's end.
        while (TmpLinha.endsWith(QLatin1Char(' ')))
            TmpLinha.chop(1);
        TmpTexto += TmpLinha + QLatin1Char('\n');
    }
    return TmpTexto;
}
