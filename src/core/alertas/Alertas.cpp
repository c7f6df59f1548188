/*
 * Turns evaluated cycles, three probes each, into alarm, recovery and degradation events, under
 * rules read from the settings file. A cycle first moves the silence and answer counters, which
 * decide the alarm; that result feeds the recovery notice, and last the cycle joins a sliding
 * window judged for loss and median time. The order matters, as the window uses the silence count
 * to leave alarmed outages out of its figures. Restarts, wakes and new rules adjust the same
 * counters and window between cycles, so the next cycle is judged from a consistent start.
 */
#include "core/alertas/Alertas.h"

#include "core/config/Configuracao.h"
#include "core/monitor/IPUtils.h"
#include "core/rota/Causa.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A number of the [Alerta] group: positive and at most XMaior, else 0 (off).
double Positivo(const QSettings &XIni, const QString &XChave, double XMaior)
{
    bool TmpOk = false;
    const double TmpValor = XIni.value(XChave).toString().trimmed().toDouble(&TmpOk);
    // Text that is no number, a NaN or an infinity fails one of these tests and also turns the
    // rule off.
    return TmpOk && TmpValor > 0 && TmpValor <= XMaior ? TmpValor : 0;
}

// A whole number of the file from XMenor to XMaior, else XPadrao.
int Inteiro(const QSettings &XIni, const QString &XChave, int XMenor, int XMaior, int XPadrao)
{
    bool TmpOk = false;
    const int TmpValor = XIni.value(XChave).toString().trimmed().toInt(&TmpOk);
    return TmpOk && TmpValor >= XMenor && TmpValor <= XMaior ? TmpValor : XPadrao;
}

// Fewer than ten with one decimal, more as whole numbers: "2,5" but "27".
QString Numero(double XValor)
{
    // The limit is 9.95 and not 10 because 9.97 with one decimal would round to "10,0"; this way
    // it shows as "10".
    return QLocale().toString(XValor, 'f', XValor < 9.95 ? 1 : 0);
}

} // namespace

TRegrasDegradacao LerRegrasDegradacao(const QString &XDiretorio)
{
    TRegrasDegradacao R;
    const auto TmpIni = AbrirIni(XDiretorio);
    if (!TmpIni)
        return R;
    TmpIni->beginGroup(QStringLiteral("Alerta"));
    R.FPerdaPct = Positivo(*TmpIni, QStringLiteral("PerdaPct"), 100);
    // Rounded to whole milliseconds, so a value under 0.5 becomes 0 and leaves the latency rule
    // off.
    R.FLatenciaMs = int(std::lround(Positivo(*TmpIni, QStringLiteral("LatenciaMs"), 600000)));
    // A window under one minute keeps the default; 2.5 rounds to 3.
    if (const double TmpJanela = Positivo(*TmpIni, QStringLiteral("JanelaMin"), 24 * 60); TmpJanela >= 1)
        R.FJanelaMin = int(std::lround(TmpJanela));
    return R;
}

TRegrasAlarme LerRegrasAlarme(const QString &XDiretorio)
{
    TRegrasAlarme R;
    const auto TmpIni = AbrirIni(XDiretorio);
    if (!TmpIni)
        return R;
    R.FRepetirMensagemMin =
        Inteiro(*TmpIni, QStringLiteral("Alerta/RepetirMensagemMin"), -1, 24 * 60, R.FRepetirMensagemMin);
    R.FEsperaAoAcordarS = Inteiro(*TmpIni, QStringLiteral("Alerta/EsperaAoAcordar"), 0, 3600, R.FEsperaAoAcordarS);
    R.FConfirmarRetorno = Inteiro(*TmpIni, QStringLiteral("Alerta/ConfirmarRetorno"), 1, 100, R.FConfirmarRetorno);
    R.FReferencias = LerReferencias(LerTexto(*TmpIni, QStringLiteral("Alerta/Referencias")));
    R.FCausaNaMensagem = Inteiro(*TmpIni, QStringLiteral("Alerta/CausaNaMensagem"), 0, 1, 0) == 1;
    return R;
}

std::vector<std::string> LerReferencias(const QString &XTexto, QString *XErro)
{
    std::vector<std::string> TmpLista;
    static const QRegularExpression Separador(QStringLiteral("[,;\\s]+"));
    for (const QString &TmpParte : XTexto.split(Separador, Qt::SkipEmptyParts)) {
        if (!IsIPAdress(TmpParte)) {
            if (XErro && XErro->isEmpty())
                *XErro = QStringLiteral("\"%1\" não é um endereço IPv4").arg(TmpParte);
            continue;
        }
        const std::string TmpEndereco = IPToStr(StrToIP(TmpParte)).toStdString();
        // Compared in normal form and before the limit is checked, so a repeated address neither
        // takes a place nor counts as one too many.
        if (std::find(TmpLista.begin(), TmpLista.end(), TmpEndereco) != TmpLista.end())
            continue;
        if (int(TmpLista.size()) == MaxReferencias) {
            if (XErro && XErro->isEmpty())
                *XErro = QStringLiteral("no máximo %1 hosts de referência").arg(MaxReferencias);
            break;
        }
        TmpLista.push_back(TmpEndereco);
    }
    return TmpLista;
}

QString TAlertas::TextoPerda(double XPct)
{
    return Numero(XPct) + u'%';
}

QString TAlertas::TextoMediana(double XMs)
{
    return Numero(XMs) + QStringLiteral(" ms");
}

TAlertas::TAlertas(const TRegrasDegradacao &XRegras) : FRegras(XRegras) {}

void TAlertas::Reiniciar()
{
    FRetorno.Reiniciar();
    FAlarmeNaQueda = false;
    FReconhecido = false;
    FEmEspera = false;
    FSemRespostaSeguidos = 0;
    FRespondidosSeguidos = 0;
    FJanela.clear();
    FTemInicio = false;
    FDegradada = false;
    FTextoDegradada.clear();
    FTemBomDesde = false;
}

TEventosAlerta TAlertas::DefinirRegras(const TRegrasDegradacao &XRegras)
{
    TEventosAlerta E;
    // Saving unchanged rules must not restart the calm stretch that a degraded link is being
    // measured on.
    if (XRegras.FPerdaPct == FRegras.FPerdaPct && XRegras.FLatenciaMs == FRegras.FLatenciaMs &&
        XRegras.FJanelaMin == FRegras.FJanelaMin)
        return E;
    const bool TmpMaior = XRegras.FJanelaMin > FRegras.FJanelaMin;
    FRegras = XRegras;
    // A calm stretch measured against the old margin says nothing of the new one.
    FTemBomDesde = false;
    if (!FRegras.Ligadas()) {
        // No cycle would end an open span any more: it ends now. Turned on
        // again, a window starts afresh.
        if (FDegradada)
            Normalizar(FJanela.empty() ? FDegradadaDesde : FJanela.back().FInicio, E);
        FJanela.clear();
        FTemInicio = false;
        return E;
    }
    if (FJanela.empty())
        return E;
    const auto Janela = std::chrono::minutes(FRegras.FJanelaMin);
    while (FJanela.front().FInicio < FJanela.back().FInicio - Janela)
        FJanela.pop_front();
    // The old window held less than the new one asks for: whole only once
    // that much is in.
    if (TmpMaior)
        FInicioJanela = std::max(FInicioJanela, FJanela.front().FInicio);
    Julgar(true, E);
    return E;
}

void TAlertas::Acordou(TAvisoRetorno::TInstante XAgora, std::chrono::seconds XEspera, std::chrono::nanoseconds XParado)
{
    // The window's times and the starts measured against it all move by the same amount. Left
    // alone, an hour's sleep would push the old cycles out of a five-minute window while
    // FInicioJanela looked old enough, and the first cycle after the wake would be judged by
    // itself. The degraded span's duration leaves the sleep out too.
    const auto TmpDesloca = std::chrono::duration_cast<TAvisoRetorno::TInstante::duration>(XParado);
    for (TEntrada &E : FJanela)
        E.FInicio += TmpDesloca;
    FInicioJanela += TmpDesloca;
    FDegradadaDesde += TmpDesloca;
    FBomDesde += TmpDesloca;
    FRespondidosSeguidos = 0;
    FRetorno.Reiniciar();
    FAlarmeNaQueda = false;
    FReconhecido = false;
    FEmEspera = XEspera.count() > 0;
    FEsperaAte = XAgora + XEspera;
}

bool TAlertas::Reconhecer()
{
    if (!PodeReconhecer())
        return false;
    FReconhecido = true;
    return true;
}

TEventosAlerta TAlertas::Avaliar(const TCicloAvaliado &XCiclo)
{
    TEventosAlerta E;
    const int V = XCiclo.FRespostas;
    // Just awake: the link may still be coming up.
    if (FEmEspera && (V > 0 || XCiclo.FInicio >= FEsperaAte))
        FEmEspera = false;
    FRespondidosSeguidos = V > 0 ? FRespondidosSeguidos + 1 : 0;
    // With FConfirmar at 3, four silent cycles, one answer and one more silence make five and
    // raise the alarm; with 1, that answer sets the count back to zero.
    const bool TmpVoltou = FRespondidosSeguidos >= FConfirmar;
    // Only a cycle's own count moves the counter, as the light has only
    // those; it starts again once the host is back for good.
    if (V >= 0 && V <= 3 && !(FEmEspera && V == 0)) {
        if (V == 0)
            ++FNumFalha;
        else if (TmpVoltou)
            FNumFalha = 0;
    }
    // Starting the count again makes a lasting outage alarm at its 5th, 10th and 15th silent
    // cycle. FComFalha is the latch: no method of this class clears it.
    if (FNumFalha >= LimiteAlarme) {
        FNumFalha = 0;
        FComFalha = true;
        E.FAlarme = true;
        E.FSilencioso = FReconhecido;
        FAlarmeNaQueda = true;
    }
    // Unlike FNumFalha, this count runs on through the alarms and goes to zero at any answer,
    // confirmed or not; Degradacao relies on it being up to date.
    FSemRespostaSeguidos = V > 0 ? 0 : FSemRespostaSeguidos + 1;
    E.FRetorno = FRetorno.Avaliar(V, E.FAlarme, XCiclo.FInicio, FConfirmar);
    if (V > 0 && TmpVoltou) {
        // The outage is over: the next one alarms as usual.
        FAlarmeNaQueda = false;
        FReconhecido = false;
    }
    Degradacao(XCiclo, E);
    return E;
}

TAlertas::TEstatistica TAlertas::Estatistica() const
{
    TEstatistica S;
    std::vector<int32_t> TmpTempos;
    // Cycles of an alarmed outage are left out of both figures. If nothing else is in the window,
    // loss is 0 and the median stays at -1, meaning unknown.
    for (const TEntrada &X : FJanela) {
        if (X.FQueda)
            continue;
        S.FEnviados += X.FEnviados;
        S.FPerdidos += X.FPerdidos;
        for (const int32_t T : X.FTemposUs)
            if (T >= 0)
                TmpTempos.push_back(T);
    }
    if (!TmpTempos.empty()) {
        // For 10, 20, 30 and 40 ms the middle is index 2, which is 30; nth_element leaves the
        // smaller ones before it, so their largest, 20, gives a median of 25.
        const auto Meio = TmpTempos.begin() + std::ptrdiff_t(TmpTempos.size() / 2);
        std::nth_element(TmpTempos.begin(), Meio, TmpTempos.end());
        double TmpMediana = *Meio;
        if (TmpTempos.size() % 2 == 0)
            TmpMediana = (TmpMediana + *std::max_element(TmpTempos.begin(), Meio)) / 2;
        S.FMedianaMs = TmpMediana / 1000.0;
    }
    return S;
}

void TAlertas::Degradacao(const TCicloAvaliado &XCiclo, TEventosAlerta &XEventos)
{
    if (!FRegras.Ligadas())
        return;
    const int V = XCiclo.FRespostas;
    if (!FTemInicio) {
        FTemInicio = true;
        FInicioJanela = XCiclo.FInicio;
    }
    TEntrada TmpEntrada;
    TmpEntrada.FInicio = XCiclo.FInicio;
    TmpEntrada.FInicioMs = XCiclo.FInicioMs;
    // Two answers are one loss; a count below zero is taken as all three lost.
    TmpEntrada.FPerdidos = 3 - std::clamp(V, 0, 3);
    TmpEntrada.FTemposUs = XCiclo.FTemposUs;
    // From the sixth silent cycle on, each is marked as it enters. The fifth marks itself and the
    // four before it in the loop below, since only then is it known that they led to an alarm.
    TmpEntrada.FQueda = FSemRespostaSeguidos > LimiteAlarme;
    FJanela.push_back(TmpEntrada);
    // An outage that raised the alarm is the alarm's, not a degradation.
    if (FSemRespostaSeguidos == LimiteAlarme)
        for (auto It = FJanela.rbegin(); It != FJanela.rend() && It - FJanela.rbegin() < LimiteAlarme; ++It)
            It->FQueda = true;
    const auto Janela = std::chrono::minutes(FRegras.FJanelaMin);
    while (!FJanela.empty() && FJanela.front().FInicio < XCiclo.FInicio - Janela)
        FJanela.pop_front();
    Julgar(false, XEventos);
}

void TAlertas::Julgar(bool XNovasRegras, TEventosAlerta &XEventos)
{
    // The window must not be empty here: one caller has just added a cycle that its trimming
    // cannot drop, the other returns early on an empty window.
    const TEntrada &U = FJanela.back();
    const auto Janela = std::chrono::minutes(FRegras.FJanelaMin);
    // Nothing is raised or cleared while the host is wholly down, nor before
    // a whole window of cycles was seen.
    if (U.FPerdidos >= 3 || U.FInicio - FInicioJanela < Janela)
        return;
    const TEstatistica S = Estatistica();
    const bool TmpPerda = FRegras.FPerdaPct > 0;
    const bool TmpLatencia = FRegras.FLatenciaMs > 0;
    // With a 20% loss rule and 300 probes in the window, 60 lost raise it, but it counts as good
    // only below 16%, at 47 or fewer. Between the two it is neither, and the state holds. An
    // unknown median never raises the latency rule, and never clears it either.
    const bool TmpRuim = (TmpPerda && S.PerdaPct() >= FRegras.FPerdaPct) ||
                         (TmpLatencia && S.FMedianaMs >= 0 && S.FMedianaMs >= FRegras.FLatenciaMs);
    // Cleared with a margin, so that a link on the edge does not flap.
    const bool TmpBom = (!TmpPerda || S.PerdaPct() < 0.8 * FRegras.FPerdaPct) &&
                        (!TmpLatencia || (S.FMedianaMs >= 0 && S.FMedianaMs < 0.8 * FRegras.FLatenciaMs));

    if (!FDegradada) {
        if (!TmpRuim)
            return;
        FDegradada = true;
        // The span starts at the cycle that crossed the threshold, not at the first loss in the
        // window.
        FDegradadaDesde = U.FInicio;
        FTemBomDesde = false;
        const QString TmpPerdaTexto = TextoPerda(S.PerdaPct());
        const QString TmpMediana = S.FMedianaMs >= 0 ? TextoMediana(S.FMedianaMs) : QStringLiteral("—");
        XEventos.FDegradada = QStringLiteral("Conexão degradada: perda de %1 e mediana de %2 nos últimos %3 min")
                                  .arg(TmpPerdaTexto, TmpMediana)
                                  .arg(FRegras.FJanelaMin);
        FTextoDegradada = QStringLiteral("Conexão degradada desde %1 (perda %2, mediana %3)")
                              .arg(QDateTime::fromMSecsSinceEpoch(U.FInicioMs)
                                       .toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")),
                                   TmpPerdaTexto, TmpMediana);
        return;
    }
    // Rising back into the margin, even without reaching the threshold, makes the calm stretch
    // start over.
    if (!TmpBom) {
        FTemBomDesde = false;
        return;
    }
    // New rules that the whole window is under are the user's word: no wait.
    if (!XNovasRegras) {
        // The first good cycle only marks the start. With a five-minute window and a start at
        // 12:00, the span ends at the first good cycle from 12:05 on. Wholly silent cycles return
        // earlier, so they neither end the stretch nor restart it.
        if (!FTemBomDesde) {
            FTemBomDesde = true;
            FBomDesde = U.FInicio;
        }
        // Under the margin for a whole window: normal again.
        if (U.FInicio - FBomDesde < Janela)
            return;
    }
    Normalizar(U.FInicio, XEventos);
}

void TAlertas::Normalizar(TAvisoRetorno::TInstante XAgora, TEventosAlerta &XEventos)
{
    FDegradada = false;
    FTemBomDesde = false;
    FTextoDegradada.clear();
    // FDegradadaDesde is still that of the span being closed, and both times are on the steady
    // clock, so a change of the wall clock does not alter the duration.
    XEventos.FNormalizada =
        QStringLiteral("Conexão normalizada após ") +
        TAvisoRetorno::Duracao(std::chrono::duration_cast<std::chrono::milliseconds>(XAgora - FDegradadaDesde));
}
