#include "core/metricas/Metricas.h"

#include "core/comum/ArquivoCompartilhado.h"
#include "core/config/Configuracao.h"
#include "core/monitor/PingThread.h"

#include <QFile>
#include <QSettings>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Metrics files are small: a larger one is not ours.
constexpr size_t TamanhoMaximo = 4 * 1024 * 1024;
// Cycles held while the file cannot be written: a day and a half of them.
constexpr size_t MaxPendentes = 50000;

// Reply-time buckets: 50 µs doubling up to about 26 s, then +Inf.
constexpr int NumBaldes = 20;
constexpr int64_t LimiteBaldeUs(int XIndice)
{
    return int64_t(50) << XIndice;
}

// What files of earlier versions begin with.
constexpr std::string_view PrimeiraLinhaAntiga = "# HELP smokeping_requests_total Echo requests sent.";

enum class TTipo { Contador, Medidor, Histograma, Resumo, SemTipo };

enum TFamiliaNossa {
    Pedidos,
    Respostas,
    Sucesso,
    Duracao,
    Alarme,
    Quedas,
    SegundosQueda,
    UltimoCiclo,
    NumNossas
};

struct TNossa {
    std::string_view FNome;
    TTipo FTipo;
    std::string_view FCabecalho; // its # HELP and # TYPE lines
};

// In the order a new file has them.
const TNossa Nossas[NumNossas] = {
    {"smokeping_requests_total", TTipo::Contador,
     "# HELP smokeping_requests_total Echo requests sent.\n# TYPE smokeping_requests_total counter\n"},
    {"smokeping_response_duration_seconds", TTipo::Histograma,
     "# HELP smokeping_response_duration_seconds Reply times of the answered echo requests.\n"
     "# TYPE smokeping_response_duration_seconds histogram\n"},
    {"probe_success", TTipo::Medidor,
     "# HELP probe_success Whether the last cycle got an answer.\n# TYPE probe_success gauge\n"},
    {"probe_duration_seconds", TTipo::Medidor,
     "# HELP probe_duration_seconds Median reply time of the last cycle; its wait when none came.\n"
     "# TYPE probe_duration_seconds gauge\n"},
    {"velmora_alarm_active", TTipo::Medidor,
     "# HELP velmora_alarm_active Whether a connection-loss alarm is on for an outage going on.\n"
     "# TYPE velmora_alarm_active gauge\n"},
    {"velmora_outages_total", TTipo::Contador,
     "# HELP velmora_outages_total Outages begun: cycles in a row without any answer.\n"
     "# TYPE velmora_outages_total counter\n"},
    {"velmora_outage_seconds_total", TTipo::Contador,
     "# HELP velmora_outage_seconds_total Seconds spent in outages.\n# TYPE velmora_outage_seconds_total counter\n"},
    {"velmora_last_cycle_timestamp_seconds", TTipo::Medidor,
     "# HELP velmora_last_cycle_timestamp_seconds Unix time of the last evaluated cycle.\n"
     "# TYPE velmora_last_cycle_timestamp_seconds gauge\n"},
};

int Nossa(std::string_view XNome)
{
    for (int I = 0; I < NumNossas; ++I)
        if (Nossas[I].FNome == XNome)
            return I;
    return -1;
}

bool Digito(char C)
{
    return C >= '0' && C <= '9';
}

bool Branco(char C)
{
    return C == ' ' || C == '\t';
}

// A value as Prometheus's parser (Go's ParseFloat) takes it, in its plain
// forms only; one out of a double's range is refused there as well.
std::optional<double> Numero(std::string_view XTexto)
{
    std::string_view S = XTexto;
    const bool Menos = !S.empty() && S[0] == '-';
    if (!S.empty() && (S[0] == '+' || S[0] == '-'))
        S.remove_prefix(1);
    if (S == "Inf")
        return Menos ? -HUGE_VAL : HUGE_VAL;
    if (XTexto == "NaN")
        return std::nan("");
    size_t I = 0, TmpDigitos = 0;
    for (; I < S.size() && Digito(S[I]); ++I)
        ++TmpDigitos;
    if (I < S.size() && S[I] == '.')
        for (++I; I < S.size() && Digito(S[I]); ++I)
            ++TmpDigitos;
    if (TmpDigitos == 0)
        return std::nullopt;
    if (I < S.size() && (S[I] == 'e' || S[I] == 'E')) {
        if (++I < S.size() && (S[I] == '+' || S[I] == '-'))
            ++I;
        const size_t TmpExpoente = I;
        while (I < S.size() && Digito(S[I]))
            ++I;
        if (I == TmpExpoente)
            return std::nullopt;
    }
    double V = 0;
    const auto R = std::from_chars(S.data(), S.data() + S.size(), V);
    if (I != S.size() || R.ec != std::errc() || R.ptr != S.data() + S.size() || std::isinf(V))
        return std::nullopt;
    return Menos ? -V : V;
}

std::string Real(double X)
{
    char B[64];
    const auto R = std::to_chars(B, B + sizeof B, X);
    return std::string(B, R.ptr);
}

// What Prometheus refuses in a label value or a help text.
bool Utf8(std::string_view X)
{
    for (size_t I = 0; I < X.size();) {
        const auto C = uint8_t(X[I]);
        if (C < 0x80) {
            ++I;
            continue;
        }
        int N = 0;
        uint32_t V = 0, TmpMenor = 0;
        if ((C & 0xE0) == 0xC0) {
            N = 1, V = C & 0x1F, TmpMenor = 0x80;
        } else if ((C & 0xF0) == 0xE0) {
            N = 2, V = C & 0x0F, TmpMenor = 0x800;
        } else if ((C & 0xF8) == 0xF0) {
            N = 3, V = C & 0x07, TmpMenor = 0x10000;
        } else {
            return false;
        }
        for (int K = 1; K <= N; ++K) {
            if (I + size_t(K) >= X.size() || (uint8_t(X[I + size_t(K)]) & 0xC0) != 0x80)
                return false;
            V = (V << 6) | (uint8_t(X[I + size_t(K)]) & 0x3F);
        }
        if (V < TmpMenor || V > 0x10FFFF || (V >= 0xD800 && V <= 0xDFFF))
            return false;
        I += size_t(N) + 1;
    }
    return true;
}

std::string Escapar(std::string_view X)
{
    std::string R;
    R.reserve(X.size());
    for (const char C : X) {
        if (C == '\\')
            R += "\\\\";
        else if (C == '"')
            R += "\\\"";
        else if (C == '\n')
            R += "\\n";
        else
            R += C;
    }
    return R;
}

// The end of a metric (or label) name starting at XInicio; XInicio when none.
size_t FimDoNome(std::string_view L, size_t XInicio, bool XMetrica)
{
    const auto Letra = [XMetrica](char C) {
        return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_' || (XMetrica && C == ':');
    };
    if (XInicio >= L.size() || !Letra(L[XInicio]))
        return XInicio;
    size_t I = XInicio + 1;
    while (I < L.size() && (Letra(L[I]) || Digito(L[I])))
        ++I;
    return I;
}

uint64_t Potencia(int XCasas)
{
    uint64_t P = 1;
    for (int I = 0; I < XCasas; ++I)
        P *= 10;
    return P;
}

// A counter as the file holds it: a whole number of units (1, 1 ms, 1 µs)
// while it fits 64 bits, a double beyond, as a file may hold 1e30. It only
// ever grows: a fraction finer than its unit is rounded up.
class TContador {
public:
    TContador() = default;
    explicit TContador(int XCasas) : FCasas(XCasas) {}

    // False for what no counter holds: negative, NaN, infinite.
    bool Ler(std::string_view X)
    {
        const size_t TmpPonto = X.find('.');
        const std::string_view TmpInteira = X.substr(0, TmpPonto);
        const std::string_view TmpFracao = TmpPonto == X.npos ? std::string_view() : X.substr(TmpPonto + 1);
        const auto SoDigitos = [](std::string_view S) { return std::all_of(S.begin(), S.end(), Digito); };
        if (!TmpInteira.empty() && SoDigitos(TmpInteira) && SoDigitos(TmpFracao)) {
            uint64_t U = 0;
            bool TmpCabe = true;
            const auto Mais = [&](uint64_t XDigito) {
                TmpCabe = TmpCabe && !__builtin_mul_overflow(U, 10, &U) && !__builtin_add_overflow(U, XDigito, &U);
            };
            for (const char C : TmpInteira)
                Mais(uint64_t(C - '0'));
            for (size_t I = 0; I < size_t(FCasas); ++I)
                Mais(I < TmpFracao.size() ? uint64_t(TmpFracao[I] - '0') : 0);
            if (TmpFracao.size() > size_t(FCasas) &&
                TmpFracao.find_first_not_of('0', size_t(FCasas)) != std::string_view::npos)
                TmpCabe = TmpCabe && !__builtin_add_overflow(U, 1, &U);
            if (TmpCabe) {
                FReal = false;
                FUnidades = U;
                return true;
            }
        }
        const auto V = Numero(X);
        if (!V || !std::isfinite(*V) || *V < 0)
            return false;
        FReal = true;
        FValor = *V + 0.0; // no -0
        return true;
    }

    void Somar(uint64_t XUnidades)
    {
        if (!FReal) {
            if (!__builtin_add_overflow(FUnidades, XUnidades, &FUnidades))
                return;
            FUnidades -= XUnidades; // undo the wrap: go on from the value its text reads as
            FValor = *Numero(Texto());
            FReal = true;
        }
        FValor += double(XUnidades) / double(Potencia(FCasas));
    }

    void AoMenos(const TContador &X)
    {
        if (!FReal && !X.FReal)
            FUnidades = std::max(FUnidades, X.FUnidades);
        else if (X.Valor() > Valor() || (X.Valor() == Valor() && !X.FReal))
            *this = X;
    }

    std::string Texto() const
    {
        if (FReal)
            return Real(FValor);
        const uint64_t P = Potencia(FCasas);
        std::string R = std::to_string(FUnidades / P);
        if (const uint64_t TmpResto = FUnidades % P) {
            std::string F = std::to_string(TmpResto);
            F.insert(0, size_t(FCasas) - F.size(), '0');
            F.erase(F.find_last_not_of('0') + 1);
            R += '.' + F;
        }
        return R;
    }

private:
    double Valor() const { return FReal ? FValor : *Numero(Texto()); }

    int FCasas = 0;
    bool FReal = false;
    uint64_t FUnidades = 0;
    double FValor = 0;
};

// One watched host's series as this write leaves them.
struct TSerie {
    std::array<TContador, NumBaldes> FBaldes; // answers at or under each limit (cumulative)
    TContador FRespostas;                     // the histogram's _count and +Inf bucket
    TContador FSomaUs{6};                     // its _sum
    TContador FPedidos;                       // probes sent
    TContador FQuedas;                        // outages begun (cycles without any answer)
    TContador FMsQueda{3};                    // time spent in them
    bool FEmQueda = false;                    // the last cycle got no answer
    int FSucesso = 0;
    double FDuracaoSegundos = 0; // the last cycle's median reply time (its wait when none)
    int FAlarme = 0;             // an alarmed outage goes on
    int64_t FUltimoMs = 0;       // when the last cycle ran
};

// The bucket limits as written, and as read back.
const std::array<std::string, NumBaldes> &TextosLe()
{
    static const std::array<std::string, NumBaldes> T = [] {
        std::array<std::string, NumBaldes> R;
        for (int I = 0; I < NumBaldes; ++I)
            R[size_t(I)] = QByteArray::number(double(LimiteBaldeUs(I)) / 1e6, 'g', 6).toStdString();
        return R;
    }();
    return T;
}

int IndiceBalde(double XLe)
{
    for (int I = 0; I < NumBaldes; ++I)
        if (*Numero(TextosLe()[size_t(I)]) == XLe)
            return I;
    return -1;
}

// One line of the file as read, without its end.
struct TLinha {
    enum { Comentario, Ajuda, Tipo, Amostra } FEspecie = Comentario;
    std::string_view FTexto;
    std::string_view FNome;
    TTipo FTipo = TTipo::SemTipo;                                   // Tipo
    std::vector<std::pair<std::string_view, std::string>> FRotulos; // Amostra, unescaped, by name
    std::string_view FValor;                                        // Amostra, as written
    bool FFica = true;
    int FChave = -1; // Amostra of a series this write puts anew
};

bool LerAmostra(std::string_view L, TLinha &X)
{
    X.FEspecie = TLinha::Amostra;
    size_t I = FimDoNome(L, 0, true);
    if (I == 0)
        return false;
    X.FNome = L.substr(0, I);
    if (I < L.size() && L[I] == '{') {
        ++I;
        while (I < L.size() && L[I] != '}') {
            const size_t TmpFim = FimDoNome(L, I, false);
            if (TmpFim == I || TmpFim + 1 >= L.size() || L[TmpFim] != '=' || L[TmpFim + 1] != '"')
                return false;
            const std::string_view TmpNome = L.substr(I, TmpFim - I);
            std::string V;
            for (I = TmpFim + 2;; ++I) {
                if (I >= L.size())
                    return false;
                if (L[I] == '"')
                    break;
                if (L[I] == '\\') {
                    if (++I >= L.size() || (L[I] != '\\' && L[I] != '"' && L[I] != 'n'))
                        return false;
                    V += L[I] == 'n' ? '\n' : L[I];
                } else {
                    V += L[I];
                }
            }
            // Names with "__" are Prometheus's own; node_exporter refuses them.
            if (TmpNome.substr(0, 2) == "__" || !Utf8(V))
                return false;
            X.FRotulos.emplace_back(TmpNome, std::move(V));
            if (++I < L.size() && L[I] == ',')
                ++I;
            else if (I >= L.size() || L[I] != '}')
                return false;
        }
        if (I >= L.size())
            return false;
        ++I;
    }
    // The value, and nothing after it: node_exporter refuses a whole file
    // for one timestamp.
    const size_t TmpBrancos = I;
    while (I < L.size() && Branco(L[I]))
        ++I;
    const size_t TmpValor = I;
    while (I < L.size() && !Branco(L[I]))
        ++I;
    X.FValor = L.substr(TmpValor, I - TmpValor);
    while (I < L.size() && Branco(L[I]))
        ++I;
    if (TmpBrancos == TmpValor || I != L.size() || !Numero(X.FValor))
        return false;
    std::sort(X.FRotulos.begin(), X.FRotulos.end());
    for (size_t K = 1; K < X.FRotulos.size(); ++K)
        if (X.FRotulos[K].first == X.FRotulos[K - 1].first)
            return false;
    return true;
}

bool LerComentario(std::string_view L, TLinha &X)
{
    // Prometheus's parser takes the first word after "#" and blanks for HELP
    // or TYPE; only their plain forms are kept, another might be read as
    // something else.
    size_t I = 1;
    while (I < L.size() && Branco(L[I]))
        ++I;
    size_t F = I;
    while (F < L.size() && !Branco(L[F]))
        ++F;
    const std::string_view TmpPalavra = L.substr(I, F - I);
    if (TmpPalavra != "HELP" && TmpPalavra != "TYPE")
        return true;
    const bool TmpAjuda = TmpPalavra == "HELP";
    if (!L.starts_with(TmpAjuda ? "# HELP " : "# TYPE "))
        return false;
    const size_t TmpFim = FimDoNome(L, 7, true);
    if (TmpFim == 7 || TmpFim >= L.size() || L[TmpFim] != ' ')
        return false;
    X.FNome = L.substr(7, TmpFim - 7);
    const std::string_view TmpResto = L.substr(TmpFim + 1);
    if (TmpAjuda) {
        X.FEspecie = TLinha::Ajuda;
        for (size_t K = 0; K < TmpResto.size(); ++K)
            if (TmpResto[K] == '\\' && (++K >= TmpResto.size() || (TmpResto[K] != '\\' && TmpResto[K] != 'n')))
                return false;
        return Utf8(TmpResto);
    }
    X.FEspecie = TLinha::Tipo;
    static const std::pair<std::string_view, TTipo> Tipos[] = {{"counter", TTipo::Contador},
                                                               {"gauge", TTipo::Medidor},
                                                               {"histogram", TTipo::Histograma},
                                                               {"summary", TTipo::Resumo},
                                                               {"untyped", TTipo::SemTipo}};
    for (const auto &[N, T] : Tipos)
        if (TmpResto == N) {
            X.FTipo = T;
            return true;
        }
    return false;
}

// The lines of the text that may stay, each as it was. A last line without
// its end may have been cut: a whole file ends with one.
std::vector<TLinha> Linhas(std::string_view XTexto)
{
    std::vector<TLinha> R;
    for (size_t I = 0, F; (F = XTexto.find('\n', I)) != XTexto.npos; I = F + 1) {
        TLinha X;
        X.FTexto = XTexto.substr(I, F - I);
        if (X.FTexto == TMetricas::Marca) // written anew at the top
            continue;
        bool TmpBoa = true;
        if (X.FTexto.find_first_not_of(" \t") == X.FTexto.npos)
            X.FEspecie = TLinha::Comentario;
        else if (X.FTexto[0] == '#')
            TmpBoa = LerComentario(X.FTexto, X);
        else
            TmpBoa = LerAmostra(X.FTexto, X);
        if (TmpBoa)
            R.push_back(std::move(X));
    }
    return R;
}

using TTipos = std::map<std::string_view, TTipo>;

// The histogram or summary XNome is a sample of (its _bucket, _sum or _count).
std::optional<std::string_view> Base(std::string_view XNome, const TTipos &XTipos)
{
    for (const std::string_view S : {std::string_view("_bucket"), std::string_view("_sum"), std::string_view("_count")})
        if (XNome.size() > S.size() && XNome.ends_with(S)) {
            const auto It = XTipos.find(XNome.substr(0, XNome.size() - S.size()));
            if (It != XTipos.end() &&
                (It->second == TTipo::Histograma || (It->second == TTipo::Resumo && S != "_bucket")))
                return It->first;
        }
    return std::nullopt;
}

// A family in the new file: its header, then its lines in the order read,
// with the series this write puts anew where they were (or at its end).
struct TGrupo {
    std::string_view FNome;
    std::string_view FAjuda, FTipo;
    struct TItem {
        std::string_view FLinha;
        int FChave = -1;
    };
    std::vector<TItem> FCorpo;
    bool Tem(int XChave) const
    {
        return std::any_of(FCorpo.begin(), FCorpo.end(), [XChave](const TItem &I) { return I.FChave == XChave; });
    }
};

void Aplicar(TSerie &S, const std::array<int32_t, 3> &XTemposUs, int64_t XInicioMs, bool XAlarme, int XEsperaMs,
             int64_t &XContadaAteMs)
{
    int TmpRespostas = 0;
    for (const int32_t T : XTemposUs) {
        if (T < 0)
            continue;
        ++TmpRespostas;
        S.FRespostas.Somar(1);
        S.FSomaUs.Somar(uint64_t(T));
        for (int I = 0; I < NumBaldes; ++I)
            if (T <= LimiteBaldeUs(I))
                S.FBaldes[size_t(I)].Somar(1);
    }
    S.FPedidos.Somar(XTemposUs.size());
    S.FSucesso = TmpRespostas > 0 ? 1 : 0;
    S.FDuracaoSegundos = TmpRespostas > 0 ? MedianaDoCicloUs(XTemposUs) / 1e6 : double(XEsperaMs) / 1000.0;
    S.FAlarme = XAlarme ? 1 : 0;
    // An outage runs from its first cycle without an answer to the first
    // with one; its time is counted as it goes, so the counter grows while
    // it lasts. One going on when the host was taken up (a restart, another
    // window) is not counted again, nor is the time nobody watched.
    // A gap far longer than a cycle is time nobody watched (a sleep, a
    // stopped program): the outage ended where the watching did.
    if (S.FEmQueda && XContadaAteMs >= 0 && XInicioMs - XContadaAteMs > LimiteParadoMs) {
        S.FEmQueda = false;
        XContadaAteMs = -1;
    }
    if (S.FEmQueda && XContadaAteMs >= 0)
        S.FMsQueda.Somar(uint64_t(std::max<int64_t>(0, XInicioMs - XContadaAteMs)));
    if (TmpRespostas == 0) {
        if (!S.FEmQueda)
            S.FQuedas.Somar(1);
        S.FEmQueda = true;
        XContadaAteMs = XInicioMs;
    } else {
        S.FEmQueda = false;
        XContadaAteMs = -1;
    }
    S.FUltimoMs = XInicioMs;
}

std::string Milissegundos(int64_t X)
{
    const uint64_t A = X < 0 ? uint64_t(0) - uint64_t(X) : uint64_t(X);
    std::string F = std::to_string(A % 1000);
    F.insert(0, 3 - F.size(), '0');
    return (X < 0 ? "-" : "") + std::to_string(A / 1000) + '.' + F;
}

void Escrever(std::string &R, int XFamilia, const std::string &XRotulos, const TSerie &S)
{
    const auto Linha = [&](std::string_view XNome, const std::string &XValor) {
        R.append(XNome).append("{").append(XRotulos).append("} ").append(XValor).append("\n");
    };
    const std::string_view N = Nossas[XFamilia].FNome;
    switch (XFamilia) {
    case Pedidos:
        Linha(N, S.FPedidos.Texto());
        break;
    case Respostas:
        for (int I = 0; I < NumBaldes; ++I)
            R.append(N).append("_bucket{").append(XRotulos).append(",le=\"").append(TextosLe()[size_t(I)])
                .append("\"} ").append(S.FBaldes[size_t(I)].Texto()).append("\n");
        R.append(N).append("_bucket{").append(XRotulos).append(",le=\"+Inf\"} ").append(S.FRespostas.Texto())
            .append("\n");
        Linha(std::string(N) + "_sum", S.FSomaUs.Texto());
        Linha(std::string(N) + "_count", S.FRespostas.Texto());
        break;
    case Sucesso:
        Linha(N, std::to_string(S.FSucesso));
        break;
    case Duracao:
        Linha(N, QByteArray::number(S.FDuracaoSegundos, 'g', 15).toStdString());
        break;
    case Alarme:
        Linha(N, std::to_string(S.FAlarme));
        break;
    case Quedas:
        Linha(N, S.FQuedas.Texto());
        break;
    case SegundosQueda:
        Linha(N, S.FMsQueda.Texto());
        break;
    case UltimoCiclo:
        Linha(N, Milissegundos(S.FUltimoMs));
        break;
    }
}

// What is read back of a series this write puts anew: counters go on from
// it, and an outage it shows going on is not counted again.
void LerDeVolta(TSerie &S, const TLinha &X, int XFamilia, std::optional<double> XLe)
{
    const std::string_view N = X.FNome;
    const auto Contador = [&X](TContador &C) {
        TContador L = C;
        if (L.Ler(X.FValor))
            C.AoMenos(L);
    };
    switch (XFamilia) {
    case Pedidos:
        Contador(S.FPedidos);
        break;
    case Respostas:
        if (N.ends_with("_sum")) {
            Contador(S.FSomaUs);
        } else if (N.ends_with("_count") || *XLe == HUGE_VAL) {
            Contador(S.FRespostas);
        } else if (const int I = IndiceBalde(*XLe); I >= 0) {
            Contador(S.FBaldes[size_t(I)]);
        }
        break;
    case Sucesso:
        S.FEmQueda = S.FEmQueda || *Numero(X.FValor) == 0;
        break;
    case Quedas:
        Contador(S.FQuedas);
        break;
    case SegundosQueda:
        Contador(S.FMsQueda);
        break;
    default:
        break;
    }
}

} // namespace

const char *const TMetricas::Marca = "# Métricas do Velmora: cada janela regrava só as séries do host que vigia.";

QString LerArquivoMetricas(const QString &XDiretorio)
{
    const auto S = AbrirIni(XDiretorio);
    return S ? LerTexto(*S, QStringLiteral("Metricas/Arquivo")) : QString();
}

double MedianaDoCicloUs(const std::array<int32_t, 3> &XTemposUs)
{
    std::vector<int32_t> T;
    for (const int32_t X : XTemposUs)
        if (X >= 0)
            T.push_back(X);
    if (T.empty())
        return -1;
    std::sort(T.begin(), T.end());
    const size_t M = T.size() / 2;
    return T.size() % 2 ? double(T[M]) : (double(T[M - 1]) + double(T[M])) / 2;
}

namespace {

// What the file holds now; false, with the reason, when it may not be
// replaced: it is not one Velmora wrote, or it cannot be read (its other
// windows' series would be lost).
bool LerAtual(const QString &XArquivo, QByteArray *XTexto, QString *XErro)
{
    const auto Recusa = [XErro](const QString &XMotivo) {
        if (XErro)
            *XErro = XMotivo;
        return false;
    };
    const QString TmpAlheio =
        QStringLiteral("%1 não é um arquivo de métricas do Velmora e não será substituído").arg(XArquivo);
    std::string TmpTexto;
    int TmpErrno = 0;
    switch (LerArquivoComum(QFile::encodeName(XArquivo).toStdString(), TamanhoMaximo, &TmpTexto, &TmpErrno)) {
    case TArquivoComum::Ausente:
        XTexto->clear();
        return true;
    case TArquivoComum::Lido:
        break;
    case TArquivoComum::Pasta:
        return Recusa(QStringLiteral("%1 é uma pasta").arg(XArquivo));
    case TArquivoComum::Especial:
    case TArquivoComum::Grande:
        return Recusa(TmpAlheio);
    case TArquivoComum::Erro:
        return Recusa(QStringLiteral("não foi possível ler %1: %2").arg(XArquivo, qt_error_string(TmpErrno)));
    }
    *XTexto = QByteArray::fromStdString(TmpTexto);
    return TMetricas::DoVelmora(*XTexto) || Recusa(TmpAlheio);
}

} // namespace

TMetricas::TMetricas(const QString &XArquivo) : FArquivo(XArquivo) {}

bool TMetricas::DoVelmora(const QByteArray &XTexto)
{
    const qsizetype F = XTexto.indexOf('\n');
    const QByteArray TmpPrimeira = F < 0 ? XTexto : XTexto.left(F);
    return XTexto.trimmed().isEmpty() || TmpPrimeira == Marca ||
           TmpPrimeira == QByteArray::fromRawData(PrimeiraLinhaAntiga.data(), qsizetype(PrimeiraLinhaAntiga.size()));
}

bool TMetricas::Verificar(QString *XErro) const
{
    QByteArray TmpTexto;
    return LerAtual(FArquivo, &TmpTexto, XErro);
}

void TMetricas::Ciclo(const QString &XHost, const QString &XIp, const std::array<int32_t, 3> &XTemposUs,
                      int64_t XInicioMs, bool XAlarme, int XEsperaMs)
{
    FPendentes.push_back(TPedido{{XHost, XIp}, XTemposUs, XInicioMs, XAlarme, XEsperaMs});
    if (FPendentes.size() > MaxPendentes)
        FPendentes.pop_front();
}

QByteArray TMetricas::Compor(const QByteArray &XAtual, TEstado &XEstado) const
{
    // The hosts of the cycles to write, as labelled.
    std::vector<TChave> TmpChaves;
    std::vector<std::pair<std::string, std::string>> TmpRotulos;
    for (const TPedido &P : FPendentes)
        if (std::find(TmpChaves.begin(), TmpChaves.end(), P.FChave) == TmpChaves.end()) {
            TmpChaves.push_back(P.FChave);
            TmpRotulos.emplace_back(P.FChave.first.toStdString(), P.FChave.second.toStdString());
        }
    std::vector<TSerie> TmpSeries(TmpChaves.size());

    std::vector<TLinha> L = Linhas(std::string_view(XAtual.constData(), size_t(XAtual.size())));

    // The families' types: ours, then the first TYPE of each other name,
    // shortest first, so that one naming a sample of a histogram or summary
    // (its _bucket, _sum, _count) is dropped as Prometheus would refuse it.
    TTipos Tipos;
    for (const TNossa &N : Nossas)
        Tipos[N.FNome] = N.FTipo;
    std::map<std::string_view, TLinha *> TmpOutros;
    for (TLinha &X : L)
        if (X.FEspecie == TLinha::Tipo)
            X.FFica = !Tipos.count(X.FNome) && TmpOutros.emplace(X.FNome, &X).second;
    std::vector<TLinha *> TmpPorTamanho;
    for (const auto &[N, X] : TmpOutros)
        TmpPorTamanho.push_back(X);
    std::stable_sort(TmpPorTamanho.begin(), TmpPorTamanho.end(),
                     [](const TLinha *A, const TLinha *B) { return A->FNome.size() < B->FNome.size(); });
    for (TLinha *X : TmpPorTamanho) {
        X->FFica = !Base(X->FNome, Tipos);
        if (X->FFica)
            Tipos[X->FNome] = X->FTipo;
    }
    const auto Familia = [&Tipos](std::string_view XNome) {
        return Tipos.count(XNome) ? XNome : Base(XNome, Tipos).value_or(XNome);
    };

    std::map<std::string_view, bool> TmpComAjuda;
    std::map<std::string, bool> TmpVistas;
    for (TLinha &X : L) {
        if (X.FEspecie == TLinha::Ajuda) {
            X.FFica = Nossa(X.FNome) < 0 && !Base(X.FNome, Tipos) && TmpComAjuda.emplace(X.FNome, true).second;
        } else if (X.FEspecie == TLinha::Amostra) {
            // What the family's type asks of its samples: a bucket has its
            // limit, a summary's quantile its quantile, _sum and _count none.
            const std::string_view F = Familia(X.FNome);
            const auto It = Tipos.find(F);
            const TTipo T = It == Tipos.end() ? TTipo::SemTipo : It->second;
            const std::string_view TmpSufixo = X.FNome.substr(F.size());
            const std::string_view TmpEspecial =
                T == TTipo::Histograma ? "le" : T == TTipo::Resumo ? "quantile" : std::string_view();
            std::optional<double> TmpLimite;
            std::string TmpSerie = std::string(X.FNome) + '\0';
            std::vector<std::pair<std::string_view, std::string_view>> TmpDemais;
            for (const auto &[N, V] : X.FRotulos) {
                if (!TmpEspecial.empty() && N == TmpEspecial) {
                    TmpLimite = Numero(V);
                    if (!TmpLimite || std::isnan(*TmpLimite))
                        TmpLimite = std::nullopt, X.FFica = false;
                } else {
                    TmpDemais.emplace_back(N, V);
                    TmpSerie.append(N).append(1, '\0').append(V).append(1, '\0');
                }
            }
            const bool TmpPedeLimite = (T == TTipo::Histograma && TmpSufixo == "_bucket") ||
                                       (T == TTipo::Resumo && TmpSufixo.empty());
            if (TmpPedeLimite != bool(TmpLimite) || (T == TTipo::Histograma && TmpSufixo.empty()))
                X.FFica = false;
            if (!X.FFica)
                continue;
            if (TmpLimite)
                TmpSerie += Real(*TmpLimite + 0.0);
            const int TmpNossa = Nossa(F);
            if (TmpNossa >= 0 && TmpDemais.size() == 2 && TmpDemais[0].first == "host" && TmpDemais[1].first == "ip")
                for (size_t K = 0; K < TmpRotulos.size(); ++K)
                    if (TmpDemais[0].second == TmpRotulos[K].first && TmpDemais[1].second == TmpRotulos[K].second) {
                        X.FChave = int(K);
                        LerDeVolta(TmpSeries[K], X, TmpNossa, TmpLimite);
                    }
            // One line per series: node_exporter takes a repeated one for an error.
            if (X.FChave < 0)
                X.FFica = TmpVistas.emplace(std::move(TmpSerie), true).second;
        }
    }

    // A file cut after the buckets, or written by hand: its buckets are
    // brought up to each other and the count up to them, never down.
    for (TSerie &S : TmpSeries) {
        for (size_t I = 1; I < S.FBaldes.size(); ++I)
            S.FBaldes[I].AoMenos(S.FBaldes[I - 1]);
        S.FRespostas.AoMenos(S.FBaldes.back());
    }
    for (const TPedido &P : FPendentes) {
        const auto K = size_t(std::find(TmpChaves.begin(), TmpChaves.end(), P.FChave) - TmpChaves.begin());
        if (!XEstado.FTemChave || XEstado.FChave != P.FChave) {
            XEstado.FChave = P.FChave;
            XEstado.FTemChave = true;
            XEstado.FContadaAteMs = -1;
        }
        Aplicar(TmpSeries[K], P.FTemposUs, P.FInicioMs, P.FAlarme, P.FEsperaMs, XEstado.FContadaAteMs);
    }

    // Families in the order the file has them, ours that it lacks at the end.
    std::vector<TGrupo> Grupos;
    std::map<std::string_view, size_t> TmpIndices;
    const auto Grupo = [&](std::string_view XNome) {
        const auto [It, TmpNovo] = TmpIndices.emplace(XNome, Grupos.size());
        if (TmpNovo)
            Grupos.push_back(TGrupo{XNome, {}, {}, {}});
        return It->second;
    };
    std::vector<std::string_view> TmpCabeca;
    size_t TmpAtual = std::string_view::npos; // the family of the last line kept
    for (const TLinha &X : L) {
        if (X.FEspecie == TLinha::Comentario) {
            if (TmpAtual < Grupos.size())
                Grupos[TmpAtual].FCorpo.push_back({X.FTexto});
            else
                TmpCabeca.push_back(X.FTexto);
        } else if (X.FEspecie != TLinha::Amostra && Nossa(X.FNome) >= 0) {
            TmpAtual = Grupo(X.FNome); // our header, written anew where it was
        } else if (!X.FFica) {
            continue;
        } else if (X.FEspecie == TLinha::Ajuda) {
            Grupos[TmpAtual = Grupo(X.FNome)].FAjuda = X.FTexto;
        } else if (X.FEspecie == TLinha::Tipo) {
            Grupos[TmpAtual = Grupo(X.FNome)].FTipo = X.FTexto;
        } else {
            TGrupo &G = Grupos[TmpAtual = Grupo(Familia(X.FNome))];
            if (X.FChave < 0)
                G.FCorpo.push_back({X.FTexto});
            else if (!G.Tem(X.FChave))
                G.FCorpo.push_back({{}, X.FChave});
        }
    }
    for (const TNossa &N : Nossas) {
        TGrupo &G = Grupos[Grupo(N.FNome)];
        for (size_t K = 0; K < TmpChaves.size(); ++K)
            if (!G.Tem(int(K)))
                G.FCorpo.push_back({{}, int(K)});
    }

    std::vector<std::string> TmpRotulosEscritos;
    for (const auto &[H, I] : TmpRotulos)
        TmpRotulosEscritos.push_back("host=\"" + Escapar(H) + "\",ip=\"" + Escapar(I) + '"');
    std::string R = std::string(Marca) + '\n';
    for (const std::string_view C : TmpCabeca)
        R.append(C).append("\n");
    for (const TGrupo &G : Grupos) {
        const int TmpNossa = Nossa(G.FNome);
        if (TmpNossa >= 0)
            R.append(Nossas[TmpNossa].FCabecalho);
        for (const std::string_view C : {G.FAjuda, G.FTipo})
            if (TmpNossa < 0 && !C.empty())
                R.append(C).append("\n");
        for (const TGrupo::TItem &I : G.FCorpo)
            if (I.FChave < 0)
                R.append(I.FLinha).append("\n");
            else
                Escrever(R, TmpNossa, TmpRotulosEscritos[size_t(I.FChave)], TmpSeries[size_t(I.FChave)]);
    }
    return QByteArray::fromStdString(R);
}

QByteArray TMetricas::Mesclar(const QByteArray &XAtual)
{
    const QByteArray R = Compor(XAtual, FEstado);
    FPendentes.clear();
    return R;
}

bool TMetricas::Gravar(QString *XErro)
{
    TTravaArquivo TmpTrava(FArquivo + QStringLiteral(".trava"));
    const TTravado TmpTravado(TmpTrava);
    QByteArray TmpAtual;
    if (!LerAtual(FArquivo, &TmpAtual, XErro))
        return false;
    // The cycles count once: only when the file that has them is in place.
    TEstado TmpEstado = FEstado;
    if (!GravarArquivo(FArquivo, Compor(TmpAtual, TmpEstado), XErro))
        return false;
    FEstado = TmpEstado;
    FPendentes.clear();
    return true;
}

TGravadorMetricas::TGravadorMetricas(const QString &XArquivo, std::function<void(const QString &)> XFalha)
    : FMetricas(XArquivo), FFalha(std::move(XFalha))
{
    FThread = std::thread([this] { Rodar(); });
}

TGravadorMetricas::~TGravadorMetricas()
{
    {
        std::lock_guard<std::mutex> L(FMutex);
        FFim = true;
    }
    FMudou.notify_all();
    FThread.join();
}

void TGravadorMetricas::Ciclo(const QString &XHost, const QString &XIp, const std::array<int32_t, 3> &XTemposUs,
                              int64_t XInicioMs, bool XAlarme, int XEsperaMs)
{
    {
        std::lock_guard<std::mutex> L(FMutex);
        FFila.push_back(TPedido{XHost, XIp, XTemposUs, XInicioMs, XAlarme, XEsperaMs});
    }
    FMudou.notify_all();
}

void TGravadorMetricas::Esvaziar()
{
    std::unique_lock<std::mutex> L(FMutex);
    FMudou.wait(L, [this] { return FFila.empty() && !FOcupado; });
}

void TGravadorMetricas::Rodar()
{
    const auto Falhou = [this](const QString &XTexto) {
        const QString TmpTexto = QStringLiteral("Métricas não gravadas: %1").arg(XTexto);
        if (TmpTexto == FUltimaFalha)
            return;
        FUltimaFalha = TmpTexto;
        if (FFalha)
            FFalha(TmpTexto);
    };
    // A file that is not ours is said at once, not at the first cycle.
    QString TmpErro;
    if (!FMetricas.Verificar(&TmpErro))
        Falhou(TmpErro);
    std::unique_lock<std::mutex> L(FMutex);
    for (;;) {
        FMudou.wait(L, [this] { return FFim || !FFila.empty(); });
        if (FFila.empty())
            return; // FFim, nothing left
        // Every queued cycle counts; one write covers them all.
        std::deque<TPedido> TmpLote;
        TmpLote.swap(FFila);
        FOcupado = true;
        L.unlock();
        for (const TPedido &P : TmpLote)
            FMetricas.Ciclo(P.FHost, P.FIp, P.FTemposUs, P.FInicioMs, P.FAlarme, P.FEsperaMs);
        if (FMetricas.Gravar(&TmpErro))
            FUltimaFalha.clear();
        else
            Falhou(TmpErro);
        L.lock();
        FOcupado = false;
        FMudou.notify_all();
    }
}
