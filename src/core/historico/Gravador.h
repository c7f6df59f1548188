#pragma once

#include "core/comum/ArquivoCompartilhado.h"
#include "core/historico/Historico.h"
#include "core/historico/Sqlite.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

// The writer's work on its one connection, on the writer's thread. Its
// parts: Gravador.cpp (opening, faults, the requests), Quedas.cpp (seats,
// outages and degraded spans, and the causes and traces kept with an
// outage), Resumos.cpp (the minutes' and hours' summaries, and those a
// crash left out), Retencao.cpp (old rows).
namespace historico {

using TRelogio = std::chrono::steady_clock;

constexpr int64_t SemMinuto = std::numeric_limits<int64_t>::min();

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

    void Ciclo(const QString &XEndereco, const TCicloHistorico &XCiclo, int XConfirmar = 1);
    void Alarme(const QString &XEndereco, int64_t XQuandoMs);
    void Degradacao(const QString &XEndereco, int64_t XQuandoMs, bool XInicio);
    void Parada(const QString &XEndereco, int64_t XQuandoMs);
    void Pausa(const QString &XEndereco, const TPausaHistorico &XPausa);
    void EnderecoDoNome(const QString &XEndereco, const TEnderecoDoNome &XMudanca);
    void Causa(const QString &XEndereco, const TCausaHistorico &XCausa);
    void Rastro(const QString &XEndereco, const TRastro &XRastro);
    void DefinirRetencao(TRetencao XRetencao) { FRetencao = XRetencao; }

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
    int Transacao(const std::function<int()> &XCorpo) { return historico::Transacao(FDb, XCorpo); }
    // Runs XAcao; a corrupt file found on the way is set aside and XAcao
    // tried once more on the new one. Other faults are said and the request dropped.
    void Gravar(const std::function<int()> &XAcao);

    int IdEndereco(const QString &XEndereco, int64_t *XId);

    // Quedas.cpp
    // Places a cycle just written among the address's outages.
    // An outage ends at the first of XConfirmar answered cycles in a row.
    int AnotarQueda(int64_t XId, int64_t XInicioMs, bool XRespondido, int XConfirmar);
    // Whether a seat in vigias belongs to a window still running.
    bool VigiaViva(int64_t XVaga, bool XAbertura) const;
    int FecharDeixadas(bool XAbertura);

    // Resumos.cpp
    int Resumir(int64_t XId, int64_t XMinutoMs);
    int ResumirFaltantes();

    // Retencao.cpp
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

} // namespace historico
