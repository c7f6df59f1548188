/*
 * Shows the route to one host as a table of hops under a summary sentence, and runs a monitor only
 * while the page can be seen. A typed destination passes from FPendente through AplicarDestino
 * into FDestino. Show, hide, window-state and failure events lead to Avaliar, the one place that
 * starts a monitor. Results arrive in Mostrar, which copies them to FSaltos, fills the table and
 * leaves the sentence to MostrarSituacao. FMonitor is null while nothing runs, and a non-empty
 * FFalha blocks a restart until the page is hidden or the destination changes.
 */
#include "ui/PaginaRota.h"

#include "core/monitor/IPUtils.h"
#include "core/rota/MonitorRota.h"

#include <QClipboard>
#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TPaginaRota::TPaginaRota(QWidget *XParent) : QWidget(XParent)
{
    LblSituacao = new QLabel(this);
    LblSituacao->setWordWrap(true);
    LblSituacao->setTextInteractionFlags(Qt::TextSelectableByMouse);
    BtnCopiar = new QPushButton(QStringLiteral("Copiar"), this);
    BtnCopiar->setToolTip(QStringLiteral("Copia a tabela como texto, com o destino e a hora"));
    BtnCopiar->setCursor(Qt::PointingHandCursor);
    Tabela = new QTableWidget(0, NumColunas, this);
    Tabela->setHorizontalHeaderLabels({QStringLiteral("Salto"), QStringLiteral("Host"), QStringLiteral("Loss%"),
                                       QStringLiteral("Snt"), QStringLiteral("Last"), QStringLiteral("Avg"),
                                       QStringLiteral("Best"), QStringLiteral("Wrst"), QStringLiteral("StDev"),
                                       QStringLiteral("Nota")});
    Tabela->verticalHeader()->hide();
    Tabela->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Tabela->setSelectionMode(QAbstractItemView::NoSelection);
    Tabela->setFocusPolicy(Qt::NoFocus);
    Tabela->setWordWrap(false);
    Tabela->horizontalHeader()->setStretchLastSection(true);
    Tabela->verticalHeader()->setDefaultSectionSize(Tabela->fontMetrics().height() + 4);
    Tabela->setAccessibleName(QStringLiteral("Rota até o host, salto a salto"));
    // Times in ms; a hop whose loss stops there is a router limiting its answers.
    Tabela->horizontalHeaderItem(ColPerda)->setToolTip(QStringLiteral("Perda das sondas deste salto"));
    Tabela->horizontalHeaderItem(ColLast)->setToolTip(QStringLiteral("Tempo da última resposta, em ms"));
    Tabela->horizontalHeaderItem(ColStDev)->setToolTip(QStringLiteral("Desvio padrão dos tempos, em ms"));

    auto *TmpTopo = new QHBoxLayout;
    TmpTopo->addWidget(LblSituacao, 1);
    TmpTopo->addWidget(BtnCopiar, 0, Qt::AlignTop);
    auto *TmpLayout = new QVBoxLayout(this);
    TmpLayout->setContentsMargins(4, 4, 4, 4);
    TmpLayout->setSpacing(4);
    TmpLayout->addLayout(TmpTopo);
    TmpLayout->addWidget(Tabela, 1);
    connect(BtnCopiar, &QPushButton::clicked, this, &TPaginaRota::Copiar);
    // Each new text restarts the wait, so a destination is applied 700 ms after the last change
    // instead of once per keystroke.
    FEspera.setSingleShot(true);
    FEspera.setInterval(700);
    connect(&FEspera, &QTimer::timeout, this, &TPaginaRota::AplicarDestino);
    MostrarSituacao();
}

TPaginaRota::~TPaginaRota()
{
    if (FJanelaVigiada)
        FJanelaVigiada->removeEventFilter(this);
    delete FMonitor; // it never waits for its workers
}

void TPaginaRota::DefinirDestino(const QString &XTexto)
{
    FPendente = XTexto;
    // Shown, a destination being typed is probed once it stands still: not
    // "192.168.0.1" on the way to "192.168.0.10".
    if (isVisible()) {
        FEspera.start();
        return;
    }
    // On a hidden page the text can be taken at once: AplicarDestino ends in Avaliar, which starts
    // no monitor there.
    FEspera.stop();
    AplicarDestino();
}

void TPaginaRota::AplicarDestino()
{
    const QString TmpTexto = FPendente.trimmed();
    const QString TmpDestino = IsIPAdress(TmpTexto) ? IPToStr(StrToIP(TmpTexto)) : QString();
    if (TmpDestino == FDestino)
        return;
    FDestino = TmpDestino;
    // Another host: its own fresh figures.
    Desligar();
    // Desligar has to come first: Avaliar starts a monitor only when there is none, so the old one
    // would go on probing the former host. With FFalha cleared, the new address gets its own
    // attempt.
    FSaltos.clear();
    FFalha.clear();
    Mostrar(FSaltos);
    Avaliar();
}

void TPaginaRota::Copiar()
{
    // FSaltos outlives the monitor, so the last figures can still be copied after probing stops;
    // Ligar empties them at the next start.
    QGuiApplication::clipboard()->setText(RelatorioRota(FDestino, QDateTime::currentDateTime(), FSaltos));
}

void TPaginaRota::showEvent(QShowEvent *XEvento)
{
    QWidget::showEvent(XEvento);
    QWidget *TmpJanela = window();
    // Minimising is reported to the top-level window, not to this page, hence the filter on it.
    // The window is checked at each show because the page may have been given another parent
    // meanwhile.
    if (TmpJanela != FJanelaVigiada) {
        if (FJanelaVigiada)
            FJanelaVigiada->removeEventFilter(this);
        FJanelaVigiada = TmpJanela;
        if (FJanelaVigiada && FJanelaVigiada != this)
            FJanelaVigiada->installEventFilter(this);
        else
            FJanelaVigiada = nullptr;
    }
    Avaliar();
}

void TPaginaRota::hideEvent(QHideEvent *XEvento)
{
    QWidget::hideEvent(XEvento);
    // A text still waiting out its delay is taken now, so the next show starts on the current
    // destination.
    if (FEspera.isActive()) {
        FEspera.stop();
        AplicarDestino();
    }
    Avaliar();
}

bool TPaginaRota::eventFilter(QObject *XObjeto, QEvent *XEvento)
{
    if (XObjeto == FJanelaVigiada && XEvento->type() == QEvent::WindowStateChange)
        Avaliar();
    return QWidget::eventFilter(XObjeto, XEvento);
}

// Brings the monitor into line with the page's state; calling it again with nothing changed
// neither starts nor stops one. After a failure on a visible page FFalha makes it stop the monitor
// and keep the message. FFalha is cleared only after that decision, and only when the page is out
// of sight.
void TPaginaRota::Avaliar()
{
    // A minimised window's widgets still count as visible.
    const bool TmpVisto = isVisible() && !window()->isMinimized();
    if (TmpVisto && !FDestino.isEmpty() && FFalha.isEmpty()) {
        if (!FMonitor)
            Ligar();
    } else if (FMonitor) {
        Desligar();
    }
    // A page that could not trace tries again when it is shown again.
    if (!TmpVisto)
        FFalha.clear();
    MostrarSituacao();
}

void TPaginaRota::Ligar()
{
    FMonitor = new TMonitorRota(this);
    // Interval and connections are in place before Iniciar, so a signal sent during the start is
    // not missed. A later change of FIntervaloMs counts from the next Ligar.
    FMonitor->DefinirIntervalo(FIntervaloMs);
    connect(FMonitor, &TMonitorRota::Atualizado, this, &TPaginaRota::Mostrar);
    connect(FMonitor, &TMonitorRota::Falha, this, [this](const QString &XTexto) {
        FFalha = XTexto;
        MostrarSituacao();
        // Not from inside the monitor's own signal.
        QMetaObject::invokeMethod(this, &TPaginaRota::Avaliar, Qt::QueuedConnection);
    });
    FSaltos.clear();
    Mostrar(FSaltos);
    FMonitor->Iniciar(FDestino);
}

void TPaginaRota::Desligar()
{
    if (!FMonitor)
        return;
    // Disconnecting keeps late results of the old monitor out of the new host's table. FMonitor
    // becomes null at once, so Avaliar may create a successor while the old object still awaits
    // deletion.
    FMonitor->Parar();
    FMonitor->disconnect(this);
    // Later: this may run inside one of its signals.
    FMonitor->deleteLater();
    FMonitor = nullptr;
}

void TPaginaRota::Mostrar(const std::vector<TSaltoRota> &XSaltos)
{
    // AplicarDestino and Ligar pass FSaltos itself just to redraw it, which needs no copy.
    if (&XSaltos != &FSaltos)
        FSaltos = XSaltos;
    const int TmpAntes = Tabela->rowCount();
    const int TmpLinhas = int(FSaltos.size());
    Tabela->setRowCount(TmpLinhas);
    // Column widths are measured again only when the number of rows, a host or a note changes.
    // Times and counters change from round to round and would otherwise force a full measurement
    // each time.
    bool TmpLarguras = TmpAntes != TmpLinhas;
    const auto Definir = [this, &TmpLarguras](int XLinha, int XColuna, const QString &XTexto, bool XDireita) {
        QTableWidgetItem *TmpItem = Tabela->item(XLinha, XColuna);
        if (!TmpItem) {
            TmpItem = new QTableWidgetItem;
            TmpItem->setTextAlignment(int(XDireita ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
            Tabela->setItem(XLinha, XColuna, TmpItem);
        }
        if (TmpItem->text() != XTexto) {
            if (XColuna == ColHost || XColuna == ColNota)
                TmpLarguras = true;
            TmpItem->setText(XTexto);
        }
    };
    for (int L = 0; L < TmpLinhas; ++L) {
        const TSaltoRota &S = FSaltos[size_t(L)];
        const TEstatisticaSalto &E = S.FEstatistica;
        Definir(L, ColSalto, QString::number(S.FTtl) + QLatin1Char('.'), true);
        Definir(L, ColHost, HostSalto(S), false);
        Definir(L, ColPerda, TextoPerda(S), true);
        Definir(L, ColSnt, QString::number(E.Enviados()), true);
        Definir(L, ColLast, TextoMs(E.UltimoMs()), true);
        Definir(L, ColAvg, TextoMs(E.MediaMs()), true);
        Definir(L, ColBest, TextoMs(E.MelhorMs()), true);
        Definir(L, ColWrst, TextoMs(E.PiorMs()), true);
        Definir(L, ColStDev, TextoMs(E.DesvioMs()), true);
        Definir(L, ColNota, NotaSalto(S), false);
        // A limiting router's loss is not the path's: shown greyed.
        Tabela->item(L, ColPerda)->setForeground(S.FLimiteIcmp ? palette().color(QPalette::Disabled, QPalette::Text)
                                                               : palette().color(QPalette::Text));
    }
    if (TmpLarguras)
        Tabela->resizeColumnsToContents();
    MostrarSituacao();
}

void TPaginaRota::MostrarSituacao()
{
    QString TmpTexto;
    // The order of the cases matters: back() needs a non-empty list, so the empty one is handled
    // before it. The destination counts as reached when the last hop carries FDestino; 8 such hops
    // with 2.5% loss read "em 8 saltos" and "2.5%".
    if (FDestino.isEmpty())
        TmpTexto = QStringLiteral("Informe um endereço IPv4 em \"Endereço IP\" para ver a rota até ele.");
    else if (!FFalha.isEmpty())
        TmpTexto = FFalha;
    else if (FSaltos.empty())
        TmpTexto = QStringLiteral("Rota até ") + FDestino + QStringLiteral(": sondando…");
    else if (FSaltos.back().FDestino)
        TmpTexto = QStringLiteral("Rota até ") + FDestino + QStringLiteral(" em ") +
                   QString::number(FSaltos.size()) + (FSaltos.size() == 1 ? QStringLiteral(" salto") : QStringLiteral(" saltos")) +
                   QStringLiteral("; perda do caminho (a do destino): ") +
                   QString::number(PerdaCaminho(FSaltos), 'f', 1) + QLatin1Char('%');
    else
        TmpTexto = QStringLiteral("Rota até ") + FDestino + QStringLiteral(": o destino não respondeu (perda do caminho ") +
                   QString::number(PerdaCaminho(FSaltos), 'f', 1) + QStringLiteral("%)");
    if (LblSituacao->text() != TmpTexto) {
        LblSituacao->setText(TmpTexto);
        LblSituacao->setAccessibleName(TmpTexto);
    }
}
