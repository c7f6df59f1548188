// The address book file and its entries.
#include "support/DestravaFifo.h"
#include "core/agenda/Enderecos.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// An unopenable file yields a marker, not empty bytes, so a check that expects an empty file
// cannot pass because the file could not be read.
QByteArray Ler(const QString &Caminho)
{
    QFile F(Caminho);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("<ilegivel>");
}

// Replaces whatever the file held. A failed check here returns only from this helper, so the
// calling test records the failure but goes on. The bytes are flushed when F is destroyed, before
// the caller continues.
void Gravar(const QString &Caminho, const QByteArray &Bytes)
{
    QFile F(Caminho);
    QVERIFY(F.open(QIODevice::WriteOnly));
    QCOMPARE(F.write(Bytes), Bytes.size());
}

// Runs Corpo in a child without root's rights (root reads and writes any
// file), and returns whether Corpo returned true there.
bool ComoUsuarioComum(const std::function<bool()> &Corpo)
{
    // The child works on a copy of memory: what Corpo assigns to captured variables is lost to the
    // parent. Its exit status is the only result, so Corpo has to fold all its checks into one
    // bool.
    const pid_t Pid = fork();
    if (Pid == 0) {
        // Groups go first and the user id last, because once the user id is no longer root the
        // process may not change its groups. Setting the real, effective and saved ids together
        // leaves no way back to root.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                               setresuid(65534, 65534, 65534) != 0))
            _exit(2);
        // _exit skips the exit handlers and the stdio buffers inherited from the parent, which
        // would otherwise run or be written a second time in the child.
        _exit(Corpo() ? 0 : 1);
    }
    int Status = 0;
    waitpid(Pid, &Status, 0);
    // Exit code 1 (Corpo said false), 2 (rights not dropped) and death by a signal all give false,
    // so a caller cannot tell a crash from a refusal.
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}


// The bytes live until the end of the full expression: Nome(x).constData() is good as a call
// argument, but the pointer must not be kept.
QByteArray Nome(const QString &Caminho)
{
    return QFile::encodeName(Caminho);
}

} // namespace

// QTest runs the slots in the order declared here, and calls each one once per row of the slot
// with the same name plus _data. Tests that touch the disk make their own QTemporaryDir, so no
// test depends on what another left behind.
class TstEnderecos : public QObject {
    Q_OBJECT
private slots:
    void idaEVolta();
    void leituraDeArquivo_data();
    void leituraDeArquivo();
    void arquivoInutilizavel_data();
    void arquivoInutilizavel();
    void arquivoIlegivel();
    void limiteDeTamanho_data();
    void limiteDeTamanho();
    void gravacaoQueFalhaMantemOAntigo();
    void gravacaoMantemDonoEModo_data();
    void gravacaoMantemDonoEModo();
    void entradas();
    void mesclar_data();
    void mesclar();
    void mesclarNaoSubstituiIlegivel();
};

void TstEnderecos::idaEVolta()
{
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("Enderecos.txt");
    // Covers an empty description, a second colon, text outside ASCII and an empty last entry,
    // which a reader that drops a trailing blank line would lose.
    const QStringList Lista{"192.168.0.1:roteador", "10.0.0.1:", "10.0.0.2:nas:backup", "8.8.4.4:força ação",
                            ""};
    QString Erro;
    QVERIFY(SalvarEnderecos(Arquivo, Lista, Erro));
    // Each entry is followed by one line end, so five entries give five, and the empty last one is
    // a bare \n. The literal is split after \xa7 because the next letter, a, is a hex digit and
    // would join the escape.
    QCOMPARE(Ler(Arquivo), QByteArray("192.168.0.1:roteador\n10.0.0.1:\n10.0.0.2:nas:backup\n8.8.4.4:for\xc3\xa7"
                                      "a a\xc3\xa7\xc3\xa3o\n\n"));
    QStringList Lida;
    QVERIFY(CarregarEnderecos(Arquivo, Lida, Erro));
    QCOMPARE(Lida, Lista);

    QVERIFY(SalvarEnderecos(Arquivo, {}, Erro)); // an empty book still writes the file
    QCOMPARE(Ler(Arquivo), QByteArray());
    // Lida still holds the five entries of the first load, so finding it empty shows that a load
    // replaces the list and does not append.
    QVERIFY(CarregarEnderecos(Arquivo, Lida, Erro));
    QVERIFY(Lida.isEmpty());
    QVERIFY(QDir(Dir.path()).entryList(QDir::Files) == QStringList{"Enderecos.txt"}); // no temporaries left
}

void TstEnderecos::leituraDeArquivo_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lista");

    QTest::newRow("crlf do windows") << QByteArray("1.1.1.1:um\r\n2.2.2.2:dois\r\n") << QStringList{"1.1.1.1:um", "2.2.2.2:dois"};
    QTest::newRow("sem fim de linha") << QByteArray("1.1.1.1:um\n2.2.2.2:") << QStringList{"1.1.1.1:um", "2.2.2.2:"};
    QTest::newRow("bom utf-8") << QByteArray("\xef\xbb\xbf" "1.1.1.1:s\xc3\xa3o\n") << QStringList{QString::fromUtf8("1.1.1.1:são")};
    // No bytes means no entries, while a single line end, as in "linha so com cr" below, means one
    // empty entry.
    QTest::newRow("vazio") << QByteArray() << QStringList{};
    // Copied through Windows twice; each line end is one entry end.
    QTest::newRow("cr cr lf") << QByteArray("a\r\r\nb\r\r\r\n") << QStringList{"a", "b"};
    // Carriage returns are dropped at the end of a line even when no \n follows; the row "cr no
    // meio fica" shows that one inside an entry is content.
    QTest::newRow("cr no fim sem lf") << QByteArray("a\r") << QStringList{"a"};
    QTest::newRow("linha so com cr") << QByteArray("\r\n") << QStringList{""};
    QTest::newRow("cr no meio fica") << QByteArray("a\rb\n") << QStringList{"a\rb"};
    QTest::newRow("tres boms") << QByteArray("\xef\xbb\xbf\xef\xbb\xbf\xef\xbb\xbf" "a\n") << QStringList{"a"};
    // Marks are skipped only at the very start of the file. On a later line U+FEFF belongs to the
    // entry and has to survive.
    QTest::newRow("bom so no inicio do arquivo")
        << QByteArray("a\n\xef\xbb\xbf" "b\n") << QStringList{"a", QString(QChar(0xFEFF)) + "b"};
    // Four line ends make four entries: the text after the last \n is empty and does not count as
    // a fifth.
    QTest::newRow("linhas vazias") << QByteArray("\n\na\n\n") << QStringList{"", "", "a", ""};
}

void TstEnderecos::leituraDeArquivo()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lista);
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("Enderecos.txt");
    Gravar(Arquivo, bytes);
    // Starts with an entry that no row expects, so a load that appended would fail the comparison.
    QStringList Lida{"antes"};
    QString Erro;
    QVERIFY(CarregarEnderecos(Arquivo, Lida, Erro));
    QCOMPARE(Lida, lista);

    // Saved and loaded again, what was loaded stays the same.
    const QString Copia = Dir.filePath("Copia.txt");
    QVERIFY2(SalvarEnderecos(Copia, Lida, Erro), qPrintable(Erro));
    QStringList Relida;
    QVERIFY2(CarregarEnderecos(Copia, Relida, Erro), qPrintable(Erro));
    QCOMPARE(Relida, lista);
}

void TstEnderecos::arquivoInutilizavel_data()
{
    QTest::addColumn<QString>("caso");
    QTest::newRow("ausente") << "ausente";
    QTest::newRow("pasta") << "pasta";
    QTest::newRow("utf-8 invalido") << "latin1";
    QTest::newRow("10 MB") << "grande";
    QTest::newRow("link quebrado") << "quebrado";
    // Opening a FIFO waits for a writer; a device never ends or is never
    // a book; the size that /dev/zero claims is 0.
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("link para fifo") << "linkFifo";
    QTest::newRow("link para /dev/zero") << "/dev/zero";
    QTest::newRow("link para /dev/null") << "/dev/null";
}

// The row says what to put at the path. Apart from the absent file, the load must return false,
// name the file in Erro and leave the caller's list alone.
void TstEnderecos::arquivoInutilizavel()
{
    QFETCH(QString, caso);
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("Enderecos.txt");
    const QString Fifo = Dir.filePath("fila");
    // Filled only for the two rows that need a regular file; while it is empty, the steps below
    // neither write nor compare bytes.
    QByteArray Original;
    if (caso == "pasta")
        QVERIFY(QDir(Dir.path()).mkdir("Enderecos.txt"));
    else if (caso == "latin1")
        Original = "1.1.1.1:s\xe3o\n";
    else if (caso == "grande")
        Original = QByteArray("10.0.0.1:x\n").repeated(1024 * 1024);
    else if (caso == "quebrado")
        QVERIFY(symlink("nao_existe", Nome(Arquivo).constData()) == 0);
    else if (caso == "fifo")
        QVERIFY(mkfifo(Nome(Arquivo).constData(), 0600) == 0);
    else if (caso == "linkFifo")
        QVERIFY(mkfifo(Nome(Fifo).constData(), 0600) == 0 && symlink("fila", Nome(Arquivo).constData()) == 0);
    else if (caso.startsWith("/dev/"))
        QVERIFY(symlink(Nome(caso).constData(), Nome(Arquivo).constData()) == 0);
    // Writing without this test would create the file in the absent case, create the target of the
    // broken link, and wait for a reader on a FIFO.
    if (!Original.isEmpty())
        Gravar(Arquivo, Original);

    QStringList Lista{"intacta"};
    QString Erro;
    bool Ok = false;
    {
        // Destrava is given the FIFO itself, not the link to it. It exists before the load starts,
        // is asked once the load has returned, and is gone before the checks below use the path
        // again.
        TDestravaFifo Destrava(caso == "linkFifo" ? Fifo : Arquivo);
        Ok = CarregarEnderecos(Arquivo, Lista, Erro);
        QVERIFY2(!Destrava.Travou(), "the load blocked in open()");
    }
    // Absent differs from empty: the load succeeds but keeps the list as it was, whereas an empty
    // file clears it. A broken link gives the same "no such file" on a plain open, yet must count
    // as a failure.
    if (caso == "ausente") {
        QVERIFY(Ok); // a first start: nothing to load
        QCOMPARE(Lista, QStringList{"intacta"});
        return;
    }
    QVERIFY(!Ok);
    QVERIFY2(Erro.contains("Enderecos.txt"), qPrintable(Erro));
    QCOMPARE(Lista, QStringList{"intacta"});
    if (!Original.isEmpty())
        QCOMPARE(Ler(Arquivo), Original);

    if (caso == "fifo" || caso == "linkFifo") {
        // Nor is a FIFO replaced by a save (a device is not tried here: a
        // save that went wrong would replace it on this machine).
        QVERIFY(!SalvarEnderecos(Arquivo, {"1.1.1.1:um"}, Erro));
        QVERIFY2(Erro.contains("Enderecos.txt"), qPrintable(Erro));
        struct stat Info {};
        // stat follows the link, so in the link case this checks that the target is still a FIFO;
        // the next line checks that the link itself was not replaced by a file.
        QVERIFY(stat(Nome(Arquivo).constData(), &Info) == 0 && S_ISFIFO(Info.st_mode));
        QCOMPARE(QFileInfo(Arquivo).isSymLink(), caso == "linkFifo");
    }
}

void TstEnderecos::arquivoIlegivel()
{
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("Enderecos.txt");
    Gravar(Arquivo, "1.1.1.1:um\n");
    // No read permission for anyone, the owner included; root drops its
    // rights in the child. Only a user who reads it all the same (a
    // capability, or root that could not drop) is left out, and told.
    QVERIFY(chmod(Nome(Arquivo).constData(), 0000) == 0);
    // QTemporaryDir makes its folder for the owner alone. Without search permission for others,
    // the child would fail at the folder and never reach the file's own mode.
    QVERIFY(chmod(Nome(Dir.path()).constData(), 0755) == 0);
    const bool Legivel = ComoUsuarioComum([&] {
        const int Fd = open(Nome(Arquivo).constData(), O_RDONLY | O_NONBLOCK);
        if (Fd >= 0)
            close(Fd);
        return Fd >= 0;
    });
    if (Legivel)
        QSKIP("this user reads files without read permission; no unreadable file can be made here");
    // Lista is checked inside the child, since the parent would never see a change made to it
    // there.
    QVERIFY(ComoUsuarioComum([&] {
        QStringList Lista;
        QString Erro;
        return !CarregarEnderecos(Arquivo, Lista, Erro) && Lista.isEmpty() && Erro.contains("Enderecos.txt");
    }));
}

void TstEnderecos::limiteDeTamanho_data()
{
    QTest::addColumn<QByteArray>("arquivo"); // the book on disk
    QTest::addColumn<QStringList>("novas");  // entries added during the session
    QTest::addColumn<bool>("gravado");

    const qsizetype Max = TamanhoMaximoEnderecos;
    const QByteArray Linha("10.0.0.1:x\n");
    // The last entry without its line end: the save adds one byte.
    QByteArray NoLimite = QByteArray(Max - 1, 'a');
    NoLimite[Max / 2] = '\n';
    NoLimite += 'b';
    QTest::newRow("no limite sem fim de linha") << NoLimite << QStringList{} << false;
    // The file has Max - 5 bytes; the new entry takes 12 plus its line end, 13 in all, for a total
    // of Max + 8.
    QTest::newRow("entradas da sessao passam do limite")
        << QByteArray(Max - 6, 'a') + "\n" << QStringList{"1.2.3.4:novo"} << false;
    // The file has Max - 9 bytes and the new entry adds 8 + 1, which lands on Max: the limit
    // itself is still allowed.
    QTest::newRow("exatamente no limite") << QByteArray(Max - 10, 'a') + "\n" << QStringList{"1.2.3.4:"} << true;
    QTest::newRow("pequeno") << Linha << QStringList{"1.2.3.4:novo"} << true;
}

void TstEnderecos::limiteDeTamanho()
{
    QFETCH(QByteArray, arquivo);
    QFETCH(QStringList, novas);
    QFETCH(bool, gravado);
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("Enderecos.txt");
    Gravar(Arquivo, arquivo);

    QStringList Lista;
    QString Erro;
    QVERIFY2(CarregarEnderecos(Arquivo, Lista, Erro), qPrintable(Erro));
    // Kept before the new entries go in, because after a refused save the disk must still give
    // this list, not the longer one.
    const QStringList Carregada = Lista;
    Lista += novas;
    QCOMPARE(SalvarEnderecos(Arquivo, Lista, Erro), gravado);
    if (!gravado) {
        QVERIFY2(Erro.contains("Enderecos.txt"), qPrintable(Erro));
        QVERIFY(Ler(Arquivo) == arquivo); // the old book stays as it was
    }
    // Whatever is on disk now loads again at the next start.
    QStringList Relida;
    QVERIFY2(CarregarEnderecos(Arquivo, Relida, Erro), qPrintable(Erro));
    QVERIFY(Relida == (gravado ? Lista : Carregada));
    QVERIFY(QFileInfo(Arquivo).size() <= TamanhoMaximoEnderecos);
}

void TstEnderecos::gravacaoQueFalhaMantemOAntigo()
{
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("Enderecos.txt");
    Gravar(Arquivo, "1.1.1.1:um\n");
    // Nothing can be created or renamed in a folder without write permission. For an ordinary user
    // the file itself stays writable, so a save that overwrote it in place would succeed and fail
    // this test.
    QVERIFY(chmod(QFile::encodeName(Dir.path()).constData(), 0555) == 0);
    QVERIFY(ComoUsuarioComum([&] {
        QString Erro;
        return !SalvarEnderecos(Arquivo, {"2.2.2.2:dois"}, Erro) && Erro.contains("Enderecos.txt");
    }));
    // Has to come before the mkdir below, and lets QTemporaryDir remove the contents at the end.
    QVERIFY(chmod(QFile::encodeName(Dir.path()).constData(), 0755) == 0);
    QCOMPARE(Ler(Arquivo), QByteArray("1.1.1.1:um\n"));
    QCOMPARE(QDir(Dir.path()).entryList(QDir::Files), QStringList{"Enderecos.txt"});

    // A directory in the file's place cannot be replaced either.
    QString Erro;
    QVERIFY(QDir(Dir.path()).mkdir("pasta"));
    QVERIFY(!SalvarEnderecos(Dir.filePath("pasta"), {"x:y"}, Erro));
    QVERIFY(QFileInfo(Dir.filePath("pasta")).isDir());
}

void TstEnderecos::gravacaoMantemDonoEModo_data()
{
    QTest::addColumn<bool>("existe");
    QTest::addColumn<int>("modo");        // of the file there before
    QTest::addColumn<bool>("pastaDoUsuario"); // the folder belongs to nobody
    QTest::addColumn<uint>("donoEsperado");

    // An existing file keeps its own owner even in root's folder; a new one takes the owner of the
    // folder. The mode 0 in the rows for new files is not used.
    QTest::newRow("0600 do usuario") << true << 0600 << true << 65534u;
    QTest::newRow("0640 do usuario em pasta de root") << true << 0640 << false << 65534u;
    QTest::newRow("novo na pasta do usuario") << false << 0 << true << 65534u;
    QTest::newRow("novo na pasta de root") << false << 0 << false << 0u;
}

// Root saves a user's book (a run as root in a portable folder): the file
// stays the user's, with its mode, so the user can still read and save it.
void TstEnderecos::gravacaoMantemDonoEModo()
{
    QFETCH(bool, existe);
    QFETCH(int, modo);
    QFETCH(bool, pastaDoUsuario);
    QFETCH(uint, donoEsperado);
    if (::geteuid() != 0)
        QSKIP("needs root: files of another user");
    QTemporaryDir Dir;
    const QString Pasta = Dir.filePath("pasta");
    QVERIFY(QDir().mkpath(Pasta));
    if (pastaDoUsuario)
        QCOMPARE(::chown(QFile::encodeName(Pasta).constData(), 65534, 65534), 0);
    const QString Arquivo = Pasta + "/Enderecos.txt";
    // This local hides the helper function Nome for the rest of the method.
    const QByteArray Nome = QFile::encodeName(Arquivo);
    if (existe) {
        Gravar(Arquivo, "1.2.3.4:antigo\n");
        QCOMPARE(::chown(Nome.constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(Nome.constData(), mode_t(modo)), 0);
    }
    QString Erro;
    QVERIFY2(SalvarEnderecos(Arquivo, {"1.2.3.4:antigo", "5.6.7.8:novo"}, Erro), qPrintable(Erro));
    struct stat Info {};
    QCOMPARE(::stat(Nome.constData(), &Info), 0);
    QCOMPARE(uint(Info.st_uid), donoEsperado);
    // One expected number serves for user and group, so a row works only where both ids are equal,
    // as with 65534 and 65534 here.
    QCOMPARE(uint(Info.st_gid), donoEsperado);
    // The mask drops the file type bits that st_mode also carries. A mismatch is printed in
    // decimal: 0600 shows as 384.
    if (existe)
        QCOMPARE(int(Info.st_mode & 07777), modo);
    QStringList Lida;
    QVERIFY(CarregarEnderecos(Arquivo, Lida, Erro));
    QCOMPARE(Lida, (QStringList{"1.2.3.4:antigo", "5.6.7.8:novo"}));
}

void TstEnderecos::entradas()
{
    // The colon is written even without a description, since SepararEntrada rejects text that has
    // none.
    QCOMPARE(EntradaEndereco("192.168.0.1", ""), QStringLiteral("192.168.0.1:"));
    // Entries are compared whole and without regard to case: the same address with another
    // description is a different entry.
    QVERIFY(ContemEntrada({"10.0.0.1:Roteador"}, "10.0.0.1:roteador"));
    QVERIFY(!ContemEntrada({"10.0.0.1:roteador"}, "10.0.0.1:nas"));

    QString Endereco = "antes", Descricao = "antes";
    QVERIFY(!SepararEntrada("10.0.0.1", Endereco, Descricao));
    QCOMPARE(Endereco, QStringLiteral("antes"));
    // The first colon separates, so later ones stay in the description.
    QVERIFY(SepararEntrada("10.0.0.1:nas:backup", Endereco, Descricao));
    QCOMPARE(Endereco, QStringLiteral("10.0.0.1"));
    QCOMPARE(Descricao, QStringLiteral("nas:backup"));
    QVERIFY(SepararEntrada(":x", Endereco, Descricao));
    QCOMPARE(Endereco, QString());
    QCOMPARE(Descricao, QStringLiteral("x"));

    // IPv6: bracketed in the book; a bare address is no pair.
    QCOMPARE(EntradaEndereco("fd00::7", "nas"), QStringLiteral("[fd00::7]:nas"));
    QVERIFY(SepararEntrada("[fd00::7]:nas:b", Endereco, Descricao));
    QCOMPARE(Endereco, QStringLiteral("fd00::7"));
    QCOMPARE(Descricao, QStringLiteral("nas:b"));
    // The calls above have written to both strings; they are reset so that the check below can
    // show that a refused entry leaves the address untouched.
    Endereco = Descricao = "antes";
    QVERIFY(!SepararEntrada("::1", Endereco, Descricao));
    QVERIFY(!SepararEntrada("fd00::7", Endereco, Descricao));
    QCOMPARE(Endereco, QStringLiteral("antes"));
    QVERIFY(SepararEntrada("roteador.lan:casa", Endereco, Descricao));
    QCOMPARE(Endereco, QStringLiteral("roteador.lan"));
}

// Guiless: the tests run with a QCoreApplication and need no display.
QTEST_GUILESS_MAIN(TstEnderecos)
void TstEnderecos::mesclar_data()
{
    QTest::addColumn<QStringList>("arquivo"); // what the file holds now
    QTest::addColumn<QStringList>("base");    // as this window last read or wrote it
    QTest::addColumn<QStringList>("nossa");   // this window's list
    QTest::addColumn<QStringList>("esperada");

    // b:2 is in the file but not in the base, so the other window added it and it stays. c:3 is
    // ours and not in the base, so it is new here and goes after the file's entries.
    QTest::newRow("a outra janela acrescentou") << QStringList{"a:1", "b:2"} << QStringList{"a:1"}
                                                << QStringList{"a:1", "c:3"} << QStringList{"a:1", "b:2", "c:3"};
    QTest::newRow("removida aqui fica removida") << QStringList{"a:1", "b:2"} << QStringList{"a:1", "b:2"}
                                                  << QStringList{"b:2"} << QStringList{"b:2"};
    // a:1 is in the base and in our list but gone from the file, which counts as a removal by the
    // other window, not as an addition here.
    QTest::newRow("removida la fica removida") << QStringList{"b:2"} << QStringList{"a:1", "b:2"}
                                                << QStringList{"a:1", "b:2", "c:3"} << QStringList{"b:2", "c:3"};
    // Matching ignores case, so the entry appears once, in the file's spelling.
    QTest::newRow("acrescentada nas duas") << QStringList{"a:1", "C:3"} << QStringList{"a:1"}
                                           << QStringList{"a:1", "c:3"} << QStringList{"a:1", "C:3"};
    QTest::newRow("arquivo apagado") << QStringList{} << QStringList{"a:1"} << QStringList{"a:1", "b:2"}
                                     << QStringList{"b:2"};
    QTest::newRow("primeira gravacao") << QStringList{} << QStringList{} << QStringList{"a:1"}
                                       << QStringList{"a:1"};
}

void TstEnderecos::mesclar()
{
    QFETCH(QStringList, arquivo);
    QFETCH(QStringList, base);
    QFETCH(QStringList, nossa);
    QFETCH(QStringList, esperada);
    // Checked first because the save below changes base and nossa in place.
    QCOMPARE(MesclarEnderecos(arquivo, base, nossa), esperada);

    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("Enderecos.txt");
    QString Erro;
    // With an empty list no file is made, so those rows also test merging into an absent file.
    if (!arquivo.isEmpty())
        QVERIFY(SalvarEnderecos(Arquivo, arquivo, Erro));
    QVERIFY2(SalvarEnderecosMesclando(Arquivo, base, nossa, Erro), qPrintable(Erro));
    QCOMPARE(nossa, esperada);
    // The base must move along with the list. Left at {a:1} in the first row, a later removal of
    // b:2 here would look like an addition by the other window, and b:2 would come back.
    QCOMPARE(base, esperada);
    QStringList Lida;
    QVERIFY(CarregarEnderecos(Arquivo, Lida, Erro));
    QCOMPARE(Lida, esperada);
}

// A book that cannot be read now is left as it is: a merge would drop it.
void TstEnderecos::mesclarNaoSubstituiIlegivel()
{
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("Enderecos.txt");
    const QByteArray Original("1.1.1.1:s\xe3o paulo\n"); // Latin-1, not UTF-8
    {
        QFile F(Arquivo);
        QVERIFY(F.open(QIODevice::WriteOnly));
        F.write(Original);
    }
    // With an empty base, a failed read taken for an empty file would merge to just our one entry,
    // and saving that would wipe out the book.
    QStringList Base, Nossa{"127.0.0.1:local"};
    QString Erro;
    QVERIFY(!SalvarEnderecosMesclando(Arquivo, Base, Nossa, Erro));
    QVERIFY(!Erro.isEmpty());
    QFile F(Arquivo);
    QVERIFY(F.open(QIODevice::ReadOnly));
    QCOMPARE(F.readAll(), Original);
    QCOMPARE(Nossa, QStringList{"127.0.0.1:local"});
}

#include "tst_enderecos.moc"
