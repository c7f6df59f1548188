#pragma once

#include "core/Servicos.h"

#include <QDateTime>
#include <QString>

#include <memory>

class QDBusPendingCall;

// The connection-loss alarm as a desktop notification
// (org.freedesktop.Notifications on the session bus). UI thread only.
//
// The UI thread spends most of every cycle in plain pauses, so nothing here
// waits for the bus or for an event loop: Qt D-Bus hands the message to its
// own thread, which writes it at once, and the id the server gives back is
// picked up at the next alarm if it has arrived by then.
class TNotificadorDesktop : public INotificador {
public:
    // XLigado: "[Desktop] Notificar" of the settings (on unless set to 0).
    explicit TNotificadorDesktop(bool XLigado);
    ~TNotificadorDesktop();
    TNotificadorDesktop(const TNotificadorDesktop &) = delete;
    TNotificadorDesktop &operator=(const TNotificadorDesktop &) = delete;

    bool Ligado() const override { return FLigado; }

    // One notification replacing the previous one. Without a session bus or
    // without a notification server nothing is shown and nothing is said.
    void Notificar(const QString &XEndereco, const QString &XDescricao, const QDateTime &XQuando,
                   const QString &XCausa) override;

    // The body of that notification.
    static QString Corpo(const QString &XEndereco, const QString &XDescricao, const QDateTime &XQuando,
                         const QString &XCausa = QString());

    // The host answers again: XTexto ("Conexão restabelecida após …") takes
    // the alarm's place, at normal urgency.
    void NotificarRetorno(const QString &XEndereco, const QString &XDescricao, const QString &XTexto) override;

    // A degraded link (XTexto "Conexão degradada: …"), or normal again: at
    // normal urgency, in the place of the last notification.
    void NotificarDegradacao(const QString &XEndereco, const QString &XDescricao, const QString &XTexto,
                             bool XNormalizada) override;

private:
    void Mostrar(const QString &XResumo, const QString &XCorpo, uchar XUrgencia, const QString &XCategoria);

    bool FLigado = true;
    bool FBarramentoTentado = false;
    bool FBarramento = false;
    uint FId = 0; // the server's id of our last notification, 0 for none
    std::unique_ptr<QDBusPendingCall> FUltima;
};
