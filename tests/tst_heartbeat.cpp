// The heartbeat against a local fake HTTPS server: its two URL forms, the
// call rate while the host answers, silence during an outage, one failure
// call on the alarm, and the URL never in anything printed.
#include "FakeBotApi.h"
#include "core/mensagens/Heartbeat.h"
#include "core/mensagens/UClassTelegram.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <mutex>

#include <unistd.h>

namespace {

QStringList GMensagens;
std::mutex GMutexMensagens;

void Guardar(QtMsgType, const QMessageLogContext &, const QString &XTexto)
{
    std::lock_guard<std::mutex> L(GMutexMensagens);
    GMensagens << XTexto;
}

// What this process writes to its stdout and stderr, from construction to
// Terminar: whoever prints (stdio, Qt's log, libcurl) writes there.
class TSaidaCapturada {
public:
    TSaidaCapturada()
    {
        if (!FArquivo.open())
            return;
        std::fflush(nullptr);
        FOut = dup(STDOUT_FILENO);
        FErr = dup(STDERR_FILENO);
        FAtiva = FOut >= 0 && FErr >= 0 && dup2(FArquivo.handle(), STDOUT_FILENO) >= 0 &&
                 dup2(FArquivo.handle(), STDERR_FILENO) >= 0;
    }
    ~TSaidaCapturada() { Terminar(); }
    TSaidaCapturada(const TSaidaCapturada &) = delete;
    TSaidaCapturada &operator=(const TSaidaCapturada &) = delete;

    bool Ativa() const { return FAtiva; }
    // Puts stdout and stderr back; what was written meanwhile.
    QByteArray Terminar()
    {
        if (FOut < 0)
            return FTexto;
        std::fflush(nullptr);
        dup2(FOut, STDOUT_FILENO);
        dup2(FErr, STDERR_FILENO);
        close(FOut);
        close(FErr);
        FOut = FErr = -1;
        FArquivo.seek(0);
        FTexto = FArquivo.readAll();
        return FTexto;
    }

private:
    QTemporaryFile FArquivo;
    int FOut = -1;
    int FErr = -1;
    bool FAtiva = false;
    QByteArray FTexto;
};

QStringList Caminhos(const TFakeBotApi &XFake)
{
    QStringList L;
    for (const TPedido &P : XFake.Pedidos())
        L << P.FMetodo + u' ' + P.FCaminho;
    return L;
}

} // namespace

class TstHeartbeat : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void urls_data();
    void urls();
    void configuracao_data();
    void configuracao();
    void ritmoEQueda_data();
    void ritmoEQueda();
    void falhaContadaSemSegredo();
    void refeitoNaQueda_data();
    void refeitoNaQueda();

private:
    std::unique_ptr<QTemporaryDir> FDir;
};

void TstHeartbeat::initTestCase()
{
    TFakeBotApi::SemProxy();
}

void TstHeartbeat::urls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("ok");
    QTest::addColumn<QString>("falha");
    QTest::newRow("healthchecks") << "https://hc.example/ping/abc" << "https://hc.example/ping/abc"
                                  << "https://hc.example/ping/abc/fail";
    QTest::newRow("healthchecks com barra e consulta")
        << "https://hc.example/ping/abc/?rid=1" << "https://hc.example/ping/abc/?rid=1"
        << "https://hc.example/ping/abc/fail?rid=1";
    QTest::newRow("push") << "https://kuma.example/api/push/XyZ"
                          << "https://kuma.example/api/push/XyZ?status=up&msg=OK&ping=12.3"
                          << "https://kuma.example/api/push/XyZ?status=down&msg=Perda%20de%20conex%C3%A3o";
    QTest::newRow("push com status copiado")
        << "https://st.example/p/XyZ?status=up&msg=OK&ping=" << "https://st.example/p/XyZ?status=up&msg=OK&ping=12.3"
        << "https://st.example/p/XyZ?status=down&msg=Perda%20de%20conex%C3%A3o";
    // What the user encoded stays encoded: "%2F" is not a "/" of the path.
    QTest::newRow("healthchecks com %2F") << "https://hc.example/ping/a%2Fb" << "https://hc.example/ping/a%2Fb"
                                          << "https://hc.example/ping/a%2Fb/fail";
    QTest::newRow("healthchecks terminado em %2F") << "https://hc.example/ping/a%2F/" << "https://hc.example/ping/a%2F/"
                                                   << "https://hc.example/ping/a%2F/fail";
    QTest::newRow("api%2Fpush nao e push") << "https://hc.example/api%2Fpush%2Fk" << "https://hc.example/api%2Fpush%2Fk"
                                           << "https://hc.example/api%2Fpush%2Fk/fail";
    QTest::newRow("push com codificados")
        << "https://kuma.example/api/push/a%2Fb?token=x%26y%3Dz%2B1%25&k=a+b"
        << "https://kuma.example/api/push/a%2Fb?token=x%26y%3Dz%2B1%25&k=a+b&status=up&msg=OK&ping=12.3"
        << "https://kuma.example/api/push/a%2Fb?token=x%26y%3Dz%2B1%25&k=a+b&status=down&msg=Perda%20de%20conex%C3%A3o";
}

void TstHeartbeat::urls()
{
    QFETCH(QString, url);
    QFETCH(QString, ok);
    QFETCH(QString, falha);
    QCOMPARE(QString::fromStdString(UrlHeartbeatOk(url.toStdString(), 12.34)), ok);
    QCOMPARE(QString::fromStdString(UrlHeartbeatFalha(url.toStdString())), falha);
}

void TstHeartbeat::configuracao_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("segundos");
    QTest::addColumn<bool>("erro");
    QTest::newRow("sem") << QByteArray("[Externo]\n") << QString() << 60 << false;
    QTest::newRow("com") << QByteArray("[Externo]\nHeartbeat=https://hc.example/ping/abc\nHeartbeatSeg=30\n")
                         << "https://hc.example/ping/abc" << 30 << false;
    QTest::newRow("http recusado") << QByteArray("[Externo]\nHeartbeat=http://hc.example/ping/abc\n") << QString()
                                   << 60 << true;
    QTest::newRow("com senha recusado") << QByteArray("[Externo]\nHeartbeat=https://u:p@hc.example/x\n") << QString()
                                        << 60 << true;
    // Unquoted, QSettings reads "a,b" as a list: the URL is taken as written.
    QTest::newRow("virgula") << QByteArray("[Externo]\nHeartbeat=https://hc.example/api/push/k?x=a,b\n")
                             << "https://hc.example/api/push/k?x=a,b" << 60 << false;
    // QSettings would end both at the ";": the query's is the URL's, the one after a blank a comment.
    QTest::newRow("ponto e virgula") << QByteArray("[Externo]\nHeartbeat=https://hc.example/api/push/k?x=a;b\n"
                                                   "HeartbeatSeg=30 ; segundos\n")
                                     << "https://hc.example/api/push/k?x=a;b" << 30 << false;
    QTest::newRow("intervalo invalido") << QByteArray("[Externo]\nHeartbeat=https://hc.example/x\nHeartbeatSeg=0\n")
                                        << "https://hc.example/x" << 60 << false;
}

void TstHeartbeat::configuracao()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, url);
    QFETCH(int, segundos);
    QFETCH(bool, erro);
    QTemporaryDir Dir;
    QFile F(Dir.filePath("Velmora.ini"));
    QVERIFY(F.open(QIODevice::WriteOnly));
    F.write(ini);
    F.close();
    const TConfigHeartbeat C = LerHeartbeat(Dir.path(), {});
    QCOMPARE(QString::fromStdString(C.FUrl), url);
    QCOMPARE(C.FSegundos, segundos);
    QCOMPARE(!C.FErro.isEmpty(), erro);
    QVERIFY(!C.FErro.contains(QStringLiteral("hc.example"))); // a secret is never echoed
}

void TstHeartbeat::ritmoEQueda_data()
{
    QTest::addColumn<QString>("caminho");
    QTest::addColumn<QStringList>("esperados");
    // Cycles every 2.5 s for 60 s answered, then an outage of 15 cycles whose
    // alarm is raised three times, then answers again.
    const QStringList Bons(5, QStringLiteral("GET /ping/k9"));
    QTest::newRow("healthchecks") << "/ping/k9"
                                  << (QStringList(Bons) << "GET /ping/k9/fail" << "GET /ping/k9");
    QTest::newRow("push") << "/api/push/k9"
                          << (QStringList(5, "GET /api/push/k9?status=up&msg=OK&ping=15")
                              << "GET /api/push/k9?status=down&msg=Perda%20de%20conex%C3%A3o"
                              << "GET /api/push/k9?status=up&msg=OK&ping=15");
    QTest::newRow("healthchecks com %2F") << "/ping/a%2Fb"
                                          << (QStringList(5, "GET /ping/a%2Fb") << "GET /ping/a%2Fb/fail"
                                                                                << "GET /ping/a%2Fb");
}

void TstHeartbeat::ritmoEQueda()
{
    QFETCH(QString, caminho);
    QFETCH(QStringList, esperados);
    QTemporaryDir Dir;
    TFakeBotApi Fake(Dir.path());
    const quint16 Porta = Fake.Iniciar(QStringLiteral("ok"));
    QVERIFY(Porta != 0);
    TConfigHeartbeat C;
    C.FUrl = QStringLiteral("https://127.0.0.1:%1%2").arg(Porta).arg(caminho).toStdString();
    C.FSegundos = 12;
    C.FCaFile = Fake.CaFile().toStdString();
    THeartbeat H(C);
    using namespace std::chrono;
    auto T = THeartbeat::TRelogio::now();
    // 60 s of answers: calls at 0, 12.5, 25, 37.5 and 50 s, the first cycles
    // 12 s or more after the last call.
    for (int I = 0; I < 24; ++I, T += milliseconds(2500)) {
        H.Ciclo(3, 15, false, T);
        QVERIFY(H.Esvaziar(15000));
    }
    for (int I = 1; I <= 15; ++I, T += milliseconds(2500)) {
        H.Ciclo(0, -1, I % 5 == 0, T);
        QVERIFY(H.Esvaziar(15000));
    }
    H.Ciclo(2, 15, false, T);
    QVERIFY(H.Esvaziar(15000));
    QCOMPARE(Caminhos(Fake), esperados);
    QCOMPARE(H.Chamadas(), esperados.size());
    QCOMPARE(H.Falhas(), 0);
}

// A service that refuses, or does not answer: counted, reported, never in a
// box, and the URL's secret part is in nothing the heartbeat hands on or the
// process prints: its settings' error, Qt's log, stdout and stderr.
void TstHeartbeat::falhaContadaSemSegredo()
{
    QTemporaryDir Dir;
    TFakeBotApi Fake(Dir.path());
    const quint16 Porta = Fake.Iniciar(QStringLiteral("down"));
    QVERIFY(Porta != 0);
    const QByteArray Segredo = "SEGREDO-8f3a";
    const QString Url = QStringLiteral("https://127.0.0.1:%1/ping/").arg(Porta) + QString::fromLatin1(Segredo);
    QFile F(Dir.filePath("Velmora.ini"));
    QVERIFY(F.open(QIODevice::WriteOnly));
    F.write("[Externo]\nHeartbeat=" + Url.toUtf8() + "\n");
    F.close();
    const TConfigHeartbeat C = LerHeartbeat(Dir.path(), Fake.CaFile().toStdString());
    QCOMPARE(QString::fromStdString(C.FUrl), Url);
    QStringList Textos; // what the heartbeat hands on as text
    for (const QString &Recusada : {QString(Url).replace(QStringLiteral("https:"), QStringLiteral("http:")),
                                    QString(Url).replace(QStringLiteral("//"), QStringLiteral("//eu:senha@"))}) {
        QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
        F.write("[Externo]\nHeartbeat=" + Recusada.toUtf8() + "\n");
        F.close();
        Textos << LerHeartbeat(Dir.path(), {}).FErro;
        QVERIFY(!Textos.back().isEmpty());
    }

    GMensagens.clear();
    const QtMessageHandler Antes = qInstallMessageHandler(Guardar);
    std::atomic<int> Avisos{0};
    int Chamadas = 0, Falhas = 0;
    bool Terminou = true;
    TSaidaCapturada Saida;
    {
        THeartbeat H(C);
        H.DefinirAvisoFalha([&Avisos](int X) { Avisos = X; });
        H.Ciclo(3, 10, false);
        Terminou = H.Esvaziar(15000) && Terminou;
        Fake.Parar(); // no reply at all from here
        H.Ciclo(0, -1, true);
        Terminou = H.Esvaziar(15000) && Terminou;
        Chamadas = H.Chamadas();
        Falhas = H.Falhas();
    }
    Terminou = TTelegramThread::AguardarTodos(10000) && Terminou;
    const bool Capturada = Saida.Ativa();
    const QByteArray Impresso = Saida.Terminar();
    qInstallMessageHandler(Antes);
    QVERIFY(Capturada);
    QVERIFY(Terminou);
    QCOMPARE(Chamadas, 2);
    QCOMPARE(Falhas, 2);
    QCOMPARE(Avisos.load(), 2);
    QVERIFY2(!Impresso.contains(Segredo), Impresso.constData());
    for (const QString &M : std::as_const(GMensagens))
        QVERIFY2(!M.contains(QString::fromLatin1(Segredo)), qPrintable(M));
    for (const QString &T : std::as_const(Textos))
        QVERIFY2(!T.contains(QString::fromLatin1(Segredo)), qPrintable(T));
}

void TstHeartbeat::refeitoNaQueda_data()
{
    QTest::addColumn<QString>("caminhoNovo");
    QTest::addColumn<int>("segundosNovo");
    QTest::addColumn<QStringList>("esperados");
    // The old one: "/ping:down/k9" (the server answers 500), every 60 s. One
    // call at 0 s, the failure call on the alarm at 35 s; the new one takes
    // over at 42.5 s, and its call is due at 60 s or 70 s.
    const QStringList Antes{"GET /ping:down/k9", "GET /ping:down/k9/fail"};
    QTest::newRow("outra URL") << "/ping:down/k7" << 60 << (QStringList(Antes) << "GET /ping:down/k7");
    QTest::newRow("outro intervalo") << "/ping:down/k9" << 70 << (QStringList(Antes) << "GET /ping:down/k9");
}

// The settings changed during an outage and the window made a new
// heartbeat: the outage already reported is not reported again, the pace
// of the calls goes on from the old one's last call, and so do the counts.
void TstHeartbeat::refeitoNaQueda()
{
    QFETCH(QString, caminhoNovo);
    QFETCH(int, segundosNovo);
    QFETCH(QStringList, esperados);
    QTemporaryDir Dir;
    TFakeBotApi Fake(Dir.path());
    const quint16 Porta = Fake.Iniciar(QStringLiteral("ok"));
    QVERIFY(Porta != 0);
    TConfigHeartbeat C;
    C.FUrl = QStringLiteral("https://127.0.0.1:%1/ping:down/k9").arg(Porta).toStdString();
    C.FSegundos = 60;
    C.FCaFile = Fake.CaFile().toStdString();
    auto H = std::make_unique<THeartbeat>(C);
    using namespace std::chrono;
    auto T = THeartbeat::TRelogio::now();
    // XN cycles, every 2.5 s; without answers, every fifth of the outage alarms.
    int Queda = 0;
    const auto Ciclos = [&H, &T, &Queda](int XN, int XRespostas) {
        for (int I = 0; I < XN; ++I, T += milliseconds(2500)) {
            Queda = XRespostas > 0 ? 0 : Queda + 1;
            H->Ciclo(XRespostas, XRespostas > 0 ? 15 : -1, Queda > 0 && Queda % 5 == 0, T);
            if (!H->Esvaziar(15000))
                return false;
        }
        return true;
    };
    QVERIFY(Ciclos(10, 3));
    QVERIFY(Ciclos(7, 0));

    TConfigHeartbeat Nova = C;
    Nova.FUrl = QStringLiteral("https://127.0.0.1:%1%2").arg(Porta).arg(caminhoNovo).toStdString();
    Nova.FSegundos = segundosNovo;
    auto Novo = std::make_unique<THeartbeat>(Nova);
    std::atomic<int> Aviso{0};
    Novo->DefinirAvisoFalha([&Aviso](int X) { Aviso = X; });
    Novo->Assumir(*H);
    H = std::move(Novo);

    // The outage's alarm again at 47.5 s, answers from 55 s.
    QVERIFY(Ciclos(5, 0));
    QVERIFY(Ciclos(2, 3));
    QCOMPARE(Caminhos(Fake), esperados.mid(0, 2));
    QVERIFY(Ciclos(6, 3));
    QCOMPARE(Caminhos(Fake), esperados);
    QCOMPARE(H->Chamadas(), esperados.size());
    QCOMPARE(H->Falhas(), esperados.size());
    QCOMPARE(Aviso.load(), int(esperados.size()));
}

QTEST_GUILESS_MAIN(TstHeartbeat)
#include "tst_heartbeat.moc"
