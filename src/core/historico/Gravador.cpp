#include "core/historico/Gravador.h"

#include "core/historico/Esquema.h"
#include "core/historico/Interno.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace historico {

namespace {

// A file that could not be opened, or only for reading, is tried again this
// often; the cycles in between are dropped.
constexpr auto IntervaloReabrir = std::chrono::seconds(60);
// Two cycles of one address in one millisecond: the later moves on by 1 ms.
constexpr int MaxDeslocamentos = 1000;

} // namespace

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
    TmpRc = Transacao([this] { return CriarEsquema(FDb); });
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


void TGravador::Ciclo(const QString &XEndereco, const TCicloHistorico &XCiclo, int XConfirmar)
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
            if ((TmpRc = AnotarQueda(TmpEstado.FId, TmpInicio, XCiclo.Respostas() > 0, XConfirmar)) != SQLITE_OK)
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

void TGravador::Pausa(const QString &XEndereco, const TPausaHistorico &XPausa)
{
    Gravar([&] {
        return Transacao([&] {
            int64_t TmpId = -1;
            if (int TmpRc = IdEndereco(XEndereco, &TmpId); TmpRc != SQLITE_OK)
                return TmpRc;
            TComando TmpInsere = Comando("INSERT INTO pausas(endereco, inicio, fim, tipo, passo) VALUES(?1, ?2, ?3, ?4, ?5)");
            TmpInsere.Ligar(1, TmpId);
            TmpInsere.Ligar(2, XPausa.FInicioMs);
            TmpInsere.Ligar(3, std::max(XPausa.FInicioMs, XPausa.FFimMs));
            TmpInsere.Ligar(4, int64_t(XPausa.FTipo));
            TmpInsere.Ligar(5, XPausa.FPassoMs);
            if (int TmpRc = TmpInsere.Executar(); TmpRc != SQLITE_OK || XPausa.FTipo == TPausaHistorico::Relogio)
                return TmpRc;
            // Nobody saw the link while it lasted: an outage open then ends where it began.
            TComando TmpFecha = Comando("UPDATE quedas SET fim = MAX(inicio, ?2), parada = 1 WHERE endereco = ?1 AND "
                                        "fim IS NULL AND inicio <= ?2");
            TmpFecha.Ligar(1, TmpId);
            TmpFecha.Ligar(2, XPausa.FInicioMs);
            return TmpFecha.Executar();
        });
    });
}

// Each window on a name resolves it on its own, and their rows come in any
// order: placed by when, a row is kept only where the address changes.
void TGravador::EnderecoDoNome(const QString &XEndereco, const TEnderecoDoNome &XMudanca)
{
    const QString TmpIp = QString::fromStdString(XMudanca.FIp);
    Gravar([&] {
        return Transacao([&] {
            int64_t TmpId = -1;
            if (int TmpRc = IdEndereco(XEndereco, &TmpId); TmpRc != SQLITE_OK)
                return TmpRc;
            {
                TComando C = Comando("SELECT ip FROM ips WHERE endereco = ?1 AND quando <= ?2 ORDER BY quando DESC "
                                     "LIMIT 1");
                C.Ligar(1, TmpId);
                C.Ligar(2, XMudanca.FQuandoMs);
                const int TmpRc = C.Passo();
                if (TmpRc == SQLITE_ROW && C.Texto(0) == TmpIp)
                    return int(SQLITE_OK);
                if (TmpRc != SQLITE_ROW && TmpRc != SQLITE_DONE)
                    return TmpRc;
            }
            {
                // Another address in the same millisecond: the first one written stays.
                TComando C = Comando("INSERT OR IGNORE INTO ips(endereco, quando, ip) VALUES(?1, ?2, ?3)");
                C.Ligar(1, TmpId);
                C.Ligar(2, XMudanca.FQuandoMs);
                C.Ligar(3, TmpIp);
                if (const int TmpRc = C.Executar(); TmpRc != SQLITE_OK || sqlite3_changes(FDb) == 0)
                    return TmpRc;
            }
            // The row after it, written earlier, said the same: no longer a change.
            TComando TmpSeguinte = Comando("SELECT quando, ip FROM ips WHERE endereco = ?1 AND quando > ?2 ORDER BY "
                                           "quando LIMIT 1");
            TmpSeguinte.Ligar(1, TmpId);
            TmpSeguinte.Ligar(2, XMudanca.FQuandoMs);
            const int TmpRc = TmpSeguinte.Passo();
            if (TmpRc == SQLITE_ROW && TmpSeguinte.Texto(1) == TmpIp) {
                TComando TmpApaga = Comando("DELETE FROM ips WHERE endereco = ?1 AND quando = ?2");
                TmpApaga.Ligar(1, TmpId);
                TmpApaga.Ligar(2, TmpSeguinte.Inteiro(0));
                return TmpApaga.Executar();
            }
            return TmpRc == SQLITE_ROW || TmpRc == SQLITE_DONE ? int(SQLITE_OK) : TmpRc;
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

} // namespace historico
