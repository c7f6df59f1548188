// The window on a desktop: the traffic light in the tray and the alarm as a
// desktop notification. The real window runs on a private Xvfb (xcb, as on
// a user's desktop: Qt's tray speaks StatusNotifierItem there) and a private
// session bus whose stand-ins for the tray's watcher and the notification
// server run in processes of their own. The item is read back over D-Bus.
#include "Execucao.h"
#include "EchoResponder.h"
#include "FakeBotApi.h"
#include "NetNs.h"
#include "SessaoDBus.h"
#include "ui/LuzBandeja.h"
#include "Xvfb.h"
#include "platform/NotificadorDesktop.h"
#include "ui/graficos/GraficoHistorico.h"
#include "ui/graficos/JanelaHistorico.h"
#include "ui/ModuloGraficos.h"
#include "core/historico/Historico.h"
#include "core/mensagens/UClassTelegram.h"
#include "ui/uprincipal.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Set for a child that runs one test without the tray's watcher
// ("sembandeja") or without any session bus ("sembarramento").
const char *const VarFilho = "VELMORA_DESKTOP_FILHO";

TSessaoDBus *GSessao = nullptr;
std::string GFalta; // a fixture not installed: the test is skipped
std::string GErro;  // one that did not start: the test fails

const QColor R(0xFF, 0x00, 0x00), Y(0xFF, 0xFF, 0x00), G(0x00, 0xFF, 0x00), W(0xFF, 0xFF, 0xFF);

// Scripted answers, cycle by cycle: how many of the three probes answer.
// Every cycle after the script answers nothing. A hook runs in the echo
// worker of the first probe of each cycle, while the UI thread sleeps.
struct TRoteiro {
    QVector<int> Ciclos = {};
    std::function<void(int XCiclo)> NoPrimeiro = nullptr;
    std::array<std::atomic<int>, 3> Chamadas{};

    TEchoFunc Echo()
    {
        return [this](const std::string &, int Index) {
            const int TmpCiclo = Chamadas[size_t(Index)]++;
            if (Index == 0 && NoPrimeiro)
                NoPrimeiro(TmpCiclo);
            TEchoAnswer Answer;
            Answer.Exists = TmpCiclo < Ciclos.size() && Index < Ciclos[TmpCiclo];
            Answer.PingTime = Answer.Exists ? 5 : -1;
            return Answer;
        };
    }
};

// The test's own connection to the private bus, apart from the program's.
QDBusConnection Leitor()
{
    static const QDBusConnection TmpConexao =
        QDBusConnection::connectToBus(QString::fromStdString(GSessao->Endereco()), QStringLiteral("leitor"));
    return TmpConexao;
}

// The item and its menu live on this thread: the event loop turns while
// the answer is awaited.
QDBusMessage Chamar(const QDBusMessage &XMsg, const QDBusConnection &XConexao = Leitor())
{
    const QDBusPendingCall TmpPendente = XConexao.asyncCall(XMsg, 10000);
    if (!QTest::qWaitFor([&] { return TmpPendente.isFinished(); }, 15000))
        return QDBusMessage();
    return TmpPendente.reply();
}

QList<QJsonObject> Registros(TSessaoDBus::TServico XServico, const QString &XMetodo)
{
    QList<QJsonObject> TmpLista;
    QFile TmpArquivo(QString::fromStdString(GSessao->Registro(XServico)));
    if (!TmpArquivo.open(QIODevice::ReadOnly))
        return TmpLista;
    for (const QByteArray &TmpLinha : TmpArquivo.readAll().split('\n')) {
        const QJsonObject TmpObj = QJsonDocument::fromJson(TmpLinha).object();
        if (TmpObj.value("metodo").toString() == XMetodo)
            TmpLista << TmpObj;
    }
    return TmpLista;
}

QList<QJsonObject> Notificacoes()
{
    return Registros(TSessaoDBus::TServico::Notificacoes, QStringLiteral("Notify"));
}

// A notification of our own on the program's connection: whatever the
// program sent before is in the server's log before it. Its reply.
QDBusMessage Marca()
{
    QDBusMessage TmpMarca = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    TmpMarca << QStringLiteral("marca") << uint(0) << QString() << QStringLiteral("marca") << QString()
             << QStringList() << QVariantMap() << -1;
    return Chamar(TmpMarca, QDBusConnection::sessionBus());
}

// Waits without handling a single event, as the program's UI thread does
// in its pauses.
bool EsperarSemEventos(const std::function<bool()> &XCondicao, int XMs)
{
    const auto TmpPrazo = std::chrono::steady_clock::now() + std::chrono::milliseconds(XMs);
    while (!XCondicao()) {
        if (std::chrono::steady_clock::now() >= TmpPrazo)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct TImagem {
    int Largura = 0;
    int Altura = 0;
    QByteArray Dados; // ARGB32, network byte order

    QColor Pixel(int X, int Yp) const
    {
        const auto *P = reinterpret_cast<const uchar *>(Dados.constData()) + 4 * (Yp * Largura + X);
        return QColor(P[1], P[2], P[3], P[0]);
    }
};

QList<TImagem> LerImagens(const QDBusArgument &XArg)
{
    QList<TImagem> TmpLista;
    XArg.beginArray();
    while (!XArg.atEnd()) {
        TImagem TmpImagem;
        XArg.beginStructure();
        XArg >> TmpImagem.Largura >> TmpImagem.Altura >> TmpImagem.Dados;
        XArg.endStructure();
        TmpLista << TmpImagem;
    }
    XArg.endArray();
    return TmpLista;
}

// What a tray host reads of the item.
struct TItem {
    QString Servico;
    QList<TImagem> Icones;
    QString Dica;
    QString Menu;
};

TItem LerItem(const QString &XServico)
{
    TItem TmpItem;
    TmpItem.Servico = XServico;
    QDBusMessage TmpMsg = QDBusMessage::createMethodCall(XServico, QStringLiteral("/StatusNotifierItem"),
                                                         QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("GetAll"));
    TmpMsg << QStringLiteral("org.kde.StatusNotifierItem");
    const QDBusMessage TmpResposta = Chamar(TmpMsg);
    if (TmpResposta.type() != QDBusMessage::ReplyMessage || TmpResposta.arguments().isEmpty())
        return TmpItem;
    const QVariantMap TmpProps = qdbus_cast<QVariantMap>(TmpResposta.arguments().first());
    TmpItem.Icones = LerImagens(qvariant_cast<QDBusArgument>(TmpProps.value("IconPixmap")));
    const QDBusArgument TmpDica = qvariant_cast<QDBusArgument>(TmpProps.value("ToolTip"));
    QString TmpNomeIcone, TmpSubtitulo;
    TmpDica.beginStructure();
    TmpDica >> TmpNomeIcone;
    LerImagens(TmpDica);
    TmpDica >> TmpItem.Dica >> TmpSubtitulo;
    TmpDica.endStructure();
    TmpItem.Menu = qvariant_cast<QDBusObjectPath>(TmpProps.value("Menu")).path();
    return TmpItem;
}

// The item registered last with the watcher, once there are more than XAntes.
QString NovoItem(qsizetype XAntes)
{
    QList<QJsonObject> TmpItens;
    const bool TmpVeio = QTest::qWaitFor(
        [&] {
            TmpItens = Registros(TSessaoDBus::TServico::Bandeja, QStringLiteral("RegisterStatusNotifierItem"));
            return TmpItens.size() > XAntes;
        },
        15000);
    return TmpVeio ? TmpItens.last().value("item").toString() : QString();
}

qsizetype ItensRegistrados()
{
    return Registros(TSessaoDBus::TServico::Bandeja, QStringLiteral("RegisterStatusNotifierItem")).size();
}

// The menu's entries by label, read through com.canonical.dbusmenu.
void LerMenu(const QDBusArgument &XArg, QMap<QString, int> &XRotulos)
{
    int TmpId = 0;
    QVariantMap TmpProps;
    XArg.beginStructure();
    XArg >> TmpId >> TmpProps;
    XArg.beginArray();
    while (!XArg.atEnd()) {
        QDBusVariant TmpFilho;
        XArg >> TmpFilho;
        LerMenu(qvariant_cast<QDBusArgument>(TmpFilho.variant()), XRotulos);
    }
    XArg.endArray();
    XArg.endStructure();
    if (TmpProps.contains("label"))
        XRotulos[TmpProps.value("label").toString()] = TmpId;
}

QMap<QString, int> Rotulos(const TItem &XItem)
{
    QMap<QString, int> TmpRotulos;
    QDBusMessage TmpMsg = QDBusMessage::createMethodCall(XItem.Servico, XItem.Menu, QStringLiteral("com.canonical.dbusmenu"),
                                                         QStringLiteral("GetLayout"));
    TmpMsg << 0 << -1 << QStringList();
    const QDBusMessage TmpResposta = Chamar(TmpMsg);
    if (TmpResposta.type() == QDBusMessage::ReplyMessage && TmpResposta.arguments().size() == 2)
        LerMenu(qvariant_cast<QDBusArgument>(TmpResposta.arguments().at(1)), TmpRotulos);
    return TmpRotulos;
}

QDBusMessage CliqueNoMenu(const TItem &XItem, int XId)
{
    QDBusMessage TmpMsg = QDBusMessage::createMethodCall(XItem.Servico, XItem.Menu, QStringLiteral("com.canonical.dbusmenu"),
                                                         QStringLiteral("Event"));
    TmpMsg << XId << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << uint(0);
    return TmpMsg;
}

QList<QMessageBox *> CaixasAbertas()
{
    QList<QMessageBox *> TmpCaixas;
    for (QWidget *TmpJanela : QApplication::topLevelWidgets())
        if (auto *TmpCaixa = qobject_cast<QMessageBox *>(TmpJanela); TmpCaixa && TmpCaixa->isVisible())
            TmpCaixas << TmpCaixa;
    return TmpCaixas;
}

// Whether this process may send ICMP echo to loopback at all.
bool PodePingar()
{
    for (int TmpTipo : {SOCK_DGRAM, SOCK_RAW}) {
        const int Fd = ::socket(AF_INET, TmpTipo, IPPROTO_ICMP);
        if (Fd >= 0) {
            ::close(Fd);
            return true;
        }
    }
    return false;
}

} // namespace

class TstDesktop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void icone_data();
    void icone();
    void cliqueMostraJanela();
    void menuMostrarHistoricoESair();
    void semBandeja();
    void notificacaoACadaAlarme();
    void notificacaoSaiDuranteAsPausas();
    void notificacaoNaoEsperaOLaco();
    void notificacaoDeRetorno();
    void chaveDoIni_data();
    void chaveDoIni();
    void desligadaNoIni();
    void semServidor();
    void semBarramento();
    void programaNaBandeja();
    void historicoDesenhado();
    void degradacaoFimAFim();

private:
    std::unique_ptr<TFrmPrincipal> Janela(TRoteiro &XRoteiro, int XDivisor = 1000);
    // Runs continuously and stops after XCiclos evaluated cycles.
    void Executar(TFrmPrincipal &XJanela, int XCiclos);
    // Runs this same test in a child process started as main is told by XModo.
    void RodarNoFilho(const char *XModo);

    std::unique_ptr<QTemporaryDir> FDir;
};

void TstDesktop::initTestCase()
{
    if (!GFalta.empty())
        QSKIP(GFalta.c_str());
    QVERIFY2(GErro.empty(), GErro.c_str());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    std::string TmpErro;
    if (qgetenv(VarFilho) != "sembandeja" && qgetenv(VarFilho) != "sembarramento")
        QVERIFY2(GSessao->IniciarServico(TSessaoDBus::TServico::Bandeja, &TmpErro), TmpErro.c_str());
}

void TstDesktop::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    // A fresh server for every test: its ids start over, its log is empty.
    if (GSessao->Endereco().empty())
        return;
    GSessao->PararServico(TSessaoDBus::TServico::Notificacoes);
    std::string TmpErro;
    QVERIFY2(GSessao->IniciarServico(TSessaoDBus::TServico::Notificacoes, &TmpErro), TmpErro.c_str());
}

void TstDesktop::cleanup()
{
    FDir.reset();
}

std::unique_ptr<TFrmPrincipal> TstDesktop::Janela(TRoteiro &XRoteiro, int XDivisor)
{
    auto TmpJanela = std::make_unique<TFrmPrincipal>(FDir->path());
    TmpJanela->DefinirEcho(XRoteiro.Echo());
    TmpJanela->DefinirDivisorPausa(XDivisor);
    // Never the default address here: every test probes loopback.
    TmpJanela->EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
    TmpJanela->EditDescricao->setText(QStringLiteral("local"));
    TmpJanela->show();
    return TmpJanela;
}

void TstDesktop::Executar(TFrmPrincipal &XJanela, int XCiclos)
{
    int TmpAvaliados = 0;
    const auto TmpLigacao = connect(&XJanela, &TFrmPrincipal::CicloAvaliado, &XJanela, [&] {
        // Handled at the evaluation's own event handling, as a click would be.
        if (++TmpAvaliados == XCiclos)
            QMetaObject::invokeMethod(XJanela.BtnIniciar, &QPushButton::click, Qt::QueuedConnection);
    });
    // Should the cycles go unreported, the run still ends.
    const auto TmpGuarda = connect(XJanela.MemStatus, &QPlainTextEdit::textChanged, &XJanela, [&] {
        if (XJanela.Resultado().Contador >= 3 * XCiclos + 6)
            XJanela.BtnIniciar->Tag = 0;
    });
    QVERIFY(ClicarEAguardar(XJanela, XJanela.BtnIniciar));
    disconnect(TmpLigacao);
    disconnect(TmpGuarda);
    QCOMPARE(TmpAvaliados, XCiclos);
}

void TstDesktop::RodarNoFilho(const char *XModo)
{
    QProcess TmpFilho;
    QProcessEnvironment TmpAmbiente = QProcessEnvironment::systemEnvironment();
    TmpAmbiente.insert(VarFilho, XModo);
    TmpFilho.setProcessEnvironment(TmpAmbiente);
    TmpFilho.setProcessChannelMode(QProcess::MergedChannels);
    TmpFilho.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(QTest::currentTestFunction())});
    QVERIFY(TmpFilho.waitForFinished(120000));
    const QByteArray TmpSaida = TmpFilho.readAll();
    QVERIFY2(TmpFilho.exitStatus() == QProcess::NormalExit && TmpFilho.exitCode() == 0, TmpSaida.constData());
    QVERIFY2(!TmpSaida.contains("SKIP"), TmpSaida.constData());
}

void TstDesktop::icone_data()
{
    QTest::addColumn<QVector<int>>("ciclos"); // answers of each evaluated cycle
    QTest::addColumn<QList<QColor>>("cores");  // top, middle, bottom at the end
    QTest::addColumn<int>("respostas");        // of the last cycle
    QTest::addColumn<bool>("alarme");

    QTest::newRow("tres respostas") << QVector<int>{3} << QList<QColor>{W, W, G} << 3 << false;
    QTest::newRow("duas respostas") << QVector<int>{2} << QList<QColor>{W, Y, W} << 2 << false;
    QTest::newRow("uma resposta") << QVector<int>{1} << QList<QColor>{R, W, W} << 1 << false;
    QTest::newRow("nenhuma") << QVector<int>{3, 0} << QList<QColor>{R, R, R} << 0 << false;
    QTest::newRow("alarme") << QVector<int>{0, 0, 0, 0, 0} << QList<QColor>{R, R, R} << 0 << true;
    QTest::newRow("volta a responder, o alarme fica") << QVector<int>{0, 0, 0, 0, 0, 3} << QList<QColor>{W, W, G} << 3
                                                      << true;
}

void TstDesktop::icone()
{
    QFETCH(QVector<int>, ciclos);
    QFETCH(QList<QColor>, cores);
    QFETCH(int, respostas);
    QFETCH(bool, alarme);

    TRoteiro TmpRoteiro{ciclos};
    auto J = Janela(TmpRoteiro);
    const qsizetype TmpAntes = ItensRegistrados();
    TLuzBandeja *TmpBandeja = TLuzBandeja::Criar(J.get());
    QVERIFY(TmpBandeja);
    const QString TmpServico = NovoItem(TmpAntes);
    QVERIFY(!TmpServico.isEmpty());

    // Before any cycle: the window's white circles.
    TItem TmpItem = LerItem(TmpServico);
    QVERIFY(!TmpItem.Icones.isEmpty());
    for (const TImagem &TmpImagem : TmpItem.Icones)
        QCOMPARE(TmpImagem.Pixel(TmpImagem.Largura / 2, TmpImagem.Altura / 2), W);

    const QDateTime TmpInicio = QDateTime::currentDateTime().addSecs(-1);
    Executar(*J, int(ciclos.size()));
    const QDateTime TmpFim = QDateTime::currentDateTime().addSecs(1);
    QCOMPARE(J->ComFalha(), alarme);

    TmpItem = LerItem(TmpServico);
    QVERIFY(TmpItem.Icones.size() >= 2); // trays pick a size of their own
    for (const TImagem &TmpImagem : TmpItem.Icones) {
        QCOMPARE(TmpImagem.Dados.size(), 4 * TmpImagem.Largura * TmpImagem.Altura);
        for (int I = 0; I < 3; ++I) {
            const QColor TmpCor = TmpImagem.Pixel(TmpImagem.Largura / 2, TmpImagem.Altura * (1 + 2 * I) / 6);
            QVERIFY2(TmpCor == cores[I], qPrintable(QStringLiteral("%1 px, circle %2: %3")
                                                        .arg(TmpImagem.Largura)
                                                        .arg(I)
                                                        .arg(TmpCor.name(QColor::HexArgb))));
        }
        QCOMPARE(TmpImagem.Pixel(0, 0).alpha(), 0); // the corners stay clear
    }

    const QStringList TmpLinhas = TmpItem.Dica.split(u'\n');
    QCOMPARE(TmpLinhas.size(), alarme ? 2 : 1);
    const QRegularExpressionMatch TmpCiclo =
        QRegularExpression(QStringLiteral("^127\\.0\\.0\\.1 \\[local\\]: (\\d)/3 às (\\d\\d:\\d\\d:\\d\\d)$"))
            .match(TmpLinhas[0]);
    QVERIFY2(TmpCiclo.hasMatch(), qPrintable(TmpItem.Dica));
    QCOMPARE(TmpCiclo.captured(1).toInt(), respostas);
    const QTime TmpHora = QTime::fromString(TmpCiclo.captured(2), QStringLiteral("HH:mm:ss"));
    QVERIFY2(TmpHora >= TmpInicio.time() && TmpHora <= TmpFim.time(), qPrintable(TmpItem.Dica));
    if (alarme) {
        const QRegularExpressionMatch TmpAlarme =
            QRegularExpression(QStringLiteral("^Alarme desde (\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d)$"))
                .match(TmpLinhas[1]);
        QVERIFY2(TmpAlarme.hasMatch(), qPrintable(TmpItem.Dica));
        const QDateTime TmpDesde = QDateTime::fromString(TmpAlarme.captured(1), QStringLiteral("dd-MM-yyyy HH:mm:ss"));
        QVERIFY2(TmpDesde >= TmpInicio && TmpDesde <= TmpFim, qPrintable(TmpItem.Dica));
    }
}

void TstDesktop::cliqueMostraJanela()
{
    TRoteiro TmpRoteiro;
    auto J = Janela(TmpRoteiro);
    const qsizetype TmpAntes = ItensRegistrados();
    QVERIFY(TLuzBandeja::Criar(J.get()));
    const QString TmpServico = NovoItem(TmpAntes);
    QVERIFY(!TmpServico.isEmpty());

    J->hide();
    QVERIFY(!J->isVisible());
    QDBusMessage TmpMsg = QDBusMessage::createMethodCall(TmpServico, QStringLiteral("/StatusNotifierItem"),
                                                         QStringLiteral("org.kde.StatusNotifierItem"),
                                                         QStringLiteral("Activate"));
    TmpMsg << 0 << 0;
    QCOMPARE(Chamar(TmpMsg).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY(J->isVisible());
    QVERIFY(!J->isMinimized());

    // Minimised: brought back the same way.
    J->showMinimized();
    QTRY_VERIFY(J->isMinimized());
    QCOMPARE(Chamar(TmpMsg).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY(!J->isMinimized());
    QVERIFY(J->isVisible());
}

void TstDesktop::menuMostrarHistoricoESair()
{
    TRoteiro TmpRoteiro{QVector<int>(100, 3)};
    auto J = Janela(TmpRoteiro);
    const qsizetype TmpAntes = ItensRegistrados();
    QVERIFY(TLuzBandeja::Criar(J.get()));
    const QString TmpServico = NovoItem(TmpAntes);
    const TItem TmpItem = LerItem(TmpServico);
    QVERIFY(!TmpItem.Menu.isEmpty());
    const QMap<QString, int> TmpRotulos = Rotulos(TmpItem);
    QStringList TmpEsperados{"Configurações…", "Histórico…", "Mostrar", "Reconhecer alarme", "Sair",
                             // the pause's submenu, and its end while paused
                             "Pausar alarmes", "Por 15 minutos", "Por 1 hora", "Por 4 horas", "Até um horário…",
                             "Até iniciar o monitoramento de novo", "Retomar alarmes"};
    TmpEsperados.sort();
    QCOMPARE(TmpRotulos.keys(), TmpEsperados);

    // A pause from the tray is the window's.
    QCOMPARE(Chamar(CliqueNoMenu(TmpItem, TmpRotulos.value("Por 1 hora"))).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY(J->TextoPausa().startsWith(QStringLiteral("Alarmes pausados até ")));
    QVERIFY(J->RetomarAlarmes());

    J->hide();
    QCOMPARE(Chamar(CliqueNoMenu(TmpItem, TmpRotulos.value("Mostrar"))).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY(J->isVisible());
    QCOMPARE(Chamar(CliqueNoMenu(TmpItem, TmpRotulos.value("Histórico…"))).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY(J->JanelaHistorico() && J->JanelaHistorico()->isVisible());
    QCOMPARE(Chamar(CliqueNoMenu(TmpItem, TmpRotulos.value("Configurações…"))).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY(J->DialogoConfiguracoes() && J->DialogoConfiguracoes()->isVisible());

    // "Sair" during a run: the run stops at its next check and ends as it
    // does when the window is closed.
    bool TmpPedido = false;
    connect(J.get(), &TFrmPrincipal::CicloAvaliado, J.get(), [&] {
        if (!TmpPedido) {
            TmpPedido = true;
            Leitor().asyncCall(CliqueNoMenu(TmpItem, TmpRotulos.value("Sair")));
        }
    });
    // A run that "Sair" did not stop would never end by itself.
    connect(J->MemStatus, &QPlainTextEdit::textChanged, J.get(), [&] {
        if (J->Resultado().Contador >= 30)
            J->BtnIniciar->Tag = 0;
    });
    QVERIFY(ClicarEAguardar(*J, J->BtnIniciar));
    QVERIFY(TmpPedido);
    QVERIFY(!J->isVisible());
    QCOMPARE(J->BtnIniciar->Tag, 0);
    QCOMPARE(J->MemStatus->toPlainText().split(u'\n').last(), QStringLiteral("Processo Finalizado..."));
    QVERIFY(J->Resultado().Contador < 30);
    J.reset();
    QFile TmpAgenda(FDir->filePath("Enderecos.txt"));
    QVERIFY(TmpAgenda.open(QIODevice::ReadOnly));
    QCOMPARE(TmpAgenda.readAll(), QByteArray("127.0.0.1:local\n"));
}

// No watcher on the bus: no tray, the window as it always was.
void TstDesktop::semBandeja()
{
    if (qgetenv(VarFilho) != "sembandeja") {
        RodarNoFilho("sembandeja");
        return;
    }
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    TRoteiro TmpRoteiro{{3, 0}};
    auto J = Janela(TmpRoteiro);
    QVERIFY(!TLuzBandeja::Criar(J.get()));
    QVERIFY(J->findChildren<QSystemTrayIcon *>().isEmpty());
    Executar(*J, 2);
    QCOMPARE(J->Shape1->BrushColor(), R);
    QCOMPARE(J->MemStatus->toPlainText().split(u'\n').last(), QStringLiteral("Processo Finalizado..."));
}

void TstDesktop::notificacaoACadaAlarme()
{
    // The server's reply reaches the program in the cycles after the alarm;
    // the next cycle waits until the server has the notification.
    TRoteiro TmpRoteiro;
    TmpRoteiro.NoPrimeiro = [](int XCiclo) {
        if (XCiclo > 0 && XCiclo % 5 == 0)
            EsperarSemEventos([&] { return Notificacoes().size() >= XCiclo / 5; }, 15000);
    };
    auto J = Janela(TmpRoteiro, 10);
    QVERIFY(!QFile::exists(FDir->filePath("Velmora.ini"))); // no Telegram settings at all
    Executar(*J, 15);

    const QList<QJsonObject> TmpNotificacoes = Notificacoes();
    QCOMPARE(TmpNotificacoes.size(), 3);
    const qint64 TmpId = TmpNotificacoes[0].value("id").toInteger();
    QVERIFY(TmpId != 0);
    const QList<qint64> TmpEsperados{0, TmpId, TmpId};
    for (int I = 0; I < 3; ++I) {
        const QJsonObject &N = TmpNotificacoes[I];
        QCOMPARE(N.value("replaces_id").toInteger(), TmpEsperados[I]);
        QCOMPARE(N.value("app_name").toString(), QStringLiteral("Velmora"));
        QCOMPARE(N.value("app_icon").toString(), QStringLiteral("velmora"));
        QCOMPARE(N.value("summary").toString(), QStringLiteral("Perda de conexão!"));
        const QString TmpCorpo = N.value("body").toString();
        QVERIFY2(TmpCorpo.contains("127.0.0.1 [local]") && TmpCorpo.contains("Cinco ciclos seguidos sem resposta"),
                 qPrintable(TmpCorpo));
        const QJsonObject TmpUrgencia = N.value("hints").toObject().value("urgency").toObject();
        QCOMPARE(TmpUrgencia.value("assinatura").toString(), QStringLiteral("y")); // a byte, as servers read it
        QCOMPARE(TmpUrgencia.value("valor").toInt(), 2);
    }
}

// The real pauses: the notification reaches the server while the UI thread
// sleeps in the next cycle, handling no events.
void TstDesktop::notificacaoSaiDuranteAsPausas()
{
    std::atomic<int> TmpNaPausa{-1};
    TRoteiro TmpRoteiro;
    TmpRoteiro.NoPrimeiro = [&](int XCiclo) {
        if (XCiclo == 5)
            TmpNaPausa = EsperarSemEventos([] { return Notificacoes().size() == 1; }, 15000) ? 1 : 0;
    };
    auto J = Janela(TmpRoteiro, 1);
    Executar(*J, 5);
    QVERIFY(J->ComFalha());
    QCOMPARE(TmpNaPausa.load(), 1);
}

// Nothing between the call and the server but Qt D-Bus's own thread.
void TstDesktop::notificacaoNaoEsperaOLaco()
{
    TNotificadorDesktop TmpAviso(LerConfiguracao(FDir->path()).FNotificarDesktop);
    QVERIFY(TmpAviso.Ligado());
    const QDateTime TmpQuando(QDate(2024, 3, 9), QTime(14, 2, 11));
    TmpAviso.Notificar(QStringLiteral("10.0.0.1"), QStringLiteral("r&d <lab>"), TmpQuando, QString());
    QVERIFY(EsperarSemEventos([] { return Notificacoes().size() == 1; }, 15000));
    QCOMPARE(Notificacoes().first().value("body").toString(),
             QStringLiteral("Cinco ciclos seguidos sem resposta de 10.0.0.1 [r&amp;d &lt;lab&gt;] (09-03-2024 14:02:11)."));

    // The id comes back on Qt D-Bus's thread too: the second one replaces
    // the first without any event handled in between.
    const qint64 TmpId = Notificacoes().first().value("id").toInteger();
    EsperarSemEventos([] { return false; }, 300);
    // Where the break is, on a line of its own.
    TmpAviso.Notificar(QStringLiteral("10.0.0.1"), QString(), TmpQuando,
                       QStringLiteral("o roteador 192.168.0.1 também não responde"));
    QVERIFY(EsperarSemEventos([] { return Notificacoes().size() == 2; }, 15000));
    QCOMPARE(Notificacoes().last().value("replaces_id").toInteger(), TmpId);
    QCOMPARE(Notificacoes().last().value("body").toString(),
             QStringLiteral("Cinco ciclos seguidos sem resposta de 10.0.0.1 (09-03-2024 14:02:11).\n"
                            "O roteador 192.168.0.1 também não responde."));
}

// The first answered cycle after an alarm replaces its notification with how
// long the host was gone; the next answered cycle says nothing more.
void TstDesktop::notificacaoDeRetorno()
{
    {
        QFile TmpIni(FDir->filePath("Velmora.ini"));
        QVERIFY(TmpIni.open(QIODevice::WriteOnly));
        TmpIni.write("[Telegram]\nAvisarRetorno=1\n");
    }
    TRoteiro TmpRoteiro;
    TmpRoteiro.Ciclos = {0, 0, 0, 0, 0, 3, 2};
    TmpRoteiro.NoPrimeiro = [](int XCiclo) {
        if (XCiclo == 5)
            EsperarSemEventos([] { return Notificacoes().size() >= 1; }, 15000);
    };
    auto J = Janela(TmpRoteiro, 10);
    Executar(*J, 7);
    QVERIFY(EsperarSemEventos([] { return Notificacoes().size() >= 2; }, 15000));
    QCOMPARE(Marca().type(), QDBusMessage::ReplyMessage);

    QList<QJsonObject> TmpNotificacoes = Notificacoes();
    QCOMPARE(TmpNotificacoes.size(), 3);
    QCOMPARE(TmpNotificacoes.takeLast().value("app_name").toString(), QStringLiteral("marca"));
    const QJsonObject &N = TmpNotificacoes[1];
    QCOMPARE(N.value("summary").toString(), QStringLiteral("Conexão restabelecida"));
    const QString TmpCorpo = N.value("body").toString();
    QVERIFY2(QRegularExpression(QStringLiteral("^127\\.0\\.0\\.1 \\[local\\]: Conexão restabelecida após 0h 0m [0-9]s\\.$"))
                 .match(TmpCorpo)
                 .hasMatch(),
             qPrintable(TmpCorpo));
    QCOMPARE(N.value("replaces_id").toInteger(), TmpNotificacoes[0].value("id").toInteger());
    QCOMPARE(N.value("hints").toObject().value("urgency").toObject().value("valor").toInt(), 1);
    QVERIFY(J->ComFalha()); // the light stays
}

void TstDesktop::chaveDoIni_data()
{
    QTest::addColumn<QByteArray>("ini"); // empty: no file
    QTest::addColumn<bool>("ligado");
    QTest::newRow("sem arquivo") << QByteArray() << true;
    QTest::newRow("sem a chave") << QByteArray("[Telegram]\nChatId=42\n") << true;
    QTest::newRow("Notificar=0") << QByteArray("[Desktop]\nNotificar=0\n") << false;
    QTest::newRow("Notificar=1") << QByteArray("[Desktop]\nNotificar=1\n") << true;
    QTest::newRow("Notificar=false") << QByteArray("[Desktop]\nNotificar=false\n") << false;
    QTest::newRow("em outro grupo") << QByteArray("[Telegram]\nNotificar=0\n") << true;
}

void TstDesktop::chaveDoIni()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, ligado);
    if (!ini.isEmpty()) {
        QFile TmpIni(FDir->filePath("Velmora.ini"));
        QVERIFY(TmpIni.open(QIODevice::WriteOnly));
        TmpIni.write(ini);
    }
    QCOMPARE(TNotificadorDesktop(LerConfiguracao(FDir->path()).FNotificarDesktop).Ligado(), ligado);
}

void TstDesktop::desligadaNoIni()
{
    {
        QFile TmpIni(FDir->filePath("Velmora.ini"));
        QVERIFY(TmpIni.open(QIODevice::WriteOnly));
        TmpIni.write("[Desktop]\nNotificar=0\n");
    }
    TRoteiro TmpRoteiro;
    auto J = Janela(TmpRoteiro);
    Executar(*J, 5);
    QVERIFY(J->ComFalha());

    QCOMPARE(Marca().type(), QDBusMessage::ReplyMessage);
    const QList<QJsonObject> TmpNotificacoes = Notificacoes();
    QCOMPARE(TmpNotificacoes.size(), 1);
    QCOMPARE(TmpNotificacoes.first().value("app_name").toString(), QStringLiteral("marca"));
}

void TstDesktop::semServidor()
{
    GSessao->PararServico(TSessaoDBus::TServico::Notificacoes);
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    TRoteiro TmpRoteiro;
    auto J = Janela(TmpRoteiro);
    const QString TmpStatus = J->StatusBar1->currentMessage();
    Executar(*J, 5);
    QVERIFY(J->ComFalha());
    // A call of our own on the program's connection, after its own: the
    // bus's error reply to the program comes first, and whatever it would
    // set off here is handled before our reply is.
    QDBusMessage TmpMarca = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation"));
    QDBusPendingCallWatcher TmpMarcaVigia(QDBusConnection::sessionBus().asyncCall(TmpMarca));
    bool TmpMarcaVeio = false;
    connect(&TmpMarcaVigia, &QDBusPendingCallWatcher::finished, this, [&TmpMarcaVeio] { TmpMarcaVeio = true; });
    QTRY_VERIFY_WITH_TIMEOUT(TmpMarcaVeio, 15000);
    QVERIFY(TmpMarcaVigia.isError());
    QVERIFY(CaixasAbertas().isEmpty());
    QCOMPARE(J->StatusBar1->currentMessage(), TmpStatus);

    // A server that comes later gets a notification of its own: nothing of
    // the one that never was is replaced.
    std::string TmpErro;
    QVERIFY2(GSessao->IniciarServico(TSessaoDBus::TServico::Notificacoes, &TmpErro), TmpErro.c_str());
    Executar(*J, 5);
    QTRY_COMPARE_WITH_TIMEOUT(Notificacoes().size(), 1, 15000);
    QCOMPARE(Notificacoes().first().value("replaces_id").toInteger(), 0);
}

// No session bus at all: the alarm goes on without a word about it.
void TstDesktop::semBarramento()
{
    if (qgetenv(VarFilho) != "sembarramento") {
        RodarNoFilho("sembarramento");
        return;
    }
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    TRoteiro TmpRoteiro;
    auto J = Janela(TmpRoteiro);
    const QString TmpStatus = J->StatusBar1->currentMessage();
    Executar(*J, 10);
    QVERIFY(J->ComFalha());
    QVERIFY(CaixasAbertas().isEmpty());
    QCOMPARE(J->StatusBar1->currentMessage(), TmpStatus);
}

// The program itself, as the desktop starts it: the tray comes up after the
// window, --iniciar starts the run, the real sockets probe loopback.
void TstDesktop::programaNaBandeja()
{
    if (!PodePingar())
        QSKIP("no ICMP socket for this user (net.ipv4.ping_group_range)");
    const QString TmpPrograma = FDir->filePath("Velmora");
    QVERIFY(QFile::copy(QStringLiteral(VELMORA_BIN), TmpPrograma));
    // A portable copy keeps its charts' module beside it.
    QVERIFY(QFile::copy(QStringLiteral(VELMORA_MODULO_GRAFICOS), FDir->filePath("libvelmora_graficos.so")));
    const qsizetype TmpAntes = ItensRegistrados();

    QProcess TmpProcesso;
    QProcessEnvironment TmpAmbiente = QProcessEnvironment::systemEnvironment();
    TmpAmbiente.insert("QT_QPA_PLATFORM", "xcb");
    TmpProcesso.setProcessEnvironment(TmpAmbiente);
    TmpProcesso.setProcessChannelMode(QProcess::ForwardedChannels);
    TmpProcesso.start(TmpPrograma, {"--iniciar", "127.0.0.1:Teste"});
    QVERIFY(TmpProcesso.waitForStarted());
    const auto TmpFim = qScopeGuard([&] {
        if (TmpProcesso.state() != QProcess::NotRunning) {
            TmpProcesso.kill();
            TmpProcesso.waitForFinished();
        }
    });

    const QString TmpServico = NovoItem(TmpAntes);
    QVERIFY(!TmpServico.isEmpty());
    TItem TmpItem;
    QVERIFY(QTest::qWaitFor(
        [&] {
            TmpItem = LerItem(TmpServico);
            return TmpItem.Dica.startsWith("127.0.0.1 [teste]: 3/3 às ");
        },
        30000));
    for (const TImagem &TmpImagem : TmpItem.Icones)
        QCOMPARE(TmpImagem.Pixel(TmpImagem.Largura / 2, TmpImagem.Altura * 5 / 6), G);

    // The charts are not loaded until a chart is asked for; then they are.
    const auto Carregados = [&] {
        QFile TmpMapas(QStringLiteral("/proc/%1/maps").arg(TmpProcesso.processId()));
        return TmpMapas.open(QIODevice::ReadOnly) ? TmpMapas.readAll() : QByteArray();
    };
    QVERIFY(!Carregados().contains("libQCustomPlotQt6"));
    QVERIFY(!Carregados().contains("libvelmora_graficos"));
    const QMap<QString, int> TmpRotulos = Rotulos(TmpItem);
    QCOMPARE(Chamar(CliqueNoMenu(TmpItem, TmpRotulos.value("Histórico…"))).type(), QDBusMessage::ReplyMessage);
    // The loader maps the module before what it needs: both are waited for.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QByteArray TmpMapas = Carregados();
            return TmpMapas.contains("libvelmora_graficos.so") && TmpMapas.contains("libQCustomPlotQt6");
        },
        20000));

    ::kill(pid_t(TmpProcesso.processId()), SIGTERM);
    QVERIFY(TmpProcesso.waitForFinished(20000));
    QCOMPARE(TmpProcesso.exitStatus(), QProcess::NormalExit);
    QCOMPARE(TmpProcesso.exitCode(), 0);
    QFile TmpAgenda(FDir->filePath("Enderecos.txt"));
    QVERIFY(TmpAgenda.open(QIODevice::ReadOnly));
    QCOMPARE(TmpAgenda.readAll(), QByteArray("127.0.0.1:teste\n"));
    // And what it saw is in its history.
    TLeitorHistorico TmpLeitor(FDir->filePath("Velmora.db"));
    QVERIFY(!TmpLeitor.Ciclos("127.0.0.1", 0, QDateTime::currentMSecsSinceEpoch() + 1).empty());
}

// On a real X server the history window opens over a file with an outage
// that raised the alarm, and what reaches the screen has the shaded outage
// and the spread of the replies in it.
void TstDesktop::historicoDesenhado()
{
    const int64_t Agora = QDateTime::currentMSecsSinceEpoch();
    {
        THistorico H(FDir->filePath("Velmora.db"));
        for (int I = 0; I < 1200; ++I) {
            const bool Queda = I >= 600 && I < 700;
            const int32_t T = Queda ? -1 : 8000 + (I % 13) * 700;
            H.Registrar("127.0.0.1", TCicloHistorico{Agora - 3000000 + I * 1500LL, {T, T, Queda ? -1 : T + 400}});
            if (I == 640)
                H.Alarme("127.0.0.1", Agora - 3000000 + I * 1500LL);
        }
        H.Parada("127.0.0.1", Agora - 1200000);
        H.Esvaziar();
    }
    TRoteiro TmpRoteiro;
    auto J = Janela(TmpRoteiro);
    J->AbrirHistorico();
    auto *H = qobject_cast<TJanelaHistorico *>(J->JanelaHistorico());
    QVERIFY(H);
    H->move(0, 0);
    H->resize(620, 460); // the private X screen is 640x480
    H->MostrarIntervalo(1);
    QVERIFY(QTest::qWaitForWindowExposed(H));
    // The range is read on the window's own thread.
    QTRY_COMPARE_WITH_TIMEOUT(H->Grafico->Dados().FQuedas.size(), size_t(1), 10000);
    QVERIFY(H->Grafico->Dados().FDeCiclos);

    // What the X server shows in the chart's plotting area, once the
    // chart has reached it.
    const QRect Area = H->Grafico->axisRect()->rect().translated(H->Grafico->mapTo(H, QPoint(0, 0)));
    int Vermelhos = 0, Azuis = 0;
    const bool TmpDesenhado = QTest::qWaitFor(
        [&] {
            const QImage Janela = H->screen()->grabWindow(H->winId()).toImage();
            if (!qEnvironmentVariableIsEmpty("VELMORA_CAPTURA"))
                Janela.save(qEnvironmentVariable("VELMORA_CAPTURA"));
            const QImage Tela = Janela.copy(Area);
            Vermelhos = Azuis = 0;
            for (int Y = 0; Y < Tela.height(); ++Y) {
                for (int X = 0; X < Tela.width(); ++X) {
                    const QColor P = Tela.pixelColor(X, Y);
                    Vermelhos += P.red() > P.green() + 40 && P.red() > P.blue() + 40 ? 1 : 0;
                    Azuis += P.blue() > P.red() + 15 ? 1 : 0;
                }
            }
            return Vermelhos > 500 && Azuis > 500;
        },
        10000);
    QVERIFY2(TmpDesenhado, qPrintable(QStringLiteral("%1 red, %2 blue").arg(Vermelhos).arg(Azuis)));
}

// The real loop watching 127.0.0.1 in a namespace of its own, answered by a
// userspace responder that starts dropping one probe in three and later
// answers them all again: "Conexão degradada" reaches the Bot API (both
// bots) and the desktop once, within a window of the change; "Conexão
// normalizada" once after. The test runs itself again inside the namespace.
void TstDesktop::degradacaoFimAFim()
{
    if (qgetenv(VarFilho) != "degradacao") {
        std::string TmpMotivo;
        if (!NetNsAvailable(&TmpMotivo))
            QSKIP(TmpMotivo.c_str());
        QProcess TmpFilho;
        QProcessEnvironment TmpAmbiente = QProcessEnvironment::systemEnvironment();
        TmpAmbiente.insert(VarFilho, "degradacao");
        TmpFilho.setProcessEnvironment(TmpAmbiente);
        TmpFilho.setProcessChannelMode(QProcess::MergedChannels);
        TmpFilho.start("unshare", {"-n", "sh", "-c",
                                   "ip link set lo up && sysctl -q -w net.ipv4.icmp_echo_ignore_all=1 && exec \"$0\" \"$1\"",
                                   QCoreApplication::applicationFilePath(), QStringLiteral("degradacaoFimAFim")});
        QVERIFY(TmpFilho.waitForFinished(420000));
        const QByteArray TmpSaida = TmpFilho.readAll();
        QVERIFY2(TmpFilho.exitStatus() == QProcess::NormalExit && TmpFilho.exitCode() == 0, TmpSaida.constData());
        QVERIFY2(TmpSaida.contains("PASS   : TstDesktop::degradacaoFimAFim()"), TmpSaida.constData());
        for (const QByteArray &TmpLinha : TmpSaida.split('\n'))
            if (TmpLinha.startsWith("QINFO"))
                qInfo("%s", TmpLinha.constData());
        return;
    }

    TEchoResponder TmpEco;
    std::string TmpErro;
    QVERIFY2(TmpEco.Start(&TmpErro), TmpErro.c_str());
    TFakeBotApi::SemProxy();
    TFakeBotApi TmpFake(FDir->filePath("bot"));
    const quint16 TmpPorta = TmpFake.Iniciar(QStringLiteral("ok"));
    QVERIFY(TmpPorta != 0);
    QVERIFY(TmpFake.EscreverIni(FDir->path(), TmpPorta));
    QVERIFY(TFakeBotApi::AcrescentarAoIni(FDir->path(), "[Alerta]\nPerdaPct=20\nJanelaMin=1\n"));

    auto J = std::make_unique<TFrmPrincipal>(FDir->path());
    J->EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
    J->EditDescricao->setText(QStringLiteral("enlace"));
    J->show();
    const auto Textos = [&TmpFake](const QString &XMensagem) {
        QList<double> TmpHoras;
        for (const TPedido &P : TmpFake.Pedidos())
            if (QJsonDocument::fromJson(P.FCorpo).object()["text"].toString().contains(XMensagem))
                TmpHoras << P.FHora;
        return TmpHoras;
    };
    const auto Avisos = [](const QString &XResumo) {
        int N = 0;
        for (const QJsonObject &O : Notificacoes())
            N += O.value("summary").toString() == XResumo ? 1 : 0;
        return N;
    };

    // Good for 20 s, then one probe in three dropped until the alert came
    // and 5 s more, then all answered until it clears and 10 s more.
    QElapsedTimer TmpRelogio;
    double TmpMudanca = 0, TmpVolta = 0, TmpNormalizada = 0;
    int TmpFase = 0;
    connect(J.get(), &TFrmPrincipal::CicloAvaliado, J.get(), [&] {
        const double Agora = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        if (TmpFase == 0 && TmpRelogio.elapsed() > 20000) {
            TmpEco.SetDropEvery(3);
            TmpMudanca = Agora;
            TmpFase = 1;
        } else if (TmpFase == 1 && J->Alertas().Degradada()) {
            TmpFase = 2;
            TmpRelogio.restart();
        } else if (TmpFase == 2 && TmpRelogio.elapsed() > 5000) {
            TmpEco.SetDropEvery(0);
            TmpVolta = Agora;
            TmpFase = 3;
        } else if (TmpFase == 3 && !J->Alertas().Degradada()) {
            TmpNormalizada = Agora;
            TmpFase = 4;
            TmpRelogio.restart();
        } else if ((TmpFase == 4 && TmpRelogio.elapsed() > 10000) || TmpRelogio.elapsed() > 240000) {
            J->BtnIniciar->Tag = 0;
        }
    });
    TmpRelogio.start();
    QVERIFY(ClicarEAguardar(*J, J->BtnIniciar));
    QCOMPARE(TmpFase, 4);
    QVERIFY(TmpNormalizada > TmpVolta);

    QTRY_COMPARE_WITH_TIMEOUT(Textos(QStringLiteral("Mensagem: Conexão degradada: perda de ")).size(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(Textos(QStringLiteral("Mensagem: Conexão normalizada após ")).size(), 2, 10000);
    const double TmpPrimeiro = Textos(QStringLiteral("Mensagem: Conexão degradada")).first();
    qInfo("degraded alert %.1f s after the change, normal again %.1f s after the answers came back",
          TmpPrimeiro - TmpMudanca, TmpNormalizada - TmpVolta);
    // Within a window (60 s) and a cycle of the change, with room for a loaded machine.
    QVERIFY2(TmpPrimeiro - TmpMudanca > 0 && TmpPrimeiro - TmpMudanca < 75,
             qPrintable(QString::number(TmpPrimeiro - TmpMudanca)));
    QCOMPARE(Avisos(QStringLiteral("Conexão degradada")), 1);
    QTRY_COMPARE(Avisos(QStringLiteral("Conexão normalizada")), 1);
    QVERIFY(!J->ComFalha()); // never the connection-loss alarm
    QVERIFY(!J->LblDegradada->isVisible());
    QVERIFY(TTelegramThread::AguardarTodos(10000));
}

// The fixtures come before the application object: Qt picks its platform
// when that is made, and keeps the first session bus it connects to.
int main(int argc, char **argv)
{
    TXvfb TmpXvfb;
    TSessaoDBus TmpSessao;
    GSessao = &TmpSessao;
    std::string TmpErro;
    if (!TXvfb::Installed())
        GFalta = "Xvfb is not installed";
    else if (!TSessaoDBus::Instalado())
        GFalta = "dbus-daemon is not installed";
    else if (!TmpXvfb.Start(&TmpErro))
        GErro = "Xvfb: " + TmpErro;
    else if (qgetenv(VarFilho) != "sembarramento" && !TmpSessao.Iniciar(&TmpErro))
        GErro = "dbus-daemon: " + TmpErro;
    if (GFalta.empty() && GErro.empty()) {
        qputenv("DISPLAY", TmpXvfb.DisplayName().c_str());
        qputenv("QT_QPA_PLATFORM", "xcb");
        if (!TmpSessao.Endereco().empty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", TmpSessao.Endereco().c_str());
    }
    QApplication TmpApp(argc, argv);
    DefinirModuloGraficos(TabelaGraficos());
    TstDesktop TmpTeste;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&TmpTeste, argc, argv);
}

#include "tst_desktop.moc"
