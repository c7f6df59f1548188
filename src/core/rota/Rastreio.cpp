/*
 * Walks the route to a host one TTL at a time and renders the finished trace as a text table.
 * Rastrear asks SondarSalto for each hop, which sends that hop's probes in parallel through IRotas
 * and folds the answers into one TSaltoRastro. The loop then judges that hop to decide whether to
 * go one TTL further. TextoRastro needs just the resulting TRastro, so it can run later and on a
 * trace that was stored.
 */
#include "core/rota/Rastreio.h"

#include "core/rota/EstatisticaRota.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// XSemPermissao is set when at least one probe could not open a socket, even if others answered;
// the caller weighs it against FRespostas.
TSaltoRastro SondarSalto(IRotas &XRotas, const std::string &XDestino, int XTtl, const TOpcoesRastreio &XOpcoes,
                         bool &XSemPermissao)
{
    const int TmpSondas = std::max(XOpcoes.FSondasPorSalto, 1);
    // One slot per probe, sized before any thread starts: each thread writes its own element, so
    // no lock is needed and nothing is reallocated under them. The block below joins every jthread
    // as it closes, so the answers are complete when read.
    std::vector<TSondaSalto> TmpRespostas(static_cast<size_t>(TmpSondas));
    {
        // Together: a silent hop costs one wait, not one per probe.
        std::vector<std::jthread> TmpTrabalhos;
        TmpTrabalhos.reserve(size_t(TmpSondas));
        for (int I = 0; I < TmpSondas; ++I) {
            auto Sondar = [&XRotas, &XDestino, XTtl, &XOpcoes, &TmpRespostas, I] {
                TmpRespostas[size_t(I)] = XRotas.Sondar(XDestino, XTtl, XOpcoes.FEsperaMs);
            };
            try {
                TmpTrabalhos.emplace_back(Sondar);
            } catch (const std::system_error &) {
                // No thread to spare: this probe waits on ours.
                Sondar();
            }
        }
    }
    TSaltoRastro TmpSalto;
    TmpSalto.FTtl = XTtl;
    TmpSalto.FEnviados = TmpSondas;
    XSemPermissao = false;
    // Slots are read in probe order, not in order of arrival, so the address kept is that of the
    // lowest-numbered probe that gave one.
    for (const TSondaSalto &TmpSonda : TmpRespostas) {
        if (TmpSonda.FSemPermissao)
            XSemPermissao = true;
        if (TmpSonda.FTipo == TSondaSalto::Silencio)
            continue;
        ++TmpSalto.FRespostas;
        // An answer without a time still counts as received, so FTemposUs may be shorter than
        // FRespostas.
        if (TmpSonda.FTempoUs >= 0)
            TmpSalto.FTemposUs.push_back(TmpSonda.FTempoUs);
        if (TmpSalto.FEndereco.empty())
            TmpSalto.FEndereco = TmpSonda.FEndereco;
        if (TmpSonda.FTipo == TSondaSalto::Destino)
            TmpSalto.FDestino = true;
        if (TmpSonda.FTipo == TSondaSalto::Inalcancavel)
            TmpSalto.FInalcancavel = true;
    }
    return TmpSalto;
}

QString Ms(double XMs)
{
    return QString::number(XMs, 'f', 1);
}

} // namespace

TRastro Rastrear(IRotas &XRotas, const std::string &XDestino, int XMomento, int64_t XQuandoMs,
                 const TOpcoesRastreio &XOpcoes)
{
    TRastro TmpRastro;
    TmpRastro.FQuandoMs = XQuandoMs;
    TmpRastro.FMomento = XMomento;
    TmpRastro.FDestino = XDestino;
    int TmpSilencios = 0;
    for (int TmpTtl = 1; TmpTtl <= XOpcoes.FTtlMaximo; ++TmpTtl) {
        // A cancel during a hop takes effect once that hop's probes have returned, and the hop is
        // kept.
        if (XOpcoes.FCancelado && XOpcoes.FCancelado->load())
            break;
        bool TmpSemPermissao = false;
        TSaltoRastro TmpSalto = SondarSalto(XRotas, XDestino, TmpTtl, XOpcoes, TmpSemPermissao);
        // Nothing could be sent: the path is not silent, it was never asked.
        if (TmpSemPermissao && TmpSalto.FRespostas == 0)
            break;
        const bool TmpFim = TmpSalto.FDestino || TmpSalto.FInalcancavel;
        // Any answer resets the count. With a limit of 3 and silence at TTL 5, 6 and 7, the trace
        // stops after 7 and keeps those three rows.
        TmpSilencios = TmpSalto.FRespostas == 0 ? TmpSilencios + 1 : 0;
        TmpRastro.FSaltos.push_back(std::move(TmpSalto));
        if (TmpFim || TmpSilencios >= std::max(XOpcoes.FSilenciosSeguidos, 1))
            break;
    }
    // The list is empty when the trace was cancelled or refused a socket at TTL 1, so back() needs
    // the check.
    TmpRastro.FAlcancou = !TmpRastro.FSaltos.empty() && TmpRastro.FSaltos.back().FDestino;
    return TmpRastro;
}

QString TextoRastro(const TRastro &XRastro)
{
    int TmpLargura = 15; // "255.255.255.255"
    for (const TSaltoRastro &TmpSalto : XRastro.FSaltos)
        TmpLargura = std::max(TmpLargura, int(TmpSalto.FEndereco.size()));

    auto Linha = [TmpLargura](const QString &XNumero, const QString &XHost, const QStringList &XColunas) {
        QString TmpLinha = XNumero.rightJustified(3) + u' ' + XHost.leftJustified(TmpLargura);
        // One width per column after the host: a row may have at most seven, or the index runs
        // past this array. Longer text is not cut, it just pushes the line wider.
        const int TmpLarguras[] = {7, 5, 7, 7, 7, 7, 7};
        for (int I = 0; I < XColunas.size(); ++I)
            TmpLinha += u' ' + XColunas[I].rightJustified(TmpLarguras[I]);
        return TmpLinha + u'\n';
    };

    QString TmpTexto = Linha(QString(), QStringLiteral("Host"),
                             {QStringLiteral("Loss%"), QStringLiteral("Snt"), QStringLiteral("Last"),
                              QStringLiteral("Avg"), QStringLiteral("Best"), QStringLiteral("Wrst"),
                              QStringLiteral("StDev")});
    for (const TSaltoRastro &TmpSalto : XRastro.FSaltos) {
        const QString TmpHost =
            TmpSalto.FEndereco.empty() ? QStringLiteral("???") : QString::fromStdString(TmpSalto.FEndereco);
        const int TmpPerdidos = std::max(TmpSalto.FEnviados - TmpSalto.FRespostas, 0);
        // With 3 sent and 2 answered this gives 33.3; a hop with nothing sent shows 0.0 instead of
        // dividing by zero.
        const double TmpPerda = TmpSalto.FEnviados > 0 ? 100.0 * TmpPerdidos / TmpSalto.FEnviados : 0.0;
        QStringList TmpColunas{QString::number(TmpPerda, 'f', 1) + u'%', QString::number(TmpSalto.FEnviados)};
        if (TmpSalto.FTemposUs.empty()) {
            // Five dashes stand in for Last to StDev, so the row keeps the header's seven columns.
            for (int I = 0; I < 5; ++I)
                TmpColunas << QStringLiteral("-");
        } else {
            // The figures of the route page and of the history's table, to the decimal.
            TEstatisticaSalto E;
            for (const int32_t TmpUs : TmpSalto.FTemposUs)
                E.Resposta(TmpUs);
            TmpColunas << Ms(E.UltimoMs()) << Ms(E.MediaMs()) << Ms(E.MelhorMs()) << Ms(E.PiorMs())
                       << Ms(E.DesvioMs());
        }
        TmpTexto += Linha(QString::number(TmpSalto.FTtl) + u'.', TmpHost, TmpColunas);
    }
    return TmpTexto;
}
