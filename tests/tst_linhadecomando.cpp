// The command line: its table of arguments, the fields it fills, the run it
// starts, and the real program answering --help and --version without any
// display.
#include "app/LinhaDeComando.h"
#include "ui/uprincipal.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <array>
#include <atomic>

namespace {

// Every probe answers in 5 ms; counts the probes asked for.
struct TRoteiro {
    // Atomic so that the count stays right even if a probe is made from another thread than the
    // test that reads it.
    std::atomic<int> Chamadas{0};
    // The function returned holds a pointer to this object, so the object must outlive the window
    // that gets it. The tests declare the TRoteiro before the window, and the window is therefore
    // destroyed first.
    TEchoFunc Echo()
    {
        return [this](const std::string &, int) {
            ++Chamadas;
            TEchoAnswer Answer;
            Answer.Exists = true;
            Answer.PingTime = 5;
            return Answer;
        };
    }
};

using TAcao = TLinhaDeComando::TAcao;

} // namespace

class TstLinhaDeComando : public QObject {
    Q_OBJECT
private slots:
    void init();
    void leitura_data();
    void leitura();
    void opcoesDoQt_data();
    void opcoesDoQt();
    void preencheCampos_data();
    void preencheCampos();
    void iniciaAoAparecer_data();
    void iniciaAoAparecer();
    void fechadaAntesDeComecar();
    void programa_data();
    void programa();

private:
    std::unique_ptr<TFrmPrincipal> Janela(TRoteiro &XRoteiro);
    std::unique_ptr<QTemporaryDir> FDir;
};

void TstLinhaDeComando::init()
{
    // QtTest calls init() before every data row, so each row gets an empty directory, and the
    // previous one is deleted when the pointer is replaced. programa() depends on this when it
    // checks that the directory is still empty.
    FDir = std::make_unique<QTemporaryDir>();
}

// Builds the window on this row's directory and gives it the scripted probe before anything can
// start a run, so no real probe goes out. The window is not shown: a test that needs it visible
// calls show() itself.
std::unique_ptr<TFrmPrincipal> TstLinhaDeComando::Janela(TRoteiro &XRoteiro)
{
    auto TmpJanela = std::make_unique<TFrmPrincipal>(FDir->path());
    TmpJanela->DefinirEcho(XRoteiro.Echo());
    TmpJanela->DefinirDivisorPausa(1000);
    return TmpJanela;
}

// Each row gives the arguments and the whole result expected from them. When the action is not
// Executar, the start flag, the address and the description are expected at their empty values,
// even if the arguments held some.
void TstLinhaDeComando::leitura_data()
{
    QTest::addColumn<QStringList>("args"); // after the program's name
    QTest::addColumn<int>("acao");
    QTest::addColumn<bool>("iniciar");
    QTest::addColumn<bool>("temEndereco");
    QTest::addColumn<QString>("endereco");
    QTest::addColumn<QString>("descricao");
    QTest::addColumn<QStringList>("trechos"); // of the text to print

    // Copied into plain ints because the column is declared as int, and QtTest demands that the
    // streamed type match the column's type exactly.
    const int Exec = TLinhaDeComando::Executar;
    const int Ajuda = TLinhaDeComando::Ajuda;
    const int Versao = TLinhaDeComando::Versao;
    const int Erro = TLinhaDeComando::Erro;
    QTest::newRow("nada") << QStringList{} << Exec << false << false << "" << "" << QStringList{};
    QTest::newRow("endereco") << QStringList{"10.0.0.1"} << Exec << false << true << "10.0.0.1" << ""
                              << QStringList{};
    QTest::newRow("endereco e descricao") << QStringList{"192.168.0.1:roteador"} << Exec << false << true
                                          << "192.168.0.1" << "roteador" << QStringList{};
    QTest::newRow("descricao com dois pontos") << QStringList{"10.0.0.1:nas:backup"} << Exec << false << true
                                               << "10.0.0.1" << "nas:backup" << QStringList{};
    QTest::newRow("descricao em minusculas") << QStringList{"10.0.0.1:Sala-TV"} << Exec << false << true << "10.0.0.1"
                                             << "sala-tv" << QStringList{};
    // Lowering the case must reach letters outside ASCII too: Â becomes â.
    QTest::newRow("descricao acentuada") << QStringList{QString::fromUtf8("10.0.0.1:CÂMERA")} << Exec << false << true
                                         << "10.0.0.1" << QString::fromUtf8("câmera") << QStringList{};
    QTest::newRow("iniciar antes") << QStringList{"--iniciar", "192.168.0.1:roteador"} << Exec << true << true
                                   << "192.168.0.1" << "roteador" << QStringList{};
    QTest::newRow("iniciar depois") << QStringList{"192.168.0.1:roteador", "--iniciar"} << Exec << true << true
                                    << "192.168.0.1" << "roteador" << QStringList{};
    QTest::newRow("iniciar sem endereco") << QStringList{"--iniciar"} << Exec << true << false << "" << ""
                                          << QStringList{};
    // Reading does not judge the address. "abc" passes as it is with the action still Executar,
    // and the complaint comes later, when a run is started with it.
    QTest::newRow("endereco que nao e") << QStringList{"--iniciar", "abc:x"} << Exec << true << true << "abc" << "x"
                                        << QStringList{};
    // The brackets show where an IPv6 address ends, since it has colons of its own. They are
    // dropped from the result: "[fd00::7]:NAS" gives fd00::7 and nas.
    QTest::newRow("ipv6 com descricao") << QStringList{"[fd00::7]:NAS"} << Exec << false << true << "fd00::7" << "nas"
                                        << QStringList{};
    // Without brackets the whole text is the address. Cut at its first colon, "::1" would leave an
    // empty address and a description of ":1".
    QTest::newRow("ipv6 so") << QStringList{"::1"} << Exec << false << true << "::1" << "" << QStringList{};
    QTest::newRow("nome") << QStringList{"roteador.lan:casa"} << Exec << false << true << "roteador.lan" << "casa"
                          << QStringList{};
    // An empty argument still counts as an address given, so temEndereco is true while endereco is
    // empty. That flag is what tells this row from "nada".
    QTest::newRow("vazio") << QStringList{""} << Exec << false << true << "" << "" << QStringList{};
    // After "--" nothing is an option any more, so "--iniciar" becomes the address and the start
    // flag stays false.
    QTest::newRow("depois de --") << QStringList{"--", "--iniciar"} << Exec << false << true << "--iniciar" << ""
                                  << QStringList{};
    const QStringList TmpAjuda{"Uso: Velmora [opções] [ENDEREÇO[:DESCRIÇÃO]]", "--iniciar", "--help", "--version",
                               "Opções:", "Argumentos:", "192.168.0.1:roteador"};
    QTest::newRow("--help") << QStringList{"--help"} << Ajuda << false << false << "" << "" << TmpAjuda;
    QTest::newRow("-h") << QStringList{"-h"} << Ajuda << false << false << "" << "" << TmpAjuda;
    // Help wins over everything beside it: neither the address nor --iniciar shows in the result.
    QTest::newRow("ajuda com endereco") << QStringList{"10.0.0.1", "--iniciar", "--help"} << Ajuda << false << false
                                        << "" << "" << TmpAjuda;
    QTest::newRow("--version") << QStringList{"--version"} << Versao << false << false << "" << ""
                               << QStringList{"Velmora 1.03\n"};
    QTest::newRow("-v") << QStringList{"-v"} << Versao << false << false << "" << ""
                        << QStringList{"Velmora 1.03\n"};
    QTest::newRow("opcao desconhecida") << QStringList{"--iniciarr"} << Erro << false << false << "" << ""
                                        << QStringList{"Velmora: opção desconhecida: --iniciarr\n", "--help"};
    QTest::newRow("letra desconhecida") << QStringList{"-x", "10.0.0.1"} << Erro << false << false << "" << ""
                                        << QStringList{"opção desconhecida: -x"};
    // Only the program's prefix is looked for here, which leaves the rest of the message free to
    // change.
    QTest::newRow("valor numa chave") << QStringList{"--iniciar=sim"} << Erro << false << false << "" << ""
                                      << QStringList{"Velmora: "};
    QTest::newRow("dois enderecos") << QStringList{"10.0.0.1", "10.0.0.2:b"} << Erro << false << false << "" << ""
                                    << QStringList{"um endereço só, 2 foram dados"};
}

void TstLinhaDeComando::leitura()
{
    QFETCH(QStringList, args);
    QFETCH(int, acao);
    QFETCH(bool, iniciar);
    QFETCH(bool, temEndereco);
    QFETCH(QString, endereco);
    QFETCH(QString, descricao);
    QFETCH(QStringList, trechos);

    // A full path goes first, as in argv, and must be skipped. Taken for an argument, it would
    // make the row "nada" report an address and the row "endereco" fail with two.
    const TLinhaDeComando TmpLinha = LerLinhaDeComando(QStringList{"/opt/velmora/bin/Velmora"} + args);
    QCOMPARE(int(TmpLinha.FAcao), acao);
    QCOMPARE(TmpLinha.FIniciar, iniciar);
    QCOMPARE(TmpLinha.FTemEndereco, temEndereco);
    QCOMPARE(TmpLinha.FEndereco, endereco);
    QCOMPARE(TmpLinha.FDescricao, descricao);
    for (const QString &TmpTrecho : trechos)
        QVERIFY2(TmpLinha.FTexto.contains(TmpTrecho), qPrintable(TmpLinha.FTexto));
    // The Executar rows list no pieces of text, so the loop above checks nothing for them. This is
    // what proves that a normal start has nothing to print.
    if (acao == TLinhaDeComando::Executar)
        QVERIFY(TmpLinha.FTexto.isEmpty());
}

void TstLinhaDeComando::opcoesDoQt_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("doQt");
    QTest::newRow("-platform") << QStringList{"-platform", "offscreen", "--version"} << true;
    QTest::newRow("--style=") << QStringList{"--style=fusion"} << true;
    // Qt's options are found at any position, here behind an address, and not only at the front.
    QTest::newRow("-reverse") << QStringList{"10.0.0.1", "-reverse"} << true;
    QTest::newRow("nossas") << QStringList{"--iniciar", "--help", "10.0.0.1"} << false;
    QTest::newRow("desconhecida") << QStringList{"--plataforma"} << false;
    // The "--" ends the options for Qt as well: what follows is an address, even when it is
    // spelled like one of Qt's own options.
    QTest::newRow("depois de --") << QStringList{"--", "-platform"} << false;
}

void TstLinhaDeComando::opcoesDoQt()
{
    QFETCH(QStringList, args);
    QFETCH(bool, doQt);
    QCOMPARE(TemOpcaoDoQt(QStringList{"Velmora"} + args), doQt);
}

void TstLinhaDeComando::preencheCampos_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("endereco"); // as the field shows it; empty: the default stays
    QTest::addColumn<QString>("descricao");
    QTest::newRow("sem endereco") << QStringList{"--iniciar"} << "" << "";
    QTest::newRow("endereco e descricao") << QStringList{"127.0.0.2:roteador"} << "127.0.0.2" << "roteador";
    // An address given alone still writes the description field, leaving it empty. Otherwise the
    // window's default description would stay beside an address it does not belong to.
    QTest::newRow("so o endereco limpa a descricao") << QStringList{"127.0.0.2"} << "127.0.0.2" << "";
    // The text given has 19 characters, and the first 15 remain: "descricao-bem-l".
    QTest::newRow("descricao longa") << QStringList{"127.0.0.2:descricao-bem-longa"} << "127.0.0.2"
                                     << "descricao-bem-l"; // the field keeps 15
    QTest::newRow("nao e endereco") << QStringList{"roteador.lan:sala"} << "roteador.lan" << "sala";
}

void TstLinhaDeComando::preencheCampos()
{
    QFETCH(QStringList, args);
    QFETCH(QString, endereco);
    QFETCH(QString, descricao);
    TRoteiro TmpRoteiro;
    auto J = Janela(TmpRoteiro);
    // The defaults are read from the window before the command line is applied, so the test need
    // not know them. Rows with an empty expected address compare both fields with these.
    const QString TmpPadrao = J->EditEndereco->currentText();
    const QString TmpDescricaoPadrao = J->EditDescricao->text();
    AplicarLinhaDeComando(LerLinhaDeComando(QStringList{"Velmora"} + args), J.get());
    QCOMPARE(J->EditEndereco->currentText(), endereco.isEmpty() ? TmpPadrao : endereco);
    QCOMPARE(J->EditDescricao->text(), endereco.isEmpty() ? TmpDescricaoPadrao : descricao);
    // Applying only fills the fields. The row "sem endereco" carries --iniciar, and even there no
    // probe may be made, because starting is left to IniciarPelaLinhaDeComando.
    QCOMPARE(TmpRoteiro.Chamadas.load(), 0);
}

void TstLinhaDeComando::iniciaAoAparecer_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("roda");
    QTest::addColumn<QString>("cabecalho"); // the log's first line
    QTest::addColumn<QString>("ultima");    // and its last
    // The description is typed as "Teste" and shows as [teste] in the header, since reading the
    // command line has already put it in lower case.
    QTest::newRow("iniciar") << QStringList{"--iniciar", "127.0.0.1:Teste"} << true
                             << "Disparando 127.0.0.1 [teste]" << "Processo Finalizado...";
    QTest::newRow("sem iniciar") << QStringList{"127.0.0.1:teste"} << false << "" << "";
    // The run it starts ends by itself with the usual message.
    QTest::newRow("endereco ruim") << QStringList{"a_b:x", "--iniciar"} << false << "" << "Processo Finalizado...";
}

// Follows the order of a real start: read, apply, show, then ask for the run. The run is watched
// through the log's changes, because the button's text and the disabled field can be seen only
// while it lasts.
void TstLinhaDeComando::iniciaAoAparecer()
{
    QFETCH(QStringList, args);
    QFETCH(bool, roda);
    QFETCH(QString, cabecalho);
    QFETCH(QString, ultima);

    TRoteiro TmpRoteiro;
    auto J = Janela(TmpRoteiro);
    const TLinhaDeComando TmpLinha = LerLinhaDeComando(QStringList{"Velmora"} + args);
    AplicarLinhaDeComando(TmpLinha, J.get());
    J->show();
    bool TmpRodando = false;
    // Stops in the second cycle: the run was started as Start starts it.
    connect(J->MemStatus, &QPlainTextEdit::textChanged, J.get(), [&] {
        if (!TmpRodando && J->Resultado().Contador == 4) {
            // Recorded in the middle of the run, as both return to their idle state when it ends.
            // The flag also keeps later changes of the log from clicking again.
            TmpRodando = J->BtnIniciar->text() == "Parar" && !J->EditEndereco->isEnabled();
            // Queued, because this handler is called from inside the write to the log. A direct
            // click would stop the run while that write is still under way.
            QMetaObject::invokeMethod(J->BtnIniciar, &QPushButton::click, Qt::QueuedConnection);
        }
    });
    // Created before the start, so that an end that comes early is still recorded. For the same
    // reason the check below looks at the spy before it waits: wait() sees only signals emitted
    // from then on.
    QSignalSpy TmpFim(J.get(), &TFrmPrincipal::ExecucaoTerminada);
    IniciarPelaLinhaDeComando(TmpLinha, J.get());
    // Queued after the start: by the time it runs, the run has begun (and ends by itself).
    bool TmpDepois = false;
    QMetaObject::invokeMethod(J.get(), [&] { TmpDepois = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(TmpDepois);
    if (roda)
        QVERIFY(!TmpFim.isEmpty() || TmpFim.wait(30000));

    // With the bad address both this flag and the probe count stay at zero, although the log does
    // get its closing message: the run is turned down before the first probe.
    QCOMPARE(TmpRodando, roda);
    QCOMPARE(TmpRoteiro.Chamadas.load() > 0, roda);
    // Splitting an empty text gives a list with one empty string, so first() and last() are valid
    // even for the row that starts nothing, and both are "".
    const QStringList TmpLog = J->MemStatus->toPlainText().split(u'\n');
    QCOMPARE(TmpLog.first(), cabecalho);
    QCOMPARE(TmpLog.last(), ultima);
    QCOMPARE(J->BtnIniciar->text(), QStringLiteral("Iniciar"));
    QVERIFY(J->BtnIniciar->isEnabled() && J->EditEndereco->isEnabled());
    if (args.contains("a_b:x")) {
        QCOMPARE(J->EditEndereco->currentText(), QStringLiteral("a_b"));
        // The filter keeps the lines holding the message, and exactly one may remain: a user who
        // mistypes the address is told once in the log, and also in the status bar.
        QVERIFY2(TmpLog.filter("não é um endereço IPv4, IPv6 nem nome de host válido").size() == 1,
                 qPrintable(TmpLog.join('\n')));
        QVERIFY(J->StatusBar1->currentMessage().contains("não é um endereço IPv4, IPv6 nem nome de host válido"));
    }
}

// A window closed before the start came round (a signal at start-up) is not
// brought into a run that nothing could stop.
void TstLinhaDeComando::fechadaAntesDeComecar()
{
    TRoteiro TmpRoteiro;
    auto J = Janela(TmpRoteiro);
    const TLinhaDeComando TmpLinha = LerLinhaDeComando({"Velmora", "--iniciar", "127.0.0.1:x"});
    AplicarLinhaDeComando(TmpLinha, J.get());
    J->show();
    // A run in a closed window would never end by itself.
    connect(J->MemStatus, &QPlainTextEdit::textChanged, J.get(), [&] {
        // A limit for the failing case alone. When the test passes, the log is never written and
        // this handler does not run.
        if (J->Resultado().Contador >= 30)
            J->BtnIniciar->Tag = 0;
    });
    IniciarPelaLinhaDeComando(TmpLinha, J.get());
    // The event loop has not turned since the request above, so a start still waiting in the queue
    // now finds the window closed.
    J->close();
    bool TmpDepois = false;
    QMetaObject::invokeMethod(J.get(), [&] { TmpDepois = true; }, Qt::QueuedConnection);
    // Lets the event loop run until the marker queued behind the start has been reached. Without
    // this wait, a count of zero would only show that the start had not had its turn yet.
    QTRY_VERIFY(TmpDepois);
    QCOMPARE(TmpRoteiro.Chamadas.load(), 0);
    QVERIFY(J->MemStatus->toPlainText().isEmpty());
}

// Help and version go to stdout with code 0, and bad usage goes to stderr with code 1.
void TstLinhaDeComando::programa_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("codigo");
    // When this is empty, programa() demands that stdout be empty. An empty "erro" demands
    // nothing, since every text contains the empty string.
    QTest::addColumn<QString>("saida"); // a part of stdout
    QTest::addColumn<QString>("erro");  // a part of stderr
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Uso: Velmora [opções] [ENDEREÇO[:DESCRIÇÃO]]" << "";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << "--iniciar" << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "Velmora 1.03\n" << "";
    QTest::newRow("-v com endereco") << QStringList{"127.0.0.1", "-v"} << 0 << "Velmora 1.03\n" << "";
    QTest::newRow("opcao desconhecida") << QStringList{"--nada"} << 1 << ""
                                        << "Velmora: opção desconhecida: --nada";
    QTest::newRow("dois enderecos") << QStringList{"127.0.0.1", "127.0.0.2"} << 1 << "" << "um endereço só";
    // Qt's own options are Qt's: the application object takes them.
    QTest::newRow("-platform e --version") << QStringList{"-platform", "offscreen", "--version"} << 0
                                           << "Velmora 1.03\n" << "";
}

void TstLinhaDeComando::programa()
{
    QFETCH(QStringList, args);
    QFETCH(int, codigo);
    QFETCH(QString, saida);
    QFETCH(QString, erro);

    QProcess TmpProcesso;
    // Starts from the full environment and takes out only the display variables, so that whatever
    // else the program needs in order to load, such as library paths, is kept.
    QProcessEnvironment TmpAmbiente = QProcessEnvironment::systemEnvironment();
    // No display of any kind: these answers need none.
    for (const char *TmpVar : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        TmpAmbiente.remove(TmpVar);
    TmpProcesso.setProcessEnvironment(TmpAmbiente);
    // Run inside the row's own directory, so that a file written to the current directory would be
    // found by the last check.
    TmpProcesso.setWorkingDirectory(FDir->path());
    TmpProcesso.start(QStringLiteral(VELMORA_BIN), args);
    QVERIFY(TmpProcesso.waitForStarted());
    // A program that opened its window instead of answering would never exit. After 20 seconds it
    // is killed and waited for, so that no process is left behind when the row fails.
    if (!TmpProcesso.waitForFinished(20000)) {
        TmpProcesso.kill();
        TmpProcesso.waitForFinished();
        QFAIL("the program kept running");
    }
    const QString TmpSaida = QString::fromLocal8Bit(TmpProcesso.readAllStandardOutput());
    const QString TmpErro = QString::fromLocal8Bit(TmpProcesso.readAllStandardError());
    // Checked before the exit code, which means something only when the process ended normally.
    QCOMPARE(TmpProcesso.exitStatus(), QProcess::NormalExit);
    QVERIFY2(TmpProcesso.exitCode() == codigo, qPrintable(TmpSaida + TmpErro));
    QVERIFY2(TmpSaida.contains(saida), qPrintable(TmpSaida));
    QVERIFY2(TmpErro.contains(erro), qPrintable(TmpErro));
    if (saida.isEmpty())
        QVERIFY2(TmpSaida.isEmpty(), qPrintable(TmpSaida));
    // Nothing was started, so nothing was written.
    QVERIFY(QDir(FDir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// The tests build real windows, so this needs the main that creates a full application object, and
// the run of the tests themselves needs a Qt platform to show them on.
QTEST_MAIN(TstLinhaDeComando)
#include "tst_linhadecomando.moc"
