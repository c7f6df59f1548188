// The program installed with "cmake --install" into a temporary prefix: what
// lands there, where an installed copy keeps its files, and where the alarm
// sound is found. The installed program itself runs from read-only copies.
#include "NetNs.h"
#include "Execucao.h"
#include "FakeBotApi.h"
#include "PulseAudio.h"
#include "core/historico/Historico.h"
#include "core/mensagens/UClassTelegram.h"
#include "platform/NotificadorDesktop.h"
#include "platform/LocaisArquivos.h"
#include "ui/uprincipal.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>
#include <unistd.h>

namespace {

const char *const VarFilho = "VELMORA_INSTALACAO_FILHO";

QByteArray Ler(const QString &XArquivo)
{
    QFile TmpArquivo(XArquivo);
    return TmpArquivo.open(QIODevice::ReadOnly) ? TmpArquivo.readAll() : QByteArray();
}

bool Escrever(const QString &XArquivo, const QByteArray &XConteudo)
{
    QDir().mkpath(QFileInfo(XArquivo).absolutePath());
    QFile TmpArquivo(XArquivo);
    return TmpArquivo.open(QIODevice::WriteOnly) && TmpArquivo.write(XConteudo) == XConteudo.size();
}

bool Copiar(const QString &XDe, const QString &XPara)
{
    return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), XDe, XPara}) == 0;
}

// The command that runs XComando with each of XDirs read-only. Root passes
// any permission bit, so it gets a read-only bind mount in a mount namespace
// of its own, which ends with the command; anyone else loses the write bits.
QStringList SomenteLeitura(const QStringList &XDirs, const QStringList &XComando)
{
    if (::geteuid() != 0) {
        for (const QString &TmpDir : XDirs)
            QFile::setPermissions(TmpDir, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                              QFile::ReadOther | QFile::ExeOther);
        return XComando;
    }
    return QStringList{QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("--propagation"),
                       QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("while [ \"$1\" != -- ]; do mount --bind -o ro \"$1\" \"$1\" || exit 97; "
                                      "shift; done; shift; exec \"$@\""),
                       QStringLiteral("sh")} +
           XDirs + QStringList{QStringLiteral("--")} + XComando;
}

// Gives the write bits back, so that the temporary folders can go.
void Liberar(const QString &XRaiz)
{
    QDirIterator It(XRaiz, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    QFile::setPermissions(XRaiz, QFile::permissions(XRaiz) | QFile::WriteOwner);
    while (It.hasNext()) {
        const QString TmpDir = It.next();
        QFile::setPermissions(TmpDir, QFile::permissions(TmpDir) | QFile::WriteOwner);
    }
}

bool SomenteLeituraPossivel(QString *XMotivo)
{
    if (::geteuid() != 0)
        return true;
    QProcess TmpProva;
    TmpProva.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")});
    if (TmpProva.waitForFinished(10000) && TmpProva.exitStatus() == QProcess::NormalExit && TmpProva.exitCode() == 0)
        return true;
    *XMotivo = QStringLiteral("no mount namespace for a read-only copy: ") +
               QString::fromLocal8Bit(TmpProva.readAllStandardError());
    return false;
}

// Whether the process has installed a handler for XSinal yet.
bool SinalTratado(qint64 XPid, int XSinal)
{
    QFile TmpStatus(QStringLiteral("/proc/%1/status").arg(XPid));
    if (!TmpStatus.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &TmpLinha : TmpStatus.readAll().split('\n')) {
        if (TmpLinha.startsWith("SigCgt:"))
            return (TmpLinha.mid(7).trimmed().toULongLong(nullptr, 16) >> (XSinal - 1)) & 1;
    }
    return false;
}

QString Nome(qint64 XPid)
{
    return QString::fromLatin1(Ler(QStringLiteral("/proc/%1/comm").arg(XPid))).trimmed();
}

// Runs the program in XBin (read-only when asked) with the XDG folders
// given, in a network namespace of its own; with XVigiar it watches
// 127.0.0.1 as "nova" until its first probe arrived. Then it is ended as a
// session ends it. False, with XErro, when it did not end normally; XErro
// holds what it wrote to stderr otherwise.
// With XMatar, once that many echo requests have arrived it is killed with
// SIGKILL instead, and XEcos says how many had arrived just before.
bool Rodar(const QString &XBin, bool XSomenteLeitura, const QString &XDados, const QString &XConfig, QString *XErro,
           bool XVigiar = true, int XMatar = 0, qint64 *XEcos = nullptr)
{
    QProcess TmpProcesso;
    QProcessEnvironment TmpAmbiente = QProcessEnvironment::systemEnvironment();
    TmpAmbiente.insert("QT_QPA_PLATFORM", "offscreen");
    TmpAmbiente.insert("XDG_DATA_HOME", XDados);
    TmpAmbiente.insert("XDG_CONFIG_HOME", XConfig);
    TmpAmbiente.insert("HOME", QFileInfo(XDados).absolutePath() + "/casa");
    TmpProcesso.setProcessEnvironment(TmpAmbiente);
    QStringList TmpPrograma{XBin + "/Velmora"};
    if (XVigiar)
        TmpPrograma << "--iniciar" << "127.0.0.1:nova";
    const QStringList TmpComando =
        QStringList{"unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$@\"", "sh"} +
        SomenteLeitura(XSomenteLeitura ? QStringList{XBin} : QStringList{}, TmpPrograma);
    TmpProcesso.start(TmpComando.first(), TmpComando.mid(1));
    if (!TmpProcesso.waitForStarted()) {
        *XErro = TmpProcesso.errorString();
        return false;
    }
    const auto TmpFim = qScopeGuard([&] {
        if (TmpProcesso.state() != QProcess::NotRunning) {
            TmpProcesso.kill();
            TmpProcesso.waitForFinished();
        }
    });
    const bool TmpPronto = QTest::qWaitFor(
        [&] {
            return TmpProcesso.state() != QProcess::Running ||
                   (Nome(TmpProcesso.processId()) == "Velmora" && SinalTratado(TmpProcesso.processId(), SIGTERM) &&
                    (!XVigiar || EcosRecebidos(TmpProcesso.processId()) >= std::max(1, XMatar)));
        },
        60000);
    if (!TmpPronto || TmpProcesso.state() != QProcess::Running) {
        *XErro = QStringLiteral("did not come up: ") + QString::fromLocal8Bit(TmpProcesso.readAllStandardError());
        return false;
    }
    if (XMatar > 0) {
        *XEcos = EcosRecebidos(TmpProcesso.processId());
        ::kill(pid_t(TmpProcesso.processId()), SIGKILL);
        return TmpProcesso.waitForFinished(20000);
    }
    ::kill(pid_t(TmpProcesso.processId()), SIGTERM);
    if (!TmpProcesso.waitForFinished(20000)) {
        *XErro = QStringLiteral("did not end");
        return false;
    }
    *XErro = QString::fromLocal8Bit(TmpProcesso.readAllStandardError());
    return TmpProcesso.exitStatus() == QProcess::NormalExit && TmpProcesso.exitCode() == 0;
}

// Every probe unanswered.
TEchoAnswer SemResposta(const std::string &, int)
{
    return TEchoAnswer{};
}

} // namespace

class TstInstalacao : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void instaladosSaoEstes();
    void entradaDesktop();
    void iconeSvg();
    void programaInstalado_data();
    void programaInstalado();
    void raizNaoTornaPortatil();
    void historicoSobreviveAoKill();
    void instaladaLeDoXdg();
    void textoDosLocais();
    void somProcurado_data();
    void somProcurado();
    void somInstaladoToca();

private:
    QString Prefixo() const { return FPrefixo.path(); }
    QTemporaryDir FPrefixo;
    std::unique_ptr<QTemporaryDir> FDir;
};

void TstInstalacao::initTestCase()
{
    if (!qEnvironmentVariableIsEmpty(VarFilho))
        return; // the parent has installed it
    QVERIFY(FPrefixo.isValid());
    QProcess TmpInstalar;
    TmpInstalar.setProcessChannelMode(QProcess::MergedChannels);
    TmpInstalar.start(QStringLiteral(VELMORA_CMAKE), {QStringLiteral("--install"), QStringLiteral(VELMORA_BUILD_DIR),
                                                      QStringLiteral("--prefix"), Prefixo()});
    QVERIFY(TmpInstalar.waitForFinished(120000));
    QVERIFY2(TmpInstalar.exitCode() == 0, TmpInstalar.readAll().constData());
}

void TstInstalacao::init()
{
    FDir = std::make_unique<QTemporaryDir>();
}

void TstInstalacao::cleanup()
{
    if (qEnvironmentVariableIsEmpty(VarFilho))
        Liberar(FDir->path());
    FDir.reset();
}

void TstInstalacao::instaladosSaoEstes()
{
    QStringList TmpArquivos;
    QDirIterator It(Prefixo(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (It.hasNext())
        TmpArquivos << QDir(Prefixo()).relativeFilePath(It.next());
    TmpArquivos.sort();
    QCOMPARE(TmpArquivos, (QStringList{"bin/Velmora", "lib/velmora/libvelmora_graficos.so",
                                       "share/applications/velmora.desktop",
                                       "share/icons/hicolor/scalable/apps/velmora.svg", "share/velmora/Error.wav"}));
    QVERIFY(QFileInfo(Prefixo() + "/bin/Velmora").isExecutable());
    const QByteArray TmpSom = Ler(Prefixo() + "/share/velmora/Error.wav");
    QVERIFY(TmpSom.startsWith("RIFF") && TmpSom.mid(8, 4) == "WAVE");
    QCOMPARE(TmpSom, Ler(QStringLiteral(VELMORA_BUILD_DIR) + "/Error.wav"));
}

void TstInstalacao::entradaDesktop()
{
    const QString TmpArquivo = Prefixo() + "/share/applications/velmora.desktop";
    const QStringList TmpLinhas = QString::fromUtf8(Ler(TmpArquivo)).split(u'\n');
    QCOMPARE(TmpLinhas.first(), QStringLiteral("[Desktop Entry]"));
    QMap<QString, QString> TmpChaves;
    for (const QString &TmpLinha : TmpLinhas.mid(1)) {
        if (TmpLinha.isEmpty() || TmpLinha.startsWith(u'#'))
            continue;
        QVERIFY2(!TmpLinha.startsWith(u'['), qPrintable(TmpLinha)); // one group only
        const qsizetype TmpIgual = TmpLinha.indexOf(u'=');
        QVERIFY2(TmpIgual > 0, qPrintable(TmpLinha));
        QVERIFY2(!TmpChaves.contains(TmpLinha.left(TmpIgual)), qPrintable(TmpLinha));
        TmpChaves[TmpLinha.left(TmpIgual)] = TmpLinha.mid(TmpIgual + 1);
    }
    QCOMPARE(TmpChaves.value("Type"), QStringLiteral("Application"));
    QCOMPARE(TmpChaves.value("Name"), QStringLiteral("Velmora"));
    QVERIFY(TmpChaves.value("Categories").endsWith(u';'));
    const QStringList TmpCategorias = TmpChaves.value("Categories").split(u';', Qt::SkipEmptyParts);
    QCOMPARE(QSet<QString>(TmpCategorias.cbegin(), TmpCategorias.cend()),
             (QSet<QString>{"Network", "Monitor", "Utility"}));
    // The program it starts and the icon it shows are the installed ones.
    const QStringList TmpExec = TmpChaves.value("Exec").split(u' ');
    QCOMPARE(TmpExec.first(), QStringLiteral("Velmora"));
    QVERIFY(QFileInfo(Prefixo() + "/bin/" + TmpExec.first()).isExecutable());
    QCOMPARE(TmpChaves.value("Icon"), QStringLiteral("velmora"));
    QVERIFY(QFileInfo::exists(Prefixo() + "/share/icons/hicolor/scalable/apps/" + TmpChaves.value("Icon") + ".svg"));
    QCOMPARE(TmpChaves.value("Terminal"), QStringLiteral("false"));

    const QString TmpValidador = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (!TmpValidador.isEmpty()) {
        QProcess TmpValidar;
        TmpValidar.setProcessChannelMode(QProcess::MergedChannels);
        TmpValidar.start(TmpValidador, {TmpArquivo});
        QVERIFY(TmpValidar.waitForFinished(20000));
        QVERIFY2(TmpValidar.exitCode() == 0, TmpValidar.readAll().constData());
    }
}

// Three circles, red over yellow over green, in an SVG document.
void TstInstalacao::iconeSvg()
{
    QXmlStreamReader TmpXml(Ler(Prefixo() + "/share/icons/hicolor/scalable/apps/velmora.svg"));
    QStringList TmpCirculos;
    QList<double> TmpAlturas;
    bool TmpRaiz = false;
    while (!TmpXml.atEnd()) {
        if (TmpXml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (!TmpRaiz) {
            TmpRaiz = true;
            QCOMPARE(TmpXml.name(), QStringLiteral("svg"));
            QCOMPARE(TmpXml.namespaceUri(), QStringLiteral("http://www.w3.org/2000/svg"));
            QVERIFY(!TmpXml.attributes().value("viewBox").isEmpty());
        }
        if (TmpXml.name() == u"circle") {
            TmpCirculos << TmpXml.attributes().value("fill").toString().toLower();
            TmpAlturas << TmpXml.attributes().value("cy").toDouble();
        }
    }
    QVERIFY2(!TmpXml.hasError(), qPrintable(TmpXml.errorString()));
    QCOMPARE(TmpCirculos, (QStringList{"#ff0000", "#ffff00", "#00ff00"}));
    QVERIFY(TmpAlturas[0] < TmpAlturas[1] && TmpAlturas[1] < TmpAlturas[2]);
}

void TstInstalacao::programaInstalado_data()
{
    QTest::addColumn<bool>("copiaInteira"); // the whole prefix, or the executable alone
    QTest::addColumn<bool>("somenteLeitura");
    QTest::addColumn<QString>("jaTem");     // files already beside the executable
    QTest::addColumn<bool>("deOutro");      // ... and they belong to another user
    QTest::addColumn<bool>("portatil");

    // The layout decides, never what the folder allows or holds.
    QTest::newRow("instalada, somente leitura") << true << true << "" << false << false;
    QTest::newRow("instalada, gravavel") << true << false << "" << false << false;
    // What an earlier version kept there comes along once.
    QTest::newRow("instalada, arquivos antigos deste usuario") << true << false << "ambos" << false << false;
    // What another user's run left there is not taken.
    QTest::newRow("instalada, agenda de outro usuario") << true << false << "Enderecos.txt" << true << false;
    QTest::newRow("portatil, gravavel") << false << false << "" << false << true;
    QTest::newRow("portatil, somente leitura") << false << true << "" << false << true;
}

// The installed program, copied, started watching 127.0.0.1 in a network
// namespace of its own, and ended as a session ends it once a probe went
// out: the address book is saved at exit, in its place.
void TstInstalacao::programaInstalado()
{
    QFETCH(bool, copiaInteira);
    QFETCH(bool, somenteLeitura);
    QFETCH(QString, jaTem);
    QFETCH(bool, deOutro);
    QFETCH(bool, portatil);
    if (::geteuid() != 0)
        QSKIP("needs root: the program runs in a network namespace of its own");
    QString TmpMotivo;
    if (!SomenteLeituraPossivel(&TmpMotivo))
        QSKIP(qPrintable(TmpMotivo));

    const QString TmpCopia = FDir->filePath("copia");
    const QString TmpBin = TmpCopia + "/bin";
    if (copiaInteira) {
        QVERIFY(Copiar(Prefixo(), TmpCopia));
    } else {
        QVERIFY(QDir().mkpath(TmpBin));
        QVERIFY(Copiar(Prefixo() + "/bin/Velmora", TmpBin + "/Velmora"));
    }
    const QByteArray TmpAntigo("10.0.0.9:antigo\n");
    const QByteArray TmpIniAntigo("[Desktop]\nNotificar=0\n");
    if (!jaTem.isEmpty()) {
        QVERIFY(Escrever(TmpBin + "/Enderecos.txt", TmpAntigo));
        if (jaTem == "ambos")
            QVERIFY(Escrever(TmpBin + "/Velmora.ini", TmpIniAntigo));
        if (deOutro)
            QCOMPARE(::chown(QFile::encodeName(TmpBin + "/Enderecos.txt").constData(), 65534, 65534), 0);
    }
    const QString TmpDados = FDir->filePath("dados"), TmpConfig = FDir->filePath("config");
    QString TmpErro;
    QVERIFY2(Rodar(TmpBin, somenteLeitura, TmpDados, TmpConfig, &TmpErro), qPrintable(TmpErro));

    const QString TmpNoXdg = TmpDados + "/velmora/Enderecos.txt";
    const QByteArray TmpNova("127.0.0.1:nova\n");
    if (!portatil) {
        QCOMPARE(Ler(TmpNoXdg), (jaTem == "ambos" ? TmpAntigo : QByteArray()) + TmpNova);
        QVERIFY2(!TmpErro.contains("não gravados"), qPrintable(TmpErro));
        // Beside the executable nothing changes.
        QCOMPARE(Ler(TmpBin + "/Enderecos.txt"), jaTem.isEmpty() ? QByteArray() : TmpAntigo);
        QCOMPARE(QFileInfo::exists(TmpBin + "/Enderecos.txt"), !jaTem.isEmpty());
        QCOMPARE(Ler(TmpConfig + "/velmora/Velmora.ini"), jaTem == "ambos" ? TmpIniAntigo : QByteArray());
        QCOMPARE(QFileInfo::exists(TmpConfig + "/velmora"), jaTem == "ambos");
    } else {
        QVERIFY(!QFileInfo::exists(TmpDados + "/velmora"));
        QVERIFY(!QFileInfo::exists(TmpConfig + "/velmora"));
        QCOMPARE(Ler(TmpBin + "/Enderecos.txt"), somenteLeitura ? QByteArray() : TmpNova);
        // A read-only portable copy cannot save, and says so.
        QCOMPARE(TmpErro.contains("Endereços não gravados"), somenteLeitura);
    }
}

// A run as root leaves nothing that turns an installed copy portable for
// its users: afterwards a user's run reads the user's own settings, and an
// alarm reaches the Bot API. Even an address book that an older version
// left there, as root, changes nothing. The user's part runs in a child of
// this test as nobody.
void TstInstalacao::raizNaoTornaPortatil()
{
    const QString TmpUsuario = FDir->filePath("usuario");
    if (!qEnvironmentVariableIsEmpty(VarFilho)) {
        const QString TmpBin = qEnvironmentVariable(VarFilho);
        const TLocaisArquivos TmpLocais = LocalizarArquivos(TmpBin);
        QVERIFY(!TmpLocais.FPortatil);
        QCOMPARE(TmpLocais.FDirConfig, qEnvironmentVariable("XDG_CONFIG_HOME") + "/velmora");
        auto J = std::make_unique<TFrmPrincipal>(TmpLocais);
        QVERIFY2(J->StatusBar1->currentMessage().endsWith("Telegram configurado (2 bots)"),
                 qPrintable(J->StatusBar1->currentMessage()));
        J->EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
        for (int I = 0; I < 5; ++I)
            J->SetStatus(0);
        QVERIFY(J->ComFalha());
        QVERIFY(TTelegramThread::AguardarTodos(20000));
        return;
    }
    if (::geteuid() != 0)
        QSKIP("needs root: runs the program as root, then as nobody");
    const QString TmpCopia = FDir->filePath("copia");
    QVERIFY(Copiar(Prefixo(), TmpCopia));
    const QString TmpBin = TmpCopia + "/bin";

    // Root's run, in root's own folders.
    QString TmpErro;
    QVERIFY2(Rodar(TmpBin, false, FDir->filePath("raiz/dados"), FDir->filePath("raiz/config"), &TmpErro, false),
             qPrintable(TmpErro));
    QCOMPARE(QDir(TmpBin).entryList(QDir::Files | QDir::Hidden), QStringList{"Velmora"});
    QVERIFY(Escrever(TmpBin + "/Enderecos.txt", QByteArray())); // as an older version left it

    // The user's settings point at a fake Bot API; everything the child
    // needs is readable to nobody, as a prefix is, and its own folders are its own.
    for (const QString &TmpPasta : {FDir->path(), TmpCopia})
        QVERIFY(QFile::setPermissions(TmpPasta, QFile::permissions(TmpPasta) | QFile::ReadOther | QFile::ExeOther |
                                                    QFile::ReadGroup | QFile::ExeGroup));
    TFakeBotApi::SemProxy();
    TFakeBotApi TmpFake(FDir->filePath("bot"));
    const quint16 TmpPorta = TmpFake.Iniciar(QStringLiteral("ok"));
    QVERIFY(TmpPorta != 0);
    for (const char *TmpPasta : {"casa", "dados", "config/velmora"})
        QVERIFY(QDir().mkpath(TmpUsuario + "/" + TmpPasta));
    QVERIFY(TmpFake.EscreverIni(TmpUsuario + "/config/velmora", TmpPorta));
    QVERIFY(TFakeBotApi::AcrescentarAoIni(TmpUsuario + "/config/velmora", "[Desktop]\nNotificar=0\n"));
    QVERIFY(QProcess::execute("chown", {"-R", "65534:65534", TmpUsuario}) == 0);
    const QString TmpTeste = FDir->filePath("tst_instalacao");
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), TmpTeste));

    QProcess TmpFilho;
    QProcessEnvironment TmpAmbiente = QProcessEnvironment::systemEnvironment();
    TmpAmbiente.insert(VarFilho, TmpBin);
    TmpAmbiente.insert("HOME", TmpUsuario + "/casa");
    TmpAmbiente.insert("XDG_DATA_HOME", TmpUsuario + "/dados");
    TmpAmbiente.insert("XDG_CONFIG_HOME", TmpUsuario + "/config");
    TmpAmbiente.remove("XDG_RUNTIME_DIR");
    // The sanitizers' suppressions are read by the child too.
    const QRegularExpression TmpSupp(QStringLiteral("suppressions=([^:]+)"));
    const QString TmpLsan = TmpAmbiente.value("LSAN_OPTIONS");
    if (const auto M = TmpSupp.match(TmpLsan); M.hasMatch()) {
        QVERIFY(QFile::copy(M.captured(1), FDir->filePath("lsan.supp")));
        TmpAmbiente.insert("LSAN_OPTIONS", QString(TmpLsan).replace(M.captured(1), FDir->filePath("lsan.supp")));
    }
    TmpFilho.setProcessEnvironment(TmpAmbiente);
    TmpFilho.setProcessChannelMode(QProcess::MergedChannels);
    TmpFilho.setWorkingDirectory(TmpUsuario + "/casa");
    TmpFilho.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", TmpTeste,
                               QStringLiteral("raizNaoTornaPortatil")});
    QVERIFY(TmpFilho.waitForFinished(120000));
    const QByteArray TmpSaida = TmpFilho.readAll();
    QVERIFY2(TmpFilho.exitStatus() == QProcess::NormalExit && TmpFilho.exitCode() == 0, TmpSaida.constData());
    QVERIFY2(TmpSaida.contains("PASS   : TstInstalacao::raizNaoTornaPortatil()"), TmpSaida.constData());
    int TmpAlarmes = 0;
    for (const TPedido &P : TmpFake.Pedidos())
        TmpAlarmes += P.FCorpo.contains("Perda de conex") ? 1 : 0;
    QCOMPARE(TmpAlarmes, 2);
}

// A kill -9 in the middle of a run loses at most the cycle being written:
// the real program watching 127.0.0.1 in a namespace of its own, whose
// kernel counts the echo requests that arrived (three per cycle).
void TstInstalacao::historicoSobreviveAoKill()
{
    if (::geteuid() != 0)
        QSKIP("needs root: the program runs in a network namespace of its own");
    const QString TmpBin = FDir->filePath("portatil");
    QVERIFY(QDir().mkpath(TmpBin));
    QVERIFY(Copiar(Prefixo() + "/bin/Velmora", TmpBin + "/Velmora"));
    QString TmpErro;
    qint64 TmpEcos = 0;
    QVERIFY2(Rodar(TmpBin, false, FDir->filePath("dados"), FDir->filePath("config"), &TmpErro, true, 3 * 8, &TmpEcos),
             qPrintable(TmpErro));
    const qint64 TmpIniciados = (TmpEcos + 2) / 3;
    TLeitorHistorico TmpLeitor(TmpBin + "/Velmora.db");
    const auto TmpCiclos = TmpLeitor.Ciclos("127.0.0.1", 0, QDateTime::currentMSecsSinceEpoch() + 1);
    // One more cycle may have started after the count; one may have been under way.
    QVERIFY2(qint64(TmpCiclos.size()) >= TmpIniciados - 2 && qint64(TmpCiclos.size()) <= TmpIniciados + 1,
             qPrintable(QStringLiteral("%1 rows, %2 echo requests").arg(TmpCiclos.size()).arg(TmpEcos)));
    for (const TCicloHistorico &C : TmpCiclos)
        QCOMPARE(C.Respostas(), 3);
}

// An installed copy in the window: the address book and settings from the
// XDG folders, the status bar saying so, the sound from the share folder.
// Runs again in a child that sees the copy read-only.
void TstInstalacao::instaladaLeDoXdg()
{
    const QString TmpDados = FDir->filePath("dados"), TmpConfig = FDir->filePath("config");
    if (qEnvironmentVariableIsEmpty(VarFilho)) {
        QString TmpMotivo;
        if (!SomenteLeituraPossivel(&TmpMotivo))
            QSKIP(qPrintable(TmpMotivo));
        const QString TmpCopia = FDir->filePath("copia");
        QVERIFY(Copiar(Prefixo(), TmpCopia));
        QVERIFY(Escrever(TmpDados + "/velmora/Enderecos.txt", "10.9.8.7:xdg\n"));
        QVERIFY(Escrever(TmpConfig + "/velmora/Velmora.ini",
                         "[Telegram]\nToken1=111:ok\nToken2=222:ok\nChatId=42\nApiUrl=https://127.0.0.1:9/\n"
                         "[Desktop]\nNotificar=0\n"));
        QProcess TmpFilho;
        QProcessEnvironment TmpAmbiente = QProcessEnvironment::systemEnvironment();
        TmpAmbiente.insert(VarFilho, TmpCopia);
        TmpAmbiente.insert("XDG_DATA_HOME", TmpDados);
        TmpAmbiente.insert("XDG_CONFIG_HOME", TmpConfig);
        TmpFilho.setProcessEnvironment(TmpAmbiente);
        TmpFilho.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList TmpComando = SomenteLeitura(
            {TmpCopia + "/bin"}, {QCoreApplication::applicationFilePath(), QStringLiteral("instaladaLeDoXdg")});
        TmpFilho.start(TmpComando.first(), TmpComando.mid(1));
        QVERIFY(TmpFilho.waitForFinished(120000));
        const QByteArray TmpSaida = TmpFilho.readAll();
        QVERIFY2(TmpFilho.exitStatus() == QProcess::NormalExit && TmpFilho.exitCode() == 0, TmpSaida.constData());
        QVERIFY2(TmpSaida.contains("PASS   : TstInstalacao::instaladaLeDoXdg()"), TmpSaida.constData());
        QCOMPARE(Ler(TmpDados + "/velmora/Enderecos.txt"), QByteArray("10.9.8.7:xdg\n127.0.0.1:nova\n"));
        QVERIFY(!QFileInfo::exists(TmpCopia + "/bin/Enderecos.txt"));
        return;
    }

    const QString TmpCopia = qEnvironmentVariable(VarFilho);
    const QString TmpXdgDados = qEnvironmentVariable("XDG_DATA_HOME"), TmpXdgConfig = qEnvironmentVariable("XDG_CONFIG_HOME");
    const TLocaisArquivos TmpLocais = LocalizarArquivos(TmpCopia + "/bin");
    QVERIFY(!TmpLocais.FPortatil);
    QCOMPARE(TmpLocais.FDirEnderecos, TmpXdgDados + "/velmora");
    QCOMPARE(TmpLocais.FDirConfig, TmpXdgConfig + "/velmora");
    QCOMPARE(TmpLocais.ArquivoSom(), TmpCopia + "/share/velmora/Error.wav");
    QVERIFY(!TNotificadorDesktop(LerConfiguracao(TmpLocais.FDirConfig).FNotificarDesktop).Ligado());

    auto J = std::make_unique<TFrmPrincipal>(TmpLocais);
    QCOMPARE(J->Enderecos(), QStringList{"10.9.8.7:xdg"});
    const QString TmpStatus = J->StatusBar1->currentMessage();
    QVERIFY2(TmpStatus.startsWith(QStringLiteral("Endereços: %1/velmora/Enderecos.txt; configurações: "
                                                 "%2/velmora/Velmora.ini | ")
                                      .arg(TmpXdgDados, TmpXdgConfig)),
             qPrintable(TmpStatus));
    QVERIFY2(TmpStatus.endsWith("Telegram configurado (2 bots)"), qPrintable(TmpStatus));

    J->DefinirEcho(SemResposta);
    J->DefinirDivisorPausa(1000);
    J->EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
    J->EditDescricao->setText(QStringLiteral("nova"));
    J->show();
    QVERIFY(ClicarEAguardar(*J, J->BtnTestar));
    J.reset(); // saves the address book
}

void TstInstalacao::textoDosLocais()
{
    const QByteArray TmpCasa = qgetenv("HOME");
    const auto TmpVolta = qScopeGuard([&] { qputenv("HOME", TmpCasa); });
    qputenv("HOME", FDir->path().toUtf8());

    TLocaisArquivos TmpLocais = TLocaisArquivos::Portatil(FDir->filePath("bin"));
    QCOMPARE(TmpLocais.TextoLocais(), QString()); // all beside the executable: nothing to say
    TmpLocais.FDirEnderecos = FDir->filePath(".local/share/velmora");
    TmpLocais.FDirConfig = "/etc/xdg/velmora";
    QCOMPARE(TmpLocais.TextoLocais(), QStringLiteral("Endereços: ~/.local/share/velmora/Enderecos.txt; "
                                                     "configurações: /etc/xdg/velmora/Velmora.ini"));
    TmpLocais.FDirEnderecos = TmpLocais.FDirPrograma;
    QCOMPARE(TmpLocais.TextoLocais(), QStringLiteral("Configurações: /etc/xdg/velmora/Velmora.ini"));
    TmpLocais.FTrazidos = QStringList{"Enderecos.txt", "Velmora.ini"};
    QCOMPARE(TmpLocais.TextoLocais(), QStringLiteral("Configurações: /etc/xdg/velmora/Velmora.ini; copiados de "
                                                     "~/bin: Enderecos.txt, Velmora.ini"));
}

void TstInstalacao::somProcurado_data()
{
    QTest::addColumn<bool>("aoLado");
    QTest::addColumn<bool>("instalado");
    QTest::addColumn<QString>("esperado"); // relative to the copy's root
    QTest::newRow("os dois") << true << true << "bin/Error.wav";
    QTest::newRow("so ao lado") << true << false << "bin/Error.wav";
    QTest::newRow("so o instalado") << false << true << "share/velmora/Error.wav";
    QTest::newRow("nenhum") << false << false << "bin/Error.wav";
}

void TstInstalacao::somProcurado()
{
    QFETCH(bool, aoLado);
    QFETCH(bool, instalado);
    QFETCH(QString, esperado);
    const QString TmpRaiz = FDir->filePath("p");
    QVERIFY(QDir().mkpath(TmpRaiz + "/bin"));
    if (aoLado)
        QVERIFY(Escrever(TmpRaiz + "/bin/Error.wav", "RIFF"));
    if (instalado)
        QVERIFY(Escrever(TmpRaiz + "/share/velmora/Error.wav", "RIFF"));
    QCOMPARE(LocalizarArquivos(TmpRaiz + "/bin").ArquivoSom(), TmpRaiz + "/" + esperado);
    QCOMPARE(TLocaisArquivos::Portatil(TmpRaiz + "/bin").ArquivoSom(), TmpRaiz + "/" + esperado);
}

// The alarm of a copy with no sound beside it plays the installed one.
void TstInstalacao::somInstaladoToca()
{
    QString TmpFalta;
    if (!TPulseAudio::Instalado(&TmpFalta))
        QSKIP(qPrintable(TmpFalta + " is not installed"));
    const QString TmpCopia = FDir->filePath("copia");
    QVERIFY(Copiar(Prefixo(), TmpCopia));
    QVERIFY(!QFileInfo::exists(TmpCopia + "/bin/Error.wav"));

    TPulseAudio TmpSom;
    QString TmpErro;
    QVERIFY2(TmpSom.Iniciar(&TmpErro), qPrintable(TmpErro));
    const QByteArray TmpServidor = qgetenv("PULSE_SERVER");
    const auto TmpVolta = qScopeGuard([&] { qputenv("PULSE_SERVER", TmpServidor); });
    qputenv("PULSE_SERVER", TmpSom.Servidor().toUtf8());
    QVERIFY2(TmpSom.IniciarGravacao(&TmpErro), qPrintable(TmpErro));

    TFrmPrincipal J(LocalizarArquivos(TmpCopia + "/bin"));
    J.EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
    for (int I = 0; I < 5; ++I)
        J.SetStatus(0);
    QVERIFY(J.ComFalha());
    QTest::qWait(1500); // let the alarm sound play
    QVERIFY(TPulseAudio::Pico(TmpSom.PararGravacao()) > 1000);
}

QTEST_MAIN(TstInstalacao)
#include "tst_instalacao.moc"
