#pragma once

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include <sys/stat.h>

// SQLite's C API as the writer and the reader use it.
namespace historico {

// Another window commits in well under a millisecond; a second of waiting
// means it is stuck, and the write is tried again a few times before the
// cycle is given up.
constexpr int EsperaOcupadoMs = 1000;
constexpr int TentativasOcupado = 8;

inline int Primario(int XRc)
{
    return XRc & 0xff;
}

inline bool Corrompido(int XRc)
{
    return Primario(XRc) == SQLITE_CORRUPT || Primario(XRc) == SQLITE_NOTADB;
}

// Only a regular file is handed to SQLite: a FIFO under that name would
// block its first read for ever.
enum class TTipoArquivo { Comum, Ausente, Outro };

TTipoArquivo TipoArquivo(const QByteArray &XNome, struct stat *XInfo = nullptr);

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

int ExecutarSql(sqlite3 *XDb, const char *XSql);

// Runs XCorpo in a write transaction of its own, again while another
// window holds the file.
int Transacao(sqlite3 *XDb, const std::function<int()> &XCorpo);

} // namespace historico
