// A window's messages composed and routed, against a fake Bot API on
// 127.0.0.1 started by the test: which bots and channels get them, to which
// chat, through the hold or not, and the pause before the second bot.
#include "FakeBotApi.h"
#include "core/Servicos.h"
#include "core/mensagens/FilaTelegram.h"
#include "core/mensagens/Mensageiro.h"
#include "core/mensagens/Notificacao.h"
#include "core/mensagens/UClassTelegram.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString Titulo = QStringLiteral("Velmora  v 1.03");
// In the expected warnings: the settings' own status text.
const QString StatusDoTelegram = QStringLiteral("<status>");

// A body that is not a JSON object gives an empty one. Its fields then read as 0 or "", and the
// comparison fails with a clear message instead of a crash.
QJsonObject Json(const TPedido &XPedido)
{
    return QJsonDocument::fromJson(XPedido.FCorpo).object();
}

} // namespace

class TstMensageiro : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void rotas_data();
    void rotas();
    void causaDoAlarme_data();
    void causaDoAlarme();
    void causaRetidaSobreviveAoReinicio();

private:
    QTemporaryDir FDir;
    // Must stay below FDir: members are initialized in the order of declaration, and this one
    // takes its path from the directory.
    TFakeBotApi FFake{FDir.path()};
    quint16 FPorta = 0;
};

void TstMensageiro::initTestCase()
{
    QVERIFY(FDir.isValid());
    TFakeBotApi::SemProxy();
    FPorta = FFake.Iniciar(QStringLiteral("ok"));
    QVERIFY(FPorta != 0);
    // The machine's name as the platform gives it, capitalized in the text.
    TServicos TmpServicos = Servicos();
    // Changes one service in a copy and installs the whole set again, so the others stay as they
    // were. The fixed name makes the line "Máquina: Estacao-07" the same on whatever computer runs
    // the tests.
    TmpServicos.FNomeMaquina = [] { return QStringLiteral("ESTACAO-07"); };
    InstalarServicos(TmpServicos);
}

// Runs after every row, including failed ones that left in the middle with messages still on their
// way. It ends those before the next row begins, since the fake server and the directory are
// shared by all of them.
void TstMensageiro::cleanup()
{
    TTelegramSender::CancelarTodos();
    // The result is kept and checked only on the last line. QVERIFY returns when it fails, and
    // checking here would skip the resume and the removal of the files, spoiling the rows that
    // follow.
    const bool TmpTerminaram = TTelegramThread::AguardarTodos(10000);
    TTelegramSender::RetomarTodos();
    // Delivers what the finished workers have posted to this thread, so that nothing from this row
    // is handled during the next.
    QCoreApplication::sendPostedEvents();
    QFile::remove(FFake.Log());
    QFile::remove(FDir.filePath(QStringLiteral("Velmora.pendentes")));
    QVERIFY(TmpTerminaram);
}

void TstMensageiro::rotas_data()
{
    QTest::addColumn<QStringList>("tokens");  // bot 1 and bot 2; empty: not set
    QTest::addColumn<bool>("chatNoIni");      // the settings' chat 42 is valid
    QTest::addColumn<QString>("digitado");    // the window's "Telegram ID"
    QTest::addColumn<bool>("canais");         // ntfy and the webhook set
    QTest::addColumn<QString>("fila");        // sem, desligada (Reenviar=0), retendo (Reenviar=1)
    QTest::addColumn<bool>("teste");          // the test message instead of an alarm
    QTest::addColumn<QStringList>("caminhos"); // what the server got, sorted
    // Compared only for requests to a bot, so rows that reach none carry 0. It has 64 bits because
    // IDs such as -1001234567890 do not fit in 32.
    QTest::addColumn<qint64>("chat");
    QTest::addColumn<QStringList>("avisos");

    const QStringList Dois{"111:ok", "222:ok"};
    // The token is part of the path, so the path alone tells which bot a request was meant for.
    const QString Bot1 = QStringLiteral("/bot111:ok/sendMessage"), Bot2 = QStringLiteral("/bot222:ok/sendMessage");
    const QString Hook = QStringLiteral("/hook/x"), Ntfy = QStringLiteral("/ntfy/alertas");
    // Written in sorted order, as rotas() sorts the paths it received before comparing them.
    const QStringList Todos{Bot1, Bot2, Hook, Ntfy};
    const QString Invalido = QStringLiteral("Telegram ID inválido: a mensagem não foi enviada.");

    QTest::newRow("um bot") << QStringList{"111:ok", ""} << true << "" << false << "sem" << false
                            << QStringList{Bot1} << qint64(42) << QStringList{};
    QTest::newRow("so o segundo bot") << QStringList{"", "222:ok"} << true << "" << false << "sem" << false
                                      << QStringList{Bot2} << qint64(42) << QStringList{};
    QTest::newRow("dois bots") << Dois << true << "" << false << "sem" << false << QStringList{Bot1, Bot2}
                               << qint64(42) << QStringList{};
    // A typed ID wins over the settings' valid chat: both bots must get -1001234567890 and not 42.
    QTest::newRow("chat digitado") << Dois << true << "-1001234567890" << false << "sem" << false
                                   << QStringList{Bot1, Bot2} << qint64(-1001234567890) << QStringList{};
    QTest::newRow("so o chat digitado") << Dois << false << "987654321012" << false << "sem" << false
                                        << QStringList{Bot1, Bot2} << qint64(987654321012) << QStringList{};
    // Past 64 bits: no chat of the settings stands in for it.
    QTest::newRow("chat digitado invalido") << Dois << true << "99999999999999999999" << false << "sem" << false
                                            << QStringList{} << qint64(0) << QStringList{Invalido};
    // A bad ID stops the bots alone. The webhook and ntfy have no use for a chat and still get the
    // message, and the warning is given all the same.
    QTest::newRow("chat digitado invalido, canais") << Dois << true << "-" << true << "sem" << false
                                                    << QStringList{Hook, Ntfy} << qint64(0) << QStringList{Invalido};
    QTest::newRow("canais") << Dois << true << "" << true << "sem" << false << Todos << qint64(42) << QStringList{};
    QTest::newRow("canais pela fila") << Dois << true << "" << true << "retendo" << false << Todos << qint64(42)
                                      << QStringList{};
    // The hold outlives "Reenviar" to deliver what it has; new messages go once.
    QTest::newRow("fila com reenviar desligado") << Dois << true << "" << true << "desligada" << false << Todos
                                                 << qint64(42) << QStringList{};
    // Someone who uses only ntfy and a webhook: Telegram is simply not set.
    QTest::newRow("so canais") << QStringList{"", ""} << false << "" << true << "retendo" << false
                               << QStringList{Hook, Ntfy} << qint64(0) << QStringList{};
    QTest::newRow("nada configurado") << QStringList{"", ""} << false << "" << false << "sem" << false
                                      << QStringList{} << qint64(0) << QStringList{StatusDoTelegram};
    // A test says at once what each got: never held.
    QTest::newRow("teste com a fila")
        << Dois << true << "" << true << "retendo" << true << Todos << qint64(42)
        << QStringList{"Mensagem de teste: enviando...",
                       "Mensagem de teste: bot 1 aceita pela Bot API; bot 2 aceita pela Bot API; ntfy aceita; "
                       "webhook aceita"};
}

// Sends one message as the row describes and checks it at three moments: what is held right after
// the call, that everything drains, and what the server received. The expected state in between is
// worked out from the row's paths and hold mode.
void TstMensageiro::rotas()
{
    QFETCH(QStringList, tokens);
    QFETCH(bool, chatNoIni);
    QFETCH(QString, digitado);
    QFETCH(bool, canais);
    QFETCH(QString, fila);
    QFETCH(bool, teste);
    QFETCH(QStringList, caminhos);
    QFETCH(qint64, chat);
    QFETCH(QStringList, avisos);

    TTelegramConfig Config;
    Config.FArquivoExiste = true;
    Config.FApiUrl = QStringLiteral("https://127.0.0.1:%1/").arg(FPorta).toStdString();
    Config.FCaFile = FFake.CaFile().toStdString();
    Config.FToken1 = tokens[0].toStdString();
    Config.FToken2 = tokens[1].toStdString();
    // Presence and validity are set together, so the rows cover a chat that is set and valid or
    // not set at all.
    Config.FChatIdPresente = chatNoIni;
    Config.FChatIdValido = chatNoIni;
    Config.FChatId = chatNoIni ? 42 : 0;
    Config.FReenviar = fila == u"retendo";
    TConfigCanais Canais;
    Canais.FCaFile = Config.FCaFile;
    if (canais) {
        Canais.FNtfy = QStringLiteral("https://127.0.0.1:%1/ntfy/alertas").arg(FPorta).toStdString();
        Canais.FWebhook = QStringLiteral("https://127.0.0.1:%1/hook/x").arg(FPorta).toStdString();
    }
    std::unique_ptr<TFilaTelegram> Fila;
    // For "sem" the pointer stays null and the messenger is given no hold. "desligada" does create
    // one, but with FReenviar false in its settings.
    if (fila != u"sem") {
        Fila = std::make_unique<TFilaTelegram>(FDir.filePath(QStringLiteral("Velmora.pendentes")), Config);
        Fila->DefinirCanais(Canais);
        Fila->Carregar();
    }
    // Answers 0 when there is no hold, which lets the same checks serve every row.
    const auto Retidas = [&Fila](int XDestino) { return Fila ? Fila->Mensagens(XDestino).size() : size_t(0); };

    QStringList Avisos;
    // Declared after the hold and the list of warnings, and so destroyed before them. It keeps a
    // raw pointer to the first, and its callback writes to the second.
    TMensageiro Mensageiro(Titulo);
    Mensageiro.DefinirConfig(Config, Canais);
    Mensageiro.DefinirFila(Fila.get());
    Mensageiro.DefinirAviso([&Avisos](const QString &X) { Avisos << X; });

    // Taken before the send and in seconds, the unit of the server's FHora, to measure the second
    // bot's pause.
    const double Antes = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const TAlvoMensagem Alvo{QStringLiteral("127.0.0.1"), QStringLiteral("servidor"), digitado};
    if (teste)
        Mensageiro.EnviarTeste(Alvo);
    else
        Mensageiro.Enviar(MensagemPerda, QStringLiteral("alarme"), Alvo);
    const bool Dois = caminhos.contains(QStringLiteral("/bot111:ok/sendMessage")) &&
                      caminhos.contains(QStringLiteral("/bot222:ok/sendMessage"));
    // The hold has its copies at once, but the second bot's, which waits out its pause.
    const bool Retendo = fila == u"retendo" && !teste;
    // The conditions become 1 or 0 copies. In "canais pela fila" bot 1, ntfy and the webhook hold
    // one each, bot 2 holds none, and one message is waiting. In "fila com reenviar desligado" all
    // of these are 0.
    QCOMPARE(Retidas(1), size_t(Retendo && caminhos.contains(QStringLiteral("/bot111:ok/sendMessage"))));
    QCOMPARE(Retidas(2), size_t(Retendo && !Dois && caminhos.contains(QStringLiteral("/bot222:ok/sendMessage"))));
    QCOMPARE(Retidas(TFilaTelegram::DestinoNtfy), size_t(Retendo && canais));
    QCOMPARE(Retidas(TFilaTelegram::DestinoWebhook), size_t(Retendo && canais));
    // Counts the second bot's message only when it is bound for the hold. Sent without one it
    // still waits out its pause, but 0 is expected here, and the pause is proved later by the
    // arrival time.
    QCOMPARE(Mensageiro.Aguardando(), Retendo && Dois ? 1 : 0);

    // Everything handed over has come back: the hold's, then the workers'.
    QTRY_COMPARE_WITH_TIMEOUT(Mensageiro.Aguardando(), 0, 10000);
    // This must come after the wait above: until the pause ends, bot 2's copy has not entered the
    // hold, and finding it empty would prove nothing.
    for (int D = 1; D <= TFilaTelegram::Destinos; ++D)
        QTRY_COMPARE_WITH_TIMEOUT(Retidas(D), size_t(0), 20000);
    QVERIFY(TTelegramThread::AguardarTodos(20000));
    // The status text depends on the settings, so it can be worked out only now that this row's
    // Config exists.
    if (!avisos.isEmpty() && avisos.last() == StatusDoTelegram)
        avisos.last() = TextoStatusTelegram(Config);
    // Compares the whole list, so an extra, repeated or reordered warning fails too. It retries
    // because the last ones may arrive only as the event loop runs.
    QTRY_COMPARE_WITH_TIMEOUT(Avisos, avisos, 10000);

    const QList<TPedido> Pedidos = FFake.Pedidos();
    QStringList Caminhos;
    for (const TPedido &P : Pedidos)
        Caminhos << P.FCaminho;
    // Different workers send at the same time, so the order of arrival can change from run to run.
    Caminhos.sort();
    QCOMPARE(Caminhos, caminhos);

    QString Texto;
    for (const TPedido &P : Pedidos) {
        if (P.FCaminho.startsWith(QStringLiteral("/bot"))) {
            QCOMPARE(Json(P)["chat_id"].toInteger(), chat);
            Texto = Json(P)["text"].toString();
            // The time is counted from before the call, so it includes the sending itself. That
            // makes this a lower limit only: an arrival later than the pause passes, an earlier
            // one fails.
            if (Dois && P.FCaminho.startsWith(QStringLiteral("/bot222")))
                QVERIFY2(P.FHora >= Antes + TMensageiro::PausaEntreBotsMs / 1000.0,
                         qPrintable(QStringLiteral("%1 s after").arg(P.FHora - Antes)));
        }
    }
    const QString Mensagem = teste ? MensagemTeste : MensagemPerda;
    for (const TPedido &P : Pedidos) {
        // Each kind of destination carries the text in its own way: "text" in a bot's JSON,
        // "texto" in the webhook's, and the plain UTF-8 body for ntfy.
        const QString DoPedido = P.FCaminho.startsWith(QStringLiteral("/bot"))    ? Json(P)["text"].toString()
                                 : P.FCaminho.startsWith(QStringLiteral("/hook")) ? Json(P)["texto"].toString()
                                                                                  : QString::fromUtf8(P.FCorpo);
        // Fixes the title at the start, the machine's line somewhere inside, and the address and
        // message at the very end. Other lines in between are not compared.
        QVERIFY2(DoPedido.startsWith(Titulo + FimLinha) &&
                     DoPedido.contains(FimLinha + QStringLiteral("Máquina: Estacao-07") + FimLinha) &&
                     DoPedido.endsWith(FimLinha + QStringLiteral("Endereço: 127.0.0.1 [servidor]") + FimLinha +
                                       QStringLiteral("Mensagem: ") + Mensagem),
                 qPrintable(DoPedido));
        // Every bot and channel gets the same text.
        if (!Texto.isEmpty())
            QCOMPARE(DoPedido, Texto);
        if (P.FCaminho.startsWith(QStringLiteral("/hook")))
            QCOMPARE(Json(P)["evento"].toString(), teste ? QStringLiteral("teste") : QStringLiteral("alarme"));
    }
}

void TstMensageiro::causaDoAlarme_data()
{
    QTest::addColumn<bool>("retendo"); // through the hold (Reenviar=1) or sent once
    QTest::newRow("enviada") << false;
    QTest::newRow("pela retencao") << true;
}

// An alarm's cause: the webhook gets it as an object, and the line asked for
// ends the text every bot and channel gets, held or not. A host watched by
// name is named with the address it was probed at.
void TstMensageiro::causaDoAlarme()
{
    QFETCH(bool, retendo);
    TTelegramConfig Config;
    Config.FArquivoExiste = true;
    Config.FApiUrl = QStringLiteral("https://127.0.0.1:%1/").arg(FPorta).toStdString();
    Config.FCaFile = FFake.CaFile().toStdString();
    // A single bot, so there is no pause between bots to wait out, and exactly three requests are
    // due: the bot's, ntfy's and the webhook's.
    Config.FToken1 = "111:ok";
    Config.FChatIdPresente = Config.FChatIdValido = true;
    Config.FChatId = 42;
    Config.FReenviar = retendo;
    TConfigCanais Canais;
    Canais.FCaFile = Config.FCaFile;
    Canais.FNtfy = QStringLiteral("https://127.0.0.1:%1/ntfy/alertas").arg(FPorta).toStdString();
    Canais.FWebhook = QStringLiteral("https://127.0.0.1:%1/hook/x").arg(FPorta).toStdString();
    std::unique_ptr<TFilaTelegram> Fila;
    if (retendo) {
        Fila = std::make_unique<TFilaTelegram>(FDir.filePath(QStringLiteral("Velmora.pendentes")), Config);
        Fila->DefinirCanais(Canais);
        Fila->Carregar();
    }
    TMensageiro Mensageiro(QStringLiteral("Velmora  v 1.03"));
    Mensageiro.DefinirConfig(Config, Canais);
    Mensageiro.DefinirFila(Fila.get());
    const QString Linha = QStringLiteral("Causa: o roteador 192.168.0.1 também não responde");
    // The typed ID is empty, so the settings' chat 42 is used. The fourth field is the address
    // probed, shown in brackets after the name. The cause goes in as JSON text and must come out
    // as an object, not as a quoted string.
    Mensageiro.Enviar(MensagemPerda, QStringLiteral("alarme"),
                      TAlvoMensagem{QStringLiteral("roteador.lan"), QStringLiteral("servidor"), QString(),
                                    QStringLiteral("127.0.0.7")},
                      QStringLiteral("{\"tipo\":\"roteador\",\"gateway\":{\"endereco\":\"192.168.0.1\","
                                     "\"respostas\":0}}"),
                      Linha);
    QTRY_COMPARE_WITH_TIMEOUT(FFake.Pedidos().size(), 3, 20000);
    // The server logs a request before its sender has dealt with the answer, so the held copy may
    // still be there when the third request is seen. Waiting here lets the hold finish its
    // delivery.
    if (Fila)
        QTRY_COMPARE_WITH_TIMEOUT(Fila->Mensagens(TFilaTelegram::DestinoWebhook).size(), size_t(0), 20000);
    for (const TPedido &P : FFake.Pedidos()) {
        const bool Hook = P.FCaminho.startsWith(QStringLiteral("/hook"));
        const QString Texto = P.FCaminho.startsWith(QStringLiteral("/bot")) ? Json(P)["text"].toString()
                              : Hook                                        ? Json(P)["texto"].toString()
                                                                            : QString::fromUtf8(P.FCorpo);
        QVERIFY2(Texto.endsWith(QStringLiteral("Mensagem: ") + MensagemPerda + FimLinha + Linha), qPrintable(Texto));
        QVERIFY2(Texto.contains(QStringLiteral("Endereço: roteador.lan (127.0.0.7) [servidor]")), qPrintable(Texto));
        if (Hook) {
            QCOMPARE(Json(P)["endereco"].toString(), QStringLiteral("roteador.lan"));
            QCOMPARE(Json(P)["ip"].toString(), QStringLiteral("127.0.0.7"));
            const QJsonObject Causa = Json(P)["causa"].toObject();
            QCOMPARE(Causa["tipo"].toString(), QStringLiteral("roteador"));
            // With -1 as the default, an absent count cannot pass for the expected 0.
            QCOMPARE(Causa["gateway"].toObject()["respostas"].toInt(-1), 0);
        }
    }
}

// A webhook's alarm held in Velmora.pendentes keeps its cause for the next
// start, which sends it.
void TstMensageiro::causaRetidaSobreviveAoReinicio()
{
    TTelegramConfig Config;
    Config.FArquivoExiste = true;
    // Nobody listens there: the message stays held.
    Config.FApiUrl = QStringLiteral("https://127.0.0.1:%1/").arg(TFakeBotApi::PortaLivre()).toStdString();
    Config.FCaFile = FFake.CaFile().toStdString();
    Config.FReenviar = true;
    TConfigCanais Canais;
    Canais.FCaFile = Config.FCaFile;
    Canais.FWebhook = QStringLiteral("https://127.0.0.1:%1/hook/x").arg(TFakeBotApi::PortaLivre()).toStdString();
    const QString Arquivo = FDir.filePath(QStringLiteral("Velmora.pendentes"));
    const QString Causa = QStringLiteral("{\"tipo\":\"provedor\"}");
    {
        // The inner scope plays the first run of the program: this hold is destroyed before
        // another one opens the same file, so what the second knows can come only from the disk.
        TFilaTelegram Fila(Arquivo, Config);
        Fila.DefinirCanais(Canais);
        Fila.Carregar();
        TEventoCanal Evento;
        Evento.FEvento = QStringLiteral("alarme");
        Evento.FCausa = Causa;
        Evento.FEndereco = QStringLiteral("roteador.lan");
        Evento.FIp = QStringLiteral("127.0.0.7");
        // Goes straight to the hold, without a TMensageiro, because only what is kept and read
        // back matters here.
        Fila.Enviar(TCanal::Webhook, "Perda de conexão!", Evento, true, QDateTime::currentDateTime());
        // Waits for the failed attempt to end, then delivers its result to the hold. Only after
        // both steps does the count of 1 show that a failure leaves the message held.
        QVERIFY(TTelegramThread::AguardarTodos(20000));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(Fila.Mensagens(TFilaTelegram::DestinoWebhook).size(), size_t(1));
    }
    TFilaTelegram Fila(Arquivo, Config);
    Fila.DefinirCanais(Canais);
    Fila.Carregar();
    // Checked before front() is used below, since front() on an empty container is undefined.
    QCOMPARE(Fila.Mensagens(TFilaTelegram::DestinoWebhook).size(), size_t(1));
    QCOMPARE(Fila.Mensagens(TFilaTelegram::DestinoWebhook).front().FEvento.FCausa, Causa);
    // The probed address is kept apart from the cause, so it needs a check of its own to show that
    // it also came back from the file.
    QCOMPARE(Fila.Mensagens(TFilaTelegram::DestinoWebhook).front().FEvento.FIp, QStringLiteral("127.0.0.7"));
}

// No widgets are used here, so a core application is enough. It is still needed for the event
// loop, through which the workers' results and the warnings arrive.
QTEST_GUILESS_MAIN(TstMensageiro)
#include "tst_mensageiro.moc"
