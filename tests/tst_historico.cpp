// The history file: percentiles and minute summaries by hand, the writer
// read back through the reader, restarts, retention, two writers at once
// (on two addresses, and on one address in lockstep), a writer killed
// mid-run, and the faults it must survive; the causes and traces kept with
// an outage, in a file of the last version too; the addresses a host name
// was probed at.
#include "core/historico/FatiasHistorico.h"
#include "core/historico/Historico.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(TCicloHistorico)
Q_DECLARE_METATYPE(std::vector<TCicloHistorico>)
Q_DECLARE_METATYPE(TResumoMinuto)
Q_DECLARE_METATYPE(std::vector<TFatia>)
Q_DECLARE_METATYPE(std::vector<int32_t>)
Q_DECLARE_METATYPE(std::vector<TQueda>)

namespace {

constexpr int64_t MinutoMs = 60000;
constexpr int64_t DiaMs = 86400000;
const QString EnderecoA = QStringLiteral("192.0.2.10");

int64_t MinutoDe(int64_t XMs)
{
    return XMs - ((XMs % MinutoMs) + MinutoMs) % MinutoMs;
}

// A whole minute well in the past, so that a restart summarises it.
int64_t MinutoPassado(int64_t XMinutosAtras)
{
    return MinutoDe(QDateTime::currentMSecsSinceEpoch()) - XMinutosAtras * MinutoMs;
}

TCicloHistorico Ciclo(int64_t XInicioMs, int32_t XT1, int32_t XT2, int32_t XT3)
{
    TCicloHistorico C;
    C.FInicioMs = XInicioMs;
    C.FTemposUs = {XT1, XT2, XT3};
    return C;
}

QString Texto(const TCicloHistorico &C)
{
    return QStringLiteral("%1 [%2 %3 %4]").arg(C.FInicioMs).arg(C.FTemposUs[0]).arg(C.FTemposUs[1]).arg(C.FTemposUs[2]);
}

QString Texto(const TResumoMinuto &R)
{
    return QStringLiteral("%1: %2/%3 min %4 p10 %5 p25 %6 p50 %7 p75 %8 p90 %9 max %10")
        .arg(R.FMinutoMs)
        .arg(R.FEnviados)
        .arg(R.FPerdidos)
        .arg(R.FMinimoUs)
        .arg(R.FP10Us)
        .arg(R.FP25Us)
        .arg(R.FP50Us)
        .arg(R.FP75Us)
        .arg(R.FP90Us)
        .arg(R.FMaximoUs);
}

QString Texto(const TQueda &Q)
{
    return QStringLiteral("%1..%2%3%4").arg(Q.FInicioMs).arg(Q.FFimMs).arg(Q.FAlarme ? " alarme" : "").arg(Q.FParada ? " parada" : "");
}

QString Texto(const TFatia &F)
{
    return QStringLiteral("%1..%2: %3/%4 min %5 p10 %6 p50 %7 p90 %8 max %9")
        .arg(F.FInicioMs)
        .arg(F.FFimMs)
        .arg(F.FEnviados)
        .arg(F.FPerdidos)
        .arg(F.FMinimoUs)
        .arg(F.FP10Us)
        .arg(F.FP50Us)
        .arg(F.FP90Us)
        .arg(F.FMaximoUs);
}

QString Texto(const TCausaHistorico &C);

template <typename T> QStringList Textos(const std::vector<T> &XLista)
{
    QStringList L;
    for (const T &X : XLista)
        L << Texto(X);
    return L;
}

// The minute summaries the writer must have made of these cycles.
std::vector<TResumoMinuto> Resumos(const std::vector<TCicloHistorico> &XCiclos)
{
    std::map<int64_t, std::vector<TCicloHistorico>> TmpPorMinuto;
    for (const TCicloHistorico &C : XCiclos)
        TmpPorMinuto[MinutoDe(C.FInicioMs)].push_back(C);
    std::vector<TResumoMinuto> TmpResumos;
    for (const auto &[M, L] : TmpPorMinuto)
        TmpResumos.push_back(ResumirMinuto(M, L));
    return TmpResumos;
}

// The cycles the child writers make: one a second from XBase, three in
// every fifty lost (an outage), some single probes lost, times in µs down
// to a few hundred.
TCicloHistorico CicloGerado(int64_t XBase, int64_t I)
{
    const int64_t TmpFase = I % 50;
    if (TmpFase >= 20 && TmpFase <= 22)
        return Ciclo(XBase + I * 1000, -1, -1, -1);
    return Ciclo(XBase + I * 1000, int32_t(1000 + (I * 7) % 5000), I % 7 == 3 ? -1 : int32_t(200 + (I * 13) % 3000),
                 int32_t(150 + I % 997));
}

std::vector<TCicloHistorico> CiclosGerados(int64_t XBase, int64_t N)
{
    std::vector<TCicloHistorico> L;
    for (int64_t I = 0; I < N; ++I)
        L.push_back(CicloGerado(XBase, I));
    return L;
}

// Their outages; XParadaMs ends the one still open, or -1 for none (killed).
std::vector<TQueda> QuedasGeradas(int64_t XBase, int64_t N, int64_t XParadaMs)
{
    std::vector<TQueda> L;
    for (int64_t I = 20; I < N; I += 50) {
        TQueda Q;
        Q.FInicioMs = XBase + I * 1000;
        if (I + 3 < N) {
            Q.FFimMs = XBase + (I + 3) * 1000;
        } else if (XParadaMs >= 0) {
            Q.FFimMs = XParadaMs;
            Q.FParada = true;
        }
        L.push_back(Q);
    }
    return L;
}

// A cause as a window would judge it; its texts say which, in UTF-8.
TCausaHistorico CausaDe(const QString &XCausa, int64_t XQuandoMs)
{
    return TCausaHistorico{XQuandoMs, XCausa.toStdString(),
                           QStringLiteral("Causa provável: %1 (não responde)").arg(XCausa).toStdString(),
                           QStringLiteral(R"({"roteador":"%1","provedor":[1,2]})").arg(XCausa).toStdString()};
}

// "roteador 1000, provedor 3000" (ms from XBase) as causes.
std::vector<TCausaHistorico> CausasDe(const QString &XTexto, int64_t XBase)
{
    std::vector<TCausaHistorico> L;
    for (const QString &Item : XTexto.split(u',', Qt::SkipEmptyParts)) {
        const QStringList P = Item.trimmed().split(u' ');
        L.push_back(CausaDe(P.value(0), XBase + P.value(1).toLongLong()));
    }
    return L;
}

// "1200 192.168.0.7, 300000 192.168.0.9" (ms from XBase) as a name's addresses.
QStringList TextosDosEnderecos(const std::vector<TEnderecoDoNome> &XEnderecos, int64_t XBase)
{
    QStringList L;
    for (const TEnderecoDoNome &E : XEnderecos)
        L << QStringLiteral("%1 %2").arg(E.FQuandoMs - XBase).arg(QString::fromStdString(E.FIp));
    return L;
}

QString Texto(const TCausaHistorico &C)
{
    return QStringLiteral("%1 %2").arg(QString::fromStdString(C.FCausa)).arg(C.FQuandoMs);
}

TSaltoRastro Salto(int XTtl, const char *XEndereco, int XEnviados, std::vector<int32_t> XTemposUs)
{
    TSaltoRastro S;
    S.FTtl = XTtl;
    S.FEndereco = XEndereco;
    S.FEnviados = XEnviados;
    S.FRespostas = int(XTemposUs.size());
    S.FTemposUs = std::move(XTemposUs);
    return S;
}

// A trace of three hops, the second one silent; XVariante tells traces apart.
TRastro RastroDe(int64_t XQuandoMs, int XMomento, int XVariante)
{
    TRastro R;
    R.FQuandoMs = XQuandoMs;
    R.FMomento = XMomento;
    R.FDestino = "198.18.0.9";
    R.FSaltos.push_back(Salto(1, "10.91.1.1", 3, {400 + XVariante, 450, 500}));
    R.FSaltos.push_back(Salto(2, "", 3, {}));
    TSaltoRastro Ultimo = Salto(3, XVariante % 2 ? "198.18.0.9" : "10.91.2.1", 3, {12000, 13500});
    Ultimo.FDestino = XVariante % 2 != 0;
    Ultimo.FInalcancavel = XVariante % 2 == 0;
    R.FSaltos.push_back(Ultimo);
    R.FAlcancou = XVariante % 2 != 0;
    return R;
}

// One number a query of XArquivo gives, -1 when it fails.
int64_t Consultar(const QString &XArquivo, const char *XSql)
{
    sqlite3 *Db = nullptr;
    int64_t N = -1;
    if (sqlite3_open_v2(QFile::encodeName(XArquivo).constData(), &Db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *C = nullptr;
        if (sqlite3_prepare_v2(Db, XSql, -1, &C, nullptr) == SQLITE_OK && sqlite3_step(C) == SQLITE_ROW)
            N = sqlite3_column_int64(C, 0);
        sqlite3_finalize(C);
    }
    sqlite3_close_v2(Db);
    return N;
}

// The tables of a file of the previous version, as that program made them.
const char *const EsquemaVersao3 = R"(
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
CREATE TABLE IF NOT EXISTS vigias(
    endereco INTEGER NOT NULL,
    vaga INTEGER NOT NULL,
    PRIMARY KEY(endereco, vaga)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS pausas(
    endereco INTEGER NOT NULL,
    inicio INTEGER NOT NULL,
    fim INTEGER NOT NULL,
    tipo INTEGER NOT NULL,
    passo INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS pausas_endereco ON pausas(endereco, inicio);
CREATE INDEX IF NOT EXISTS degradacoes_endereco ON degradacoes(endereco, inicio);
CREATE INDEX IF NOT EXISTS quedas_endereco ON quedas(endereco, inicio);
CREATE INDEX IF NOT EXISTS quedas_abertas ON quedas(endereco) WHERE fim IS NULL;
PRAGMA user_version=3;
)";

bool EscreverArquivo(const QString &XArquivo, const QByteArray &XDados)
{
    QFile F(XArquivo);
    return F.open(QIODevice::WriteOnly | QIODevice::Truncate) && F.write(XDados) == XDados.size();
}

QByteArray LerArquivo(const QString &XArquivo)
{
    QFile F(XArquivo);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// A child copy of this test binary in one of the modes of Filho(); killed
// when the test ends, however it ends.
class TFilho {
public:
    TFilho(const QString &XModo, const QMap<QString, QString> &XAmbiente, const QString &XPrograma = QString(),
           const QStringList &XArgumentos = {})
    {
        QProcessEnvironment E = QProcessEnvironment::systemEnvironment();
        E.insert(QStringLiteral("VELMORA_HISTORICO_FILHO"), XModo);
        for (auto It = XAmbiente.begin(); It != XAmbiente.end(); ++It)
            E.insert(It.key(), It.value());
        FProcesso.setProcessEnvironment(E);
        FProcesso.setProcessChannelMode(QProcess::SeparateChannels);
        if (XPrograma.isEmpty())
            FProcesso.start(QCoreApplication::applicationFilePath(), {});
        else
            FProcesso.start(XPrograma, XArgumentos + QStringList{QCoreApplication::applicationFilePath()});
    }
    ~TFilho()
    {
        if (FProcesso.state() != QProcess::NotRunning) {
            FProcesso.kill();
            FProcesso.waitForFinished(10000);
        }
    }
    QProcess &Processo() { return FProcesso; }
    // One request to a child of the "comandos" mode; true once it said it is written.
    bool Pedir(const QByteArray &XLinha)
    {
        FProcesso.write(XLinha + '\n');
        while (!FResto.contains('\n')) {
            if (!FProcesso.waitForReadyRead(30000))
                return false;
            FResto += FProcesso.readAllStandardOutput();
        }
        const qsizetype Fim = FResto.indexOf('\n');
        const QByteArray Linha = FResto.left(Fim);
        FResto.remove(0, Fim + 1);
        return Linha == "ok";
    }
    // Waits for the child's end and gives all it said.
    QStringList Linhas(int XMs)
    {
        FProcesso.waitForFinished(XMs);
        QStringList L;
        for (const QByteArray &B : FProcesso.readAllStandardOutput().split('\n'))
            if (!B.trimmed().isEmpty())
                L << QString::fromUtf8(B.trimmed());
        return L;
    }

private:
    QProcess FProcesso;
    QByteArray FResto;
};

// Kills a child of the "morte" mode with SIGKILL once it said XDepoisDe
// cycles were written; XGravados is the most it said, what it said after
// the kill was sent too.
void MatarDepoisDe(QProcess &P, int64_t XDepoisDe, int64_t *XGravados)
{
    int64_t TmpGravados = 0;
    QByteArray TmpResto;
    while (TmpGravados < XDepoisDe) {
        QVERIFY2(P.state() == QProcess::Running || P.bytesAvailable() > 0, P.readAllStandardError().constData());
        if (!P.waitForReadyRead(30000) && P.bytesAvailable() == 0)
            QFAIL("the child said nothing");
        TmpResto += P.readAllStandardOutput();
        qsizetype Fim;
        while ((Fim = TmpResto.indexOf('\n')) >= 0) {
            const QByteArray Linha = TmpResto.left(Fim);
            TmpResto.remove(0, Fim + 1);
            QVERIFY(Linha.startsWith("gravado "));
            TmpGravados = std::max<int64_t>(TmpGravados, Linha.mid(8).toLongLong());
        }
    }
    QCOMPARE(::kill(pid_t(P.processId()), SIGKILL), 0);
    QVERIFY(P.waitForFinished(10000));
    TmpResto += P.readAllStandardOutput();
    for (const QByteArray &Linha : TmpResto.split('\n'))
        if (Linha.startsWith("gravado "))
            TmpGravados = std::max<int64_t>(TmpGravados, Linha.mid(8).toLongLong());
    *XGravados = TmpGravados;
}

} // namespace

class TstHistorico : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void percentil_data();
    void percentil();
    void resumirMinuto_data();
    void resumirMinuto();
    void lerRetencao_data();
    void lerRetencao();
    void gravacao();
    void reinicio();
    void retencao_data();
    void retencao();
    void minutosPorFatia_data();
    void minutosPorFatia();
    void horasSomamMinutos_data();
    void horasSomamMinutos();
    void leitorSemHistorico_data();
    void leitorSemHistorico();
    void corrompido_data();
    void corrompido();
    void semGravacao_data();
    void semGravacao();
    void doisProcessos();
    void mesmoEndereco_data();
    void mesmoEndereco();
    void morteSubita_data();
    void morteSubita();
    void minutoDaJanelaMorta();
    void causas_data();
    void causas();
    void rastros();
    void arquivoDaVersao3();
    void apagarLevaCausasERastros();
    void doisEscritoresNaMesmaQueda();
    void csvDasQuedas();
    void enderecosDoNome_data();
    void enderecosDoNome();
    void enderecosDoNomeNaFaixa_data();
    void enderecosDoNomeNaFaixa();
    void enderecosDoNomeNaVersao4_data();
    void enderecosDoNomeNaVersao4();
    void enderecosDoNomeFicam();

private:
    QString Arquivo() const { return FDir->filePath(QStringLiteral("Velmora.db")); }
    std::unique_ptr<THistorico> Novo(TRetencao XRetencao = TRetencao{});

    std::unique_ptr<QTemporaryDir> FDir;
    QStringList FAvisos;
};

void TstHistorico::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FAvisos.clear();
}

void TstHistorico::cleanup()
{
    FDir.reset();
}

std::unique_ptr<THistorico> TstHistorico::Novo(TRetencao XRetencao)
{
    auto H = std::make_unique<THistorico>(Arquivo(), XRetencao);
    connect(H.get(), &THistorico::Aviso, this, [this](const QString &X) { FAvisos << X; });
    return H;
}

void TstHistorico::percentil_data()
{
    QTest::addColumn<std::vector<int32_t>>("valores");
    QTest::addColumn<double>("q");
    QTest::addColumn<int32_t>("esperado");

    QTest::newRow("nenhum") << std::vector<int32_t>{} << 0.5 << -1;
    QTest::newRow("um valor, qualquer quantil") << std::vector<int32_t>{700} << 0.9 << 700;
    QTest::newRow("impar, mediana") << std::vector<int32_t>{100, 200, 900} << 0.5 << 200;
    QTest::newRow("par, mediana entre os dois do meio") << std::vector<int32_t>{100, 200, 300, 900} << 0.5 << 250;
    // rank 0.1 * 3 = 0.3: 100 + 0.3 * 100
    QTest::newRow("p10 interpolado") << std::vector<int32_t>{100, 200, 300, 900} << 0.1 << 130;
    // rank 2.7: 300 + 0.7 * 600
    QTest::newRow("p90 interpolado") << std::vector<int32_t>{100, 200, 300, 900} << 0.9 << 720;
    QTest::newRow("q 0 o menor") << std::vector<int32_t>{100, 200, 900} << 0.0 << 100;
    QTest::newRow("q 1 o maior") << std::vector<int32_t>{100, 200, 900} << 1.0 << 900;
    // 200.5 and 200.25: the nearest whole µs.
    QTest::newRow("meio microssegundo para cima") << std::vector<int32_t>{200, 201} << 0.5 << 201;
    QTest::newRow("quarto de microssegundo para baixo") << std::vector<int32_t>{200, 201} << 0.25 << 200;
    QTest::newRow("valores iguais") << std::vector<int32_t>{5, 5, 5, 5, 5} << 0.1 << 5;
}

void TstHistorico::percentil()
{
    QFETCH(std::vector<int32_t>, valores);
    QFETCH(double, q);
    QFETCH(int32_t, esperado);
    QCOMPARE(Percentil(valores, q), esperado);
}

void TstHistorico::resumirMinuto_data()
{
    QTest::addColumn<std::vector<TCicloHistorico>>("ciclos");
    QTest::addColumn<TResumoMinuto>("esperado");
    const int64_t M = 1700000040000; // a whole minute

    QTest::newRow("nenhum ciclo") << std::vector<TCicloHistorico>{} << TResumoMinuto{M, 0, 0, -1, -1, -1, -1, -1, -1, -1};
    // 100 200 300: p10 rank 0.2 -> 120, p25 rank 0.5 -> 150, p75 rank 1.5 -> 250, p90 rank 1.8 -> 280
    QTest::newRow("um ciclo, tres respostas")
        << std::vector<TCicloHistorico>{Ciclo(M + 5000, 300, 100, 200)}
        << TResumoMinuto{M, 3, 0, 100, 120, 150, 200, 250, 280, 300};
    QTest::newRow("uma resposta so") << std::vector<TCicloHistorico>{Ciclo(M, -1, 4321, -1)}
                                      << TResumoMinuto{M, 3, 2, 4321, 4321, 4321, 4321, 4321, 4321, 4321};
    QTest::newRow("todos perdidos")
        << std::vector<TCicloHistorico>{Ciclo(M, -1, -1, -1), Ciclo(M + 1300, -1, -1, -1)}
        << TResumoMinuto{M, 6, 6, -1, -1, -1, -1, -1, -1, -1};
    // 1000 2000 3000 4000: p10 rank 0.3 -> 1300, p25 rank 0.75 -> 1750, p50 2500, p75 rank 2.25 -> 3250, p90 rank 2.7 -> 3700
    QTest::newRow("par de respostas")
        << std::vector<TCicloHistorico>{Ciclo(M + 1000, 4000, -1, 1000), Ciclo(M + 59999, 2000, 3000, -1)}
        << TResumoMinuto{M, 6, 2, 1000, 1300, 1750, 2500, 3250, 3700, 4000};
    // Only the cycle at M + 30000 is of this minute.
    QTest::newRow("ciclos fora do minuto ignorados")
        << std::vector<TCicloHistorico>{Ciclo(M - 1, 1, 1, 1), Ciclo(M + 30000, 800, 900, 1000),
                                        Ciclo(M + 60000, -1, -1, -1)}
        << TResumoMinuto{M, 3, 0, 800, 820, 850, 900, 950, 980, 1000};
    // 200 201 250 260 261 262: p10 rank 0.5 -> 200.5 -> 201, p25 rank 1.25 -> 213.25 -> 213,
    // p50 rank 2.5 -> 255, p75 rank 3.75 -> 260.75 -> 261, p90 rank 4.5 -> 261.5 -> 262
    QTest::newRow("abaixo de um milissegundo")
        << std::vector<TCicloHistorico>{Ciclo(M + 100, 200, 250, 261), Ciclo(M + 1400, 262, 201, 260)}
        << TResumoMinuto{M, 6, 0, 200, 201, 213, 255, 261, 262, 262};
}

void TstHistorico::resumirMinuto()
{
    QFETCH(std::vector<TCicloHistorico>, ciclos);
    QFETCH(TResumoMinuto, esperado);
    const TResumoMinuto R = ResumirMinuto(esperado.FMinutoMs, ciclos);
    QCOMPARE(Texto(R), Texto(esperado));
}

void TstHistorico::lerRetencao_data()
{
    QTest::addColumn<QByteArray>("ini"); // empty: no file
    QTest::addColumn<int>("diasCiclos");
    QTest::addColumn<int>("diasMinutos");

    QTest::newRow("sem arquivo") << QByteArray() << 14 << 400;
    QTest::newRow("sem o grupo") << QByteArray("[Telegram]\nReenviar=true\n") << 14 << 400;
    QTest::newRow("os dois") << QByteArray("[Historico]\nDiasCiclos=3\nDiasMinutos=30\n") << 3 << 30;
    QTest::newRow("so os minutos") << QByteArray("[Historico]\nDiasMinutos=1000\n") << 14 << 1000;
    QTest::newRow("zero") << QByteArray("[Historico]\nDiasCiclos=0\nDiasMinutos=0\n") << 14 << 400;
    QTest::newRow("negativo") << QByteArray("[Historico]\nDiasCiclos=-2\n") << 14 << 400;
    QTest::newRow("texto") << QByteArray("[Historico]\nDiasCiclos=sete\nDiasMinutos=7x\n") << 14 << 400;
    QTest::newRow("fracao") << QByteArray("[Historico]\nDiasCiclos=1.5\n") << 14 << 400;
    QTest::newRow("lista") << QByteArray("[Historico]\nDiasCiclos=1,2\n") << 14 << 400;
    QTest::newRow("acima de int") << QByteArray("[Historico]\nDiasMinutos=99999999999\n") << 14 << 400;
}

void TstHistorico::lerRetencao()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, diasCiclos);
    QFETCH(int, diasMinutos);
    if (!ini.isEmpty())
        QVERIFY(EscreverArquivo(FDir->filePath(QStringLiteral("Velmora.ini")), ini));
    const TRetencao R = LerRetencao(FDir->path());
    QCOMPARE(R.FDiasCiclos, diasCiclos);
    QCOMPARE(R.FDiasMinutos, diasMinutos);
}

// A run of three minutes with an outage that raised the alarm and one that
// the stop ended, read back as written. Nothing touches the file before
// the first request.
void TstHistorico::gravacao()
{
    const int64_t M = MinutoPassado(30);
    std::vector<TCicloHistorico> TmpCiclos{
        Ciclo(M + 1000, 20100, 20500, 19800),
        Ciclo(M + 2300, 21000, -1, 20000),
        Ciclo(M + 3600, -1, -1, -1), // the first outage opens
        Ciclo(M + 4900, -1, -1, -1),
        Ciclo(M + 6200, -1, -1, -1),
        Ciclo(M + 61000, -1, 18000, -1), // and ends: one answer is enough
        Ciclo(M + 62300, 200, 201, 199),
        Ciclo(M + 62300, 300, 301, 299), // the same millisecond: kept 1 ms later
        Ciclo(M + 125000, 25000, 26000, 24000),
        Ciclo(M + 126300, -1, -1, -1), // the second outage opens
    };
    const int64_t TmpParadaMs = M + 127000;
    {
        auto H = Novo();
        QVERIFY(!QFile::exists(Arquivo()));
        for (size_t I = 0; I < TmpCiclos.size(); ++I) {
            H->Registrar(EnderecoA, TmpCiclos[I]);
            if (I == 4)
                H->Alarme(EnderecoA, M + 5000);
            if (I == 1 || I == 2) // said twice: still one span
                H->Degradada(EnderecoA, M + 2300, true);
            if (I == 6)
                H->Degradada(EnderecoA, M + 62300, false);
            if (I == 8)
                H->Degradada(EnderecoA, M + 125000, true);
        }
        H->Registrar(QStringLiteral("outro"), Ciclo(M + 1000, 1, 2, 3));
        H->Parada(EnderecoA, TmpParadaMs);
        H->Esvaziar();
    }
    QCoreApplication::sendPostedEvents();
    QCOMPARE(FAvisos, QStringList());
    TmpCiclos[7].FInicioMs += 1;

    TLeitorHistorico L(Arquivo());
    QCOMPARE(L.Enderecos(), (QStringList{EnderecoA, QStringLiteral("outro")}));
    QCOMPARE(Textos(L.Ciclos(EnderecoA, M, M + 3 * MinutoMs)), Textos(TmpCiclos));
    QCOMPARE(L.ContarCiclos(EnderecoA, M, M + 3 * MinutoMs), int64_t(TmpCiclos.size()));
    // [de, até): the cycle at M + 61000 is the first left out.
    QCOMPARE(L.ContarCiclos(EnderecoA, M + 1000, M + 61000), int64_t(5));
    QCOMPARE(Textos(L.Ciclos(EnderecoA, M + 1000, M + 61000)),
             Textos(std::vector<TCicloHistorico>(TmpCiclos.begin(), TmpCiclos.begin() + 5)));
    QCOMPARE(Textos(L.Quedas(EnderecoA, M, M + 3 * MinutoMs)),
             (QStringList{Texto(TQueda{M + 3600, M + 61000, true, false}),
                          Texto(TQueda{M + 126300, TmpParadaMs, false, true})}));
    // Overlap, not containment: a range inside the first outage finds it.
    QCOMPARE(Textos(L.Quedas(EnderecoA, M + 10000, M + 20000)),
             (QStringList{Texto(TQueda{M + 3600, M + 61000, true, false})}));
    QCOMPARE(L.Quedas(EnderecoA, M + 61000, M + 126300).size(), size_t(0));
    // Degraded spans: the second one is closed by the stop, like the outage.
    QCOMPARE(Textos(L.Degradacoes(EnderecoA, M, M + 3 * MinutoMs)),
             (QStringList{Texto(TQueda{M + 2300, M + 62300, false, false}),
                          Texto(TQueda{M + 125000, TmpParadaMs, false, false})}));
    QCOMPARE(Textos(L.Degradacoes(EnderecoA, M + 63000, M + 124000)), QStringList{});
    QCOMPARE(L.Degradacoes(QStringLiteral("outro"), M, M + 3 * MinutoMs).size(), size_t(0));
    // Three minutes, the last one summarised by the stop.
    QCOMPARE(Textos(L.Minutos(EnderecoA, M, M + 3 * MinutoMs)), Textos(Resumos(TmpCiclos)));
    QCOMPARE(L.Ciclos(QStringLiteral("nenhum"), M, M + 3 * MinutoMs).size(), size_t(0));
}

// A writer that ends without a stop (a crash) leaves an outage open and a
// minute without summary; the next start closes the one at its last cycle
// as stopped and summarises the other. An outage of a window still running
// stays open.
void TstHistorico::reinicio()
{
    const int64_t M = MinutoPassado(20);
    const std::vector<TCicloHistorico> TmpA{Ciclo(M + 1000, 900, 1000, 1100), Ciclo(M + 2000, -1, -1, -1),
                                            Ciclo(M + 61000, -1, -1, -1), Ciclo(M + 62000, -1, -1, -1)};
    const QString EnderecoB = QStringLiteral("192.0.2.20");
    auto Viva = Novo(); // another window, watching B, that goes on running
    Viva->Registrar(EnderecoB, Ciclo(M + 500, -1, -1, -1));
    Viva->Esvaziar();
    {
        auto H = Novo();
        for (const TCicloHistorico &C : TmpA)
            H->Registrar(EnderecoA, C);
        H->Alarme(EnderecoA, M + 61500);
        H->Esvaziar();
    }
    TLeitorHistorico L(Arquivo());
    QCOMPARE(Textos(L.Quedas(EnderecoA, M, M + 10 * MinutoMs)), (QStringList{Texto(TQueda{M + 2000, -1, true, false})}));
    QCOMPARE(L.Minutos(EnderecoA, M, M + 10 * MinutoMs).size(), size_t(1));

    {
        auto H = Novo();
        H->Registrar(EnderecoA, Ciclo(M + 5 * MinutoMs, 500, 600, 700));
        H->Esvaziar();
        QCOMPARE(Textos(L.Quedas(EnderecoA, M, M + 10 * MinutoMs)),
                 (QStringList{Texto(TQueda{M + 2000, M + 62000, true, true})}));
        QCOMPARE(Textos(L.Minutos(EnderecoA, M, M + 2 * MinutoMs)), Textos(Resumos(TmpA)));
        QCOMPARE(Textos(L.Quedas(EnderecoB, M, M + 10 * MinutoMs)), (QStringList{Texto(TQueda{M + 500, -1, false, false})}));
    }
    // The other window goes away without a stop: the next start closes its outage too.
    Viva.reset();
    {
        auto H = Novo();
        H->Registrar(EnderecoA, Ciclo(M + 6 * MinutoMs, 500, 600, 700));
        H->Esvaziar();
    }
    QCOMPARE(Textos(L.Quedas(EnderecoB, M, M + 10 * MinutoMs)), (QStringList{Texto(TQueda{M + 500, M + 500, false, true})}));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(FAvisos, QStringList());
}

void TstHistorico::retencao_data()
{
    QTest::addColumn<int>("diasCiclos");
    QTest::addColumn<int>("diasMinutos");
    // Ages in days of the cycles written, and of those that must stay.
    QTest::addColumn<QList<double>>("ciclosFicam");
    QTest::addColumn<QList<double>>("minutosFicam");

    const QList<double> Idades{0.5, 13.5, 14.5, 30, 399, 401};
    QTest::newRow("padrao") << 14 << 400 << QList<double>{0.5, 13.5} << QList<double>{0.5, 13.5, 14.5, 30, 399};
    QTest::newRow("curta") << 1 << 31 << QList<double>{0.5} << QList<double>{0.5, 13.5, 14.5, 30};
    QTest::newRow("longa") << 1000 << 1000 << Idades << Idades;
}

// Rows past their age go, in steps (2500 cycles of one old hour need three),
// and outages stay for ever.
void TstHistorico::retencao()
{
    QFETCH(int, diasCiclos);
    QFETCH(int, diasMinutos);
    QFETCH(QList<double>, ciclosFicam);
    QFETCH(QList<double>, minutosFicam);
    const QList<double> Idades{0.5, 13.5, 14.5, 30, 399, 401};
    const int64_t Agora = MinutoPassado(0);
    const auto Quando = [Agora](double XDias) { return MinutoDe(Agora - int64_t(XDias * DiaMs)); };
    const QString EnderecoVelho = QStringLiteral("velho");
    {
        auto H = Novo(TRetencao{100000, 100000});
        // Oldest first, as time goes; the outage of 500 days ago ends a minute later.
        H->Registrar(EnderecoA, Ciclo(Quando(500), -1, -1, -1));
        H->Registrar(EnderecoA, Ciclo(Quando(500) + MinutoMs, 1, 1, 1));
        for (int I = 0; I < 2500; ++I)
            H->Registrar(EnderecoVelho, Ciclo(Quando(20) + I * 1000, 5000, 5000, 5000));
        for (int I = Idades.size() - 1; I >= 0; --I)
            H->Registrar(EnderecoA, Ciclo(Quando(Idades[I]) + 1000, 3000, 3000, 3000));
        H->Parada(EnderecoA, Agora);
        H->Parada(EnderecoVelho, Agora);
        H->Esvaziar();
    }
    TLeitorHistorico L(Arquivo());
    const int64_t Inicio = Quando(600);
    QCOMPARE(L.Minutos(EnderecoA, Inicio, Agora).size(), size_t(Idades.size() + 2));
    QCOMPARE(L.ContarCiclos(EnderecoVelho, Inicio, Agora), int64_t(2500));

    {
        auto H = Novo(TRetencao{diasCiclos, diasMinutos});
        H->Parada(EnderecoA, Agora); // the file opens at the first request
        H->Esvaziar();
    }
    QStringList TmpCiclos, TmpEsperados;
    for (const TCicloHistorico &C : L.Ciclos(EnderecoA, Inicio, Agora))
        TmpCiclos << QString::number(C.FInicioMs);
    for (double D : Idades)
        if (ciclosFicam.contains(D))
            TmpEsperados.prepend(QString::number(Quando(D) + 1000));
    if (diasCiclos > 500) {
        TmpEsperados.prepend(QString::number(Quando(500) + MinutoMs));
        TmpEsperados.prepend(QString::number(Quando(500)));
    }
    QCOMPARE(TmpCiclos, TmpEsperados);
    QCOMPARE(L.ContarCiclos(EnderecoVelho, Inicio, Agora), int64_t(diasCiclos > 20 ? 2500 : 0));

    QStringList TmpMinutos;
    TmpEsperados.clear();
    for (const TResumoMinuto &R : L.Minutos(EnderecoA, Inicio, Agora))
        TmpMinutos << QString::number(R.FMinutoMs);
    for (double D : Idades)
        if (minutosFicam.contains(D))
            TmpEsperados.prepend(QString::number(Quando(D)));
    if (diasMinutos > 500) {
        TmpEsperados.prepend(QString::number(Quando(500) + MinutoMs));
        TmpEsperados.prepend(QString::number(Quando(500)));
    }
    QCOMPARE(TmpMinutos, TmpEsperados);
    // 2500 s from a whole minute: 42 minutes, all of the same age.
    QCOMPARE(L.Minutos(EnderecoVelho, Inicio, Agora).size(), size_t(diasMinutos > 20 ? 42 : 0));
    QCOMPARE(Textos(L.Quedas(EnderecoA, Inicio, Agora)),
             (QStringList{Texto(TQueda{Quando(500), Quando(500) + MinutoMs, false, false})}));
}

void TstHistorico::minutosPorFatia_data()
{
    // Offsets in minutes from the first minute of the data; slices as offsets in ms.
    QTest::addColumn<int>("de");
    QTest::addColumn<int>("ate");
    QTest::addColumn<int>("largura");
    QTest::addColumn<std::vector<TFatia>>("esperadas");

    // The minutes (see the body): 0 answers 100/200/300, 1 answers 1000 once
    // in three, 2 answers nothing, 3 answers 400 five times in six, 4 has no
    // cycle, 5 answers 50/60/70.
    const int64_t Min = MinutoMs;
    QTest::newRow("duas por fatia") << 0 << 6 << 2
                                    << std::vector<TFatia>{
                                           // p10 (120*3 + 1000*1)/4 = 340, p50 (200*3 + 1000)/4, p90 (280*3 + 1000)/4
                                           {0, 2 * Min, 6, 2, 100, 340, 400, 460, 1000},
                                           // the minute with no answer weighs nothing
                                           {2 * Min, 4 * Min, 9, 4, 400, 400, 400, 400, 400},
                                           {4 * Min, 6 * Min, 3, 0, 50, 52, 60, 68, 70},
                                       };
    // (120*3 + 1000 + 400*5)/9 = 373.3 and (280*3 + 1000 + 400*5)/9 = 426.7
    QTest::newRow("arredondadas") << 0 << 4 << 4
                                  << std::vector<TFatia>{{0, 4 * Min, 15, 6, 100, 373, 400, 427, 1000}};
    QTest::newRow("nada respondeu") << 2 << 3 << 1 << std::vector<TFatia>{{2 * Min, 3 * Min, 3, 3, -1, -1, -1, -1, -1}};
    // Slices count from "de"; one without minutes is left out.
    QTest::newRow("a partir do meio") << 1 << 7 << 3
                                      << std::vector<TFatia>{
                                             {Min, 4 * Min, 12, 6, 400, 500, 500, 500, 1000},
                                             {4 * Min, 7 * Min, 3, 0, 50, 52, 60, 68, 70},
                                         };
    QTest::newRow("sem minuto no intervalo") << 4 << 5 << 1 << std::vector<TFatia>{};
    // "ate" is left out: minute 5 is not in [0, 5).
    QTest::newRow("ate exclusivo") << 3 << 5 << 5 << std::vector<TFatia>{{3 * Min, 8 * Min, 6, 1, 400, 400, 400, 400, 400}};
    QTest::newRow("largura zero") << 0 << 6 << 0 << std::vector<TFatia>{};
}

void TstHistorico::minutosPorFatia()
{
    QFETCH(int, de);
    QFETCH(int, ate);
    QFETCH(int, largura);
    QFETCH(std::vector<TFatia>, esperadas);
    const int64_t M = MinutoPassado(60);
    {
        auto H = Novo();
        for (const TCicloHistorico &C : {Ciclo(M + 10, 300, 100, 200), Ciclo(M + MinutoMs, -1, 1000, -1),
                                         Ciclo(M + 2 * MinutoMs, -1, -1, -1), Ciclo(M + 3 * MinutoMs, 400, 400, 400),
                                         Ciclo(M + 3 * MinutoMs + 59999, 400, -1, 400),
                                         Ciclo(M + 5 * MinutoMs + 30000, 60, 70, 50)})
            H->Registrar(EnderecoA, C);
        H->Parada(EnderecoA, M + 6 * MinutoMs);
        H->Esvaziar();
    }
    for (TFatia &F : esperadas) {
        F.FInicioMs += M;
        F.FFimMs += M;
    }
    TLeitorHistorico L(Arquivo());
    QCOMPARE(Textos(L.MinutosPorFatia(EnderecoA, M + de * MinutoMs, M + ate * MinutoMs, largura * MinutoMs)),
             Textos(esperadas));
}

void TstHistorico::horasSomamMinutos_data()
{
    QTest::addColumn<bool>("versaoAntiga"); // a file written before the hourly sums existed
    QTest::newRow("arquivo atual") << false;
    QTest::newRow("arquivo sem horas") << true;
}

// Slices of whole hours read the hourly sums: the same counts, extremes and
// answer-weighted means as adding up the minutes themselves.
void TstHistorico::horasSomamMinutos()
{
    QFETCH(bool, versaoAntiga);
    const int64_t Hora = 3600 * 1000LL;
    const int64_t H0 = (MinutoPassado(5 * 60) / Hora) * Hora;
    {
        auto H = Novo();
        for (int64_t I = 0; I < 3 * 3600 / 7; ++I) {
            const int32_t T = int32_t(200 + (I * 37) % 900);
            H->Registrar(EnderecoA, Ciclo(H0 + I * 7000, I % 11 ? T : -1, T + 13, I % 29 ? T * 2 : -1));
        }
        H->Parada(EnderecoA, H0 + 3 * Hora);
        H->Esvaziar();
    }
    if (versaoAntiga) {
        sqlite3 *Db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(Arquivo()).constData(), &Db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(Db, "DELETE FROM horas; PRAGMA user_version=1", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(Db);
        auto H = Novo(); // opened by its first write
        H->Registrar(QStringLiteral("192.0.2.20"), Ciclo(MinutoPassado(1), 1, 1, 1));
        H->Esvaziar();
    }
    TLeitorHistorico L(Arquivo());
    const std::vector<TResumoMinuto> Minutos = L.Minutos(EnderecoA, H0, H0 + 3 * Hora);
    for (const int64_t Largura : {Hora, 2 * Hora}) {
        std::vector<TFatia> Esperadas;
        for (const TResumoMinuto &M : Minutos) {
            const int64_t Indice = (M.FMinutoMs - H0) / Largura;
            if (Esperadas.empty() || Esperadas.back().FInicioMs != H0 + Indice * Largura)
                Esperadas.push_back(TFatia{H0 + Indice * Largura, H0 + (Indice + 1) * Largura, 0, 0, -1, 0, 0, 0, -1});
            TFatia &F = Esperadas.back();
            F.FEnviados += M.FEnviados;
            F.FPerdidos += M.FPerdidos;
            if (M.FMinimoUs >= 0 && (F.FMinimoUs < 0 || M.FMinimoUs < F.FMinimoUs))
                F.FMinimoUs = M.FMinimoUs;
            F.FMaximoUs = std::max(F.FMaximoUs, M.FMaximoUs);
            const int64_t Respostas = M.FEnviados - M.FPerdidos;
            // Sums for now, means below.
            F.FP10Us += int32_t(Respostas * std::max(0, M.FP10Us));
            F.FP50Us += int32_t(Respostas * std::max(0, M.FP50Us));
            F.FP90Us += int32_t(Respostas * std::max(0, M.FP90Us));
        }
        for (TFatia &F : Esperadas) {
            const int64_t Respostas = F.FEnviados - F.FPerdidos;
            for (int32_t *P : {&F.FP10Us, &F.FP50Us, &F.FP90Us})
                *P = Respostas > 0 ? int32_t(std::llround(double(*P) / double(Respostas))) : -1;
        }
        QCOMPARE(Textos(L.MinutosPorFatia(EnderecoA, H0, H0 + 3 * Hora, Largura)), Textos(Esperadas));
    }
}

void TstHistorico::leitorSemHistorico_data()
{
    QTest::addColumn<QString>("tipo");
    QTest::newRow("ausente") << "ausente";
    QTest::newRow("lixo") << "lixo";
    QTest::newRow("pasta") << "pasta";
    // Opening a FIFO for reading would wait for a writer for ever.
    QTest::newRow("fifo") << "fifo";
}

// The reader gives nothing, waits for nothing, and never makes the file.
void TstHistorico::leitorSemHistorico()
{
    QFETCH(QString, tipo);
    const QByteArray Lixo(8192, 'x');
    if (tipo == u"lixo")
        QVERIFY(EscreverArquivo(Arquivo(), Lixo));
    else if (tipo == u"pasta")
        QVERIFY(QDir(FDir->path()).mkdir(QStringLiteral("Velmora.db")));
    else if (tipo == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(Arquivo()).constData(), 0600), 0);
    const QStringList Antes = QDir(FDir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);

    TLeitorHistorico L(Arquivo());
    QVERIFY(L.Enderecos().isEmpty());
    QVERIFY(L.Ciclos(EnderecoA, 0, INT64_MAX).empty());
    QVERIFY(L.Minutos(EnderecoA, 0, INT64_MAX).empty());
    QVERIFY(L.Quedas(EnderecoA, 0, INT64_MAX).empty());
    QCOMPARE(L.ContarCiclos(EnderecoA, 0, INT64_MAX), int64_t(0));
    QVERIFY(L.MinutosPorFatia(EnderecoA, 0, INT64_MAX / 2, DiaMs).empty());

    QCOMPARE(QDir(FDir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), Antes);
    if (tipo == u"lixo")
        QVERIFY(LerArquivo(Arquivo()) == Lixo);
}

void TstHistorico::corrompido_data()
{
    QTest::addColumn<QString>("dano");
    QTest::newRow("bytes ao acaso") << "lixo";
    QTest::newRow("paginas estragadas") << "paginas";
}

// A corrupt file is set aside byte for byte, said once, and a new one takes
// the cycles from then on.
void TstHistorico::corrompido()
{
    QFETCH(QString, dano);
    const int64_t M = MinutoPassado(10);
    QByteArray TmpConteudo;
    if (dano == u"lixo") {
        for (int I = 0; I < 20000; ++I)
            TmpConteudo.append(char((I * 7919) % 251));
        QVERIFY(EscreverArquivo(Arquivo(), TmpConteudo));
    } else {
        {
            auto H = Novo();
            for (int I = 0; I < 6000; ++I)
                H->Registrar(EnderecoA, Ciclo(M - 4 * 3600000 + I * 1000, 1000 + I, 2000, 3000));
            H->Esvaziar();
        }
        TmpConteudo = LerArquivo(Arquivo());
        QVERIFY(TmpConteudo.size() > 16 * 4096);
        // Pages past the first: the header still says SQLite, the trees are junk.
        for (qsizetype I = 2 * 4096; I < TmpConteudo.size() - 4096; ++I)
            TmpConteudo[I] = char(0xA5 ^ (I & 0xff));
        QVERIFY(EscreverArquivo(Arquivo(), TmpConteudo));
    }
    const QStringList Filtro{QStringLiteral("Velmora.db.corrompido-*")};
    // A reader already open on the old file reads the new one afterwards.
    TLeitorHistorico L(Arquivo());
    QVERIFY(L.Enderecos().size() <= 1);

    auto H = Novo();
    H->Registrar(EnderecoA, Ciclo(M + 1000, 700, 800, 900));
    H->Esvaziar();
    QCoreApplication::sendPostedEvents();
    // The file itself; its -wal and -shm, when there were any, beside it under the same name.
    const auto Postos = [this, &Filtro] {
        QStringList L = QDir(FDir->path()).entryList(Filtro, QDir::Files);
        L.removeIf([](const QString &X) { return X.endsWith(u"-wal") || X.endsWith(u"-shm"); });
        return L;
    };
    QVERIFY2(Postos().size() == 1, qPrintable(QDir(FDir->path()).entryList(QDir::Files).join(u' ')));
    for (const QString &X : QDir(FDir->path()).entryList(Filtro, QDir::Files))
        QVERIFY2(X.startsWith(Postos().first()), qPrintable(X));
    QVERIFY(LerArquivo(FDir->filePath(Postos().first())) == TmpConteudo);
    QCOMPARE(FAvisos.size(), 1);
    QVERIFY2(FAvisos.first().contains(Postos().first()) && FAvisos.first().contains(Arquivo()),
             qPrintable(FAvisos.first()));

    H->Registrar(EnderecoA, Ciclo(M + 2000, 710, 810, 910));
    H->Esvaziar();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(FAvisos.size(), 1);
    QCOMPARE(Textos(L.Ciclos(EnderecoA, 0, INT64_MAX)),
             (QStringList{Texto(Ciclo(M + 1000, 700, 800, 900)), Texto(Ciclo(M + 2000, 710, 810, 910))}));
    QCOMPARE(Postos().size(), 1);
}

void TstHistorico::semGravacao_data()
{
    QTest::addColumn<QString>("modo");
    QTest::addColumn<QString>("palavra"); // in the notice
    QTest::newRow("somente leitura") << "somenteleitura" << "permissão";
    QTest::newRow("disco cheio") << "cheio" << "disco cheio";
}

// A file we may not write, a disk that fills up: the cycles are dropped,
// said once, and monitoring goes on; on a disk with room again the writer
// writes again. As root, in a child: another user, or a small tmpfs of its
// own mount namespace.
void TstHistorico::semGravacao()
{
    QFETCH(QString, modo);
    QFETCH(QString, palavra);
    if (::geteuid() != 0)
        QSKIP("needs root: another user, or a mount namespace of its own");
    const int64_t M = MinutoPassado(10);
    QMap<QString, QString> TmpAmbiente{{QStringLiteral("VELMORA_HISTORICO_ARQUIVO"), Arquivo()},
                                       {QStringLiteral("VELMORA_HISTORICO_BASE"), QString::number(M)}};
    std::unique_ptr<TFilho> TmpFilho;
    QByteArray TmpAntes;
    if (modo == u"somenteleitura") {
        {
            auto H = Novo();
            H->Registrar(EnderecoA, Ciclo(M, 100, 200, 300));
            H->Esvaziar();
        }
        TmpAntes = LerArquivo(Arquivo());
        // The user's own folder, the file made read-only by them.
        for (const QString &P : {FDir->path(), Arquivo(), Arquivo() + QStringLiteral(".trava")})
            QCOMPARE(::chown(QFile::encodeName(P).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(Arquivo()).constData(), 0444), 0);
        TmpFilho = std::make_unique<TFilho>(
            modo, TmpAmbiente, QStringLiteral("setpriv"),
            QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"});
    } else {
        const QString Montagem = FDir->filePath(QStringLiteral("tmpfs"));
        QVERIFY(QDir(FDir->path()).mkdir(QStringLiteral("tmpfs")));
        TmpAmbiente[QStringLiteral("VELMORA_HISTORICO_ARQUIVO")] = Montagem + QStringLiteral("/Velmora.db");
        TmpFilho = std::make_unique<TFilho>(
            modo, TmpAmbiente, QStringLiteral("unshare"),
            QStringList{"-m", "--propagation", "private", "sh", "-c",
                        "mount -t tmpfs -o size=256k velmora-historico \"$0\" && exec \"$1\"", Montagem});
    }
    QVERIFY(TmpFilho->Processo().waitForStarted());
    const QStringList Linhas = TmpFilho->Linhas(120000);
    QCOMPARE(TmpFilho->Processo().exitStatus(), QProcess::NormalExit);
    QVERIFY2(TmpFilho->Processo().exitCode() == 0, TmpFilho->Processo().readAllStandardError().constData());
    const QStringList Avisos = Linhas.filter(QRegularExpression(QStringLiteral("^aviso ")));
    QVERIFY2(Avisos.size() == 1, qPrintable(Linhas.join(u'\n')));
    QVERIFY2(Avisos.first().contains(palavra) && Avisos.first().contains(QStringLiteral("Velmora.db")),
             qPrintable(Avisos.first()));
    QVERIFY2(Linhas.contains(QStringLiteral("fim")), qPrintable(Linhas.join(u'\n')));
    if (modo == u"somenteleitura") {
        QVERIFY(LerArquivo(Arquivo()) == TmpAntes);
        QVERIFY(QDir(FDir->path()).entryList({QStringLiteral("Velmora.db.corrompido-*")}, QDir::Files).isEmpty());
    } else {
        // Written again once there was room: every cycle after the filler went.
        QVERIFY2(Linhas.contains(QStringLiteral("depois 5")), qPrintable(Linhas.join(u'\n')));
    }
}

// Two windows, each in a process of its own, write one file at once for
// half a minute each: every cycle of both is there once, their outages and
// minute summaries are whole, and a reader meanwhile only sees counts grow.
void TstHistorico::doisProcessos()
{
    const int64_t Base = MinutoPassado(3 * 1440);
    const QStringList Enderecos{QStringLiteral("198.51.100.1"), QStringLiteral("198.51.100.2")};
    std::vector<std::unique_ptr<TFilho>> Filhos;
    for (const QString &E : Enderecos)
        Filhos.push_back(std::make_unique<TFilho>(
            QStringLiteral("escritor"),
            QMap<QString, QString>{{QStringLiteral("VELMORA_HISTORICO_ARQUIVO"), Arquivo()},
                                   {QStringLiteral("VELMORA_HISTORICO_BASE"), QString::number(Base)},
                                   {QStringLiteral("VELMORA_HISTORICO_ENDERECO"), E},
                                   {QStringLiteral("VELMORA_HISTORICO_SEGUNDOS"), QStringLiteral("30")}}));
    for (auto &F : Filhos)
        QVERIFY(F->Processo().waitForStarted());

    TLeitorHistorico L(Arquivo());
    std::array<int64_t, 2> Vistos{0, 0};
    while (Filhos[0]->Processo().state() != QProcess::NotRunning ||
           Filhos[1]->Processo().state() != QProcess::NotRunning) {
        for (int I = 0; I < 2; ++I) {
            const int64_t N = L.ContarCiclos(Enderecos[I], Base, INT64_MAX);
            QVERIFY(N >= Vistos[size_t(I)]);
            Vistos[size_t(I)] = N;
        }
        QTest::qWait(200);
    }
    for (int I = 0; I < 2; ++I) {
        const QStringList Linhas = Filhos[size_t(I)]->Linhas(1000);
        QCOMPARE(Filhos[size_t(I)]->Processo().exitCode(), 0);
        QVERIFY2(Linhas.size() == 1 && Linhas.first().startsWith(QStringLiteral("gravados ")),
                 qPrintable(Linhas.join(u'\n')));
        const int64_t N = Linhas.first().mid(9).toLongLong();
        QVERIFY(N > 1000);
        const std::vector<TCicloHistorico> Esperados = CiclosGerados(Base, N);
        const std::vector<TCicloHistorico> Lidos = L.Ciclos(Enderecos[I], 0, INT64_MAX);
        QCOMPARE(int64_t(Lidos.size()), N);
        for (size_t K = 0; K < Lidos.size(); ++K)
            if (Texto(Lidos[K]) != Texto(Esperados[K]))
                QCOMPARE(Texto(Lidos[K]), Texto(Esperados[K]));
        QCOMPARE(Textos(L.Quedas(Enderecos[I], 0, INT64_MAX)), Textos(QuedasGeradas(Base, N, Base + N * 1000)));
        QCOMPARE(Textos(L.Minutos(Enderecos[I], 0, INT64_MAX)), Textos(Resumos(Esperados)));
    }
}

void TstHistorico::mesmoEndereco_data()
{
    // Steps in the order the rows reach the file: "<window> m|r|a|p <ms>"
    // (a silent or answered cycle by its start, the alarm, the stop) or
    // "<window> morre" (SIGKILL). A silent cycle ends 2.3 s after its start,
    // an answered one 1.3 s.
    QTest::addColumn<QString>("roteiro");
    QTest::addColumn<std::vector<TQueda>>("esperadas"); // ms from the base

    QTest::newRow("em ordem") << "A m 0; B m 500; A m 2300; B m 2800; A r 4600; B r 5100"
                              << std::vector<TQueda>{{0, 4600, false, false}};
    // The host is back between 4600 and 5100: B's answer at 5100 ends before A's silent cycle of 4600.
    QTest::newRow("resposta antes de um mudo mais antigo")
        << "A m 0; B m 500; A m 2300; B m 2800; B r 5100; A m 4600; B r 6400; A r 6900"
        << std::vector<TQueda>{{0, 5100, false, false}};
    QTest::newRow("uma para durante a queda, a outra segue")
        << "A m 0; B m 500; A m 2300; B m 2800; A p 6000; B m 5100; B a 7300; B r 7400"
        << std::vector<TQueda>{{0, 7400, true, false}};
    QTest::newRow("as duas param") << "A m 0; B m 500; A p 2000; B m 2800; B p 4000"
                                   << std::vector<TQueda>{{0, 4000, false, true}};
    QTest::newRow("a outra janela morreu") << "A m 0; B m 500; B morre; A m 2300; A p 3000"
                                           << std::vector<TQueda>{{0, 3000, false, true}};
    // Its seat is still held, but it runs no more.
    QTest::newRow("a outra parou antes e segue aberta") << "A m 0; B m 500; B p 1000; A m 2300; A p 3000"
                                                        << std::vector<TQueda>{{0, 3000, false, true}};
    QTest::newRow("um mudo que chega tarde") << "B m 1000; A m 0; B r 3300"
                                             << std::vector<TQueda>{{0, 3300, false, false}};
    // One silent cycle between answers is an outage, whichever order they come in.
    QTest::newRow("mudo isolado em ordem") << "A r 0; B m 500; A r 1300; B r 2800"
                                           << std::vector<TQueda>{{500, 1300, false, false}};
    QTest::newRow("mudo isolado depois da resposta") << "A r 0; A r 1300; B m 500; B r 2800"
                                                     << std::vector<TQueda>{{500, 1300, false, false}};
    QTest::newRow("resposta atrasada parte a queda") << "A m 0; A m 2300; B r 1000; A r 4600"
                                                     << std::vector<TQueda>{{0, 1000, false, false},
                                                                            {2300, 4600, false, false}};
}

// Two windows on one address, each a process of its own with its seat,
// write in the order of the steps: one outage per real outage, and a stop
// ends only what no other running window is still in.
void TstHistorico::mesmoEndereco()
{
    QFETCH(QString, roteiro);
    QFETCH(std::vector<TQueda>, esperadas);
    const int64_t Base = MinutoPassado(30);
    std::map<QString, std::unique_ptr<TFilho>> Janelas;
    for (const QString &J : {QStringLiteral("A"), QStringLiteral("B")}) {
        Janelas[J] = std::make_unique<TFilho>(
            QStringLiteral("comandos"),
            QMap<QString, QString>{{QStringLiteral("VELMORA_HISTORICO_ARQUIVO"), Arquivo()},
                                   {QStringLiteral("VELMORA_HISTORICO_BASE"), QString::number(Base)},
                                   {QStringLiteral("VELMORA_HISTORICO_ENDERECO"), EnderecoA}});
        QVERIFY(Janelas[J]->Processo().waitForStarted());
    }
    for (const QString &Passo : roteiro.split(u';')) {
        const QStringList P = Passo.trimmed().split(u' ');
        QVERIFY2(Janelas.count(P.value(0)), qPrintable(Passo));
        QProcess &Processo = Janelas[P[0]]->Processo();
        if (P.value(1) == u"morre") {
            QCOMPARE(::kill(pid_t(Processo.processId()), SIGKILL), 0);
            QVERIFY(Processo.waitForFinished(10000));
            continue;
        }
        QVERIFY2(P.size() == 3 && Janelas[P[0]]->Pedir(P[1].toUtf8() + ' ' + P[2].toUtf8()),
                 qPrintable(Passo + u' ' + QString::fromUtf8(Processo.readAllStandardError())));
    }
    for (TQueda &Q : esperadas) {
        Q.FInicioMs += Base;
        if (Q.FFimMs >= 0)
            Q.FFimMs += Base;
    }
    TLeitorHistorico L(Arquivo());
    QCOMPARE(Textos(L.Quedas(EnderecoA, 0, INT64_MAX)), Textos(esperadas));
}

void TstHistorico::morteSubita_data()
{
    QTest::addColumn<int>("depoisDe"); // cycles the child said were written
    QTest::newRow("primeiro ciclo") << 1;
    QTest::newRow("no meio da corrida") << 400;
}

// A writer killed with SIGKILL loses at most the cycle it was writing; the
// file opens again without complaint and the run goes on in it.
void TstHistorico::morteSubita()
{
    QFETCH(int, depoisDe);
    const int64_t Base = MinutoPassado(1440);
    TFilho Filho(QStringLiteral("morte"), {{QStringLiteral("VELMORA_HISTORICO_ARQUIVO"), Arquivo()},
                                           {QStringLiteral("VELMORA_HISTORICO_BASE"), QString::number(Base)},
                                           {QStringLiteral("VELMORA_HISTORICO_ENDERECO"), EnderecoA}});
    QProcess &P = Filho.Processo();
    QVERIFY(P.waitForStarted());
    int64_t TmpGravados = 0;
    MatarDepoisDe(P, depoisDe, &TmpGravados);
    if (QTest::currentTestFailed())
        return;
    TLeitorHistorico L(Arquivo());
    const std::vector<TCicloHistorico> Lidos = L.Ciclos(EnderecoA, 0, INT64_MAX);
    QVERIFY2(int64_t(Lidos.size()) == TmpGravados || int64_t(Lidos.size()) == TmpGravados + 1,
             qPrintable(QStringLiteral("%1 read, %2 said").arg(Lidos.size()).arg(TmpGravados)));
    QCOMPARE(Textos(Lidos), Textos(CiclosGerados(Base, int64_t(Lidos.size()))));

    auto H = Novo();
    const int64_t N = int64_t(Lidos.size());
    H->Registrar(EnderecoA, CicloGerado(Base, N));
    H->Esvaziar();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(FAvisos, QStringList());
    QCOMPARE(Textos(L.Ciclos(EnderecoA, 0, INT64_MAX)), Textos(CiclosGerados(Base, N + 1)));
    QVERIFY(QDir(FDir->path()).entryList({QStringLiteral("Velmora.db.corrompido-*")}, QDir::Files).isEmpty());
}

// A window killed in the middle of a minute leaves that minute without a
// summary, and another window on the address summarises later minutes
// meanwhile: the next start summarises the dead window's minute all the same.
void TstHistorico::minutoDaJanelaMorta()
{
    const int64_t Base = MinutoPassado(1440);
    const QString EnderecoB = QStringLiteral("192.0.2.20");
    auto Viva = Novo();
    Viva->Registrar(EnderecoB, Ciclo(Base, 100, 200, 300)); // running before the other one starts
    Viva->Esvaziar();
    TFilho Filho(QStringLiteral("morte"), {{QStringLiteral("VELMORA_HISTORICO_ARQUIVO"), Arquivo()},
                                           {QStringLiteral("VELMORA_HISTORICO_BASE"), QString::number(Base)},
                                           {QStringLiteral("VELMORA_HISTORICO_ENDERECO"), EnderecoA}});
    QVERIFY(Filho.Processo().waitForStarted());
    int64_t TmpGravados = 0;
    MatarDepoisDe(Filho.Processo(), 90, &TmpGravados);
    if (QTest::currentTestFailed())
        return;
    TLeitorHistorico L(Arquivo());
    std::vector<TCicloHistorico> TmpCiclos = L.Ciclos(EnderecoA, 0, INT64_MAX);
    QCOMPARE(Textos(TmpCiclos), Textos(CiclosGerados(Base, int64_t(TmpCiclos.size()))));
    const int64_t Ultimo = MinutoDe(TmpCiclos.back().FInicioMs); // the dead window's last minute

    for (int64_t I = 0; I < 150; ++I) {
        TmpCiclos.push_back(Ciclo(Base + 10 * MinutoMs + I * 1000, int32_t(900 + I), 1000, -1));
        Viva->Registrar(EnderecoA, TmpCiclos.back());
    }
    Viva->Parada(EnderecoA, Base + 13 * MinutoMs);
    Viva->Esvaziar();
    const std::vector<TResumoMinuto> Esperados = Resumos(TmpCiclos);
    QStringList TmpSem = Textos(Esperados);
    TmpSem.removeIf([Ultimo](const QString &X) { return X.startsWith(QString::number(Ultimo) + u':'); });
    QCOMPARE(Textos(L.Minutos(EnderecoA, 0, INT64_MAX)), TmpSem);

    auto H = Novo();
    H->Registrar(EnderecoB, Ciclo(Base + 20 * MinutoMs, 100, 200, 300));
    H->Esvaziar();
    QCOMPARE(Textos(L.Minutos(EnderecoA, 0, INT64_MAX)), Textos(Esperados));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(FAvisos, QStringList());
}

void TstHistorico::causas_data()
{
    // Steps: "m|r <ms>" a silent or answered cycle, "c <causa> <ms>" a cause
    // judged then. Expected: each outage's causes, oldest first, "|" between outages.
    QTest::addColumn<QString>("roteiro");
    QTest::addColumn<QString>("esperadas");

    QTest::newRow("mudancas em ordem")
        << "m 0; c roteador 1000; c roteador 2000; c provedor 3000; c provedor 4000; c roteador 5000"
        << "roteador 1000, provedor 3000, roteador 5000";
    QTest::newRow("a mesma no mesmo instante") << "m 0; c destino 1000; c destino 1000" << "destino 1000";
    // Another window's rows come late: they are placed by when they were judged.
    QTest::newRow("fora de ordem") << "m 0; c provedor 3000; c roteador 1000; c provedor 2000"
                                   << "roteador 1000, provedor 2000";
    QTest::newRow("sem queda aberta")
        << "c roteador 0; m 1000; c destino 2000; r 3000; c provedor 4000; m 5000; c destino 6000"
        << "destino 2000 | destino 6000";
    // An answer written late cuts the outage in two: each keeps what was judged in it.
    QTest::newRow("queda partida") << "m 0; c roteador 500; m 2300; c provedor 3000; r 1000; r 4600"
                                   << "roteador 500 | provedor 3000";
}

// An outage keeps each change of its cause, texts and witnesses whole, and
// its latest cause comes with it in the list.
void TstHistorico::causas()
{
    QFETCH(QString, roteiro);
    QFETCH(QString, esperadas);
    const int64_t M = MinutoPassado(30);
    {
        auto H = Novo();
        for (const QString &Passo : roteiro.split(u';')) {
            const QStringList P = Passo.trimmed().split(u' ');
            if (P.value(0) == u"m")
                H->Registrar(EnderecoA, Ciclo(M + P.value(1).toLongLong(), -1, -1, -1));
            else if (P.value(0) == u"r")
                H->Registrar(EnderecoA, Ciclo(M + P.value(1).toLongLong(), 1000, 1000, 1000));
            else
                H->Causa(EnderecoA, CausaDe(P.value(1), M + P.value(2).toLongLong()));
        }
        H->Esvaziar();
    }
    TLeitorHistorico L(Arquivo());
    const std::vector<TQueda> Quedas = L.Quedas(EnderecoA, 0, INT64_MAX);
    const QStringList PorQueda = esperadas.split(u'|');
    QCOMPARE(Quedas.size(), size_t(PorQueda.size()));
    for (size_t I = 0; I < Quedas.size(); ++I) {
        const std::vector<TCausaHistorico> Esperadas = CausasDe(PorQueda[qsizetype(I)], M);
        const std::vector<TCausaHistorico> Lidas = L.Causas(Quedas[I].FId);
        QCOMPARE(Textos(Lidas), Textos(Esperadas));
        QVERIFY(Lidas == Esperadas);
        QCOMPARE(Quedas[I].FCausa, Esperadas.back().FCausa);
    }
    QCoreApplication::sendPostedEvents();
    QCOMPARE(FAvisos, QStringList());
}

// A trace at the alarm goes with the open outage, or with the latest when
// it closed meanwhile; one at the return with the latest that ended, also
// when another one opened since. Each reads back as it was written.
void TstHistorico::rastros()
{
    const int64_t M = MinutoPassado(30);
    const TRastro R1 = RastroDe(M + 10500, TRastro::NoAlarme, 1);
    const TRastro R2 = RastroDe(M + 20100, TRastro::NoRetorno, 2);
    const TRastro R3 = RastroDe(M + 30500, TRastro::NoAlarme, 3);
    const TRastro R4 = RastroDe(M + 32100, TRastro::NoRetorno, 4);
    {
        auto H = Novo();
        H->Rastro(EnderecoA, RastroDe(M, TRastro::NoAlarme, 9)); // no outage yet: nowhere to go
        H->Registrar(EnderecoA, Ciclo(M, -1, -1, -1));
        H->Alarme(EnderecoA, M + 10000);
        H->Rastro(EnderecoA, R1);
        H->Registrar(EnderecoA, Ciclo(M + 20000, 1000, 1000, 1000));
        H->Rastro(EnderecoA, R2);
        H->Registrar(EnderecoA, Ciclo(M + 30000, -1, -1, -1));
        H->Registrar(EnderecoA, Ciclo(M + 32000, 1000, 1000, 1000));
        H->Rastro(EnderecoA, R3); // the host came back before this trace ended
        H->Registrar(EnderecoA, Ciclo(M + 40000, -1, -1, -1));
        H->Rastro(EnderecoA, R4); // the return of the outage before the one open now
        H->Esvaziar();
    }
    TLeitorHistorico L(Arquivo());
    const std::vector<TQueda> Quedas = L.Quedas(EnderecoA, 0, INT64_MAX);
    QCOMPARE(Quedas.size(), size_t(3));
    QVERIFY(L.Rastros(Quedas[0].FId) == (std::vector<TRastro>{R1, R2}));
    QVERIFY(L.Rastros(Quedas[1].FId) == (std::vector<TRastro>{R3, R4}));
    QVERIFY(L.Rastros(Quedas[2].FId).empty());
    QCOMPARE(Consultar(Arquivo(), "SELECT COUNT(*) FROM rastros"), int64_t(4));
    QCOMPARE(Consultar(Arquivo(), "SELECT COUNT(*) FROM saltos"), int64_t(12));
    QCOMPARE(L.Rastros(Quedas[0].FId).at(0).FSaltos.at(1).FEndereco, std::string());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(FAvisos, QStringList());
}

// A file of the previous version: read as it is before any writer opens
// it (its outages, no causes), then the first writer gives it the new
// tables and its outages their causes and traces; its rows stay.
void TstHistorico::arquivoDaVersao3()
{
    const int64_t M = MinutoPassado(60);
    {
        sqlite3 *Db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(Arquivo()).constData(), &Db), SQLITE_OK);
        const auto Fechar = qScopeGuard([&Db] { sqlite3_close(Db); });
        QCOMPARE(sqlite3_exec(Db, EsquemaVersao3, nullptr, nullptr, nullptr), SQLITE_OK);
        const QByteArray Linhas = QStringLiteral("INSERT INTO enderecos VALUES(1, '%1');"
                                                 "INSERT INTO ciclos VALUES(1, %2, 900, 1000, 1100);"
                                                 "INSERT INTO ciclos VALUES(1, %3, NULL, NULL, NULL);"
                                                 "INSERT INTO ciclos VALUES(1, %4, 900, 1000, 1100);"
                                                 "INSERT INTO quedas(endereco, inicio, fim, alarme) VALUES(1, %3, %4, 1);")
                                      .arg(EnderecoA)
                                      .arg(M)
                                      .arg(M + 1000)
                                      .arg(M + 9000)
                                      .toUtf8();
        QCOMPARE(sqlite3_exec(Db, Linhas.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    TLeitorHistorico L(Arquivo());
    std::vector<TQueda> Quedas = L.Quedas(EnderecoA, 0, INT64_MAX);
    QCOMPARE(Textos(Quedas), (QStringList{Texto(TQueda{M + 1000, M + 9000, true, false})}));
    QVERIFY(Quedas[0].FId > 0);
    QCOMPARE(Quedas[0].FCausa, std::string());
    QVERIFY(L.Causas(Quedas[0].FId).empty());
    QVERIFY(L.Rastros(Quedas[0].FId).empty());
    QCOMPARE(Consultar(Arquivo(), "PRAGMA user_version"), int64_t(3));

    const TRastro R = RastroDe(M + 10000, TRastro::NoRetorno, 1);
    {
        auto H = Novo();
        H->Rastro(EnderecoA, R); // the return of the old outage, traced late
        H->Registrar(EnderecoA, Ciclo(M + 20000, -1, -1, -1));
        H->Causa(EnderecoA, CausaDe(QStringLiteral("provedor"), M + 21000));
        H->Esvaziar();
    }
    QCOMPARE(Consultar(Arquivo(), "PRAGMA user_version"), int64_t(5));
    Quedas = L.Quedas(EnderecoA, 0, INT64_MAX);
    QCOMPARE(Quedas.size(), size_t(2));
    QCOMPARE(Texto(Quedas[0]), Texto(TQueda{M + 1000, M + 9000, true, false}));
    QVERIFY(L.Rastros(Quedas[0].FId) == std::vector<TRastro>{R});
    QCOMPARE(Quedas[1].FCausa, std::string("provedor"));
    QVERIFY(L.Causas(Quedas[1].FId) == std::vector<TCausaHistorico>{CausaDe(QStringLiteral("provedor"), M + 21000)});
    QCOMPARE(L.ContarCiclos(EnderecoA, 0, INT64_MAX), int64_t(4));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(FAvisos, QStringList());
}

// Removing an address's history takes its outages' causes, traces and
// hops with them; another address keeps its own.
void TstHistorico::apagarLevaCausasERastros()
{
    const int64_t M = MinutoPassado(30);
    const QString EnderecoB = QStringLiteral("192.0.2.20");
    {
        auto H = Novo();
        for (const QString &E : {EnderecoA, EnderecoB}) {
            H->Registrar(E, Ciclo(M, -1, -1, -1));
            H->Causa(E, CausaDe(QStringLiteral("roteador"), M + 1000));
            H->Causa(E, CausaDe(QStringLiteral("provedor"), M + 2000));
            H->Rastro(E, RastroDe(M + 1500, TRastro::NoAlarme, 1));
            H->Registrar(E, Ciclo(M + 3000, 1000, 1000, 1000));
            H->Rastro(E, RastroDe(M + 3500, TRastro::NoRetorno, 2));
        }
        H->Esvaziar();
    }
    QCOMPARE(Consultar(Arquivo(), "SELECT COUNT(*) FROM saltos"), int64_t(12));
    QString Erro;
    QVERIFY2(ApagarHistorico(Arquivo(), EnderecoA, &Erro), qPrintable(Erro));
    for (const char *Sql : {"SELECT COUNT(*) FROM causas", "SELECT COUNT(*) FROM rastros"})
        QVERIFY2(Consultar(Arquivo(), Sql) == 2, Sql);
    QCOMPARE(Consultar(Arquivo(), "SELECT COUNT(*) FROM saltos"), int64_t(6));
    // Nothing left that belongs to no outage.
    QCOMPARE(Consultar(Arquivo(), "SELECT COUNT(*) FROM causas WHERE queda NOT IN (SELECT id FROM quedas)"), int64_t(0));
    QCOMPARE(Consultar(Arquivo(), "SELECT COUNT(*) FROM saltos WHERE rastro NOT IN (SELECT r.id FROM rastros r, quedas q "
                                  "WHERE r.queda = q.id)"),
             int64_t(0));
    TLeitorHistorico L(Arquivo());
    QVERIFY(L.Quedas(EnderecoA, 0, INT64_MAX).empty());
    const std::vector<TQueda> Quedas = L.Quedas(EnderecoB, 0, INT64_MAX);
    QCOMPARE(Quedas.size(), size_t(1));
    QCOMPARE(Textos(L.Causas(Quedas[0].FId)), (QStringList{"roteador " + QString::number(M + 1000),
                                                           "provedor " + QString::number(M + 2000)}));
    QCOMPARE(L.Rastros(Quedas[0].FId).size(), size_t(2));
}

// Two windows on one address, each with its writer on the file, judge the
// one outage they share at the same moments, each on its own: the outage
// keeps each change once, in order, however their rows interleave.
void TstHistorico::doisEscritoresNaMesmaQueda()
{
    const int64_t M = MinutoPassado(30);
    const QStringList Nomes{QStringLiteral("roteador"), QStringLiteral("provedor"), QStringLiteral("destino")};
    constexpr int Passos = 120;
    auto H1 = Novo();
    auto H2 = Novo();
    H1->Registrar(EnderecoA, Ciclo(M, -1, -1, -1));
    H1->Esvaziar();
    for (int K = 0; K < Passos; ++K) {
        const TCausaHistorico C = CausaDe(Nomes[(K / 10) % 3], M + 1000 + K * 500);
        // Each window's cycles and judgements go out as they would; the writers race.
        (K % 2 ? H1 : H2)->Registrar(EnderecoA, Ciclo(M + 1000 + K * 500, -1, -1, -1));
        H1->Causa(EnderecoA, C);
        H2->Causa(EnderecoA, C);
    }
    H1->Esvaziar();
    H2->Esvaziar();
    std::vector<TCausaHistorico> Esperadas;
    for (int K = 0; K < Passos; K += 10)
        Esperadas.push_back(CausaDe(Nomes[(K / 10) % 3], M + 1000 + K * 500));
    TLeitorHistorico L(Arquivo());
    const std::vector<TQueda> Quedas = L.Quedas(EnderecoA, 0, INT64_MAX);
    QCOMPARE(Quedas.size(), size_t(1));
    QCOMPARE(Textos(L.Causas(Quedas[0].FId)), Textos(Esperadas));
    QVERIFY(L.Causas(Quedas[0].FId) == Esperadas);
    QCOMPARE(Quedas[0].FCausa, Esperadas.back().FCausa);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(FAvisos, QStringList());
}

// The outages' CSV from the file: the latest cause and the traces at the
// alarm and at the return, each in a column of its own after the old ones.
void TstHistorico::csvDasQuedas()
{
    const int64_t T = 1765795592123; // 2025-12-15T10:46:32.123Z
    {
        auto H = Novo(TRetencao{100000, 100000});
        H->Registrar(EnderecoA, Ciclo(T, -1, -1, -1));
        H->Causa(EnderecoA, CausaDe(QStringLiteral("roteador"), T + 1000));
        H->Alarme(EnderecoA, T + 10000);
        H->Rastro(EnderecoA, RastroDe(T + 10000, TRastro::NoAlarme, 2));
        H->Causa(EnderecoA, CausaDe(QStringLiteral("sem rede"), T + 11000));
        H->Registrar(EnderecoA, Ciclo(T + 20500, 1000, 1000, 1000));
        H->Rastro(EnderecoA, RastroDe(T + 21000, TRastro::NoRetorno, 1));
        H->Registrar(EnderecoA, Ciclo(T + 30000, -1, -1, -1));
        H->Esvaziar();
    }
    TLeitorHistorico L(Arquivo());
    const std::vector<TQueda> Quedas = L.Quedas(EnderecoA, 0, INT64_MAX);
    QCOMPARE(Quedas.size(), size_t(2));
    std::map<int64_t, std::vector<TRastro>> Rastros;
    for (const TQueda &Q : Quedas)
        Rastros[Q.FId] = L.Rastros(Q.FId);
    QCOMPARE(CsvQuedas(EnderecoA, Quedas, Rastros),
             QByteArray("inicio,fim,duracao_s,endereco,alarme,encerrada_pela_parada,causa,rota_no_alarme,rota_no_retorno\n"
                        "2025-12-15T10:46:32.123Z,2025-12-15T10:46:52.623Z,20.500,192.0.2.10,sim,não,sem rede,"
                        "1 10.91.1.1 3/3 0.5ms; 2 ???; 3 10.91.2.1 2/3 12.8ms inalcançável,"
                        "1 10.91.1.1 3/3 0.5ms; 2 ???; 3 198.18.0.9 2/3 12.8ms\n"
                        "2025-12-15T10:47:02.123Z,,,192.0.2.10,não,não,,,\n"));
}

void TstHistorico::enderecosDoNome_data()
{
    // Steps "<window> <ms> <ip>", each written before the next; the rows kept.
    QTest::addColumn<QString>("roteiro");
    QTest::addColumn<QStringList>("esperados");

    QTest::newRow("o mesmo duas vezes") << "1 0 192.168.0.7; 1 300000 192.168.0.7" << QStringList{"0 192.168.0.7"};
    QTest::newRow("uma mudanca") << "1 0 192.168.0.7; 1 300000 192.168.0.9"
                                 << QStringList{"0 192.168.0.7", "300000 192.168.0.9"};
    QTest::newRow("de volta ao primeiro") << "1 0 192.168.0.7; 1 300000 192.168.0.9; 1 600000 192.168.0.7"
                                          << QStringList{"0 192.168.0.7", "300000 192.168.0.9", "600000 192.168.0.7"};
    QTest::newRow("IPv6") << "1 0 2001:db8::7; 1 300000 2001:db8::7; 1 600000 192.168.0.7"
                          << QStringList{"0 2001:db8::7", "600000 192.168.0.7"};
    // Two windows on one name, each resolving it on its own.
    QTest::newRow("duas janelas, a mesma mudanca")
        << "1 0 192.168.0.7; 2 1200 192.168.0.7; 1 300000 192.168.0.9; 2 301200 192.168.0.9"
        << QStringList{"0 192.168.0.7", "300000 192.168.0.9"};
    // The second window saw the change first, and says so after the first one did.
    QTest::newRow("a mudanca vista antes por outra")
        << "1 0 192.168.0.7; 1 300000 192.168.0.9; 2 200000 192.168.0.9"
        << QStringList{"0 192.168.0.7", "200000 192.168.0.9"};
}

// A name's address is kept at each change only, whoever writes it and in
// whatever order the windows' rows come.
void TstHistorico::enderecosDoNome()
{
    QFETCH(QString, roteiro);
    QFETCH(QStringList, esperados);
    const QString Nome = QStringLiteral("router.lan");
    const int64_t M = MinutoPassado(30);
    {
        std::array<std::unique_ptr<THistorico>, 2> H{Novo(), Novo()};
        for (const QString &Passo : roteiro.split(u';')) {
            const QStringList P = Passo.trimmed().split(u' ');
            THistorico &Janela = *H[P.value(0) == u"2" ? 1 : 0];
            Janela.EnderecoDoNome(Nome, TEnderecoDoNome{M + P.value(1).toLongLong(), P.value(2).toStdString()});
            Janela.Esvaziar();
        }
    }
    TLeitorHistorico L(Arquivo());
    QCOMPARE(TextosDosEnderecos(L.EnderecosDoNome(Nome, 0, INT64_MAX), M), esperados);
    // Another name's rows are its own.
    QVERIFY(L.EnderecosDoNome(EnderecoA, 0, INT64_MAX).empty());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(FAvisos, QStringList());
}

void TstHistorico::enderecosDoNomeNaFaixa_data()
{
    // Ms from the name's first row, of rows at 0, 1000 and 2000.
    QTest::addColumn<int64_t>("de");
    QTest::addColumn<int64_t>("ate");
    QTest::addColumn<QStringList>("esperados");
    QTest::addColumn<QString>("antes"); // the one in force before de, empty for none

    const QString A = QStringLiteral("0 192.168.0.3"), B = QStringLiteral("1000 192.168.0.7"),
                  C = QStringLiteral("2000 192.168.0.9");
    QTest::newRow("tudo") << int64_t(0) << int64_t(2001) << QStringList{A, B, C} << QString();
    QTest::newRow("o fim fica de fora") << int64_t(0) << int64_t(2000) << QStringList{A, B} << QString();
    QTest::newRow("o inicio fica dentro") << int64_t(1000) << int64_t(1001) << QStringList{B} << A;
    QTest::newRow("entre duas") << int64_t(1001) << int64_t(2000) << QStringList{} << B;
    QTest::newRow("depois de todas") << int64_t(5000) << int64_t(9000) << QStringList{} << C;
}

// Rows in [de, ate), oldest first, and the one before de apart.
void TstHistorico::enderecosDoNomeNaFaixa()
{
    QFETCH(int64_t, de);
    QFETCH(int64_t, ate);
    QFETCH(QStringList, esperados);
    QFETCH(QString, antes);
    const QString Nome = QStringLiteral("router.lan");
    const int64_t M = MinutoPassado(30);
    {
        auto H = Novo();
        // Written out of order: read back by when.
        H->EnderecoDoNome(Nome, TEnderecoDoNome{M + 2000, "192.168.0.9"});
        H->EnderecoDoNome(Nome, TEnderecoDoNome{M, "192.168.0.3"});
        H->EnderecoDoNome(Nome, TEnderecoDoNome{M + 1000, "192.168.0.7"});
        H->Esvaziar();
    }
    TLeitorHistorico L(Arquivo());
    QCOMPARE(TextosDosEnderecos(L.EnderecosDoNome(Nome, M + de, M + ate), M), esperados);
    const std::optional<TEnderecoDoNome> Antes = L.EnderecoDoNomeAntes(Nome, M + de);
    QCOMPARE(Antes ? TextosDosEnderecos({*Antes}, M).join(QString()) : QString(), antes);
}

void TstHistorico::enderecosDoNomeNaVersao4_data()
{
    QTest::addColumn<int>("versao");
    QTest::addColumn<int>("versaoDepois");
    QTest::newRow("versao 4") << 4 << 5;
    QTest::newRow("de um programa mais novo") << 6 << 6;
}

// A file without the names' table, of version 4 (made before names were
// watched) or of a newer program: read as it is, then the first writer
// gives it the table; its rows stay, and a newer one keeps its number.
void TstHistorico::enderecosDoNomeNaVersao4()
{
    QFETCH(int, versao);
    QFETCH(int, versaoDepois);
    const QString Nome = QStringLiteral("router.lan");
    const int64_t M = MinutoPassado(30);
    {
        auto H = Novo();
        H->Registrar(Nome, Ciclo(M, 900, 1000, 1100));
        H->Esvaziar();
    }
    {
        sqlite3 *Db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(Arquivo()).constData(), &Db), SQLITE_OK);
        const auto Fechar = qScopeGuard([&Db] { sqlite3_close(Db); });
        const QByteArray Sql = "DROP TABLE ips; PRAGMA user_version=" + QByteArray::number(versao);
        QCOMPARE(sqlite3_exec(Db, Sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    QCOMPARE(Consultar(Arquivo(), "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'ips'"), int64_t(0));
    TLeitorHistorico L(Arquivo());
    QVERIFY(L.EnderecosDoNome(Nome, 0, INT64_MAX).empty());
    QVERIFY(!L.EnderecoDoNomeAntes(Nome, INT64_MAX));
    {
        auto H = Novo();
        H->EnderecoDoNome(Nome, TEnderecoDoNome{M + 1000, "192.168.0.7"});
        H->Esvaziar();
    }
    QCOMPARE(Consultar(Arquivo(), "PRAGMA user_version"), int64_t(versaoDepois));
    QCOMPARE(TextosDosEnderecos(L.EnderecosDoNome(Nome, 0, INT64_MAX), M), QStringList{"1000 192.168.0.7"});
    QCOMPARE(L.ContarCiclos(Nome, 0, INT64_MAX), int64_t(1));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(FAvisos, QStringList());
}

// A name's addresses go as its pauses go: the retention pass keeps both
// whatever their age, and removing the name's history takes both.
void TstHistorico::enderecosDoNomeFicam()
{
    const QString Nome = QStringLiteral("router.lan"), Outro = QStringLiteral("nas.lan");
    const int64_t Velho = MinutoPassado(500 * 24 * 60);
    {
        auto H = Novo(TRetencao{100000, 100000});
        for (const QString &N : {Nome, Outro}) {
            H->Registrar(N, Ciclo(Velho, 900, 1000, 1100));
            H->Pausa(N, TPausaHistorico{Velho + 1000, Velho + 2000, TPausaHistorico::Parado, 0});
            H->EnderecoDoNome(N, TEnderecoDoNome{Velho, "192.168.0.3"});
            H->EnderecoDoNome(N, TEnderecoDoNome{Velho + 3000, "192.168.0.7"});
        }
        H->Esvaziar();
    }
    {
        auto H = Novo(TRetencao{1, 1});
        H->Parada(Nome, Velho + 4000); // the file opens at the first request, the pass with it
        H->Esvaziar();
    }
    TLeitorHistorico L(Arquivo());
    QCOMPARE(L.ContarCiclos(Nome, 0, INT64_MAX), int64_t(0)); // the pass ran
    const QStringList Ambos{"0 192.168.0.3", "3000 192.168.0.7"};
    for (const QString &N : {Nome, Outro}) {
        QCOMPARE(L.Pausas(N, 0, INT64_MAX).size(), size_t(1));
        QCOMPARE(TextosDosEnderecos(L.EnderecosDoNome(N, 0, INT64_MAX), Velho), Ambos);
    }
    QString Erro;
    QVERIFY2(ApagarHistorico(Arquivo(), Nome, &Erro), qPrintable(Erro));
    QVERIFY(L.Pausas(Nome, 0, INT64_MAX).empty());
    QVERIFY(L.EnderecosDoNome(Nome, 0, INT64_MAX).empty());
    QCOMPARE(TextosDosEnderecos(L.EnderecosDoNome(Outro, 0, INT64_MAX), Velho), Ambos);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(FAvisos, QStringList());
}

// The child modes. Each says on stdout what the parent checks.
int Filho(int argc, char *argv[])
{
    QCoreApplication TmpApp(argc, argv);
    const QString Modo = qEnvironmentVariable("VELMORA_HISTORICO_FILHO");
    const QString TmpArquivo = qEnvironmentVariable("VELMORA_HISTORICO_ARQUIVO");
    const int64_t Base = qEnvironmentVariable("VELMORA_HISTORICO_BASE").toLongLong();
    const QString TmpEndereco = qEnvironmentVariable("VELMORA_HISTORICO_ENDERECO", EnderecoA);
    const auto Dizer = [](const QString &X) {
        std::puts(X.toUtf8().constData());
        std::fflush(stdout);
    };
    THistorico H(TmpArquivo);
    QObject::connect(&H, &THistorico::Aviso, &TmpApp, [&](const QString &X) { Dizer(QStringLiteral("aviso ") + X); });
    int64_t I = 0;
    const auto Registrar = [&](int XQuantos) {
        for (int K = 0; K < XQuantos; ++K)
            H.Registrar(TmpEndereco, CicloGerado(Base, I++));
        H.Esvaziar();
        QCoreApplication::sendPostedEvents();
    };

    if (Modo == u"escritor") {
        // As fast as it can, in bursts the size of a slow UI's backlog.
        QElapsedTimer TmpRelogio;
        TmpRelogio.start();
        const int64_t TmpMs = qEnvironmentVariable("VELMORA_HISTORICO_SEGUNDOS").toLongLong() * 1000;
        while (TmpRelogio.elapsed() < TmpMs)
            Registrar(50);
        H.Parada(TmpEndereco, Base + I * 1000);
        H.Esvaziar();
        Dizer(QStringLiteral("gravados %1").arg(I));
        return 0;
    }
    if (Modo == u"comandos") {
        // One request a line from the parent: "m|r|a|p <ms from the base>";
        // "ok" once it is written.
        char TmpLinha[256];
        while (std::fgets(TmpLinha, sizeof TmpLinha, stdin)) {
            const QStringList P = QString::fromUtf8(TmpLinha).trimmed().split(u' ');
            const int64_t Quando = Base + P.value(1).toLongLong();
            if (P.value(0) == u"m")
                H.Registrar(TmpEndereco, Ciclo(Quando, -1, -1, -1));
            else if (P.value(0) == u"r")
                H.Registrar(TmpEndereco, Ciclo(Quando, 1000, -1, 1200));
            else if (P.value(0) == u"a")
                H.Alarme(TmpEndereco, Quando);
            else if (P.value(0) == u"p")
                H.Parada(TmpEndereco, Quando);
            else
                return 4;
            H.Esvaziar();
            Dizer(QStringLiteral("ok"));
        }
        return 0;
    }
    if (Modo == u"morte") {
        for (;;) {
            Registrar(1);
            Dizer(QStringLiteral("gravado %1").arg(I));
        }
    }
    if (Modo == u"somenteleitura") {
        Registrar(5);
        Registrar(5);
        Dizer(QStringLiteral("fim"));
        return 0;
    }
    if (Modo == u"cheio") {
        Registrar(1);
        const QString TmpEnchimento = QFileInfo(TmpArquivo).absolutePath() + QStringLiteral("/enchimento");
        {
            QFile F(TmpEnchimento);
            if (!F.open(QIODevice::WriteOnly))
                return 2;
            const QByteArray Bloco(4096, 'x');
            while (F.write(Bloco) == Bloco.size() && F.flush()) {
            }
        }
        // Until the file has to grow: cycles already in the journal's room go in.
        QSignalSpy TmpAvisos(&H, &THistorico::Aviso);
        for (int K = 0; K < 5000 && TmpAvisos.isEmpty(); ++K)
            Registrar(1);
        if (TmpAvisos.isEmpty())
            return 3;
        Registrar(20);
        QFile::remove(TmpEnchimento);
        const int64_t TmpDepois = I;
        Registrar(5);
        TLeitorHistorico L(TmpArquivo);
        Dizer(QStringLiteral("depois %1").arg(L.ContarCiclos(TmpEndereco, Base + TmpDepois * 1000, INT64_MAX)));
        Dizer(QStringLiteral("fim"));
        return 0;
    }
    return 1;
}

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsEmpty("VELMORA_HISTORICO_FILHO"))
        return Filho(argc, argv);
    QCoreApplication TmpApp(argc, argv);
    TstHistorico TmpTeste;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&TmpTeste, argc, argv);
}
#include "tst_historico.moc"
