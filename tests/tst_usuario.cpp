// What a person meets in the window, under a real X server (Xvfb) with real
// key events: the address book, Enter, the Telegram ID field, the alarm
// latch, the no-sound note and the accessible names.
#include "Execucao.h"
#include "ui/DialogoConfiguracoes.h"
#include "FakeBotApi.h"
#include "ui/graficos/JanelaHistorico.h"
#include "ui/ModuloGraficos.h"
#include "core/monitor/MyResul.h"
#include "PulseAudio.h"
#include "core/mensagens/FilaTelegram.h"
#include "core/mensagens/UClassTelegram.h"
#include "SessaoDBus.h"
#include "Xvfb.h"
#include "ui/uprincipal.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <memory>
#include <unistd.h>

namespace {

std::string GFalta, GErro; // why the tests skip, or fail
const char *const VarFilho = "VELMORA_TESTE_FILHO";
const char *const VarPasta = "VELMORA_TESTE_PASTA";

QByteArray Ler(const QString &XArquivo)
{
    QFile F(XArquivo);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("(ausente)");
}

void Escrever(const QString &XArquivo, const QByteArray &XDados)
{
    QFile F(XArquivo);
    QVERIFY(F.open(QIODevice::WriteOnly));
    QCOMPARE(F.write(XDados), XDados.size());
}

TEchoAnswer Responde(const std::string &, int)
{
    TEchoAnswer R;
    R.Exists = true;
    R.PingTime = 1;
    return R;
}

} // namespace

class TstUsuario : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void agendaPeloTeclado();
    void listaLargaERemocao();
    void telegramIdNegativo();
    void gravadaAoAcrescentar();
    void duasJanelasUmaPasta();
    void agendaSomenteLeitura();
    void travaInteiraNaBarra();
    void somIndisponivel_data();
    void somIndisponivel();
    void acessibilidade();
    void acessibilidadeDaBarra();
    void configuracoesNaJanela();
    void testarMostraRecusa();
    void configuracoesDuranteExecucao();

private:
    std::unique_ptr<TFrmPrincipal> Nova(const QString &XPasta = QString());
    // Presses Enter in XCampo; the run it starts stops after one cycle.
    void EnterUmCiclo(TFrmPrincipal &XJanela, QWidget *XCampo);
    QString Agenda() const { return FDir->filePath(QStringLiteral("Enderecos.txt")); }
    // This same test function in another process, on the same folder, told
    // its part by XModo.
    void IniciarFilho(QProcess &XFilho, const char *XModo);

    std::unique_ptr<QTemporaryDir> FDir;
};

void TstUsuario::initTestCase()
{
    if (!GFalta.empty())
        QSKIP(GFalta.c_str());
    QVERIFY2(GErro.empty(), GErro.c_str());
}

void TstUsuario::init()
{
    FDir = std::make_unique<QTemporaryDir>();
}

void TstUsuario::cleanup()
{
    FDir.reset();
}

std::unique_ptr<TFrmPrincipal> TstUsuario::Nova(const QString &XPasta)
{
    auto J = std::make_unique<TFrmPrincipal>(XPasta.isEmpty() ? FDir->path() : XPasta);
    J->DefinirEcho(Responde);
    J->DefinirDivisorPausa(1000);
    // Never the default address here: every test probes loopback.
    J->EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
    J->EditDescricao->setText(QStringLiteral("local"));
    J->show();
    J->activateWindow();
    if (!QTest::qWaitForWindowActive(J.get()))
        qWarning("the window did not become active");
    return J;
}

void TstUsuario::EnterUmCiclo(TFrmPrincipal &XJanela, QWidget *XCampo)
{
    const auto TmpLigacao = connect(&XJanela, &TFrmPrincipal::CicloAvaliado, &XJanela,
                                    [&XJanela] { XJanela.BtnIniciar->Tag = 0; });
    QSignalSpy TmpFim(&XJanela, &TFrmPrincipal::ExecucaoTerminada);
    XCampo->setFocus();
    QTest::keyClick(XCampo, Qt::Key_Return);
    QVERIFY(!TmpFim.isEmpty() || TmpFim.wait(60000));
    disconnect(TmpLigacao);
    QCOMPARE(XJanela.BtnIniciar->text(), QStringLiteral("Iniciar"));
}

void TstUsuario::IniciarFilho(QProcess &XFilho, const char *XModo)
{
    QProcessEnvironment Ambiente = QProcessEnvironment::systemEnvironment();
    Ambiente.insert(VarFilho, XModo);
    Ambiente.insert(VarPasta, FDir->path());
    XFilho.setProcessEnvironment(Ambiente);
    XFilho.setProcessChannelMode(QProcess::MergedChannels);
    XFilho.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(QTest::currentTestFunction())});
}

// Choosing a long entry and starting keeps one entry; a pair typed or pasted
// into the address field goes to both fields; text that is no address is not
// saved; Enter starts.
void TstUsuario::agendaPeloTeclado()
{
    Escrever(Agenda(), "127.0.1.1:servidor de arquivos da sala\n");
    auto J = Nova();
    QLineEdit *Endereco = J->EditEndereco->lineEdit();

    // Chosen with the keyboard from the open list.
    Endereco->setFocus();
    QTest::keyClick(J->EditEndereco, Qt::Key_Down, Qt::AltModifier);
    QTRY_VERIFY(J->EditEndereco->view()->isVisible());
    QTest::keyClick(J->EditEndereco->view(), Qt::Key_Return);
    QTRY_COMPARE(J->EditEndereco->currentText(), QStringLiteral("127.0.1.1"));
    QCOMPARE(J->EditDescricao->text(), QStringLiteral("servidor de arq")); // the field's 15
    EnterUmCiclo(*J, J->EditDescricao);
    QVERIFY(J->Resultado().Contador >= 3);
    QCOMPARE(J->Enderecos(), QStringList{"127.0.1.1:servidor de arquivos da sala"});

    // A pair typed into the address field, then Enter there.
    Endereco->selectAll();
    QTest::keyClicks(Endereco, "127.0.0.2:router");
    EnterUmCiclo(*J, Endereco);
    QCOMPARE(J->EditEndereco->currentText(), QStringLiteral("127.0.0.2"));
    QCOMPARE(J->EditDescricao->text(), QStringLiteral("router"));
    QCOMPARE(J->Enderecos(), (QStringList{"127.0.1.1:servidor de arquivos da sala", "127.0.0.2:router"}));

    // Pasted: split at once.
    QGuiApplication::clipboard()->setText(QStringLiteral("127.0.0.3:nas"));
    Endereco->setFocus();
    Endereco->selectAll();
    QTest::keyClick(Endereco, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(J->EditEndereco->currentText(), QStringLiteral("127.0.0.3"));
    QCOMPARE(J->EditDescricao->text(), QStringLiteral("nas"));

    // No address: the run says why and the book stays as it is.
    Endereco->selectAll();
    QTest::keyClicks(Endereco, "roteador");
    Endereco->setFocus();
    QTest::keyClick(Endereco, Qt::Key_Return);
    QCOMPARE(J->Resultado().Contador, 0);
    QCOMPARE(J->Enderecos().size(), 2);
    QCOMPARE(Ler(Agenda()), QByteArray("127.0.1.1:servidor de arquivos da sala\n127.0.0.2:router\n"));
}

// The open list is as wide as its longest entry; Delete, or the context
// menu, on an entry removes it, saved at once.
void TstUsuario::listaLargaERemocao()
{
    Escrever(Agenda(), "127.0.0.1:loopback test host\n127.0.0.2:loopback test host\n127.0.0.3:c\n");
    auto J = Nova();
    J->EditEndereco->showPopup();
    QAbstractItemView *Lista = J->EditEndereco->view();
    QTRY_VERIFY(Lista->isVisible());
    const int TmpTexto = Lista->fontMetrics().horizontalAdvance(QStringLiteral("127.0.0.2:loopback test host"));
    QVERIFY2(Lista->viewport()->width() > TmpTexto,
             qPrintable(QStringLiteral("%1 <= %2").arg(Lista->viewport()->width()).arg(TmpTexto)));
    QCOMPARE(J->EditEndereco->width(), 130);

    Lista->setCurrentIndex(Lista->model()->index(1, 0));
    QTest::keyClick(Lista, Qt::Key_Delete);
    QCOMPARE(J->EditEndereco->count(), 2);
    QCOMPARE(J->EditEndereco->currentText(), QStringLiteral("127.0.0.1")); // what was typed stays
    QCOMPARE(Ler(Agenda()), QByteArray("127.0.0.1:loopback test host\n127.0.0.3:c\n"));
    J->EditEndereco->hidePopup();
    QTRY_VERIFY(!Lista->isVisible());
}

// A group chat's id starts with "-": one leading "-" is taken, nothing else
// but digits.
void TstUsuario::telegramIdNegativo()
{
    auto J = Nova();
    J->EditTelegram->setFocus();
    QTest::keyClicks(J->EditTelegram, "-1001234567890");
    QCOMPARE(J->EditTelegram->text(), QStringLiteral("-1001234567890"));
    J->EditTelegram->clear();
    QTest::keyClicks(J->EditTelegram, "12-3a-4");
    QCOMPARE(J->EditTelegram->text(), QStringLiteral("1234"));
}

// kill -9 right after an entry was added keeps it.
void TstUsuario::gravadaAoAcrescentar()
{
    if (qgetenv(VarFilho) == "morte") {
        auto J = Nova(QString::fromLocal8Bit(qgetenv(VarPasta)));
        J->EditEndereco->setEditText(QStringLiteral("127.0.0.5"));
        J->EditDescricao->setText(QStringLiteral("nova"));
        QVERIFY(ClicarEAguardar(*J, J->BtnTestar));
        ::kill(::getpid(), SIGKILL);
        return;
    }
    Escrever(Agenda(), "127.0.0.1:local\n");
    QProcess Filho;
    IniciarFilho(Filho, "morte");
    QVERIFY(Filho.waitForFinished(60000));
    QCOMPARE(Filho.exitStatus(), QProcess::CrashExit);
    QCOMPARE(Ler(Agenda()), QByteArray("127.0.0.1:local\n127.0.0.5:nova\n"));
}

// Two processes on one folder: what each adds stays, and an entry removed in
// one stays removed although the other still had it when it saved.
void TstUsuario::duasJanelasUmaPasta()
{
    if (qgetenv(VarFilho) == "vizinha") {
        const QString TmpPasta = QString::fromLocal8Bit(qgetenv(VarPasta));
        auto J = Nova(TmpPasta);
        QFile(TmpPasta + QStringLiteral("/carregada")).open(QIODevice::WriteOnly);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(TmpPasta + QStringLiteral("/siga")), 30000);
        J->EditEndereco->setEditText(QStringLiteral("127.0.0.3"));
        J->EditDescricao->setText(QStringLiteral("filho"));
        QVERIFY(ClicarEAguardar(*J, J->BtnTestar));
        return;
    }
    Escrever(Agenda(), "127.0.0.9:velho\n127.0.0.1:local\n");
    auto J = Nova();
    QProcess Filho;
    IniciarFilho(Filho, "vizinha");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(FDir->filePath(QStringLiteral("carregada"))), 30000);

    // Removed here while the other window holds it in its list.
    J->EditEndereco->showPopup();
    QAbstractItemView *Lista = J->EditEndereco->view();
    QTRY_VERIFY(Lista->isVisible());
    Lista->setCurrentIndex(Lista->model()->index(0, 0));
    QTest::keyClick(Lista, Qt::Key_Delete);
    J->EditEndereco->hidePopup();
    QCOMPARE(Ler(Agenda()), QByteArray("127.0.0.1:local\n"));

    QFile(FDir->filePath(QStringLiteral("siga"))).open(QIODevice::WriteOnly);
    QVERIFY(Filho.waitForFinished(60000));
    const QByteArray TmpSaida = Filho.readAll();
    QVERIFY2(Filho.exitStatus() == QProcess::NormalExit && Filho.exitCode() == 0, TmpSaida.constData());
    QCOMPARE(Ler(Agenda()), QByteArray("127.0.0.1:local\n127.0.0.3:filho\n"));

    J->EditEndereco->setEditText(QStringLiteral("127.0.0.4"));
    J->EditDescricao->setText(QStringLiteral("pai"));
    QVERIFY(ClicarEAguardar(*J, J->BtnTestar));
    QCOMPARE(J->Enderecos(), (QStringList{"127.0.0.1:local", "127.0.0.3:filho", "127.0.0.4:pai"}));
    J.reset();
    QCOMPARE(Ler(Agenda()), QByteArray("127.0.0.1:local\n127.0.0.3:filho\n127.0.0.4:pai\n"));
}

// A folder that cannot be written (read-only here, in a mount namespace of
// the child's own): the address book's failure is said in the window when
// it happens, and the history's failure that follows does not hide it.
void TstUsuario::agendaSomenteLeitura()
{
    if (qgetenv(VarFilho) == "somenteleitura") {
        const QString TmpPasta = QString::fromLocal8Bit(qgetenv(VarPasta));
        auto J = Nova(TmpPasta);
        J->EditEndereco->setEditText(QStringLiteral("127.0.0.5"));
        J->EditDescricao->setText(QStringLiteral("novo"));
        QVERIFY(ClicarEAguardar(*J, J->BtnTestar));
        QVERIFY(J->Historico());
        J->Historico()->Esvaziar(); // its notice is on its way now
        for (int I = 0; I < 3; ++I)
            QCoreApplication::processEvents();
        std::printf("barra %s\n", J->StatusBar1->currentMessage().toUtf8().constData());
        std::fflush(stdout);
        return;
    }
    if (::geteuid() != 0)
        QSKIP("needs root: a mount namespace of its own");
    QProcess Filho;
    QProcessEnvironment Ambiente = QProcessEnvironment::systemEnvironment();
    Ambiente.insert(VarFilho, QStringLiteral("somenteleitura"));
    Ambiente.insert(VarPasta, FDir->path());
    Filho.setProcessEnvironment(Ambiente);
    Filho.start(QStringLiteral("unshare"),
                {"-m", "--propagation", "private", "sh", "-c",
                 "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$1\" \"$2\"",
                 FDir->path(), QCoreApplication::applicationFilePath(), QStringLiteral("agendaSomenteLeitura")});
    QVERIFY(Filho.waitForFinished(60000));
    const QString TmpSaida = QString::fromUtf8(Filho.readAllStandardOutput());
    QVERIFY2(Filho.exitStatus() == QProcess::NormalExit && Filho.exitCode() == 0,
             qPrintable(TmpSaida + QString::fromUtf8(Filho.readAllStandardError())));
    const QStringList TmpBarra = TmpSaida.split(u'\n').filter(QRegularExpression(QStringLiteral("^barra ")));
    QVERIFY2(TmpBarra.size() == 1, qPrintable(TmpSaida));
    QVERIFY2(TmpBarra.first().contains(QStringLiteral("Endereços não gravados")) &&
                 TmpBarra.first().contains(QStringLiteral("Velmora.db")),
             qPrintable(TmpBarra.first()));
    QVERIFY(!QFile::exists(Agenda()));
}

// The alarm latch, the degraded line and the held messages are read whole
// in their band above the status bar, at the design's size; acknowledging
// says so in the latch. A cut status text is whole in the tooltip, and a
// long log line wraps.
void TstUsuario::travaInteiraNaBarra()
{
    auto J = Nova();
    const QString TmpLonga = QStringLiteral("Arquivos: /home/usuario/.config/velmora/Velmora.ini e "
                                            "/home/usuario/.local/share/velmora/Enderecos.txt | Telegram: 2 bots");
    J->StatusBar1->showMessage(TmpLonga);
    for (int I = 0; I < 5; ++I)
        J->SetStatus(0);
    QVERIFY(J->LblAlarme->isVisible());
    QTRY_VERIFY(J->BtnReconhecer->isVisible());
    J->LblPendentes->setText(QStringLiteral("Telegram: 12 mensagem(ns) aguardando envio"));
    J->LblPendentes->show();
    J->LblDegradada->setText(
        QStringLiteral("Conexão degradada desde 15-12-2026 14:02:11 (perda 27%, mediana 180 ms), uma linha longa que "
                       "não cabe na largura da janela e precisa quebrar"));
    J->LblDegradada->show();
    QTRY_VERIFY(J->FaixaAvisos->rect().contains(J->LblDegradada->geometry()) &&
                J->LblDegradada->height() >= J->LblDegradada->heightForWidth(J->LblDegradada->width()));
    QCOMPARE(J->size(), QSize(612, 411));
    // The band: the window's width, just above the status bar, every line whole.
    const QRect TmpFaixa = J->FaixaAvisos->geometry();
    QCOMPARE(TmpFaixa.width(), J->width());
    QCOMPARE(TmpFaixa.bottom() + 1, J->StatusBar1->geometry().top());
    QVERIFY(J->PageControl->geometry().bottom() < TmpFaixa.top());
    for (QLabel *L : {J->LblAlarme, J->LblDegradada, J->LblPendentes}) {
        QVERIFY2(L->isVisible() && L->height() >= L->heightForWidth(L->width()),
                 qPrintable(QStringLiteral("%1: %2 < %3").arg(L->text()).arg(L->height()).arg(L->heightForWidth(L->width()))));
        QVERIFY(J->FaixaAvisos->rect().contains(L->geometry()));
    }
    QVERIFY(J->LblAlarme->styleSheet().contains(QStringLiteral("bold")));
    QVERIFY(J->FaixaAvisos->rect().contains(J->BtnReconhecer->geometry()));
    QTest::mouseClick(J->BtnReconhecer, Qt::LeftButton);
    QVERIFY2(J->LblAlarme->text().contains(QStringLiteral(" — Alarme reconhecido às ")) &&
                 J->LblAlarme->text().endsWith(QStringLiteral("; silencioso até o host responder")),
             qPrintable(J->LblAlarme->text()));
    QTRY_VERIFY(!J->BtnReconhecer->isVisible());
    // The host answers: the latch stays, the acknowledgement is over.
    J->SetStatus(3);
    QVERIFY(J->LblAlarme->isVisible());
    QVERIFY(!J->LblAlarme->text().contains(QStringLiteral("reconhecido")));

    J->StatusBar1->showMessage(TmpLonga);
    QVERIFY(J->StatusBar1->toolTip().startsWith(TmpLonga));
    J->StatusAdd(TextoSemPermissaoICMP(), false);
    QCoreApplication::processEvents();
    QCOMPARE(J->MemStatus->horizontalScrollBar()->maximum(), 0);
}

void TstUsuario::somIndisponivel_data()
{
    QTest::addColumn<bool>("servidor");
    QTest::newRow("sem servidor de som") << false;
    QTest::newRow("com servidor de som") << true;
}

// No sound server: said once, at the first alarm that could not play.
void TstUsuario::somIndisponivel()
{
    QFETCH(bool, servidor);
    std::unique_ptr<TPulseAudio> TmpPulse;
    if (servidor) {
        QString TmpFalta;
        if (!TPulseAudio::Instalado(&TmpFalta))
            QSKIP(qPrintable(TmpFalta + QStringLiteral(" is not installed")));
        TmpPulse = std::make_unique<TPulseAudio>();
        QVERIFY2(TmpPulse->Iniciar(&TmpFalta), qPrintable(TmpFalta));
        qputenv("PULSE_SERVER", TmpPulse->Servidor().toLocal8Bit());
    } else {
        qputenv("PULSE_SERVER", FDir->filePath(QStringLiteral("nenhum")).prepend(QStringLiteral("unix:")).toLocal8Bit());
    }
    const auto TmpVolta = qScopeGuard([] { qunsetenv("PULSE_SERVER"); });
    QVERIFY(QFile::copy(QStringLiteral(VELMORA_ERROR_WAV), FDir->filePath(QStringLiteral("Error.wav"))));
    auto J = Nova();
    const QString TmpNota = QStringLiteral("Som do alarme indisponível: sem servidor de som");
    QStringList TmpMensagens;
    connect(J->StatusBar1, &QStatusBar::messageChanged, J.get(),
            [&TmpMensagens](const QString &X) { TmpMensagens << X; });
    for (int I = 0; I < 10; ++I) // two alarms
        J->SetStatus(0);
    QVERIFY(J->ComFalha());
    QCOMPARE(TmpMensagens.count(TmpNota), servidor ? 0 : 1);
}

// Names and descriptions as assistive tools read them, and the labels'
// Alt shortcuts.
void TstUsuario::acessibilidade()
{
    auto J = Nova();
    const auto Ler = [](QWidget *XWidget, QAccessible::Text XTexto) {
        QAccessibleInterface *I = QAccessible::queryAccessibleInterface(XWidget);
        return I ? I->text(XTexto) : QStringLiteral("(sem interface)");
    };
    QCOMPARE(Ler(J->GroupBox2, QAccessible::Name), QStringLiteral("Semáforo"));
    J->SetStatus(3);
    QCOMPARE(Ler(J->GroupBox2, QAccessible::Description), QStringLiteral("3 de 3 respostas"));
    J->SetStatus(1);
    QCOMPARE(Ler(J->GroupBox2, QAccessible::Description), QStringLiteral("1 de 3 respostas"));
    // An editable list's name is its text here; its label names it.
    QCOMPARE(J->EditEndereco->accessibleName(), QStringLiteral("Endereço IP"));
    QStringList TmpRotulos;
    for (const auto &R : QAccessible::queryAccessibleInterface(J->EditEndereco)->relations(QAccessible::Label))
        TmpRotulos << R.first->text(QAccessible::Name);
    QVERIFY2(TmpRotulos.contains(QStringLiteral("Endereço IP")), qPrintable(TmpRotulos.join(u'|')));
    QCOMPARE(Ler(J->EditDescricao, QAccessible::Name), QStringLiteral("Descrição"));
    QCOMPARE(Ler(J->EditTelegram, QAccessible::Name), QStringLiteral("Telegram ID"));
    QCOMPARE(Ler(J->BtnTestar, QAccessible::Name), QStringLiteral("Teste"));
    QCOMPARE(Ler(J->BtnIniciar, QAccessible::Name), QStringLiteral("Iniciar"));

    const struct {
        Qt::Key FTecla;
        QWidget *FCampo;
    } TmpAtalhos[] = {{Qt::Key_I, J->EditTelegram}, {Qt::Key_D, J->EditDescricao}, {Qt::Key_E, J->EditEndereco}};
    for (const auto &A : TmpAtalhos) {
        QTest::keyClick(J.get(), A.FTecla, Qt::AltModifier);
        QTRY_VERIFY2(A.FCampo->hasFocus() || A.FCampo->isAncestorOf(QApplication::focusWidget()),
                     qPrintable(A.FCampo->accessibleName()));
    }
}

// The status bar's lines are heard whole, as they are shown: the alarm
// latch with the time of the outage, the count of held messages.
void TstUsuario::acessibilidadeDaBarra()
{
    // Bots whose server is gone, with the hold: the alarm's messages wait.
    TFakeBotApi::SemProxy();
    TFakeBotApi Fake(FDir->filePath(QStringLiteral("bot")));
    const quint16 Porta = Fake.Iniciar(QStringLiteral("ok"));
    QVERIFY(Porta != 0);
    QVERIFY(Fake.EscreverIni(FDir->path(), Porta));
    QVERIFY(TFakeBotApi::AcrescentarAoIni(FDir->path(), "Reenviar=1\n"));
    Fake.Parar();
    auto J = Nova();
    QVERIFY(J->FilaTelegram());
    const auto Nome = [](QWidget *XWidget) {
        QAccessibleInterface *I = QAccessible::queryAccessibleInterface(XWidget);
        return I ? I->text(QAccessible::Name) : QStringLiteral("(sem interface)");
    };
    for (int I = 0; I < 5; ++I)
        J->SetStatus(0);
    QVERIFY(J->LblAlarme->isVisible());
    QVERIFY2(J->LblAlarme->text().startsWith(QStringLiteral("Alarme: perda de conexão em ")),
             qPrintable(J->LblAlarme->text()));
    QCOMPARE(Nome(J->LblAlarme), J->LblAlarme->text());
    QTRY_VERIFY_WITH_TIMEOUT(J->LblPendentes->isVisible(), 20000);
    QVERIFY2(J->LblPendentes->text().contains(QStringLiteral("aguardando envio")), qPrintable(J->LblPendentes->text()));
    QCOMPARE(Nome(J->LblPendentes), J->LblPendentes->text());
    QVERIFY(TTelegramThread::AguardarTodos(20000));
}

// Ctrl+, opens the settings; what is typed is checked as typed; saving
// writes 0600, keeps a key the program does not know, and a run uses the
// new chat at once.
void TstUsuario::configuracoesNaJanela()
{
    TFakeBotApi::SemProxy();
    TFakeBotApi Fake(FDir->filePath(QStringLiteral("bot")));
    const quint16 Porta = Fake.Iniciar(QStringLiteral("ok"));
    QVERIFY(Porta != 0);
    QVERIFY(Fake.EscreverIni(FDir->path(), Porta, QStringLiteral("111:ok"), QString()));
    QVERIFY(TFakeBotApi::AcrescentarAoIni(FDir->path(), "[Outro]\nChave=valor\n"));
    auto J = Nova();
    QTest::keyClick(J.get(), Qt::Key_Comma, Qt::ControlModifier);
    QTRY_VERIFY(J->DialogoConfiguracoes() && J->DialogoConfiguracoes()->isVisible());
    auto *D = qobject_cast<TDialogoConfiguracoes *>(J->DialogoConfiguracoes());
    QVERIFY(D);
    QCOMPARE(D->EditToken1->text(), QStringLiteral("111:ok"));
    QCOMPARE(D->EditToken1->echoMode(), QLineEdit::Password);

    // Checked as typed: a wrong token says why and Save waits.
    D->EditToken2->setFocus();
    QTest::keyClicks(D->EditToken2, "abc/def");
    QVERIFY(!D->Motivo(D->EditToken2).isEmpty());
    QVERIFY(!D->Botoes->button(QDialogButtonBox::Save)->isEnabled());
    D->EditToken2->clear();
    QTest::keyClicks(D->EditToken2, "222:ok");
    QVERIFY(D->Motivo(D->EditToken2).isEmpty());
    D->EditChatId->clear();
    D->EditChatId->setFocus();
    QTest::keyClicks(D->EditChatId, "-1001234567890");
    QCOMPARE(D->EditChatId->text(), QStringLiteral("-1001234567890"));
    QTest::mouseClick(D->Botoes->button(QDialogButtonBox::Save), Qt::LeftButton);
    QTRY_VERIFY(!J->DialogoConfiguracoes());

    struct stat Info {};
    QVERIFY(::stat(QFile::encodeName(FDir->filePath(QStringLiteral("Velmora.ini"))).constData(), &Info) == 0);
    QCOMPARE(Info.st_mode & 0777, 0600u);
    const QByteArray Ini = Ler(FDir->filePath(QStringLiteral("Velmora.ini")));
    QVERIFY2(Ini.contains("Token2=222:ok") && Ini.contains("ChatId=-1001234567890"), Ini.constData());
    QVERIFY2(Ini.contains("[Outro]") && Ini.contains("Chave=valor"), Ini.constData());

    // No restart: the next alarm goes to the new chat through both bots.
    for (int I = 0; I < 5; ++I)
        J->SetStatus(0);
    QTRY_COMPARE_WITH_TIMEOUT(Fake.Pedidos().size(), 2, 10000);
    for (const TPedido &P : Fake.Pedidos())
        QCOMPARE(QJsonDocument::fromJson(P.FCorpo).object().value("chat_id").toVariant().toLongLong(),
                 -1001234567890LL);
    QVERIFY(TTelegramThread::AguardarTodos(10000));
}

// "Testar" says in the dialog what the Bot API answered, without a box.
void TstUsuario::testarMostraRecusa()
{
    TFakeBotApi::SemProxy();
    TFakeBotApi Fake(FDir->filePath(QStringLiteral("bot")));
    const quint16 Porta = Fake.Iniciar(QStringLiteral("ok"));
    QVERIFY(Porta != 0);
    QVERIFY(Fake.EscreverIni(FDir->path(), Porta, QStringLiteral("111:ok"), QStringLiteral("222:fail")));
    auto J = Nova();
    J->AbrirConfiguracoes();
    auto *D = qobject_cast<TDialogoConfiguracoes *>(J->DialogoConfiguracoes());
    QVERIFY(D);
    QTest::mouseClick(D->BtnTestar1, Qt::LeftButton);
    QTest::mouseClick(D->BtnTestar2, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(D->LblTeste1->text(), QStringLiteral("Aceita pela Bot API."), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(D->LblTeste2->text(),
                              QStringLiteral("Recusada pela Bot API: Bad Request: chat not found"), 10000);

    // The channels, as typed and not yet saved: http is refused, each
    // "Testar" says what its server answered.
    QTest::keyClicks(D->EditNtfy, QStringLiteral("http://127.0.0.1:%1/ntfy/t").arg(Porta));
    QVERIFY(D->Motivo(D->EditNtfy).startsWith(QStringLiteral("o endereço deve ser https://")));
    QVERIFY(!D->BtnTestarNtfy->isEnabled());
    D->EditNtfy->setText(QStringLiteral("https://127.0.0.1:%1/ntfy/t").arg(Porta));
    D->EditWebhook->setText(QStringLiteral("https://127.0.0.1:%1/hook:fail/x").arg(Porta));
    QTest::mouseClick(D->BtnTestarNtfy, Qt::LeftButton);
    QTest::mouseClick(D->BtnTestarWebhook, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(D->LblTesteNtfy->text(), QStringLiteral("Ntfy aceita."), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(D->LblTesteWebhook->text(), QStringLiteral("Webhook recusada (HTTP 400)."), 10000);
    for (const TPedido &P : Fake.Pedidos()) {
        if (!P.FCaminho.startsWith(QStringLiteral("/hook")))
            continue;
        const QJsonObject O = QJsonDocument::fromJson(P.FCorpo).object();
        QCOMPARE(O["evento"].toString(), QStringLiteral("teste"));
        QCOMPARE(O["endereco"].toString(), J->EditEndereco->currentText());
    }
    QVERIFY(J->findChildren<QMessageBox *>().isEmpty());
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    QTest::mouseClick(D->Botoes->button(QDialogButtonBox::Save), Qt::LeftButton);
    const QByteArray Ini = Ler(FDir->filePath(QStringLiteral("Velmora.ini")));
    QVERIFY2(Ini.contains("[Ntfy]") && Ini.contains(QStringLiteral("/ntfy/t").toUtf8()), Ini.constData());

    // No server where the address points: each says what curl met on the
    // way, in the dialog and in the status bar.
    const quint16 Fechada = TFakeBotApi::PortaLivre();
    QTRY_VERIFY(!J->DialogoConfiguracoes()); // the save closed it
    J->AbrirConfiguracoes();
    D = qobject_cast<TDialogoConfiguracoes *>(J->DialogoConfiguracoes());
    QVERIFY(D);
    D->EditApiUrl->setText(QStringLiteral("https://127.0.0.1:%1/").arg(Fechada));
    D->EditWebhook->setText(QStringLiteral("https://127.0.0.1:%1/hook/x").arg(Fechada));
    QTest::mouseClick(D->BtnTestar1, Qt::LeftButton);
    QTest::mouseClick(D->BtnTestarWebhook, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(D->LblTeste1->text(), QStringLiteral("Sem resposta da Bot API: conexão recusada."), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(D->LblTesteWebhook->text(), QStringLiteral("Webhook sem resposta (conexão recusada)."),
                              20000);
    QTest::mouseClick(D->Botoes->button(QDialogButtonBox::Save), Qt::LeftButton);
    J->StatusBar1DblClick();
    QTRY_VERIFY_WITH_TIMEOUT(!J->StatusBar1->currentMessage().endsWith(QStringLiteral("enviando...")), 20000);
    const QString TmpBarra = J->StatusBar1->currentMessage();
    QVERIFY2(TmpBarra.contains(QStringLiteral("bot 1 sem resposta da Bot API (conexão recusada)")) &&
                 TmpBarra.contains(QStringLiteral("webhook sem resposta (conexão recusada)")),
             qPrintable(TmpBarra));
    QVERIFY(TTelegramThread::AguardarTodos(10000));
}

// Saved from the dialog while a run goes on, its pauses blocking this
// thread: the run's next alarm goes to the new chat, and the new channel
// gets it too.
void TstUsuario::configuracoesDuranteExecucao()
{
    TFakeBotApi::SemProxy();
    TFakeBotApi Fake(FDir->filePath(QStringLiteral("bot")));
    const quint16 Porta = Fake.Iniciar(QStringLiteral("ok"));
    QVERIFY(Porta != 0);
    // The bot answers two seconds late: the save below comes while the
    // first alarm's message is on its way.
    QVERIFY(Fake.EscreverIni(FDir->path(), Porta, QStringLiteral("111:slow"), QString()));
    QVERIFY(TFakeBotApi::AcrescentarAoIni(FDir->path(), "Reenviar=1\n"));
    auto J = Nova();
    QVERIFY(J->FilaTelegram());
    J->DefinirEcho([](const std::string &, int) { return TEchoAnswer{}; });
    // The loop's own pauses, not the tests' shortened ones.
    J->DefinirDivisorPausa(1);
    int TmpCiclos = 0;
    int TmpAlarmes = 0;
    connect(J.get(), &TFrmPrincipal::CicloAvaliado, J.get(), [&] {
        ++TmpCiclos;
        if (J->NumFalha() != 0 || !J->ComFalha())
            return;
        if (++TmpAlarmes == 1) {
            // As a click would: handled in the loop's next turn of events.
            QMetaObject::invokeMethod(
                J.get(),
                [&] {
                    J->AbrirConfiguracoes();
                    auto *D = qobject_cast<TDialogoConfiguracoes *>(J->DialogoConfiguracoes());
                    QVERIFY(D);
                    D->EditChatId->setText(QStringLiteral("-1001234567890"));
                    D->EditWebhook->setText(QStringLiteral("https://127.0.0.1:%1/hook/k").arg(Porta));
                    QTest::mouseClick(D->Botoes->button(QDialogButtonBox::Save), Qt::LeftButton);
                },
                Qt::QueuedConnection);
        } else {
            J->BtnIniciar->Tag = 0;
        }
    });
    QVERIFY(ClicarEAguardar(*J, J->BtnIniciar));
    QTRY_VERIFY(!J->DialogoConfiguracoes());
    QVERIFY2(TmpAlarmes == 2, qPrintable(QString::number(TmpCiclos)));

    // A test message with the saved settings comes after anything a second
    // hold would have sent again.
    QTRY_COMPARE_WITH_TIMEOUT(J->FilaTelegram()->Retidas(), 0, 20000);
    QVERIFY(TTelegramThread::AguardarTodos(20000));
    J->StatusBar1DblClick();
    QTRY_VERIFY_WITH_TIMEOUT(J->StatusBar1->currentMessage().contains(QStringLiteral("webhook aceita")), 20000);
    QVERIFY(TTelegramThread::AguardarTodos(20000));
    QStringList TmpRecebidos;
    for (const TPedido &P : Fake.Pedidos()) {
        const QJsonObject O = QJsonDocument::fromJson(P.FCorpo).object();
        if (P.FCaminho.startsWith(QStringLiteral("/hook/")))
            TmpRecebidos << QStringLiteral("webhook ") + O["evento"].toString();
        else
            TmpRecebidos << QStringLiteral("bot %1 %2")
                                .arg(O.value("chat_id").toVariant().toLongLong())
                                .arg(O["text"].toString().section(QStringLiteral("Mensagem: "), 1));
    }
    // Each message once: the first alarm with the chat it was made for, the
    // second and the test with the saved one, and the webhook from the save
    // on. Workers of one message race each other: the order is not compared.
    QStringList TmpEsperados{"bot 42 Perda de conexão!", "webhook alarme", "bot -1001234567890 Perda de conexão!",
                             "webhook teste",
                             "bot -1001234567890 Testando o envio de novas mensagens para o Telegram..."};
    TmpRecebidos.sort();
    TmpEsperados.sort();
    QCOMPARE(TmpRecebidos, TmpEsperados);
}

// The X server comes before the application object: Qt picks its platform
// when that is made.
int main(int argc, char **argv)
{
    TXvfb TmpXvfb;
    // A bus of its own: nothing from the machine's session (tray,
    // notifications, the accessibility bridge).
    TSessaoDBus TmpSessao;
    std::string TmpErro;
    if (!TXvfb::Installed())
        GFalta = "Xvfb is not installed";
    else if (!TSessaoDBus::Instalado())
        GFalta = "dbus-daemon is not installed";
    else if (!TmpXvfb.Start(&TmpErro))
        GErro = "Xvfb: " + TmpErro;
    else if (!TmpSessao.Iniciar(&TmpErro))
        GErro = "dbus-daemon: " + TmpErro;
    if (GFalta.empty() && GErro.empty()) {
        qputenv("DISPLAY", TmpXvfb.DisplayName().c_str());
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DBUS_SESSION_BUS_ADDRESS", TmpSessao.Endereco().c_str());
    }
    QApplication TmpApp(argc, argv);
    DefinirModuloGraficos(TabelaGraficos());
    TstUsuario TmpTeste;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&TmpTeste, argc, argv);
}

#include "tst_usuario.moc"
