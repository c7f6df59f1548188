// The real window (offscreen) driving the monitoring loop with scripted echo
// answers and shortened pauses.
#include "Execucao.h"
#include "ui/graficos/JanelaHistorico.h"
#include "ui/ModuloGraficos.h"
#include "ui/PaginaHistorico.h"
#include "app/SinalFecha.h"
#include "core/Servicos.h"
#include "core/historico/Historico.h"
#include "ui/uprincipal.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QMouseEvent>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Scripted answers, probe by probe in log order: a reply time in ms, or -1
// for no answer (also once the script has run out). Each probe index is
// asked once per cycle, so its own call count says which cycle it is in.
struct TRoteiro {
    QVector<int> Respostas;
    bool SemPermissao = false;
    std::array<std::atomic<int>, 3> Chamadas{};

    TEchoFunc Echo()
    {
        return [this](const std::string &, int Index) {
            const int Sonda = Chamadas[size_t(Index)]++ * 3 + Index;
            TEchoAnswer Answer;
            Answer.SemPermissao = SemPermissao;
            Answer.Exists = !SemPermissao && Sonda < Respostas.size() && Respostas[Sonda] >= 0;
            Answer.PingTime = Answer.Exists ? Respostas[Sonda] : -1;
            return Answer;
        };
    }
    int Total() const { return Chamadas[0] + Chamadas[1] + Chamadas[2]; }
};

QString Linha(int Seq, int Tempo)
{
    return QStringLiteral("%1       127.0.0.1 Bytes: 32 TTL: 128 Tempo:%2ms -> %3")
        .arg(Seq, 5, 10, QLatin1Char('0'))
        .arg(Tempo < 0 ? 0 : Tempo, 4)
        .arg(Tempo < 0 ? "NO" : "OK");
}


QStringList LinhasDe(const QPlainTextEdit *Memo)
{
    return Memo->toPlainText().split(u'\n');
}

// Whether the process has installed a handler for Sinal yet.
bool SinalTratado(qint64 Pid, int Sinal)
{
    QFile Status(QStringLiteral("/proc/%1/status").arg(Pid));
    if (!Status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &L : Status.readAll().split('\n')) {
        if (L.startsWith("SigCgt:"))
            return (L.mid(7).trimmed().toULongLong(nullptr, 16) >> (Sinal - 1)) & 1;
    }
    return false;
}

} // namespace

class TstJanela : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void disposicao();
    void testeUmCiclo();
    void execucaoContinua_data();
    void execucaoContinua();
    void cicloImpossivel_data();
    void cicloImpossivel();
    void testeDentroDeTeste();
    void cliqueDuranteAsPausas();
    void acordarSemAlarme();
    void pausarAlarmes();
    void pararEIniciarNaMesmaPausa_data();
    void pararEIniciarNaMesmaPausa();
    void enderecoDigitadoFicaComoDigitado();
    void fecharDuranteExecucaoGrava();
    void agendaDeEnderecos();
    void agendaIlegivelNaoEAlterada();
    void historicoDaExecucao();
    void metricasDaExecucao();
    void metricasArquivoAlheio();
    void historicoCorrompido();
    void sinalFechaNormalmente();
    void saidaComResolvedorMudo();
    void sinalGuardaErrno();
    void privilegiosRecusados_data();
    void privilegiosRecusados();

private:
    std::unique_ptr<TFrmPrincipal> Nova(TRoteiro &Roteiro);
    std::unique_ptr<QTemporaryDir> FDir;
};

void TstJanela::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    // The charts linked in: the module beside the program is the program's.
    DefinirModuloGraficos(TabelaGraficos());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void TstJanela::cleanup()
{
    FDir.reset();
}

std::unique_ptr<TFrmPrincipal> TstJanela::Nova(TRoteiro &Roteiro)
{
    auto Janela = std::make_unique<TFrmPrincipal>(FDir->path());
    Janela->DefinirEcho(Roteiro.Echo());
    Janela->DefinirDivisorPausa(1000);
    // Never the default address here: every test probes loopback.
    Janela->EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
    Janela->EditDescricao->setText(QStringLiteral("local"));
    Janela->show();
    return Janela;
}

void TstJanela::disposicao()
{
    TFrmPrincipal Janela(FDir->path());
    Janela.show();
    QCOMPARE(Janela.windowTitle(), QStringLiteral("Velmora  v 1.03"));
    QCOMPARE(Janela.size(), QSize(612, 411));
    QCOMPARE(Janela.minimumSize(), QSize(612, 411));
    QCOMPARE(Janela.GroupBox1->geometry(), QRect(16, 16, 504, 130));
    QCOMPARE(Janela.GroupBox1->title(), QStringLiteral("Monitorar"));
    QCOMPARE(Janela.GroupBox2->geometry(), QRect(531, 16, 69, 130));
    QCOMPARE(Janela.PageControl->geometry(), QRect(16, 160, 584, 216));
    QCOMPARE(Janela.StatusBar1->geometry(), QRect(0, 388, 612, 23));

    // Inside the frame: positions relative to the address field.
    const QPoint Base = Janela.EditEndereco->pos() - QPoint(9, 25);
    QCOMPARE(Janela.EditEndereco->size(), QSize(130, 23));
    QCOMPARE(Janela.LblEndereco->pos() - Base, QPoint(9, 8));
    QCOMPARE(Janela.EditDescricao->geometry().translated(-Base), QRect(143, 25, 231, 23));
    QCOMPARE(Janela.LblDescricao->pos() - Base, QPoint(143, 8));
    QCOMPARE(Janela.EditTelegram->geometry().translated(-Base), QRect(379, 25, 112, 23));
    QCOMPARE(Janela.LblTelegram->pos() - Base, QPoint(379, 8));
    QCOMPARE(Janela.BtnTestar->geometry().translated(-Base), QRect(9, 66, 75, 25));
    QCOMPARE(Janela.BtnIniciar->geometry().translated(-Base), QRect(88, 66, 75, 25));
    QCOMPARE(Janela.Shape2->geometry().translated(-Base), QRect(8, 32, 50, 36));
    QCOMPARE(Janela.BtnIniciar->cursor().shape(), Qt::PointingHandCursor);

    // Larger, the design's controls stay where they were and the pages
    // take the room; the status bar keeps the bottom.
    Janela.resize(900, 600);
    QCoreApplication::processEvents();
    QCOMPARE(Janela.GroupBox1->geometry(), QRect(16, 16, 504, 130));
    QCOMPARE(Janela.GroupBox2->geometry(), QRect(531, 16, 69, 130));
    QCOMPARE(Janela.EditEndereco->geometry().translated(-Base), QRect(9, 25, 130, 23));
    QCOMPARE(Janela.PageControl->geometry(), QRect(16, 160, 872, 405));
    QCOMPARE(Janela.StatusBar1->geometry(), QRect(0, 577, 900, 23));
    Janela.resize(612, 411);
    QCoreApplication::processEvents();
    QCOMPARE(Janela.PageControl->geometry(), QRect(16, 160, 584, 216));

    QCOMPARE(Janela.PageControl->tabPosition(), QTabWidget::South);
    QCOMPARE(Janela.PageControl->tabBar()->tabRect(0).width(), 100);
    QCOMPARE(Janela.PageControl->tabText(0), QStringLiteral("Andamento"));
    QCOMPARE(Janela.PageControl->tabText(1), QStringLiteral("Resultado"));
    QCOMPARE(Janela.PageControl->currentWidget(), Janela.TabStatus);
    QCOMPARE(Janela.TabStatus->palette().color(QPalette::Window), QColor(0xFF, 0xFB, 0xF0));
    QVERIFY(Janela.MemStatus->isReadOnly());
    QCOMPARE(Janela.MemStatus->font().pixelSize(), 13);
    QVERIFY(QFontInfo(Janela.MemStatus->font()).fixedPitch());

    // Start-up state.
    QVERIFY(Janela.MemStatus->toPlainText().isEmpty());
    QVERIFY(Janela.MemResult->toPlainText().isEmpty());
    QVERIFY(Janela.EditTelegram->text().isEmpty());
    QVERIFY(!Janela.EditEndereco->currentText().isEmpty());
    QVERIFY(Janela.EditDescricao->text().size() <= 15);
    QCOMPARE(Janela.BtnIniciar->text(), QStringLiteral("Iniciar"));
    QCOMPARE(Janela.BtnIniciar->Tag, 0);
    QCOMPARE(Janela.Shape1->BrushColor(), QColor(Qt::white));

    // The description is held in lower case, at most 15 characters.
    Janela.EditDescricao->clear();
    QTest::keyClicks(Janela.EditDescricao, QStringLiteral("Roteador-Da-Sala-2"));
    QCOMPARE(Janela.EditDescricao->text(), QStringLiteral("roteador-da-sal"));
    QTest::keyClicks(Janela.EditTelegram, QStringLiteral("12a3"));
    QCOMPARE(Janela.EditTelegram->text(), QStringLiteral("123"));
}

void TstJanela::testeUmCiclo()
{
    TRoteiro Roteiro{{5, -1, 12}};
    auto Janela = Nova(Roteiro);
    Janela->MemResult->setPlainText("resumo antigo");
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnTestar));

    QCOMPARE(LinhasDe(Janela->MemStatus),
             (QStringList{"Disparando 127.0.0.1 [local]", "", Linha(1, 5), Linha(2, -1), Linha(3, 12)}));
    QVERIFY(Janela->MemResult->toPlainText().isEmpty());
    QCOMPARE(Janela->PageControl->currentWidget(), Janela->TabStatus);
    QCOMPARE(Janela->Resultado().Contador, 3);
    QCOMPARE(Janela->Resultado().Falhas, 1);
    QCOMPARE(Janela->BtnIniciar->Tag, 0);
    QVERIFY(Janela->BtnIniciar->isEnabled());
    QCOMPARE(Roteiro.Total(), 3);

    // A second test starts numbering again.
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnTestar));
    QVERIFY(LinhasDe(Janela->MemStatus).at(2).startsWith("00001 "));
}

void TstJanela::execucaoContinua_data()
{
    QTest::addColumn<QVector<int>>("respostas");
    QTest::addColumn<QString>("pararEm"); // sequence number of the line after which Stop is clicked
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("resumo");

    const QString Cab = "Disparando 127.0.0.1 [local]";
    const QString Fim = "Processo Finalizado...";
    QTest::newRow("para no segundo ciclo")
        << QVector<int>{5, 6, 7, -1, -1, -1} << "00005" << "en_US"
        << QStringList{Cab, "", Linha(1, 5), Linha(2, 6), Linha(3, 7), Fim}
        << QStringList{"Pacotes:", "  Enviados....: 5", "  Recebidos...: 3", "  Perdidos....: 2 (40% de perda)",
                       "  Menor Tempo.: 5ms", "  Maior Tempo.: 7ms", "  Tempo Médio.: 6ms"};
    QTest::newRow("para no primeiro ciclo")
        << QVector<int>{5, 6, 7} << "00002" << "en_US" << QStringList{"", Fim}
        << QStringList{"Pacotes:", "  Enviados....: 2", "  Recebidos...: 2", "  Perdidos....: 0 (0% de perda)",
                       "  Menor Tempo.: 5ms", "  Maior Tempo.: 6ms", "  Tempo Médio.: 5ms"};
    QTest::newRow("tres respondidos")
        << QVector<int>{10, 20, 30} << "00003" << "en_US" << QStringList{"", Fim}
        << QStringList{"Pacotes:", "  Enviados....: 3", "  Recebidos...: 3", "  Perdidos....: 0 (0% de perda)",
                       "  Menor Tempo.: 10ms", "  Maior Tempo.: 30ms", "  Tempo Médio.: 20ms"};
    QTest::newRow("dois de tres, virgula")
        << QVector<int>{10, 20, -1} << "00003" << "pt_BR" << QStringList{"", Fim}
        << QStringList{"Pacotes:", "  Enviados....: 3", "  Recebidos...: 2", "  Perdidos....: 1 (33,33% de perda)",
                       "  Menor Tempo.: 10ms", "  Maior Tempo.: 20ms", "  Tempo Médio.: 15ms"};
    QTest::newRow("seis perdidos")
        << QVector<int>{} << "00006" << "en_US"
        << QStringList{Cab, "", Linha(1, -1), Linha(2, -1), Linha(3, -1), Fim}
        << QStringList{"Pacotes:", "  Enviados....: 6", "  Recebidos...: 0", "  Perdidos....: 6 (100% de perda)"};
}

void TstJanela::execucaoContinua()
{
    QFETCH(QVector<int>, respostas);
    QFETCH(QString, pararEm);
    QFETCH(QString, locale);
    QFETCH(QStringList, log);
    QFETCH(QStringList, resumo);

    QLocale::setDefault(QLocale(locale));
    TRoteiro Roteiro{respostas};
    auto Janela = Nova(Roteiro);
    bool Rodando = false;
    AoVerLinha(*Janela, pararEm, [&] {
        Rodando = Janela->BtnIniciar->text() == "Parar" && !Janela->BtnTestar->isEnabled() &&
                  !Janela->EditEndereco->isEnabled() && Janela->BtnIniciar->isEnabled();
        QTest::mouseClick(Janela->BtnIniciar, Qt::LeftButton); // Stop
        // Nothing can be started until the loop has come back.
        QCOMPARE(Janela->BtnIniciar->text(), QStringLiteral("Parando..."));
        QVERIFY(!Janela->BtnIniciar->isEnabled());
        QVERIFY(!Janela->BtnTestar->isEnabled() && !Janela->EditEndereco->isEnabled());
    });
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnIniciar));

    QVERIFY(Rodando);
    QCOMPARE(LinhasDe(Janela->MemStatus), log);
    QCOMPARE(LinhasDe(Janela->MemResult), resumo);
    QCOMPARE(Janela->PageControl->currentWidget(), Janela->TabResult);
    QCOMPARE(Janela->BtnIniciar->Tag, 0);
    QCOMPARE(Janela->BtnIniciar->text(), QStringLiteral("Iniciar"));
    QVERIFY(Janela->BtnIniciar->isEnabled());
    QVERIFY(Janela->BtnTestar->isEnabled() && Janela->EditEndereco->isEnabled());
}

void TstJanela::cicloImpossivel_data()
{
    QTest::addColumn<QString>("endereco");
    QTest::addColumn<bool>("semPermissao");
    QTest::addColumn<bool>("continuo");
    QTest::addColumn<QString>("trecho");

    const QString Invalido = QStringLiteral("não é um endereço IPv4, IPv6 nem nome de host válido");
    QTest::newRow("sublinhado, execucao") << "a_b" << false << true << Invalido;
    QTest::newRow("vazio, teste") << "" << false << false << Invalido;
    QTest::newRow("dois ::, execucao") << "::1::2" << false << true << Invalido;
    QTest::newRow("hifen no inicio, teste") << "-x.lan" << false << false << Invalido;
    QTest::newRow("300 digitos, teste") << QString(300, u'7') << false << false << Invalido;
    QTest::newRow("sem socket, execucao") << "127.0.0.1" << true << true
                                          << "sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"";
    QTest::newRow("sem socket, teste") << "127.0.0.1" << true << false << "/etc/sysctl.d/";
}

void TstJanela::cicloImpossivel()
{
    QFETCH(QString, endereco);
    QFETCH(bool, semPermissao);
    QFETCH(bool, continuo);
    QFETCH(QString, trecho);

    TRoteiro Roteiro;
    Roteiro.SemPermissao = semPermissao;
    // A good Test first: its green must not outlive it.
    TRoteiro Bom{{5, 5, 5}};
    auto Janela = Nova(Bom);
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnTestar));
    QCOMPARE(Janela->Shape3->BrushColor(), QColor(0x00, 0xFF, 0x00));
    Janela->DefinirEcho(Roteiro.Echo());
    Janela->EditEndereco->setEditText(endereco);
    QVERIFY(ClicarEAguardar(*Janela, continuo ? Janela->BtnIniciar : Janela->BtnTestar));
    for (const TShape *S : {Janela->Shape1, Janela->Shape2, Janela->Shape3})
        QCOMPARE(S->BrushColor(), QColor(Qt::white));

    // One line says why; the run ends by itself after one attempt.
    const QStringList Log = LinhasDe(Janela->MemStatus);
    QCOMPARE(Log.filter(trecho).size(), 1);
    QVERIFY(Log.filter(" -> ").isEmpty());
    QCOMPARE(Roteiro.Total(), semPermissao ? 3 : 0);
    QCOMPARE(Janela->Resultado().Contador, 0);
    QCOMPARE(Janela->BtnIniciar->Tag, 0);
    QCOMPARE(Janela->BtnIniciar->text(), QStringLiteral("Iniciar"));
    QVERIFY(Janela->BtnTestar->isEnabled() && Janela->BtnIniciar->isEnabled());
    // Only an address joins the book; one that could not be probed here still does.
    QVERIFY2(Janela->Enderecos().contains(endereco + ":local") == semPermissao,
             qPrintable(Janela->Enderecos().join("|")));
    QCOMPARE(Janela->EditEndereco->currentText(), endereco); // "::1::2" is no address:description pair
    if (continuo)
        QCOMPARE(Log.last(), QStringLiteral("Processo Finalizado..."));
    // Nothing was sent, so nothing was lost: no summary, the reason in view.
    QVERIFY(Janela->MemResult->toPlainText().isEmpty());
    QCOMPARE(Janela->PageControl->currentWidget(), Janela->TabStatus);
    QVERIFY2(Janela->StatusBar1->currentMessage().contains(trecho), qPrintable(Janela->StatusBar1->currentMessage()));

    // The cause gone (a valid address, ICMP allowed), the message goes with
    // the first cycle.
    TRoteiro Depois{{5, 5, 5}};
    Janela->DefinirEcho(Depois.Echo());
    Janela->EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnTestar));
    QVERIFY2(!Janela->StatusBar1->currentMessage().contains(trecho), qPrintable(Janela->StatusBar1->currentMessage()));
}

void TstJanela::testeDentroDeTeste()
{
    TRoteiro Roteiro{{1, 2, 3, 4, 5, 6}};
    auto Janela = Nova(Roteiro);
    bool Bloqueado = false;
    AoVerLinha(*Janela, "00002", [&] {
        Bloqueado = !Janela->BtnIniciar->isEnabled() && !Janela->BtnTestar->isEnabled();
        // Even a click that gets past the disabled button starts nothing.
        Janela->BtnTestarClick();
    });
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnTestar));

    QVERIFY(Bloqueado);
    QCOMPARE(LinhasDe(Janela->MemStatus),
             (QStringList{"Disparando 127.0.0.1 [local]", "", Linha(1, 1), Linha(2, 2), Linha(3, 3)}));
    QCOMPARE(Roteiro.Total(), 3);
    QVERIFY(Janela->BtnIniciar->isEnabled() && Janela->BtnTestar->isEnabled());
    QCOMPARE(Janela->BtnIniciar->Tag, 0);
}

// With the real pauses the window handles a click at once, while the
// cycle's probes wait for their second: a real event, posted as the window
// system would, is handled before the cycle's first line appears.
void TstJanela::cliqueDuranteAsPausas()
{
    TRoteiro Roteiro{{1, 1, 1, 1, 1, 1}};
    auto Janela = Nova(Roteiro);
    Janela->DefinirDivisorPausa(1);
    QTabBar *Barra = Janela->PageControl->tabBar();
    const QPoint Ponto = Barra->tabRect(Janela->PageControl->indexOf(Janela->TabResult)).center();
    QSignalSpy Fim(Janela.get(), &TFrmPrincipal::ExecucaoTerminada);
    QTest::mouseClick(Janela->BtnIniciar, Qt::LeftButton);
    QVERIFY(Janela->Executando());
    QCOMPARE(Janela->PageControl->currentWidget(), Janela->TabStatus);
    for (const QEvent::Type Tipo : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(Barra, new QMouseEvent(Tipo, Ponto, Barra->mapToGlobal(Ponto), Qt::LeftButton,
                                                           Qt::LeftButton, Qt::NoModifier));
    QString LogNoClique;
    QTRY_VERIFY_WITH_TIMEOUT(Janela->PageControl->currentWidget() == Janela->TabResult, 10000);
    LogNoClique = Janela->MemStatus->toPlainText();
    QVERIFY2(!LogNoClique.contains(QStringLiteral("00001")), qPrintable(LogNoClique));
    // The run goes on: its first line comes, then a Stop ends it.
    QTRY_VERIFY2_WITH_TIMEOUT(Janela->MemStatus->toPlainText().contains(QStringLiteral("00001")),
                              qPrintable(Janela->MemStatus->toPlainText() + QString::number(Roteiro.Total())), 10000);
    Janela->BtnIniciar->Tag = 0;
    QVERIFY(Fim.wait(10000));
}

// A suspend in the middle of an outage, the host still silent after the
// wake: the log says so, and the link's first minute is not an alarm.
void TstJanela::acordarSemAlarme()
{
    std::atomic<int64_t> Sono{0};
    const TServicos TmpAntes = Servicos();
    TServicos TmpServicos = TmpAntes;
    TmpServicos.FRelogio.FSonoNs = [&Sono] { return Sono.load(); };
    InstalarServicos(TmpServicos);
    const auto Restaurar = qScopeGuard([&TmpAntes] { InstalarServicos(TmpAntes); });

    TRoteiro Roteiro{QVector<int>(90, -1)};
    auto Janela = Nova(Roteiro);
    bool TmpRetomado = false;
    connect(Janela->MemStatus, &QPlainTextEdit::textChanged, Janela.get(), [&] {
        TmpRetomado = TmpRetomado ||
                      Janela->MemStatus->toPlainText().contains(QStringLiteral("Retomado após suspensão de 1h 00m"));
    });
    // Four silent cycles, then an hour asleep, then seven more.
    AoVerLinha(*Janela, "00010", [&Sono] { Sono += 3600LL * 1'000'000'000; });
    AoVerLinha(*Janela, "00031", [&] { QTest::mouseClick(Janela->BtnIniciar, Qt::LeftButton); });
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnIniciar));
    QVERIFY(TmpRetomado);
    QVERIFY(!Janela->ComFalha());
    QVERIFY(Janela->LblAlarme->isHidden());
}

// The pause as a person uses it: from the button's menu, through a run
// whose host is silent, and resumed with the same button.
void TstJanela::pausarAlarmes()
{
    TRoteiro Roteiro{QVector<int>(90, -1)};
    auto Janela = Nova(Roteiro);
    QVERIFY(Janela->BtnPausa->menu());
    Janela->BtnPausa->menu()->actions().at(0)->trigger(); // "Por 15 minutos"
    QVERIFY(Janela->LblPausa->isVisibleTo(Janela.get()));
    QVERIFY2(Janela->LblPausa->text().startsWith(QStringLiteral("Alarmes pausados até ")),
             qPrintable(Janela->LblPausa->text()));
    QCOMPARE(Janela->BtnPausa->text(), QStringLiteral("Retomar alarmes"));
    QVERIFY(!QSettings(FDir->filePath("Velmora.ini"), QSettings::IniFormat)
                 .value("Alerta/PausadoAte")
                 .toString()
                 .isEmpty());

    // Seven silent cycles: the design's alarm, held back.
    AoVerLinha(*Janela, "00022", [&] { QTest::mouseClick(Janela->BtnIniciar, Qt::LeftButton); });
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnIniciar));
    QVERIFY(Janela->LblAlarme->isHidden());

    // Resumed after the run: nothing fires for a host no longer watched.
    QTest::mouseClick(Janela->BtnPausa, Qt::LeftButton);
    QVERIFY(Janela->LblPausa->isHidden());
    QCOMPARE(Janela->BtnPausa->text(), QStringLiteral("Pausar alarmes"));
    QVERIFY(Janela->LblAlarme->isHidden());

    // "Até iniciar o monitoramento de novo" ends with the next start.
    Janela->BtnPausa->menu()->actions().at(4)->trigger();
    QVERIFY(!Janela->LblPausa->isHidden());
    AoVerLinha(*Janela, "00001", [&] { QTest::mouseClick(Janela->BtnIniciar, Qt::LeftButton); });
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnIniciar));
    QVERIFY(Janela->LblPausa->isHidden());
}

void TstJanela::pararEIniciarNaMesmaPausa_data()
{
    QTest::addColumn<bool>("teste"); // the second click goes to Teste instead of Iniciar
    QTest::newRow("iniciar") << false;
    QTest::newRow("teste") << true;
}

// Stop handled at the end of a cycle's evaluation, then Start (or Test)
// clicked in the pause before the next probe line: one run, one summary.
void TstJanela::pararEIniciarNaMesmaPausa()
{
    QFETCH(bool, teste);
    TRoteiro Roteiro{QVector<int>(60, 4)};
    auto Janela = Nova(Roteiro);
    const auto Clicar = [](QPushButton *XBotao) {
        QMetaObject::invokeMethod(XBotao, [XBotao] { QTest::mouseClick(XBotao, Qt::LeftButton); },
                                  Qt::QueuedConnection);
    };
    AoVerLinha(*Janela, "00003", [&] {
        // Posted from event handling: handled by the next one, the evaluation's.
        QMetaObject::invokeMethod(
            Janela.get(),
            [&] {
                QTest::mouseClick(Janela->BtnIniciar, Qt::LeftButton); // Stop
                Clicar(teste ? static_cast<QPushButton *>(Janela->BtnTestar) : Janela->BtnIniciar);
            },
            Qt::QueuedConnection);
    });
    // A nested run would never stop by itself.
    QObject::connect(Janela->MemStatus, &QPlainTextEdit::textChanged, Janela.get(), [&] {
        if (Roteiro.Total() >= 30)
            Janela->BtnIniciar->Tag = 0;
    });
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnIniciar));

    // The stop was seen after the next cycle's first line.
    QCOMPARE(Roteiro.Total(), 6);
    QCOMPARE(Janela->Resultado().Contador, 4);
    QCOMPARE(LinhasDe(Janela->MemStatus),
             (QStringList{"Disparando 127.0.0.1 [local]", "", Linha(1, 4), Linha(2, 4), Linha(3, 4),
                          "Processo Finalizado..."}));
    QCOMPARE(LinhasDe(Janela->MemResult).mid(0, 4),
             (QStringList{"Pacotes:", "  Enviados....: 4", "  Recebidos...: 4", "  Perdidos....: 0 (0% de perda)"}));
    QCOMPARE(Janela->BtnIniciar->text(), QStringLiteral("Iniciar"));
    QVERIFY(Janela->BtnIniciar->isEnabled() && Janela->BtnTestar->isEnabled());
}

// No inline completion: an entry that begins with what was typed does not
// replace it.
void TstJanela::enderecoDigitadoFicaComoDigitado()
{
    {
        QFile Arquivo(FDir->filePath("Enderecos.txt"));
        QVERIFY(Arquivo.open(QIODevice::WriteOnly));
        Arquivo.write("127.0.0.256:loopback\n");
    }
    TRoteiro Roteiro{{1, 1, 1}};
    auto Janela = Nova(Roteiro);
    Janela->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Janela.get()));
    QLineEdit *Edicao = Janela->EditEndereco->lineEdit();
    Edicao->setFocus();
    QTRY_VERIFY(Edicao->hasFocus());
    Edicao->selectAll();
    QTest::keyClick(Edicao, Qt::Key_Delete);
    QTest::keyClicks(Edicao, "127.0.0.2");
    QTest::keyClick(Edicao, Qt::Key_Tab);
    QCOMPARE(Janela->EditEndereco->currentText(), QStringLiteral("127.0.0.2"));
    Janela->EditDescricao->selectAll();
    QTest::keyClicks(Janela->EditDescricao, "term");
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnTestar));

    QCOMPARE(LinhasDe(Janela->MemStatus).first(), QStringLiteral("Disparando 127.0.0.2 [term]"));
    QCOMPARE(Janela->Enderecos(), (QStringList{"127.0.0.256:loopback", "127.0.0.2:term"}));
}

void TstJanela::fecharDuranteExecucaoGrava()
{
    TRoteiro Roteiro;
    // Opened and closed without a cycle: no empty book appears.
    Nova(Roteiro).reset();
    QVERIFY(!QFile::exists(FDir->filePath("Enderecos.txt")));
    auto Janela = Nova(Roteiro);
    AoVerLinha(*Janela, "00004", [&] { Janela->close(); });
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnIniciar));
    QCOMPARE(Janela->Resultado().Contador, 4);
    Janela.reset();

    QFile Arquivo(FDir->filePath("Enderecos.txt"));
    QVERIFY(Arquivo.open(QIODevice::ReadOnly));
    QCOMPARE(Arquivo.readAll(), QByteArray("127.0.0.1:local\n"));
}

void TstJanela::agendaDeEnderecos()
{
    {
        QFile Arquivo(FDir->filePath("Enderecos.txt"));
        QVERIFY(Arquivo.open(QIODevice::WriteOnly));
        Arquivo.write("10.0.0.1:nas:backup\r\n127.0.0.1:local\r\n");
    }
    TRoteiro Roteiro{QVector<int>(30, 1)};
    auto Janela = Nova(Roteiro);
    QCOMPARE(Janela->EditEndereco->count(), 2);
    QCOMPARE(Janela->EditEndereco->currentText(), QStringLiteral("127.0.0.1")); // the list does not change the text

    // Choosing an entry splits it at the first ":".
    Janela->EditEndereco->showPopup();
    Janela->EditEndereco->setCurrentIndex(0);
    Janela->EditEndereco->hidePopup();
    QTRY_COMPARE(Janela->EditEndereco->currentText(), QStringLiteral("10.0.0.1"));
    QCOMPARE(Janela->EditDescricao->text(), QStringLiteral("nas:backup"));

    // So does a typed "address:description" when the list closes.
    Janela->EditEndereco->setEditText("127.0.0.1:x");
    Janela->EditEndereco->showPopup();
    Janela->EditEndereco->hidePopup();
    QTRY_COMPARE(Janela->EditEndereco->currentText(), QStringLiteral("127.0.0.1"));
    QCOMPARE(Janela->EditDescricao->text(), QStringLiteral("x"));

    // Every cycle records its entry once; letter case does not make a new one.
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnTestar));
    Janela->EditDescricao->setText("LOCAL");
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnTestar));
    Janela->EditDescricao->setText(QString::fromUtf8("câmera"));
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnTestar));
    const QStringList Esperada{"10.0.0.1:nas:backup", "127.0.0.1:local", "127.0.0.1:x",
                               QString::fromUtf8("127.0.0.1:câmera")};
    QCOMPARE(Janela->Enderecos(), Esperada);
    QCOMPARE(Janela->EditEndereco->count(), 4);
    QCOMPARE(Janela->EditEndereco->currentText(), QStringLiteral("127.0.0.1"));
    Janela.reset();

    TFrmPrincipal Outra(FDir->path());
    QCOMPARE(Outra.Enderecos(), Esperada);
}

void TstJanela::agendaIlegivelNaoEAlterada()
{
    const QByteArray Original("1.1.1.1:s\xe3o paulo\n"); // Latin-1, not UTF-8
    {
        QFile Arquivo(FDir->filePath("Enderecos.txt"));
        QVERIFY(Arquivo.open(QIODevice::WriteOnly));
        Arquivo.write(Original);
    }
    TRoteiro Roteiro{{1, 1, 1}};
    auto Janela = Nova(Roteiro);
    QVERIFY(Janela->StatusBar1->currentMessage().contains("Enderecos.txt"));
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnTestar));
    Janela.reset();

    QFile Arquivo(FDir->filePath("Enderecos.txt"));
    QVERIFY(Arquivo.open(QIODevice::ReadOnly));
    QCOMPARE(Arquivo.readAll(), Original);
}

// With [Metricas] set, a run leaves the figures of its cycles in the file:
// answers of its log lines, the outage and its alarm.
void TstJanela::metricasDaExecucao()
{
    const QString Arquivo = FDir->filePath("prom/velmora.prom");
    QVERIFY(QDir(FDir->path()).mkdir("prom"));
    {
        QFile Ini(FDir->filePath("Velmora.ini"));
        QVERIFY(Ini.open(QIODevice::WriteOnly));
        Ini.write("[Metricas]\nArquivo=" + Arquivo.toUtf8() + "\n");
    }
    TRoteiro Roteiro{{5, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 3, 4, 5}};
    auto Janela = Nova(Roteiro);
    int Ciclos = 0;
    connect(Janela.get(), &TFrmPrincipal::CicloAvaliado, Janela.get(), [&] {
        if (++Ciclos == 7)
            Janela->BtnIniciar->Tag = 0;
    });
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnIniciar));
    QVERIFY(Janela->ComFalha());
    Janela.reset(); // writes what is queued
    QFile F(Arquivo);
    QVERIFY(F.open(QIODevice::ReadOnly));
    const QString Texto = QString::fromUtf8(F.readAll());
    const auto Valor = [&Texto](const QString &XNome) {
        const QString Prefixo = XNome + QStringLiteral("{host=\"127.0.0.1\",ip=\"127.0.0.1\"} ");
        for (const QString &L : Texto.split(u'\n'))
            if (L.startsWith(Prefixo))
                return L.mid(Prefixo.size());
        return QStringLiteral("(ausente)");
    };
    // Seven cycles evaluated: the first, five without answers, one answered.
    QCOMPARE(Valor("smokeping_requests_total"), QStringLiteral("21"));
    QCOMPARE(Valor("smokeping_response_duration_seconds_count"), QStringLiteral("5"));
    QCOMPARE(Valor("smokeping_response_duration_seconds_sum"), QStringLiteral("0.024"));
    QCOMPARE(Valor("velmora_outages_total"), QStringLiteral("1"));
    QCOMPARE(Valor("velmora_alarm_active"), QStringLiteral("0"));
    QCOMPARE(Valor("probe_success"), QStringLiteral("1"));
    QCOMPARE(Valor("probe_duration_seconds"), QStringLiteral("0.004"));
}

// [Metricas] Arquivo naming a file of something else: said at start with the
// other settings' faults, once, and the file is left as it was.
void TstJanela::metricasArquivoAlheio()
{
    const QString Arquivo = FDir->filePath("notas.txt");
    const QByteArray Alheio = "lista de compras\nleite\n";
    {
        QFile F(Arquivo);
        QVERIFY(F.open(QIODevice::WriteOnly));
        F.write(Alheio);
        QFile Ini(FDir->filePath("Velmora.ini"));
        QVERIFY(Ini.open(QIODevice::WriteOnly));
        Ini.write("[Metricas]\nArquivo=" + Arquivo.toUtf8() + "\n");
    }
    TRoteiro Roteiro{{5, 6}};
    auto Janela = Nova(Roteiro);
    const QString Inicio = Janela->StatusBar1->currentMessage();
    QVERIFY2(Inicio.contains(QStringLiteral("Métricas não gravadas: ")) && Inicio.contains(Arquivo), qPrintable(Inicio));
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnTestar));
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnTestar));
    Janela.reset();
    QFile F(Arquivo);
    QVERIFY(F.open(QIODevice::ReadOnly));
    QCOMPARE(F.readAll(), Alheio);
}

// A run writes one row per cycle whose times and losses are those of its log
// lines, and the outage it saw; after a restart the history page shows the
// same cycles again.
void TstJanela::historicoDaExecucao()
{
    TRoteiro Roteiro{{5, -1, 7, -1, -1, -1, -1, -1, -1, 3, 4, 5}};
    auto Janela = Nova(Roteiro);
    QStringList Log; // the probe lines of each evaluated cycle
    int Ciclos = 0;
    connect(Janela.get(), &TFrmPrincipal::CicloAvaliado, Janela.get(), [&] {
        Log << LinhasDe(Janela->MemStatus).mid(2, 3);
        if (++Ciclos == 4)
            Janela->BtnIniciar->Tag = 0;
    });
    const int64_t Antes = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnIniciar));
    const int64_t Depois = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(Log.size(), 12);
    Janela.reset(); // everything queued is written on the way out

    TLeitorHistorico Leitor(FDir->filePath("Velmora.db"));
    const std::vector<TCicloHistorico> Lidos = Leitor.Ciclos("127.0.0.1", 0, Depois + 1);
    QCOMPARE(Lidos.size(), size_t(4));
    for (size_t I = 0; I < Lidos.size(); ++I) {
        QVERIFY(Lidos[I].FInicioMs >= Antes && Lidos[I].FInicioMs <= Depois);
        QVERIFY(I == 0 || Lidos[I].FInicioMs > Lidos[I - 1].FInicioMs);
        for (size_t P = 0; P < 3; ++P) {
            const QString &L = Log[qsizetype(I * 3 + P)];
            const int32_t Us = Lidos[I].FTemposUs[P];
            QVERIFY2(L.endsWith(Us < 0 ? " -> NO" : " -> OK"), qPrintable(L));
            if (Us >= 0)
                QVERIFY2(L.contains(QStringLiteral("Tempo:%1ms").arg(Us / 1000, 4)), qPrintable(L));
        }
    }
    const std::vector<TQueda> Quedas = Leitor.Quedas("127.0.0.1", 0, Depois + 1);
    QCOMPARE(Quedas.size(), size_t(1));
    QCOMPARE(Quedas[0].FInicioMs, Lidos[1].FInicioMs);
    QCOMPARE(Quedas[0].FFimMs, Lidos[3].FInicioMs);
    QVERIFY(!Quedas[0].FAlarme && !Quedas[0].FParada);

    auto Outra = Nova(Roteiro);
    Outra->PageControl->setCurrentWidget(Outra->TabHistorico);
    QTRY_VERIFY(Outra->TabHistorico->Grafico);
    QCOMPARE(Outra->TabHistorico->Recentes().size(), size_t(4));
    QCOMPARE(Outra->TabHistorico->Recentes().back().FTemposUs, Lidos.back().FTemposUs);
    QVERIFY2(Outra->TabHistorico->LblNumeros->text().startsWith(QStringLiteral("Perda 58")),
             qPrintable(Outra->TabHistorico->LblNumeros->text()));
}

// A corrupt history is set aside as it was and a new one started: the
// window says so and monitoring goes on.
void TstJanela::historicoCorrompido()
{
    const QByteArray Lixo(8192, '\x5a');
    {
        QFile Arquivo(FDir->filePath("Velmora.db"));
        QVERIFY(Arquivo.open(QIODevice::WriteOnly));
        Arquivo.write(Lixo);
    }
    TRoteiro Roteiro{{1, 1, 1, 2, 2, 2}};
    auto Janela = Nova(Roteiro);
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnTestar));
    QTRY_VERIFY2(Janela->StatusBar1->currentMessage().contains("corrompido"),
                 qPrintable(Janela->StatusBar1->currentMessage()));
    QVERIFY(ClicarEAguardar(*Janela, Janela->BtnTestar));
    QCOMPARE(Janela->Resultado().Contador, 3); // the second test ran as the first
    Janela.reset();

    const QStringList Postos = QDir(FDir->path()).entryList({"Velmora.db.corrompido-*"}, QDir::Files);
    QCOMPARE(Postos.size(), 1);
    QFile Posto(FDir->filePath(Postos.first()));
    QVERIFY(Posto.open(QIODevice::ReadOnly));
    QCOMPARE(Posto.readAll(), Lixo);
    TLeitorHistorico Leitor(FDir->filePath("Velmora.db"));
    QCOMPARE(Leitor.Ciclos("127.0.0.1", 0, QDateTime::currentMSecsSinceEpoch() + 1).size(), size_t(2));
}

// A session's SIGTERM or a Ctrl+C closes the window as its close button
// does: a normal exit. A book that did not change is not written again.
void TstJanela::sinalFechaNormalmente()
{
    // The real program, copied so that its address book lands in our folder.
    const QString Programa = FDir->filePath("Velmora");
    QVERIFY(QFile::copy(QStringLiteral(VELMORA_BIN), Programa));
    const QString Agenda = FDir->filePath("Enderecos.txt");
    {
        QFile Arquivo(Agenda);
        QVERIFY(Arquivo.open(QIODevice::WriteOnly));
        Arquivo.write("127.0.0.1:local\n");
    }
    struct stat Antes {};
    QCOMPARE(::stat(QFile::encodeName(Agenda).constData(), &Antes), 0);
    for (int Sinal : {SIGTERM, SIGINT}) {
        QProcess Processo;
        QProcessEnvironment Ambiente = QProcessEnvironment::systemEnvironment();
        Ambiente.insert("QT_QPA_PLATFORM", "offscreen");
        Processo.setProcessEnvironment(Ambiente);
        Processo.start(Programa, {});
        QVERIFY(Processo.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return SinalTratado(Processo.processId(), Sinal); }, 20000));
        ::kill(pid_t(Processo.processId()), Sinal);
        QVERIFY(Processo.waitForFinished(10000));
        QCOMPARE(Processo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(Processo.exitCode(), 0);
        struct stat Depois {};
        QCOMPARE(::stat(QFile::encodeName(Agenda).constData(), &Depois), 0);
        QCOMPARE(Depois.st_ino, Antes.st_ino);
    }
}

// A held message is being sent when the window closes, and the name server
// never answers: the sender sits in name resolution. Closing does not wait
// for it, and nothing it does afterwards touches the closed program. The
// real program in a namespace of its own, whose resolver is a UDP listener
// that never replies.
void TstJanela::saidaComResolvedorMudo()
{
    if (::geteuid() != 0)
        QSKIP("needs root: network and mount namespaces");
    const QString Programa = FDir->filePath("Velmora");
    QVERIFY(QFile::copy(QStringLiteral(VELMORA_BIN), Programa));
    const auto Escrever = [this](const char *XNome, const QByteArray &XTexto) {
        QFile Arquivo(FDir->filePath(XNome));
        return Arquivo.open(QIODevice::WriteOnly) && Arquivo.write(XTexto) == XTexto.size();
    };
    QVERIFY(Escrever("Velmora.ini", "[Telegram]\nToken1=111:ok\nChatId=42\nApiUrl=https://bot.invalido/\n"
                                    "Reenviar=1\n[Desktop]\nNotificar=0\n"));
    QVERIFY(Escrever("Velmora.pendentes", R"({"bot1":[{"chat_id":42,"texto":"retida"}]})"));
    QVERIFY(Escrever("resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n"));
    // Says when it is listening and when the first question came; never answers.
    // It goes with the program: killed when its parent, the program, ends.
    QVERIFY(Escrever("mudo.py", "import ctypes, os, socket, sys\n"
                                "ctypes.CDLL(None).prctl(1, 9)\n"
                                "if os.getppid() == 1: sys.exit()\n"
                                "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                "s.bind(('127.0.0.1', 53))\n"
                                "open(sys.argv[1] + '/ouvindo', 'w').close()\n"
                                "s.recv(512)\n"
                                "open(sys.argv[1] + '/perguntou', 'w').close()\n"
                                "while True: s.recv(512)\n"));

    QProcess Processo;
    QProcessEnvironment Ambiente = QProcessEnvironment::systemEnvironment();
    Ambiente.insert("QT_QPA_PLATFORM", "offscreen");
    Processo.setProcessEnvironment(Ambiente);
    Processo.start("unshare", {"-n", "-m", "--propagation", "private", "sh", "-c",
                               "ip link set lo up && mount --bind \"$0/resolv.conf\" /etc/resolv.conf && "
                               "{ python3 \"$0/mudo.py\" \"$0\" & } && "
                               "while [ ! -e \"$0/ouvindo\" ]; do sleep 0.05; done && exec \"$0/Velmora\"",
                               FDir->path()});
    QVERIFY(Processo.waitForStarted());
    const auto Fim = qScopeGuard([&] {
        if (Processo.state() != QProcess::NotRunning) {
            Processo.kill();
            Processo.waitForFinished();
        }
    });
    QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(FDir->filePath("perguntou")) || Processo.state() != QProcess::Running; },
                             30000),
             "the held message was not tried");
    QVERIFY2(Processo.state() == QProcess::Running, Processo.readAllStandardError().constData());
    QVERIFY(SinalTratado(Processo.processId(), SIGTERM));
    QElapsedTimer Relogio;
    Relogio.start();
    ::kill(pid_t(Processo.processId()), SIGTERM);
    QVERIFY(Processo.waitForFinished(20000));
    const qint64 Saida = Relogio.elapsed();
    const QByteArray Erros = Processo.readAllStandardError();
    QVERIFY2(Processo.exitStatus() == QProcess::NormalExit && Processo.exitCode() == 0, Erros.constData());
    QVERIFY2(!Erros.contains("Sanitizer"), Erros.constData());
    // Sent again at the next start: the message is still held.
    QVERIFY(QFile::exists(FDir->filePath("Velmora.pendentes")));
    // Well under a second on a quiet machine; a sender that holds the exit
    // costs the whole 5 s that main waits for it. The margin is for a
    // loaded machine, not for the program.
    qInfo("exit took %lld ms", Saida);
    QVERIFY2(Saida < 2500, qPrintable(QString::number(Saida)));
}

// The handler may interrupt code between a failed call and its errno check.
void TstJanela::sinalGuardaErrno()
{
    QWidget Janela;
    FecharNoSinal(&Janela);
    // A full pipe makes the handler's own write fail.
    for (int I = 0; I < 1024 * 1024; ++I)
        AoSinalFechar(SIGTERM);
    errno = EILSEQ;
    AoSinalFechar(SIGTERM);
    QCOMPARE(errno, EILSEQ);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
}

void TstJanela::privilegiosRecusados_data()
{
    QTest::addColumn<QStringList>("preparo"); // run as root on the copy, then the copy's path
    QTest::newRow("file capabilities") << QStringList{"setcap", "cap_net_raw+ep"};
    QTest::newRow("setuid root") << QStringList{"chmod", "4755"};
}

// A copy given privileges and started by another user refuses to start.
void TstJanela::privilegiosRecusados()
{
    QFETCH(QStringList, preparo);
    if (geteuid() != 0)
        QSKIP("giving a file privileges needs root");
    if (QStandardPaths::findExecutable(preparo.first()).isEmpty() || QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP(qPrintable(preparo.first() + " or setpriv is not installed"));
    struct statvfs Fs {};
    if (statvfs(qPrintable(FDir->path()), &Fs) != 0 || (Fs.f_flag & ST_NOSUID))
        QSKIP("the temporary folder is mounted nosuid");

    const QString Programa = FDir->filePath("Velmora");
    QVERIFY(QFile::copy(QStringLiteral(VELMORA_BIN), Programa));
    QVERIFY(QFile::setPermissions(FDir->path(), QFile::permissions(FDir->path()) | QFile::ReadOther |
                                                    QFile::ExeOther));
    QCOMPARE(QProcess::execute(preparo.first(), preparo.mid(1) << Programa), 0);

    QProcess Processo;
    QProcessEnvironment Ambiente = QProcessEnvironment::systemEnvironment();
    Ambiente.insert("QT_QPA_PLATFORM", "offscreen");
    Processo.setProcessEnvironment(Ambiente);
    Processo.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", Programa});
    QVERIFY(Processo.waitForStarted());
    if (!Processo.waitForFinished(20000)) {
        Processo.kill();
        Processo.waitForFinished();
        QFAIL("the privileged copy started");
    }
    const QString Erro = QString::fromUtf8(Processo.readAllStandardError());
    QCOMPARE(Processo.exitCode(), 1);
    QVERIFY2(Erro.startsWith("Velmora: recusado"), qPrintable(Erro));
    QVERIFY2(Erro.contains("sysctl -w net.ipv4.ping_group_range=\"0 2147483647\""), qPrintable(Erro));
    QVERIFY(!QFile::exists(FDir->filePath("Enderecos.txt"))); // no window ever existed
}

QTEST_MAIN(TstJanela)
#include "tst_janela.moc"
