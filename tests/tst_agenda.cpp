// A window's address book: its entries, and its saves onto Enderecos.txt as
// other windows on the same folder leave it.
#include "core/agenda/Agenda.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// A file that is not there, as a column's value.
const QByteArray Ausente("<ausente>");

QByteArray Ler(const QString &XCaminho)
{
    QFile F(XCaminho);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : Ausente;
}

void Escrever(const QString &XCaminho, const QByteArray &XBytes)
{
    if (XBytes == Ausente)
        return;
    QFile F(XCaminho);
    QVERIFY(F.open(QIODevice::WriteOnly));
    QCOMPARE(F.write(XBytes), XBytes.size());
}

// A save replaces the file through a new one: another inode means it was written.
ino_t Inode(const QString &XCaminho)
{
    struct stat Info {};
    return ::stat(QFile::encodeName(XCaminho).constData(), &Info) == 0 ? Info.st_ino : 0;
}

} // namespace

class TstAgenda : public QObject {
    Q_OBJECT
private slots:
    void acrescentar_data();
    void acrescentar();
    void remover_data();
    void remover();
    void outraJanelaGravouAntes();
    void ilegivelNaoESobrescrito();
    void gravacaoQueFalhaMantemALista();
};

void TstAgenda::acrescentar_data()
{
    QTest::addColumn<QByteArray>("arquivo");
    QTest::addColumn<QString>("endereco");
    QTest::addColumn<QString>("descricao");
    QTest::addColumn<bool>("acrescentada");
    QTest::addColumn<QByteArray>("gravado");

    QTest::newRow("nova") << QByteArray("127.0.0.1:local\n") << "127.0.0.2" << "nas" << true
                          << QByteArray("127.0.0.1:local\n127.0.0.2:nas\n");
    QTest::newRow("sem descricao") << QByteArray("127.0.0.1:local\n") << "127.0.0.2" << "" << true
                                   << QByteArray("127.0.0.1:local\n127.0.0.2:\n");
    QTest::newRow("primeira, sem arquivo") << Ausente << "127.0.0.2" << "nas" << true
                                           << QByteArray("127.0.0.2:nas\n");
    // Letter case does not make a new entry, and the file is not touched.
    QTest::newRow("outra caixa de letras") << QByteArray("127.0.0.1:Roteador\n") << "127.0.0.1" << "roteador"
                                           << false << QByteArray("127.0.0.1:Roteador\n");
    QTest::newRow("nao e endereco") << QByteArray("127.0.0.1:local\n") << "rote_ador" << "x" << false
                                    << QByteArray("127.0.0.1:local\n");
    // A name and an IPv6 address go in their one spelling; IPv6 bracketed, its own ":" being no separator.
    QTest::newRow("nome") << QByteArray("127.0.0.1:local\n") << "Roteador.LAN." << "casa" << true
                          << QByteArray("127.0.0.1:local\nroteador.lan:casa\n");
    QTest::newRow("ipv6") << QByteArray() << "FD00:0:0::0:7" << "nas" << true << QByteArray("[fd00::7]:nas\n");
    QTest::newRow("ipv6 ja na agenda") << QByteArray("[fd00::7]:nas\n") << "fd00::7" << "NAS" << false
                                       << QByteArray("[fd00::7]:nas\n");
    // A book that never changed leaves no file behind.
    QTest::newRow("nao e endereco, sem arquivo") << Ausente << "127.0.0.256" << "x" << false << Ausente;
}

void TstAgenda::acrescentar()
{
    QFETCH(QByteArray, arquivo);
    QFETCH(QString, endereco);
    QFETCH(QString, descricao);
    QFETCH(bool, acrescentada);
    QFETCH(QByteArray, gravado);

    QTemporaryDir Dir;
    // An installed copy's folder is made by the first save.
    const QString Arquivo = Dir.filePath(arquivo == Ausente ? "novo/Enderecos.txt" : "Enderecos.txt");
    Escrever(Arquivo, arquivo);
    const ino_t Antes = Inode(Arquivo);
    TAgenda Agenda(Arquivo);
    QString Erro;
    QVERIFY2(Agenda.Carregar(Erro), qPrintable(Erro));
    const QStringList Lida = Agenda.Entradas();

    QCOMPARE(Agenda.Acrescentar(endereco, descricao), acrescentada);
    QVERIFY2(Agenda.Salvar(Erro), qPrintable(Erro));
    QCOMPARE(Ler(Arquivo), gravado);
    QCOMPARE(Agenda.Entradas(), acrescentada ? Lida + QString::fromUtf8(gravado).split(u'\n').mid(Lida.size(), 1) : Lida);
    if (!acrescentada)
        QCOMPARE(Inode(Arquivo), Antes);
}

void TstAgenda::remover_data()
{
    QTest::addColumn<QString>("entrada");
    QTest::addColumn<bool>("removida");
    QTest::addColumn<QByteArray>("gravado");

    const QByteArray Resto("127.0.0.2:nas\n");
    QTest::newRow("como esta") << "127.0.0.1:Roteador" << true << Resto;
    QTest::newRow("outra caixa de letras") << "127.0.0.1:ROTEADOR" << true << Resto;
    QTest::newRow("ausente") << "127.0.0.3:x" << false << QByteArray("127.0.0.1:Roteador\n") + Resto;
}

void TstAgenda::remover()
{
    QFETCH(QString, entrada);
    QFETCH(bool, removida);
    QFETCH(QByteArray, gravado);

    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("Enderecos.txt");
    Escrever(Arquivo, "127.0.0.1:Roteador\n127.0.0.2:nas\n");
    const ino_t Antes = Inode(Arquivo);
    TAgenda Agenda(Arquivo);
    QString Erro;
    QVERIFY(Agenda.Carregar(Erro));
    QCOMPARE(Agenda.Remover(entrada), removida);
    QVERIFY2(Agenda.Salvar(Erro), qPrintable(Erro));
    QCOMPARE(Ler(Arquivo), gravado);
    QCOMPARE(Agenda.Entradas().join(u'\n') + u'\n', QString::fromUtf8(gravado));
    if (!removida)
        QCOMPARE(Inode(Arquivo), Antes);
}

// Two windows on one folder, one save after the other: what the other
// added joins this list, what it removed stays removed, and this window's
// later saves start from what it wrote last.
void TstAgenda::outraJanelaGravouAntes()
{
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("Enderecos.txt");
    Escrever(Arquivo, "127.0.0.1:a\n127.0.0.2:b\n");
    TAgenda Esta(Arquivo), Outra(Arquivo);
    QString Erro;
    QVERIFY(Esta.Carregar(Erro));
    QVERIFY(Outra.Carregar(Erro));

    QVERIFY(Outra.Remover("127.0.0.1:a"));
    QVERIFY(Outra.Acrescentar("127.0.0.3", "c"));
    QVERIFY2(Outra.Salvar(Erro), qPrintable(Erro));
    QVERIFY(Esta.Acrescentar("127.0.0.4", "d"));
    QVERIFY2(Esta.Salvar(Erro), qPrintable(Erro));
    const QStringList Juntas{"127.0.0.2:b", "127.0.0.3:c", "127.0.0.4:d"};
    QCOMPARE(Esta.Entradas(), Juntas);
    QCOMPARE(Ler(Arquivo), QByteArray("127.0.0.2:b\n127.0.0.3:c\n127.0.0.4:d\n"));

    // The other window does not list "d" until its next save.
    QVERIFY(Outra.Acrescentar("127.0.0.5", "e"));
    QVERIFY2(Outra.Salvar(Erro), qPrintable(Erro));
    QCOMPARE(Outra.Entradas(), Juntas + QStringList{"127.0.0.5:e"});
    QVERIFY(Esta.Remover("127.0.0.3:c"));
    QVERIFY2(Esta.Salvar(Erro), qPrintable(Erro));
    QCOMPARE(Esta.Entradas(), (QStringList{"127.0.0.2:b", "127.0.0.4:d", "127.0.0.5:e"}));
    QCOMPARE(Ler(Arquivo), QByteArray("127.0.0.2:b\n127.0.0.4:d\n127.0.0.5:e\n"));
}

// A book read as unusable is never written, whatever the window adds: a
// save would put the new entries in place of what the file holds.
void TstAgenda::ilegivelNaoESobrescrito()
{
    QTemporaryDir Dir;
    const QString Arquivo = Dir.filePath("Enderecos.txt");
    const QByteArray Original("1.1.1.1:s\xe3o paulo\n"); // Latin-1, not UTF-8
    Escrever(Arquivo, Original);
    TAgenda Agenda(Arquivo);
    QString Erro;
    QVERIFY(!Agenda.Carregar(Erro));
    QVERIFY2(Erro.contains("Enderecos.txt") && Erro.contains(QStringLiteral("não será alterado")), qPrintable(Erro));
    QVERIFY(!Agenda.Gravavel());
    QVERIFY(Agenda.Acrescentar("127.0.0.1", "local"));
    QVERIFY(Agenda.Salvar(Erro));
    QCOMPARE(Ler(Arquivo), Original);
    QCOMPARE(Agenda.Entradas(), QStringList{"127.0.0.1:local"});
}

// A save that fails says why, and the window keeps what it listed.
void TstAgenda::gravacaoQueFalhaMantemALista()
{
    QTemporaryDir Dir;
    TAgenda Agenda(Dir.filePath("Enderecos.txt"));
    QString Erro;
    QVERIFY(Agenda.Carregar(Erro));
    // A folder where the book was: it cannot be read back, nor replaced.
    QVERIFY(QDir(Dir.path()).mkdir("Enderecos.txt"));
    QVERIFY(Agenda.Acrescentar("127.0.0.1", "local"));
    QVERIFY(!Agenda.Salvar(Erro));
    QVERIFY2(Erro.startsWith(QStringLiteral("Endereços não gravados: ")), qPrintable(Erro));
    QCOMPARE(Agenda.Entradas(), QStringList{"127.0.0.1:local"});
}

QTEST_GUILESS_MAIN(TstAgenda)
#include "tst_agenda.moc"
