// The Debian package, built from this source tree as scripts/pacote.sh
// builds it (a Release build under /usr in a folder of its own): what it
// holds, what the validators say of it, and the package installed on this
// machine with apt-get: the program finds itself installed, watches
// 127.0.0.1 in a network namespace of its own, and the removal leaves none
// of the package's files behind. The machine is left as it was found.
#include "NetNs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

QByteArray Ler(const QString &XArquivo)
{
    QFile TmpArquivo(XArquivo);
    return TmpArquivo.open(QIODevice::ReadOnly) ? TmpArquivo.readAll() : QByteArray();
}

struct TSaida {
    int FCodigo = -1;
    QByteArray FTexto; // stdout and stderr together
    bool Ok() const { return FCodigo == 0; }
};

TSaida Executar(const QString &XPrograma, const QStringList &XArgs, int XEsperaMs = 120000,
                const QProcessEnvironment &XAmbiente = QProcessEnvironment::systemEnvironment())
{
    QProcess TmpProcesso;
    TmpProcesso.setProcessChannelMode(QProcess::MergedChannels);
    TmpProcesso.setProcessEnvironment(XAmbiente);
    TmpProcesso.start(XPrograma, XArgs);
    TSaida TmpSaida;
    if (!TmpProcesso.waitForFinished(XEsperaMs)) {
        TmpProcesso.kill();
        TmpProcesso.waitForFinished();
        TmpSaida.FTexto = "did not finish: " + TmpProcesso.readAll();
        return TmpSaida;
    }
    TmpSaida.FTexto = TmpProcesso.readAll();
    TmpSaida.FCodigo = TmpProcesso.exitStatus() == QProcess::NormalExit ? TmpProcesso.exitCode() : -1;
    return TmpSaida;
}

QProcessEnvironment SemPerguntas()
{
    QProcessEnvironment TmpAmbiente = QProcessEnvironment::systemEnvironment();
    TmpAmbiente.insert("DEBIAN_FRONTEND", "noninteractive");
    return TmpAmbiente;
}

bool PacoteInstalado()
{
    const TSaida TmpSaida = Executar("dpkg-query", {"-W", "-f=${Status}", "velmora"}, 30000);
    return TmpSaida.Ok() && TmpSaida.FTexto.contains("install ok installed");
}

// The package's payload, as dpkg-deb lists it: files only, without "./".
QStringList Arquivos(const QString &XDeb)
{
    QProcess TmpTar;
    TmpTar.start("sh", {"-c", "dpkg-deb --fsys-tarfile \"$1\" | tar -t", "sh", XDeb});
    TmpTar.waitForFinished(30000);
    QStringList TmpArquivos;
    for (const QByteArray &TmpLinha : TmpTar.readAllStandardOutput().split('\n')) {
        if (!TmpLinha.isEmpty() && !TmpLinha.endsWith('/'))
            TmpArquivos << QString::fromUtf8(TmpLinha.mid(TmpLinha.startsWith("./") ? 2 : 0));
    }
    TmpArquivos.sort();
    return TmpArquivos;
}

// Whether the process has installed a handler for XSinal yet.
bool SinalTratado(qint64 XPid, int XSinal)
{
    for (const QByteArray &TmpLinha : Ler(QStringLiteral("/proc/%1/status").arg(XPid)).split('\n')) {
        if (TmpLinha.startsWith("SigCgt:"))
            return (TmpLinha.mid(7).trimmed().toULongLong(nullptr, 16) >> (XSinal - 1)) & 1;
    }
    return false;
}

} // namespace

class TstPacote : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void conteudo();
    void dependencias_data();
    void dependencias();
    void validadores_data();
    void validadores();
    void manualDaLinhaDeComando();
    void instalarRodarRemover();

private:
    void Remover();
    static QStringList DoProgramaEmBin();
    QTemporaryDir FDir;
    QStringList FJaEmBin;
    QString FDeb;
    QString FExtraido;
    bool FInstalamos = false;
};

void TstPacote::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("needs root: the package is installed on this machine");
    for (const char *TmpPrograma : {"apt-get", "dpkg", "dpkg-deb", "dpkg-query", "cpack"}) {
        if (QStandardPaths::findExecutable(TmpPrograma).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is missing").arg(TmpPrograma)));
    }
    // A copy the machine already has is not ours to replace or remove.
    if (PacoteInstalado())
        QSKIP("velmora is installed on this machine already");
    QVERIFY(FDir.isValid());
    const TSaida TmpConstruir =
        Executar(QStringLiteral(VELMORA_FONTES "/scripts/pacote.sh"), {FDir.filePath("build"), FDir.filePath("saida")},
                 1500000);
    QVERIFY2(TmpConstruir.Ok(), TmpConstruir.FTexto.right(6000).constData());
    FDeb = QString::fromUtf8(TmpConstruir.FTexto.trimmed().split('\n').last());
    QCOMPARE(QFileInfo(FDeb).fileName(), QStringLiteral("velmora_" VELMORA_VERSAO "_amd64.deb"));
    QVERIFY(QFileInfo(FDeb).isFile());
    FExtraido = FDir.filePath("extraido");
    const TSaida TmpExtrair = Executar("dpkg-deb", {"-x", FDeb, FExtraido}, 60000);
    QVERIFY2(TmpExtrair.Ok(), TmpExtrair.FTexto.constData());
}

void TstPacote::cleanupTestCase()
{
    Remover();
}

// What the program keeps beside itself: a copy that took itself for a
// portable one would have left these in /usr/bin.
QStringList TstPacote::DoProgramaEmBin()
{
    return QDir("/usr/bin").entryList({"Enderecos*", "Velmora.*"}, QDir::Files | QDir::Hidden);
}

void TstPacote::Remover()
{
    if (!FInstalamos)
        return;
    Executar("apt-get", {"purge", "-y", "velmora"}, 300000, SemPerguntas());
    FInstalamos = PacoteInstalado();
    for (const QString &TmpNome : DoProgramaEmBin()) {
        if (!FJaEmBin.contains(TmpNome))
            QFile::remove("/usr/bin/" + TmpNome);
    }
}

// The layout "cmake --install" makes, under /usr, with what Debian and the
// software centres read beside it.
void TstPacote::conteudo()
{
    QCOMPARE(Arquivos(FDeb), (QStringList{"usr/bin/Velmora", "usr/lib/velmora/libvelmora_graficos.so",
                                          "usr/share/applications/velmora.desktop",
                                          "usr/share/doc/velmora/changelog.gz", "usr/share/doc/velmora/copyright",
                                          "usr/share/icons/hicolor/scalable/apps/velmora.svg",
                                          "usr/share/man/man1/Velmora.1.gz",
                                          "usr/share/metainfo/invalid.velmora.Velmora.metainfo.xml",
                                          "usr/share/velmora/Error.wav"}));
    // A Release build, stripped: no sanitizer's runtime, no symbols.
    for (const char *TmpElf : {"usr/bin/Velmora", "usr/lib/velmora/libvelmora_graficos.so"}) {
        const TSaida TmpFile = Executar("file", {"-b", FExtraido + "/" + TmpElf}, 30000);
        QVERIFY2(TmpFile.FTexto.contains(", stripped"), TmpFile.FTexto.constData());
        const TSaida TmpLdd = Executar("ldd", {FExtraido + "/" + TmpElf}, 30000);
        QVERIFY2(!TmpLdd.FTexto.contains("libasan") && !TmpLdd.FTexto.contains("libubsan") &&
                     !TmpLdd.FTexto.contains("libtsan"),
                 TmpLdd.FTexto.constData());
    }
}

void TstPacote::dependencias_data()
{
    QTest::addColumn<QString>("pacote");
    // Opened at run time: no ELF header names them.
    QTest::newRow("libcurl, na primeira mensagem") << "libcurl4";
    QTest::newRow("som pelo PulseAudio") << "libcanberra-pulse";
    // Computed from the program's and the module's libraries.
    QTest::newRow("Qt Widgets") << "libqt6widgets6";
    QTest::newRow("QCustomPlot, do modulo") << "libqcustomplot2.1-qt6";
    QTest::newRow("SQLite") << "libsqlite3-0";
}

void TstPacote::dependencias()
{
    QFETCH(QString, pacote);
    const TSaida TmpCampo = Executar("dpkg-deb", {"-f", FDeb, "Depends"}, 30000);
    QVERIFY(TmpCampo.Ok());
    QStringList TmpNomes;
    for (const QByteArray &TmpItem : TmpCampo.FTexto.trimmed().split(','))
        TmpNomes << QString::fromUtf8(TmpItem.trimmed().split(' ').first());
    QVERIFY2(TmpNomes.contains(pacote), TmpCampo.FTexto.constData());
}

void TstPacote::validadores_data()
{
    QTest::addColumn<QString>("programa");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("appstreamcli") << "appstreamcli"
                                  << QStringList{"validate", "--no-net",
                                                 "usr/share/metainfo/invalid.velmora.Velmora.metainfo.xml"};
    QTest::newRow("desktop-file-validate") << "desktop-file-validate"
                                           << QStringList{"usr/share/applications/velmora.desktop"};
    // Errors fail, warnings are shown. Nothing is suppressed: the package
    // is held to what Debian's archive asks.
    QTest::newRow("lintian") << "lintian" << QStringList{"--fail-on", "error", "--tag-display-limit", "0", "@deb"};
}

void TstPacote::validadores()
{
    QFETCH(QString, programa);
    QFETCH(QStringList, args);
    if (QStandardPaths::findExecutable(programa).isEmpty())
        QFAIL(qPrintable(programa + " is missing: scripts/install-deps.sh --test installs it"));
    for (QString &TmpArg : args) {
        if (TmpArg == u"@deb")
            TmpArg = FDeb;
        else if (TmpArg.startsWith(u"usr/"))
            TmpArg = FExtraido + "/" + TmpArg;
    }
    const TSaida TmpSaida = Executar(programa, args, 300000);
    if (!TmpSaida.FTexto.trimmed().isEmpty())
        qInfo("%s", TmpSaida.FTexto.constData());
    QVERIFY2(TmpSaida.Ok(), TmpSaida.FTexto.constData());
}

// The manual page, compressed as Debian wants it, describes every option
// the program itself lists in --help, and its synopsis is the usage line.
void TstPacote::manualDaLinhaDeComando()
{
    const QString TmpArquivo = FExtraido + "/usr/share/man/man1/Velmora.1.gz";
    QVERIFY(Ler(TmpArquivo).startsWith("\x1f\x8b"));
    QProcessEnvironment TmpAmbiente = QProcessEnvironment::systemEnvironment();
    TmpAmbiente.insert("MANWIDTH", "200");
    TmpAmbiente.insert("LC_ALL", "C.UTF-8");
    const TSaida TmpMan = Executar("man", {"-E", "UTF-8", "--warnings", "-l", TmpArquivo}, 60000, TmpAmbiente);
    QVERIFY2(TmpMan.Ok(), TmpMan.FTexto.constData());
    const QString TmpTexto = QString::fromUtf8(TmpMan.FTexto).remove(QRegularExpression(".\x08"));
    QVERIFY2(!TmpTexto.contains("warning"), qPrintable(TmpTexto));
    QVERIFY2(TmpTexto.contains(QStringLiteral("Velmora [--iniciar] [ENDEREÇO[:DESCRIÇÃO]]")), qPrintable(TmpTexto));

    const TSaida TmpAjuda = Executar(FExtraido + "/usr/bin/Velmora", {"--help"}, 30000);
    QVERIFY2(TmpAjuda.Ok(), TmpAjuda.FTexto.constData());
    QRegularExpressionMatchIterator It = QRegularExpression("(?<![\\w-])--[a-z][a-z-]*").globalMatch(TmpAjuda.FTexto);
    QStringList TmpOpcoes;
    while (It.hasNext())
        TmpOpcoes << It.next().captured(0);
    QVERIFY(TmpOpcoes.contains("--iniciar") && TmpOpcoes.contains("--version"));
    for (const QString &TmpOpcao : TmpOpcoes)
        QVERIFY2(TmpTexto.contains(TmpOpcao), qPrintable(TmpOpcao + " is not in the manual page"));
    const TSaida TmpVersao = Executar(FExtraido + "/usr/bin/Velmora", {"--version"}, 30000);
    QCOMPARE(TmpVersao.FTexto, QByteArray("Velmora " VELMORA_VERSAO "\n"));
    QVERIFY2(TmpTexto.contains("Velmora " VELMORA_VERSAO), qPrintable(TmpTexto));
}

// apt-get installs it with what it depends on; /usr/bin/Velmora keeps its
// files in the XDG folders (an installed copy), watches 127.0.0.1 in a
// network namespace of its own until a whole cycle was answered, and ends
// as a session ends it. The purge then leaves none of the package's files.
void TstPacote::instalarRodarRemover()
{
    const auto TmpRemover = qScopeGuard([this] { Remover(); });
    FJaEmBin = DoProgramaEmBin();
    FInstalamos = true; // from here on, whatever happens, it is purged
    const TSaida TmpInstalar = Executar("apt-get", {"install", "-y", "--no-install-recommends", FDeb}, 600000,
                                        SemPerguntas());
    QVERIFY2(TmpInstalar.Ok(), TmpInstalar.FTexto.right(6000).constData());
    QVERIFY(PacoteInstalado());
    const TSaida TmpLista = Executar("dpkg", {"-L", "velmora"}, 30000);
    QVERIFY(TmpLista.Ok());
    QStringList TmpListados;
    for (const QByteArray &TmpLinha : TmpLista.FTexto.split('\n')) {
        if (!TmpLinha.startsWith('/'))
            continue;
        const QString TmpCaminho = QString::fromUtf8(TmpLinha);
        if (!QFileInfo(TmpCaminho).isDir())
            TmpListados << TmpCaminho;
    }
    QStringList TmpEsperados;
    for (const QString &TmpArquivo : Arquivos(FDeb))
        TmpEsperados << "/" + TmpArquivo;
    TmpListados.sort();
    QCOMPARE(TmpListados, TmpEsperados);

    QTemporaryDir TmpCasa;
    QVERIFY(TmpCasa.isValid());
    const QString TmpDados = TmpCasa.filePath("dados"), TmpConfig = TmpCasa.filePath("config");
    QProcess TmpPrograma;
    QProcessEnvironment TmpAmbiente = QProcessEnvironment::systemEnvironment();
    TmpAmbiente.insert("QT_QPA_PLATFORM", "offscreen");
    TmpAmbiente.insert("XDG_DATA_HOME", TmpDados);
    TmpAmbiente.insert("XDG_CONFIG_HOME", TmpConfig);
    TmpAmbiente.insert("HOME", TmpCasa.path());
    TmpPrograma.setProcessEnvironment(TmpAmbiente);
    // From PATH, as the menu entry starts it.
    TmpPrograma.start("unshare", {"-n", "sh", "-c", "ip link set lo up && exec Velmora --iniciar 127.0.0.1:nova"});
    QVERIFY2(TmpPrograma.waitForStarted(), qPrintable(TmpPrograma.errorString()));
    const auto TmpFim = qScopeGuard([&] {
        if (TmpPrograma.state() != QProcess::NotRunning) {
            TmpPrograma.kill();
            TmpPrograma.waitForFinished();
        }
    });
    const qint64 TmpPid = TmpPrograma.processId();
    const bool TmpCiclo = QTest::qWaitFor(
        [&] {
            return TmpPrograma.state() != QProcess::Running ||
                   (QFileInfo(QStringLiteral("/proc/%1/exe").arg(TmpPid)).symLinkTarget() == "/usr/bin/Velmora" &&
                    SinalTratado(TmpPid, SIGTERM) && EcosRecebidos(TmpPid) >= 3);
        },
        60000);
    QVERIFY2(TmpCiclo && TmpPrograma.state() == QProcess::Running, TmpPrograma.readAllStandardError().constData());
    // The kernel counted the cycle's three requests; the history holds the
    // cycle once it is evaluated.
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(TmpDados + "/velmora/Velmora.db").isFile(); }, 20000));
    ::kill(pid_t(TmpPid), SIGTERM);
    QVERIFY(TmpPrograma.waitForFinished(20000));
    const QByteArray TmpErros = TmpPrograma.readAllStandardError();
    QVERIFY2(TmpPrograma.exitStatus() == QProcess::NormalExit && TmpPrograma.exitCode() == 0, TmpErros.constData());
    QVERIFY2(!TmpErros.contains("não gravad"), TmpErros.constData());

    // Installed: the address book and the history in the XDG data folder,
    // nothing beside the executable.
    QCOMPARE(Ler(TmpDados + "/velmora/Enderecos.txt"), QByteArray("127.0.0.1:nova\n"));
    QVERIFY(QFileInfo(TmpDados + "/velmora/Velmora.db").isFile());
    QCOMPARE(DoProgramaEmBin(), FJaEmBin);

    const TSaida TmpPurgar = Executar("apt-get", {"purge", "-y", "velmora"}, 300000, SemPerguntas());
    QVERIFY2(TmpPurgar.Ok(), TmpPurgar.FTexto.constData());
    FInstalamos = PacoteInstalado();
    QVERIFY(!FInstalamos);
    for (const QString &TmpArquivo : TmpListados)
        QVERIFY2(!QFileInfo::exists(TmpArquivo) && !QFileInfo(TmpArquivo).isSymLink(), qPrintable(TmpArquivo));
    for (const char *TmpPasta : {"/usr/lib/velmora", "/usr/share/velmora", "/usr/share/doc/velmora"})
        QVERIFY2(!QFileInfo::exists(TmpPasta), TmpPasta);
}

QTEST_GUILESS_MAIN(TstPacote)
#include "tst_pacote.moc"
