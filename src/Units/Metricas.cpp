/*
 * Turns probe cycles into counters and gauges per host and address, and keeps them in a Prometheus
 * text file. In TMetricas, Ciclo updates one series, Texto prints them, and Gravar first takes
 * over other windows' series from the file through Ler, the parser that Carregar uses too.
 * TGravadorMetricas runs one TMetricas on a thread: its Ciclo only queues a request, and Rodar
 * loads the file, applies the queued cycles in batches and writes after each batch. FMutex guards
 * the queue and the flags FOcupado and FFim; once the thread runs, it alone uses FMetricas,
 * outside the lock.
 */
#include "Units/Metricas.h"

#include "platform/ArquivoCompartilhado.h"
#include "platform/Settings.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

// Metrics files are small: a larger one is not ours.
constexpr size_t TamanhoMaximo = 4 * 1024 * 1024;

// Ler spells this name out with its suffixes, so a change here must be made there too.
const char *const NomeHistograma = "smokeping_response_duration_seconds";

// Bucket limit as label text, such as 0.0004 for index 3 and 26.2144 for index 19. Ler compares
// labels with this same text, so another format would leave the buckets of existing files unread.
QString Le(int XIndice)
{
    return QString::number(TSerieMetricas::LimiteBalde(XIndice), 'g', 6);
}

QString Rotulo(const QString &XValor)
{
    QString R = XValor;
    // The backslash goes first; later it would double the backslashes that the other two
    // replacements add.
    R.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\"")).replace(u'\n', QStringLiteral("\\n"));
    return R;
}

QString Desescapar(const QString &XValor)
{
    QString R;
    for (qsizetype I = 0; I < XValor.size(); ++I) {
        // One pass from the left, so an escaped backslash followed by n stays a backslash and an n
        // and does not become a line break. A lone backslash at the end is kept.
        if (XValor[I] == u'\\' && I + 1 < XValor.size()) {
            ++I;
            R += XValor[I] == u'n' ? QChar(u'\n') : XValor[I];
        } else {
            R += XValor[I];
        }
    }
    return R;
}

QString Numero(double XValor)
{
    // With the default six digits a total of 1234567.8 would be written as 1.23457e+06, and the
    // counter would go on from that after a restart.
    return QString::number(XValor, 'g', 15);
}

} // namespace

QString LerArquivoMetricas(const QString &XDiretorio)
{
    const auto S = AbrirIni(XDiretorio);
    return S ? LerTexto(*S, QStringLiteral("Metricas/Arquivo")) : QString();
}

double MedianaDoCicloUs(const std::array<int32_t, 3> &XTemposUs)
{
    std::vector<int32_t> T;
    // Negative times mark lost probes and take no part in the median.
    for (const int32_t X : XTemposUs)
        if (X >= 0)
            T.push_back(X);
    if (T.empty())
        return -1;
    std::sort(T.begin(), T.end());
    const size_t M = T.size() / 2;
    // Times of 1000 and 3000 give 2000. They are added as doubles, so two large values cannot
    // overflow 32 bits.
    return T.size() % 2 ? double(T[M]) : (double(T[M - 1]) + double(T[M])) / 2;
}

TMetricas::TMetricas(const QString &XArquivo) : FArquivo(XArquivo) {}

bool TMetricas::Carregar(QString *XErro)
{
    std::string TmpTexto;
    switch (LerArquivoComum(QFile::encodeName(FArquivo).toStdString(), TamanhoMaximo, &TmpTexto)) {
    case TArquivoComum::Ausente:
        return true;
    case TArquivoComum::Lido:
        break;
    // Any other outcome, a file over TamanhoMaximo included, leaves FSeries as it was.
    default:
        if (XErro)
            *XErro = QStringLiteral("%1 não pôde ser lido").arg(FArquivo);
        return false;
    }
    FSeries = Ler(QString::fromUtf8(TmpTexto));
    return true;
}

std::map<TMetricas::TChave, TSerieMetricas> TMetricas::Ler(const QString &XTexto)
{
    // Captures the name, the text between the braces and the value; a timestamp after the value is
    // matched but not used.
    static const QRegularExpression TmpAmostra(
        QStringLiteral(R"(^([A-Za-z_:][A-Za-z0-9_:]*)(?:\{(.*)\})?\s+(\S+)(?:\s+\S+)?\s*$)"));
    // A backslash is taken together with the character after it, so an escaped quote does not end
    // the value early.
    static const QRegularExpression TmpRotulo(QStringLiteral(R"re(([A-Za-z_][A-Za-z0-9_]*)="((?:[^"\\]|\\.)*)")re"));
    std::map<TChave, TSerieMetricas> TmpSeries;
    for (const QString &TmpLinha : XTexto.split(u'\n')) {
        if (TmpLinha.startsWith(u'#'))
            continue;
        const QRegularExpressionMatch M = TmpAmostra.match(TmpLinha);
        if (!M.hasMatch())
            continue;
        QString TmpHost, TmpIp, TmpLe;
        bool TmpTemHost = false;
        auto It = TmpRotulo.globalMatch(M.captured(2));
        while (It.hasNext()) {
            const QRegularExpressionMatch R = It.next();
            const QString TmpValor = Desescapar(R.captured(2));
            if (R.captured(1) == QLatin1String("host")) {
                TmpHost = TmpValor;
                TmpTemHost = true;
            } else if (R.captured(1) == QLatin1String("ip")) {
                TmpIp = TmpValor;
            } else if (R.captured(1) == QLatin1String("le")) {
                TmpLe = TmpValor;
            }
        }
        bool TmpOk = false;
        const double V = M.captured(3).toDouble(&TmpOk);
        // Tested before the lookup below, which creates the series: a line without a host or with
        // an unusable value leaves no entry. A missing ip label gives an empty address.
        if (!TmpTemHost || !TmpOk || !std::isfinite(V) || V < 0)
            continue;
        TSerieMetricas &S = TmpSeries[{TmpHost, TmpIp}];
        const QString N = M.captured(1);
        // Counters are read through a double, so a form such as 1e+03 is accepted as 1000.
        const auto Inteiro = [V] { return uint64_t(std::llround(V)); };
        if (N == QLatin1String("smokeping_response_duration_seconds_bucket")) {
            // The +Inf bucket matches no limit and is passed over; Texto prints it from the _count
            // value.
            for (int I = 0; I < TSerieMetricas::NumBaldes; ++I)
                if (TmpLe == Le(I))
                    S.FBaldes[size_t(I)] = Inteiro();
        } else if (N == QLatin1String("smokeping_response_duration_seconds_count")) {
            S.FRespostas = Inteiro();
        } else if (N == QLatin1String("smokeping_response_duration_seconds_sum")) {
            S.FSomaSegundos = V;
        } else if (N == QLatin1String("smokeping_requests_total")) {
            S.FPedidos = Inteiro();
        } else if (N == QLatin1String("probe_success")) {
            S.FSucesso = V > 0 ? 1 : 0;
        } else if (N == QLatin1String("probe_duration_seconds")) {
            S.FDuracaoSegundos = V;
        } else if (N == QLatin1String("velmora_alarm_active")) {
            S.FAlarme = V > 0 ? 1 : 0;
        } else if (N == QLatin1String("velmora_outages_total")) {
            S.FQuedas = Inteiro();
        } else if (N == QLatin1String("velmora_outage_seconds_total")) {
            S.FSegundosQueda = V;
        } else if (N == QLatin1String("velmora_last_cycle_timestamp_seconds")) {
            S.FUltimoCiclo = V;
        }
    }
    return TmpSeries;
}

void TMetricas::Ciclo(const QString &XHost, const QString &XIp, const std::array<int32_t, 3> &XTemposUs,
                      int64_t XInicioMs, bool XAlarme, int XEsperaMs)
{
    const TChave TmpChave{XHost, XIp};
    // Marks the series as written by this window, so that Gravar does not replace it with the
    // file's older figures.
    if (std::find(FNossas.begin(), FNossas.end(), TmpChave) == FNossas.end())
        FNossas.push_back(TmpChave);
    TSerieMetricas &S = FSeries[TmpChave];
    int TmpRespostas = 0;
    for (const int32_t T : XTemposUs) {
        if (T < 0)
            continue;
        ++TmpRespostas;
        const double TmpSegundos = double(T) / 1e6;
        ++S.FRespostas;
        S.FSomaSegundos += TmpSegundos;
        // Buckets are cumulative: a reply of 150 µs is over the limits of 50 and 100 µs and counts
        // in index 2, which is 200 µs, and in each one after it.
        for (int I = 0; I < TSerieMetricas::NumBaldes; ++I)
            if (TmpSegundos <= TSerieMetricas::LimiteBalde(I))
                ++S.FBaldes[size_t(I)];
    }
    // Lost probes count as requests too, so each cycle adds 3; the gap to FRespostas is the loss.
    S.FPedidos += XTemposUs.size();
    S.FSucesso = TmpRespostas > 0 ? 1 : 0;
    // Both branches end in seconds: the median comes in microseconds, the wait in milliseconds.
    S.FDuracaoSegundos = TmpRespostas > 0 ? MedianaDoCicloUs(XTemposUs) / 1e6 : double(XEsperaMs) / 1000.0;
    S.FAlarme = XAlarme ? 1 : 0;
    // An outage runs from its first cycle without an answer to the first
    // with one; its seconds are counted as it goes, so the counter grows
    // while it lasts.
    if (S.FQuedaDesdeMs >= 0)
        S.FSegundosQueda += double(std::max<int64_t>(0, XInicioMs - S.FQuedaContadaAteMs)) / 1000.0;
    // With cycles at 0, 5000 and 10000 ms, the last one answered, the first begins the outage and
    // sets both marks, the second adds 5 s, and the third adds 5 s more before the marks are
    // cleared: one outage of 10 s.
    if (TmpRespostas == 0) {
        if (S.FQuedaDesdeMs < 0) {
            ++S.FQuedas;
            S.FQuedaDesdeMs = XInicioMs;
        }
        S.FQuedaContadaAteMs = XInicioMs;
    } else {
        S.FQuedaDesdeMs = -1;
        S.FQuedaContadaAteMs = -1;
    }
    S.FUltimoCiclo = double(XInicioMs) / 1000.0;
}

QString TMetricas::Texto() const
{
    QString T;
    const auto Familia = [&T](const char *XNome, const char *XTipo, const char *XAjuda) {
        T += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n").arg(QLatin1String(XNome), QLatin1String(XAjuda),
                                                               QLatin1String(XTipo));
    };
    const auto Rotulos = [](const TChave &C) {
        return QStringLiteral("host=\"%1\",ip=\"%2\"").arg(Rotulo(C.first), Rotulo(C.second));
    };
    // Prints one family for every series before the next family begins; XValor picks the field and
    // formats it.
    const auto Amostras = [&](const char *XNome, const auto &XValor) {
        for (const auto &[C, S] : FSeries)
            T += QStringLiteral("%1{%2} %3\n").arg(QLatin1String(XNome), Rotulos(C), XValor(S));
    };

    Familia("smokeping_requests_total", "counter", "Echo requests sent.");
    Amostras("smokeping_requests_total", [](const TSerieMetricas &S) { return QString::number(S.FPedidos); });
    Familia(NomeHistograma, "histogram", "Reply times of the answered echo requests.");
    for (const auto &[C, S] : FSeries) {
        for (int I = 0; I < TSerieMetricas::NumBaldes; ++I)
            T += QStringLiteral("%1_bucket{%2,le=\"%3\"} %4\n")
                     .arg(QLatin1String(NomeHistograma), Rotulos(C), Le(I))
                     .arg(S.FBaldes[size_t(I)]);
        // Includes replies slower than the last limit, so it has to equal the _count line below.
        T += QStringLiteral("%1_bucket{%2,le=\"+Inf\"} %3\n").arg(QLatin1String(NomeHistograma), Rotulos(C)).arg(S.FRespostas);
        T += QStringLiteral("%1_sum{%2} %3\n").arg(QLatin1String(NomeHistograma), Rotulos(C), Numero(S.FSomaSegundos));
        T += QStringLiteral("%1_count{%2} %3\n").arg(QLatin1String(NomeHistograma), Rotulos(C)).arg(S.FRespostas);
    }
    Familia("probe_success", "gauge", "Whether the last cycle got an answer.");
    Amostras("probe_success", [](const TSerieMetricas &S) { return QString::number(S.FSucesso); });
    Familia("probe_duration_seconds", "gauge", "Median reply time of the last cycle; its wait when none came.");
    Amostras("probe_duration_seconds", [](const TSerieMetricas &S) { return Numero(S.FDuracaoSegundos); });
    Familia("velmora_alarm_active", "gauge", "Whether a connection-loss alarm is on for an outage going on.");
    Amostras("velmora_alarm_active", [](const TSerieMetricas &S) { return QString::number(S.FAlarme); });
    Familia("velmora_outages_total", "counter", "Outages begun: cycles in a row without any answer.");
    Amostras("velmora_outages_total", [](const TSerieMetricas &S) { return QString::number(S.FQuedas); });
    Familia("velmora_outage_seconds_total", "counter", "Seconds spent in outages.");
    Amostras("velmora_outage_seconds_total", [](const TSerieMetricas &S) { return Numero(S.FSegundosQueda); });
    Familia("velmora_last_cycle_timestamp_seconds", "gauge", "Unix time of the last evaluated cycle.");
    // Fixed notation with three decimals keeps the milliseconds: 1700000000123 ms is printed as
    // 1700000000.123.
    Amostras("velmora_last_cycle_timestamp_seconds",
             [](const TSerieMetricas &S) { return QString::number(S.FUltimoCiclo, 'f', 3); });
    return T;
}

bool TMetricas::Gravar(QString *XErro)
{
    // Held until the function returns, over reading, merging and writing; with a gap between them,
    // another window's update could be overwritten.
    TTravaArquivo TmpTrava(FArquivo + QStringLiteral(".trava"));
    const TTravado TmpTravado(TmpTrava);
    // Series of other windows (other hosts) as the file holds them now.
    std::string TmpTexto;
    if (LerArquivoComum(QFile::encodeName(FArquivo).toStdString(), TamanhoMaximo, &TmpTexto) ==
        TArquivoComum::Lido) {
        // Memory is newer for the series this window writes, the file for the others. When the
        // file cannot be read nothing is merged, and what memory holds is written.
        for (auto &[C, S] : Ler(QString::fromUtf8(TmpTexto)))
            if (std::find(FNossas.begin(), FNossas.end(), C) == FNossas.end())
                FSeries[C] = S;
    }
    return GravarArquivo(FArquivo, Texto().toUtf8(), XErro);
}

TGravadorMetricas::TGravadorMetricas(const QString &XArquivo, std::function<void(const QString &)> XFalha)
    : FMetricas(XArquivo), FFalha(std::move(XFalha))
{
    // Started in the body, when all members exist, because Rodar uses them at once.
    FThread = std::thread([this] { Rodar(); });
}

TGravadorMetricas::~TGravadorMetricas()
{
    {
        std::lock_guard<std::mutex> L(FMutex);
        // Set under the mutex, so that Rodar cannot miss it between testing its condition and
        // going to sleep.
        FFim = true;
    }
    FMudou.notify_all();
    // Rodar leaves only with an empty queue, so this can take as long as the remaining write.
    FThread.join();
}

void TGravadorMetricas::Ciclo(const QString &XHost, const QString &XIp, const std::array<int32_t, 3> &XTemposUs,
                              int64_t XInicioMs, bool XAlarme, int XEsperaMs)
{
    {
        std::lock_guard<std::mutex> L(FMutex);
        FFila.push_back(TPedido{XHost, XIp, XTemposUs, XInicioMs, XAlarme, XEsperaMs});
    }
    // The writer and Esvaziar wait on the same condition variable; waking just one of them could
    // pick the wrong one.
    FMudou.notify_all();
}

void TGravadorMetricas::Esvaziar()
{
    std::unique_lock<std::mutex> L(FMutex);
    // An empty queue is not enough: Rodar empties it when it takes a batch, and FOcupado stays set
    // until the write has been tried.
    FMudou.wait(L, [this] { return FFila.empty() && !FOcupado; });
}

void TGravadorMetricas::Rodar()
{
    const auto Falhou = [this](const QString &XTexto) {
        // A fault that repeats with each write is reported once. A successful write clears the
        // text, so the same fault is reported again if it returns.
        if (XTexto == FUltimaFalha)
            return;
        FUltimaFalha = XTexto;
        if (FFalha)
            FFalha(XTexto);
    };
    QString TmpErro;
    // Done on this thread before the first batch; cycles queued meanwhile wait in FFila and are
    // added on top of the loaded counters.
    if (!FMetricas.Carregar(&TmpErro))
        Falhou(QStringLiteral("Métricas: %1; os contadores recomeçam").arg(TmpErro));
    std::unique_lock<std::mutex> L(FMutex);
    for (;;) {
        FMudou.wait(L, [this] { return FFim || !FFila.empty(); });
        // The queue is tested and not FFim, so cycles queued before the end are still written.
        if (FFila.empty())
            return; // FFim, nothing left
        // Every queued cycle counts; one write covers them all.
        std::deque<TPedido> TmpLote;
        // Empties the shared queue in one step, so Ciclo can go on queuing while the batch is
        // written without the lock.
        TmpLote.swap(FFila);
        // Set before the lock is released; otherwise Esvaziar could see an empty queue and return
        // during the write.
        FOcupado = true;
        L.unlock();
        for (const TPedido &P : TmpLote)
            FMetricas.Ciclo(P.FHost, P.FIp, P.FTemposUs, P.FInicioMs, P.FAlarme, P.FEsperaMs);
        if (FMetricas.Gravar(&TmpErro))
            FUltimaFalha.clear();
        else
            Falhou(QStringLiteral("Métricas não gravadas: %1").arg(TmpErro));
        // Held from here into the next wait, which tests the queue before sleeping, so a cycle
        // queued during the write is taken at once.
        L.lock();
        FOcupado = false;
        FMudou.notify_all();
    }
}
