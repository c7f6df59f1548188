#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QString>

// logind's stand-in on a private bus that the program takes for the system
// bus (DBUS_SYSTEM_BUS_ADDRESS): it owns org.freedesktop.login1 and sends
// PrepareForSleep when the test says, from a connection of its own.
class TLogindFalso {
public:
    explicit TLogindFalso(const QString &XEndereco)
        : FConexao(QDBusConnection::connectToBus(XEndereco, QStringLiteral("velmora-logind-falso")))
    {
    }
    ~TLogindFalso() { QDBusConnection::disconnectFromBus(QStringLiteral("velmora-logind-falso")); }
    TLogindFalso(const TLogindFalso &) = delete;
    TLogindFalso &operator=(const TLogindFalso &) = delete;

    bool Iniciar()
    {
        return FConexao.isConnected() && FConexao.registerService(QStringLiteral("org.freedesktop.login1"));
    }
    // true: about to sleep; false: awake again.
    bool PrepararSono(bool XDormindo)
    {
        QDBusMessage TmpSinal =
            QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
        TmpSinal << XDormindo;
        return FConexao.send(TmpSinal);
    }

private:
    QDBusConnection FConexao;
};
