#include "core/historico/Historico.h"

#include "core/comum/ArquivoCompartilhado.h"
#include "core/config/Configuracao.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSettings>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <string>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using TRelogio = std::chrono::steady_clock;

constexpr int64_t MinutoMs = 60000;
constexpr int64_t DiaMs = 86400000;
constexpr int64_t SemMinuto = std::numeric_limits<int64_t>::min();
constexpr int VersaoEsquema = 2;
constexpr int64_t HoraMs = 3600 * 1000LL;
// Another window commits in well under a millisecond; a second of waiting
// means it is stuck, and the write is tried again a few times before the
// cycle is given up.
constexpr int EsperaOcupadoMs = 1000;
constexpr int TentativasOcupado = 8;
// Old rows go in small transactions, so a cycle never waits long behind them.
constexpr int LinhasPorPasso = 1000;
constexpr auto IntervaloLimpeza = std::chrono::hours(1);
// A file that could not be opened, or only for reading, is tried again this
// often; the cycles in between are dropped.
constexpr auto IntervaloReabrir = std::chrono::seconds(60);
// Two cycles of one address in one millisecond: the later moves on by 1 ms.
constexpr int MaxDeslocamentos = 1000;

const char *const Esquema = R"(
CREATE TABLE IF NOT EXISTS enderecos(
    id INTEGER PRIMARY KEY,
    texto TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS ciclos(
    endereco INTEGER NOT NULL,
    inicio INTEGER NOT NULL,
    t1 INTEGER, t2 INTEGER, t3 INTEGER,
    PRIMARY KEY(endereco, inicio)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS minutos(
    endereco INTEGER NOT NULL,
    minuto INTEGER NOT NULL,
    enviados INTEGER NOT NULL,
    perdidos INTEGER NOT NULL,
    minimo INTEGER, p10 INTEGER, p25 INTEGER, p50 INTEGER, p75 INTEGER, p90 INTEGER, maximo INTEGER,
    PRIMARY KEY(endereco, minuto)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS quedas(
    id INTEGER PRIMARY KEY,
    endereco INTEGER NOT NULL,
    inicio INTEGER NOT NULL,
    fim INTEGER,
    alarme INTEGER NOT NULL DEFAULT 0,
    parada INTEGER NOT NULL DEFAULT 0,
    vaga INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS horas(
    endereco INTEGER NOT NULL,
    hora INTEGER NOT NULL,
    enviados INTEGER NOT NULL,
    perdidos INTEGER NOT NULL,
    minimo INTEGER, maximo INTEGER, s10 INTEGER, s50 INTEGER, s90 INTEGER,
    PRIMARY KEY(endereco, hora)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS degradacoes(
    id INTEGER PRIMARY KEY,
    endereco INTEGER NOT NULL,
    inicio INTEGER NOT NULL,
    fim INTEGER,
    vaga INTEGER NOT NULL DEFAULT 0);
-- The windows running on an address now, by seat: an open outage is theirs
-- until the last of them stops or is gone.
CREATE TABLE IF NOT EXISTS vigias(
    endereco INTEGER NOT NULL,
    vaga INTEGER NOT NULL,
    PRIMARY KEY(endereco, vaga)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS degradacoes_endereco ON degradacoes(endereco, inicio);
CREATE INDEX IF NOT EXISTS quedas_endereco ON quedas(endereco, inicio);
CREATE INDEX IF NOT EXISTS quedas_abertas ON quedas(endereco) WHERE fim IS NULL;
)";

// An hour's row: the sums of its minutes, each minute's percentiles
// weighted by its answers (a minute's times are NULL exactly when nothing
// answered), so that any whole number of hours adds up from it.
const char *const SomasDaHora = R"(
SELECT endereco, minuto - minuto % 3600000 AS hora, SUM(enviados), SUM(perdidos), MIN(minimo), MAX(maximo),
    SUM(p10 * (enviados - perdidos)), SUM(p50 * (enviados - perdidos)), SUM(p90 * (enviados - perdidos))
FROM minutos)";

int64_t MinutoDe(int64_t XMs)
{
    const int64_t TmpResto = XMs % MinutoMs;
    return XMs - (TmpResto < 0 ? TmpResto + MinutoMs : TmpResto);
}

int64_t AgoraMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

int Primario(int XRc)
{
    return XRc & 0xff;
}

bool Corrompido(int XRc)
{
    return Primario(XRc) == SQLITE_CORRUPT || Primario(XRc) == SQLITE_NOTADB;
}

// Only a regular file is handed to SQLite: a FIFO under that name would
// block its first read for ever.
enum class TTipoArquivo { Comum, Ausente, Outro };

TTipoArquivo TipoArquivo(const QByteArray &XNome, struct stat *XInfo = nullptr)
{
    struct stat TmpInfo {};
    if (::lstat(XNome.constData(), &TmpInfo) != 0)
        return errno == ENOENT ? TTipoArquivo::Ausente : TTipoArquivo::Outro;
    if (XInfo)
        *XInfo = TmpInfo;
    return S_ISREG(TmpInfo.st_mode) ? TTipoArquivo::Comum : TTipoArquivo::Outro;
}

// One prepared statement, reset when it goes out of use.
class TComando {
public:
    TComando(sqlite3 *XDb, const char *XSql)
    {
        FRc = sqlite3_prepare_v2(XDb, XSql, -1, &FStmt, nullptr);
        FProprio = true;
    }
    explicit TComando(sqlite3_stmt *XStmt, int XRc) : FStmt(XStmt), FRc(XRc) {}
    ~TComando()
    {
        if (!FStmt)
            return;
        if (FProprio) {
            sqlite3_finalize(FStmt);
        } else {
            sqlite3_reset(FStmt);
            sqlite3_clear_bindings(FStmt);
        }
    }
    TComando(const TComando &) = delete;
    TComando &operator=(const TComando &) = delete;

    bool Ok() const { return FStmt != nullptr && FRc == SQLITE_OK; }
    int Erro() const { return FRc; }

    void Ligar(int XIndice, int64_t XValor) { sqlite3_bind_int64(FStmt, XIndice, XValor); }
    // Nothing is NULL.
    void LigarOpcional(int XIndice, std::optional<int64_t> XValor)
    {
        if (XValor)
            sqlite3_bind_int64(FStmt, XIndice, *XValor);
        else
            sqlite3_bind_null(FStmt, XIndice);
    }
    void Ligar(int XIndice, const QString &XTexto)
    {
        const QByteArray TmpUtf8 = XTexto.toUtf8();
        sqlite3_bind_text(FStmt, XIndice, TmpUtf8.constData(), int(TmpUtf8.size()), SQLITE_TRANSIENT);
    }
    // -1 (nothing answered, or lost) is NULL in the file.
    void LigarTempo(int XIndice, int32_t XUs)
    {
        if (XUs < 0)
            sqlite3_bind_null(FStmt, XIndice);
        else
            sqlite3_bind_int64(FStmt, XIndice, XUs);
    }

    int Passo() { return FRc = sqlite3_step(FStmt); }
    // Runs a statement that returns no rows; SQLITE_OK when it went through.
    int Executar()
    {
        if (!Ok())
            return FRc == SQLITE_OK ? SQLITE_ERROR : FRc;
        const int TmpRc = Passo();
        return TmpRc == SQLITE_DONE || TmpRc == SQLITE_ROW ? SQLITE_OK : TmpRc;
    }

    int64_t Inteiro(int XColuna) const { return sqlite3_column_int64(FStmt, XColuna); }
    bool Nulo(int XColuna) const { return sqlite3_column_type(FStmt, XColuna) == SQLITE_NULL; }
    int32_t Tempo(int XColuna) const
    {
        if (Nulo(XColuna))
            return -1;
        const int64_t TmpUs = sqlite3_column_int64(FStmt, XColuna);
        return TmpUs < 0 || TmpUs > std::numeric_limits<int32_t>::max() ? -1 : int32_t(TmpUs);
    }
    QString Texto(int XColuna) const
    {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(FStmt, XColuna)),
                                 sqlite3_column_bytes(FStmt, XColuna));
    }

private:
    sqlite3_stmt *FStmt = nullptr;
    int FRc = SQLITE_OK;
    bool FProprio = false;
};

int ExecutarSql(sqlite3 *XDb, const char *XSql)
{
    return sqlite3_exec(XDb, XSql, nullptr, nullptr, nullptr);
}

// What went wrong, each said once.
enum class TFalha { Corrompido, Cheio, SemPermissao, Ocupado, Abrir, Gravar };

// The file and all that happens to it; lives on the writer's thread.
class TGravador {
public:
    TGravador(const QString &XArquivo, TRetencao XRetencao, std::function<void(const QString &)> XAvisar)
        : FArquivo(XArquivo), FNome(QFile::encodeName(XArquivo)), FRetencao(XRetencao), FAvisar(std::move(XAvisar))
    {
    }
    ~TGravador() { Fechar(); }
    TGravador(const TGravador &) = delete;
    TGravador &operator=(const TGravador &) = delete;

    void Ciclo(const QString &XEndereco, const TCicloHistorico &XCiclo);
    void Alarme(const QString &XEndereco, int64_t XQuandoMs);
    void Degradacao(const QString &XEndereco, int64_t XQuandoMs, bool XInicio);
    void Parada(const QString &XEndereco, int64_t XQuandoMs);

    bool TemLimpeza() const { return FLimpeza.FAtiva; }
    void PassoLimpeza();
    // time_point::max() until the file has been opened.
    TRelogio::time_point ProximaLimpeza() const { return FProximaLimpeza; }
    void LimpezaVenceu();

private:
    struct TEndereco {
        int64_t FId = -1;
        int64_t FUltimoMinuto = SemMinuto; // minute of this writer's previous cycle
        bool FVigia = false;               // our seat is in vigias for it since the last stop
    };
    struct TLimpeza {
        bool FAtiva = false;
        int64_t FCorteCiclos = 0;
        int64_t FCorteMinutos = 0;
        std::vector<int64_t> FEnderecos;
        size_t FIndice = 0;
        int FFase = 0; // 0 cycles, 1 minutes, 2 hours
    };

    // Opens the file at the first need; false while it cannot be written.
    bool Pronto();
    int Abrir(bool *XCorrompido);
    void Fechar();
    bool PorDeLado();
    void Falhou(int XRc);
    void Avisar(TFalha XFalha, const QString &XTexto);
    sqlite3_stmt *Preparado(const char *XSql, int *XRc);
    TComando Comando(const char *XSql);
    // Runs XCorpo in a write transaction of its own, again while another
    // window holds the file.
    int Transacao(const std::function<int()> &XCorpo);
    // Runs XAcao; a corrupt file found on the way is set aside and XAcao
    // tried once more on the new one. Other faults are said and the request dropped.
    void Gravar(const std::function<int()> &XAcao);

    int IdEndereco(const QString &XEndereco, int64_t *XId);
    int Resumir(int64_t XId, int64_t XMinutoMs);
    // Places a cycle just written among the address's outages.
    int AnotarQueda(int64_t XId, int64_t XInicioMs, bool XRespondido);
    // Whether a seat in vigias belongs to a window still running.
    bool VigiaViva(int64_t XVaga, bool XAbertura) const;
    int FecharDeixadas(bool XAbertura);
    int ResumirFaltantes();
    void AgendarLimpeza();

    QString FArquivo;
    QByteArray FNome;
    TRetencao FRetencao;
    std::function<void(const QString &)> FAvisar;
    sqlite3 *FDb = nullptr;
    std::unordered_map<const char *, sqlite3_stmt *> FPreparados;
    std::unique_ptr<TTravaArquivo> FTrava;
    int FVaga = 0;
    bool FAbriuAntes = false;
    std::map<QString, TEndereco> FEnderecos;
    std::set<TFalha> FDitas;
    TRelogio::time_point FReabrirEm{};
    TRelogio::time_point FProximaLimpeza = TRelogio::time_point::max();
    TLimpeza FLimpeza;
};

sqlite3_stmt *TGravador::Preparado(const char *XSql, int *XRc)
{
    auto It = FPreparados.find(XSql);
    if (It != FPreparados.end()) {
        *XRc = SQLITE_OK;
        return It->second;
    }
    sqlite3_stmt *TmpStmt = nullptr;
    *XRc = sqlite3_prepare_v3(FDb, XSql, -1, SQLITE_PREPARE_PERSISTENT, &TmpStmt, nullptr);
    if (*XRc != SQLITE_OK || !TmpStmt)
        return nullptr;
    FPreparados.emplace(XSql, TmpStmt);
    return TmpStmt;
}

TComando TGravador::Comando(const char *XSql)
{
    int TmpRc = SQLITE_OK;
    sqlite3_stmt *TmpStmt = Preparado(XSql, &TmpRc);
    return TComando(TmpStmt, TmpRc);
}

void TGravador::Avisar(TFalha XFalha, const QString &XTexto)
{
    if (FDitas.insert(XFalha).second)
        FAvisar(XTexto);
}

void TGravador::Fechar()
{
    for (auto &P : FPreparados)
        sqlite3_finalize(P.second);
    FPreparados.clear();
    if (FDb)
        sqlite3_close_v2(FDb);
    FDb = nullptr;
    FEnderecos.clear();
    FLimpeza = TLimpeza{};
}

bool TGravador::Pronto()
{
    if (FDb)
        return true;
    if (TRelogio::now() < FReabrirEm)
        return false;
    int TmpRc = SQLITE_OK;
    bool TmpCorrompido = false;
    for (int Tentativa = 1;; ++Tentativa) {
        TmpRc = Abrir(&TmpCorrompido);
        if (TmpRc != SQLITE_OK && TmpCorrompido && PorDeLado())
            TmpRc = Abrir(&TmpCorrompido);
        if (TmpRc == SQLITE_OK) {
            FAbriuAntes = true;
            return true;
        }
        Fechar();
        // Two windows making the file at once: the other one is done soon.
        if (Primario(TmpRc) != SQLITE_BUSY || Tentativa >= TentativasOcupado)
            break;
    }
    if (Primario(TmpRc) != SQLITE_BUSY)
        FReabrirEm = TRelogio::now() + IntervaloReabrir;
    if (TmpCorrompido)
        TmpRc = SQLITE_CANTOPEN; // set aside already, or could not be
    Falhou(TmpRc);
    return false;
}

int TGravador::Abrir(bool *XCorrompido)
{
    *XCorrompido = false;
    struct stat TmpInfo {};
    const TTipoArquivo TmpTipo = TipoArquivo(FNome, &TmpInfo);
    if (TmpTipo == TTipoArquivo::Outro)
        return SQLITE_CANTOPEN;
    int TmpRc = sqlite3_open_v2(FNome.constData(), &FDb,
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (TmpRc != SQLITE_OK)
        return TmpRc;
    sqlite3_extended_result_codes(FDb, 1);
    sqlite3_busy_timeout(FDb, EsperaOcupadoMs);
    if (sqlite3_db_readonly(FDb, "main") == 1)
        return SQLITE_READONLY;
    // Root makes the file in a user's folder: it goes to that user, or a
    // later run of theirs could not write it. SQLite gives its -wal and -shm
    // files the owner of this one.
    if (TmpTipo == TTipoArquivo::Ausente && ::geteuid() == 0) {
        struct stat TmpPasta {};
        if (::stat(QFile::encodeName(QFileInfo(FArquivo).absolutePath()).constData(), &TmpPasta) == 0 &&
            TmpPasta.st_uid != 0)
            (void)::chown(FNome.constData(), TmpPasta.st_uid, TmpPasta.st_gid);
    }

    const auto Checar = [&](int XRc) {
        if (Corrompido(XRc))
            *XCorrompido = true;
        return XRc;
    };
    {
        // Several windows read and write it at once; a crash loses no
        // committed cycle, and a power cut at most the last few.
        TComando TmpModo(FDb, "PRAGMA journal_mode=WAL");
        if (!TmpModo.Ok())
            return Checar(TmpModo.Erro());
        TmpRc = TmpModo.Passo();
        if (TmpRc != SQLITE_ROW && TmpRc != SQLITE_DONE)
            return Checar(TmpRc);
    }
    if ((TmpRc = ExecutarSql(FDb, "PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=4194304")) != SQLITE_OK)
        return Checar(TmpRc);
    {
        TComando TmpCheca(FDb, "PRAGMA quick_check(1)");
        if (!TmpCheca.Ok())
            return Checar(TmpCheca.Erro());
        TmpRc = TmpCheca.Passo();
        if (TmpRc != SQLITE_ROW)
            return Checar(TmpRc);
        if (TmpCheca.Texto(0) != u"ok") {
            *XCorrompido = true;
            return SQLITE_CORRUPT;
        }
    }
    TmpRc = Transacao([this] {
        int TmpRc = ExecutarSql(FDb, Esquema);
        if (TmpRc != SQLITE_OK)
            return TmpRc;
        // A newer program's file keeps its number.
        TComando TmpVersao(FDb, "PRAGMA user_version");
        if ((TmpRc = TmpVersao.Passo()) != SQLITE_ROW)
            return TmpRc;
        const int64_t TmpVersaoAntes = TmpVersao.Inteiro(0);
        if (TmpVersaoAntes >= VersaoEsquema)
            return SQLITE_OK;
        // A file of the first version has its minutes without hours.
        if (TmpVersaoAntes == 1 &&
            (TmpRc = ExecutarSql(FDb, (std::string("INSERT OR REPLACE INTO horas ") + SomasDaHora +
                                       " GROUP BY endereco, hora")
                                          .c_str())) != SQLITE_OK)
            return TmpRc;
        return ExecutarSql(FDb, ("PRAGMA user_version=" + std::to_string(VersaoEsquema)).c_str());
    });
    if (TmpRc != SQLITE_OK)
        return Checar(TmpRc);

    // The seat tells the outages of live windows from those a crash left open.
    if (!FTrava)
        FTrava = std::make_unique<TTravaArquivo>(FArquivo + QStringLiteral(".trava"));
    FVaga = FTrava->TomarVaga();
    if ((TmpRc = FecharDeixadas(!FAbriuAntes)) != SQLITE_OK)
        return Checar(TmpRc);
    if ((TmpRc = ResumirFaltantes()) != SQLITE_OK)
        return Checar(TmpRc);
    AgendarLimpeza();
    return SQLITE_OK;
}

bool TGravador::PorDeLado()
{
    Fechar();
    const QString TmpBase = FArquivo + QStringLiteral(".corrompido-") +
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString TmpDestino = TmpBase;
    for (int N = 2; QFileInfo::exists(TmpDestino) || QFileInfo::exists(TmpDestino + QStringLiteral("-wal")); ++N)
        TmpDestino = TmpBase + QStringLiteral("-%1").arg(N);
    if (::rename(FNome.constData(), QFile::encodeName(TmpDestino).constData()) != 0) {
        Avisar(TFalha::Abrir, QStringLiteral("Histórico: %1 está corrompido e não pôde ser posto de lado; os ciclos "
                                             "não estão sendo gravados.")
                                  .arg(FArquivo));
        return false;
    }
    // Its journal goes with it: the two together are what a rescue needs.
    for (const char *Sufixo : {"-wal", "-shm"}) {
        const QByteArray TmpDe = FNome + Sufixo;
        if (TipoArquivo(TmpDe) == TTipoArquivo::Comum)
            (void)::rename(TmpDe.constData(), (QFile::encodeName(TmpDestino) + Sufixo).constData());
    }
    // Said every time: each is a file of its own the user may want back.
    FAvisar(QStringLiteral("Histórico: %1 estava corrompido e foi guardado como %2; um novo histórico foi iniciado.")
                .arg(FArquivo, QFileInfo(TmpDestino).fileName()));
    return true;
}

void TGravador::Falhou(int XRc)
{
    switch (Primario(XRc)) {
    case SQLITE_FULL:
        Avisar(TFalha::Cheio,
               QStringLiteral("Histórico: disco cheio; os ciclos não estão sendo gravados em %1.").arg(FArquivo));
        return;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        Avisar(TFalha::SemPermissao,
               QStringLiteral("Histórico: sem permissão para gravar %1; os ciclos não estão sendo gravados.")
                   .arg(FArquivo));
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        // Another window holds the file for too long; the next cycle tries again.
        Avisar(TFalha::Ocupado,
               QStringLiteral("Histórico: %1 ficou ocupado por outra janela; ciclos foram descartados.").arg(FArquivo));
        return;
    case SQLITE_CANTOPEN:
        Avisar(TFalha::Abrir,
               QStringLiteral("Histórico: não foi possível abrir %1; os ciclos não estão sendo gravados.")
                   .arg(FArquivo));
        break;
    case SQLITE_IOERR:
        Avisar(TFalha::Gravar, QStringLiteral("Histórico: falha ao gravar %1 (%2); ciclos foram descartados.")
                                   .arg(FArquivo, QString::fromUtf8(sqlite3_errstr(XRc))));
        break;
    default:
        // A request the file refused (not our schema, say): the connection itself is fine.
        Avisar(TFalha::Gravar, QStringLiteral("Histórico: falha ao gravar %1 (%2); ciclos foram descartados.")
                                   .arg(FArquivo, QString::fromUtf8(sqlite3_errstr(XRc))));
        return;
    }
    // Reopened a while later: the fault may be gone by then.
    if (FDb) {
        Fechar();
        FReabrirEm = TRelogio::now() + IntervaloReabrir;
    }
}

int TGravador::Transacao(const std::function<int()> &XCorpo)
{
    for (int Tentativa = 1;; ++Tentativa) {
        int TmpRc = ExecutarSql(FDb, "BEGIN IMMEDIATE");
        if (TmpRc == SQLITE_OK) {
            TmpRc = XCorpo();
            if (TmpRc == SQLITE_OK)
                TmpRc = ExecutarSql(FDb, "COMMIT");
        }
        if (!sqlite3_get_autocommit(FDb))
            ExecutarSql(FDb, "ROLLBACK");
        const int TmpPrimario = Primario(TmpRc);
        if ((TmpPrimario == SQLITE_BUSY || TmpPrimario == SQLITE_LOCKED) && Tentativa < TentativasOcupado)
            continue;
        return TmpRc;
    }
}

void TGravador::Gravar(const std::function<int()> &XAcao)
{
    if (!Pronto())
        return;
    int TmpRc = XAcao();
    if (TmpRc == SQLITE_OK)
        return;
    if (Corrompido(TmpRc)) {
        FReabrirEm = {};
        if (!PorDeLado() || !Pronto())
            return;
        TmpRc = XAcao();
        if (TmpRc == SQLITE_OK)
            return;
    }
    Falhou(TmpRc);
}

int TGravador::IdEndereco(const QString &XEndereco, int64_t *XId)
{
    {
        TComando TmpInsere = Comando("INSERT OR IGNORE INTO enderecos(texto) VALUES(?1)");
        TmpInsere.Ligar(1, XEndereco);
        if (const int TmpRc = TmpInsere.Executar(); TmpRc != SQLITE_OK)
            return TmpRc;
    }
    TComando TmpBusca = Comando("SELECT id FROM enderecos WHERE texto = ?1");
    if (!TmpBusca.Ok())
        return TmpBusca.Erro();
    TmpBusca.Ligar(1, XEndereco);
    const int TmpRc = TmpBusca.Passo();
    if (TmpRc != SQLITE_ROW)
        return TmpRc == SQLITE_DONE ? SQLITE_ERROR : TmpRc;
    *XId = TmpBusca.Inteiro(0);
    return SQLITE_OK;
}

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
int TGravador::AnotarQueda(int64_t XId, int64_t XInicioMs, bool XRespondido)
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

    // An answer ends the outage it falls in.
    if (TmpQueda < 0 || (TmpFim && XInicioMs >= *TmpFim))
        return SQLITE_OK;
    {
        TComando TmpFecha = Comando("UPDATE quedas SET fim = MAX(inicio, ?2), parada = 0 WHERE id = ?1");
        TmpFecha.Ligar(1, TmpQueda);
        TmpFecha.Ligar(2, XInicioMs);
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
    return TmpResto.Executar();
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

void TGravador::AgendarLimpeza()
{
    FProximaLimpeza = TRelogio::now() + IntervaloLimpeza;
    FLimpeza = TLimpeza{};
    TComando TmpTodos = Comando("SELECT id FROM enderecos");
    if (!TmpTodos.Ok())
        return;
    while (TmpTodos.Passo() == SQLITE_ROW)
        FLimpeza.FEnderecos.push_back(TmpTodos.Inteiro(0));
    const int64_t TmpAgora = AgoraMs();
    FLimpeza.FCorteCiclos = TmpAgora - int64_t(FRetencao.FDiasCiclos) * DiaMs;
    FLimpeza.FCorteMinutos = TmpAgora - int64_t(FRetencao.FDiasMinutos) * DiaMs;
    FLimpeza.FAtiva = !FLimpeza.FEnderecos.empty();
}

void TGravador::LimpezaVenceu()
{
    if (!FDb) {
        FProximaLimpeza = TRelogio::time_point::max();
        return;
    }
    // A window that crashed since: its outages end here, and its last
    // minute is summarised, not at the next start. A fault here shows at
    // the next write.
    (void)FecharDeixadas(false);
    (void)ResumirFaltantes();
    AgendarLimpeza();
}

void TGravador::PassoLimpeza()
{
    if (!FDb || FLimpeza.FIndice >= FLimpeza.FEnderecos.size()) {
        FLimpeza = TLimpeza{};
        return;
    }
    const int64_t TmpId = FLimpeza.FEnderecos[FLimpeza.FIndice];
    int TmpApagadas = 0;
    const int TmpRc = Transacao([&] {
        TComando TmpApaga =
            FLimpeza.FFase == 0   ? Comando("DELETE FROM ciclos WHERE endereco = ?1 AND inicio IN (SELECT inicio FROM "
                                            "ciclos WHERE endereco = ?1 AND inicio < ?2 ORDER BY inicio LIMIT ?3)")
            : FLimpeza.FFase == 1 ? Comando("DELETE FROM minutos WHERE endereco = ?1 AND minuto IN (SELECT minuto FROM "
                                            "minutos WHERE endereco = ?1 AND minuto < ?2 ORDER BY minuto LIMIT ?3)")
                                  : Comando("DELETE FROM horas WHERE endereco = ?1 AND hora IN (SELECT hora FROM horas "
                                            "WHERE endereco = ?1 AND hora < ?2 ORDER BY hora LIMIT ?3)");
        TmpApaga.Ligar(1, TmpId);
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
    if (TmpApagadas >= LinhasPorPasso)
        return;
    if (++FLimpeza.FIndice < FLimpeza.FEnderecos.size())
        return;
    if (FLimpeza.FFase < 2) {
        ++FLimpeza.FFase;
        FLimpeza.FIndice = 0;
        return;
    }
    FLimpeza = TLimpeza{};
}

void TGravador::Ciclo(const QString &XEndereco, const TCicloHistorico &XCiclo)
{
    Gravar([&] {
        const TEndereco TmpAntes = FEnderecos[XEndereco];
        TEndereco TmpEstado = TmpAntes;
        int64_t TmpInicio = XCiclo.FInicioMs;
        const int TmpRc = Transacao([&] {
            // Again from the start when tried again: a new address's id went with the rollback.
            TmpInicio = XCiclo.FInicioMs;
            TmpEstado = TmpAntes;
            int TmpRc = SQLITE_OK;
            if (TmpEstado.FId < 0 && (TmpRc = IdEndereco(XEndereco, &TmpEstado.FId)) != SQLITE_OK)
                return TmpRc;
            for (int N = 0;; ++N) {
                TComando TmpInsere = Comando("INSERT OR IGNORE INTO ciclos VALUES(?1, ?2, ?3, ?4, ?5)");
                TmpInsere.Ligar(1, TmpEstado.FId);
                TmpInsere.Ligar(2, TmpInicio);
                for (int I = 0; I < 3; ++I)
                    TmpInsere.LigarTempo(3 + I, XCiclo.FTemposUs[size_t(I)]);
                if ((TmpRc = TmpInsere.Executar()) != SQLITE_OK)
                    return TmpRc;
                if (sqlite3_changes(FDb) > 0)
                    break;
                if (N >= MaxDeslocamentos || TmpInicio == std::numeric_limits<int64_t>::max())
                    return int(SQLITE_CONSTRAINT);
                ++TmpInicio;
            }
            // This window runs on the address until its stop.
            if (!TmpEstado.FVigia && FVaga > 0) {
                TComando TmpVigia = Comando("INSERT OR IGNORE INTO vigias VALUES(?1, ?2)");
                TmpVigia.Ligar(1, TmpEstado.FId);
                TmpVigia.Ligar(2, FVaga);
                if ((TmpRc = TmpVigia.Executar()) != SQLITE_OK)
                    return TmpRc;
                TmpEstado.FVigia = true;
            }
            if ((TmpRc = AnotarQueda(TmpEstado.FId, TmpInicio, XCiclo.Respostas() > 0)) != SQLITE_OK)
                return TmpRc;
            // The minute of this writer's previous cycle is over: summarised.
            const int64_t TmpMinuto = MinutoDe(TmpInicio);
            if (TmpEstado.FUltimoMinuto != SemMinuto && TmpEstado.FUltimoMinuto != TmpMinuto)
                TmpRc = Resumir(TmpEstado.FId, TmpEstado.FUltimoMinuto);
            return TmpRc;
        });
        if (TmpRc == SQLITE_OK) {
            TmpEstado.FUltimoMinuto = MinutoDe(TmpInicio);
            FEnderecos[XEndereco] = TmpEstado;
        }
        return TmpRc;
    });
}

void TGravador::Alarme(const QString &XEndereco, int64_t XQuandoMs)
{
    Q_UNUSED(XQuandoMs);
    Gravar([&] {
        return Transacao([&] {
            TComando TmpMarca = Comando("UPDATE quedas SET alarme = 1 WHERE endereco = (SELECT id FROM enderecos "
                                        "WHERE texto = ?1) AND fim IS NULL");
            TmpMarca.Ligar(1, XEndereco);
            return TmpMarca.Executar();
        });
    });
}

void TGravador::Degradacao(const QString &XEndereco, int64_t XQuandoMs, bool XInicio)
{
    Gravar([&] {
        return Transacao([&] {
            int64_t TmpId = -1;
            if (int TmpRc = IdEndereco(XEndereco, &TmpId); TmpRc != SQLITE_OK)
                return TmpRc;
            TComando TmpComando =
                XInicio ? Comando("INSERT INTO degradacoes(endereco, inicio, vaga) SELECT ?1, ?2, ?3 WHERE NOT EXISTS "
                                  "(SELECT 1 FROM degradacoes WHERE endereco = ?1 AND fim IS NULL)")
                        : Comando("UPDATE degradacoes SET fim = MAX(inicio, ?2) WHERE endereco = ?1 AND fim IS NULL");
            TmpComando.Ligar(1, TmpId);
            TmpComando.Ligar(2, XQuandoMs);
            if (XInicio)
                TmpComando.Ligar(3, FVaga);
            return TmpComando.Executar();
        });
    });
}

// Another window still running on the address keeps its outage and degraded
// span open: they end at its answer or its own stop.
void TGravador::Parada(const QString &XEndereco, int64_t XQuandoMs)
{
    Gravar([&] {
        const auto It = FEnderecos.find(XEndereco);
        const int TmpRc = Transacao([&] {
            int64_t TmpId = -1;
            {
                TComando TmpBusca = Comando("SELECT id FROM enderecos WHERE texto = ?1");
                TmpBusca.Ligar(1, XEndereco);
                const int TmpRc = TmpBusca.Passo();
                if (TmpRc == SQLITE_DONE)
                    return SQLITE_OK; // never written: nothing to end
                if (TmpRc != SQLITE_ROW)
                    return TmpRc;
                TmpId = TmpBusca.Inteiro(0);
            }
            TComando TmpSai = Comando("DELETE FROM vigias WHERE endereco = ?1 AND vaga = ?2");
            TmpSai.Ligar(1, TmpId);
            TmpSai.Ligar(2, FVaga);
            int TmpRc = TmpSai.Executar();
            if (TmpRc != SQLITE_OK)
                return TmpRc;
            bool TmpOutra = false;
            {
                TComando TmpVigias = Comando("SELECT vaga FROM vigias WHERE endereco = ?1");
                TmpVigias.Ligar(1, TmpId);
                while (!TmpOutra && (TmpRc = TmpVigias.Passo()) == SQLITE_ROW)
                    TmpOutra = TmpVigias.Inteiro(0) != FVaga && VigiaViva(TmpVigias.Inteiro(0), false);
                if (!TmpOutra && TmpRc != SQLITE_DONE)
                    return TmpRc;
            }
            if (!TmpOutra) {
                // The seats left are of windows gone.
                TComando TmpLimpa = Comando("DELETE FROM vigias WHERE endereco = ?1");
                TmpLimpa.Ligar(1, TmpId);
                if ((TmpRc = TmpLimpa.Executar()) != SQLITE_OK)
                    return TmpRc;
                for (const char *TmpSql :
                     {"UPDATE quedas SET fim = MAX(inicio, ?2), parada = 1 WHERE endereco = ?1 AND fim IS NULL",
                      "UPDATE degradacoes SET fim = MAX(inicio, ?2) WHERE endereco = ?1 AND fim IS NULL"}) {
                    TComando TmpFecha = Comando(TmpSql);
                    TmpFecha.Ligar(1, TmpId);
                    TmpFecha.Ligar(2, XQuandoMs);
                    if ((TmpRc = TmpFecha.Executar()) != SQLITE_OK)
                        return TmpRc;
                }
            }
            // The minute under way is summarised as far as it went.
            if (It != FEnderecos.end() && It->second.FUltimoMinuto != SemMinuto)
                return Resumir(It->second.FId, It->second.FUltimoMinuto);
            return SQLITE_OK;
        });
        if (TmpRc == SQLITE_OK && It != FEnderecos.end())
            It->second.FVigia = false;
        return TmpRc;
    });
}

} // namespace

struct THistorico::TPedido {
    enum class TTipo { Ciclo, Alarme, Parada, Degradada, Normalizada };
    TTipo FTipo = TTipo::Ciclo;
    QString FEndereco;
    TCicloHistorico FCiclo;
    int64_t FQuandoMs = 0;
};

int TCicloHistorico::Respostas() const
{
    return int(std::count_if(FTemposUs.begin(), FTemposUs.end(), [](int32_t T) { return T >= 0; }));
}

int32_t Percentil(const std::vector<int32_t> &XOrdenados, double XQ)
{
    if (XOrdenados.empty())
        return -1;
    const double TmpQ = XQ >= 0.0 ? std::min(XQ, 1.0) : 0.0; // NaN too
    const double TmpPosto = TmpQ * double(XOrdenados.size() - 1);
    const size_t TmpAbaixo = size_t(std::floor(TmpPosto));
    if (TmpAbaixo + 1 >= XOrdenados.size())
        return XOrdenados.back();
    const double TmpFracao = TmpPosto - double(TmpAbaixo);
    const double TmpA = XOrdenados[TmpAbaixo];
    const double TmpB = XOrdenados[TmpAbaixo + 1];
    return int32_t(std::llround(TmpA + TmpFracao * (TmpB - TmpA)));
}

TResumoMinuto ResumirMinuto(int64_t XMinutoMs, const std::vector<TCicloHistorico> &XCiclos)
{
    TResumoMinuto R;
    R.FMinutoMs = XMinutoMs;
    std::vector<int32_t> TmpTempos;
    for (const TCicloHistorico &C : XCiclos) {
        if (C.FInicioMs < XMinutoMs || C.FInicioMs >= XMinutoMs + MinutoMs)
            continue;
        R.FEnviados += 3;
        for (int32_t T : C.FTemposUs) {
            if (T < 0)
                ++R.FPerdidos;
            else
                TmpTempos.push_back(T);
        }
    }
    if (TmpTempos.empty())
        return R;
    std::sort(TmpTempos.begin(), TmpTempos.end());
    R.FMinimoUs = TmpTempos.front();
    R.FP10Us = Percentil(TmpTempos, 0.10);
    R.FP25Us = Percentil(TmpTempos, 0.25);
    R.FP50Us = Percentil(TmpTempos, 0.50);
    R.FP75Us = Percentil(TmpTempos, 0.75);
    R.FP90Us = Percentil(TmpTempos, 0.90);
    R.FMaximoUs = TmpTempos.back();
    return R;
}

TRetencao LerRetencao(const QString &XDiretorio)
{
    TRetencao TmpRetencao;
    const auto TmpIni = AbrirIni(XDiretorio);
    if (!TmpIni)
        return TmpRetencao;
    TmpIni->beginGroup(QStringLiteral("Historico"));
    const auto Dias = [&TmpIni](const QString &XChave, int XPadrao) {
        const QVariant TmpValor = TmpIni->value(XChave);
        // A list ("1,2") or anything else that is not one plain number: the default.
        if (TmpValor.typeId() != QMetaType::QString)
            return XPadrao;
        bool TmpOk = false;
        const int TmpDias = TmpValor.toString().trimmed().toInt(&TmpOk);
        return TmpOk && TmpDias > 0 ? TmpDias : XPadrao;
    };
    TmpRetencao.FDiasCiclos = Dias(QStringLiteral("DiasCiclos"), TmpRetencao.FDiasCiclos);
    TmpRetencao.FDiasMinutos = Dias(QStringLiteral("DiasMinutos"), TmpRetencao.FDiasMinutos);
    return TmpRetencao;
}

THistorico::THistorico(const QString &XArquivo, TRetencao XRetencao, QObject *XParent)
    : QObject(XParent), FArquivo(XArquivo), FRetencao(XRetencao)
{
    // Nothing else here: the file and the thread wait for the first request.
}

THistorico::~THistorico()
{
    {
        std::lock_guard<std::mutex> TmpLock(FMutex);
        FFim = true;
    }
    FMudou.notify_all();
    // Joined before QObject goes: every Aviso the thread posted still finds us.
    if (FThread.joinable())
        FThread.join();
    for (TPedido *P : FFila)
        delete P;
}

void THistorico::Enfileirar(TPedido *XPedido)
{
    {
        std::lock_guard<std::mutex> TmpLock(FMutex);
        if (!FThread.joinable()) {
            try {
                FThread = std::thread(&THistorico::Executar, this);
            } catch (const std::system_error &) {
                // No thread to be had: this one is dropped, the next tries again.
                delete XPedido;
                return;
            }
        }
        FFila.push_back(XPedido);
        ++FPendentes;
    }
    FMudou.notify_all();
}

void THistorico::Registrar(const QString &XEndereco, const TCicloHistorico &XCiclo)
{
    auto *P = new TPedido;
    P->FTipo = TPedido::TTipo::Ciclo;
    P->FEndereco = XEndereco;
    P->FCiclo = XCiclo;
    Enfileirar(P);
}

void THistorico::Alarme(const QString &XEndereco, int64_t XQuandoMs)
{
    auto *P = new TPedido;
    P->FTipo = TPedido::TTipo::Alarme;
    P->FEndereco = XEndereco;
    P->FQuandoMs = XQuandoMs;
    Enfileirar(P);
}

void THistorico::Degradada(const QString &XEndereco, int64_t XQuandoMs, bool XDesde)
{
    auto *P = new TPedido;
    P->FTipo = XDesde ? TPedido::TTipo::Degradada : TPedido::TTipo::Normalizada;
    P->FEndereco = XEndereco;
    P->FQuandoMs = XQuandoMs;
    Enfileirar(P);
}

void THistorico::Parada(const QString &XEndereco, int64_t XQuandoMs)
{
    auto *P = new TPedido;
    P->FTipo = TPedido::TTipo::Parada;
    P->FEndereco = XEndereco;
    P->FQuandoMs = XQuandoMs;
    Enfileirar(P);
}

void THistorico::Esvaziar()
{
    std::unique_lock<std::mutex> TmpLock(FMutex);
    FMudou.wait(TmpLock, [this] { return FPendentes == 0 && !FLimpando; });
}

void THistorico::Avisar(const QString &XTexto)
{
    QMetaObject::invokeMethod(this, [this, XTexto] { emit Aviso(XTexto); }, Qt::QueuedConnection);
}

void THistorico::Executar()
{
    TGravador G(FArquivo, FRetencao, [this](const QString &XTexto) { Avisar(XTexto); });
    std::unique_lock<std::mutex> TmpLock(FMutex);
    for (;;) {
        if (!FFila.empty()) {
            std::unique_ptr<TPedido> P(FFila.front());
            FFila.pop_front();
            TmpLock.unlock();
            switch (P->FTipo) {
            case TPedido::TTipo::Ciclo:
                G.Ciclo(P->FEndereco, P->FCiclo);
                break;
            case TPedido::TTipo::Alarme:
                G.Alarme(P->FEndereco, P->FQuandoMs);
                break;
            case TPedido::TTipo::Degradada:
            case TPedido::TTipo::Normalizada:
                G.Degradacao(P->FEndereco, P->FQuandoMs, P->FTipo == TPedido::TTipo::Degradada);
                break;
            case TPedido::TTipo::Parada:
                G.Parada(P->FEndereco, P->FQuandoMs);
                break;
            }
            P.reset();
            const bool TmpLimpando = G.TemLimpeza();
            TmpLock.lock();
            FLimpando = TmpLimpando;
            --FPendentes;
            FMudou.notify_all();
            continue;
        }
        // What is queued is written; a retention pass under way waits for the next run.
        if (FFim)
            break;
        if (G.TemLimpeza()) {
            // One step, then the queue again: cycles never wait behind a whole pass.
            TmpLock.unlock();
            G.PassoLimpeza();
            const bool TmpLimpando = G.TemLimpeza();
            TmpLock.lock();
            FLimpando = TmpLimpando;
            FMudou.notify_all();
            continue;
        }
        const TRelogio::time_point TmpProxima = G.ProximaLimpeza();
        if (TmpProxima == TRelogio::time_point::max()) {
            FMudou.wait(TmpLock);
            continue;
        }
        if (FMudou.wait_until(TmpLock, TmpProxima) == std::cv_status::timeout && FFila.empty() && !FFim) {
            TmpLock.unlock();
            G.LimpezaVenceu();
            const bool TmpLimpando = G.TemLimpeza();
            TmpLock.lock();
            FLimpando = TmpLimpando;
        }
    }
}

// The reader ------------------------------------------------------------

TLeitorHistorico::TLeitorHistorico(const QString &XArquivo) : FArquivo(XArquivo) {}

TLeitorHistorico::~TLeitorHistorico()
{
    if (FDb)
        sqlite3_close_v2(FDb);
}

bool TLeitorHistorico::Abrir()
{
    const QByteArray TmpNome = QFile::encodeName(FArquivo);
    struct stat TmpInfo {};
    if (TipoArquivo(TmpNome, &TmpInfo) != TTipoArquivo::Comum) {
        if (FDb)
            sqlite3_close_v2(FDb);
        FDb = nullptr;
        return false;
    }
    // A file set aside and started anew is another file: read the new one.
    if (FDb && (TmpInfo.st_dev != FDispositivo || TmpInfo.st_ino != FInode)) {
        sqlite3_close_v2(FDb);
        FDb = nullptr;
    }
    if (FDb)
        return true;
    if (sqlite3_open_v2(TmpNome.constData(), &FDb, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(FDb);
        FDb = nullptr;
        return false;
    }
    sqlite3_busy_timeout(FDb, EsperaOcupadoMs);
    FDispositivo = TmpInfo.st_dev;
    FInode = TmpInfo.st_ino;
    return true;
}

QStringList TLeitorHistorico::Enderecos()
{
    QStringList TmpLista;
    if (!Abrir())
        return TmpLista;
    TComando C(FDb, "SELECT texto FROM enderecos ORDER BY texto");
    if (!C.Ok())
        return TmpLista;
    while (C.Passo() == SQLITE_ROW)
        TmpLista << C.Texto(0);
    return TmpLista;
}

std::vector<TCicloHistorico> TLeitorHistorico::Ciclos(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs)
{
    std::vector<TCicloHistorico> TmpCiclos;
    if (!Abrir())
        return TmpCiclos;
    TComando C(FDb, "SELECT inicio, t1, t2, t3 FROM ciclos WHERE endereco = (SELECT id FROM enderecos WHERE texto "
                    "= ?1) AND inicio >= ?2 AND inicio < ?3 ORDER BY inicio");
    if (!C.Ok())
        return TmpCiclos;
    C.Ligar(1, XEndereco);
    C.Ligar(2, XDeMs);
    C.Ligar(3, XAteMs);
    while (C.Passo() == SQLITE_ROW) {
        TCicloHistorico Ciclo;
        Ciclo.FInicioMs = C.Inteiro(0);
        for (int I = 0; I < 3; ++I)
            Ciclo.FTemposUs[size_t(I)] = C.Tempo(1 + I);
        TmpCiclos.push_back(Ciclo);
    }
    return TmpCiclos;
}

std::vector<TResumoMinuto> TLeitorHistorico::Minutos(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs)
{
    std::vector<TResumoMinuto> TmpMinutos;
    if (!Abrir())
        return TmpMinutos;
    TComando C(FDb, "SELECT minuto, enviados, perdidos, minimo, p10, p25, p50, p75, p90, maximo FROM minutos WHERE "
                    "endereco = (SELECT id FROM enderecos WHERE texto = ?1) AND minuto >= ?2 AND minuto < ?3 "
                    "ORDER BY minuto");
    if (!C.Ok())
        return TmpMinutos;
    C.Ligar(1, XEndereco);
    C.Ligar(2, XDeMs);
    C.Ligar(3, XAteMs);
    while (C.Passo() == SQLITE_ROW) {
        TResumoMinuto R;
        R.FMinutoMs = C.Inteiro(0);
        R.FEnviados = int(C.Inteiro(1));
        R.FPerdidos = int(C.Inteiro(2));
        R.FMinimoUs = C.Tempo(3);
        R.FP10Us = C.Tempo(4);
        R.FP25Us = C.Tempo(5);
        R.FP50Us = C.Tempo(6);
        R.FP75Us = C.Tempo(7);
        R.FP90Us = C.Tempo(8);
        R.FMaximoUs = C.Tempo(9);
        TmpMinutos.push_back(R);
    }
    return TmpMinutos;
}

std::vector<TQueda> TLeitorHistorico::Spans(const char *XTabela, const QString &XEndereco, int64_t XDeMs,
                                            int64_t XAteMs)
{
    std::vector<TQueda> TmpSpans;
    if (!Abrir())
        return TmpSpans;
    const bool TmpQuedas = std::strcmp(XTabela, "quedas") == 0;
    // A span that began and ended in the same millisecond still counts when
    // that millisecond is in the range.
    const std::string TmpSql =
        std::string("SELECT inicio, fim") + (TmpQuedas ? ", alarme, parada" : "") + " FROM " + XTabela +
        " WHERE endereco = (SELECT id FROM enderecos WHERE texto = ?1) AND inicio < ?3 AND (fim IS NULL OR fim > ?2 "
        "OR inicio >= ?2) ORDER BY inicio, id";
    TComando C(FDb, TmpSql.c_str());
    if (!C.Ok())
        return TmpSpans;
    C.Ligar(1, XEndereco);
    C.Ligar(2, XDeMs);
    C.Ligar(3, XAteMs);
    while (C.Passo() == SQLITE_ROW) {
        TQueda Q;
        Q.FInicioMs = C.Inteiro(0);
        Q.FFimMs = C.Nulo(1) ? -1 : C.Inteiro(1);
        if (TmpQuedas) {
            Q.FAlarme = C.Inteiro(2) != 0;
            Q.FParada = C.Inteiro(3) != 0;
        }
        TmpSpans.push_back(Q);
    }
    return TmpSpans;
}

std::vector<TQueda> TLeitorHistorico::Quedas(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs)
{
    return Spans("quedas", XEndereco, XDeMs, XAteMs);
}

std::vector<TQueda> TLeitorHistorico::Degradacoes(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs)
{
    return Spans("degradacoes", XEndereco, XDeMs, XAteMs);
}

int64_t TLeitorHistorico::ContarCiclos(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs, int64_t XLimite)
{
    if (!Abrir() || XLimite <= 0)
        return 0;
    // Stops at the limit: a year holds a million cycles, and only "few or many" is asked.
    TComando C(FDb, "SELECT COUNT(*) FROM (SELECT 1 FROM ciclos WHERE endereco = (SELECT id FROM enderecos WHERE "
                    "texto = ?1) AND inicio >= ?2 AND inicio < ?3 LIMIT ?4)");
    if (!C.Ok())
        return 0;
    C.Ligar(1, XEndereco);
    C.Ligar(2, XDeMs);
    C.Ligar(3, XAteMs);
    C.Ligar(4, XLimite);
    return C.Passo() == SQLITE_ROW ? C.Inteiro(0) : 0;
}

std::vector<TFatia> TLeitorHistorico::MinutosPorFatia(const QString &XEndereco, int64_t XDeMs, int64_t XAteMs,
                                                      int64_t XLarguraMs)
{
    std::vector<TFatia> TmpFatias;
    if (XLarguraMs <= 0 || XAteMs <= XDeMs || !Abrir())
        return TmpFatias;
    // A minute's times are NULL exactly when nothing answered in it, so the
    // weights of the means add up to the answers of the slice. The sums are
    // all the work SQL does per row. Slices of whole hours from the start of
    // an hour add up the hours' rows instead: a year is 8760 of them, not
    // half a million minutes.
    const bool TmpHoras = XLarguraMs % HoraMs == 0 && XDeMs % HoraMs == 0;
    TComando C(FDb, TmpHoras ? R"(
SELECT (hora - ?2) / ?4 AS fatia, SUM(enviados), SUM(perdidos), MIN(minimo), MAX(maximo), SUM(s10), SUM(s50), SUM(s90)
FROM horas
WHERE endereco = (SELECT id FROM enderecos WHERE texto = ?1) AND hora >= ?2 AND hora < ?3
GROUP BY fatia ORDER BY fatia)"
                             : R"(
SELECT (minuto - ?2) / ?4 AS fatia, SUM(enviados), SUM(perdidos), MIN(minimo), MAX(maximo),
    SUM(p10 * (enviados - perdidos)), SUM(p50 * (enviados - perdidos)), SUM(p90 * (enviados - perdidos))
FROM minutos
WHERE endereco = (SELECT id FROM enderecos WHERE texto = ?1) AND minuto >= ?2 AND minuto < ?3
GROUP BY fatia ORDER BY fatia)");
    if (!C.Ok())
        return TmpFatias;
    C.Ligar(1, XEndereco);
    C.Ligar(2, XDeMs);
    C.Ligar(3, XAteMs);
    C.Ligar(4, XLarguraMs);
    while (C.Passo() == SQLITE_ROW) {
        TFatia F;
        // Absurd widths saturate instead of wrapping around.
        int64_t TmpDesvio = 0;
        if (__builtin_mul_overflow(C.Inteiro(0), XLarguraMs, &TmpDesvio) ||
            __builtin_add_overflow(XDeMs, TmpDesvio, &F.FInicioMs))
            F.FInicioMs = std::numeric_limits<int64_t>::max();
        if (__builtin_add_overflow(F.FInicioMs, XLarguraMs, &F.FFimMs))
            F.FFimMs = std::numeric_limits<int64_t>::max();
        F.FEnviados = int(C.Inteiro(1));
        F.FPerdidos = int(C.Inteiro(2));
        F.FMinimoUs = C.Tempo(3);
        F.FMaximoUs = C.Tempo(4);
        // Means weighted by answers, to the nearest µs.
        const int64_t TmpRespostas = int64_t(F.FEnviados) - F.FPerdidos;
        const auto Media = [&](int XColuna) {
            return TmpRespostas <= 0 || C.Nulo(XColuna)
                       ? int32_t(-1)
                       : int32_t(std::llround(double(C.Inteiro(XColuna)) / double(TmpRespostas)));
        };
        F.FP10Us = Media(5);
        F.FP50Us = Media(6);
        F.FP90Us = Media(7);
        TmpFatias.push_back(F);
    }
    return TmpFatias;
}
