/*
 * An event filter owned by the window waits for its first paint, then runs the action once and
 * deletes itself.
 */
#include "app/PrimeiraPintura.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

class TEsperaPintura : public QObject {
public:
    TEsperaPintura(QWidget *XJanela, std::function<void()> XAcao) : QObject(XJanela), FAcao(std::move(XAcao))
    {
        XJanela->installEventFilter(this);
        QTimer::singleShot(2000, this, &TEsperaPintura::Disparar);
    }

    bool eventFilter(QObject *XObjeto, QEvent *XEvento) override
    {
        // Queued: the paint still has to reach the screen.
        if (XEvento->type() == QEvent::Paint)
            QTimer::singleShot(0, this, &TEsperaPintura::Disparar);
        return QObject::eventFilter(XObjeto, XEvento);
    }

private:
    void Disparar()
    {
        // Several paints may queue a call before the first one runs, and the timer adds its own:
        // those that find FAcao empty do nothing.
        if (!FAcao)
            return;
        auto TmpAcao = std::move(FAcao);
        // A moved-from std::function is not guaranteed to be empty.
        FAcao = nullptr;
        parent()->removeEventFilter(this);
        deleteLater();
        TmpAcao();
    }

    std::function<void()> FAcao;
};

} // namespace

void AposPrimeiraPintura(QWidget *XJanela, std::function<void()> XAcao)
{
    new TEsperaPintura(XJanela, std::move(XAcao));
}
