/*
 * Builds the settings dialog over Velmora.ini, checks its fields as they change, saves what was
 * changed and sends test messages with the values as typed. The constructor creates the widgets,
 * ties a rule to each line edit through Campo, connects the buttons and then loads the file. A
 * rule takes the trimmed text and returns the reason it is refused, empty when accepted; Verificar
 * writes that reason into the field's label and Motivo reads it back from there. Carregar keeps a
 * snapshot of Valores in FCarregados, and Salvar writes just the keys that differ from it.
 */
#include "ui/DialogoConfiguracoes.h"

#include "core/alertas/Alertas.h"
#include "core/mensagens/UClassTelegram.h"
#include "core/config/Configuracao.h"
#include "ui/graficos/DialogoArquivo.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A number of the file as typed: empty is fine (off, or the default).
std::function<QString(const QString &)> Numero(double XMenor, double XMaior, bool XInteiro)
{
    // The limits are captured by value, so the rule can be kept in FRegras after this call ends.
    // Both ends are accepted: Numero(1, 1440, true) takes 1 and 1440 and refuses 0, 1441 and 2.5.
    return [=](const QString &XTexto) {
        if (XTexto.isEmpty())
            return QString();
        bool TmpOk = false;
        const double V = XTexto.toDouble(&TmpOk);
        // The whole-number test compares V with itself cut to qint64: 2.5 becomes 2 and is
        // refused, while "5.0" passes. The range comes first, so a huge value is refused before
        // the cast.
        if (!TmpOk || V < XMenor || V > XMaior || (XInteiro && V != double(qint64(V))))
            return QStringLiteral("de %1 a %2").arg(XMenor).arg(XMaior);
        return QString();
    };
}

// Rule for the metrics file. The file itself may be missing, since its folder is all that is
// looked up. Verificar runs every rule on each edit, so this lookup is repeated while any field is
// being typed in.
QString MotivoMetricas(const QString &XTexto)
{
    if (XTexto.isEmpty())
        return {};
    const QFileInfo TmpInfo(XTexto);
    if (!TmpInfo.isAbsolute())
        return QStringLiteral("um caminho completo, como /var/lib/prometheus/node-exporter/velmora.prom");
    // For /var/lib/x.prom the folder tested is /var/lib.
    if (!TmpInfo.absoluteDir().exists())
        return QStringLiteral("a pasta não existe");
    return {};
}

// Gives the text of a test and, when XEvento is not null, the event that goes with it. Without a
// callback the text is fixed and the event keeps its defaults, apart from its name.
std::string TextoTeste(const TDialogoConfiguracoes::TTextoTeste &XTexto, TEventoCanal *XEvento)
{
    // The callback fills this local one, so it gets a real event even when the caller passed null.
    TEventoCanal TmpEvento;
    std::string TmpTexto = XTexto ? XTexto(TmpEvento) : std::string("Velmora: teste");
    // Set after the callback has run, so that an event name it may have filled in is replaced and
    // the event is marked as a test.
    TmpEvento.FEvento = QStringLiteral("teste");
    if (XEvento)
        *XEvento = TmpEvento;
    return TmpTexto;
}

// An eye, drawn: no icon theme is needed.
QIcon IconeOlho()
{
    QPixmap TmpImagem(16, 16);
    TmpImagem.fill(Qt::transparent);
    QPainter P(&TmpImagem);
    P.setRenderHint(QPainter::Antialiasing);
    P.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.3));
    // The outline shares its centre with the pupil drawn below: 1.5 + 13 / 2 = 8 and 4.5 + 7 / 2 =
    // 8.
    P.drawEllipse(QRectF(1.5, 4.5, 13, 7));
    P.setBrush(QColor(0x40, 0x40, 0x40));
    P.drawEllipse(QPointF(8, 8), 2.2, 2.2);
    return QIcon(TmpImagem);
}

// XPadrao counts only when the key is missing. A stored text goes through QVariant's conversion:
// empty, "0" and "false" are false, any other text is true.
bool Ligado(const QSettings &XIni, const QString &XChave, bool XPadrao)
{
    return XIni.value(XChave, XPadrao).toBool();
}

} // namespace

// XDiretorio is the folder of Velmora.ini, also handed to the CA file's rule and file picker.
// XTextoTeste may be empty; TextoTeste then supplies a fixed text.
TDialogoConfiguracoes::TDialogoConfiguracoes(const QString &XDiretorio, TTextoTeste XTextoTeste,
                                             QWidget *Parent)
    : QDialog(Parent), FDiretorio(XDiretorio), FTextoTeste(std::move(XTextoTeste))
{
    setWindowTitle(QStringLiteral("Configurações"));
    // The groups scroll when the screen is short; the message and the
    // buttons stay in view below them.
    auto *Externa = new QVBoxLayout(this);
    auto *Rolagem = new QScrollArea(this);
    // The content follows the width of the scroll area, so word-wrapped labels and fields use the
    // room there is.
    Rolagem->setWidgetResizable(true);
    Rolagem->setFrameShape(QFrame::NoFrame);
    auto *Conteudo = new QWidget(Rolagem);
    auto *Layout = new QVBoxLayout(Conteudo);
    Layout->setContentsMargins(0, 0, 0, 0);

    // The group boxes start with the dialog as parent; adding them to Layout moves them under
    // Conteudo, so they scroll with it.
    auto *Telegram = new QGroupBox(QStringLiteral("Telegram"), this);
    auto *FormTelegram = new QFormLayout(Telegram);
    // Adds one row to a form: the label, the field with an optional button beside it and, below, a
    // red label for the reason it is refused. Verificar uses that label without a null test, so a
    // field must pass through here before it is given a rule with Campo.
    const auto Linha = [this](QFormLayout *XForm, const QString &XRotulo, QLineEdit *XCampo, QWidget *XExtra) {
        auto *TmpLinha = new QHBoxLayout;
        TmpLinha->addWidget(XCampo, 1);
        if (XExtra)
            TmpLinha->addWidget(XExtra);
        auto *TmpMotivo = new QLabel(this);
        TmpMotivo->setStyleSheet(QStringLiteral("QLabel { color: #B00000; }"));
        TmpMotivo->setWordWrap(true);
        // Its line is kept while empty: a message appearing moves no field
        // from under the pointer.
        TmpMotivo->setMinimumHeight(TmpMotivo->fontMetrics().height());
        FMotivos.insert(XCampo, TmpMotivo);
        auto *TmpBloco = new QVBoxLayout;
        TmpBloco->addLayout(TmpLinha);
        TmpBloco->addWidget(TmpMotivo);
        auto *TmpRotulo = new QLabel(XRotulo, this);
        // With the buddy set, the letter after & takes the focus to the field, not to the button
        // beside it.
        TmpRotulo->setBuddy(XCampo);
        // The mark is dropped for screen readers: "Token do bot &1" is announced as "Token do bot
        // 1".
        XCampo->setAccessibleName(QString(XRotulo).remove(u'&'));
        XForm->addRow(TmpRotulo, TmpBloco);
    };
    // Makes a line edit. With XSegredo its text is masked and an eye at its right end shows it
    // while pressed.
    const auto Novo = [this](bool XSegredo) {
        auto *E = new QLineEdit(this);
        if (XSegredo) {
            E->setEchoMode(QLineEdit::Password);
            // Shown while held, to proofread a token or a URL.
            QAction *TmpOlho = E->addAction(IconeOlho(), QLineEdit::TrailingPosition);
            TmpOlho->setToolTip(QStringLiteral("Mostrar enquanto pressionado"));
            // QAction has no pressed and released signals, so the tool button Qt makes for the
            // action is looked up among the children. The field is new and has no other button, so
            // the first is the right one; if none is found, the text just stays masked.
            if (auto *B = E->findChildren<QToolButton *>().value(0)) {
                B->setAccessibleName(QStringLiteral("Mostrar enquanto pressionado"));
                connect(B, &QToolButton::pressed, E, [E] { E->setEchoMode(QLineEdit::Normal); });
                connect(B, &QToolButton::released, E, [E] { E->setEchoMode(QLineEdit::Password); });
            }
        }
        return E;
    };

    // A masked field with its "Testar" and, below, what the test got.
    const auto ComTeste = [this, &Linha, &Novo](QFormLayout *XForm, const QString &XRotulo, QLineEdit *&XCampo,
                                                QPushButton *&XBotao, QLabel *&XResultado) {
        // The three references are the dialog's own pointers, filled here so that Campo, Verificar
        // and Testar can use them later.
        XCampo = Novo(true);
        XBotao = new QPushButton(QStringLiteral("Testar"), this);
        Linha(XForm, XRotulo, XCampo, XBotao);
        XResultado = new QLabel(this);
        XResultado->setWordWrap(true);
        // The empty row label lines the result up under the field. It is a label of its own
        // because Verificar rewrites the reason label on every edit and would wipe the result.
        XForm->addRow(QString(), XResultado);
    };
    ComTeste(FormTelegram, QStringLiteral("Token do bot &1"), EditToken1, BtnTestar1, LblTeste1);
    ComTeste(FormTelegram, QStringLiteral("Token do bot &2"), EditToken2, BtnTestar2, LblTeste2);
    EditChatId = Novo(false);
    // Keeps letters out while typing. The empty text and a lone "-" still match the expression, so
    // what to make of those is left to MotivoChatId.
    EditChatId->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]*")), EditChatId));
    Linha(FormTelegram, QStringLiteral("&Chat"), EditChatId, nullptr);
    EditApiUrl = Novo(false);
    // A placeholder is only drawn: text() stays empty, so the defaults shown in this and the later
    // fields do not reach the file unless they are typed.
    EditApiUrl->setPlaceholderText(QStringLiteral("https://api.telegram.org/"));
    Linha(FormTelegram, QStringLiteral("&Endereço da Bot API"), EditApiUrl, nullptr);
    EditCaFile = Novo(false);
    BtnCaFile = new QPushButton(QStringLiteral("Escolher…"), this);
    Linha(FormTelegram, QStringLiteral("C&As extras (PEM)"), EditCaFile, BtnCaFile);
    ChkReenviar = new QCheckBox(QStringLiteral("&Reter e reenviar mensagens sem resposta"), this);
    ChkAvisarRetorno = new QCheckBox(QStringLiteral("Avisar quando o host &voltar a responder"), this);
    FormTelegram->addRow(ChkReenviar);
    FormTelegram->addRow(ChkAvisarRetorno);
    Layout->addWidget(Telegram);

    auto *Alertas = new QGroupBox(QStringLiteral("Alertas"), this);
    auto *FormAlertas = new QFormLayout(Alertas);
    ChkNotificar = new QCheckBox(QStringLiteral("&Notificação na área de trabalho"), this);
    FormAlertas->addRow(ChkNotificar);
    EditPerdaPct = Novo(false);
    Linha(FormAlertas, QStringLiteral("Conexão degradada: &perda (%)"), EditPerdaPct, nullptr);
    EditLatenciaMs = Novo(false);
    Linha(FormAlertas, QStringLiteral("… ou &mediana (ms)"), EditLatenciaMs, nullptr);
    EditJanelaMin = Novo(false);
    EditJanelaMin->setPlaceholderText(QStringLiteral("5"));
    Linha(FormAlertas, QStringLiteral("… na &janela de (min)"), EditJanelaMin, nullptr);
    EditRepetirMin = Novo(false);
    EditRepetirMin->setPlaceholderText(QStringLiteral("0"));
    EditRepetirMin->setToolTip(QStringLiteral("0: a cada alarme (a cada cinco ciclos sem resposta); N: no máximo uma "
                                              "a cada N minutos; -1: só a primeira de cada queda. O som, a luz e o "
                                              "registro seguem cada alarme."));
    Linha(FormAlertas, QStringLiteral("Repet&ir a mensagem de uma queda a cada (min)"), EditRepetirMin, nullptr);
    EditEsperaAcordar = Novo(false);
    EditEsperaAcordar->setPlaceholderText(QStringLiteral("60"));
    EditEsperaAcordar->setToolTip(QStringLiteral("Ao acordar de uma suspensão, ciclos sem resposta não contam para o "
                                                 "alarme durante este tempo, ou até a primeira resposta. 0 desliga."));
    Linha(FormAlertas, QStringLiteral("Ao acordar, esperar a re&de por (s)"), EditEsperaAcordar, nullptr);
    EditConfirmarRetorno = Novo(false);
    EditConfirmarRetorno->setPlaceholderText(QStringLiteral("1"));
    EditConfirmarRetorno->setToolTip(QStringLiteral("Ciclos respondidos seguidos para dar a queda por encerrada: o aviso "
                                                    "de retorno, o fim da queda no histórico e a contagem do alarme "
                                                    "esperam por eles. Com 3, um enlace que volta por um ciclo e cai "
                                                    "de novo é uma queda só."));
    Linha(FormAlertas, QStringLiteral("Retorno c&onfirmado após (ciclos)"), EditConfirmarRetorno, nullptr);
    EditReferencias = Novo(false);
    EditReferencias->setPlaceholderText(QStringLiteral("até 3 endereços IPv4, separados por vírgula"));
    EditReferencias->setToolTip(QStringLiteral("Hosts além do provedor que costumam responder a ping. Quando o host "
                                               "monitorado para de responder, o roteador e estes hosts são "
                                               "consultados para dizer se a falha é do roteador, do provedor ou do "
                                               "destino. Use dois, de redes diferentes: um só pode estar bloqueado."));
    Linha(FormAlertas, QStringLiteral("Hosts de re&ferência"), EditReferencias, nullptr);
    auto *LblReferencias = new QLabel(QStringLiteral("Consultados só enquanto o host não responde, para dizer onde está "
                                                     "a falha."),
                                      this);
    LblReferencias->setWordWrap(true);
    FormAlertas->addRow(QString(), LblReferencias);
    ChkCausaNaMensagem = new QCheckBox(QStringLiteral("Dizer a ca&usa da queda na mensagem do alarme"), this);
    FormAlertas->addRow(ChkCausaNaMensagem);
    Layout->addWidget(Alertas);

    auto *Enderecos = new QGroupBox(QStringLiteral("Nomes de host"), this);
    auto *FormEnderecos = new QFormLayout(Enderecos);
    CmbFamilia = new QComboBox(this);
    // The text of the file, when it is none of these, stays as it is for "auto".
    CmbFamilia->addItem(QStringLiteral("IPv4 primeiro, IPv6 se não houver (auto)"), QString());
    // The item data is what goes into the file and what Carregar looks up with findData. A label
    // can be reworded freely; changing the data would orphan the values already saved.
    CmbFamilia->addItem(QStringLiteral("Só IPv4"), QStringLiteral("4"));
    CmbFamilia->addItem(QStringLiteral("Só IPv6"), QStringLiteral("6"));
    CmbFamilia->setToolTip(QStringLiteral("Que endereços de um nome de host são monitorados. Um endereço digitado é "
                                          "monitorado como está."));
    auto *LblFamilia = new QLabel(QStringLiteral("Endereços &buscados para um nome"), this);
    LblFamilia->setBuddy(CmbFamilia);
    FormEnderecos->addRow(LblFamilia, CmbFamilia);
    Layout->addWidget(Enderecos);

    auto *Externo = new QGroupBox(QStringLiteral("Fora daqui"), this);
    auto *FormExterno = new QFormLayout(Externo);
    // Masked like the tokens, because the URL is a secret, but it has no test button and so goes
    // through Linha instead of ComTeste.
    EditHeartbeat = Novo(true);
    Linha(FormExterno, QStringLiteral("&Heartbeat (URL)"), EditHeartbeat, nullptr);
    EditHeartbeatSeg = Novo(false);
    EditHeartbeatSeg->setPlaceholderText(QStringLiteral("60"));
    Linha(FormExterno, QStringLiteral("… no máximo a cada (&s)"), EditHeartbeatSeg, nullptr);
    EditMetricas = Novo(false);
    Linha(FormExterno, QStringLiteral("Arquivo de mé&tricas"), EditMetricas, nullptr);
    Layout->addWidget(Externo);

    auto *Historico = new QGroupBox(QStringLiteral("Histórico"), this);
    auto *FormHistorico = new QFormLayout(Historico);
    EditDiasCiclos = Novo(false);
    EditDiasCiclos->setPlaceholderText(QStringLiteral("14"));
    EditDiasCiclos->setToolTip(QStringLiteral("Cada ciclo, com os tempos de resposta, é guardado por estes dias."));
    Linha(FormHistorico, QStringLiteral("Guardar cic&los por (dias)"), EditDiasCiclos, nullptr);
    EditDiasMinutos = Novo(false);
    EditDiasMinutos->setPlaceholderText(QStringLiteral("400"));
    EditDiasMinutos->setToolTip(QStringLiteral("Os resumos de cada minuto (perda, mediana, faixa) por estes dias; as "
                                               "quedas ficam para sempre."));
    Linha(FormHistorico, QStringLiteral("&Guardar resumos por minuto por (dias)"), EditDiasMinutos, nullptr);
    Layout->addWidget(Historico);

    // Each gets every message the bots get; their URLs are secrets.
    auto *Canais = new QGroupBox(QStringLiteral("Outros canais"), this);
    auto *FormCanais = new QFormLayout(Canais);
    ComTeste(FormCanais, QStringLiteral("nt&fy (URL do tópico)"), EditNtfy, BtnTestarNtfy, LblTesteNtfy);
    // Has to follow ComTeste, which creates the field.
    EditNtfy->setPlaceholderText(QStringLiteral("https://ntfy.sh/topico"));
    ComTeste(FormCanais, QStringLiteral("&Webhook (URL)"), EditWebhook, BtnTestarWebhook, LblTesteWebhook);
    Layout->addWidget(Canais);

    // For the save as a whole: Salvar writes here why nothing was saved, while the reason for a
    // single field goes to that field's own label.
    LblErro = new QLabel(this);
    LblErro->setWordWrap(true);
    // Qt wants the layout of the content in place before setWidget; from here on the scroll area
    // owns Conteudo.
    Rolagem->setWidget(Conteudo);
    Externa->addWidget(Rolagem, 1);
    Externa->addWidget(LblErro);
    Botoes = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    // Changing the text leaves the roles alone: Save still emits accepted and Cancel still emits
    // rejected.
    Botoes->button(QDialogButtonBox::Save)->setText(QStringLiteral("Salvar"));
    Botoes->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    Externa->addWidget(Botoes);

    // From here on a change in a field runs Verificar, which goes over every rule so far and uses
    // the test buttons and Botoes. That is why the rules come after all the widgets.
    Campo(EditToken1, MotivoToken);
    Campo(EditToken2, MotivoToken);
    Campo(EditChatId, MotivoChatId);
    Campo(EditApiUrl, MotivoApiUrl);
    // This rule also needs the folder, which a plain function of the text would not have.
    Campo(EditCaFile, [this](const QString &X) { return MotivoCaFile(X, FDiretorio); });
    // The one number here that may have a fraction: 0.1 and 2.5 pass, 0 does not.
    Campo(EditPerdaPct, Numero(0.1, 100, false));
    Campo(EditLatenciaMs, Numero(1, 600000, true));
    Campo(EditJanelaMin, Numero(1, 1440, true));
    // -1 and 0 are within the range because each has a meaning of its own, given in the field's
    // tool tip.
    Campo(EditRepetirMin, Numero(-1, 1440, true));
    Campo(EditEsperaAcordar, Numero(0, 3600, true));
    Campo(EditConfirmarRetorno, Numero(1, 100, true));
    // LerReferencias is called for its error text alone; the result of the reading is dropped
    // here.
    Campo(EditReferencias, [](const QString &X) {
        QString TmpErro;
        LerReferencias(X, &TmpErro);
        return TmpErro;
    });
    Campo(EditHeartbeat, MotivoUrlSecreta);
    Campo(EditHeartbeatSeg, Numero(1, 86400, true));
    Campo(EditMetricas, MotivoMetricas);
    Campo(EditDiasCiclos, Numero(1, 36500, true));
    Campo(EditDiasMinutos, Numero(1, 36500, true));
    Campo(EditNtfy, MotivoUrlSecreta);
    Campo(EditWebhook, MotivoUrlSecreta);

    // The dialog closes only after a successful save. A refused field or a failed write leaves it
    // open with the typed values intact and the reason in LblErro.
    connect(Botoes, &QDialogButtonBox::accepted, this, [this] {
        if (Salvar())
            accept();
    });
    connect(Botoes, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The type of the argument picks the overload: an int tests a bot, a TCanal tests a channel.
    connect(BtnTestar1, &QPushButton::clicked, this, [this] { Testar(1); });
    connect(BtnTestar2, &QPushButton::clicked, this, [this] { Testar(2); });
    connect(BtnTestarNtfy, &QPushButton::clicked, this, [this] { Testar(TCanal::Ntfy); });
    connect(BtnTestarWebhook, &QPushButton::clicked, this, [this] { Testar(TCanal::Webhook); });
    connect(BtnCaFile, &QPushButton::clicked, this, [this] {
        // open(), not exec(): a nested loop would hold a run up.
        auto *TmpEscolha = new QFileDialog(this, QStringLiteral("CAs extras"), FDiretorio,
                                           QStringLiteral("Certificados (*.pem *.crt);;Todos (*)"));
        // open() returns at once and nobody keeps the pointer, so the file dialog deletes itself
        // when it closes.
        TmpEscolha->setAttribute(Qt::WA_DeleteOnClose);
        TmpEscolha->setFileMode(QFileDialog::ExistingFile);
        TraduzirDialogo(TmpEscolha);
        TmpEscolha->open(this, nullptr);
        // Cancelling emits no fileSelected, so the field keeps its text. A chosen path arrives
        // through setText, which emits textChanged and so has the new path checked like a typed
        // one.
        connect(TmpEscolha, &QFileDialog::fileSelected, EditCaFile, &QLineEdit::setText);
    });

    // Comes after every widget, rule and connection, because each setText in it that changes a
    // field runs Verificar.
    Carregar();
    // Needed even after Carregar: setText emits nothing when the text stays the same, so with all
    // fields empty no check would have run and the test buttons would still be enabled.
    Verificar();
}

// Ties a rule to a field. Call it once per field: a second call would replace the rule but add
// another connection, and Verificar would run twice per edit.
void TDialogoConfiguracoes::Campo(QLineEdit *XCampo, std::function<QString(const QString &)> XRegra)
{
    FRegras.insert(XCampo, std::move(XRegra));
    // textChanged, unlike textEdited, also fires for texts set by the program, such as those from
    // Carregar and from the file picker.
    connect(XCampo, &QLineEdit::textChanged, this, &TDialogoConfiguracoes::Verificar);
}

// Reads the reason back from the label instead of running the rule, so it is as fresh as the last
// Verificar. Empty means accepted, and is also the answer for a field that has no label.
QString TDialogoConfiguracoes::Motivo(QLineEdit *XCampo) const
{
    const QLabel *L = FMotivos.value(XCampo);
    return L ? L->text() : QString();
}

void TDialogoConfiguracoes::Carregar()
{
    const QSettings S(QDir(FDiretorio).filePath(QStringLiteral("Velmora.ini")), QSettings::IniFormat);
    EditToken1->setText(LerTexto(S, QStringLiteral("Telegram/Token1")));
    EditToken2->setText(LerTexto(S, QStringLiteral("Telegram/Token2")));
    EditChatId->setText(LerTexto(S, QStringLiteral("Telegram/ChatId")));
    EditApiUrl->setText(LerTexto(S, QStringLiteral("Telegram/ApiUrl")));
    EditCaFile->setText(LerTexto(S, QStringLiteral("Telegram/CaFile")));
    ChkReenviar->setChecked(Ligado(S, QStringLiteral("Telegram/Reenviar"), false));
    ChkAvisarRetorno->setChecked(Ligado(S, QStringLiteral("Telegram/AvisarRetorno"), false));
    // The only box that is checked when its key is missing; the other three start unchecked.
    ChkNotificar->setChecked(Ligado(S, QStringLiteral("Desktop/Notificar"), true));
    EditPerdaPct->setText(LerTexto(S, QStringLiteral("Alerta/PerdaPct")));
    EditLatenciaMs->setText(LerTexto(S, QStringLiteral("Alerta/LatenciaMs")));
    EditJanelaMin->setText(LerTexto(S, QStringLiteral("Alerta/JanelaMin")));
    EditRepetirMin->setText(LerTexto(S, QStringLiteral("Alerta/RepetirMensagemMin")));
    EditEsperaAcordar->setText(LerTexto(S, QStringLiteral("Alerta/EsperaAoAcordar")));
    EditConfirmarRetorno->setText(LerTexto(S, QStringLiteral("Alerta/ConfirmarRetorno")));
    EditReferencias->setText(LerTexto(S, QStringLiteral("Alerta/Referencias")));
    ChkCausaNaMensagem->setChecked(Ligado(S, QStringLiteral("Alerta/CausaNaMensagem"), false));
    // Kept as read, because the list cannot show a text it does not know and Valores must be able
    // to give it back.
    FFamiliaLida = LerTexto(S, QStringLiteral("Geral/Familia"));
    // findData returns -1 for a text that is no item's data, and max turns that into 0: "4"
    // selects index 1, "6" index 2, anything unknown the "auto" entry.
    CmbFamilia->setCurrentIndex(std::max(0, CmbFamilia->findData(FFamiliaLida)));
    EditHeartbeat->setText(LerTexto(S, QStringLiteral("Externo/Heartbeat")));
    EditHeartbeatSeg->setText(LerTexto(S, QStringLiteral("Externo/HeartbeatSeg")));
    EditMetricas->setText(LerTexto(S, QStringLiteral("Metricas/Arquivo")));
    EditDiasCiclos->setText(LerTexto(S, QStringLiteral("Historico/DiasCiclos")));
    EditDiasMinutos->setText(LerTexto(S, QStringLiteral("Historico/DiasMinutos")));
    EditNtfy->setText(LerTexto(S, QStringLiteral("Ntfy/Url")));
    EditWebhook->setText(LerTexto(S, QStringLiteral("Webhook/Url")));
    // The snapshot comes from the widgets, not from the file, so that differences of form do not
    // count as changes. A box stored as "true", or missing and on by default, is held here as "1",
    // just as Valores will give it when saving.
    for (const auto &[TmpChave, TmpValor] : Valores())
        FCarregados.insert(TmpChave, TmpValor);
}

// Every setting of the dialog as it would be written now. Both the snapshot and the comparison in
// Salvar come from this list, so a new field must be added here as well as in Carregar, or it is
// shown but not saved.
QList<QPair<QString, QString>> TDialogoConfiguracoes::Valores() const
{
    const auto T = [](QLineEdit *E) { return E->text().trimmed(); };
    const auto B = [](QCheckBox *C) { return C->isChecked() ? QStringLiteral("1") : QStringLiteral("0"); };
    // Geral/Familia has three cases. Index 1 or 2 gives "4" or "6". At index 0, a file that held
    // "4" or "6" gives "auto", because the user moved away from it. Any other text, empty
    // included, is given back as read and so does not count as a change.
    return {
        {QStringLiteral("Telegram/Token1"), T(EditToken1)},
        {QStringLiteral("Telegram/Token2"), T(EditToken2)},
        {QStringLiteral("Telegram/ChatId"), T(EditChatId)},
        {QStringLiteral("Telegram/ApiUrl"), T(EditApiUrl)},
        {QStringLiteral("Telegram/CaFile"), T(EditCaFile)},
        {QStringLiteral("Telegram/Reenviar"), B(ChkReenviar)},
        {QStringLiteral("Telegram/AvisarRetorno"), B(ChkAvisarRetorno)},
        {QStringLiteral("Desktop/Notificar"), B(ChkNotificar)},
        {QStringLiteral("Alerta/PerdaPct"), T(EditPerdaPct)},
        {QStringLiteral("Alerta/LatenciaMs"), T(EditLatenciaMs)},
        {QStringLiteral("Alerta/JanelaMin"), T(EditJanelaMin)},
        {QStringLiteral("Alerta/RepetirMensagemMin"), T(EditRepetirMin)},
        {QStringLiteral("Alerta/EsperaAoAcordar"), T(EditEsperaAcordar)},
        {QStringLiteral("Alerta/ConfirmarRetorno"), T(EditConfirmarRetorno)},
        {QStringLiteral("Alerta/Referencias"), T(EditReferencias)},
        {QStringLiteral("Alerta/CausaNaMensagem"), B(ChkCausaNaMensagem)},
        {QStringLiteral("Geral/Familia"),
         CmbFamilia->currentIndex() > 0 ? CmbFamilia->currentData().toString()
         : FFamiliaLida == QLatin1String("4") || FFamiliaLida == QLatin1String("6") ? QStringLiteral("auto")
                                                                                     : FFamiliaLida},
        {QStringLiteral("Externo/Heartbeat"), T(EditHeartbeat)},
        {QStringLiteral("Externo/HeartbeatSeg"), T(EditHeartbeatSeg)},
        {QStringLiteral("Metricas/Arquivo"), T(EditMetricas)},
        {QStringLiteral("Historico/DiasCiclos"), T(EditDiasCiclos)},
        {QStringLiteral("Historico/DiasMinutos"), T(EditDiasMinutos)},
        {QStringLiteral("Ntfy/Url"), T(EditNtfy)},
        {QStringLiteral("Webhook/Url"), T(EditWebhook)},
    };
}

// Runs every rule on the current texts, shows the reasons and enables the buttons to match.
// Returns true when no field is refused. The loop must come before the buttons, because Motivo
// reads the labels it fills.
bool TDialogoConfiguracoes::Verificar()
{
    bool TmpTudoBem = true;
    for (auto It = FRegras.cbegin(); It != FRegras.cend(); ++It) {
        const QString TmpMotivo = It.value()(It.key()->text().trimmed());
        QLabel *L = FMotivos.value(It.key());
        L->setText(TmpMotivo);
        // The loop goes on after a refusal, so that every label is refreshed and all wrong fields
        // are marked at once.
        TmpTudoBem = TmpTudoBem && TmpMotivo.isEmpty();
    }
    // Emptiness is tested apart from the rule, since there is nothing to test without a token. The
    // chat, the API address and the CA file do not count here; Testar looks at them when the
    // button is pressed.
    BtnTestar1->setEnabled(!EditToken1->text().trimmed().isEmpty() && Motivo(EditToken1).isEmpty());
    BtnTestar2->setEnabled(!EditToken2->text().trimmed().isEmpty() && Motivo(EditToken2).isEmpty());
    for (QLineEdit *E : {EditNtfy, EditWebhook})
        (E == EditNtfy ? BtnTestarNtfy : BtnTestarWebhook)
            ->setEnabled(!E->text().trimmed().isEmpty() && Motivo(E).isEmpty());
    // One refused field in any group blocks saving the whole dialog, even if that field was not
    // touched.
    Botoes->button(QDialogButtonBox::Save)->setEnabled(TmpTudoBem);
    return TmpTudoBem;
}

bool TDialogoConfiguracoes::Salvar()
{
    // Checked again although the button follows the last check: a rule such as MotivoMetricas
    // depends on the disk, which may have changed since the last edit.
    if (!Verificar()) {
        LblErro->setText(QStringLiteral("Corrija os campos marcados antes de salvar."));
        return false;
    }
    // Only what the user changed: another window on the folder may have
    // saved other settings since these were loaded, and they stay.
    QList<QPair<QString, QString>> TmpValores;
    for (const auto &TmpValor : Valores())
        if (FCarregados.value(TmpValor.first) != TmpValor.second)
            TmpValores << TmpValor;
    QString TmpErro;
    // On failure the snapshot is left as it was, so the next attempt collects the same changes
    // again.
    if (!GravarConfiguracao(FDiretorio, TmpValores, &TmpErro)) {
        LblErro->setText(TmpErro);
        return false;
    }
    // What was written becomes the new reference, so a later save does not write it again.
    for (const auto &[TmpChave, TmpValor] : TmpValores)
        FCarregados.insert(TmpChave, TmpValor);
    LblErro->clear();
    // Also emitted when nothing had changed, in which case GravarConfiguracao was given an empty
    // list.
    emit Salvo();
    return true;
}

// Sends the test text through one bot: 1 takes the first token and label, any other number the
// second. Nothing is saved.
void TDialogoConfiguracoes::Testar(int XBot)
{
    QLabel *TmpRotulo = XBot == 1 ? LblTeste1 : LblTeste2;
    const QString TmpToken = (XBot == 1 ? EditToken1 : EditToken2)->text().trimmed();
    int64_t TmpChat = 0;
    // The number is parsed here because the send needs it as an int64_t; without a usable chat
    // nothing is sent.
    if (!ValidarChatId(EditChatId->text().trimmed(), &TmpChat)) {
        TmpRotulo->setText(QStringLiteral("Informe o chat antes de testar."));
        return;
    }
    if (!Motivo(EditApiUrl).isEmpty() || !Motivo(EditCaFile).isEmpty()) {
        TmpRotulo->setText(QStringLiteral("Corrija o endereço da Bot API e os CAs antes de testar."));
        return;
    }
    // The values as typed, not yet saved.
    TTelegramConfig TmpConfig;
    QString TmpUrl = EditApiUrl->text().trimmed();
    // The base address must end with "/", so a missing one is added. With the field empty,
    // TTelegramConfig keeps its own default.
    if (!TmpUrl.isEmpty())
        TmpConfig.FApiUrl = (TmpUrl.endsWith(u'/') ? TmpUrl : TmpUrl + u'/').toStdString();
    TmpConfig.FCaFile = CaDigitado();
    // Set before the send starts, so that it cannot overwrite an outcome that comes back quickly.
    TmpRotulo->setText(QStringLiteral("Enviando…"));
    // The dialog may be closed while the send is running. QPointer becomes null when the label is
    // destroyed, where a plain pointer would dangle.
    const QPointer<QLabel> TmpDestino(TmpRotulo);
    // A negative bot number: the outcome comes here only, with no error box.
    TTelegramThread::Create(
        TmpToken.toStdString(), TextoTeste(FTextoTeste, nullptr), TmpChat, TmpConfig, -XBot,
        [TmpDestino](TTelegramSender::TDesfecho XDesfecho, int, const std::string &XDescricao) {
            const QString TmpDescricao = QString::fromStdString(XDescricao);
            QString TmpTexto;
            switch (XDesfecho) {
            case TTelegramSender::TDesfecho::Entregue:
                TmpTexto = QStringLiteral("Aceita pela Bot API.");
                break;
            case TTelegramSender::TDesfecho::SemResposta:
                TmpTexto = TmpDescricao.isEmpty() ? QStringLiteral("Sem resposta da Bot API.")
                                                  : QStringLiteral("Sem resposta da Bot API: ") + TmpDescricao + u'.';
                break;
            case TTelegramSender::TDesfecho::CertificadoRecusado:
                TmpTexto = QStringLiteral("Certificado do servidor recusado.");
                break;
            default:
                // The description closes the sentence as it came, with no full stop added; without
                // one the text is "Recusada pela Bot API.".
                TmpTexto = QStringLiteral("Recusada pela Bot API") +
                           (TmpDescricao.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + TmpDescricao);
            }
            // The outcome callback only composes the text; the label is touched inside the posted
            // function. The pointer is tested there, at the moment of use, because the label may
            // go away between posting and running.
            TTelegramThread::Postar([TmpDestino, TmpTexto] {
                if (TmpDestino)
                    TmpDestino->setText(TmpTexto);
            });
        },
        false);
}

// The typed CA file in the form the senders take. An empty field gives an empty string, meaning no
// extra CAs.
std::string TDialogoConfiguracoes::CaDigitado() const
{
    const QString TmpCa = EditCaFile->text().trimmed();
    if (TmpCa.isEmpty())
        return {};
    // encodeName gives the bytes the system uses for file names, which keeps accented paths
    // working.
    return QFile::encodeName(CaminhoCaFile(TmpCa, FDiretorio)).toStdString();
}

// The channel counterpart of the bot test. It needs no chat, and it does not check the URL itself:
// Verificar enables the button only while the URL is filled in and accepted.
void TDialogoConfiguracoes::Testar(TCanal XCanal)
{
    QLabel *TmpRotulo = XCanal == TCanal::Ntfy ? LblTesteNtfy : LblTesteWebhook;
    const QString TmpUrl = (XCanal == TCanal::Ntfy ? EditNtfy : EditWebhook)->text().trimmed();
    if (!Motivo(EditCaFile).isEmpty()) {
        TmpRotulo->setText(QStringLiteral("Corrija os CAs antes de testar."));
        return;
    }
    TEventoCanal TmpEvento;
    // A channel gets the event along with the text, where the bot test asks for the text alone.
    const std::string TmpTexto = TextoTeste(FTextoTeste, &TmpEvento);
    TmpRotulo->setText(QStringLiteral("Enviando…"));
    const QPointer<QLabel> TmpDestino(TmpRotulo);
    // Serves both the outcome and a send that could not start. It holds the guarded label and not
    // the dialog, so a copy in the callback stays usable after the dialog is gone.
    const auto Mostrar = [TmpDestino](const QString &XTexto) {
        TTelegramThread::Postar([TmpDestino, XTexto] {
            if (TmpDestino)
                TmpDestino->setText(XTexto);
        });
    };
    if (!EnviarCanal(PedidoCanal(XCanal, TmpUrl.toStdString(), TmpTexto, TmpEvento, CaDigitado()),
                     [Mostrar, XCanal](TTelegramSender::TDesfecho XDesfecho, long XStatus, const std::string &XErro) {
                         QString T = TextoDesfechoCanal(XCanal, XDesfecho, XStatus, XErro);
                         if (XDesfecho == TTelegramSender::TDesfecho::ErroLocal)
                             T += QStringLiteral(" (") + QString::fromStdString(XErro) + u')';
                         // Makes a sentence of the text: "sem resposta" becomes "Sem resposta.".
                         // left and mid accept an empty text too, which would give just the full
                         // stop.
                         Mostrar(T.left(1).toUpper() + T.mid(1) + u'.');
                     }))
        Mostrar(QStringLiteral("Não foi possível iniciar o envio."));
}
