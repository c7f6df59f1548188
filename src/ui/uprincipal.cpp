#include "ui/uprincipal.h"

#include "ui/DialogoConfiguracoes.h"
#include "core/config/VigiaConfiguracao.h"
#include "core/agenda/Enderecos.h"
#include "ui/ModuloGraficos.h"
#include "core/mensagens/Notificacao.h"
#include "ui/PaginaHistorico.h"
#include "ui/PaginaRota.h"
#include "core/mensagens/UClassTelegram.h"

#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTimeEdit>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QAbstractItemView>
#include <QMenu>
#include <QShortcut>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

const QString EnderecoPadrao = QStringLiteral("1.1.1.1");
const QString DescricaoPadrao = QStringLiteral("one.one.one.one");

// Where a group frame's client area begins: children are placed relative to
// it, below the caption, whatever the style draws.
QPoint OrigemCliente(QGroupBox *XGrupo)
{
    QStyleOptionGroupBox Opcao;
    Opcao.initFrom(XGrupo);
    Opcao.text = QStringLiteral("X"); // a caption's height, also for the captionless frame
    Opcao.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    Opcao.lineWidth = 1;
    const QRect Conteudo =
        XGrupo->style()->subControlRect(QStyle::CC_GroupBox, &Opcao, QStyle::SC_GroupBoxContents, XGrupo);
    return Conteudo.topLeft();
}

void Colocar(QWidget *XControle, QPoint XOrigem, int XLeft, int XTop, int XWidth = -1, int XHeight = -1)
{
    const QSize Tamanho = XControle->sizeHint();
    XControle->setGeometry(XOrigem.x() + XLeft, XOrigem.y() + XTop, XWidth < 0 ? Tamanho.width() : XWidth,
                           XHeight < 0 ? Tamanho.height() : XHeight);
}

QPlainTextEdit *CriarMemo(QFrame *XPainel)
{
    auto *Memo = new QPlainTextEdit(XPainel);
    Memo->setReadOnly(true);
    Memo->setFrameShape(QFrame::NoFrame);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setUndoRedoEnabled(false); // a log: nothing to undo, nothing to keep for it
    QFont Fonte(QStringLiteral("Courier New"));
    Fonte.setStyleHint(QFont::TypeWriter);
    Fonte.setFixedPitch(true);
    Fonte.setPixelSize(13);
    Memo->setFont(Fonte);
    QPalette Paleta = Memo->palette();
    Paleta.setColor(QPalette::Text, Qt::black);
    Memo->setPalette(Paleta);
    auto *Layout = new QVBoxLayout(XPainel);
    Layout->setContentsMargins(5, 5, 5, 5);
    Layout->addWidget(Memo);
    return Memo;
}

QFrame *CriarPainel(QWidget *XPagina)
{
    auto *Painel = new QFrame(XPagina);
    Painel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Painel->setLineWidth(1);
    auto *Layout = new QVBoxLayout(XPagina);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->addWidget(Painel);
    return Painel;
}

// A line of the status bar as a screen reader must hear it: its whole text
// is its accessible name and its tooltip, and changes with it.
void MostrarLinha(QLabel *XRotulo, const QString &XTexto, bool XDica = true)
{
    XRotulo->setText(XTexto);
    if (XDica)
        XRotulo->setToolTip(XTexto);
    XRotulo->setAccessibleName(XTexto);
}

} // namespace

TFrmPrincipal::TFrmPrincipal(const QString &XDiretorio, QWidget *Parent)
    : TFrmPrincipal(TLocaisArquivos::Portatil(XDiretorio), Parent)
{
}

TFrmPrincipal::TFrmPrincipal(const TLocaisArquivos &XLocais, QWidget *Parent)
    : QWidget(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      FDiretorio(XLocais.FDirConfig), FLocais(XLocais)
{
    CriarControles();
    FormCreate();
}

TFrmPrincipal::~TFrmPrincipal()
{
    // Closing moves the focus, and the field's focus-out would reach a
    // window that is half gone.
    disconnect(EditEndereco->lineEdit(), nullptr, this, nullptr);
    disconnect(EditDescricao, nullptr, this, nullptr);
    FormDestroy();
}

void TFrmPrincipal::CriarControles()
{
    setWindowTitle(QStringLiteral("Velmora  v 1.03"));
    // The design's size at the least; a larger window gives the pages the room.
    setMinimumSize(612, 411);
    resize(612, 411);

    GroupBox1 = new QGroupBox(QStringLiteral("Monitorar"), this);
    GroupBox1->setGeometry(16, 16, 504, 130);
    const QPoint Origem = OrigemCliente(GroupBox1);

    LblEndereco = new QLabel(QStringLiteral("&Endereço IP"), GroupBox1);
    Colocar(LblEndereco, Origem, 9, 8);
    EditEndereco = new TComboCloseUp(GroupBox1);
    EditEndereco->setEditable(true);
    EditEndereco->setInsertPolicy(QComboBox::NoInsert);
    // What the user types stays as typed: an entry reaches the fields only
    // when it is chosen from the list.
    EditEndereco->setCompleter(nullptr);
    Colocar(EditEndereco, Origem, 9, 25, 130, 23);
    LblDescricao = new QLabel(QStringLiteral("&Descrição"), GroupBox1);
    Colocar(LblDescricao, Origem, 143, 8);
    EditDescricao = new QLineEdit(GroupBox1);
    EditDescricao->setMaxLength(15);
    EditDescricao->setValidator(new TLowerCaseValidator(EditDescricao));
    Colocar(EditDescricao, Origem, 143, 25, 231, 23);
    LblTelegram = new QLabel(QStringLiteral("Telegram &ID"), GroupBox1);
    Colocar(LblTelegram, Origem, 379, 8);
    EditTelegram = new QLineEdit(GroupBox1);
    // A group chat's id is negative.
    EditTelegram->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]*")), EditTelegram));
    Colocar(EditTelegram, Origem, 379, 25, 112, 23);

    BtnTestar = new QPushButton(QStringLiteral("Teste"), GroupBox1);
    BtnTestar->setCursor(Qt::PointingHandCursor);
    Colocar(BtnTestar, Origem, 9, 66, 75, 25);
    BtnIniciar = new TTagButton(QStringLiteral("Iniciar"), GroupBox1);
    BtnIniciar->setCursor(Qt::PointingHandCursor);
    Colocar(BtnIniciar, Origem, 88, 66, 75, 25);

    GroupBox2 = new QGroupBox(this);
    GroupBox2->setGeometry(531, 16, 69, 130);
    Shape1 = new TShape(GroupBox2);
    Shape2 = new TShape(GroupBox2);
    Shape3 = new TShape(GroupBox2);
    Colocar(Shape1, Origem, 8, -6, 50, 36);
    Colocar(Shape2, Origem, 8, 32, 50, 36);
    Colocar(Shape3, Origem, 8, 70, 50, 36);

    PageControl = new TPageControl(this);
    PageControl->setTabPosition(QTabWidget::South);
    PageControl->setGeometry(16, 160, 584, 216);
    TabStatus = new QWidget;
    TabResult = new QWidget;
    PageControl->addTab(TabStatus, QStringLiteral("Andamento"));
    PageControl->addTab(TabResult, QStringLiteral("Resultado"));
    TabHistorico = new TPaginaHistorico(ArquivoHistorico(), [this] { return ChaveDoAlvo(EditEndereco->currentText()); });
    PageControl->addTab(TabHistorico, QStringLiteral("Histórico"));
    // The path to the watched host, probed only while this page is shown.
    TabRota = new TPaginaRota;
    PageControl->addTab(TabRota, QStringLiteral("Rota"));
    // A name's route is its latest address, once the run has one.
    connect(EditEndereco, &QComboBox::editTextChanged, TabRota, [this](const QString &XTexto) {
        const bool TmpDoNome = FMonitor && !FMonitor->Nome().isEmpty() && ChaveDoAlvo(XTexto) == FMonitor->Nome();
        TabRota->DefinirDestino(TmpDoNome ? FMonitor->Ip() : XTexto);
    });
    connect(TabHistorico, &TPaginaHistorico::AbrirHistorico, this, &TFrmPrincipal::AbrirHistorico);
    Panel1 = CriarPainel(TabStatus);
    Panel2 = CriarPainel(TabResult);
    MemStatus = CriarMemo(Panel1);
    MemResult = CriarMemo(Panel2);
    // A long message (the no-permission instruction) wraps instead of
    // needing screens of horizontal scrolling; probe lines are short.
    MemStatus->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    StatusBar1 = new TStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setGeometry(0, 411 - 23, 612, 23);
    // What must be read whole (the alarm latch, the pause, the degraded
    // link, the held messages) has a band of its own above the status bar,
    // the window's width, wrapping; it shows while it holds anything.
    FaixaAvisos = new QWidget(this);
    FaixaAvisos->setAutoFillBackground(true);
    auto *TmpFaixa = new QVBoxLayout(FaixaAvisos);
    TmpFaixa->setContentsMargins(6, 3, 6, 3);
    TmpFaixa->setSpacing(2);
    const auto Linha = [this](const QString &XEstilo) {
        auto *L = new QLabel(FaixaAvisos);
        L->setWordWrap(true);
        L->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (!XEstilo.isEmpty())
            L->setStyleSheet(XEstilo);
        L->hide();
        return L;
    };
    LblAlarme = Linha(QStringLiteral("QLabel { background: #C00000; color: white; font-weight: bold; padding: 1px 6px; }"));
    BtnReconhecer = new QPushButton(QStringLiteral("Reconhecer"), FaixaAvisos);
    BtnReconhecer->setToolTip(QStringLiteral("Silencia as repetições deste alarme (som, notificação e Telegram) até o "
                                             "host responder de novo."));
    BtnReconhecer->hide();
    auto *TmpLinhaAlarme = new QHBoxLayout;
    TmpLinhaAlarme->setSpacing(6);
    TmpLinhaAlarme->addWidget(LblAlarme, 1);
    TmpLinhaAlarme->addWidget(BtnReconhecer, 0, Qt::AlignTop);
    TmpFaixa->addLayout(TmpLinhaAlarme);
    LblPausa = Linha(QStringLiteral("QLabel { background: #606060; color: white; padding: 1px 6px; }"));
    TmpFaixa->addWidget(LblPausa);
    LblDegradada = Linha(QStringLiteral("QLabel { background: #FFE14D; color: black; padding: 1px 6px; }"));
    TmpFaixa->addWidget(LblDegradada);
    LblPendentes = Linha(QString());
    TmpFaixa->addWidget(LblPendentes);
    FaixaAvisos->hide();
    FaixaAvisos->installEventFilter(this);
    for (QLabel *L : {LblAlarme, LblPausa, LblDegradada, LblPendentes})
        L->installEventFilter(this);
    BtnPausa = new QToolButton(StatusBar1);
    BtnPausa->setAutoRaise(true);
    BtnPausa->setPopupMode(QToolButton::DelayedPopup);
    // An icon: the status bar's message keeps its room.
    BtnPausa->setToolButtonStyle(Qt::ToolButtonIconOnly);
    MenuPausa = new QMenu(QStringLiteral("Pausar alarmes"), this);
    MenuPausa->addAction(QStringLiteral("Por 15 minutos"), this, [this] { PausarPor(15); });
    MenuPausa->addAction(QStringLiteral("Por 1 hora"), this, [this] { PausarPor(60); });
    MenuPausa->addAction(QStringLiteral("Por 4 horas"), this, [this] { PausarPor(240); });
    MenuPausa->addAction(QStringLiteral("Até um horário…"), this, &TFrmPrincipal::EscolherHoraPausa);
    MenuPausa->addAction(QStringLiteral("Até iniciar o monitoramento de novo"), this, &TFrmPrincipal::PausarAteIniciar);
    StatusBar1->addPermanentWidget(BtnPausa);
    AtualizarDicaBarra();
    // A message longer than its room is cut: the tooltip holds it whole.
    connect(StatusBar1, &QStatusBar::messageChanged, this, &TFrmPrincipal::AtualizarDicaBarra);

    connect(BtnIniciar, &QPushButton::clicked, this, &TFrmPrincipal::BtnIniciarClick);
    connect(BtnTestar, &QPushButton::clicked, this, &TFrmPrincipal::BtnTestarClick);
    connect(EditEndereco, &TComboCloseUp::closeUp, this, &TFrmPrincipal::EditEnderecoCloseUp);
    connect(StatusBar1, &TStatusBar::doubleClicked, this, &TFrmPrincipal::StatusBar1DblClick);
    connect(BtnReconhecer, &QPushButton::clicked, this, &TFrmPrincipal::Reconhecer);
    // Paused, the button resumes; else it opens the menu.
    connect(BtnPausa, &QToolButton::clicked, this, [this] {
        if (FSaidas->Pausado())
            RetomarAlarmes();
        else
            BtnPausa->showMenu();
    });
    // Enter in a field starts, as a click on "Iniciar" would.
    connect(EditEndereco->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        DividirPar();
        Iniciar();
    });
    connect(EditDescricao, &QLineEdit::returnPressed, this, &TFrmPrincipal::Iniciar);
    // A pair pasted into the address field, or left there when it loses the focus.
    connect(EditEndereco->lineEdit(), &QLineEdit::editingFinished, this, &TFrmPrincipal::DividirPar);
    connect(EditEndereco->lineEdit(), &QLineEdit::textEdited, this, [this](const QString &XTexto) {
        const qsizetype TmpDois = XTexto.indexOf(u':');
        if (TmpDois > 0 && TmpDois + 1 < XTexto.size() && XTexto.size() - FTamanhoDigitado > 1)
            DividirPar();
        FTamanhoDigitado = EditEndereco->currentText().size();
    });
    // Delete, or the context menu, on an entry of the open list removes it.
    EditEndereco->view()->installEventFilter(this);
    EditEndereco->view()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(EditEndereco->view(), &QWidget::customContextMenuRequested, this, [this](const QPoint &XPonto) {
        const QModelIndex TmpIndice = EditEndereco->view()->indexAt(XPonto);
        if (!TmpIndice.isValid())
            return;
        // Not exec(): a nested loop here would hold a run up.
        auto *TmpMenu = new QMenu(EditEndereco->view());
        TmpMenu->setAttribute(Qt::WA_DeleteOnClose);
        const int TmpLinha = TmpIndice.row();
        TmpMenu->addAction(QStringLiteral("Remover da lista"), this, [this, TmpLinha] { RemoverEntrada(TmpLinha); });
        TmpMenu->popup(EditEndereco->view()->viewport()->mapToGlobal(XPonto));
    });
    ConfigurarAcessibilidade();
    auto *TmpAtalho = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    connect(TmpAtalho, &QShortcut::activated, this, &TFrmPrincipal::AbrirConfiguracoes);
    StatusBar1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(StatusBar1, &QWidget::customContextMenuRequested, this, [this](const QPoint &XPonto) {
        auto *TmpMenu = new QMenu(StatusBar1);
        TmpMenu->setAttribute(Qt::WA_DeleteOnClose);
        TmpMenu->addAction(QStringLiteral("Configurações…"), this, &TFrmPrincipal::AbrirConfiguracoes);
        TmpMenu->addAction(QStringLiteral("Enviar mensagem de teste"), this, &TFrmPrincipal::EnviarTeste);
        TmpMenu->popup(StatusBar1->mapToGlobal(XPonto));
    });

    if (const QScreen *Tela = QGuiApplication::primaryScreen())
        move(Tela->availableGeometry().center() - rect().center());
}

void TFrmPrincipal::FormCreate()
{
    PageControl->setCurrentWidget(TabStatus);
    for (QWidget *Pagina : {TabStatus, TabResult}) {
        QPalette Paleta = Pagina->palette();
        Paleta.setColor(QPalette::Window, QColor(0xFF, 0xFB, 0xF0));
        Pagina->setPalette(Paleta);
        Pagina->setAutoFillBackground(true);
    }
    FNumFalha = 0;
    FComFalha = false;
    StatusClear();
    MemResult->clear();
    EditEndereco->setEditText(EnderecoPadrao);
    EditDescricao->setText(DescricaoPadrao);
    EditTelegram->clear();
    FMonitor = new TMonitor(this);
    FMonitor->DefinirEndereco([this] { return EditEndereco->currentText(); });
    FMonitor->DefinirContinuar([this] { return BtnIniciar->Tag != 0; });
    connect(FMonitor, &TMonitor::CicloIniciando, this, &TFrmPrincipal::Ping);
    connect(FMonitor, &TMonitor::Sonda, this, [this](const QString &XLinha) {
        if (std::exchange(FLimparLog, false))
            StatusClear();
        for (const QString &TmpNota : std::exchange(FNotas, QStringList()))
            StatusAdd(TmpNota, true);
        StatusAdd(XLinha, true);
    });
    connect(FMonitor, &TMonitor::Resolvendo, this, [this](const QString &XNome) {
        StatusBar1->showMessage(QStringLiteral("Resolvendo %1…").arg(XNome));
        // No address yet, no cycle: the light shows none.
        ApagarSemaforo();
        GroupBox2->setAccessibleDescription(QStringLiteral("Nenhum ciclo ainda"));
    });
    connect(FMonitor, &TMonitor::NomeResolvido, this,
            [this](const QString &XNome, const QString &XAntes, const QString &XAgora) {
                TabRota->DefinirDestino(XAgora);
                if (XAntes.isEmpty()) {
                    StatusBar1->showMessage(QStringLiteral("%1 é %2").arg(XNome, XAgora));
                    return;
                }
                const QString TmpTexto = QStringLiteral("%1 agora é %2").arg(XNome, XAgora);
                // With the next cycle's lines, which are the log's then.
                FNotas << TmpTexto;
                StatusBar1->showMessage(TmpTexto);
            });
    connect(FMonitor, &TMonitor::NomeFalhou, this, [this](const QString &XNome, const QString &XErro, const QString &XIp) {
        if (!XIp.isEmpty()) {
            const QString TmpTexto =
                QStringLiteral("Falha ao resolver %1 (%2); o monitoramento continua em %3").arg(XNome, XErro, XIp);
            FNotas << TmpTexto;
            StatusBar1->showMessage(TmpTexto);
            return;
        }
        // Not an unanswered cycle: nothing is counted and no alarm comes of it.
        const QString TmpTexto = QStringLiteral("%1 não resolvido: %2. Sem endereço para monitorar; nova tentativa em "
                                                "5 s.")
                                     .arg(XNome, XErro);
        StatusClear();
        StatusAdd(TmpTexto, true);
        StatusBar1->showMessage(TmpTexto);
        ApagarSemaforo();
    });
    connect(FMonitor, &TMonitor::CicloCompleto, this, &TFrmPrincipal::CicloCompleto);
    connect(FMonitor, &TMonitor::Terminado, this, &TFrmPrincipal::FimExecucao);
    FArquivoIP = QDir(FLocais.FDirEnderecos).filePath(QStringLiteral("Enderecos.txt"));

    FEnderecos = TAgenda(FArquivoIP);
    QString TmpErro;
    if (FEnderecos.Carregar(TmpErro) && !FEnderecos.Entradas().isEmpty())
        PreencherListaEnderecos();

    FSaidas = new TSaidas(FLocais, windowTitle(), this);
    FSaidas->DefinirAlvo([this] { return AlvoMensagem(); });
    connect(FSaidas, &TSaidas::Aviso, StatusBar1, [this](const QString &X) { StatusBar1->showMessage(X); });
    connect(FSaidas, &TSaidas::AvisoArquivo, this, &TFrmPrincipal::AvisarArquivo);
    connect(FSaidas, &TSaidas::Alarme, this, &TFrmPrincipal::MostrarAlarme);
    // Judged or changed during the alarm: the latch says it at once. Once
    // the outage is over the latch keeps what its cause was.
    connect(FSaidas, &TSaidas::CausaMudou, this, [this] {
        const QString TmpCausa = FSaidas->TextoDaCausa();
        if (TmpCausa.isEmpty() || FTextoAlarme.isEmpty() || !FSaidas->Alertas().AlarmeEmCurso())
            return;
        FCausaAlarme = QStringLiteral(" — ") + TmpCausa;
        MostrarLatch();
        Dispor();
    });
    connect(FSaidas, &TSaidas::AlertasMudaram, this, &TFrmPrincipal::MostrarAlertas);
    connect(FSaidas, &TSaidas::PausaMudou, this, &TFrmPrincipal::MostrarPausa);
    connect(FSaidas, &TSaidas::RetidasMudaram, this, [this](int N, const QString &XTexto) {
        MostrarLinha(LblPendentes, XTexto);
        LblPendentes->setVisible(N > 0);
        Dispor();
    });
    connect(FSaidas, &TSaidas::FalhasHeartbeat, this, [this](int XFalhas) {
        FFalhasHeartbeat = XFalhas;
        AtualizarDicaBarra();
    });
    connect(FSaidas, &TSaidas::Registrado, TabHistorico, &TPaginaHistorico::Ciclo);
    // Said in the log with the cycle after the wake.
    connect(FSaidas, &TSaidas::Retomado, this, [this](const QString &X) { FNotas << X; });
    const QStringList TmpSaidas = FSaidas->Iniciar();
    MostrarPausa();
    // A save in another window, or by hand, reaches this one without a restart.
    connect(new TVigiaConfiguracao(FDiretorio, this), &TVigiaConfiguracao::Mudou, this,
            &TFrmPrincipal::AplicarConfiguracao);
    TTelegramThread::DefinirAviso([this](int XBot, const QString &XTexto) { MostrarErroTelegram(XBot, XTexto); });
    TTelegramThread::DefinirFalhaLocal([this](const QString &XTexto) {
        // The same fault fails every message: said once, not at every alarm.
        if (FFalhasLocais.contains(XTexto))
            return;
        FFalhasLocais << XTexto;
        StatusBar1->showMessage(QStringLiteral("Telegram: mensagem não enviada (%1)").arg(XTexto));
    });
    QStringList TmpPartes{TmpErro, FLocais.TextoLocais()};
    TmpPartes << TmpSaidas << TextoStatusTelegram(FSaidas->Config());
    TmpPartes.removeAll(QString());
    StatusBar1->showMessage(TmpPartes.join(QStringLiteral(" | ")));
}

void TFrmPrincipal::FormDestroy()
{
    delete FDialogoConfiguracoes;
    delete FJanelaHistorico;
    // Nothing seen is lost on exit: the history and the metrics are written.
    FSaidas->Concluir();
    TTelegramThread::DefinirAviso(nullptr);
    TTelegramThread::DefinirFalhaLocal(nullptr);
    SalvarAgenda(true);
}

void TFrmPrincipal::AbrirConfiguracoes()
{
    if (!FDialogoConfiguracoes) {
        auto *D = new TDialogoConfiguracoes(
            FDiretorio,
            [this](TEventoCanal &XEvento) {
                return FSaidas->Mensageiro()->Compor(MensagemTeste, AlvoMensagem(), QDateTime::currentDateTime(), XEvento);
            },
            this);
        D->setAttribute(Qt::WA_DeleteOnClose);
        D->setWindowFlag(Qt::Window);
        connect(D, &TDialogoConfiguracoes::Salvo, this, &TFrmPrincipal::AplicarConfiguracao);
        FDialogoConfiguracoes = D;
    }
    // Not exec(): the monitoring loop runs on this thread.
    FDialogoConfiguracoes->show();
    FDialogoConfiguracoes->raise();
    FDialogoConfiguracoes->activateWindow();
}

void TFrmPrincipal::AplicarConfiguracao()
{
    QStringList TmpAvisos = FSaidas->Aplicar();
    TmpAvisos << TextoStatusTelegram(FSaidas->Config());
    StatusBar1->showMessage(QStringLiteral("Configurações aplicadas. ") + TmpAvisos.join(QStringLiteral(" | ")));
}

void TFrmPrincipal::AtualizarDicaBarra()
{
    const QString TmpHeartbeat =
        FFalhasHeartbeat > 0
            ? QStringLiteral("Heartbeat: %1 chamada(s) sem resposta ou recusada(s)").arg(FFalhasHeartbeat)
            : QString();
    QStringList TmpLinhas{StatusBar1->currentMessage(), TmpHeartbeat,
                          QStringLiteral("Clique duplo: envia uma mensagem de teste pelo Telegram")};
    TmpLinhas.removeAll(QString());
    StatusBar1->setToolTip(TmpLinhas.join(QStringLiteral("\n\n")));
    LblAlarme->setToolTip(TmpHeartbeat);
    LblAlarme->setAccessibleDescription(TmpHeartbeat);
}

void TFrmPrincipal::SalvarAgenda(bool XSaida)
{
    const QStringList TmpAntes = FEnderecos.Entradas();
    if (QString TmpErro; !FEnderecos.Salvar(TmpErro)) {
        AvisarArquivo(TmpErro);
        // The window is going away: say it where it can still be read.
        if (XSaida)
            std::fprintf(stderr, "Velmora: %s\n", TmpErro.toLocal8Bit().constData());
        return;
    }
    // Entries another window saved meanwhile join the list.
    if (!XSaida && FEnderecos.Entradas() != TmpAntes)
        PreencherListaEnderecos();
}

void TFrmPrincipal::AvisarArquivo(const QString &XTexto)
{
    // The book, the history and the metrics often fail together (a
    // read-only folder, a full disk): each is said once, when it happens,
    // and stays beside the others, so the next one does not hide it.
    if (FAvisosArquivos.contains(XTexto))
        return;
    FAvisosArquivos << XTexto;
    StatusBar1->showMessage(FAvisosArquivos.join(QStringLiteral(" | ")));
}

void TFrmPrincipal::MostrarErroTelegram(int XBot, const QString &XTexto)
{
    // One open box per bot: a revoked token fails at every alarm, and a box
    // for each would bury the window during a long outage.
    const size_t TmpBot = XBot >= 0 && size_t(XBot) < FCaixasTelegram.size() ? size_t(XBot) : 0;
    QPointer<QMessageBox> &Box = FCaixasTelegram[TmpBot];
    if (Box && Box->isVisible()) {
        ++FErrosTelegram[TmpBot];
        Box->setText(XTexto);
        Box->setInformativeText(
            QStringLiteral("Ocorrências: %1, a última em %2")
                .arg(FErrosTelegram[TmpBot])
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy HH:mm:ss"))));
        return;
    }
    FErrosTelegram[TmpBot] = 1;
    // Not modal: a nested loop here would hold the monitoring loop up.
    Box = new QMessageBox(QMessageBox::NoIcon, windowTitle(), QString(), QMessageBox::Ok, this);
    // The reply is the server's text, not ours to render: an HTML error page
    // shows its tags and a link in it is not followed.
    Box->setTextFormat(Qt::PlainText);
    Box->setText(XTexto);
    Box->setAttribute(Qt::WA_DeleteOnClose);
    Box->setModal(false);
    Box->show();
}

void TFrmPrincipal::StatusBar1DblClick()
{
    EnviarTeste();
}

TAlvoMensagem TFrmPrincipal::AlvoMensagem() const
{
    // A name's message also says the address it was probed at.
    return {EditEndereco->currentText(), EditDescricao->text(), EditTelegram->text(),
            FMonitor->Nome().isEmpty() ? QString() : FMonitor->Ip()};
}

void TFrmPrincipal::EnviarMenssagem(const QString &XMsg, const QString &XEvento)
{
    FSaidas->Enviar(XMsg, XEvento);
}

void TFrmPrincipal::EnviarTeste()
{
    FSaidas->Mensageiro()->EnviarTeste(AlvoMensagem());
}

void TFrmPrincipal::closeEvent(QCloseEvent *Event)
{
    // FormClose: the run ends here, its cycle under way not evaluated.
    BtnIniciar->Tag = 0;
    FMonitor->Encerrar();
    // The program ends with its main window: the history window goes too.
    if (FJanelaHistorico)
        FJanelaHistorico->close();
    Event->accept();
}

void TFrmPrincipal::SetPanel(bool Value)
{
    for (QWidget *Controle : std::initializer_list<QWidget *>{BtnTestar, EditEndereco, EditDescricao, EditTelegram,
                                                               LblEndereco, LblDescricao, LblTelegram})
        Controle->setEnabled(Value);
}

void TFrmPrincipal::BtnIniciarClick()
{
    if (BtnIniciar->Tag == 0 && FMonitor->Executando())
        return;
    if (BtnIniciar->Tag == 0)
        DividirPar();
    SetPanel(false);
    if (BtnIniciar->Tag == 1) {
        // Stop: the run looks at the flag after its next probe line; the
        // controls come back when it has ended.
        BtnIniciar->Tag = 0;
        BtnIniciar->setText(QStringLiteral("Parando..."));
        BtnIniciar->setEnabled(false);
        return;
    }
    BtnIniciar->Tag = 1;
    BtnIniciar->setText(QStringLiteral("Parar"));
    Executar(false);
}

void TFrmPrincipal::BtnTestarClick()
{
    // A test inside a running loop would clear its counters and log under them.
    if (FMonitor->Executando())
        return;
    DividirPar();
    BtnIniciar->setEnabled(false);
    BtnTestar->setEnabled(false);
    BtnIniciar->Tag = 1;
    Executar(true);
}

void TFrmPrincipal::EditEnderecoCloseUp()
{
    QString TmpEndereco, TmpDescricao;
    if (SepararEntrada(EditEndereco->currentText(), TmpEndereco, TmpDescricao)) {
        EditEndereco->setEditText(TmpEndereco);
        EditDescricao->setText(TmpDescricao);
        FEscolhaEndereco = TmpEndereco;
        FEscolhaDescricao = TmpDescricao;
    }
    FTamanhoDigitado = EditEndereco->currentText().size();
}

void TFrmPrincipal::DividirPar()
{
    // Only an address or a name before the ":" makes a pair ("::1" is none).
    QString TmpEndereco, TmpDescricao;
    if (!SepararEntrada(EditEndereco->currentText(), TmpEndereco, TmpDescricao) ||
        TipoDoAlvo(TmpEndereco.trimmed()) == TTipoAlvo::Invalido)
        return;
    EditEndereco->setEditText(TmpEndereco.trimmed());
    EditDescricao->setText(TmpDescricao);
    FTamanhoDigitado = EditEndereco->currentText().size();
}

void TFrmPrincipal::PreencherListaEnderecos()
{
    // Refilling the list must not change what the user typed.
    const QString TmpTexto = EditEndereco->currentText();
    EditEndereco->clear();
    EditEndereco->addItems(FEnderecos.Entradas());
    EditEndereco->setEditText(TmpTexto);
    // The open list is as wide as its longest entry; the field keeps its size.
    int TmpLargura = 0;
    const QFontMetrics TmpMetricas(EditEndereco->view()->font());
    for (const QString &E : FEnderecos.Entradas())
        TmpLargura = std::max(TmpLargura, TmpMetricas.horizontalAdvance(E));
    const int TmpMargens = 4 * EditEndereco->view()->frameWidth() +
                           EditEndereco->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 24;
    EditEndereco->view()->setMinimumWidth(TmpLargura + TmpMargens);
}

void TFrmPrincipal::RemoverEntrada(int XIndice)
{
    if (XIndice < 0 || XIndice >= EditEndereco->count())
        return;
    const QString TmpEntrada = EditEndereco->itemText(XIndice);
    const QString TmpTexto = EditEndereco->currentText();
    FEnderecos.Remover(TmpEntrada);
    EditEndereco->removeItem(XIndice);
    EditEndereco->setEditText(TmpTexto);
    SalvarAgenda(false);
}

void TFrmPrincipal::resizeEvent(QResizeEvent *XEvento)
{
    QWidget::resizeEvent(XEvento);
    Dispor();
}

void TFrmPrincipal::Dispor()
{
    if (std::exchange(FDispondo, true))
        return;
    const int W = width(), H = height();
    StatusBar1->setGeometry(0, H - 23, W, 23);
    int TmpBase = H - 23;
    bool TmpAlgo = false;
    for (QWidget *X : {static_cast<QWidget *>(LblAlarme), static_cast<QWidget *>(LblPausa),
                       static_cast<QWidget *>(LblDegradada), static_cast<QWidget *>(LblPendentes)})
        TmpAlgo = TmpAlgo || !X->isHidden();
    if (TmpAlgo) {
        FaixaAvisos->layout()->activate();
        const int TmpAltura = FaixaAvisos->layout()->hasHeightForWidth()
                                  ? FaixaAvisos->layout()->totalHeightForWidth(W)
                                  : FaixaAvisos->sizeHint().height();
        TmpBase -= TmpAltura;
        FaixaAvisos->setGeometry(0, TmpBase, W, TmpAltura);
    }
    FaixaAvisos->setVisible(TmpAlgo);
    // The design's page at the design's size; the rest of a larger window is the page's.
    PageControl->setGeometry(16, 160, W - 28, std::max(60, TmpBase - 12 - 160));
    FDispondo = false;
}

bool TFrmPrincipal::eventFilter(QObject *XObjeto, QEvent *XEvento)
{
    // A line of the band shown, hidden or longer.
    const QEvent::Type T = XEvento->type();
    if ((XObjeto == FaixaAvisos && T == QEvent::LayoutRequest) ||
        (XObjeto != FaixaAvisos && XObjeto->parent() == FaixaAvisos && (T == QEvent::ShowToParent || T == QEvent::HideToParent)))
        QMetaObject::invokeMethod(this, &TFrmPrincipal::Dispor, Qt::QueuedConnection);
    if (XObjeto == EditEndereco->view() && XEvento->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(XEvento)->key() == Qt::Key_Delete) {
        RemoverEntrada(EditEndereco->view()->currentIndex().row());
        return true;
    }
    return QWidget::eventFilter(XObjeto, XEvento);
}

void TFrmPrincipal::SetEndereco()
{
    const QString TmpEndereco = EditEndereco->currentText();
    QString TmpDescricao = EditDescricao->text();
    // The entry chosen from the list, its description cut by the field: the
    // entry itself, not a shorter copy of it.
    if (TmpEndereco == FEscolhaEndereco && FEscolhaDescricao.size() > EditDescricao->maxLength() &&
        TmpDescricao == FEscolhaDescricao.left(EditDescricao->maxLength()))
        TmpDescricao = FEscolhaDescricao;
    if (FEnderecos.Acrescentar(TmpEndereco, TmpDescricao)) {
        PreencherListaEnderecos();
        // Written at once: a crash or a power cut keeps it.
        SalvarAgenda(false);
    }
}

void TFrmPrincipal::ConfigurarAcessibilidade()
{
    LblEndereco->setBuddy(EditEndereco);
    LblDescricao->setBuddy(EditDescricao);
    LblTelegram->setBuddy(EditTelegram);
    EditEndereco->setAccessibleName(QStringLiteral("Endereço IP"));
    EditEndereco->setAccessibleDescription(QStringLiteral("O host a monitorar; a lista guarda os já monitorados"));
    EditDescricao->setAccessibleName(QStringLiteral("Descrição"));
    EditTelegram->setAccessibleName(QStringLiteral("Telegram ID"));
    EditTelegram->setAccessibleDescription(QStringLiteral("Chat para as mensagens; o de um grupo começa com -"));
    BtnTestar->setAccessibleName(QStringLiteral("Teste"));
    BtnTestar->setAccessibleDescription(QStringLiteral("Um ciclo de três pings, sem alarme"));
    BtnIniciar->setAccessibleDescription(QStringLiteral("Inicia ou para o monitoramento contínuo"));
    BtnReconhecer->setAccessibleName(QStringLiteral("Reconhecer alarme"));
    GroupBox2->setAccessibleName(QStringLiteral("Semáforo"));
    GroupBox2->setAccessibleDescription(QStringLiteral("Nenhum ciclo ainda"));
    MemStatus->setAccessibleName(QStringLiteral("Andamento"));
    MemResult->setAccessibleName(QStringLiteral("Resultado"));
}

void TFrmPrincipal::StatusClear()
{
    MemStatus->clear();
    FLinhasStatus = 0;
}

void TFrmPrincipal::StatusInit()
{
    StatusAdd(QStringLiteral("Disparando ") + TextoAlvo(), false);
    StatusAdd(QString(), false);
}

void TFrmPrincipal::StatusAdd(const QString &XTexto, bool XAddCab)
{
    if (XAddCab && FLinhasStatus == 0)
        StatusInit();
    // An empty text is a line of its own, as in a list of lines.
    QTextCursor Cursor(MemStatus->document());
    Cursor.movePosition(QTextCursor::End);
    if (FLinhasStatus > 0)
        Cursor.insertBlock();
    Cursor.insertText(XTexto);
    FLinhasStatus += int(XTexto.count(u'\n')) + 1;
}

void TFrmPrincipal::SetStatus(int Value)
{
    // Top, middle and bottom circle for 0 to 3 answers.
    const QColor R(0xFF, 0x00, 0x00), Y(0xFF, 0xFF, 0x00), G(0x00, 0xFF, 0x00), W(0xFF, 0xFF, 0xFF);
    const QColor Cores[4][3] = {{R, R, R}, {R, W, W}, {W, Y, W}, {W, W, G}};
    if (Value >= 0 && Value <= 3) {
        Shape1->SetBrushColor(Cores[Value][0]);
        Shape2->SetBrushColor(Cores[Value][1]);
        Shape3->SetBrushColor(Cores[Value][2]);
        GroupBox2->setAccessibleDescription(QStringLiteral("%1 de 3 respostas").arg(Value));
    }

    // What the cycle means, and where it goes, is decided apart.
    FSaidas->Avaliar(Value);
    FNumFalha = FSaidas->Alertas().NumFalha();
    FComFalha = FSaidas->Alertas().ComFalha();
    emit CicloAvaliado(Value);
}

void TFrmPrincipal::ApagarSemaforo()
{
    for (TShape *S : {Shape1, Shape2, Shape3})
        S->SetBrushColor(Qt::white);
}

void TFrmPrincipal::SetLedState(TKeyType KeyCode, bool bOn)
{
    // The alarm's light: off only while no window of the user holds an alarm.
    if (KeyCode != ktScrollLock)
        return;
    FSaidas->Luz(bOn);
}

void TFrmPrincipal::MostrarAlertas()
{
    const TAlertas &TmpAlertas = FSaidas->Alertas();
    if (LblDegradada->text() != TmpAlertas.TextoDegradada())
        MostrarLinha(LblDegradada, TmpAlertas.TextoDegradada());
    LblDegradada->setVisible(TmpAlertas.Degradada());
    BtnReconhecer->setVisible(TmpAlertas.PodeReconhecer());
    Dispor();
    // The host answered: the acknowledgement is over, the latch stays.
    if (!TmpAlertas.Reconhecido() && !FReconhecidoAs.isEmpty()) {
        FReconhecidoAs.clear();
        MostrarLatch();
    }
}

void TFrmPrincipal::MostrarPausa()
{
    const QString TmpTexto = FSaidas->TextoPausa();
    MostrarLinha(LblPausa, TmpTexto);
    LblPausa->setVisible(!TmpTexto.isEmpty());
    Dispor();
    const bool TmpPausado = FSaidas->Pausado();
    BtnPausa->setText(TmpPausado ? QStringLiteral("Retomar alarmes") : QStringLiteral("Pausar alarmes"));
    BtnPausa->setAccessibleName(BtnPausa->text());
    BtnPausa->setIcon(style()->standardIcon(TmpPausado ? QStyle::SP_MediaPlay : QStyle::SP_MediaPause));
    BtnPausa->setMenu(TmpPausado ? nullptr : MenuPausa);
    BtnPausa->setToolTip(TmpPausado ? QStringLiteral("Retomar alarmes: volta a avisá-los agora")
                                    : QStringLiteral("Pausar alarmes: sem som, luz, notificação nem mensagens de alarme "
                                                     "por um tempo; o monitoramento, o registro e o histórico "
                                                     "continuam."));
    emit PausaMudou();
}

bool TFrmPrincipal::Pausa(bool XGravou, const QString &XErro)
{
    if (!XGravou)
        StatusBar1->showMessage(QStringLiteral("Pausa dos alarmes não gravada: %1").arg(XErro));
    return XGravou;
}

bool TFrmPrincipal::PausarPor(int XMinutos)
{
    QString TmpErro;
    return Pausa(FSaidas->PausarAte(QDateTime::currentMSecsSinceEpoch() + qint64(XMinutos) * 60'000, &TmpErro), TmpErro);
}

bool TFrmPrincipal::PausarAte(const QTime &XHora)
{
    // The next time the clock shows it: today, or tomorrow if it has passed.
    QDateTime TmpAte(QDate::currentDate(), XHora);
    if (TmpAte <= QDateTime::currentDateTime())
        TmpAte = TmpAte.addDays(1);
    QString TmpErro;
    return Pausa(FSaidas->PausarAte(TmpAte.toMSecsSinceEpoch(), &TmpErro), TmpErro);
}

bool TFrmPrincipal::PausarAteIniciar()
{
    QString TmpErro;
    return Pausa(FSaidas->PausarAteIniciar(&TmpErro), TmpErro);
}

bool TFrmPrincipal::RetomarAlarmes()
{
    QString TmpErro;
    return Pausa(FSaidas->Retomar(&TmpErro), TmpErro);
}

void TFrmPrincipal::EscolherHoraPausa()
{
    // Not exec(): a nested loop would hold a run up.
    auto *D = new QDialog(this);
    D->setAttribute(Qt::WA_DeleteOnClose);
    D->setWindowTitle(QStringLiteral("Pausar alarmes até"));
    auto *Hora = new QTimeEdit(QTime::currentTime().addSecs(3600), D);
    Hora->setDisplayFormat(QStringLiteral("HH:mm"));
    auto *Botoes = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, D);
    Botoes->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Pausar"));
    Botoes->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    auto *Layout = new QVBoxLayout(D);
    Layout->addWidget(Hora);
    Layout->addWidget(Botoes);
    connect(Botoes, &QDialogButtonBox::accepted, D, &QDialog::accept);
    connect(Botoes, &QDialogButtonBox::rejected, D, &QDialog::reject);
    connect(D, &QDialog::accepted, this, [this, Hora] { PausarAte(Hora->time()); });
    D->open();
}

void TFrmPrincipal::Reconhecer()
{
    if (!FSaidas->Alertas().PodeReconhecer())
        return;
    FSaidas->Reconhecer();
    // Taken: the latch says so until the host answers.
    FReconhecidoAs = QStringLiteral(" — Alarme reconhecido às %1; silencioso até o host responder")
                         .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    MostrarLatch();
}

void TFrmPrincipal::DefinirAlvo(const QString &XEndereco, const QString &XDescricao)
{
    EditEndereco->setEditText(XEndereco);
    EditDescricao->setText(XDescricao);
}

void TFrmPrincipal::Iniciar()
{
    if (BtnIniciar->Tag == 0 && !FMonitor->Executando() && BtnIniciar->isEnabled())
        BtnIniciar->click();
}

QString TFrmPrincipal::TextoAlvo() const
{
    return TextoDestino(AlvoMensagem().Mostrado(), EditDescricao->text());
}

std::array<QColor, 3> TFrmPrincipal::CoresSemaforo() const
{
    return {Shape1->BrushColor(), Shape2->BrushColor(), Shape3->BrushColor()};
}

void TFrmPrincipal::MostrarAlarme()
{
    // Stays until the program ends, like the light.
    // Its tooltip tells the heartbeat's failures.
    FTextoAlarme = QStringLiteral("Alarme: perda de conexão em %1")
                       .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")));
    const QString TmpCausa = FSaidas->TextoDaCausa();
    FCausaAlarme = TmpCausa.isEmpty() ? QString() : QStringLiteral(" — ") + TmpCausa;
    if (!FSaidas->Alertas().Reconhecido())
        FReconhecidoAs.clear();
    MostrarLatch();
    LblAlarme->show();
    Dispor();
}

void TFrmPrincipal::MostrarLatch()
{
    MostrarLinha(LblAlarme, FTextoAlarme + FCausaAlarme + FReconhecidoAs, false);
}

void TFrmPrincipal::Executar(bool XTeste)
{
    if (FMonitor->Executando())
        return;
    FTeste = XTeste;
    FSavBuf.clear();
    MemResult->clear();
    StatusClear();
    StatusInit();
    // An outage of an earlier run, or of another host, has no recovery to
    // tell here, nor a degradation to keep.
    FSaidas->InicioExecucao();
    if (!XTeste) {
        FSaidas->ReiniciarAlertas();
        FSaidas->InicioMonitoramento();
    }
    PageControl->setCurrentWidget(TabStatus);
    FMonitor->DefinirFamilia(LerFamilia(FDiretorio));
    // The cycles run on the monitor's timers; the window shows what they give.
    FMonitor->Iniciar(XTeste);
}

void TFrmPrincipal::Ping(const QString &IP)
{
    // The last cycle's lines stay in view through the waits; the first line
    // of this one takes their place.
    FLimparLog = true;
    FSaidas->InicioCiclo(IP);
    SetEndereco();
}

void TFrmPrincipal::CicloCompleto(int XRespostas, const std::vector<TPingResult> &XResultados)
{
    FSaidas->Registrar(XResultados);
    SetStatus(XRespostas);
    FSavBuf = MemStatus->toPlainText();
    // A cycle went out: what stopped the last run (an address refused, no
    // permission for ICMP) is over.
    if (!FErroExecucao.isEmpty() && StatusBar1->currentMessage() == FErroExecucao)
        StatusBar1->clearMessage();
    FErroExecucao.clear();
}

void TFrmPrincipal::FimExecucao(const QString &XErro)
{
    if (std::exchange(FLimparLog, false))
        StatusClear();
    if (!XErro.isEmpty()) {
        StatusAdd(XErro, true);
        StatusBar1->showMessage(XErro);
        FErroExecucao = XErro;
        // No cycle of this run: the light shows none, not a former run's.
        if (FMonitor->Resultado().Contador == 0)
            ApagarSemaforo();
    }
    // An outage still open when the run ends closes here, as stopped.
    FSaidas->Parada();
    if (!FTeste) {
        StatusClear();
        StatusAdd(FSavBuf, false);
        if (!XErro.isEmpty())
            StatusAdd(XErro, false);
        StatusAdd(QStringLiteral("Processo Finalizado..."), true);
        // Probes that were never sent are no loss: the reason stays in view
        // (a name that never resolved sent nothing either).
        if (FMonitor->Resultado().Contador > 0)
            Totalizar(true);
    }
    // The buttons come back as the run's own end leaves them.
    BtnIniciar->Tag = 0;
    BtnIniciar->setText(QStringLiteral("Iniciar"));
    BtnIniciar->setEnabled(true);
    BtnTestar->setEnabled(true);
    if (!FTeste)
        SetPanel(true);
    emit ExecucaoTerminada();
}

void TFrmPrincipal::AbrirHistorico()
{
    QString TmpEndereco = EditEndereco->currentText();
    if (const QString TmpChave = ChaveDoAlvo(TmpEndereco); !TmpChave.isEmpty())
        TmpEndereco = TmpChave;
    QString TmpErro;
    const TModuloGraficos *TmpModulo = ModuloGraficos(&TmpErro);
    if (!TmpModulo) {
        StatusBar1->showMessage(QStringLiteral("Histórico: gráficos indisponíveis (%1)").arg(TmpErro));
        return;
    }
    if (!FJanelaHistorico) {
        FJanelaHistorico = TmpModulo->CriarJanela(ArquivoHistorico(), TmpEndereco);
        FJanelaHistorico->setAttribute(Qt::WA_DeleteOnClose);
    } else {
        TmpModulo->MostrarEndereco(FJanelaHistorico, TmpEndereco);
    }
    FJanelaHistorico->show();
    FJanelaHistorico->raise();
    FJanelaHistorico->activateWindow();
}

void TFrmPrincipal::Totalizar(bool XResult)
{
    const QStringList Linhas = TextoResumo(FMonitor->Resultado(), QLocale());
    if (!XResult)
        return;
    PageControl->setCurrentWidget(TabResult);
    MemResult->clear();
    MemResult->setPlainText(Linhas.join(u'\n'));
}
