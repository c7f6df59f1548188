// The notification text and its sending from the window, against a fake
// Bot API on 127.0.0.1 started by the test.
#include "Execucao.h"
#include "FakeBotApi.h"
#include "core/mensagens/Notificacao.h"
#include "core/mensagens/UClassTelegram.h"
#include "ui/uprincipal.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QDateTime>
#include <QTest>

#include <algorithm>

namespace {

// Compared whole with the text of the error boxes, so it must stay byte for byte the body the fake
// sends for the tokens ending in ":fail".
const QByteArray FalhaBotApi = R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})";

} // namespace

// Each test starts with a new folder and a new fake. Those that send go through Janela, which ties
// fake, configuration and window together, then double-click the status bar and look at the
// requests the fake recorded or at the message boxes that are children of the window.
class TstNotificacao : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void texto_data();
    void texto();
    void nomeDaMaquina_data();
    void nomeDaMaquina();
    void duploCliqueEnviaPelosDoisBots_data();
    void duploCliqueEnviaPelosDoisBots();
    void errosNaoParamOMonitoramento();
    void respostaHtmlComoTexto();
    void alarmesRepetidosUmaCaixaPorBot();
    void semConfiguracaoNadaEEnviado();

private:
    std::unique_ptr<TFrmPrincipal> Janela(const QString &XToken1, const QString &XToken2);

    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TFakeBotApi> FFake;
};

// Qt Test runs this before every test and every data row. The folder comes first because the fake
// is given its path.
void TstNotificacao::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    FFake = std::make_unique<TFakeBotApi>(FDir->path());
}

// Cancelling comes before the wait, so pending sends do not use up the ten seconds. The fake and
// its folder go last, once no sending thread can still need them.
void TstNotificacao::cleanup()
{
    TTelegramSender::CancelarTodos();
    QVERIFY(TTelegramThread::AguardarTodos(10000));
    TTelegramSender::RetomarTodos();
    FFake.reset();
    FDir.reset();
}

void TstNotificacao::texto_data()
{
    QTest::addColumn<QString>("endereco");
    QTest::addColumn<QString>("descricao");
    QTest::addColumn<QString>("linha4");

    // A description of spaces only drops the brackets. Any other is kept as typed, with its outer
    // spaces and its own brackets. An empty address still leaves the label and its trailing space.
    QTest::newRow("com descricao") << "10.0.0.1" << "roteador" << "Endereço: 10.0.0.1 [roteador]";
    QTest::newRow("descricao em branco") << "10.0.0.1" << "   " << "Endereço: 10.0.0.1";
    QTest::newRow("descricao como digitada") << "10.0.0.1" << " nas [2] " << "Endereço: 10.0.0.1 [ nas [2] ]";
    QTest::newRow("endereco vazio") << "" << "" << "Endereço: ";
}

void TstNotificacao::texto()
{
    QFETCH(QString, endereco);
    QFETCH(QString, descricao);
    QFETCH(QString, linha4);

    // One-digit day, month and seconds show the zero padding and the day-first order: 5 March
    // becomes 05-03-2024.
    const QDateTime Quando(QDate(2024, 3, 5), QTime(14, 7, 9));
    const QString Texto = TextoNotificacao("Velmora  v 1.03", Quando, "Desktop-01", endereco, descricao, "Perda de conexão!");
    QCOMPARE(Texto, "Velmora  v 1.03\n\rData/Horas: 05-03-2024 14:07:09\n\rMáquina: Desktop-01\n\r" + linha4 +
                        "\n\rMensagem: Perda de conexão!");
    // Both sides of the comparison above come from literals in source code, so the accented letter
    // is also checked as its two UTF-8 bytes.
    QVERIFY(Texto.toUtf8().contains("M\xc3\xa1quina: "));
}

void TstNotificacao::nomeDaMaquina_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QString>("mostrado");
    // Only the first character is raised and the rest is lowered: the letter after the dot in
    // "servidor.local" stays small.
    QTest::newRow("maiusculas") << "DESKTOP-01" << "Desktop-01";
    QTest::newRow("minusculas") << "servidor.local" << "Servidor.local";
    QTest::newRow("uma letra") << "x" << "X";
    QTest::newRow("vazio") << "" << "";
}

void TstNotificacao::nomeDaMaquina()
{
    QFETCH(QString, nome);
    QFETCH(QString, mostrado);
    QCOMPARE(CapitalizarNome(nome), mostrado);
    QVERIFY(NomeDaMaquina().size() <= 256);
}

// Returns null when the fake does not start or the ini cannot be written, and the caller checks
// it, because QVERIFY cannot return from a function with a result. The order matters: the ini
// needs the port, and the window is built on the folder that already holds the ini. The caller
// owns the window.
std::unique_ptr<TFrmPrincipal> TstNotificacao::Janela(const QString &XToken1, const QString &XToken2)
{
    const quint16 Porta = FFake->Iniciar(QStringLiteral("ok"));
    if (Porta == 0)
        return nullptr;
    if (!FFake->EscreverIni(FDir->path(), Porta, XToken1, XToken2))
        return nullptr;
    auto Nova = std::make_unique<TFrmPrincipal>(FDir->path());
    Nova->EditEndereco->setEditText(QStringLiteral("127.0.0.1"));
    Nova->show();
    return Nova;
}

void TstNotificacao::duploCliqueEnviaPelosDoisBots_data()
{
    QTest::addColumn<QString>("descricao");
    QTest::addColumn<QString>("telegramId");
    QTest::addColumn<QString>("chat");
    QTest::newRow("chat das configuracoes") << "sala [2]" << "" << "42";
    // The typed id wins over the configured chat. It is larger than 32 bits can hold, so a
    // narrower integer on the way would change it.
    QTest::newRow("telegram id digitado") << "" << "987654321012" << "987654321012";
}

void TstNotificacao::duploCliqueEnviaPelosDoisBots()
{
    QFETCH(QString, descricao);
    QFETCH(QString, telegramId);
    QFETCH(QString, chat);

    auto J = Janela("111:ok", "222:ok");
    QVERIFY(J);
    J->EditDescricao->setText(descricao);
    J->EditTelegram->setText(telegramId);
    // In seconds with a fraction, to be compared with FHora; the 0.2 below is therefore 200 ms.
    const double Antes = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    QTest::mouseDClick(J->StatusBar1, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(FFake->Pedidos().size(), 2, 20000);

    const QList<TPedido> Pedidos = FFake->Pedidos();
    // The second bot comes after the pause between the two, which no longer holds the window.
    for (const TPedido &Pedido : Pedidos)
        if (Pedido.FCaminho.startsWith(QStringLiteral("/bot222:")))
            QVERIFY2(Pedido.FHora >= Antes + 0.2, qPrintable(QString::number(Pedido.FHora - Antes)));
    // Sorted, so that the check of the paths does not depend on which request is listed first.
    QStringList Caminhos{Pedidos[0].FCaminho, Pedidos[1].FCaminho};
    Caminhos.sort();
    QCOMPARE(Caminhos, (QStringList{"/bot111:ok/sendMessage", "/bot222:ok/sendMessage"}));
    const QString Destino = descricao.isEmpty() ? "127.0.0.1" : "127.0.0.1 [" + descricao + "]";
    // The machine name and the destination are escaped: unescaped, the brackets of "sala [2]"
    // would be read as a character class.
    const QRegularExpression Texto("^Velmora  v 1\\.03\n\rData/Horas: \\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d\n\r"
                                   "Máquina: " + QRegularExpression::escape(NomeDaMaquina()) + "\n\r"
                                   "Endereço: " + QRegularExpression::escape(Destino) + "\n\r"
                                   "Mensagem: Testando o envio de novas mensagens para o Telegram\\.\\.\\.$");
    for (const TPedido &Pedido : Pedidos) {
        QCOMPARE(Pedido.FMetodo, QStringLiteral("POST"));
        QCOMPARE(Pedido.Cabecalho("Content-Type"), QStringList{"application/json"});
        // Checked on the raw bytes, since parsing would lose the order of the keys. The chat id
        // must go out as a number, without quotes.
        QVERIFY(Pedido.FCorpo.startsWith("{\"chat_id\":" + chat.toUtf8() + ",\"text\":\""));
        QVERIFY(Pedido.FCorpo.endsWith("\",\"disable_web_page_preview\":false}"));
        const QString Recebido = QJsonDocument::fromJson(Pedido.FCorpo).object()["text"].toString();
        QVERIFY2(Texto.match(Recebido).hasMatch(), qPrintable(Recebido));
    }
}

void TstNotificacao::errosNaoParamOMonitoramento()
{
    auto J = Janela("111:fail", "222:fail");
    QVERIFY(J);
    J->DefinirDivisorPausa(1000);
    // A stub that answers every probe, so no alarm adds messages and the two requests counted at
    // the end come from the double-click alone.
    J->DefinirEcho([](const std::string &, int) { return TEchoAnswer{true, 1, 128, 32, false}; });

    // Double-click during a run; stop once both boxes are up and the loop has
    // logged further probes since.
    bool Enviado = false;
    bool Parado = false;
    // -1 until both boxes have been seen; after that, the cycle counter at that moment.
    int ContadorComCaixas = -1;
    QElapsedTimer Relogio;
    Relogio.start();
    connect(J->MemStatus, &QPlainTextEdit::textChanged, J.get(), [&] {
        if (Parado || J->BtnIniciar->Tag != 1)
            return;
        if (!Enviado) {
            // Set before the click is queued, or the next log line would queue another. The click
            // is queued so that it runs from the event loop and not inside the log's own signal.
            Enviado = true;
            QMetaObject::invokeMethod(J.get(), [&] { QTest::mouseDClick(J->StatusBar1, Qt::LeftButton); },
                                      Qt::QueuedConnection);
        }
        if (ContadorComCaixas < 0 && J->findChildren<QMessageBox *>().size() == 2)
            ContadorComCaixas = J->Resultado().Contador;
        // With both boxes first seen at counter 10, the run stops at 16. The time limit ends a run
        // whose boxes never came, and the -1 left behind then fails the test.
        if ((ContadorComCaixas >= 0 && J->Resultado().Contador >= ContadorComCaixas + 6) || Relogio.elapsed() > 30000) {
            // Log lines may still arrive before the queued click runs. The same button also starts
            // a run, so a second click must not be queued.
            Parado = true;
            QMetaObject::invokeMethod(J->BtnIniciar, &QPushButton::click, Qt::QueuedConnection);
        }
    });
    QVERIFY(ClicarEAguardar(*J, J->BtnIniciar));

    QVERIFY(ContadorComCaixas >= 0);
    const QList<QMessageBox *> Caixas = J->findChildren<QMessageBox *>();
    QCOMPARE(Caixas.size(), 2);
    for (QMessageBox *Caixa : Caixas) {
        QCOMPARE(Caixa->text(), "Error: Error request: " + QString::fromUtf8(FalhaBotApi));
        QVERIFY(!Caixa->isModal());
        QVERIFY(Caixa->isVisible());
    }
    // Still one request per bot: a refused message is not sent again.
    QCOMPARE(FFake->Pedidos().size(), 2);
}

// A proxy's error page is shown as the text it is: tags as typed, no link.
void TstNotificacao::respostaHtmlComoTexto()
{
    // With the second token empty only one bot sends, hence a single box.
    auto J = Janela("111:html", "");
    QVERIFY(J);
    QTest::mouseDClick(J->StatusBar1, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(J->findChildren<QMessageBox *>().size(), 1, 20000);
    QMessageBox *Caixa = J->findChildren<QMessageBox *>().first();
    QCOMPARE(Caixa->textFormat(), Qt::PlainText);
    const QList<QLabel *> Rotulos = Caixa->findChildren<QLabel *>();
    // QMessageBox shows its text in a child label, found here by its prefix among the others, so
    // the format is checked where the text is drawn too.
    const auto Texto = std::find_if(Rotulos.begin(), Rotulos.end(),
                                    [](QLabel *R) { return R->text().startsWith("Error: Error request: "); });
    QVERIFY(Texto != Rotulos.end());
    QCOMPARE((*Texto)->textFormat(), Qt::PlainText);
    QVERIFY2((*Texto)->text().contains("<h1>502 Bad Gateway</h1>"), qPrintable((*Texto)->text()));
}

// An alarm every five unanswered cycles with two revoked tokens: one box per
// bot, kept up to date, and the probes go on.
void TstNotificacao::alarmesRepetidosUmaCaixaPorBot()
{
    auto J = Janela("111:fail", "222:fail");
    QVERIFY(J);
    J->DefinirDivisorPausa(1000);
    J->DefinirEcho([](const std::string &, int) { return TEchoAnswer{}; });
    // Counts the visible boxes that report three or more errors. From "Ocorrências: 3, ..." the
    // part before the comma is taken, then what follows the space, giving 3.
    auto CaixasComTres = [&J] {
        int N = 0;
        for (QMessageBox *Caixa : J->findChildren<QMessageBox *>())
            N += Caixa->isVisible() && Caixa->informativeText().startsWith("Ocorrências: ") &&
                 Caixa->informativeText().section(',', 0, 0).section(' ', 1).toInt() >= 3;
        return N;
    };

    bool Parado = false;
    int ContadorComCaixas = -1;
    QElapsedTimer Relogio;
    Relogio.start();
    connect(J->MemStatus, &QPlainTextEdit::textChanged, J.get(), [&] {
        if (Parado)
            return;
        if (ContadorComCaixas < 0 && CaixasComTres() == 2)
            ContadorComCaixas = J->Resultado().Contador;
        if ((ContadorComCaixas >= 0 && J->Resultado().Contador >= ContadorComCaixas + 6) || Relogio.elapsed() > 60000) {
            Parado = true;
            QMetaObject::invokeMethod(J->BtnIniciar, &QPushButton::click, Qt::QueuedConnection);
        }
    });
    QVERIFY(ClicarEAguardar(*J, J->BtnIniciar));

    QVERIFY(ContadorComCaixas >= 0);
    // Errors of the last alarm may still be on their way.
    QVERIFY(TTelegramThread::AguardarTodos(20000));
    // Finished threads may have left updates queued for the window; running the event loop lets
    // them reach the boxes before the counts are compared.
    QTest::qWait(100);
    const QList<QMessageBox *> Caixas = J->findChildren<QMessageBox *>();
    QCOMPARE(Caixas.size(), 2);
    for (QMessageBox *Caixa : Caixas) {
        QCOMPARE(Caixa->text(), "Error: Error request: " + QString::fromUtf8(FalhaBotApi));
        // Each alarm goes to both bots, so both boxes must have counted the same number of errors.
        QCOMPARE(Caixa->informativeText().section(',', 0, 0), Caixas.first()->informativeText().section(',', 0, 0));
    }
    // Taken before the next error: a box at 7 must then start with "Ocorrências: 8,". The comma
    // keeps 8 from matching 80.
    const QString Seguinte =
        QStringLiteral("Ocorrências: %1,").arg(Caixas.last()->informativeText().section(',', 0, 0).section(' ', 1).toInt() + 1);

    // A box closed by the user: the next error opens a fresh one.
    Caixas.first()->close();
    // The closed box is deleted, so from here on only the last pointer in Caixas may be used.
    QTRY_COMPARE(J->findChildren<QMessageBox *>().size(), 1);
    QTest::mouseDClick(J->StatusBar1, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(J->findChildren<QMessageBox *>().size(), 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(Caixas.last()->informativeText().startsWith(Seguinte), 20000);
    // A first error has no occurrence line yet, so an empty informative text marks the fresh box;
    // the other one only had its count raised.
    int Novas = 0;
    for (QMessageBox *Caixa : J->findChildren<QMessageBox *>())
        Novas += Caixa->informativeText().isEmpty();
    QCOMPARE(Novas, 1);
}

// Built without Janela, so the folder has no ini and the fake is not started.
void TstNotificacao::semConfiguracaoNadaEEnviado()
{
    TFrmPrincipal J(FDir->path());
    J.show();
    QVERIFY(J.StatusBar1->currentMessage().contains("Telegram não configurado"));
    // Cleared so that the last check can only pass if the double-click itself brings the message
    // back.
    J.StatusBar1->clearMessage();
    QTest::mouseDClick(J.StatusBar1, Qt::LeftButton);
    QCOMPARE(TTelegramThread::Vivos(), 0);
    QVERIFY(J.StatusBar1->currentMessage().contains("Telegram não configurado"));
}

QTEST_MAIN(TstNotificacao)
#include "tst_notificacao.moc"
