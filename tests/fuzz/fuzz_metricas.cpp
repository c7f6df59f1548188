// The metrics file read back: whatever it holds (labels with %N, quotes,
// backslashes and line breaks; huge, cut and broken values; families out of
// order), the text written after the cycles is exposition text that
// Prometheus's parser and node_exporter take, the watched host's counters
// never go below what was read, and a second write keeps every line of the
// first that is not the host's own.
//
// Input: "host<TAB>ip<TAB>cycles" (byte 1 for a line break in host or ip),
// a line end, then the file.
#include "core/metricas/Metricas.h"
#include "Verificar.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <cerrno>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Bucket limits as text, since bucket lines are matched byte for byte. They double from 5e-05 to
// 26.2144, and VerificarSerie relies on the rising order with +Inf last.
const char *const Les[] = {"5e-05",  "0.0001", "0.0002", "0.0004", "0.0008", "0.0016",  "0.0032",
                           "0.0064", "0.0128", "0.0256", "0.0512", "0.1024", "0.2048",  "0.4096",
                           "0.8192", "1.6384", "3.2768", "6.5536", "13.1072", "26.2144", "+Inf"};
const char *const Histograma = "smokeping_response_duration_seconds";

// A value as Go's ParseFloat takes it.
bool Numero(const QByteArray &X, double *XValor = nullptr)
{
    // Bytes are read as Latin-1, one character each, so a byte outside ASCII simply fails the
    // pattern.
    static const QRegularExpression Forma(
        QStringLiteral(R"re(^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$|^[+-]?Inf$|^NaN$)re"));
    if (!Forma.match(QString::fromLatin1(X)).hasMatch())
        return false;
    // Cleared just before strtod, so that Contadores can still see ERANGE after this returns.
    errno = 0;
    const double V = std::strtod(X.constData(), nullptr);
    // A number too large for a double, such as 1e999, comes back as infinity and is refused; only
    // a written Inf may be infinite.
    if (std::isinf(V) && !X.endsWith("Inf"))
        return false;
    if (XValor)
        *XValor = V;
    return true;
}

bool Utf8(const QByteArray &X)
{
    // Invalid bytes decode to the replacement character, so they do not survive the round trip.
    return QString::fromUtf8(X).toUtf8() == X;
}

// Undoes label escapes from left to right: the four bytes a\\n give a, a backslash and n, not a
// line break. A backslash must never come last, because the byte after it is read unchecked; the
// label patterns only match backslashes in pairs.
QByteArray Desescapar(const QByteArray &X)
{
    QByteArray R;
    for (qsizetype I = 0; I < X.size(); ++I)
        R += X[I] == '\\' ? (X[++I] == 'n' ? '\n' : X[I]) : X[I];
    return R;
}

// The file as Prometheus's text parser reads it (its families found as it
// finds them, line by line), and as node_exporter then takes it: every line
// ended, each family's lines together with HELP and TYPE once and first, a
// histogram's buckets with their limits, each series once, no timestamps,
// no reserved or repeated label names, label values in UTF-8.
void VerificarTexto(const QByteArray &XTexto)
{
    static const QRegularExpression Ajuda(QStringLiteral(R"re(^# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) ((?:[^\\]|\\[\\n])*)$)re"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression Tipo(
        QStringLiteral(R"re(^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped)$)re"));
    // Looser than the two patterns above, so a malformed HELP or TYPE line fails the check and
    // does not pass as a plain comment.
    static const QRegularExpression PareceAjudaOuTipo(QStringLiteral(R"re(^#[ \t]*(HELP|TYPE)[ \t])re"));
    static const QString Rotulo = QStringLiteral(R"re([a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\]|\\[\\"n])*")re");
    // Nothing but blanks may follow the value, which is how a timestamp fails. A comma after the
    // last label is allowed.
    static const QRegularExpression Amostra(
        QStringLiteral(R"re(^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{((?:%1(?:,%1)*,?)?)\})?[ \t]+([^ \t]+)[ \t]*$)re").arg(Rotulo),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression UmRotulo(QStringLiteral(R"re(([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\[\\"n])*)")re"),
                                             QRegularExpression::DotMatchesEverythingOption);

    VERIFICAR(XTexto.endsWith('\n'));
    QList<QByteArray> L = XTexto.split('\n');
    // The text ends with a line end, so the last piece of the split is empty and is no line.
    L.removeLast();
    VERIFICAR(L.first() == TMetricas::Marca);

    // What has been seen of one family so far; it counts as untyped until its TYPE line is read.
    struct TFamilia {
        QString FTipo = QStringLiteral("untyped");
        bool FAjuda = false, FTipado = false, FAmostras = false;
    };
    QMap<QString, TFamilia> PorNome; // as the parser keys them
    // Families whose block of lines has ended, and the keys of the series already seen.
    QSet<QString> Fechadas, Series;
    QString TmpUltima;
    // Finds the family of a name, creating it if there is none. A known name wins over a suffix:
    // after a histogram TYPE for x, x_bucket belongs to x unless x_bucket already has an entry of
    // its own.
    const auto Achar = [&PorNome](const QString &N) -> QString {
        if (PorNome.contains(N))
            return N;
        for (const char *S : {"_sum", "_count"})
            if (N.endsWith(QLatin1String(S)) && PorNome.value(N.chopped(int(strlen(S)))).FTipo == "summary")
                return N.chopped(int(strlen(S)));
        for (const char *S : {"_bucket", "_sum", "_count"})
            if (N.endsWith(QLatin1String(S)) && PorNome.value(N.chopped(int(strlen(S)))).FTipo == "histogram")
                return N.chopped(int(strlen(S)));
        PorNome[N] = TFamilia();
        return N;
    };
    // Moving to another family closes the one before, and returning to a closed one fails. The
    // first call closes the empty starting name, which no pattern can capture.
    const auto Tocar = [&](const QString &F) {
        if (F == TmpUltima)
            return;
        VERIFICAR(!Fechadas.contains(F));
        Fechadas.insert(TmpUltima);
        TmpUltima = F;
    };
    for (const QByteArray &Linha : L) {
        // trimmed() also strips carriage returns, vertical tabs and form feeds, so a line holding
        // one is not skipped as blank; it goes on to the sample pattern and fails there.
        if (Linha.trimmed().isEmpty() && !Linha.contains('\r') && !Linha.contains('\v') && !Linha.contains('\f'))
            continue;
        if (Linha.startsWith('#')) {
            const QString T = QString::fromUtf8(Linha);
            if (!PareceAjudaOuTipo.match(T).hasMatch() || Linha == TMetricas::Marca)
                continue;
            VERIFICAR(Utf8(Linha));
            if (const auto M = Ajuda.match(T); M.hasMatch()) {
                const QString F = Achar(M.captured(1));
                VERIFICAR(!PorNome[F].FAjuda);
                PorNome[F].FAjuda = true;
                Tocar(F);
            } else {
                const auto N = Tipo.match(T);
                VERIFICAR(N.hasMatch());
                const QString F = Achar(N.captured(1));
                // The type must be known before the first sample, since it decides which suffixes
                // belong to the family.
                VERIFICAR(!PorNome[F].FTipado && !PorNome[F].FAmostras);
                PorNome[F].FTipado = true;
                PorNome[F].FTipo = N.captured(2);
                Tocar(F);
            }
            continue;
        }
        // Byte for byte: a label value is checked for UTF-8 before anything is read as text.
        const QRegularExpressionMatch M = Amostra.match(QString::fromLatin1(Linha));
        VERIFICAR(M.hasMatch());
        const QString N = M.captured(1);
        const QString F = Achar(N);
        TFamilia &X = PorNome[F];
        X.FAmostras = true;
        Tocar(F);
        VERIFICAR(Numero(M.captured(3).toLatin1()));
        // Sorted by name, so the same labels in another order give the same series key.
        QMap<QString, QByteArray> Rotulos;
        for (auto It = UmRotulo.globalMatch(M.captured(2)); It.hasNext();) {
            const auto R = It.next();
            const QByteArray V = Desescapar(R.captured(2).toLatin1());
            VERIFICAR(Utf8(V));
            VERIFICAR(!R.captured(1).startsWith(QLatin1String("__")));
            VERIFICAR(!Rotulos.contains(R.captured(1)));
            Rotulos[R.captured(1)] = V;
        }
        // What the name has beyond its family: _bucket for x_bucket in histogram x, empty for a
        // plain sample.
        const QString Sufixo = N.mid(F.size());
        const QString Especial = X.FTipo == "histogram" ? "le" : X.FTipo == "summary" ? "quantile" : QString();
        QString Serie = N;
        double TmpLimite = 0;
        if (!Especial.isEmpty() && Rotulos.contains(Especial)) {
            // take() removes the limit from the labels, and it joins the key as a number instead:
            // le="1" and le="1.0" are the same series.
            VERIFICAR(Numero(Rotulos.take(Especial), &TmpLimite) && !std::isnan(TmpLimite));
            VERIFICAR((X.FTipo == "histogram" && Sufixo == "_bucket") || (X.FTipo == "summary" && Sufixo.isEmpty()));
            Serie += QStringLiteral("|%1").arg(TmpLimite, 0, 'g', 17);
        } else {
            // Without its limit label, neither a bucket nor a summary's plain sample is valid.
            VERIFICAR(!(X.FTipo == "histogram" && Sufixo == "_bucket") && !(X.FTipo == "summary" && Sufixo.isEmpty()));
        }
        VERIFICAR(!(X.FTipo == "histogram" && Sufixo.isEmpty()));
        // Values go in as hex, so a "|" or "=" inside one cannot make two different label sets
        // look alike.
        for (auto It = Rotulos.begin(); It != Rotulos.end(); ++It)
            Serie += u'|' + It.key() + u'=' + QString::fromUtf8(It.value().toHex());
        VERIFICAR(!Series.contains(Serie));
        Series.insert(Serie);
    }
}

QByteArray Escapar(QByteArray X)
{
    // Backslashes go first; otherwise those added for quotes and line breaks would be doubled.
    return X.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
}

// The host's counters by name (and bucket), from whole lines in the plain
// form a counter is read in; its gauges are left out.
QMap<QByteArray, double> Contadores(const QByteArray &XTexto, const QByteArray &XRotulos)
{
    // No sign, Inf or NaN, so a counter read here is never negative.
    static const QRegularExpression Simples(QStringLiteral(R"re(^[0-9]+(\.[0-9]+)?([eE][+-]?[0-9]+)?$)re"));
    QList<std::pair<QByteArray, QByteArray>> Prefixos; // the key, and what a line of it begins with
    // XRotulos comes without its closing brace. Adding it here leaves out lines that carry further
    // labels.
    for (const char *N : {"smokeping_requests_total", "velmora_outages_total", "velmora_outage_seconds_total",
                          "smokeping_response_duration_seconds_sum", "smokeping_response_duration_seconds_count"})
        Prefixos.append({N, QByteArray(N) + XRotulos + "} "});
    for (const char *Le : Les) {
        const QByteArray B = QByteArray(Histograma) + "_bucket" + XRotulos + ",le=\"" + Le + "\"} ";
        Prefixos.append({B, B});
    }
    QMap<QByteArray, double> R;
    QList<QByteArray> L = XTexto.split('\n');
    // Drops whatever follows the last line end, so a cut last line is not counted.
    L.removeLast();
    for (const QByteArray &Linha : L) {
        if (!Linha.startsWith("smokeping_") && !Linha.startsWith("velmora_"))
            continue;
        for (const auto &[Nome, Prefixo] : Prefixos) {
            if (!Linha.startsWith(Prefixo))
                continue;
            const QByteArray V = Linha.mid(Prefixo.size());
            double D = 0;
            errno = 0;
            // Numero runs before errno is read. It already refuses overflow, so ERANGE here means
            // a value too small for a double, which is skipped.
            if (Simples.match(QString::fromLatin1(V)).hasMatch() && Numero(V, &D) && errno != ERANGE)
                R[Nome] = std::max(R.value(Nome, 0), D);
        }
    }
    return R;
}

// The lines of the file that are not the host's own samples.
QList<QByteArray> NaoNossas(const QByteArray &XTexto, const QByteArray &XRotulos)
{
    // Unlike Contadores, this covers the host's gauges too.
    static const QSet<QByteArray> Nomes = {
        "smokeping_requests_total",  "smokeping_response_duration_seconds_bucket",
        "smokeping_response_duration_seconds_sum", "smokeping_response_duration_seconds_count",
        "probe_success",             "probe_duration_seconds",
        "velmora_alarm_active",      "velmora_outages_total",
        "velmora_outage_seconds_total", "velmora_last_cycle_timestamp_seconds"};
    QList<QByteArray> R;
    for (const QByteArray &Linha : XTexto.split('\n')) {
        const qsizetype P = Linha.indexOf(XRotulos);
        const QByteArray Resto = P < 0 ? QByteArray() : Linha.mid(P + XRotulos.size());
        // The name must end right where the labels begin, and only the value or an le label may
        // follow. A line with the same host and ip plus another label is therefore not the host's
        // own.
        if (P < 0 || !Nomes.contains(Linha.left(P)) || !(Resto.startsWith("} ") || Resto.startsWith(",le=\"")))
            R << Linha;
    }
    return R;
}

void VerificarSerie(const QMap<QByteArray, double> &XAntes, const QMap<QByteArray, double> &XDepois,
                    const QByteArray &XRotulos)
{
    // The default of -1 makes a counter that has disappeared fail as well.
    for (auto It = XAntes.begin(); It != XAntes.end(); ++It)
        VERIFICAR(XDepois.value(It.key(), -1) >= It.value());
    double TmpAnterior = 0;
    for (const char *Le : Les) {
        const double V =
            XDepois.value(QByteArray(Histograma) + "_bucket" + XRotulos + ",le=\"" + Le + "\"} ", -1);
        // Buckets are cumulative, so none may be below the one before; a missing one reads as -1
        // and fails.
        VERIFICAR(V >= TmpAnterior);
        TmpAnterior = V;
    }
    // TmpAnterior now holds the +Inf bucket, which counts every observation.
    VERIFICAR(XDepois.value(QByteArray(Histograma) + "_count") == TmpAnterior);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *XDados, size_t XTam)
{
    // Points into the fuzzer's buffer without copying it, so it is valid only during this call.
    const QByteArray D = QByteArray::fromRawData(reinterpret_cast<const char *>(XDados), qsizetype(XTam));
    const qsizetype F = D.indexOf('\n');
    if (F < 0)
        return 0;
    const QList<QByteArray> C = D.left(F).split('\t');
    const QByteArray Arquivo = D.mid(F + 1);
    // A real line break would end the header, so byte 1 stands in for it.
    const auto Texto = [](QByteArray X) { return QString::fromUtf8(X.replace('\1', '\n')); };
    const QString Host = C.size() > 1 ? Texto(C[0]) : QStringLiteral("127.0.0.1");
    const QString Ip = C.size() > 1 ? Texto(C[1]) : Host;
    QByteArray Ciclos = C.size() > 2 ? C[2] : QByteArray();
    // At least one cycle always runs.
    if (Ciclos.isEmpty())
        Ciclos = "r";
    // Rows pair with the letters below by position: p is index 1, the row with only 2000. Rows 2
    // and 3 hold the same times; what sets row 3 apart is the flag passed to Ciclo.
    static const std::array<int32_t, 3> Tempos[] = {
        {150, 300, 450}, {-1, 2000, -1}, {-1, -1, -1}, {-1, -1, -1}, {30'000'000, -1, -1}};
    static const QByteArray Codigos = "rpqal";

    TMetricas M(QStringLiteral("/nonexistent/velmora.prom"));
    int64_t T = 1'700'000'000'000;
    for (const char K : Ciclos.left(64)) {
        // Other bytes pick a row too: x is 120, and 120 % 5 gives row 0. The cast keeps the index
        // from going negative where char is signed.
        const qsizetype I = Codigos.contains(K) ? Codigos.indexOf(K) : uint8_t(K) % 5;
        M.Ciclo(Host, Ip, Tempos[I], T += 2500, I == 3, 1000);
    }
    // Left open at the end, so that either the closing brace or an le label can follow.
    const QByteArray R = "{host=\"" + Escapar(Host.toUtf8()) + "\",ip=\"" + Escapar(Ip.toUtf8()) + '"';
    const QByteArray Primeira = M.Mesclar(Arquivo);
    VerificarTexto(Primeira);
    VerificarSerie(Contadores(Arquivo, R), Contadores(Primeira, R), R);
    // The count of line ends plus one is the number of pieces NaoNossas splits the text into. The
    // 30 lines left are the 21 buckets and one for each of the nine other names in Nomes.
    VERIFICAR(Primeira.count('\n') + 1 - NaoNossas(Primeira, R).size() == 30);

    // One more cycle, then the first output is merged again as if it were the file on disk.
    M.Ciclo(Host, Ip, {100, -1, 200}, T + 2500, false, 1000);
    const QByteArray Segunda = M.Mesclar(Primeira);
    VerificarTexto(Segunda);
    VerificarSerie(Contadores(Primeira, R), Contadores(Segunda, R), R);
    // Compares the lists whole, so the other lines must keep their order as well as their bytes.
    VERIFICAR(NaoNossas(Segunda, R) == NaoNossas(Primeira, R));
    return 0;
}
