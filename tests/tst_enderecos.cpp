// The address book file and its entries.
#include "Enderecos.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray Ler(const QString &Caminho)
{
    QFile F(Caminho);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("<ilegivel>");
}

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
    const pid_t Pid = fork();
    if (Pid == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                               setresuid(65534, 65534, 65534) != 0))
            _exit(2);
        _exit(Corpo() ? 0 : 1);
    }
    int Status = 0;
    waitpid(Pid, &Status, 0);
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

} // namespace

class TstEnderecos : public QObject {
    Q_OBJECT
private slots:
    void idaEVolta();
    void leituraDeArquivo_data();
    void leituraDeArquivo();
    void arquivoInutilizavel_data();
    void arquivoInutilizavel();
    void arquivoIlegivel();
    void gravacaoQueFalhaMantemOAntigo();
    void entradas();
};

void TstEnderecos::idaEVolta()
{
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("Enderecos.txt");
    const QStringList Lista{"192.168.0.1:roteador", "10.0.0.1:", "10.0.0.2:nas:backup", "8.8.4.4:força ação",
                            ""};
    QString Erro;
    QVERIFY(SalvarEnderecos(Arquivo, Lista, Erro));
    QCOMPARE(Ler(Arquivo), QByteArray("192.168.0.1:roteador\n10.0.0.1:\n10.0.0.2:nas:backup\n8.8.4.4:for\xc3\xa7"
                                      "a a\xc3\xa7\xc3\xa3o\n\n"));
    QStringList Lida;
    QVERIFY(CarregarEnderecos(Arquivo, Lida, Erro));
    QCOMPARE(Lida, Lista);

    QVERIFY(SalvarEnderecos(Arquivo, {}, Erro)); // an empty book still writes the file
    QCOMPARE(Ler(Arquivo), QByteArray());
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
    QTest::newRow("vazio") << QByteArray() << QStringList{};
}

void TstEnderecos::leituraDeArquivo()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lista);
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("Enderecos.txt");
    Gravar(Arquivo, bytes);
    QStringList Lida{"antes"};
    QString Erro;
    QVERIFY(CarregarEnderecos(Arquivo, Lida, Erro));
    QCOMPARE(Lida, lista);
}

void TstEnderecos::arquivoInutilizavel_data()
{
    QTest::addColumn<QString>("caso");
    QTest::newRow("ausente") << "ausente";
    QTest::newRow("pasta") << "pasta";
    QTest::newRow("utf-8 invalido") << "latin1";
    QTest::newRow("10 MB") << "grande";
}

void TstEnderecos::arquivoInutilizavel()
{
    QFETCH(QString, caso);
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("Enderecos.txt");
    QByteArray Original;
    if (caso == "pasta")
        QVERIFY(QDir(Dir.path()).mkdir("Enderecos.txt"));
    else if (caso == "latin1")
        Original = "1.1.1.1:s\xe3o\n";
    else if (caso == "grande")
        Original = QByteArray("10.0.0.1:x\n").repeated(1024 * 1024);
    if (!Original.isEmpty())
        Gravar(Arquivo, Original);

    QStringList Lista{"intacta"};
    QString Erro;
    const bool Ok = CarregarEnderecos(Arquivo, Lista, Erro);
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
}

void TstEnderecos::arquivoIlegivel()
{
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("Enderecos.txt");
    Gravar(Arquivo, "1.1.1.1:um\n");
    QVERIFY(chmod(QFile::encodeName(Arquivo).constData(), 0600) == 0);
    QVERIFY(chmod(QFile::encodeName(Dir.path()).constData(), 0755) == 0);
    QVERIFY(ComoUsuarioComum([&] {
        QStringList Lista;
        QString Erro;
        return !CarregarEnderecos(Arquivo, Lista, Erro) && Lista.isEmpty() && Erro.contains("Enderecos.txt");
    }));
}

void TstEnderecos::gravacaoQueFalhaMantemOAntigo()
{
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("Enderecos.txt");
    Gravar(Arquivo, "1.1.1.1:um\n");
    QVERIFY(chmod(QFile::encodeName(Dir.path()).constData(), 0555) == 0);
    QVERIFY(ComoUsuarioComum([&] {
        QString Erro;
        return !SalvarEnderecos(Arquivo, {"2.2.2.2:dois"}, Erro) && Erro.contains("Enderecos.txt");
    }));
    QVERIFY(chmod(QFile::encodeName(Dir.path()).constData(), 0755) == 0);
    QCOMPARE(Ler(Arquivo), QByteArray("1.1.1.1:um\n"));
    QCOMPARE(QDir(Dir.path()).entryList(QDir::Files), QStringList{"Enderecos.txt"});

    // A directory in the file's place cannot be replaced either.
    QString Erro;
    QVERIFY(QDir(Dir.path()).mkdir("pasta"));
    QVERIFY(!SalvarEnderecos(Dir.filePath("pasta"), {"x:y"}, Erro));
    QVERIFY(QFileInfo(Dir.filePath("pasta")).isDir());
}

void TstEnderecos::entradas()
{
    QCOMPARE(EntradaEndereco("192.168.0.1", ""), QStringLiteral("192.168.0.1:"));
    QVERIFY(ContemEntrada({"10.0.0.1:Roteador"}, "10.0.0.1:roteador"));
    QVERIFY(!ContemEntrada({"10.0.0.1:roteador"}, "10.0.0.1:nas"));

    QString Endereco = "antes", Descricao = "antes";
    QVERIFY(!SepararEntrada("10.0.0.1", Endereco, Descricao));
    QCOMPARE(Endereco, QStringLiteral("antes"));
    QVERIFY(SepararEntrada("10.0.0.1:nas:backup", Endereco, Descricao));
    QCOMPARE(Endereco, QStringLiteral("10.0.0.1"));
    QCOMPARE(Descricao, QStringLiteral("nas:backup"));
    QVERIFY(SepararEntrada(":x", Endereco, Descricao));
    QCOMPARE(Endereco, QString());
    QCOMPARE(Descricao, QStringLiteral("x"));
}

QTEST_GUILESS_MAIN(TstEnderecos)
#include "tst_enderecos.moc"
