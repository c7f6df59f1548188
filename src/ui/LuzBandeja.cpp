/*
 * Keeps a tray icon in step with the main window. The constructor paints the icon, builds the menu
 * and connects two signals of the window: an evaluated cycle repaints the icon and rebuilds the
 * whole tooltip, while a change of the pause only swaps the tooltip's last part. Nothing is cached
 * here but the time of the first alarm; colours and texts are asked of the window at each update,
 * and most menu entries call straight into it.
 */
#include "ui/LuzBandeja.h"

#include "core/mensagens/Notificacao.h"
#include "ui/uprincipal.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

// The result is a child of XJanela, which deletes it, so the caller need not. A null result must
// be checked for by whoever uses it.
TLuzBandeja *TLuzBandeja::Criar(TFrmPrincipal *XJanela)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return nullptr;
    return new TLuzBandeja(XJanela);
}

TLuzBandeja::TLuzBandeja(TFrmPrincipal *XJanela)
    : QObject(XJanela), FJanela(XJanela), FIcone(new QSystemTrayIcon(this)), FMenu(new QMenu(XJanela))
{
    // Until the first evaluated cycle the icon shows the window's colours as they are now, and the
    // tooltip is just its title.
    const auto TmpCores = XJanela->CoresSemaforo();
    FIcone->setIcon(PintarIcone(TmpCores[0], TmpCores[1], TmpCores[2]));
    FIcone->setToolTip(XJanela->windowTitle());
    FMenu->addAction(QStringLiteral("Mostrar"), this, &TLuzBandeja::Mostrar);
    FMenu->addAction(QStringLiteral("Histórico…"), XJanela, &TFrmPrincipal::AbrirHistorico);
    FMenu->addAction(QStringLiteral("Configurações…"), XJanela, &TFrmPrincipal::AbrirConfiguracoes);
    // Kept in a member because whether it can be used changes while the program runs;
    // CicloAvaliado updates it.
    FReconhecer = FMenu->addAction(QStringLiteral("Reconhecer alarme"), XJanela, &TFrmPrincipal::Reconhecer);
    FReconhecer->setEnabled(XJanela->PodeReconhecer());
    FMenu->addMenu(XJanela->MenuPausa);
    // Hidden rather than disabled while the pause text is empty, so the entry appears only when
    // there is a pause to end.
    FRetomar = FMenu->addAction(QStringLiteral("Retomar alarmes"), XJanela, &TFrmPrincipal::RetomarAlarmes);
    FRetomar->setVisible(!XJanela->TextoPausa().isEmpty());
    // As the close button: a running loop stops at its next check.
    FMenu->addAction(QStringLiteral("Sair"), XJanela, &QWidget::close);
    // The icon does not take ownership of the menu, which is a child of the window instead.
    FIcone->setContextMenu(FMenu);
    connect(FIcone, &QSystemTrayIcon::activated, this, &TLuzBandeja::Ativado);
    connect(XJanela, &TFrmPrincipal::CicloAvaliado, this, &TLuzBandeja::CicloAvaliado);
    connect(XJanela, &TFrmPrincipal::PausaMudou, this, &TLuzBandeja::MostrarPausa);
    FIcone->show();
}

// All measures are fractions of the side, so each size is drawn afresh instead of scaled. At 16 px
// the housing spans x from 3.2 to 12.8, the circles have a radius of 2.16 and their centres lie at
// y = 2.67, 8 and 13.33, which leaves about 1 px between neighbours.
QIcon TLuzBandeja::PintarIcone(const QColor &XCor1, const QColor &XCor2, const QColor &XCor3)
{
    QIcon TmpIcone;
    for (const int TmpLado : {16, 22, 24, 32, 48, 64}) {
        QImage TmpImagem(TmpLado, TmpLado, QImage::Format_ARGB32_Premultiplied);
        TmpImagem.fill(Qt::transparent);
        QPainter TmpPintor(&TmpImagem);
        TmpPintor.setRenderHint(QPainter::Antialiasing);
        const qreal L = TmpLado;
        TmpPintor.setPen(Qt::NoPen);
        TmpPintor.setBrush(QColor(0x30, 0x30, 0x30));
        TmpPintor.drawRoundedRect(QRectF(L * 0.2, 0, L * 0.6, L), L * 0.15, L * 0.15);
        // Circles wide enough for the centre pixel to hold the pure colour
        // even at 16 px.
        const qreal TmpRaio = L * 0.135;
        const QColor TmpCores[3] = {XCor1, XCor2, XCor3};
        for (int I = 0; I < 3; ++I) {
            TmpPintor.setBrush(TmpCores[I]);
            TmpPintor.drawEllipse(QPointF(L / 2, L * (1 + 2 * I) / 6), TmpRaio, TmpRaio);
        }
        // Painting must be finished before the image is turned into a pixmap.
        TmpPintor.end();
        TmpIcone.addPixmap(QPixmap::fromImage(TmpImagem));
    }
    return TmpIcone;
}

// Only the first line is always there; each other part brings its own line break and is left out
// when its value is empty or invalid. The pause has to stay last, because MostrarPausa cuts the
// text off from there.
QString TLuzBandeja::TextoDica(const QString &XDestino, int XRespostas, const QDateTime &XQuando,
                              const QDateTime &XAlarmeDesde, const QString &XDegradada, const QString &XPausa,
                              const QString &XCausa)
{
    QString TmpTexto = QStringLiteral("%1: %2/3 às %3")
                           .arg(XDestino)
                           .arg(XRespostas)
                           .arg(XQuando.toString(QStringLiteral("HH:mm:ss")));
    if (XAlarmeDesde.isValid())
        TmpTexto += QStringLiteral("\nAlarme desde ") + XAlarmeDesde.toString(QStringLiteral("dd-MM-yyyy HH:mm:ss"));
    if (!XCausa.isEmpty())
        TmpTexto += QStringLiteral("\nCausa: ") + XCausa;
    if (!XDegradada.isEmpty())
        TmpTexto += u'\n' + XDegradada;
    if (!XPausa.isEmpty())
        TmpTexto += u'\n' + XPausa;
    return TmpTexto;
}

void TLuzBandeja::CicloAvaliado(int XRespostas)
{
    const QDateTime TmpAgora = QDateTime::currentDateTime();
    // The latch stays until the program ends: the first alarm is when it began.
    if (FJanela->ComFalha() && !FAlarmeDesde.isValid())
        FAlarmeDesde = TmpAgora;
    const auto TmpCores = FJanela->CoresSemaforo();
    FIcone->setIcon(PintarIcone(TmpCores[0], TmpCores[1], TmpCores[2]));
    FIcone->setToolTip(TextoDica(FJanela->TextoAlvo(), XRespostas, TmpAgora, FAlarmeDesde, FJanela->TextoDegradada(),
                                 FJanela->TextoPausa(), FJanela->TextoCausa()));
    // The menu entries follow the same state as the icon, so they are refreshed in the same step.
    FReconhecer->setEnabled(FJanela->PodeReconhecer());
    FRetomar->setVisible(!FJanela->TextoPausa().isEmpty());
}

// Works on the tooltip already set, since the reply count and time of the last cycle are not
// stored. The cut at the pause's opening words drops an earlier pause, so repeated changes do not
// pile up; a tooltip without those words is kept whole.
void TLuzBandeja::MostrarPausa()
{
    const QString TmpPausa = FJanela->TextoPausa();
    FRetomar->setVisible(!TmpPausa.isEmpty());
    // Before the next cycle says it with the rest.
    QString TmpDica = FIcone->toolTip().section(QStringLiteral("\nAlarmes pausados"), 0, 0);
    if (!TmpPausa.isEmpty())
        TmpDica += u'\n' + TmpPausa;
    FIcone->setToolTip(TmpDica);
}

void TLuzBandeja::Ativado(QSystemTrayIcon::ActivationReason XMotivo)
{
    // Other reasons are ignored here; the context menu is opened by the icon itself.
    if (XMotivo == QSystemTrayIcon::Trigger || XMotivo == QSystemTrayIcon::DoubleClick)
        Mostrar();
}

void TLuzBandeja::Mostrar()
{
    // Three steps: bring the window back if hidden or minimised, put it above the others, then ask
    // for the keyboard focus.
    FJanela->showNormal();
    FJanela->raise();
    FJanela->activateWindow();
}
