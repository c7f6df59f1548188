// The program installed with "cmake --install" into a temporary prefix: what
// lands there, where an installed copy keeps its files, and where the alarm
// sound is found. The installed program itself runs from read-only copies.
#include "PulseAudio.h"
#include "platform/DesktopNotifier.h"
#include "platform/FileLocations.h"
#include "uprincipal.h"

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
    QCOMPARE(TmpArquivos, (QStringList{"bin/Velmora", "share/applications/velmora.desktop",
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
    QTest::addColumn<bool>("somenteLeitura");
    QTest::addColumn<QString>("jaTem"); // a file already beside the executable
    QTest::addColumn<bool>("portatil");

    QTest::newRow("instalada, somente leitura") << true << "" << false;
    QTest::newRow("portatil, gravavel") << false << "" << true;
    QTest::newRow("somente leitura com Enderecos.txt") << true << "Enderecos.txt" << true;
    QTest::newRow("somente leitura com Velmora.ini") << true << "Velmora.ini" << true;
}

// The installed program, copied as a whole, started and ended as a session
// ends it: the address book is saved at exit, in its place.
void TstInstalacao::programaInstalado()
{
    QFETCH(bool, somenteLeitura);
    QFETCH(QString, jaTem);
    QFETCH(bool, portatil);
    QString TmpMotivo;
    if (somenteLeitura && !SomenteLeituraPossivel(&TmpMotivo))
        QSKIP(qPrintable(TmpMotivo));

    const QString TmpCopia = FDir->filePath("copia");
    QVERIFY(Copiar(Prefixo(), TmpCopia));
    const QString TmpBin = TmpCopia + "/bin";
    const QByteArray TmpAntigo("10.0.0.9:antigo\n");
    if (!jaTem.isEmpty())
        QVERIFY(Escrever(TmpBin + "/" + jaTem, jaTem == "Enderecos.txt" ? TmpAntigo : QByteArray("[Telegram]\n")));
    const QString TmpDados = FDir->filePath("dados"), TmpConfig = FDir->filePath("config");

    QProcess TmpProcesso;
    QProcessEnvironment TmpAmbiente = QProcessEnvironment::systemEnvironment();
    TmpAmbiente.insert("QT_QPA_PLATFORM", "offscreen");
    TmpAmbiente.insert("XDG_DATA_HOME", TmpDados);
    TmpAmbiente.insert("XDG_CONFIG_HOME", TmpConfig);
    TmpAmbiente.insert("HOME", FDir->filePath("casa"));
    TmpProcesso.setProcessEnvironment(TmpAmbiente);
    const QStringList TmpComando = somenteLeitura ? SomenteLeitura({TmpBin}, {TmpBin + "/Velmora"})
                                                  : QStringList{TmpBin + "/Velmora"};
    TmpProcesso.start(TmpComando.first(), TmpComando.mid(1));
    QVERIFY(TmpProcesso.waitForStarted());
    const auto TmpFim = qScopeGuard([&] {
        if (TmpProcesso.state() != QProcess::NotRunning) {
            TmpProcesso.kill();
            TmpProcesso.waitForFinished();
        }
    });
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return TmpProcesso.state() != QProcess::Running ||
                            (Nome(TmpProcesso.processId()) == "Velmora" &&
                             SinalTratado(TmpProcesso.processId(), SIGTERM));
                 },
                 20000),
             "the window did not come up");
    QVERIFY2(TmpProcesso.state() == QProcess::Running, TmpProcesso.readAllStandardError().constData());
    ::kill(pid_t(TmpProcesso.processId()), SIGTERM);
    QVERIFY(TmpProcesso.waitForFinished(20000));
    const QString TmpErro = QString::fromLocal8Bit(TmpProcesso.readAllStandardError());
    QVERIFY2(TmpProcesso.exitStatus() == QProcess::NormalExit && TmpProcesso.exitCode() == 0, qPrintable(TmpErro));

    const QString TmpNoXdg = TmpDados + "/velmora/Enderecos.txt";
    if (!portatil) {
        QVERIFY2(QFileInfo::exists(TmpNoXdg), qPrintable(TmpErro));
        QVERIFY(!QFileInfo::exists(TmpBin + "/Enderecos.txt"));
        QVERIFY2(!TmpErro.contains("não gravados"), qPrintable(TmpErro));
    } else {
        QVERIFY(!QFileInfo::exists(TmpDados + "/velmora"));
        QCOMPARE(QFileInfo::exists(TmpBin + "/Enderecos.txt"), !somenteLeitura || jaTem == "Enderecos.txt");
        // A read-only portable copy cannot save, and says so.
        QCOMPARE(TmpErro.contains("Endereços não gravados"), somenteLeitura);
        if (jaTem == "Enderecos.txt")
            QCOMPARE(Ler(TmpBin + "/Enderecos.txt"), TmpAntigo);
    }
    QVERIFY(!QFileInfo::exists(TmpConfig + "/velmora")); // settings are only read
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
    QVERIFY(!TDesktopNotifier(LerConfiguracao(TmpLocais.FDirConfig).FNotificarDesktop).Ligado());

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
    QTest::mouseClick(J->BtnTestar, Qt::LeftButton);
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
