// Velmora.ini shared by several windows: a save changes only what the user
// changed, line by line, onto the file as it is then; a window sees what
// another one saved.
#include "core/config/Configuracao.h"
#include "core/config/VigiaConfiguracao.h"
#include "ui/DialogoConfiguracoes.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QFileDialog>
#include <QComboBox>
#include <QTest>

#include <sys/stat.h>

namespace {

// Set in the environment of a child started by IniciarOutro; main() finds it non-empty and runs
// Filho() instead of the tests. Without it the child would run the whole test suite again.
const char *const VarFilho = "VELMORA_CONFIGURACAO_FILHO";

using TValores = QList<QPair<QString, QString>>;

QString Ini(const QTemporaryDir &XDir)
{
    return XDir.filePath(QStringLiteral("Velmora.ini"));
}

// Truncates and rewrites the existing file in place, with no rename, which is how
// vigiaOutroProcesso imitates a user's editor. A write that takes fewer bytes than given counts as
// failure.
bool Escrever(const QString &XArquivo, const QByteArray &XDados)
{
    QFile F(XArquivo);
    return F.open(QIODevice::WriteOnly | QIODevice::Truncate) && F.write(XDados) == XDados.size();
}

// A file that is missing or can't be opened reads as empty, the same as an empty one.
QByteArray Ler(const QString &XArquivo)
{
    QFile F(XArquivo);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// This executable again, as another window on the folder: see Filho().
void IniciarOutro(QProcess &XProcesso, const QStringList &XArgs)
{
    // setProcessEnvironment replaces the whole environment, so the child starts from a copy of
    // this one; with the marker alone it would lose settings such as the display or the Qt
    // platform.
    QProcessEnvironment TmpAmbiente = QProcessEnvironment::systemEnvironment();
    TmpAmbiente.insert(QString::fromLatin1(VarFilho), QStringLiteral("1"));
    XProcesso.setProcessEnvironment(TmpAmbiente);
    XProcesso.setProcessChannelMode(QProcess::ForwardedChannels);
    XProcesso.start(QCoreApplication::applicationFilePath(), XArgs);
}

// A crash, a non-zero exit code or 120 s without an end are all failures. The exit code is the one
// Filho() returned.
bool Terminou(QProcess &XProcesso)
{
    return XProcesso.waitForFinished(120000) && XProcesso.exitStatus() == QProcess::NormalExit &&
           XProcesso.exitCode() == 0;
}

// Blocks until the child has ended and runs no event loop here meanwhile, so a watcher's signal
// about the child's save arrives in the wait that follows the call.
bool Outro(const QStringList &XArgs)
{
    QProcess P;
    IniciarOutro(P, XArgs);
    return Terminou(P);
}

// A dialog on screen, as the user has it.
std::unique_ptr<TDialogoConfiguracoes> Dialogo(const QString &XPasta)
{
    auto D = std::make_unique<TDialogoConfiguracoes>(XPasta, nullptr);
    D->show();
    // Null when the window doesn't get on screen in time, so callers test the pointer before they
    // touch a field.
    return QTest::qWaitForWindowExposed(D.get()) ? std::move(D) : nullptr;
}

// Key events, not setText(), so that the field emits textEdited as it does for a user. Selecting
// all and deleting first makes XTexto replace the old text instead of adding to it.
void Digitar(QLineEdit *XCampo, const QString &XTexto)
{
    XCampo->setFocus();
    XCampo->selectAll();
    QTest::keyClick(XCampo, Qt::Key_Delete);
    QTest::keyClicks(XCampo, XTexto);
}

} // namespace

// Qt Test runs the slots in the order declared here and feeds each one from the slot of the same
// name ending in _data. Each row works in a temporary folder of its own, so no test depends on
// what another one wrote.
class TstConfiguracao : public QObject {
    Q_OBJECT
private slots:
    void edicao_data();
    void edicao();
    void releitura_data();
    void releitura();
    void dialogoSoOQueMudou();
    void dialogoLegivel();
    void dialogoFamilia_data();
    void dialogoFamilia();
    void doisProcessos();
    void travaEntreProcessos();
    void vigiaOutroProcesso();
    void vigiaIgnoraPropria();
};

void TstConfiguracao::edicao_data()
{
    // "antes" is the file before the save, empty meaning no file at all; "valores" are the
    // "Group/Key" pairs saved, an empty value meaning that the key goes away; "depois" is the
    // expected file, byte for byte.
    QTest::addColumn<QByteArray>("antes");
    QTest::addColumn<TValores>("valores");
    QTest::addColumn<QByteArray>("depois");

    const QByteArray Manual = "; Velmora: escrito à mão\n"
                              "[Telegram]\n"
                              "Token1=111:aaa\n"
                              "ChatId=123   ; o grupo\n"
                              "\n"
                              "[Outro]\n"
                              "Url=https://h/x?a=1;b=2\n"
                              "# nem chave nem comentário\n";
    // The value grows from 3 to 7 characters and the three spaces before the comment stay, so the
    // comment moves right instead of keeping its column.
    QTest::newRow("no lugar, comentário mantido")
        << Manual << TValores{{"Telegram/ChatId", "-100200"}}
        << QByteArray(Manual).replace("ChatId=123   ;", "ChatId=-100200   ;");
    QTest::newRow("grupo novo no fim") << Manual << TValores{{"Alerta/PerdaPct", "5"}}
                                       << Manual + "\n[Alerta]\nPerdaPct=5\n";
    // The last line gets its missing line break before anything is added. ChatId goes into the
    // group that exists although Ntfy comes first in the list; the new group goes to the end,
    // after a blank line.
    QTest::newRow("sem quebra no fim") << QByteArray("[Telegram]\nToken1=1:a")
                                       << TValores{{"Ntfy/Url", "https://n/t"}, {"Telegram/ChatId", "7"}}
                                       << QByteArray("[Telegram]\nToken1=1:a\nChatId=7\n\n[Ntfy]\nUrl=https://n/t\n");
    // The new line follows Token1, the group's last real key, and not the comment or the blank
    // line below it. A commented-out "Reenviar=1" doesn't count as the key.
    QTest::newRow("nova após a última chave do grupo")
        << QByteArray("[Telegram]\nToken1=1:a\n; Reenviar=1 um dia\n\n[Desktop]\nNotificar=0\n")
        << TValores{{"Telegram/Reenviar", "1"}}
        << QByteArray("[Telegram]\nToken1=1:a\nReenviar=1\n; Reenviar=1 um dia\n\n[Desktop]\nNotificar=0\n");
    QTest::newRow("grupo sem chaves") << QByteArray("[Alerta]\n[Telegram]\nToken1=x\n")
                                      << TValores{{"Alerta/JanelaMin", "10"}}
                                      << QByteArray("[Alerta]\nJanelaMin=10\n[Telegram]\nToken1=x\n");
    QTest::newRow("vazio com comentário") << QByteArray("[Telegram]\nCaFile=        ; opcional\n")
                                          << TValores{{"Telegram/CaFile", "/etc/ca.pem"}}
                                          << QByteArray("[Telegram]\nCaFile=/etc/ca.pem        ; opcional\n");
    QTest::newRow("comentário colado às aspas") << QByteArray("[Telegram]\nApiUrl=\"https://a/\";velho\n")
                                                << TValores{{"Telegram/ApiUrl", "https://b/"}}
                                                << QByteArray("[Telegram]\nApiUrl=https://b/ ;velho\n");
    QTest::newRow("valor com ';' inteiro") << QByteArray("[Webhook]\nUrl=https://h/a;b ; meu\n")
                                           << TValores{{"Webhook/Url", "https://h/c"}}
                                           << QByteArray("[Webhook]\nUrl=https://h/c ; meu\n");
    // A quoted value may run over a line break. Both lines are one entry and become one; replacing
    // just the first would leave y" behind as a stray line.
    QTest::newRow("valor de várias linhas") << QByteArray("[Telegram]\nToken2=\"x\ny\"\nChatId=1\n")
                                            << TValores{{"Telegram/Token2", "2:b"}}
                                            << QByteArray("[Telegram]\nToken2=2:b\nChatId=1\n");
    // The same key in two blocks of one group: the later line is changed and the earlier one stays
    // at 1. A reader that lets the later line win would still see 2 if the first were the one
    // changed.
    const QByteArray Repetida = "[Telegram]\nChatId=1\n[Desktop]\nNotificar=1\n[Telegram]\nChatId=2\n";
    QTest::newRow("repetida: a última") << Repetida << TValores{{"Telegram/ChatId", "3"}}
                                        << QByteArray(Repetida).replace("ChatId=2", "ChatId=3");
    // Clearing a key takes out each of its lines, together with the comment on it. If just the
    // last one went, the older ChatId=1 would come back into force.
    QTest::newRow("esvaziada: todas as linhas")
        << QByteArray("[Telegram]\nChatId=1\nToken1=x ; bot\n  ChatId=2 ; outra\n")
        << TValores{{"Telegram/ChatId", ""}} << QByteArray("[Telegram]\nToken1=x ; bot\n");
    QTest::newRow("CRLF") << QByteArray("[Telegram]\r\nToken1=x\r\n") << TValores{{"Telegram/Reenviar", "1"}}
                          << QByteArray("[Telegram]\r\nToken1=x\r\nReenviar=1\r\n");
    QTest::newRow("sem arquivo") << QByteArray() << TValores{{"Telegram/ChatId", "5"}}
                                 << QByteArray("[Telegram]\nChatId=5\n");
    // Saving the value already there, or clearing a key that isn't there, leaves the file's bytes
    // as they were.
    QTest::newRow("nada mudou") << Manual << TValores{{"Telegram/ChatId", "123"}, {"Alerta/PerdaPct", ""}} << Manual;
}

// Only the lines of the keys given change; every other byte stays.
void TstConfiguracao::edicao()
{
    QFETCH(QByteArray, antes);
    QFETCH(TValores, valores);
    QFETCH(QByteArray, depois);
    QTemporaryDir TmpDir;
    if (!antes.isEmpty())
        QVERIFY(Escrever(Ini(TmpDir), antes));
    QString TmpErro;
    QVERIFY2(GravarConfiguracao(TmpDir.path(), valores, &TmpErro), qPrintable(TmpErro));
    QCOMPARE(Ler(Ini(TmpDir)), depois);
    struct stat TmpInfo {};
    QVERIFY(::stat(QFile::encodeName(Ini(TmpDir)).constData(), &TmpInfo) == 0);
    // The mode is checked just for rows where the save changed the text: otherwise the file may
    // still be the one Escrever made, with whatever mode the umask gave it. 0600 keeps a file that
    // holds bot tokens to its owner.
    if (depois != antes)
        QCOMPARE(TmpInfo.st_mode & 0777, 0600u);
}

void TstConfiguracao::releitura_data()
{
    QTest::addColumn<QString>("valor");
    QTest::newRow("token") << QStringLiteral("123456:AA-bb_cc");
    QTest::newRow("chat de grupo") << QStringLiteral("-1001234567890");
    QTest::newRow("chave ligada") << QStringLiteral("1");
    QTest::newRow("ponto e vírgula") << QStringLiteral("https://h/hook?a=1;b=2");
    // Unquoted, this would read as a comment and the value as empty.
    QTest::newRow("começa com ';'") << QStringLiteral(";x");
    QTest::newRow("cerquilha") << QStringLiteral("/tmp/a#b.pem");
    QTest::newRow("aspas") << QStringLiteral("a\"b\"c");
    QTest::newRow("barras invertidas") << QStringLiteral("C:\\dir\\ca.pem");
    // In an INI file a backslash at the end of a line can join the next line to it, so it has to
    // be escaped.
    QTest::newRow("barra invertida no fim") << QStringLiteral("pasta\\");
    QTest::newRow("espaços dentro") << QStringLiteral("/tmp/minha pasta/ca.pem");
    QTest::newRow("espaços nas pontas") << QStringLiteral("  x y  ");
    QTest::newRow("não ASCII") << QStringLiteral("/home/joão/ação 😀.pem");
    QTest::newRow("vírgula") << QStringLiteral("a,b");
    QTest::newRow("igual") << QStringLiteral("https://h/?a=b&c=d");
    // QSettings writes its own typed values in this form; a plain text that looks like one must
    // still come back as text.
    QTest::newRow("arroba") << QStringLiteral("@ByteArray(x)");
    QTest::newRow("tabulação") << QStringLiteral("a\tb");
    // The digits after the control character are hex digits too: an escape \x1 followed by a bare
    // "1f" would read back as \x11f. The literal is split in two for the same reason, in C++.
    QTest::newRow("controle e dígitos") << QStringLiteral("a\x01" "1f");
    QTest::newRow("%") << QStringLiteral("https://h/%41%2F");
}

// What the writer writes, the program's readers read back as it was: on a
// line of the file with a comment after it, and on a new one.
void TstConfiguracao::releitura()
{
    QFETCH(QString, valor);
    QTemporaryDir TmpDir;
    QVERIFY(Escrever(Ini(TmpDir), "[Telegram]\nApiUrl=https://velho/   ; opcional\n[Outro]\nX=a;b\n"));
    QString TmpErro;
    // One value goes onto the existing ApiUrl line, in front of its comment; the other needs a new
    // line in a new group.
    const TValores TmpValores{{"Telegram/ApiUrl", valor}, {"Webhook/Url", valor}};
    QVERIFY2(GravarConfiguracao(TmpDir.path(), TmpValores, &TmpErro), qPrintable(TmpErro));
    const QSettings TmpIni(Ini(TmpDir), QSettings::IniFormat);
    for (const auto &[TmpChave, TmpValor] : TmpValores) {
        // Two readers: LerTexto trims the ends and plain QSettings doesn't. "  x y  " comes back
        // as "x y" from the first and with its spaces from the second.
        QCOMPARE(LerTexto(TmpIni, TmpChave), TmpValor.trimmed());
        QCOMPARE(TmpIni.value(TmpChave).toString(), TmpValor);
    }
    QCOMPARE(LerTexto(TmpIni, "Outro/X"), QStringLiteral("a;b"));
}

// The dialog, driven as the user drives it, writes what was typed onto the
// file as another window left it; the hand-written lines stay as they were.
// A message appearing moves no field below it; a masked token is shown
// while its eye is held; the file dialog speaks the window's language.
void TstConfiguracao::dialogoLegivel()
{
    QTemporaryDir TmpDir;
    const auto D = Dialogo(TmpDir.path());
    QVERIFY(D);
    // Measured relative to the dialog, so a move of the window itself makes no difference.
    const QPoint Antes = D->EditLatenciaMs->mapTo(D.get(), QPoint(0, 0));
    Digitar(D->EditPerdaPct, QStringLiteral("300"));
    QVERIFY(!D->Motivo(D->EditPerdaPct).isEmpty());
    // Lets a pending layout take place before the position is compared; without it a field about
    // to move would still be found where it was.
    QCoreApplication::processEvents();
    QCOMPARE(D->EditLatenciaMs->mapTo(D.get(), QPoint(0, 0)), Antes);

    Digitar(D->EditToken1, QStringLiteral("111:segredo"));
    QCOMPARE(D->EditToken1->echoMode(), QLineEdit::Password);
    auto *Olho = D->EditToken1->findChildren<QToolButton *>().value(0);
    QVERIFY(Olho);
    QCOMPARE(Olho->accessibleName(), QStringLiteral("Mostrar enquanto pressionado"));
    // Press and release are sent apart because the text is to be readable just between the two.
    QTest::mousePress(Olho, Qt::LeftButton);
    QCOMPARE(D->EditToken1->echoMode(), QLineEdit::Normal);
    QTest::mouseRelease(Olho, Qt::LeftButton);
    QCOMPARE(D->EditToken1->echoMode(), QLineEdit::Password);

    QTest::mouseClick(D->BtnCaFile, Qt::LeftButton);
    // The click has to return with the file dialog still open. If the button ran it in a blocking
    // exec(), the test would not get here.
    auto *Arquivos = D->findChild<QFileDialog *>();
    QVERIFY(Arquivos);
    QVERIFY(Arquivos->testOption(QFileDialog::DontUseNativeDialog));
    QCOMPARE(Arquivos->labelText(QFileDialog::Accept), QStringLiteral("Abrir"));
    QCOMPARE(Arquivos->labelText(QFileDialog::Reject), QStringLiteral("Cancelar"));
    Arquivos->reject();
}

// The dialog loads Token1=111:aaa, then the file gets 222:bbb behind its back. Saving afterwards
// must write ChatId and JanelaMin alone: a dialog that wrote back each field it had loaded would
// restore 111:aaa.
void TstConfiguracao::dialogoSoOQueMudou()
{
    QTemporaryDir TmpDir;
    QVERIFY(Escrever(Ini(TmpDir), "; escrito à mão\n"
                                  "[Telegram]\n"
                                  "Token1=111:aaa\n"
                                  "ChatId=123   ; o grupo\n"
                                  "\n"
                                  "[Outro]\n"
                                  "Url=https://h/x?a=1;b=2\n"));
    const auto D = Dialogo(TmpDir.path());
    QVERIFY(D);
    QCOMPARE(D->EditChatId->text(), QStringLiteral("123"));
    // Saved meanwhile by another window.
    QVERIFY(GravarConfiguracao(TmpDir.path(), {{"Telegram/Token1", "222:bbb"}}));

    QSignalSpy TmpSalvo(D.get(), &TDialogoConfiguracoes::Salvo);
    Digitar(D->EditChatId, QStringLiteral("-100200"));
    Digitar(D->EditJanelaMin, QStringLiteral("10"));
    QTest::mouseClick(D->Botoes->button(QDialogButtonBox::Save), Qt::LeftButton);
    QCOMPARE(TmpSalvo.size(), 1);
    QCOMPARE(D->result(), int(QDialog::Accepted));
    QCOMPARE(Ler(Ini(TmpDir)), QByteArray("; escrito à mão\n"
                                          "[Telegram]\n"
                                          "Token1=222:bbb\n"
                                          "ChatId=-100200   ; o grupo\n"
                                          "\n"
                                          "[Outro]\n"
                                          "Url=https://h/x?a=1;b=2\n"
                                          "\n"
                                          "[Alerta]\n"
                                          "JanelaMin=10\n"));
}

// Two windows, two processes, one folder: B saves a chat after A opened its
// dialog; A then only ticks "Reenviar" and saves. Both changes stay.
// [Geral] Familia in the dialog: what the file says is shown, a choice is
// written as the reader takes it, and a text it does not know stays put.
void TstConfiguracao::dialogoFamilia_data()
{
    // "mostrado" and "escolha" are indexes in the combo box: 0 is auto, 1 is "4" and 2 is "6".
    // "lida" is what LerFamilia returns afterwards: 0 for auto, otherwise 4 or 6.
    QTest::addColumn<QByteArray>("antes");
    QTest::addColumn<int>("mostrado");
    QTest::addColumn<int>("escolha");
    QTest::addColumn<QByteArray>("depois");
    QTest::addColumn<int>("lida");

    QTest::newRow("sem nada, 6") << QByteArray() << 0 << 2 << QByteArray("[Geral]\nFamilia=6\n") << 6;
    QTest::newRow("6 volta a auto") << QByteArray("[Geral]\nFamilia=6\n") << 2 << 0
                                    << QByteArray("[Geral]\nFamilia=auto\n") << 0;
    QTest::newRow("4") << QByteArray("[Geral]\nFamilia=6\n") << 2 << 1 << QByteArray("[Geral]\nFamilia=4\n") << 4;
    // The unknown "x" is shown as auto, and choosing index 0 again changes nothing, so the save
    // leaves the line alone instead of turning it into "auto".
    QTest::newRow("desconhecido fica") << QByteArray("[Geral]\nFamilia=x\n") << 0 << 0
                                       << QByteArray("[Geral]\nFamilia=x\n") << 0;
}

void TstConfiguracao::dialogoFamilia()
{
    QFETCH(QByteArray, antes);
    QFETCH(int, mostrado);
    QFETCH(int, escolha);
    QFETCH(QByteArray, depois);
    QFETCH(int, lida);
    QTemporaryDir TmpDir;
    if (!antes.isEmpty())
        QVERIFY(Escrever(Ini(TmpDir), antes));
    const auto D = Dialogo(TmpDir.path());
    QVERIFY(D);
    QCOMPARE(D->CmbFamilia->currentIndex(), mostrado);
    D->CmbFamilia->setCurrentIndex(escolha);
    QTest::mouseClick(D->Botoes->button(QDialogButtonBox::Save), Qt::LeftButton);
    QCOMPARE(D->result(), int(QDialog::Accepted));
    QCOMPARE(QFile::exists(Ini(TmpDir)) ? Ler(Ini(TmpDir)) : QByteArray(), depois);
    QCOMPARE(LerFamilia(TmpDir.path()), lida);
}

void TstConfiguracao::doisProcessos()
{
    QTemporaryDir TmpDir;
    QVERIFY(Escrever(Ini(TmpDir), "[Telegram]\nToken1=111:aaa\nChatId=123\n"));
    const auto A = Dialogo(TmpDir.path());
    QVERIFY(A);
    QVERIFY(Outro({QStringLiteral("chat"), TmpDir.path(), QStringLiteral("-100200")}));
    // The other process's save must be on disk before A saves, or the check at the end would not
    // show that A kept it.
    QCOMPARE(LerConfiguracao(TmpDir.path()).FChatId, int64_t(-100200));

    A->ChkReenviar->setFocus();
    QTest::keyClick(A->ChkReenviar, Qt::Key_Space);
    QVERIFY(A->ChkReenviar->isChecked());
    QTest::mouseClick(A->Botoes->button(QDialogButtonBox::Save), Qt::LeftButton);
    QCOMPARE(A->result(), int(QDialog::Accepted));
    const TTelegramConfig TmpConfig = LerConfiguracao(TmpDir.path());
    // A loaded 123 and never touched that field, so the other window's number has to survive A's
    // save.
    QCOMPARE(TmpConfig.FChatId, int64_t(-100200));
    QVERIFY(TmpConfig.FReenviar);
}

// Windows saving at the same moment, each its own key over and over: no
// save is lost to another one's.
void TstConfiguracao::travaEntreProcessos()
{
    QTemporaryDir TmpDir;
    QVERIFY(Escrever(Ini(TmpDir), "[Telegram]\nToken1=111:aaa\n"));
    constexpr int Processos = 4;
    constexpr int Vezes = 40;
    QProcess TmpOutros[Processos];
    // All four are started before the first is waited for, so that their saves overlap: 160 in all
    // on one file.
    for (int I = 0; I < Processos; ++I)
        IniciarOutro(TmpOutros[I], {QStringLiteral("repetir"), TmpDir.path(), QStringLiteral("Carga/K%1").arg(I),
                                    QString::number(Vezes)});
    for (QProcess &P : TmpOutros)
        QVERIFY(Terminou(P));
    const QSettings TmpIni(Ini(TmpDir), QSettings::IniFormat);
    // Each process counts its own key up to 40. A save built on an old copy of the file could put
    // another process's key back to a lower number, or drop it.
    for (int I = 0; I < Processos; ++I)
        QCOMPARE(TmpIni.value(QStringLiteral("Carga/K%1").arg(I)).toInt(), Vezes);
    QCOMPARE(TmpIni.value("Telegram/Token1").toString(), QStringLiteral("111:aaa"));
}

// Another process saves (a new file renamed over the old one), twice, and
// the user edits the file in place: each is said.
void TstConfiguracao::vigiaOutroProcesso()
{
    QTemporaryDir TmpDir;
    // The folder has no Velmora.ini yet, so the first save is also a test that the file's creation
    // is noticed.
    TVigiaConfiguracao V(TmpDir.path());
    QSignalSpy TmpMudou(&V, &TVigiaConfiguracao::Mudou);
    QVERIFY(Outro({QStringLiteral("gravar"), TmpDir.path(), QStringLiteral("Telegram/ChatId"), QStringLiteral("1")}));
    QVERIFY(TmpMudou.wait(20000));
    // The first save's file is itself replaced now; a watch still tied to it would miss this
    // change.
    QVERIFY(Outro({QStringLiteral("gravar"), TmpDir.path(), QStringLiteral("Telegram/ChatId"), QStringLiteral("2")}));
    // The total is compared, not just the arrival of a signal, so that one save announced twice
    // would show up.
    QTRY_COMPARE_WITH_TIMEOUT(TmpMudou.size(), 2, 20000);
    QVERIFY(Escrever(Ini(TmpDir), "[Telegram]\nChatId=3\n"));
    QTRY_COMPARE_WITH_TIMEOUT(TmpMudou.size(), 3, 20000);
}

// This process's own save is applied by whoever saved: not said again. A
// save of another process after it is.
void TstConfiguracao::vigiaIgnoraPropria()
{
    QTemporaryDir TmpDir;
    QVERIFY(Escrever(Ini(TmpDir), "[Telegram]\nChatId=1\n"));
    TVigiaConfiguracao V(TmpDir.path());
    QSignalSpy TmpMudou(&V, &TVigiaConfiguracao::Mudou);
    QVERIFY(GravarConfiguracao(TmpDir.path(), {{"Telegram/ChatId", "2"}}));
    // Ten times the watcher's own delay, so that a late signal would still be caught.
    QVERIFY(!TmpMudou.wait(TVigiaConfiguracao::EsperaMs * 10));
    QVERIFY(Outro({QStringLiteral("gravar"), TmpDir.path(), QStringLiteral("Telegram/ChatId"), QStringLiteral("3")}));
    QVERIFY(TmpMudou.wait(20000));
    // One signal for two saves: the other process's. Its arrival also shows that the silence
    // before didn't come from a watch that had stopped working.
    QCOMPARE(TmpMudou.size(), 1);
}

// The other window: "chat PASTA ID" types the chat into its dialog and
// saves; "gravar PASTA CHAVE VALOR" saves one key; "repetir PASTA CHAVE N"
// saves CHAVE=1..N.
int Filho(const QStringList &XArgs)
{
    // value() gives an empty text for a missing argument. Exit codes: 0 saved, 1 a save failed, 2
    // the dialog didn't get on screen, 3 an unknown command.
    const QString TmpPasta = XArgs.value(1);
    if (XArgs.value(0) == u"chat") {
        const auto D = Dialogo(TmpPasta);
        if (!D)
            return 2;
        Digitar(D->EditChatId, XArgs.value(2));
        QTest::mouseClick(D->Botoes->button(QDialogButtonBox::Save), Qt::LeftButton);
        return D->result() == QDialog::Accepted ? 0 : 1;
    }
    if (XArgs.value(0) == u"gravar")
        return GravarConfiguracao(TmpPasta, {{XArgs.value(2), XArgs.value(3)}}) ? 0 : 1;
    if (XArgs.value(0) == u"repetir") {
        // One full save per number, so the file is read, changed and written N times. A count that
        // isn't a number reads as 0 and saves nothing, with exit code 0.
        for (int I = 1; I <= XArgs.value(3).toInt(); ++I)
            if (!GravarConfiguracao(TmpPasta, {{XArgs.value(2), QString::number(I)}}))
                return 1;
        return 0;
    }
    return 3;
}

int main(int argc, char **argv)
{
    // Made before the roles part, because the "chat" child opens a real dialog and needs the
    // application object too.
    QApplication TmpApp(argc, argv);
    if (!qEnvironmentVariableIsEmpty(VarFilho))
        return Filho(TmpApp.arguments().mid(1));
    TstConfiguracao TmpTeste;
    // QTEST_MAIN would do this by itself; a main() written by hand has to set the source path that
    // Qt Test uses to find test data.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&TmpTeste, argc, argv);
}
#include "tst_configuracao.moc"
