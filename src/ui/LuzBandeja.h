#pragma once

#include <QColor>
#include <QDateTime>
#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

class QAction;
class QMenu;
class TFrmPrincipal;

// The traffic light in the system tray: the window's three colours after
// every evaluated cycle, the last cycle in the tooltip, a click brings the
// window up, and a small menu.
class TLuzBandeja : public QObject {
    Q_OBJECT
public:
    // Lives as long as XJanela. Null when there is no system tray: the
    // program then is the plain window it always was.
    static TLuzBandeja *Criar(TFrmPrincipal *XJanela);

    explicit TLuzBandeja(TFrmPrincipal *XJanela);

    QSystemTrayIcon *Icone() const { return FIcone; }
    QMenu *Menu() const { return FMenu; }

    // The three circles, top to bottom, in a dark housing; one pixmap for
    // each of the sizes trays ask for.
    static QIcon PintarIcone(const QColor &XCor1, const QColor &XCor2, const QColor &XCor3);

    // "127.0.0.1 [router]: 3/3 às 14:02:11", the alarm's start on a second
    // line once there was one, the degraded link's latch while it lasts,
    // and the alarms' pause; where the break is while an outage goes on.
    static QString TextoDica(const QString &XDestino, int XRespostas, const QDateTime &XQuando,
                             const QDateTime &XAlarmeDesde, const QString &XDegradada = QString(),
                             const QString &XPausa = QString(), const QString &XCausa = QString());

private:
    void CicloAvaliado(int XRespostas);
    void Ativado(QSystemTrayIcon::ActivationReason XMotivo);
    void Mostrar();
    void MostrarPausa();

    TFrmPrincipal *FJanela;
    QSystemTrayIcon *FIcone;
    QMenu *FMenu;
    QAction *FReconhecer;
    QAction *FRetomar;
    QDateTime FAlarmeDesde;
};
