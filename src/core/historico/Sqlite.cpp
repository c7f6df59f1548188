/*
 * Tells what kind of file a path names and runs SQL, alone or as a write transaction that is
 * retried while the file is busy; the SQL functions report plain SQLite codes.
 */
#include "core/historico/Sqlite.h"

#include <cerrno>

namespace historico {

TTipoArquivo TipoArquivo(const QByteArray &XNome, struct stat *XInfo)
{
    struct stat TmpInfo {};
    // lstat looks at a link itself, so a symbolic link counts as Outro even when it points to a
    // regular file.
    if (::lstat(XNome.constData(), &TmpInfo) != 0)
        return errno == ENOENT ? TTipoArquivo::Ausente : TTipoArquivo::Outro;
    if (XInfo)
        *XInfo = TmpInfo;
    return S_ISREG(TmpInfo.st_mode) ? TTipoArquivo::Comum : TTipoArquivo::Outro;
}

int ExecutarSql(sqlite3 *XDb, const char *XSql)
{
    return sqlite3_exec(XDb, XSql, nullptr, nullptr, nullptr);
}

// XCorpo may run up to TentativasOcupado times, so it must reset whatever it changed outside the
// database.
int Transacao(sqlite3 *XDb, const std::function<int()> &XCorpo)
{
    for (int Tentativa = 1;; ++Tentativa) {
        int TmpRc = ExecutarSql(XDb, "BEGIN IMMEDIATE");
        if (TmpRc == SQLITE_OK) {
            TmpRc = XCorpo();
            if (TmpRc == SQLITE_OK)
                TmpRc = ExecutarSql(XDb, "COMMIT");
        }
        // Autocommit is off only while a transaction is open: a failed BEGIN opened none, and some
        // errors have already rolled back.
        if (!sqlite3_get_autocommit(XDb))
            ExecutarSql(XDb, "ROLLBACK");
        const int TmpPrimario = Primario(TmpRc);
        if ((TmpPrimario == SQLITE_BUSY || TmpPrimario == SQLITE_LOCKED) && Tentativa < TentativasOcupado)
            continue;
        return TmpRc;
    }
}

} // namespace historico
